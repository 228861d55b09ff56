// The field editors and the record editors made for one shape known when
// a program is built: templates on a field's width and places (and on the
// shapes of a record's fields), which make the same characters as the
// editors of field_edit.h, with the shape's numbers known to every step.
// The record layer knows no shape of its own: a caller instantiates the
// shapes of its layouts here and hands them over (record_shapes.h).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "recio/decimal_value.h"
#include "recio/field_edit.h"
#include "recio/list_records.h"
#include "recio/record_shapes.h"

namespace recio {
namespace shaped {

// The nearest double to a number of at most 15 significant digits lies
// closer to it than a unit of its last digit, and closer than half a unit
// of the d-th place when the number has at most 15 digits down to that
// place: the rounding of the double to d places is then the rounding of the
// digits, except at a tie.
inline constexpr int exact_digit_limit = 15;

// The bytes of a text of the kept form, 8 at a time: one bit per byte that
// is no digit, bit i for the byte at i.
inline constexpr std::uint64_t byte_ones = 0x0101010101010101, byte_highs = 0x8080808080808080;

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

// A row of blanks to copy from.
inline constexpr char blanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// At a tie of a text of the kept form, whose digits from first to length
// (the point at point passed over) are at most 15 and whose last kept digit
// is last_kept: whether the field is rounded up, told by the nearest double;
// false when that is not told.
bool tie_goes_up(const unsigned char* t, std::size_t first, std::size_t point, std::size_t length,
                 unsigned char last_kept, bool& up);

enum class KeptField { made, other_form, by_row };

// The direct form of one shape Fw.d, for a text of at most 16 bytes: the
// rule of edit_kept_padded_text (field_edit.h), with the shape known, the
// text's form told from the bits of its bytes, a tie of the dropped digits
// told from the nearest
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
// first 8, as most texts of a listing's values are: the text read
// as words, its form told from them, and the field made of words of blanks
// and of the kept characters, the last digit rounded up in its word, and
// written whole, then the sign; a tie and a carry past a 9 of a text of at
// most 8 bytes by kept_tie_in_word and kept_carried_in_word.  by_row (out
// untouched) for those of a longer text, for a point after the first 8
// bytes and for what those two leave, which kept_in_shape_by_row then
// tells; other_form (out untouched) for every other text that
// kept_form_of_shape does not take either.
inline constexpr std::uint64_t blank_word = byte_ones * ' ';
// The word of n blanks in its n low bytes, for n up to 7.
constexpr std::array<std::uint64_t, 8> blanks_below_table() {
  std::array<std::uint64_t, 8> table{};
  for (std::size_t n = 0; n < table.size(); ++n) table[n] = blank_word & ((std::uint64_t{1} << (8 * n)) - 1);
  return table;
}
inline constexpr std::array<std::uint64_t, 8> blanks_below = blanks_below_table();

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

// The texts of at most 8 bytes, most texts of a listing's values,
// by the steps for one word, the others by those for two.
template <int W, int D>
[[gnu::always_inline]] inline KeptField kept_in_shape(const unsigned char* t, std::size_t length, char* out) {
  return length - 1 < 8 ? kept_in_words<W, D, 8>(t, length, out) : kept_in_words<W, D, 16>(t, length, out);
}

template <int W, int D>
[[gnu::noinline]] bool kept_in_shape_by_row(const unsigned char* t, std::size_t length, char* out) {
  return kept_form_of_shape<W, D>(t, length, out) == KeptField::made;
}

// The field of a text whose field kept_in_shape did not make.
template <int W, int D>
[[gnu::noinline]] void edit_shaped_otherwise(const unsigned char* text, std::size_t length, KeptField kept,
                                             char* out) {
  if (kept == KeptField::by_row && kept_in_shape_by_row<W, D>(text, length, out)) return;
  edit_fixed_padded_text(text, length, W, D, out);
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
  edit_decimal(value, W, D, edit_fixed_padded_text, out);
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

// Iw editing for a field of at most 16 characters: the digits and the sign
// made from the right in a row of blanks, and the field copied whole from
// its end.
constexpr std::array<char, 200> two_digit_table() {
  std::array<char, 200> table{};
  for (int i = 0; i < 100; ++i) {
    table[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    table[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return table;
}
inline constexpr std::array<char, 200> two_digit_array = two_digit_table();
inline constexpr const char* two_digits = two_digit_array.data();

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

// The fields of a whole record, each edited in place by the editor of its
// shape, one after the other.
template <int W, int D>
struct FixedShape {
  static constexpr int width = W;
  [[gnu::always_inline]] static void edit(const RecordItem& item, char* out) { edit_shaped_decimal<W, D>(*item.decimal, out); }
  static constexpr FieldDescriptor descriptor{'F', W, D};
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
  static constexpr FieldDescriptor descriptor{'F', W, D};
};

template <int W>
struct IntegerShape {
  static constexpr int width = W;
  [[gnu::always_inline]] static void edit(const RecordItem& item, char* out) { edit_short_integer<W>(*item.integer, out); }
  static constexpr FieldDescriptor descriptor{'I', W, 0};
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
  static constexpr FieldDescriptor descriptor{'I', W, 0};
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

}  // namespace shaped

// The editors of the fields of one shape Fw.d.
template <int W, int D>
ShapedField shaped_field() {
  return ShapedField{W, D, &shaped::edit_shaped_padded_text<W, D>, &shaped::edit_shaped_decimal<W, D>,
                     &shaped::edit_kept_in_shape<W, D>};
}

// The shapes of a record's fields for the record editors below: Fw.d of a
// value, Iw of an integer.
template <int W, int D>
struct FieldF {
  using Whole = shaped::FixedShape<W, D>;
  using Handed = shaped::HandedShape<W, D>;
};
template <int W>
struct FieldI {
  using Whole = shaped::IntegerShape<W>;
  using Handed = shaped::HandedIntegerShape<W>;
};

// The editor of a whole record whose fields have the shapes Fields, its
// values read from a listing (WholeRecordEditor).
template <class... Fields>
ShapedRecord whole_record_of() {
  return ShapedRecord{{Fields::Whole::descriptor...}, &shaped::edit_whole_record<typename Fields::Whole...>, nullptr};
}
// The editor of the fields of those shapes as a run of reads hands them
// over (HandedFieldsEditor).
template <class... Fields>
ShapedRecord handed_record_of() {
  return ShapedRecord{{Fields::Handed::descriptor...}, nullptr, &shaped::edit_handed_fields<typename Fields::Handed...>};
}

}  // namespace recio
