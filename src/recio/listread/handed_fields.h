// The fields of a record taken many bytes at a time from the index of a
// window (fast_records.h), read in place as a run of reads hands them over,
// and the reader made for one shape of a record's items, which a program
// instantiates for the shapes of its own listings (read_shapes.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "recio/numbers/decimal_value.h"
#include "recio/listread/list_records.h"
#include "recio/numbers/number_grammar.h"
#include "recio/listread/read_shapes.h"

namespace recio {
namespace taken {

// The bytes that fields of numbers are made of.
struct NumberBytes {
  bool of[256] = {};
  constexpr NumberBytes() {
    for (int c = '0'; c <= '9'; ++c) of[c] = true;
    for (const char c : {'.', '+', '-', 'E', 'e', 'D', 'd'}) of[static_cast<unsigned char>(c)] = true;
  }
};
inline constexpr NumberBytes number_bytes;

// The sign and digits at the start of t: the digits' value, and where
// they start (after a sign) and end.
struct IntegerDigits {
  bool negative;
  std::size_t first, end;
  std::uint64_t magnitude;
};
inline IntegerDigits integer_digits(const unsigned char* t) {
  IntegerDigits n{t[0] == '-', is_sign_byte(t[0]) ? std::size_t{1} : std::size_t{0}, 0, 0};
  std::size_t i = n.first;
  for (unsigned d; (d = static_cast<unsigned>(t[i]) - '0') <= 9; ++i) n.magnitude = n.magnitude * 10 + d;
  n.end = i;
  return n;
}

// The value and length of an integer item's field of a record taken, which
// integer_field has found an optional sign and 1 to 18 digits: the checks
// are not made again.
inline void taken_integer_field(const unsigned char* t, std::int32_t& value, std::uint32_t& length) {
  const IntegerDigits n = integer_digits(t);
  value = whole_number_value(n.negative, n.magnitude);
  length = static_cast<std::uint32_t>(n.end);
}


// first separator (a blank, tab, comma, record end or the CR before one),
// the only bytes of the record below '-' but for the '+' of a sign or an
// exponent.  Eight bytes are looked at once: the window has room after its
// last field.
inline std::uint32_t field_length(const unsigned char* t) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101, high = 0x8080808080808080;
    for (std::uint32_t n = 0;; n += 8) {
      std::uint64_t word;
      std::memcpy(&word, t + n, sizeof word);
      // The high bit of each byte below '-' (no byte here has its own high
      // bit set, so no sum carries into the next).
      for (std::uint64_t below_minus = ~(word + (0x80 - '-') * ones) & high; below_minus != 0;
           below_minus &= below_minus - 1) {
        const std::uint32_t at = n + static_cast<std::uint32_t>(std::countr_zero(below_minus)) / 8;
        if (t[at] != '+') return at;
      }
    }
  }
  std::uint32_t n = 0;
  while (number_bytes.of[t[n]]) ++n;
  return n;
}

// One field of a record taken as FastRecords::handed_fields_of hands it
// over: an integer's value and length, a double's length, or-ed into
// lengths.
template <bool Integer>
[[gnu::always_inline]] inline void handed_field(const unsigned char* text, HandedField& field, std::uint32_t& lengths) {
  field.text = text;
  if constexpr (Integer) {
    taken_integer_field(text, field.integer, field.length);
  } else {
    field.length = field_length(text);
    lengths |= field.length;
  }
}

// The same for a shape of Count items whose integers are those of
// Integers, each field in line.
template <std::size_t Count, std::uint32_t Integers>
bool handed_fields_of_shape(const std::uint32_t* starts, const unsigned char* base, HandedField* fields) {
  std::uint32_t lengths = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (handed_field<(Integers >> I & 1) != 0>(base + starts[I], fields[I], lengths), ...);
  }(std::make_index_sequence<Count>());
  return lengths < DecimalValue::text_room;
}

}  // namespace taken

// The reader of the fields of records of Count items whose integers are
// those of Integers (bit i for the i-th item), each field in line.
template <std::size_t Count, std::uint32_t Integers>
ShapedListRecord shaped_list_record() {
  return ShapedListRecord{Count, Integers, &taken::handed_fields_of_shape<Count, Integers>};
}

}  // namespace recio
