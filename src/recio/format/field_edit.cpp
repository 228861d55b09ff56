#include "recio/format/field_edit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "recio/listread/list_records.h"
#include "recio/numbers/number_grammar.h"
#include "recio/format/shaped_edit.h"

namespace recio {

using namespace shaped;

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

// Where the nearest double to an integer below 10^15 times 10^-places
// lies: above the number, below it, on it (the number is a double), or
// untold, for more places than powers of ten held exactly.  The integer and
// the power of ten are doubles exactly, their quotient the nearest double,
// and a fused multiply-add gives the sign of that double times the power
// less the integer exactly.
enum class NearestDouble { below, above, on, untold };

NearestDouble nearest_double_of_integer(std::uint64_t integer, std::int64_t places) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (places < 0 || places > 22) return NearestDouble::untold;
  const double m = static_cast<double>(integer);
  const double p = powers[places];
  const double difference = std::fma(m / p, p, -m);
  return difference > 0 ? NearestDouble::above : difference < 0 ? NearestDouble::below : NearestDouble::on;
}

// At a tie of the dropped digits, whether the field is rounded up: when the
// nearest double lies above the number, and, when the number is a double
// itself, when its last kept digit is odd: the conversion rounds a double
// halfway between two fields to the one whose last digit is even.  False
// when that is not told.
bool tie_rounds_up(NearestDouble nearest, char last_kept, bool& up) {
  if (nearest == NearestDouble::untold) return false;
  up = nearest == NearestDouble::above || (nearest == NearestDouble::on && (last_kept - '0') % 2 != 0);
  return true;
}

// The plain text ([sign] digits . digits) of a parsed, trimmed number of at
// most 15 digits, with at least d places, in a room of text_room bytes;
// false when it does not fit.  A number whose first digit lies more than
// d + 1 places below the point rounds to a zero: its text is the zeros
// down to the (d + 1)-th place.
bool plain_text_of(const ParsedNumber& n, int d, unsigned char* text, std::size_t& length) {
  if (d >= static_cast<int>(text_room)) return false;
  const std::int64_t whole = n.held + n.exponent;  // the digits before the point
  std::size_t p = 0;
  const auto put = [&](char c) {
    if (p < text_room) text[p] = static_cast<unsigned char>(c);
    ++p;
  };
  if (n.negative) put('-');
  if (n.held == 0 || whole < -static_cast<std::int64_t>(d) - 1) {
    put('0');
    put('.');
    for (int i = 0; i <= d; ++i) put('0');
  } else if (whole > 0) {
    if (whole > static_cast<std::int64_t>(text_room)) return false;
    for (std::int64_t i = 0; i < whole; ++i) put(i < n.held ? n.digits[i] : '0');
    put('.');
    for (std::int64_t i = whole; i < n.held; ++i) put(n.digits[i]);
    for (std::int64_t places = n.held - whole; places < d; ++places) put('0');
  } else {
    put('0');
    put('.');
    for (std::int64_t i = whole; i < 0; ++i) put('0');
    for (int i = 0; i < n.held; ++i) put(n.digits[i]);
    for (std::int64_t places = n.held - whole; places < d; ++places) put('0');
  }
  length = p;
  return p <= text_room;
}

}  // namespace

void shaped::edit_other_text(const unsigned char* text, std::size_t length, int w, int d, char* out) {
  ParsedNumber n = parse_number(text, length);
  n.trim();
  if (n.form != NumberForm::invalid && n.held <= exact_digit_limit) {
    unsigned char plain[text_room] = {};
    std::size_t plain_length = 0;
    if (plain_text_of(n, d, plain, plain_length) && edit_plain_digits(plain, plain_length, Shape{w, d}, out)) return;
  }
  edit_fixed(to_double(n), w, d, out);
}

bool edit_kept_padded_text(const unsigned char* text, std::size_t length, int w, int d, char* out) {
  return w > 0 && edit_plain_digits(text, length, Shape{w, d}, out);
}

namespace {

// A text of 1 to kept_text_room bytes copied into a room of that many, all
// of which the editors may read.
struct PaddedText {
  PaddedText(const unsigned char* text, std::size_t length) { std::memcpy(bytes, text, length); }
  unsigned char bytes[kept_text_room] = {};
};

bool fits_kept_room(std::size_t length) { return length > 0 && length <= kept_text_room; }

}  // namespace

bool edit_kept_text(const unsigned char* text, std::size_t length, int w, int d, char* out) {
  return fits_kept_room(length) && edit_kept_padded_text(PaddedText(text, length).bytes, length, w, d, out);
}

void edit_fixed_padded_text(const unsigned char* text, std::size_t length, int w, int d, char* out) {
  if (w > 0) edit_text(text, length, Shape{w, d}, out);
}

bool shaped::tie_goes_up(const unsigned char* t, std::size_t first, std::size_t point, std::size_t length,
                         unsigned char last_kept, bool& up) {
  std::uint64_t integer = 0;
  for (std::size_t i = first; i < point; ++i) integer = integer * 10 + static_cast<std::uint64_t>(t[i] - '0');
  for (std::size_t i = point + 1; i < length; ++i) integer = integer * 10 + static_cast<std::uint64_t>(t[i] - '0');
  return tie_rounds_up(nearest_double_of_integer(integer, static_cast<std::int64_t>(length - point - 1)),
                       static_cast<char>(last_kept), up);
}

void edit_fixed_text(const unsigned char* text, std::size_t length, int w, int d, char* out) {
  if (w <= 0) return;
  if (fits_kept_room(length)) {
    edit_text(PaddedText(text, length).bytes, length, Shape{w, d}, out);
  } else {
    edit_other_text(text, length, w, d, out);
  }
}

namespace {

// The widths of the Iw fields edited by shaped::edit_short_integer.
constexpr int short_integer_width = 16;

template <int... W>
constexpr std::array<void (*)(std::int32_t, char*), sizeof...(W)> short_integer_editors(
    std::integer_sequence<int, W...>) {
  return {&edit_short_integer<W + 1>...};
}
constexpr auto short_integer_editor = short_integer_editors(std::make_integer_sequence<int, short_integer_width>());

}  // namespace

IntegerEditor integer_editor(int w) {
  return w >= 1 && w <= short_integer_width ? short_integer_editor[static_cast<std::size_t>(w - 1)] : nullptr;
}

void edit_integer(std::int32_t v, int w, char* out) {
  if (w <= 0) return;
  if (w <= short_integer_width) {
    short_integer_editor[static_cast<std::size_t>(w - 1)](v, out);
    return;
  }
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
