#include "recio/field_edit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "recio/list_records.h"
#include "recio/number_grammar.h"
#include "recio/shaped_edit.h"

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

// What place gives without zeros, for a text in an array of short_room
// bytes: the field is made right-justified in a row of blanks and copied
// whole.
constexpr int short_room = 40;
void place_short(const char* text, int length, bool negative, int w, char* out) {
  if (w > 32 || length > 32) {
    place(text, length, 0, negative, w, out);
    return;
  }
  const int n = length + (negative ? 1 : 0);
  if (n > w && !(text[0] == '0' && n - 1 == w)) {
    fill(out, w, '*');
    return;
  }
  char row[32 + short_room];
  std::memset(row, ' ', 32);
  std::memcpy(row + 32 - length, text, short_room);
  // Over the blank before the text, or over a leading 0 that is one
  // character too many.
  if (negative) row[n <= w ? 32 - n : 32 - length] = '-';
  copy_field(out, row + 32 - w, w);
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

// The same for the number of the n digits at digits (no more than 15).
NearestDouble nearest_double_of_digits(const char* digits, int n, std::int64_t places) {
  std::uint64_t integer = 0;
  for (int i = 0; i < n; ++i) integer = integer * 10 + static_cast<std::uint64_t>(digits[i] - '0');
  return nearest_double_of_integer(integer, places);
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
      bool up = first_dropped >= '5';
      if (first_dropped == '5' && cut + 1 == n.held &&
          !tie_rounds_up(nearest_double_of_digits(n.digits, n.held, -n.exponent),
                         count > 0 ? kept[count - 1] : '0', up))
        return false;  // a tie that the double decides and that is not told
      if (up) {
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

// The field of a text of the plain form [sign] digits [. digits], edited
// from its characters by the rule of fixed_text_of_digits without parsing
// it first: the d-th place is at most 15 digits below the first significant
// one, and so are all the text's digits.  False, and out untouched, for
// every other text (an exponent, no significant digit, more digits) and at
// a tie that tie_rounds_up does not tell, all of which the parsed number
// then decides.
bool edit_plain_text(const unsigned char* t, std::size_t length, int w, int d, char* out) {
  if (w <= 0 || d < 0 || d > exact_digit_limit || length > 40) return false;
  // The text's digits, the point passed over, after a zero (room for a
  // carry out of the first digit) and before zeros; room for whole copies
  // of the kept digits and for those after the point.
  char digits[1 + 40 + 3 * (exact_digit_limit + 1)];
  std::size_t p = 0;
  const bool negative = length > 0 && t[0] == '-';
  if (length > 0 && is_sign_byte(t[0])) ++p;
  int count = 0;
  digits[0] = '0';
  for (; p < length && is_digit_byte(t[p]); ++p) digits[1 + count++] = static_cast<char>(t[p]);
  const int whole_count = count;  // digits before the point
  if (p < length && t[p] == '.')
    for (++p; p < length && is_digit_byte(t[p]); ++p) digits[1 + count++] = static_cast<char>(t[p]);
  if (p != length) return false;
  int lead = 0;  // the first significant digit
  while (lead < count && digits[1 + lead] == '0') ++lead;
  if (lead == count || count - lead > exact_digit_limit) return false;
  const int cut = whole_count - lead + d;  // the digits kept, down to the d-th place
  if (cut <= 0 || cut > exact_digit_limit) return false;
  std::memset(digits + 1 + count, '0', 2 * (exact_digit_limit + 1));
  char* kept = digits + 1 + lead;
  int kept_count = cut;
  const int dropped = lead + cut;
  bool up = dropped < count && digits[1 + dropped] >= '5';
  if (up && digits[1 + dropped] == '5') {
    int k = dropped + 1;
    while (k < count && digits[1 + k] == '0') ++k;
    // At a tie the double decides: rounded up when it lies above the
    // number, down when below, to the even digit when on it.
    if (k == count &&
        !tie_rounds_up(nearest_double_of_digits(digits + 1 + lead, count - lead, count - whole_count), kept[cut - 1],
                       up))
      return false;
  }
  if (up) {
    int i = cut - 1;
    for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      *--kept = '1';  // over the zero or a leading zero before the first significant digit
      ++kept_count;
    }
  }
  // Integer part (a single 0 when there is none), point, d digits; the
  // first kept digit is significant, so the value is no zero.
  char text[short_room];
  char* q = text;
  const int whole_digits = kept_count - d;
  if (whole_digits > 0) {
    std::memcpy(q, kept, exact_digit_limit + 1);
    q += whole_digits;
  } else {
    *q++ = '0';
  }
  *q++ = '.';
  if (whole_digits >= 0) {
    std::memcpy(q, kept + whole_digits, exact_digit_limit + 1);
  } else {
    std::memset(q, '0', exact_digit_limit);
    std::memcpy(q - whole_digits, kept, exact_digit_limit + 1);
  }
  q += d;
  place_short(text, static_cast<int>(q - text), negative, w, out);
  return true;
}

// The field of a text that the kept form does not take: kept apart from
// the kept form's path, which then needs no room for the conversions.
[[gnu::noinline]] void edit_converted_text(const unsigned char* text, std::size_t length, int w, int d, char* out) {
  if (edit_plain_text(text, length, w, d, out)) return;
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


// The bytes of the text's first length bytes (at most kept_text_room) that
// are no digits.
[[gnu::always_inline]] inline std::uint32_t non_digits_of(const unsigned char* t, std::size_t length) {
  std::uint32_t bits = non_digits_of_eight(t) | non_digits_of_eight(t + 8) << 8;
  if (length > 16) bits |= non_digits_of_eight(t + 16) << 16 | non_digits_of_eight(t + 24) << 24;
  return length >= 32 ? bits : bits & ((std::uint32_t{1} << length) - 1);
}

// The field of a text of the form [sign] digits . digits, as listings most
// often hold it, when the field is the text itself or the text with its
// last digits dropped and the rest rounded: the text has at most 15
// significant digits, no leading zero before its point but a lone one, no
// fewer places than the field, and its dropped digits are no tie.  The
// text's form is told from one look at its bytes, 8 at a time.  The field
// is written straight into out, with nothing read back from a wider store
// than wrote it: blanks over the whole field and the kept characters over
// its end, copied from their sources, then the sign, then a carry of the
// rounding added digit by digit.  False
// for every other text (out may then hold anything: the caller writes the
// whole field again).
//
// The digits decide the rounded field: the value is below 10^15 units of
// the text's last place and its nearest double lies within 2^-53 of it
// relatively, so less than a tenth of a unit away: on the same side of every
// rounding boundary that is not the value itself (a boundary is a whole
// number of units away from it), and at a field of the text's own places it
// rounds back to the text.
[[gnu::always_inline]] inline bool kept_in_field(const unsigned char* t, std::size_t length, int w, int d,
                                                 char* out) {
  if (length == 0 || length > kept_text_room || w <= 0 || w > 32 || d < 0) return false;
  const bool negative = t[0] == '-';
  const std::size_t first = is_sign_byte(t[0]) ? 1 : 0;  // the first digit
  // The one byte after the sign that is no digit: the point, after a digit.
  const std::uint32_t others = non_digits_of(t, length) & ~static_cast<std::uint32_t>(first);
  if (others == 0 || (others & (others - 1)) != 0) return false;
  const std::size_t point = static_cast<std::size_t>(std::countr_zero(others));
  if (t[point] != '.' || point == first || (point - first > 1 && t[first] == '0')) return false;
  const std::size_t places = length - point - 1;
  if (places < static_cast<std::size_t>(d)) return false;
  std::size_t lead = first;  // the first significant digit
  std::size_t significant = length - first - 1;
  if (t[first] == '0') {
    for (lead = point + 1; lead < length && t[lead] == '0';) ++lead;
    if (lead == length) return false;
    significant = length - lead;
  }
  if (significant > static_cast<std::size_t>(exact_digit_limit)) return false;
  const std::size_t kept_end = point + 1 + static_cast<std::size_t>(d);
  // Whether the rounding goes up is as likely as not: it is told, and acted
  // on, with no branch that depends on it.
  const unsigned char dropped = kept_end < length ? t[kept_end] : '0';
  const bool up = dropped >= '5';
  if (dropped == '5') {
    std::size_t k = kept_end + 1;
    while (k < length && t[k] == '0') ++k;
    if (k == length) return false;  // a tie: the double decides
  }
  const bool minus = negative & (up | (lead < kept_end));  // no sign before a zero
  const int kept = static_cast<int>(kept_end - first);
  const int n = kept + (minus ? 1 : 0);
  if (n > w) return false;
  copy_field(out, blanks, w);  // the kept characters go over all but the blanks
  char* const digits = out + (w - kept);
  copy_field(digits, reinterpret_cast<const char*>(t + first), kept);
  if (kept < w) digits[-1] = minus ? '-' : ' ';
  // The last kept digit, taken from the text, rounded: most often the carry
  // ends there.
  const std::size_t last = kept_end - 1 == point ? kept_end - 2 : kept_end - 1;
  const unsigned char last_digit = t[last];
  if (!(up & (last_digit == '9'))) {
    out[w - static_cast<int>(kept_end - last)] = static_cast<char>(last_digit + (up ? 1 : 0));
    return true;
  }
  for (char* q = out + w - 1;; --q) {
    if (q < digits) return false;  // a carry out of the first digit
    if (*q == '.') continue;
    if (*q != '9') {
      ++*q;
      return true;
    }
    *q = '0';
  }
}

}  // namespace

bool edit_kept_padded_text(const unsigned char* text, std::size_t length, int w, int d, char* out) {
  return kept_in_field(text, length, w, d, out);
}

bool edit_kept_text(const unsigned char* text, std::size_t length, int w, int d, char* out) {
  if (length == 0 || length > kept_text_room) return false;
  unsigned char padded[kept_text_room] = {};
  std::memcpy(padded, text, length);
  return edit_kept_padded_text(padded, length, w, d, out);
}

[[gnu::noinline]] void edit_fixed_padded_text(const unsigned char* text, std::size_t length, int w, int d,
                                              char* out) {
  if (!kept_in_field(text, length, w, d, out)) edit_converted_text(text, length, w, d, out);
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
  if (edit_kept_text(text, length, w, d, out)) return;
  edit_converted_text(text, length, w, d, out);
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
