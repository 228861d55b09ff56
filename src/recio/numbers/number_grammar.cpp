/*
 * Parses a field's text into sign, held digits and decimal exponent, then turns these into a
 * double or a 32-bit integer. Bad syntax shows only in form, which to_double does not consult. The
 * text 1.50 gives digits 150 and exponent -2, trimmed to 15 and -1.
 */
#include "recio/numbers/number_grammar.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace recio {

ParsedNumber parse_number(const unsigned char* t, std::size_t length) {
  ParsedNumber n;
  std::size_t i = 0;
  if (i < length && is_sign_byte(t[i])) n.negative = t[i++] == '-';
  for (; i < length && is_digit_byte(t[i]); ++i) n.take_integer_digit(t[i]);
  if (i < length && t[i] == '.') {
    n.form = NumberForm::real;
    for (++i; i < length && is_digit_byte(t[i]); ++i) n.take_fraction_digit(t[i]);
  }
  if (!n.seen) {
    n.form = NumberForm::invalid;
    return n;
  }
  if (i < length && is_exponent_letter(t[i])) {
    n.form = NumberForm::real;
    bool minus = false;
    ++i;
    if (i < length && is_sign_byte(t[i])) minus = t[i++] == '-';
    const std::size_t first = i;
    std::int64_t e = 0;
    for (; i < length && is_digit_byte(t[i]); ++i) e = e * 10 + (t[i] - '0');
    // The letter needs a digit after it: 1E+ is invalid, 1E+05 is not.
    if (i == first || i - first > 8) {
      n.form = NumberForm::invalid;
      return n;
    }
    n.add_exponent(minus, e);
  }
  if (i != length) n.form = NumberForm::invalid;
  return n;
}

double to_double(ParsedNumber& n) {
  n.trim();
  // Zero loses its sign here, while a tiny -1E-500 gives -0.0 below.
  if (n.held == 0) return 0.0;
  const double sign = n.negative ? -1.0 : 1.0;
  // Beyond these bounds the value is certainly infinite or zero; inside them
  // the exponent fits the conversion's text.
  if (n.exponent + n.held > 400) return sign * HUGE_VAL;
  if (n.exponent + n.held < -400) return sign * 0.0;
  char text[held_digit_limit + 32];
  std::memcpy(text, n.digits, static_cast<std::size_t>(n.held));
  char* p = text + n.held;
  *p++ = 'e';
  p = std::to_chars(p, text + sizeof text, n.exponent).ptr;
  double value = 0.0;
  const auto result = std::from_chars(text, p, value);
  // from_chars leaves value unchanged when out of range, so the decimal magnitude decides: 1E309
  // gives infinity, 1E-390 zero.
  if (result.ec == std::errc::result_out_of_range) value = n.exponent + n.held > 0 ? HUGE_VAL : 0.0;
  return sign * value;
}

std::int32_t integer_value(double v) {
  if (!std::isfinite(v)) return INT32_MIN;
  const double t = std::trunc(v);
  // Tested after truncation, so 2147483647.9 still fits.
  if (t < -2147483648.0 || t > 2147483647.0) return INT32_MIN;
  return static_cast<std::int32_t>(t);
}

}  // namespace recio
