// The one algorithm of an F field, as templates on its shape, which the
// record layer instantiates for a shape known at run time (field_edit.cpp)
// and a program for the shapes of its own layouts, with the shape's numbers
// known to every step; and the record editors made of those instances.  The
// record layer knows no shape of its own: a caller instantiates the shapes
// of its layouts here and hands them over (record_shapes.h).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "recio/numbers/decimal_value.h"
#include "recio/format/field_edit.h"
#include "recio/listread/list_records.h"
#include "recio/format/record_shapes.h"

namespace recio {
namespace shaped {

// The one algorithm of an Fw.d field, digits first, then placement: a
// value's decimal digits (those of its text, its other forms rewritten to
// the plain form first), rounded once to d places (the tie rule in
// tie_goes_up, the carry in carried), placed in w columns or w asterisks
// (the sign of a zero in place).  A shape is known at run time (Shape) or
// when the program is built (ShapeOf<W, D>).  Its only fallback is the
// exact conversion of the value's double (edit_fixed), for the texts whose
// digits do not decide the field.

// The nearest double to a number of at most 15 significant digits lies
// closer to it than a tenth of a unit of its last digit: every rounding
// boundary that is not the number itself is a whole unit away, so the
// rounding of the double to d places (at most the text's places) is that of
// the digits, but at a tie of the dropped digits, which the double decides.
inline constexpr int exact_digit_limit = 15;

// The bytes of a text, 8 at a time: one bit per byte that is no digit, bit
// i for the byte at i.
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

// The same for 16 bytes, bit i for the byte at i: one compare of the 16
// bytes at once where the machine has one.
[[gnu::always_inline]] inline std::uint32_t non_digits_of_sixteen(const unsigned char* t) {
#if defined(__SSE2__)
  // A byte of 0x80 and above is below '0' as a signed byte.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                       _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(digits)) ^ 0xFFFF;
#else
  return non_digits_of_eight(t) | non_digits_of_eight(t + 8) << 8;
#endif
}

// The bytes of the first length (1 to Room) bytes of a text from which
// Room (16 or 32) bytes can be read that are no digits.
template <std::size_t Room>
[[gnu::always_inline]] inline std::uint32_t non_digits_of(const unsigned char* t, std::size_t length) {
  std::uint32_t bits = non_digits_of_sixteen(t);
  if constexpr (Room > 16) {
    if (length > 16) bits |= non_digits_of_sixteen(t + 16) << 16;
    if (length >= 32) return bits;
  }
  return bits & ((std::uint32_t{1} << length) - 1);
}

// A row of blanks to copy from.
inline constexpr char blanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// A field's shape, known at run time or when the program is built.
struct Shape {
  int w;
  int d;
};
template <int W, int D>
struct ShapeOf {
  static_assert(W >= 1 && W <= 32 && D >= 0 && D < W);
  static constexpr int w = W;
  static constexpr int d = D;
};

// The most bytes of a text whose digits are read from it: the room a
// value's text is kept in.
inline constexpr std::size_t text_room = 32;

// At a tie of the dropped digits of a text whose digits from first to
// length (the point at point passed over) are at most 15 and whose last
// kept digit is last_kept: whether the field is rounded up, told by the
// nearest double; false when that is not told.
bool tie_goes_up(const unsigned char* t, std::size_t first, std::size_t point, std::size_t length,
                 unsigned char last_kept, bool& up);

// Rounding up by one unit of the last of the n kept characters at kept
// (digits and a point): the carry past the 9s, and out of the first digit
// into the blank before it.  Gives where the characters now start.
[[gnu::always_inline]] inline char* carried(char* kept, int& n) {
  for (char* q = kept + n - 1; q >= kept; --q) {
    if (*q == '.') continue;
    if (*q != '9') {
      ++*q;
      return kept;
    }
    *q = '0';
  }
  ++n;
  *--kept = '1';
  return kept;
}

// Placement: the n rounded characters at kept (a point, no leading zero but
// a lone one before the point; Blanks blanks before them, which may be
// written) right-justified in w columns after the sign, which a zero has
// not; a leading 0 that is the one character too many is dropped, and a
// field that does not fit is w asterisks.
template <int Blanks, class S>
[[gnu::always_inline]] inline void place(char* kept, int n, bool negative, S shape, char* out) {
  const bool minus = negative && (kept[0] != '0' || [&] {
                       for (int i = 0; i < n; ++i)
                         if (kept[i] >= '1' && kept[i] <= '9') return true;
                       return false;
                     }());
  const int w = shape.w;
  if (n + (minus ? 1 : 0) > w) {
    if (kept[0] != '0' || n + (minus ? 1 : 0) - 1 != w) {
      std::memset(out, '*', static_cast<std::size_t>(w));
      return;
    }
    ++kept;
    --n;
  }
  if (minus) {
    *--kept = '-';
    ++n;
  }
  if (w <= Blanks) {
    copy_field(out, kept + n - w, w);  // the blanks before the characters with them
  } else {
    std::memset(out, ' ', static_cast<std::size_t>(w - n));
    std::memcpy(out + w - n, kept, static_cast<std::size_t>(n));
  }
}

// The field of a text of the plain form [sign] digits . digits, with no
// leading zero but a lone one, no fewer places than the field and at most
// 15 significant digits: its characters down to the d-th place, rounded by
// its dropped digits, and placed.  The text is 1 to Room (16 or 32) bytes,
// from which Room bytes can be read.  False (out untouched) for every other
// text and at a tie that the nearest double does not tell.
template <std::size_t Room, class S>
[[gnu::always_inline]] inline bool edit_plain_digits(const unsigned char* t, std::size_t length, S shape,
                                                     char* out) {
  const bool negative = t[0] == '-';
  const std::size_t first = is_sign_byte(t[0]) ? 1 : 0;  // the first digit
  // After the sign, one byte that is no digit: the point, after a digit.
  const std::uint32_t others = non_digits_of<Room>(t, length) & ~static_cast<std::uint32_t>(first);
  if (others == 0 || (others & (others - 1)) != 0) return false;
  const std::size_t point = static_cast<std::size_t>(std::countr_zero(others));
  // A digit before the point, and no leading zero but a lone one.
  if (t[point] != '.' || point - first - 1 >= (t[first] == '0' ? std::size_t{1} : text_room)) return false;
  const std::size_t d = static_cast<std::size_t>(shape.d);
  if (length - point - 1 < d) return false;
  // With one point among at most 16 bytes the text has at most 15 digits.
  static_assert(16 - 1 <= exact_digit_limit);
  if (Room > 16 && length > 16) {
    std::size_t lead = first;  // the first significant digit
    if (t[first] == '0')
      for (lead = point + 1; lead < length && t[lead] == '0';) ++lead;
    if (length - lead - (lead < point ? 1 : 0) > static_cast<std::size_t>(exact_digit_limit)) return false;
  }
  const std::size_t kept_end = point + 1 + d;
  const std::size_t last = kept_end - (d == 0 ? 2 : 1);  // the last kept digit
  bool up = false;
  if (kept_end < length) {
    up = t[kept_end] >= '5';
    if (t[kept_end] == '5') {
      std::size_t k = kept_end + 1;
      while (k < length && t[k] == '0') ++k;
      if (k == length && !tie_goes_up(t, first, point, length, t[last], up)) return false;
    }
  }
  // The characters from the first digit after Room blanks.
  char row[2 * Room];
  std::memcpy(row, blanks, Room);
  std::memcpy(row + Room - first, t, Room);
  row[Room - 1] = ' ';  // over the sign
  int n = static_cast<int>(kept_end - first);
  char* kept = row + Room;
  // The last digit raised with no branch on up, as likely as not; the
  // carry past a 9 apart.
  if (up & (t[last] == '9')) [[unlikely]]
    kept = carried(kept, n);
  else
    kept[last - first] = static_cast<char>(t[last] + (up ? 1 : 0));
  place<static_cast<int>(Room)>(kept, n, negative, shape, out);
  return true;
}

// The same for a text of 1 to text_room bytes from which text_room bytes
// can be read: the texts of at most 16 bytes, most values of a listing, in
// the smaller room.
template <class S>
[[gnu::always_inline]] inline bool edit_plain_digits(const unsigned char* t, std::size_t length, S shape,
                                                     char* out) {
  if (length - 1 < 16) return edit_plain_digits<16>(t, length, shape, out);
  return length - 1 < text_room && edit_plain_digits<text_room>(t, length, shape, out);
}

// The field of a text edit_plain_digits does not take (another form of a
// number, or its digits undecided), from its digits where they decide it
// and from its double (edit_fixed) where they do not.
void edit_other_text(const unsigned char* text, std::size_t length, int w, int d, char* out);

// The field of a text of at most text_room bytes from which text_room
// bytes can be read.
template <class S>
[[gnu::always_inline]] inline void edit_text(const unsigned char* text, std::size_t length, S shape, char* out) {
  if (!edit_plain_digits(text, length, shape, out)) [[unlikely]]
    edit_other_text(text, length, shape.w, shape.d, out);
}

// The field of a value read from a listing: from its text, or from its
// double when it was read from none.
template <class S>
[[gnu::always_inline]] inline void edit_value(const DecimalValue& value, S shape, char* out) {
  if (value.text_length() > 0) edit_text(value.text(), value.text_length(), shape, out);
  else edit_fixed(value.value(), shape.w, shape.d, out);
}

template <int W, int D>
void edit_shaped_padded_text(const unsigned char* text, std::size_t length, int, int, char* out) {
  edit_text(text, length, ShapeOf<W, D>{}, out);
}

template <int W, int D>
bool edit_kept_in_shape(const unsigned char* text, std::size_t length, char* out) {
  return edit_plain_digits(text, length, ShapeOf<W, D>{}, out);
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
// The word of n blanks in its n low bytes, for n up to 7.
constexpr std::array<std::uint64_t, 8> blanks_below_table() {
  std::array<std::uint64_t, 8> table{};
  for (std::size_t n = 0; n < table.size(); ++n) table[n] = byte_ones * ' ' & ((std::uint64_t{1} << (8 * n)) - 1);
  return table;
}
inline constexpr std::array<std::uint64_t, 8> blanks_below = blanks_below_table();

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

// The F fields of a record handed over by a run of reads, each edited in
// place by the instance of its shape, one after the other.
template <int W, int D>
struct HandedShape {
  static constexpr int width = W;
  [[gnu::always_inline]] static void edit(const HandedField& field, char* out) {
    if (field.decimal != nullptr) return edit_value(*field.decimal, ShapeOf<W, D>{}, out);
    edit_text(field.text, field.length, ShapeOf<W, D>{}, out);
  }
  static constexpr FieldDescriptor descriptor{'F', W, D};
};

// An integer handed over by a run of reads: a text that is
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
void edit_handed_fields(const HandedField* fields, char* out) {
  std::size_t i = 0;
  ((Shapes::edit(fields[i++], out), out += Shapes::width), ...);
}

}  // namespace shaped

// The editors of the fields of one shape Fw.d.
template <int W, int D>
ShapedField shaped_field() {
  return ShapedField{W, D, &shaped::edit_shaped_padded_text<W, D>,
                     &shaped::edit_kept_in_shape<W, D>};
}

// The shapes of a record's fields for the record editors below: Fw.d of a
// value, Iw of an integer.
template <int W, int D>
struct FieldF {
  using Handed = shaped::HandedShape<W, D>;
};
template <int W>
struct FieldI {
  using Handed = shaped::HandedIntegerShape<W>;
};

// The editor of the fields of those shapes as a run of reads hands them
// over (HandedFieldsEditor).
template <class... Fields>
ShapedRecord handed_record_of() {
  return ShapedRecord{{Fields::Handed::descriptor...}, &shaped::edit_handed_fields<typename Fields::Handed...>};
}

}  // namespace recio
