#include "recio/field_edit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

#include "recio/list_records.h"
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

// The nearest double to a number of at most 15 significant digits lies
// closer to it than a unit of its last digit, and closer than half a unit
// of the d-th place when the number has at most 15 digits down to that
// place: the rounding of the double to d places is then the rounding of the
// digits, except at a tie.
constexpr int exact_digit_limit = 15;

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

// The bytes of a text of the kept form, 8 at a time: one bit per byte that
// is no digit, bit i for the byte at i.
constexpr std::uint64_t byte_ones = 0x0101010101010101, byte_highs = 0x8080808080808080;

[[gnu::always_inline]] inline std::uint64_t load_eight(const unsigned char* t) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word;
    std::memcpy(&word, t, sizeof word);
    return word;
  }
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | t[i];
  return word;
}

[[gnu::always_inline]] inline std::uint32_t non_digits_of_eight(const unsigned char* t) {
  // Each byte with the bits of '0' flipped is a digit's value for a digit
  // and above 9 for every other byte: its high bit, or its low seven bits
  // plus 0x76, which carry into no other byte, set its high bit.
  const std::uint64_t less_zero = load_eight(t) ^ byte_ones * '0';
  const std::uint64_t non_digits = (((less_zero & ~byte_highs) + byte_ones * (0x80 - 10)) | less_zero) & byte_highs;
  // The high bit of byte i, at 8i + 7, goes to bit 56 + i.
  return static_cast<std::uint32_t>(((non_digits >> 7) * 0x0102040810204080) >> 56);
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
constexpr char blanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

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

// At a tie of a text of the kept form, whose digits from first to length
// (the point at point passed over) are at most 15 and whose last kept digit
// is last_kept: whether the field is rounded up (tie_rounds_up).
bool tie_goes_up(const unsigned char* t, std::size_t first, std::size_t point, std::size_t length,
                 unsigned char last_kept, bool& up) {
  std::uint64_t integer = 0;
  for (std::size_t i = first; i < point; ++i) integer = integer * 10 + static_cast<std::uint64_t>(t[i] - '0');
  for (std::size_t i = point + 1; i < length; ++i) integer = integer * 10 + static_cast<std::uint64_t>(t[i] - '0');
  return tie_rounds_up(nearest_double_of_integer(integer, static_cast<std::int64_t>(length - point - 1)),
                       static_cast<char>(last_kept), up);
}

enum class KeptField { made, other_form, by_row };

// The direct form of one shape Fw.d, for a text of at most 16 bytes: the
// rule of kept_in_field, with the shape known, the text's form told from the
// bits of its bytes, a tie of the dropped digits told from the nearest
// double in place, and the field made in a row of W blanks followed by the
// text from its first digit, copied whole from where its kept characters
// end.  A zero of the kept form ("0.000", "-0.00") is taken too: its field
// is its own digits, without a sign.  other_form for every other text (out
// then untouched).  kept_in_words tries the same first for the texts most
// fields have, and leaves a tie and the other rare steps to it.
template <int W, int D>
[[gnu::always_inline]] inline KeptField kept_form_of_shape(const unsigned char* t, std::size_t length, char* out) {
  static_assert(W > D + 1 && W <= 16);
  constexpr std::size_t room = 16;
  if (length - 1 >= room) return KeptField::other_form;  // none, or more than room
  const std::uint32_t in_text = (std::uint32_t{1} << length) - 1;
  // The second eight bytes only for a text that reaches them: the fields of
  // a shape most often have texts of a length, which the branch follows.
  const std::uint32_t non_digits = non_digits_of_eight(t) | (length > 8 ? non_digits_of_eight(t + 8) << 8 : 0);
  const bool negative = t[0] == '-';
  const std::size_t first = is_sign_byte(t[0]) ? 1 : 0;  // the first digit
  // After the sign, one byte that is no digit, a point, with a digit before
  // it and at least D after it.
  const std::uint32_t point_bit = non_digits & in_text & ~static_cast<std::uint32_t>(first);
  if (point_bit == 0 || (point_bit & (point_bit - 1)) != 0 || (point_bit >> first) < 2 ||
      (in_text >> D) < point_bit || t[std::countr_zero(point_bit)] != '.')
    return KeptField::other_form;
  // With one point among at most 16 bytes the text has at most 15 digits.
  static_assert(room - 1 <= exact_digit_limit);
  const std::size_t point = static_cast<std::size_t>(std::countr_zero(point_bit));
  const bool below_one = t[first] == '0';
  if (below_one && point - first > 1) return KeptField::other_form;  // a leading zero
  const std::size_t kept_end = point + 1 + D;
  const unsigned char dropped = t[kept_end];
  bool up = kept_end < length && dropped >= '5';
  if (up && dropped == '5') {
    std::size_t k = kept_end + 1;
    while (k < length && t[k] == '0') ++k;
    if (k == length) {  // a tie: told by the nearest double
      if (!tie_goes_up(t, first, point, length, t[kept_end - (D == 0 ? 2 : 1)], up)) return KeptField::other_form;
    }
  }
  // No sign before a zero: a value below 1 that is not rounded up is
  // negative only with a digit other than 0 among its kept places.
  bool minus = negative;
  if (negative && below_one && !up) {
    minus = false;
    for (std::size_t k = point + 1; k < kept_end; ++k) minus = minus || t[k] != '0';
  }
  const std::size_t kept = kept_end - first;
  if (kept + (minus ? 1 : 0) > static_cast<std::size_t>(W)) return KeptField::other_form;
  char row[W + room];
  std::memcpy(row, blanks, W);
  std::memcpy(row + W, t + first, room);
  row[W - 1] = minus ? '-' : ' ';
  if (up) {
    char* q = row + W + kept - (D == 0 ? 2 : 1);  // the last kept digit
    while (*q == '9' || *q == '.') {
      if (*q == '9') *q = '0';
      if (q == row + W) return KeptField::other_form;  // a carry out of the first digit
      --q;
    }
    ++*q;
  }
  std::memcpy(out, row + kept, W);
  return KeptField::made;
}

// Writes a word's bytes, least significant first.
template <class Word>
[[gnu::always_inline]] inline void store_word(char* out, Word word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, sizeof word);
  } else {
    for (std::size_t i = 0; i < sizeof word; ++i) out[i] = static_cast<char>(word >> (8 * i));
  }
}
// Writes the N bytes (4 to 8) of a word's low end, least significant first,
// as one store of eight or two of four, which may overlap.
template <int N>
[[gnu::always_inline]] inline void store_low_bytes(char* out, std::uint64_t word) {
  static_assert(N >= 4 && N <= 8);
  if constexpr (N == 8) {
    store_word(out, word);
  } else {
    store_word(out, static_cast<std::uint32_t>(word));
    store_word(out + N - 4, static_cast<std::uint32_t>(word >> (8 * (N - 4))));
  }
}

// The same rule for a text of at most 16 bytes whose point is among its
// first 8, as the texts of the history records' fields are: the text read
// as words, its form told from them, and the field made of words of blanks
// and of the kept characters, the last digit rounded up in its word, and
// written whole, then the sign; a tie and a carry past a 9 of a text of at
// most 8 bytes by kept_tie_in_word and kept_carried_in_word.  by_row (out
// untouched) for those of a longer text, for a point after the first 8
// bytes and for what those two leave, which kept_in_shape_by_row then
// tells; other_form (out untouched) for every other text that
// kept_form_of_shape does not take either.
constexpr std::uint64_t blank_word = byte_ones * ' ';
// The word of n blanks in its n low bytes, for n up to 7.
constexpr std::array<std::uint64_t, 8> blanks_below_table() {
  std::array<std::uint64_t, 8> table{};
  for (std::size_t n = 0; n < table.size(); ++n) table[n] = blank_word & ((std::uint64_t{1} << (8 * n)) - 1);
  return table;
}
constexpr std::array<std::uint64_t, 8> blanks_below = blanks_below_table();

// The high bit of each byte of a word of bytes with the bits of '0' flipped
// that is no digit (non_digits_of_eight).
[[gnu::always_inline]] inline std::uint64_t non_digit_highs(std::uint64_t less_zero) {
  return (((less_zero & ~byte_highs) + byte_ones * (0x80 - 10)) | less_zero) & byte_highs;
}

// The word of a text's characters from its first digit, one added to its
// digit at byte last and carried past the 9s before it (and the point, at
// byte point): those 9s made 0s and the digit below 9 before them raised.
// False when every digit to byte last is a 9.
inline bool carried_up(std::uint64_t word, std::size_t last, std::size_t point, std::uint64_t& carried) {
  const std::uint64_t less_zero = word ^ byte_ones * '0';
  const std::uint64_t to_last = ~std::uint64_t{0} >> (56 - 8 * last);
  // The high bit of each byte to last that is a digit below 9 (a point is
  // above 9 with the bits of '0' flipped).
  const std::uint64_t below_nine = ~((less_zero & ~byte_highs) + byte_ones * (0x80 - 9)) & byte_highs & to_last;
  if (below_nine == 0) return false;
  const std::size_t raised = static_cast<std::size_t>(63 - std::countl_zero(below_nine)) >> 3;
  const std::uint64_t nines =
      to_last & ~(~std::uint64_t{0} >> (56 - 8 * raised)) & ~(std::uint64_t{0xFF} << (8 * point));
  carried = word - (nines & byte_ones * 9) + (std::uint64_t{1} << (8 * raised));
  return true;
}

// The steps of kept_in_words for a text of at most 8 bytes, once its form
// is told, its point is at point and whether it is rounded up is known, a
// carry past a 9 included: kept_carried_in_word and kept_tie_in_word take
// them over for a carry and a tie, out of the way of the common steps.
template <int W, int D>
[[gnu::always_inline]] inline KeptField kept_rounded_in_word(const unsigned char* t, std::size_t first,
                                                             std::size_t point, bool up, char* out) {
  const bool negative = t[0] == '-';
  const std::size_t kept_end = point + 1 + D;
  const std::size_t kept = kept_end - first;
  bool minus = negative;
  if (negative && t[first] == '0' && !up) {
    constexpr std::uint64_t places = D == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * D);
    minus = ((load_eight(t + point + 1) ^ byte_ones * '0') & places) != 0;
  }
  if (kept + (minus ? 1 : 0) > static_cast<std::size_t>(W)) return KeptField::other_form;
  const std::size_t last = kept_end - (D == 0 ? 2 : 1);
  std::uint64_t digits = load_eight(t + first);
  if (!(up && t[last] == '9')) digits += std::uint64_t{up} << (8 * (last - first));
  else if (!carried_up(digits, last - first, point - first, digits)) return KeptField::by_row;
  constexpr std::size_t tail = W < 8 ? W : 8;
  const std::size_t blanks_before = tail - kept;
  if constexpr (W > 8) store_low_bytes<8>(out, blank_word);
  store_low_bytes<tail>(out + (W - tail), digits << (8 * blanks_before) | blanks_below[blanks_before]);
  if (minus) out[W - 1 - kept] = '-';
  return KeptField::made;
}

// A carry past a 9 made in the word of the kept characters: by_row (out
// untouched) for a carry out of the first digit.
template <int W, int D>
[[gnu::noinline]] KeptField kept_carried_in_word(const unsigned char* t, std::size_t first, std::size_t point,
                                                 char* out) {
  return kept_rounded_in_word<W, D>(t, first, point, true, out);
}

// A tie of the dropped digits, told by the nearest double (tie_goes_up):
// by_row (out untouched) when that does not tell it or for a carry out of
// the first digit.
template <int W, int D>
[[gnu::noinline]] KeptField kept_tie_in_word(const unsigned char* t, std::size_t length, std::size_t first,
                                             std::size_t point, char* out) {
  bool up = false;
  if (!tie_goes_up(t, first, point, length, t[point + 1 + D - (D == 0 ? 2 : 1)], up)) return KeptField::by_row;
  return kept_rounded_in_word<W, D>(t, first, point, up, out);
}

template <int W, int D, std::size_t Room>
[[gnu::always_inline]] inline KeptField kept_in_words(const unsigned char* t, std::size_t length, char* out) {
  static_assert(W > D + 1 && W <= 16 && W >= 4 && D <= 8 && (Room == 8 || Room == 16));
  if (length - 1 >= Room) return KeptField::other_form;  // none, or more than Room
  const std::uint64_t less_zero = load_eight(t) ^ byte_ones * '0';
  const bool negative = t[0] == '-';
  const std::size_t first = is_sign_byte(t[0]) ? 1 : 0;  // the first digit
  const std::uint64_t others = non_digit_highs(less_zero) & ~(std::uint64_t{first} << 7);
  // The first byte of the first word after the sign that is no digit: a
  // point, with a digit before it and at least D after it, and no other
  // such byte in the text.
  const std::size_t point = static_cast<std::size_t>(std::countr_zero(others)) >> 3;  // 8 for none
  const std::uint64_t after_point = others & (others - 1);
  if (point >= 8) return Room > 8 ? KeptField::by_row : KeptField::other_form;
  // (A text of at most 8 bytes needs no test of after_point for none: its
  // 64 trailing zeros then reach past the text.  Texts of 8 bytes have
  // none, the shorter ones their separator: a field of both would have the
  // branch follow which.)
  if (point <= first || point + D >= length || t[point] != '.' ||
      ((Room <= 8 || after_point != 0) && static_cast<std::size_t>(std::countr_zero(after_point)) < 8 * length))
    return KeptField::other_form;
  if (Room > 8 && length > 8) {
    const std::uint64_t second = non_digit_highs(load_eight(t + 8) ^ byte_ones * '0');
    if ((second & ~std::uint64_t{0} >> (128 - 8 * length)) != 0) return KeptField::other_form;
  }
  // With one point among at most 16 bytes the text has at most 15 digits.
  static_assert(16 - 1 <= exact_digit_limit);
  const bool below_one = t[first] == '0';
  if (below_one && point - first > 1) return KeptField::other_form;  // a leading zero
  const std::size_t kept_end = point + 1 + D;
  const std::size_t kept = kept_end - first;
  bool up = false;
  if (kept_end < length) {
    const unsigned char dropped = t[kept_end];
    up = dropped >= '5';
    if (dropped == '5') {
      std::size_t k = kept_end + 1;
      while (k < length && t[k] == '0') ++k;
      if (k == length) {  // a tie
        if constexpr (Room <= 8) return kept_tie_in_word<W, D>(t, length, first, point, out);
        return KeptField::by_row;
      }
    }
  }
  // No sign before a zero (kept_form_of_shape): the D kept places, read as
  // one word.
  bool minus = negative;
  if (negative && below_one && !up) {
    constexpr std::uint64_t places = D == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * D);
    minus = ((load_eight(t + point + 1) ^ byte_ones * '0') & places) != 0;
  }
  if (kept + (minus ? 1 : 0) > static_cast<std::size_t>(W)) return KeptField::other_form;
  // The last kept digit, rounded up in place unless it is a 9 (whether it
  // is rounded up is as likely as not: no branch on that alone).
  const std::size_t last = kept_end - (D == 0 ? 2 : 1);
  if (up & (t[last] == '9')) [[unlikely]] {
    if constexpr (Room <= 8) return kept_carried_in_word<W, D>(t, first, point, out);
    return KeptField::by_row;
  }
  if (Room <= 8 || kept <= 8) {
    // The field's last (at most) 8 characters: blanks, then the kept ones.
    constexpr std::size_t tail = W < 8 ? W : 8;
    const std::uint64_t digits = load_eight(t + first) + (std::uint64_t{up} << (8 * (last - first)));
    const std::size_t blanks_before = tail - kept;
    if constexpr (W > 8) store_low_bytes<8>(out, blank_word);
    store_low_bytes<tail>(out + (W - tail), digits << (8 * blanks_before) | blanks_below[blanks_before]);
  } else if constexpr (W > 8 && Room > 8) {
    // The field's first 8 characters, blanks and the first kept ones, and
    // its last 8, the last kept ones: both words hold the same characters
    // where they overlap, but for the rounded digit, which is written last.
    const std::size_t blanks_before = W - kept;
    store_low_bytes<8>(out, load_eight(t + first) << (8 * blanks_before) | blanks_below[blanks_before]);
    store_low_bytes<8>(out + (W - 8),
                       load_eight(t + kept_end - 8) + (std::uint64_t{up} << (8 * (last + 8 - kept_end))));
  }
  if (minus) out[W - 1 - kept] = '-';
  return KeptField::made;
}

// The texts of at most 8 bytes, most texts of the history records' fields,
// by the steps for one word, the others by those for two.
template <int W, int D>
[[gnu::always_inline]] inline KeptField kept_in_shape(const unsigned char* t, std::size_t length, char* out) {
  return length - 1 < 8 ? kept_in_words<W, D, 8>(t, length, out) : kept_in_words<W, D, 16>(t, length, out);
}

template <int W, int D>
[[gnu::noinline]] bool kept_in_shape_by_row(const unsigned char* t, std::size_t length, char* out) {
  return kept_form_of_shape<W, D>(t, length, out) == KeptField::made;
}

// The editor of one shape: the same steps, with the shape's width and
// places known to them.
[[gnu::noinline]] void edit_unshaped_padded_text(const unsigned char* text, std::size_t length, int w, int d,
                                                 char* out) {
  if (!kept_in_field(text, length, w, d, out)) edit_converted_text(text, length, w, d, out);
}

// The field of a text whose field kept_in_shape did not make.
template <int W, int D>
[[gnu::noinline]] void edit_shaped_otherwise(const unsigned char* text, std::size_t length, KeptField kept,
                                             char* out) {
  if (kept == KeptField::by_row && kept_in_shape_by_row<W, D>(text, length, out)) return;
  edit_unshaped_padded_text(text, length, W, D, out);
}

// The field of a text of at most Room bytes: the direct form, then the
// others.
template <int W, int D, std::size_t Room>
[[gnu::always_inline]] inline void edit_shaped_in_words(const unsigned char* text, std::size_t length, char* out) {
  const KeptField kept = kept_in_words<W, D, Room>(text, length, out);
  if (kept != KeptField::made) [[unlikely]] edit_shaped_otherwise<W, D>(text, length, kept, out);
}

// The field of a text of more than 8 bytes, out of the way of the shorter
// texts' steps.
template <int W, int D>
[[gnu::noinline]] void edit_shaped_long_text(const unsigned char* text, std::size_t length, char* out) {
  edit_shaped_in_words<W, D, 16>(text, length, out);
}

template <int W, int D>
[[gnu::always_inline]] inline void edit_shaped_text(const unsigned char* text, std::size_t length, char* out) {
  if (length - 1 >= 8) return edit_shaped_long_text<W, D>(text, length, out);
  edit_shaped_in_words<W, D, 8>(text, length, out);
}

template <int W, int D>
void edit_shaped_padded_text(const unsigned char* text, std::size_t length, int, int, char* out) {
  edit_shaped_text<W, D>(text, length, out);
}

template <int W, int D>
bool edit_kept_in_shape(const unsigned char* text, std::size_t length, char* out) {
  const KeptField kept = kept_in_shape<W, D>(text, length, out);
  return kept == KeptField::made || (kept == KeptField::by_row && kept_in_shape_by_row<W, D>(text, length, out));
}

// The field of a value that the direct form of its shape does not take: from
// its text by the other forms, or from its double when it was read from no
// text.
template <int W, int D>
[[gnu::noinline]] void edit_decimal_otherwise(const DecimalValue& value, KeptField kept, char* out) {
  if (kept == KeptField::by_row && kept_in_shape_by_row<W, D>(value.text(), value.text_length(), out)) return;
  edit_decimal(value, W, D, edit_unshaped_padded_text, out);
}

// The field of a value read from a text of more than 8 bytes or from none,
// out of the way of the shorter texts' steps.
template <int W, int D>
[[gnu::noinline]] void edit_decimal_of_long_text(const DecimalValue& value, char* out) {
  const KeptField kept = kept_in_words<W, D, 16>(value.text(), value.text_length(), out);
  if (kept != KeptField::made) edit_decimal_otherwise<W, D>(value, kept, out);
}

template <int W, int D>
[[gnu::always_inline]] inline void edit_shaped_decimal(const DecimalValue& value, char* out) {
  const std::size_t length = value.text_length();
  if (length - 1 >= 8) return edit_decimal_of_long_text<W, D>(value, out);
  const KeptField kept = kept_in_words<W, D, 8>(value.text(), length, out);
  if (kept != KeptField::made) edit_decimal_otherwise<W, D>(value, kept, out);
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

void edit_fixed_padded_text(const unsigned char* text, std::size_t length, int w, int d, char* out) {
  edit_unshaped_padded_text(text, length, w, d, out);
}

// The shapes of the fields of objhist's history records
// (extract/history_records.h), widths and places in pairs: the editor that
// make<W, D>() gives for the one of w and d, or null.
template <class Editor, class Make>
Editor editor_of_history_shape(int w, int d, Make make) {
  Editor found = nullptr;
  const auto look = [&]<int... W, int... D>(std::integer_sequence<int, W...>, std::integer_sequence<int, D...>) {
    static_cast<void>(((w == W && d == D && (found = make.template operator()<W, D>(), true)) || ...));
  };
  look(std::integer_sequence<int, 14, 12, 9, 7, 7, 6, 9>{}, std::integer_sequence<int, 3, 6, 6, 2, 1, 2, 4>{});
  return found;
}

PaddedTextEditor padded_text_editor(int w, int d) {
  const PaddedTextEditor shaped = editor_of_history_shape<PaddedTextEditor>(
      w, d, []<int W, int D>() -> PaddedTextEditor { return &edit_shaped_padded_text<W, D>; });
  return shaped != nullptr ? shaped : &edit_fixed_padded_text;
}

DecimalEditor decimal_editor(int w, int d) {
  return editor_of_history_shape<DecimalEditor>(w, d,
                                                []<int W, int D>() -> DecimalEditor { return &edit_shaped_decimal<W, D>; });
}

KeptTextEditor shaped_kept_editor(int w, int d) {
  return editor_of_history_shape<KeptTextEditor>(w, d,
                                                 []<int W, int D>() -> KeptTextEditor { return &edit_kept_in_shape<W, D>; });
}

void edit_fixed_text(const unsigned char* text, std::size_t length, int w, int d, char* out) {
  if (edit_kept_text(text, length, w, d, out)) return;
  edit_converted_text(text, length, w, d, out);
}

namespace {

// Iw editing for a field of at most 16 characters: the digits and the sign
// made from the right in a row of blanks, and the field copied whole from
// its end.
constexpr int short_integer_width = 16;

constexpr std::array<char, 200> two_digit_table() {
  std::array<char, 200> table{};
  for (int i = 0; i < 100; ++i) {
    table[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    table[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return table;
}
constexpr std::array<char, 200> two_digit_array = two_digit_table();
constexpr const char* two_digits = two_digit_array.data();

template <int W>
[[gnu::always_inline]] inline void edit_short_integer(std::int32_t v, char* out) {
  constexpr int digit_room = 11;  // a minus sign and 10 digits
  constexpr int row_length = W > digit_room ? W : digit_room;
  char row[row_length];
  std::memcpy(row, blanks, sizeof row);
  char* const end = row + sizeof row;
  char* p = end;
  std::uint32_t magnitude = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  // Two digits at a time, the last one or two from the table.
  while (magnitude >= 100) {
    p -= 2;
    std::memcpy(p, two_digits + 2 * (magnitude % 100), 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    p -= 2;
    std::memcpy(p, two_digits + 2 * magnitude, 2);
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  if (v < 0) *--p = '-';
  if (end - p > W) std::memset(out, '*', W);
  else std::memcpy(out, end - W, W);
}

template <int... W>
constexpr std::array<void (*)(std::int32_t, char*), sizeof...(W)> short_integer_editors(
    std::integer_sequence<int, W...>) {
  return {&edit_short_integer<W + 1>...};
}
constexpr auto short_integer_editor = short_integer_editors(std::make_integer_sequence<int, short_integer_width>());

// The fields of a whole record, each edited in place by the editor of its
// shape, one after the other.
template <int W, int D>
struct FixedShape {
  static constexpr int width = W;
  [[gnu::always_inline]] static void edit(const RecordItem& item, char* out) { edit_shaped_decimal<W, D>(*item.decimal, out); }
  static bool is(const FieldDescriptor& f) { return f.kind == 'F' && f.width == W && f.digits == D; }
};

// The same for the fields handed over by a run of reads.
template <int W, int D>
struct HandedShape {
  static constexpr int width = W;
  [[gnu::always_inline]] static void edit(const HandedField& field, char* out) {
    if (field.decimal != nullptr) return edit_shaped_decimal<W, D>(*field.decimal, out);
    // The texts of more than 8 bytes in line too: a field of a record
    // handed over most often has texts of one length, long or short.
    if (field.length - 1 < 8) edit_shaped_in_words<W, D, 8>(field.text, field.length, out);
    else edit_shaped_in_words<W, D, 16>(field.text, field.length, out);
  }
  static bool is(const FieldDescriptor& f) { return f.kind == 'F' && f.width == W && f.digits == D; }
};

template <int W>
struct IntegerShape {
  static constexpr int width = W;
  [[gnu::always_inline]] static void edit(const RecordItem& item, char* out) { edit_short_integer<W>(*item.integer, out); }
  static bool is(const FieldDescriptor& f) { return f.kind == 'I' && f.width == W; }
};

// The same for an integer handed over by a run of reads: a text that is
// the field's own characters (no '+', no leading 0, not "-0", no more
// characters than the field) is placed right-justified in a word of
// blanks; any other, and an integer handed over with no text, is edited
// from its value.
template <int W>
struct HandedIntegerShape {
  static constexpr int width = W;
  static_assert(W >= 4 && W <= 8);
  [[gnu::always_inline]] static void edit(const HandedField& field, char* out) {
    const unsigned char* const t = field.text;
    const std::size_t length = field.length;
    if (t != nullptr) {
      const std::size_t first = t[0] == '-' ? 1 : 0;
      if ((length - 1 < static_cast<std::size_t>(W)) & (t[0] != '+') & ((t[first] != '0') | (length == 1))) {
        const std::uint64_t text = load_eight(t) & (~std::uint64_t{0} >> (64 - 8 * length));
        const std::size_t blanks_before = static_cast<std::size_t>(W) - length;
        store_low_bytes<W>(out, text << (8 * blanks_before) | blanks_below[blanks_before]);
        return;
      }
    }
    edit_short_integer<W>(field.integer, out);
  }
  static bool is(const FieldDescriptor& f) { return f.kind == 'I' && f.width == W; }
};

template <class... Shapes>
void edit_whole_record(const RecordItem* items, char* out) {
  std::size_t i = 0;
  ((Shapes::edit(items[i++], out), out += Shapes::width), ...);
}

template <class... Shapes>
void edit_handed_fields(const HandedField* fields, char* out) {
  std::size_t i = 0;
  ((Shapes::edit(fields[i++], out), out += Shapes::width), ...);
}

template <class... Shapes>
bool shapes_are(const FieldDescriptor* fields, std::size_t count) {
  if (count != sizeof...(Shapes)) return false;
  std::size_t i = 0;
  return (Shapes::is(fields[i++]) && ...);
}

// The editor of records handed over whose fields are those of Shapes, or
// null.
template <class... Shapes>
HandedFieldsEditor handed_editor_of(const FieldDescriptor* fields, std::size_t count, std::tuple<Shapes...>*) {
  return shapes_are<Shapes...>(fields, count) ? &edit_handed_fields<Shapes...> : nullptr;
}

// An encounter record's values, before its integers.
using EncounterValues = std::tuple<HandedShape<14, 3>, HandedShape<7, 1>, HandedShape<6, 2>, HandedShape<9, 4>>;

}  // namespace

// The history records' layouts (extract/history_records.h).
WholeRecordEditor whole_record_editor(const FieldDescriptor* fields, std::size_t count) {
  using Orbit = std::tuple<FixedShape<14, 3>, FixedShape<12, 6>, FixedShape<9, 6>, FixedShape<7, 2>, FixedShape<7, 2>,
                           FixedShape<7, 2>, FixedShape<7, 2>, IntegerShape<5>>;
  using Encounter =
      std::tuple<FixedShape<14, 3>, FixedShape<7, 1>, FixedShape<6, 2>, FixedShape<9, 4>, IntegerShape<5>, IntegerShape<5>>;
  const auto editor_of = [&]<class... Shapes>(std::tuple<Shapes...>*) -> WholeRecordEditor {
    return shapes_are<Shapes...>(fields, count) ? &edit_whole_record<Shapes...> : nullptr;
  };
  if (const WholeRecordEditor e = editor_of(static_cast<Orbit*>(nullptr))) return e;
  return editor_of(static_cast<Encounter*>(nullptr));
}

// The runs of F fields of the history records' layouts: an orbit record's
// elements, an encounter record's values before its integers.
HandedFieldsEditor handed_fields_editor(const FieldDescriptor* fields, std::size_t count) {
  using Elements = std::tuple<HandedShape<12, 6>, HandedShape<9, 6>, HandedShape<7, 2>, HandedShape<7, 2>,
                              HandedShape<7, 2>, HandedShape<7, 2>>;
  if (const HandedFieldsEditor e = handed_editor_of(fields, count, static_cast<Elements*>(nullptr))) return e;
  return handed_editor_of(fields, count, static_cast<EncounterValues*>(nullptr));
}

// The whole encounter record: its values, then its two integers.
HandedFieldsEditor handed_record_editor(const FieldDescriptor* fields, std::size_t count) {
  using EncounterRecord = decltype(std::tuple_cat(std::declval<EncounterValues>(),
                                                  std::tuple<HandedIntegerShape<5>, HandedIntegerShape<5>>()));
  return handed_editor_of(fields, count, static_cast<EncounterRecord*>(nullptr));
}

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
