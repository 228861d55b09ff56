// The number grammar of list input, in one place: the digits, sign and
// decimal exponent that a field gives (taken a character at a time by the
// list read, or from a field's whole text by the many-bytes-at-a-time
// reader and the conversions), and the values stored from them.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

namespace recio {

constexpr int held_digit_limit = 40;
constexpr std::int64_t largest_exponent_value = 99999999;

// The kind of a field's text: an integer form (an optional sign and digits),
// a real form (with a point or an exponent), or no number of the forms a
// field's whole text may take (see parse_number).
enum class NumberForm { integer, real, invalid };

// A number as the grammar gives it: (-1)^negative * digits * 10^exponent,
// at most 40 significant digits held, leading zeros not held.
struct ParsedNumber {
  bool negative = false;
  int held = 0;
  char digits[held_digit_limit];
  std::int64_t exponent = 0;
  bool overflowed = false;  // more than 40 significant digits before the point
  bool seen = false;        // a digit was seen, zeros included
  NumberForm form = NumberForm::integer;

  // A digit before the point: leading zeros are not held, digits past the
  // 40th raise the exponent.
  void take_integer_digit(int c) {
    seen = true;
    if (held == 0 && c == '0') return;
    if (held < held_digit_limit) {
      digits[held++] = static_cast<char>(c);
    } else {
      ++exponent;
      overflowed = true;
    }
  }
  // A digit after the point lowers the exponent when it is held, or when it
  // is a zero before the first significant digit; digits past the 40th are
  // dropped.
  void take_fraction_digit(int c) {
    seen = true;
    if (held == 0 && c == '0') {
      --exponent;
    } else if (held < held_digit_limit) {
      digits[held++] = static_cast<char>(c);
      --exponent;
    }
  }
  void add_exponent(bool minus, std::int64_t e) { exponent += minus ? -e : e; }
  // Drops the trailing zeros of the digits held, each raising the exponent.
  void trim() {
    while (held > 0 && digits[held - 1] == '0') {
      --held;
      ++exponent;
    }
  }
};

inline bool is_digit_byte(int c) { return c >= '0' && c <= '9'; }
inline bool is_sign_byte(int c) { return c == '+' || c == '-'; }
inline bool is_exponent_letter(int c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// Parses the whole text of a field of the forms [sign] digits [. [digits]]
// or [sign] . digits, optionally followed by an exponent letter, an optional
// sign and 1 to 8 digits.  Any other text gives the form invalid.
ParsedNumber parse_number(const unsigned char* text, std::size_t length);

// The nearest double to the number (trimmed first); a magnitude beyond the
// double range gives an infinity with the number's sign, no significant
// digit gives +0.0.
double to_double(ParsedNumber& n);

// The value of a double's field, from its whole text.
inline double value_of_text(const unsigned char* text, std::size_t length) {
  ParsedNumber n = parse_number(text, length);
  return to_double(n);
}

// What a value stores into an integer item: truncated toward zero; out of
// range or infinite, the most negative integer.
std::int32_t integer_value(double v);

// What a field of plain digits stores into an integer item: its value, or
// the most negative 32-bit integer when the value is out of range.
inline std::int32_t whole_number_value(bool negative, std::uint64_t magnitude) {
  if (magnitude > (negative ? std::uint64_t{2147483648} : std::uint64_t{2147483647})) return INT32_MIN;
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace recio
