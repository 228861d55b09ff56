#include "recio/field_edit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "recio/number_grammar.h"

namespace recio {
namespace {

// Room for the 309 digits of the largest double before the point, the point
// and the digits after it: a double's exact decimal expansion ends within
// 1074 places, every later digit is a zero.
constexpr int exact_digits_after_point = 1074;
constexpr int conversion_room = 309 + 1 + exact_digits_after_point + 8;

void fill(char* out, int n, char c) { std::memset(out, c, static_cast<std::size_t>(n)); }

// Places text and then zeros zeros (with a minus sign before them when
// negative) right-justified in w columns; drops a leading 0 when it is the
// one character too many.
void place(const char* text, int length, int zeros, bool negative, int w, char* out) {
  const int n = length + zeros + (negative ? 1 : 0);
  if (n <= w) {
    fill(out, w - n, ' ');
    out += w - n;
  } else if (text[0] == '0' && n - 1 == w) {
    ++text;
    --length;
  } else {
    fill(out, w, '*');
    return;
  }
  if (negative) *out++ = '-';
  std::memcpy(out, text, static_cast<std::size_t>(length));
  fill(out + length, zeros, '0');
}

bool only_zero_digits(const char* text, int length) {
  for (int i = 0; i < length; ++i)
    if (text[i] >= '1' && text[i] <= '9') return false;
  return true;
}

}  // namespace

void edit_fixed(double x, int w, int d, char* out) {
  if (w <= 0) return;
  const int converted = d > exact_digits_after_point ? exact_digits_after_point : d;
  const int zeros = std::isfinite(x) ? d - converted : 0;
  bool negative = x < 0;
  const double magnitude = negative ? -x : (x == 0 ? 0.0 : x);
  char text[conversion_room];
  char* end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed, converted).ptr;
  if (d == 0 && (end[-1] >= '0' && end[-1] <= '9')) *end++ = '.';
  const int length = static_cast<int>(end - text);
  if (negative && std::isfinite(x) && only_zero_digits(text, length)) negative = false;
  place(text, length, zeros, negative, w, out);
}

namespace {

// The nearest double to a number of at most 15 significant digits lies
// closer to it than a unit of its last digit, and closer than half a unit
// of the d-th place when the number has at most 15 digits down to that
// place: the rounding of the double to d places is then the rounding of the
// digits, except at a tie.
constexpr int exact_digit_limit = 15;

// The "%#.*f" text of the number's nearest double, made from its digits;
// false when the digits do not decide it.  n is trimmed.
bool fixed_text_of_digits(const ParsedNumber& n, int d, char* text, int& length, bool& all_zero) {
  if (n.held > exact_digit_limit || d > 64) return false;
  const std::int64_t cut = n.held + n.exponent + d;  // the digits down to the d-th place
  if (cut > exact_digit_limit) return false;
  // The rounded digits, K * 10^-d, most significant first.
  char kept[2 * exact_digit_limit + 2];
  int count = 0;
  if (cut >= 0) {
    const int whole = static_cast<int>(std::min<std::int64_t>(cut, n.held));
    std::memcpy(kept, n.digits, static_cast<std::size_t>(whole));
    count = whole;
    for (; count < cut; ++count) kept[count] = '0';
    if (cut < n.held) {
      const char first_dropped = n.digits[cut];
      if (first_dropped == '5' && cut + 1 == n.held) return false;  // a tie: the double decides
      if (first_dropped >= '5') {
        int i = count - 1;
        for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
        if (i >= 0) {
          ++kept[i];
        } else if (count <= exact_digit_limit) {
          std::memmove(kept + 1, kept, static_cast<std::size_t>(count));
          kept[0] = '1';
          ++count;
        }
      }
    }
  }
  all_zero = true;
  for (int i = 0; i < count; ++i) all_zero = all_zero && kept[i] == '0';
  // Integer part (a single 0 when there is none), point, d digits.
  char* p = text;
  const int whole_digits = count - d;
  if (whole_digits > 0) {
    int i = 0;
    while (i < whole_digits - 1 && kept[i] == '0') ++i;  // no leading zeros
    std::memcpy(p, kept + i, static_cast<std::size_t>(whole_digits - i));
    p += whole_digits - i;
  } else {
    *p++ = '0';
  }
  *p++ = '.';
  for (int i = 0; i < -whole_digits && i < d; ++i) *p++ = '0';
  const int from = whole_digits > 0 ? whole_digits : 0;
  std::memcpy(p, kept + from, static_cast<std::size_t>(count - from));
  p += count - from;
  length = static_cast<int>(p - text);
  return true;
}

}  // namespace

void edit_fixed_text(const unsigned char* text, std::size_t length, int w, int d, char* out) {
  ParsedNumber n = parse_number(text, length);
  n.trim();
  if (w > 0 && d >= 0 && n.form != NumberForm::invalid) {
    char fixed[exact_digit_limit + 72];
    int fixed_length = 0;
    bool all_zero = true;
    if (fixed_text_of_digits(n, d, fixed, fixed_length, all_zero)) {
      place(fixed, fixed_length, 0, n.negative && !all_zero, w, out);
      return;
    }
  }
  edit_fixed(to_double(n), w, d, out);
}

void edit_integer(std::int32_t v, int w, char* out) {
  if (w <= 0) return;
  const bool negative = v < 0;
  const std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(v))
                                           : static_cast<std::uint64_t>(v);
  char digits[24];
  const int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  const int spare = w - count - (negative ? 1 : 0);
  if (spare < 0) {
    fill(out, w, '*');
    return;
  }
  fill(out, spare, ' ');
  out += spare;
  if (negative) *out++ = '-';
  std::memcpy(out, digits, static_cast<std::size_t>(count));
}

}  // namespace recio
