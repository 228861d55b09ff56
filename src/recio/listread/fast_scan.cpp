#include "recio/listread/fast_scan.h"

#include <algorithm>
#include <bit>
#include <string_view>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace recio {
namespace {

constexpr std::size_t word_bytes = 64;

// The classes of 64 bytes, the first byte in bit 0.  A separator is a
// blank, tab, comma, record end (LF) or a CR before a record end.  Any other
// byte that is no digit, point, sign or exponent letter (a 0x1A among them)
// is a byte of a field that no number holds.
struct Raw {
  std::uint64_t separator, comma, lf, digit, point, sign, letter;
};

// The bytes of the block in no class.
[[gnu::always_inline]] inline std::uint64_t in_no_class(const Raw& r) {
  return ~(r.separator | r.digit | r.point | r.sign | r.letter);
}

// A CR before a record end is a separator.  cr holds the CRs of the block
// at p; the byte after the block tells for a CR at its end.  Only blocks
// with a byte of no class, as a CR is, need it.
[[gnu::always_inline]] inline void add_cr_lf(Raw& r, std::uint64_t cr, const unsigned char* p) {
  const std::uint64_t lf_after = (r.lf >> 1) | (std::uint64_t{p[word_bytes] == '\n'} << 63);
  r.separator |= cr & lf_after;
}

// ---------------------------------------------------------------------------
// Sorting bytes into classes: one way for each instruction set, all with the
// same result.  Each gives the classes of a block with the CRs left out of
// the separators, and whether a byte of the block is a sign, an exponent
// letter or a comma (the rare classes, which most blocks of most listings
// lack: their bits may be left out, as 0, when none is); tells whether a
// byte of the block is in no class, and gives the CRs of a block when asked.
// For loops that only stop at letters, classes_telling_letters may give the
// signs and commas of every block, and tell the letters of a block that
// holds one by any bits but 0.  For loops that stop at letters and commas,
// classes_with_signs gives the signs of every block and tells whether it
// holds a letter or a comma (their bits are then any, 0 otherwise).

// The place of the lowest bit of bits, 64 when there is none.
[[gnu::always_inline]] inline std::uint32_t lowest_bit(std::uint64_t bits) {
  return static_cast<std::uint32_t>(std::countr_zero(bits));
}

// Whether some byte of r is of a rare class.
[[gnu::always_inline]] inline bool some_rare(const Raw& r) { return (r.sign | r.letter | r.comma) != 0; }

struct Bytewise {
  static bool classes(const unsigned char* p, Raw& r) {
    r = Raw{};
    for (unsigned i = 0; i < word_bytes; ++i) {
      const unsigned char b = p[i];
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (b == ' ' || b == '\t' || b == ',' || b == '\n') r.separator |= bit;
      if (b == ',') r.comma |= bit;
      if (b == '\n') r.lf |= bit;
      if (b >= '0' && b <= '9') r.digit |= bit;
      if (b == '.') r.point |= bit;
      if (b == '+' || b == '-') r.sign |= bit;
      if (b == 'E' || b == 'e' || b == 'D' || b == 'd') r.letter |= bit;
    }
    return some_rare(r);
  }
  static bool classes_telling_letters(const unsigned char* p, Raw& r) { return classes(p, r); }
  static bool classes_with_signs(const unsigned char* p, Raw& r) {
    classes(p, r);
    return (r.letter | r.comma) != 0;
  }
  static bool some_in_no_class(const unsigned char*, const Raw& r) { return in_no_class(r) != 0; }
  static std::uint64_t carriage_returns(const unsigned char* p) {
    std::uint64_t cr = 0;
    for (unsigned i = 0; i < word_bytes; ++i)
      if (p[i] == '\r') cr |= std::uint64_t{1} << i;
    return cr;
  }
  [[gnu::always_inline]] static std::uint32_t place_of_lowest(std::uint64_t bits, std::uint32_t bit0) {
    return bit0 + recio::lowest_bit(bits);
  }
};

#if defined(__SSE2__)
[[gnu::always_inline]] inline std::uint64_t sse2_bits(__m128i m, unsigned at) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << at;
}

struct Sse2 {
  static bool classes(const unsigned char* p, Raw& r) {
    const __m128i zero_char = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), case_bit = _mm_set1_epi8(0x20);
    r = Raw{};
    for (unsigned at = 0; at < word_bytes; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i from_zero = _mm_sub_epi8(v, zero_char);
      const __m128i lower = _mm_or_si128(v, case_bit);
      const __m128i comma = _mm_cmpeq_epi8(v, _mm_set1_epi8(','));
      const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
      const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
      r.separator |= sse2_bits(_mm_or_si128(blank, _mm_or_si128(comma, lf)), at);
      r.comma |= sse2_bits(comma, at);
      r.lf |= sse2_bits(lf, at);
      r.digit |= sse2_bits(_mm_cmpeq_epi8(_mm_min_epu8(from_zero, nine), from_zero), at);
      r.point |= sse2_bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), at);
      r.sign |= sse2_bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))), at);
      r.letter |= sse2_bits(
          _mm_or_si128(_mm_cmpeq_epi8(lower, _mm_set1_epi8('e')), _mm_cmpeq_epi8(lower, _mm_set1_epi8('d'))), at);
    }
    return some_rare(r);
  }
  static bool classes_telling_letters(const unsigned char* p, Raw& r) { return classes(p, r); }
  static bool classes_with_signs(const unsigned char* p, Raw& r) {
    classes(p, r);
    return (r.letter | r.comma) != 0;
  }
  static bool some_in_no_class(const unsigned char*, const Raw& r) { return in_no_class(r) != 0; }
  static std::uint64_t carriage_returns(const unsigned char* p) {
    std::uint64_t cr = 0;
    for (unsigned at = 0; at < word_bytes; at += 16)
      cr |= sse2_bits(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), _mm_set1_epi8('\r')), at);
    return cr;
  }
  [[gnu::always_inline]] static std::uint32_t place_of_lowest(std::uint64_t bits, std::uint32_t bit0) {
    return bit0 + recio::lowest_bit(bits);
  }
};

#define RECIO_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))

// Each byte's classes as bits, from two tables looked up by its low and its
// high four bits: a byte is in a class when both of its halves are.  Blanks
// and commas share one bit, tabs and record ends another, which together
// make the separators.
constexpr unsigned char blank_comma_bit = 0x80, tab_lf_bit = 0x40, comma_bit = 0x20, lf_bit = 0x10, digit_bit = 0x08,
                        point_bit = 0x04, sign_bit = 0x02, letter_bit = 0x01;
// Each table is four copies of its 16 bytes, one for each 16-byte lane of
// the widest registers: AVX2 loads the first two, AVX-512 all four.
struct alignas(64) NibbleTables {
  alignas(64) unsigned char low[64];
  alignas(64) unsigned char high[64];
};
constexpr NibbleTables nibble_tables() {
  NibbleTables t{};
  for (unsigned lane = 0; lane < 64; lane += 16) {
    for (unsigned i = 0; i < 10; ++i) t.low[lane + i] = digit_bit;
    t.low[lane + 0x0] |= blank_comma_bit;         // '0', ' '
    t.low[lane + 0x4] |= letter_bit;              // '4', 'D', 'd'
    t.low[lane + 0x5] |= letter_bit;              // '5', 'E', 'e'
    t.low[lane + 0x9] |= tab_lf_bit;              // '9', tab
    t.low[lane + 0xA] = tab_lf_bit | lf_bit;      // LF
    t.low[lane + 0xB] = sign_bit;                 // '+'
    t.low[lane + 0xC] = blank_comma_bit | comma_bit;  // ','
    t.low[lane + 0xD] = sign_bit;                 // '-'
    t.low[lane + 0xE] = point_bit;                // '.'
    t.high[lane + 0x0] = tab_lf_bit | lf_bit;     // tab, LF
    t.high[lane + 0x2] = blank_comma_bit | comma_bit | sign_bit | point_bit;
    t.high[lane + 0x3] = digit_bit;
    t.high[lane + 0x4] = letter_bit;
    t.high[lane + 0x6] = letter_bit;
  }
  return t;
}
constexpr NibbleTables byte_tables = nibble_tables();

// The bits of 64 bytes from the top bits of their two halves.
RECIO_AVX2 inline std::uint64_t avx2_bits(__m256i first, __m256i second) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(first))) |
         static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(second))) << 32;
}

// The class of the bit mask class, brought to the top bit of each byte.
template <unsigned char class_mask>
RECIO_AVX2 inline std::uint64_t class_bits(__m256i first, __m256i second) {
  constexpr int shift = std::countl_zero(class_mask);
  return avx2_bits(_mm256_slli_epi16(first, shift), _mm256_slli_epi16(second, shift));
}

RECIO_AVX2 inline __m256i avx2_classes(__m256i v) {
  const __m256i low_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(byte_tables.low));
  const __m256i high_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(byte_tables.high));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  return _mm256_and_si256(_mm256_shuffle_epi8(low_table, _mm256_and_si256(v, nibble)),
                          _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}

// The separator bits (the top two) brought together in the top bit.
RECIO_AVX2 inline __m256i avx2_separators(__m256i classes) {
  return _mm256_or_si256(classes, _mm256_add_epi8(classes, classes));
}

struct Avx2 {
  // The classes of the two halves of the block at p.
  struct Halves {
    __m256i first, second;
  };
  RECIO_AVX2 static Halves halves(const unsigned char* p) {
    return {avx2_classes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
            avx2_classes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)))};
  }
  // The classes that every block is given: separators, record ends, digits
  // and points.
  RECIO_AVX2 static void common_classes(__m256i first, __m256i second, Raw& r) {
    r.separator = avx2_bits(avx2_separators(first), avx2_separators(second));
    r.lf = class_bits<lf_bit>(first, second);
    r.digit = class_bits<digit_bit>(first, second);
    r.point = class_bits<point_bit>(first, second);
  }
  // The rare classes only when one test of both halves finds a byte of them.
  RECIO_AVX2 static bool classes(const unsigned char* p, Raw& r) {
    const auto [first, second] = halves(p);
    common_classes(first, second, r);
    const __m256i rare = _mm256_set1_epi8(static_cast<char>(comma_bit | sign_bit | letter_bit));
    if (_mm256_testz_si256(_mm256_or_si256(first, second), rare)) {
      r.comma = r.sign = r.letter = 0;
      return false;
    }
    r.comma = class_bits<comma_bit>(first, second);
    r.sign = class_bits<sign_bit>(first, second);
    r.letter = class_bits<letter_bit>(first, second);
    return true;
  }
  // Blocks parted by commas hold a rare class in most cases: no test for
  // one, and whether there is a letter for the letters' bits.
  RECIO_AVX2 static bool classes_telling_letters(const unsigned char* p, Raw& r) {
    const auto [first, second] = halves(p);
    common_classes(first, second, r);
    r.comma = class_bits<comma_bit>(first, second);
    r.sign = class_bits<sign_bit>(first, second);
    r.letter = !_mm256_testz_si256(_mm256_or_si256(first, second), _mm256_set1_epi8(letter_bit));
    return true;
  }
  // Blocks of numbers with signs: one test for letters and commas, which
  // such blocks lack in most cases.
  RECIO_AVX2 static bool classes_with_signs(const unsigned char* p, Raw& r) {
    const auto [first, second] = halves(p);
    common_classes(first, second, r);
    r.sign = class_bits<sign_bit>(first, second);
    r.comma = r.letter = 0;
    return !_mm256_testz_si256(_mm256_or_si256(first, second),
                               _mm256_set1_epi8(static_cast<char>(comma_bit | letter_bit)));
  }
  // Whether a byte of the block at p is in no class: a shorter test than the
  // classes give.
  RECIO_AVX2 static bool some_in_no_class(const unsigned char* p, const Raw&) {
    const __m256i none = _mm256_setzero_si256();
    const auto [first, second] = halves(p);
    const __m256i unclassed = _mm256_cmpeq_epi8(_mm256_min_epu8(first, second), none);
    return !_mm256_testz_si256(unclassed, unclassed);
  }
  RECIO_AVX2 static std::uint64_t carriage_returns(const unsigned char* p) {
    const __m256i cr = _mm256_set1_epi8('\r');
    return avx2_bits(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), cr),
                     _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), cr));
  }
  // TZCNT gives 64 for no bit by itself: no test for none is needed.  Put
  // in by hand with the sum, the place is left as it is: no instruction to
  // clear the result first (which only some older processors need).  With
  // _tzcnt_u64 instead every pass took 1.5 to 3.8 % more instructions
  // (callgrind, 10^5 records, AVX2), with no wall-time change beyond the
  // noise: kept, as going without it would cost most passes more than 2 %.
  RECIO_AVX2 static std::uint32_t place_of_lowest(std::uint64_t bits, std::uint32_t bit0) {
    std::uint64_t place;
    asm("tzcnt %1, %0\n\tadd %k2, %k0" : "=&r"(place) : "r"(bits), "r"(bit0) : "cc");
    return static_cast<std::uint32_t>(place);
  }
};

#define RECIO_AVX512 __attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt,lzcnt")))

RECIO_AVX512 inline std::uint64_t in_class(__m512i classes, unsigned char bits) {
  return _mm512_test_epi8_mask(classes, _mm512_set1_epi8(static_cast<char>(bits)));
}

struct Avx512 {
  RECIO_AVX512 static bool classes(const unsigned char* p, Raw& r) {
    const __m512i low_table = _mm512_load_si512(byte_tables.low);
    const __m512i high_table = _mm512_load_si512(byte_tables.high);
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i v = _mm512_loadu_si512(p);
    const __m512i classes =
        _mm512_and_si512(_mm512_shuffle_epi8(low_table, _mm512_and_si512(v, nibble)),
                         _mm512_shuffle_epi8(high_table, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
    r.separator = in_class(classes, blank_comma_bit | tab_lf_bit);
    r.comma = in_class(classes, comma_bit);
    r.lf = in_class(classes, lf_bit);
    r.digit = in_class(classes, digit_bit);
    r.point = in_class(classes, point_bit);
    r.sign = in_class(classes, sign_bit);
    r.letter = in_class(classes, letter_bit);
    return some_rare(r);
  }
  RECIO_AVX512 static bool classes_telling_letters(const unsigned char* p, Raw& r) { return classes(p, r); }
  RECIO_AVX512 static bool classes_with_signs(const unsigned char* p, Raw& r) {
    classes(p, r);
    return (r.letter | r.comma) != 0;
  }
  RECIO_AVX512 static bool some_in_no_class(const unsigned char*, const Raw& r) { return in_no_class(r) != 0; }
  RECIO_AVX512 static std::uint64_t carriage_returns(const unsigned char* p) {
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8('\r'));
  }
  RECIO_AVX512 static std::uint32_t place_of_lowest(std::uint64_t bits, std::uint32_t bit0) {
    return bit0 + static_cast<std::uint32_t>(_tzcnt_u64(bits));
  }
};
#endif

// ---------------------------------------------------------------------------
// From classes to fields and refusals, the same for every instruction set.
// Shifts bring in the bits of the block before; sums carry from one block to
// the next.

[[gnu::always_inline]] inline std::uint64_t after(std::uint64_t x, std::uint64_t before, unsigned k = 1) {
  return (x << k) | (before >> (64 - k));
}
[[gnu::always_inline]] inline std::uint64_t add_carrying(std::uint64_t a, std::uint64_t b, unsigned char& carry) {
#if defined(__x86_64__)
  unsigned long long sum = 0;
  carry = __builtin_ia32_addcarryx_u64(carry, a, b, &sum);
  return sum;
#else
  const std::uint64_t partial = a + b;
  const std::uint64_t sum = partial + carry;
  carry = (partial < a || sum < partial) ? 1 : 0;
  return sum;
#endif
}

// What one block leaves to the next: some of its classes, and the sums
// carried out of it.
struct Carry {
  // Before the window: a record end.
  std::uint64_t separator = ~std::uint64_t{0};
  std::uint64_t digit = 0, point = 0, sign = 0, letter = 0;
  // The digits after a letter in its field (0 in a block without letters
  // or an exponent open at its start).
  std::uint64_t exponent_digit = 0;
  // Sums carried out: from a letter (the exponent's rules stay open for the
  // next block), from a field's start and from a run of separators.
  unsigned char letter_on = 0, first_point = 0, first_mark = 0;
};

struct Indexed {
  std::uint64_t starts;  // of fields
  std::uint64_t refusal;
};

// The ninth and further of the digits in a row of digits.
[[gnu::always_inline]] inline std::uint64_t ninth_digits(std::uint64_t digits, std::uint64_t before) {
  const std::uint64_t before2 = before & (before << 1);
  const std::uint64_t before4 = before2 & (before2 << 2);
  const std::uint64_t digits2 = digits & after(digits, before);
  const std::uint64_t digits4 = digits2 & after(digits2, before2, 2);
  const std::uint64_t digits8 = digits4 & after(digits4, before4, 4);
  return digits8 & after(digits, before, 8);
}

// The refusals that exponents bring: a letter after a digit or a point and
// before a digit or a sign, a sign inside a field only after a letter, no
// second letter and no point after a letter in a field, at most 8 exponent
// digits.  That a sign after a letter comes before a digit needs no rule of
// its own: the rule for the byte after any sign refuses what is no digit or
// point there, the rule for points after a letter a point, and the rule for
// signs inside a field a sign.
[[gnu::always_inline]] inline std::uint64_t exponent_refusals(const Raw& r, std::uint64_t field, std::uint64_t start,
                                                              Carry& c) {
  const std::uint64_t after_letter = after(r.letter, c.letter);
  std::uint64_t refusal = r.sign & ~(start | after_letter);
  refusal |= r.letter & ~after(r.digit | r.point, c.digit | c.point);
  refusal |= after_letter & ~(r.digit | r.sign);
  // A sum from each letter runs to the end of its field; the bytes after
  // it are those after a byte of the sum, and the block's first byte when
  // the sum comes in from the block before.  (A second letter of a field,
  // which the sum passes with its carry, is refused by the rule for the
  // byte after a letter.)
  const std::uint64_t letter_in = c.letter_on;
  const std::uint64_t from_letter = field & ~add_carrying(field, r.letter, c.letter_on);
  refusal |= (r.letter | r.point) & ((from_letter << 1) | letter_in);
  // Nine exponent digits in a row hold two of them eight bytes apart.
  const std::uint64_t exponent_digit = r.digit & from_letter;
  if ((exponent_digit & after(exponent_digit, c.exponent_digit, 8)) != 0) [[unlikely]]
    refusal |= ninth_digits(exponent_digit, c.exponent_digit);
  c.exponent_digit = exponent_digit;
  return refusal;
}

// The fields and refusals of the block r, c being what the block before
// left; no_class is what r holds of bytes in no class.  Nothing of r past
// the sentinel counts (blanks there).  Without exponents: r holds no
// letter, nor does the block before leave an exponent open, and the letters
// and exponent digits carried are left as they are.  Signs common: their
// rules are applied without a test for a sign first, which would go one
// way or the other from block to block (blocks without exponents only).
template <bool without_exponents = false, bool signs_common = false>
[[gnu::always_inline]] inline Indexed index_block(const Raw& r, std::uint64_t no_class, Carry& c) {
  const std::uint64_t separator = r.separator;
  const std::uint64_t field = ~separator;
  const std::uint64_t after_separator = after(separator, c.separator);
  const std::uint64_t start = field & after_separator;
  std::uint64_t refusal = no_class;
  // A sign starts a field (or follows an exponent letter), before a digit
  // or a point.
  if (!without_exponents && (r.letter != 0 || c.letter_on != 0)) {
    refusal |= after(r.sign, c.sign) & ~(r.digit | r.point);
    refusal |= exponent_refusals(r, field, start, c);
  } else if (signs_common) {
    refusal |= after(r.sign, c.sign) & ~(r.digit | r.point);
    refusal |= r.sign & ~start;
  } else {
    if ((r.sign | c.sign >> 63) != 0) {
      refusal |= after(r.sign, c.sign) & ~(r.digit | r.point);
      refusal |= r.sign & ~start;
    }
    if (!without_exponents) c.exponent_digit = 0;
  }
  // A point has a digit on one side at least, and is the only one of its
  // field: a sum from each field's start stops at its first point.
  refusal |= after(r.point, c.point) & ~(r.digit | after(r.digit, c.digit, 2));
  refusal |= r.point & ~add_carrying(field & ~r.point, start, c.first_point);
  // A comma comes first in its run of separators: a sum from the run's
  // start stops at its first comma or record end.
  const std::uint64_t run_start = separator & ~after_separator;
  refusal |= r.comma & ~add_carrying(separator & ~(r.comma | r.lf), run_start, c.first_mark);
  c.separator = separator;
  c.digit = r.digit;
  c.point = r.point;
  c.sign = r.sign;
  if (!without_exponents) c.letter = r.letter;
  return Indexed{start, refusal};
}

// Appends four places of the bits of bits, from bit0 on, and clears them:
// each is bit0 plus the place of the lowest bit, by
// Classes::place_of_lowest (bit0 + 64 when there is none).
template <class Classes>
[[gnu::always_inline]] inline void append_four(std::uint64_t& bits, std::uint32_t bit0, std::uint32_t* out) {
  for (int k = 0; k < 4; ++k) {
    out[k] = Classes::place_of_lowest(bits, bit0);
    bits &= bits - 1;
  }
}

// Appends the places of the bits of bits, from bit0 on.
template <class Classes>
[[gnu::always_inline]] inline std::uint32_t* append_places(std::uint64_t bits, std::uint32_t bit0, std::uint32_t* out) {
  // Groups of four places are written whole (the array has room past its
  // end): the first group always, which most blocks of numbers in exponent
  // form need, and the others as needed.
  const int count = std::popcount(bits);
  append_four<Classes>(bits, bit0, out);
  if (count > 4) [[likely]] {
    append_four<Classes>(bits, bit0, out + 4);
    for (int i = 8; i < count; i += 4) append_four<Classes>(bits, bit0, out + i);
  }
  return out + count;
}

// What indexing a window gives.
struct IndexArrays {
  std::uint64_t* refusals;
  std::uint64_t* record_ends;
  std::uint32_t* starts;
};

// The blocks that a loop over blocks without exponent letters takes: those
// without signs and commas, those without commas, or any.
enum class Taken { plain, signs, commas };

// The classes of the block at p, with the CRs before record ends among
// the separators, the block's bytes in no class (and no separators), and
// whether a byte is of a rare class (when none is, their bits are 0): the
// classes that the loop of the blocks taken needs, and for the loop of
// signs, whether the block holds a letter or a comma instead.
struct Classified {
  Raw r;
  std::uint64_t no_class;
  bool rare;
};
template <class Classes, Taken taken = Taken::plain>
[[gnu::always_inline]] inline Classified classify(const unsigned char* p) {
  Classified k;
  k.rare = taken == Taken::plain   ? Classes::classes(p, k.r)
           : taken == Taken::signs ? Classes::classes_with_signs(p, k.r)
                                   : Classes::classes_telling_letters(p, k.r);
  k.no_class = 0;
  Raw& r = k.r;
  if (Classes::some_in_no_class(p, r)) [[unlikely]] {
    k.no_class = in_no_class(r);
    // Rare in most listings, and then mostly CRs.
    add_cr_lf(r, Classes::carriage_returns(p) & k.no_class, p);
    k.no_class &= ~r.separator;
  }
  return k;
}

// Where indexing stands in a window: the next block, what the blocks
// before leave, the end of the starts.
struct Progress {
  std::size_t w;
  Carry carry;
  std::uint32_t* starts;
};

// Indexes the block at.w of the classes r, without exponents, into out.
template <class Classes, bool signs_common>
[[gnu::always_inline]] inline void index_at(const Raw& r, std::uint64_t no_class, Progress& at,
                                            const IndexArrays& out) {
  const Indexed x = index_block<true, signs_common>(r, no_class, at.carry);
  out.refusals[at.w] = x.refusal;
  out.record_ends[at.w] = r.lf;
  at.starts = append_places<Classes>(x.starts, static_cast<std::uint32_t>(at.w * word_bytes), at.starts);
  ++at.w;
}

// Indexes blocks from at.w on, up to last at most, while they are of the
// blocks taken and hold no letters, the block before at.w leaving no
// exponent open.  Most listings are all of such blocks: they have loops of
// their own, with fewer values to keep from block to block than one for
// every block.  The loop for blocks without signs and commas takes the
// listings of numbers without signs.  Most others have signs in most of
// their blocks, but not in all, and go on from their first block with a
// sign in the loop for signs, which makes no test for one.  Listings parted
// by commas go on from their first block with a comma in a loop of their
// own, so that the loops for the others keep their registers.
template <class Classes, Taken taken>
[[gnu::always_inline]] inline void index_without_exponents(const unsigned char* base, std::size_t last, Progress& at,
                                                           const IndexArrays& out) {
  Progress here = at;
  while (here.w < last) {
    // A block with a letter is left to the loop for every block: whether
    // one has a letter is all the loop for commas needs of them (the bytes
    // in no class are told right when none has).
    const Classified k = classify<Classes, taken>(base + here.w * word_bytes);
    if (taken == Taken::commas ? k.r.letter != 0 : k.rare) break;
    index_at<Classes, taken != Taken::plain>(
        Raw{k.r.separator, taken == Taken::commas ? k.r.comma : 0, k.r.lf, k.r.digit, k.r.point,
            taken == Taken::plain ? 0 : k.r.sign, 0},
        k.no_class, here, out);
  }
  here.carry.letter = 0;
  here.carry.exponent_digit = 0;
  at = here;
}

using IndexRun = void (*)(const unsigned char*, std::size_t, Progress&, const IndexArrays&);

// A run's progress goes through a copy of its own: one to be kept in
// registers in the loop for every block.
[[gnu::always_inline]] inline Progress run(const unsigned char* base, std::size_t last, const Progress& from,
                                           const IndexArrays& out, IndexRun index_run) {
  Progress at = from;
  index_run(base, last, at, out);
  return at;
}

// What indexing a window gives: the number of fields, and the blocks that
// each of its loops took (the last block among those of the loop for every
// block).
struct WindowIndexed {
  std::size_t fields;
  std::size_t plain_blocks, sign_blocks, comma_blocks;
};

// Indexes the words of a window whose sentinel is at sentinel.
template <class Classes, IndexRun run_plain, IndexRun run_signs, IndexRun run_commas>
[[gnu::always_inline]] inline WindowIndexed index_words(const unsigned char* base, std::size_t sentinel,
                                                        std::size_t words, const IndexArrays& out) {
  const std::size_t last = words - 1;
  // Most windows are indexed whole by the loops for blocks without
  // exponents, one after the other, each from the block where the one
  // before stops; the rest by the loop for every block.
  const Progress plain = run(base, last, Progress{0, Carry{}, out.starts}, out, run_plain);
  const Progress signs = plain.w < last ? run(base, last, plain, out, run_signs) : plain;
  const Progress commas = signs.w < last ? run(base, last, signs, out, run_commas) : signs;
  Carry carry = commas.carry;
  std::uint32_t* starts = commas.starts;
  const auto index_one = [&](std::size_t w, const Raw& r, std::uint64_t no_class) {
    const Indexed x = index_block(r, no_class, carry);
    out.refusals[w] = x.refusal;
    out.record_ends[w] = r.lf;
    starts = append_places<Classes>(x.starts, static_cast<std::uint32_t>(w * word_bytes), starts);
  };
  for (std::size_t w = commas.w; w < last; ++w) {
    const Classified k = classify<Classes>(base + w * word_bytes);
    // A block without signs, letters and commas has a copy of its own of
    // the rules, with the rules for those left out.
    if (k.rare) index_one(w, k.r, k.no_class);
    else index_one(w, Raw{k.r.separator, 0, k.r.lf, k.r.digit, k.r.point, 0, 0}, k.no_class);
  }
  // Past the sentinel nothing counts: blanks there.
  const std::uint64_t kept = ~std::uint64_t{0} >> (63 - sentinel % word_bytes);
  const Classified k = classify<Classes>(base + last * word_bytes);
  const Raw& r = k.r;
  index_one(last,
            Raw{r.separator | ~kept, r.comma & kept, r.lf & kept, r.digit & kept, r.point & kept, r.sign & kept,
                r.letter & kept},
            k.no_class & kept);
  return WindowIndexed{static_cast<std::size_t>(starts - out.starts), plain.w, signs.w - plain.w,
                       commas.w - signs.w};
}

using IndexWords = WindowIndexed (*)(const unsigned char*, std::size_t, std::size_t, const IndexArrays&);

// Each loop over blocks is a function of its own, kept apart from its
// caller: GCC is told to make no assumption about it there (noipa), clang,
// which has no such attribute, not to put it inline.  Without it a pass
// took up to 4.7 % more instructions and others up to 3.4 % fewer
// (callgrind, 10^5 records, AVX2): kept, as going without it would cost
// some passes more than 2 %.
#if defined(__clang__)
#define RECIO_LOOP_OF_ITS_OWN gnu::noinline
#else
#define RECIO_LOOP_OF_ITS_OWN gnu::noipa
#endif
// A loop for blocks without exponent letters of one classifier.
template <class Classes, Taken taken>
[[RECIO_LOOP_OF_ITS_OWN]] void run_blocks_without_exponents(const unsigned char* base, std::size_t last,
                                                            Progress& at, const IndexArrays& out) {
  index_without_exponents<Classes, taken>(base, last, at, out);
}
// Indexes a window by a classifier without instructions of its own.
template <class Classes>
WindowIndexed index_by(const unsigned char* base, std::size_t sentinel, std::size_t words, const IndexArrays& out) {
  return index_words<Classes, run_blocks_without_exponents<Classes, Taken::plain>,
                     run_blocks_without_exponents<Classes, Taken::signs>,
                     run_blocks_without_exponents<Classes, Taken::commas>>(base, sentinel, words, out);
}
WindowIndexed index_bytewise(const unsigned char* base, std::size_t sentinel, std::size_t words,
                             const IndexArrays& out) {
  return index_by<Bytewise>(base, sentinel, words, out);
}
#if defined(__SSE2__)
WindowIndexed index_sse2(const unsigned char* base, std::size_t sentinel, std::size_t words, const IndexArrays& out) {
  return index_by<Sse2>(base, sentinel, words, out);
}
// The classifiers' own functions are put inline with the rest, whatever
// the inlining weighs (flatten): without it a pass took up to 6.3 % more
// instructions (callgrind, 10^5 records of the D 3-digit layout, AVX2).
template <Taken taken>
[[gnu::flatten, RECIO_LOOP_OF_ITS_OWN]] RECIO_AVX2 void run_avx2(
    const unsigned char* base, std::size_t last, Progress& at, const IndexArrays& out) {
  index_without_exponents<Avx2, taken>(base, last, at, out);
}
[[gnu::flatten]] RECIO_AVX2 WindowIndexed index_avx2(const unsigned char* base,
                                                                            std::size_t sentinel, std::size_t words,
                                                                            const IndexArrays& out) {
  return index_words<Avx2, run_avx2<Taken::plain>, run_avx2<Taken::signs>, run_avx2<Taken::commas>>(base, sentinel,
                                                                                                   words, out);
}
template <Taken taken>
[[gnu::flatten, RECIO_LOOP_OF_ITS_OWN]] RECIO_AVX512 void run_avx512(const unsigned char* base, std::size_t last,
                                                                     Progress& at, const IndexArrays& out) {
  index_without_exponents<Avx512, taken>(base, last, at, out);
}
[[gnu::flatten]] RECIO_AVX512 WindowIndexed index_avx512(const unsigned char* base, std::size_t sentinel,
                                                         std::size_t words, const IndexArrays& out) {
  return index_words<Avx512, run_avx512<Taken::plain>, run_avx512<Taken::signs>, run_avx512<Taken::commas>>(
      base, sentinel, words, out);
}
#undef RECIO_AVX512
#undef RECIO_AVX2
#endif
#undef RECIO_LOOP_OF_ITS_OWN

// The classifiers, the fastest first, and the index of each, in the same
// order.
#if defined(__SSE2__)
constexpr std::size_t classifier_count = 4;
const Classifier all_classifiers[classifier_count] = {
    {"avx512", "avx512f avx512bw avx2 bmi bmi2 popcnt"},
    {"avx2", "avx2 bmi bmi2 popcnt"},
    {"sse2", "sse2"},
    {"bytewise", ""},
};
const IndexWords indexers[classifier_count] = {index_avx512, index_avx2, index_sse2, index_bytewise};
#else
constexpr std::size_t classifier_count = 1;
const Classifier all_classifiers[classifier_count] = {{"bytewise", ""}};
const IndexWords indexers[classifier_count] = {index_bytewise};
#endif

std::size_t place_of(const Classifier& classifier) {
  return static_cast<std::size_t>(&classifier - all_classifiers);
}

// Whether the processor has every instruction set of needs, a list parted
// by blanks.
bool processor_has(const char* needs) {
#if defined(__SSE2__)
  __builtin_cpu_init();
  // __builtin_cpu_supports takes a constant: each name the classifiers use.
  const auto has = [](std::string_view set) {
    if (set == "avx512f") return __builtin_cpu_supports("avx512f") != 0;
    if (set == "avx512bw") return __builtin_cpu_supports("avx512bw") != 0;
    if (set == "avx2") return __builtin_cpu_supports("avx2") != 0;
    if (set == "bmi") return __builtin_cpu_supports("bmi") != 0;
    if (set == "bmi2") return __builtin_cpu_supports("bmi2") != 0;
    if (set == "popcnt") return __builtin_cpu_supports("popcnt") != 0;
    return set == "sse2";
  };
#else
  const auto has = [](std::string_view) { return false; };
#endif
  std::string_view rest = needs;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    if (!has(rest.substr(0, blank))) return false;
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  return true;
}

// Whether the processor has each classifier's instructions, asked once.
struct Availability {
  bool of[classifier_count];
  Availability() {
    for (std::size_t i = 0; i < classifier_count; ++i) of[i] = processor_has(all_classifiers[i].needs);
  }
};
const Availability& availability() {
  static const Availability known;
  return known;
}

const Classifier* first_available() {
  for (const Classifier& c : all_classifiers)
    if (c.available()) return &c;
  return &all_classifiers[classifier_count - 1];
}

const Classifier* in_use = first_available();
IndexWords index_with = indexers[place_of(*in_use)];

}  // namespace

bool Classifier::available() const { return availability().of[place_of(*this)]; }

const Classifier* classifiers_begin() { return all_classifiers; }
const Classifier* classifiers_end() { return all_classifiers + classifier_count; }

const Classifier* classifier_named(const char* name) {
  for (const Classifier& c : all_classifiers)
    if (std::string_view(c.name) == name) return &c;
  return nullptr;
}

const Classifier& best_classifier() { return *first_available(); }
const Classifier& classifier_in_use() { return *in_use; }

bool use_classifier(const Classifier& classifier) {
  if (!classifier.available()) return false;
  in_use = &classifier;
  index_with = indexers[place_of(classifier)];
  return true;
}

WindowIndex::WindowIndex() = default;
WindowIndex::~WindowIndex() = default;

void WindowIndex::index(const unsigned char* base, const unsigned char* end) {
  base_ = base;
  sentinel_ = static_cast<std::size_t>(end - base);
  words_ = sentinel_ / word_bytes + 1;
  if (words_ > room_) {
    room_ = words_;
    refusals_.reset(new std::uint64_t[room_]);
    record_ends_.reset(new std::uint64_t[room_]);
    // A field starts at every second byte at most; room for the last group
    // of writes.
    starts_.reset(new std::uint32_t[room_ * word_bytes / 2 + 16]);
  }
  asked_ = false;
  const IndexArrays out{refusals_.get(), record_ends_.get(), starts_.get()};
  const WindowIndexed indexed = index_with(base, sentinel_, words_, out);
  fields_ = indexed.fields;
  ++statistics_.windows;
  statistics_.plain_blocks += indexed.plain_blocks;
  statistics_.sign_blocks += indexed.sign_blocks;
  statistics_.comma_blocks += indexed.comma_blocks;
  statistics_.every_blocks += words_ - indexed.plain_blocks - indexed.sign_blocks - indexed.comma_blocks;
}

std::size_t WindowIndex::first_refusal_from(std::size_t at) const {
  if (asked_ && at >= asked_from_ && at <= found_) return found_;
  asked_ = true;
  asked_from_ = at;
  found_ = first_bit_from(refusals_.get(), at);
  return found_;
}


}  // namespace recio
