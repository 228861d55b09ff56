// Scanning of plain numeric records many bytes at a time.  A plain record
// holds only numbers of the common forms (a sign, digits with at most one
// point, an E or D exponent with its sign and up to 7 digits; at most 31
// characters) parted by blanks and record ends.  Anything else (commas,
// slashes, repetitions, bare-sign exponents, long fields, stray characters)
// is left to the character-at-a-time list read, which gives the same values
// or the failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recio {

// Where a field stands, counted from the start of the scan.
struct PlainField {
  std::uint32_t start;
  std::uint32_t length;
};

// The longest field taken; it is kept as text.
constexpr std::size_t plain_field_limit = 31;
// Bytes a scan, or a copy of a field's text, may look at past the end of
// the bytes it is given; the buffer must have that many readable bytes there.
constexpr std::size_t scan_padding = 128;

// Scans count fields from p; integer_mode[i] tells whether the i-th is read
// for an integer item (no point, no exponent).  The bytes from p to end must
// be followed by a record end at end itself (a sentinel).  Gives the number
// of bytes the record takes, through the record end of the line that holds
// its last field, or 0 when the record is not taken; ran_out is set when the
// record runs into end, so the caller may read more and try again.
std::size_t scan_plain_record(const unsigned char* p, const unsigned char* end, const bool* integer_mode,
                              std::size_t count, PlainField* fields, bool& ran_out);

// The first record end (LF) from p on, looked for before stop; gives stop
// when there is none.  A 0x1A before it ends the file there: end_mark is
// then set and the place of the 0x1A given.
const unsigned char* find_record_end(const unsigned char* p, const unsigned char* stop, bool& end_mark);

}  // namespace recio
