#include "recio/field_edit.h"

#include <charconv>
#include <cmath>
#include <cstring>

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
