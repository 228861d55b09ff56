// Scanning of plain numeric records many bytes at a time.  A plain record
// holds only numbers of the common forms (sign, up to 19 digits with an
// optional point, an optional E/D exponent of up to 8 digits) parted by
// blanks and record ends.  Anything else (commas, slashes, repetitions, long
// digit strings, bare-sign exponents, stray characters) is left to the
// character-at-a-time list read, which gives the same values or the failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recio {

// One number as its decimal digits: (-1)^negative * mantissa * 10^exponent.
struct PlainNumber {
  bool negative;
  std::uint64_t mantissa;
  std::int32_t exponent;
};

// Bytes a scan may look at past the end of the bytes it is given; the buffer
// must have that many readable bytes there.
constexpr std::size_t scan_padding = 16;

// Scans count numbers from p; integer_mode[i] tells whether the i-th is read
// for an integer item.  The bytes from p to end must be followed by a record
// end at end itself (a sentinel).  On success gives the position after the
// record end of the line that holds the last number.  On any form it does
// not take gives null; when the record runs into end it gives null and sets
// ran_out, so the caller may read more and try again.
const unsigned char* scan_plain_record(const unsigned char* p, const unsigned char* end,
                                       const bool* integer_mode, std::size_t count, PlainNumber* out,
                                       bool& ran_out);

}  // namespace recio
