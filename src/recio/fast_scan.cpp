#include "recio/fast_scan.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace recio {
namespace {

constexpr std::size_t word_bytes = 64;
// Words classified at a time, then indexed while their classes are in the
// cache.
constexpr std::size_t words_per_step = 32;

// The classes of 64 bytes, the first byte in bit 0.  A separator is a
// blank, tab, comma, record end (LF) or a CR before a record end; the byte
// after the 64 is looked at for a CR in the last of them.  Any other byte
// that is no digit, point, sign or exponent letter (a 0x1A among them) is a
// byte of a field that no number holds.
struct Raw {
  std::uint64_t separator, comma, lf, digit, point, sign, letter;
};

// ---------------------------------------------------------------------------
// Sorting bytes into classes: one way for each instruction set, all with the
// same result.

inline void classify_bytewise(const unsigned char* p, std::size_t words, Raw* out) {
  for (std::size_t w = 0; w < words; ++w, p += word_bytes) {
    Raw r{};
    for (unsigned i = 0; i < word_bytes; ++i) {
      const unsigned char b = p[i];
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (b == ' ' || b == '\t' || b == ',' || b == '\n' || (b == '\r' && p[i + 1] == '\n')) r.separator |= bit;
      if (b == ',') r.comma |= bit;
      if (b == '\n') r.lf |= bit;
      if (b >= '0' && b <= '9') r.digit |= bit;
      if (b == '.') r.point |= bit;
      if (b == '+' || b == '-') r.sign |= bit;
      if (b == 'E' || b == 'e' || b == 'D' || b == 'd') r.letter |= bit;
    }
    out[w] = r;
  }
}

#if defined(__SSE2__)
[[gnu::always_inline]] inline std::uint64_t sse2_bits(__m128i m, unsigned at) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << at;
}

inline void classify_sse2(const unsigned char* p, std::size_t words, Raw* out) {
  const __m128i zero_char = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), case_bit = _mm_set1_epi8(0x20);
  for (std::size_t w = 0; w < words; ++w, p += word_bytes) {
    Raw r{};
    for (unsigned at = 0; at < word_bytes; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
      const __m128i from_zero = _mm_sub_epi8(v, zero_char);
      const __m128i lower = _mm_or_si128(v, case_bit);
      const __m128i comma = _mm_cmpeq_epi8(v, _mm_set1_epi8(','));
      const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
      const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
      const __m128i cr_lf =
          _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
      r.separator |= sse2_bits(_mm_or_si128(_mm_or_si128(blank, comma), _mm_or_si128(lf, cr_lf)), at);
      r.comma |= sse2_bits(comma, at);
      r.lf |= sse2_bits(lf, at);
      r.digit |= sse2_bits(_mm_cmpeq_epi8(_mm_min_epu8(from_zero, nine), from_zero), at);
      r.point |= sse2_bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), at);
      r.sign |= sse2_bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))), at);
      r.letter |= sse2_bits(
          _mm_or_si128(_mm_cmpeq_epi8(lower, _mm_set1_epi8('e')), _mm_cmpeq_epi8(lower, _mm_set1_epi8('d'))), at);
    }
    out[w] = r;
  }
}

#define RECIO_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))

RECIO_AVX2 inline std::uint64_t avx2_bits(__m256i m, unsigned at) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m))) << at;
}

// Each byte's classes as bits, from two tables looked up by its low and its
// high four bits: a byte is in a class when both of its halves are.  Each
// class is then brought to the top bit of its byte for the mask.
constexpr unsigned char digit_bit = 1, letter_bit = 2, space_bit = 4, tab_bit = 8, comma_bit = 16, lf_bit = 32,
                        sign_bit = 64, point_bit = 128;
struct alignas(32) NibbleTables {
  unsigned char low[32];
  unsigned char high[32];
};
constexpr NibbleTables nibble_tables() {
  NibbleTables t{};
  for (unsigned lane = 0; lane < 32; lane += 16) {
    for (unsigned i = 0; i < 10; ++i) t.low[lane + i] = digit_bit;
    t.low[lane + 0x0] |= space_bit;              // '0', ' '
    t.low[lane + 0x4] |= letter_bit;             // '4', 'D', 'd'
    t.low[lane + 0x5] |= letter_bit;             // '5', 'E', 'e'
    t.low[lane + 0x9] |= tab_bit;                // '9', tab
    t.low[lane + 0xA] = lf_bit;                  // LF
    t.low[lane + 0xB] = sign_bit;                // '+'
    t.low[lane + 0xC] = comma_bit;               // ','
    t.low[lane + 0xD] = sign_bit;                // '-'
    t.low[lane + 0xE] = point_bit;               // '.'
    t.high[lane + 0x0] = tab_bit | lf_bit;       // tab, LF
    t.high[lane + 0x2] = space_bit | comma_bit | sign_bit | point_bit;
    t.high[lane + 0x3] = digit_bit;
    t.high[lane + 0x4] = letter_bit;
    t.high[lane + 0x6] = letter_bit;
  }
  return t;
}
constexpr NibbleTables byte_tables = nibble_tables();

template <int bit>
RECIO_AVX2 inline std::uint64_t class_bits(__m256i classes, unsigned at) {
  constexpr int shift = 7 - bit;
  if constexpr (shift == 0) return avx2_bits(classes, at);
  else return avx2_bits(_mm256_slli_epi16(classes, shift), at);
}

RECIO_AVX2 inline void classify_avx2(const unsigned char* p, std::size_t words, Raw* out) {
  const __m256i low_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(byte_tables.low));
  const __m256i high_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(byte_tables.high));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i separators = _mm256_set1_epi8(space_bit | tab_bit | comma_bit | lf_bit);
  for (std::size_t w = 0; w < words; ++w, p += word_bytes) {
    Raw r{};
    for (unsigned at = 0; at < word_bytes; at += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
      const __m256i classes =
          _mm256_and_si256(_mm256_shuffle_epi8(low_table, _mm256_and_si256(v, nibble)),
                           _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
      const __m256i cr_lf = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                             _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\n')));
      const __m256i no_separator = _mm256_cmpeq_epi8(_mm256_and_si256(classes, separators), _mm256_setzero_si256());
      r.separator |= avx2_bits(_mm256_or_si256(_mm256_andnot_si256(no_separator, _mm256_set1_epi8(-1)), cr_lf), at);
      r.comma |= class_bits<4>(classes, at);
      r.lf |= class_bits<5>(classes, at);
      r.digit |= class_bits<0>(classes, at);
      r.point |= class_bits<7>(classes, at);
      r.sign |= class_bits<6>(classes, at);
      r.letter |= class_bits<1>(classes, at);
    }
    out[w] = r;
  }
}

#define RECIO_AVX512 __attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt,lzcnt")))

RECIO_AVX512 inline std::uint64_t in_class(__m512i classes, unsigned char bits) {
  return _mm512_test_epi8_mask(classes, _mm512_set1_epi8(static_cast<char>(bits)));
}

RECIO_AVX512 inline void classify_avx512(const unsigned char* p, std::size_t words, Raw* out) {
  const __m512i low_table = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(byte_tables.low)));
  const __m512i high_table =
      _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(byte_tables.high)));
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  for (std::size_t w = 0; w < words; ++w, p += word_bytes) {
    const __m512i v = _mm512_loadu_si512(p);
    const __m512i classes =
        _mm512_and_si512(_mm512_shuffle_epi8(low_table, _mm512_and_si512(v, nibble)),
                         _mm512_shuffle_epi8(high_table, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
    const std::uint64_t cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
    const std::uint64_t lf_after = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + 1), _mm512_set1_epi8('\n'));
    Raw r;
    r.separator = in_class(classes, space_bit | tab_bit | comma_bit | lf_bit) | (cr & lf_after);
    r.comma = in_class(classes, comma_bit);
    r.lf = in_class(classes, lf_bit);
    r.digit = in_class(classes, digit_bit);
    r.point = in_class(classes, point_bit);
    r.sign = in_class(classes, sign_bit);
    r.letter = in_class(classes, letter_bit);
    out[w] = r;
  }
}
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

// What one block leaves to the next besides its classes (which the next
// block reads from the block before it).
struct Carry {
  std::uint64_t exponent_sign = 0;  // a sign after a letter
  std::uint64_t first_sign = 0;     // a sign not after a letter
  std::uint64_t from_letter = 0;    // a letter and the bytes after it in its field
  unsigned char first_point = 0, letter_on = 0, first_mark = 0;
  // Whether the block before leaves an exponent's rules open for this one:
  // a letter, an exponent sign or the bytes after a letter at its end, or
  // the sum from a letter carried out of it.
  bool exponent_open = false;
};

struct Indexed {
  std::uint64_t starts;  // of fields
  std::uint64_t refusal;
};

// The refusals that exponents bring: a letter after a digit or a point and
// before a digit or a sign, a sign after a letter before a digit, no second
// letter and no point after a letter in a field, at most 8 exponent digits.
[[gnu::always_inline]] inline std::uint64_t exponent_refusals(const Raw& r, const Raw& b, std::uint64_t field,
                                                              std::uint64_t start, Carry& c) {
  const std::uint64_t after_letter = after(r.letter, b.letter);
  std::uint64_t refusal = r.sign & ~start & ~after_letter;
  const std::uint64_t exponent_sign = r.sign & after_letter;
  const std::uint64_t first_sign = r.sign & ~after_letter;
  refusal |= after(exponent_sign, c.exponent_sign) & ~r.digit;
  refusal |= after(first_sign, c.first_sign) & ~(r.digit | r.point);
  refusal |= r.letter & ~after(r.digit | r.point, b.digit | b.point);
  refusal |= after_letter & ~(r.digit | r.sign);
  // A sum from each letter runs to the end of its field.
  const std::uint64_t from_letter = field & ~add_carrying(field, r.letter, c.letter_on);
  refusal |= (r.letter | r.point) & after(from_letter, c.from_letter);
  const std::uint64_t before2 = b.digit & (b.digit << 1);
  const std::uint64_t before4 = before2 & (before2 << 2);
  const std::uint64_t digits2 = r.digit & after(r.digit, b.digit);
  const std::uint64_t digits4 = digits2 & after(digits2, before2, 2);
  const std::uint64_t digits8 = digits4 & after(digits4, before4, 4);
  refusal |= digits8 & after(r.digit, b.digit, 8) & from_letter;
  c.exponent_sign = exponent_sign;
  c.first_sign = first_sign;
  c.from_letter = from_letter;
  c.exponent_open = ((r.letter | exponent_sign | from_letter) >> 63 | c.letter_on) != 0;
  return refusal;
}

// The fields and refusals of the block r, b being the block before it.
[[gnu::always_inline]] inline Indexed index_block(const Raw& r, const Raw& b, Carry& c) {
  const std::uint64_t separator = r.separator;
  const std::uint64_t field = ~separator;
  const std::uint64_t number = r.digit | r.point | r.sign | r.letter;
  const std::uint64_t start = field & ~after(field, ~b.separator);
  std::uint64_t refusal = field & ~number;
  // A sign starts a field (or follows an exponent letter), before a digit
  // or a point.
  if (r.letter != 0 || c.exponent_open) {
    refusal |= exponent_refusals(r, b, field, start, c);
  } else {
    refusal |= r.sign & ~start;
    refusal |= after(r.sign, c.first_sign) & ~(r.digit | r.point);
    c.exponent_sign = c.from_letter = 0;
    c.first_sign = r.sign;
  }
  // A point has a digit on one side at least, and is the only one of its
  // field: a sum from each field's start stops at its first point.
  refusal |= after(r.point, b.point) & ~r.digit & ~after(r.digit, b.digit, 2);
  const std::uint64_t first_point = add_carrying(field & ~r.point, start, c.first_point) & r.point;
  refusal |= r.point & ~first_point;
  // A comma comes first in its run of separators: a sum from the run's
  // start stops at its first comma or record end.
  const std::uint64_t run_start = separator & ~after(separator, b.separator);
  const std::uint64_t marks = r.comma | r.lf;
  const std::uint64_t first_mark = add_carrying(separator & ~marks, run_start, c.first_mark) & marks;
  refusal |= r.comma & ~first_mark;
  return Indexed{start, refusal};
}

// Appends the places of the bits of bits, from bit0 on.
[[gnu::always_inline]] inline std::uint32_t* append_places(std::uint64_t bits, std::uint32_t bit0, std::uint32_t* out) {
  // Groups of eight places are written whole (the array has room past its
  // end); the first group always, which most blocks need, and the others as
  // needed.
  const int count = std::popcount(bits);
  for (int i = 0;; i += 8) {
    for (int k = 0; k < 8; ++k) {
      out[i + k] = bit0 + static_cast<std::uint32_t>(std::countr_zero(bits | (std::uint64_t{1} << 63)));
      bits &= bits - 1;
    }
    if (i + 8 >= count) break;
  }
  return out + count;
}

// What indexing a window gives.
struct IndexArrays {
  std::uint64_t* refusals;
  std::uint64_t* record_ends;
  std::uint32_t* starts;
};

// Indexes the words of a window whose sentinel is at sentinel; gives the
// number of fields.
template <void (*classify)(const unsigned char*, std::size_t, Raw*)>
[[gnu::always_inline]] inline std::size_t index_words(const unsigned char* base, std::size_t sentinel,
                                                      std::size_t words, const IndexArrays& out) {
  Carry carry;
  // raw[0] holds the block before the step's first: before the window, a
  // record end.
  Raw raw[words_per_step + 1];
  raw[0] = Raw{~std::uint64_t{0}, 0, 0, 0, 0, 0, 0};
  std::uint32_t* starts = out.starts;
  for (std::size_t first = 0; first < words; first += words_per_step) {
    const std::size_t n = std::min(words_per_step, words - first);
    classify(base + first * word_bytes, n, raw + 1);
    if (first + n == words) {
      // Past the sentinel nothing counts: blanks there.
      const std::uint64_t kept = ~std::uint64_t{0} >> (63 - sentinel % word_bytes);
      Raw& r = raw[n];
      r = Raw{r.separator | ~kept, r.comma & kept, r.lf & kept, r.digit & kept, r.point & kept, r.sign & kept,
              r.letter & kept};
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t w = first + i;
      const Indexed x = index_block(raw[i + 1], raw[i], carry);
      out.refusals[w] = x.refusal;
      out.record_ends[w] = raw[i + 1].lf;
      starts = append_places(x.starts, static_cast<std::uint32_t>(w * word_bytes), starts);
    }
    raw[0] = raw[n];
  }
  return static_cast<std::size_t>(starts - out.starts);
}

using IndexWords = std::size_t (*)(const unsigned char*, std::size_t, std::size_t, const IndexArrays&);

std::size_t index_bytewise(const unsigned char* base, std::size_t sentinel, std::size_t words, const IndexArrays& out) {
  return index_words<classify_bytewise>(base, sentinel, words, out);
}
#if defined(__SSE2__)
std::size_t index_sse2(const unsigned char* base, std::size_t sentinel, std::size_t words, const IndexArrays& out) {
  return index_words<classify_sse2>(base, sentinel, words, out);
}
RECIO_AVX2 std::size_t index_avx2(const unsigned char* base, std::size_t sentinel, std::size_t words,
                                  const IndexArrays& out) {
  return index_words<classify_avx2>(base, sentinel, words, out);
}
RECIO_AVX512 std::size_t index_avx512(const unsigned char* base, std::size_t sentinel, std::size_t words,
                                      const IndexArrays& out) {
  return index_words<classify_avx512>(base, sentinel, words, out);
}
#undef RECIO_AVX512
#undef RECIO_AVX2
#endif

bool processor_has(Classifier choice) {
#if defined(__SSE2__)
  __builtin_cpu_init();
  const bool bit_instructions = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                                __builtin_cpu_supports("popcnt");
  if (choice == Classifier::avx2) return bit_instructions && __builtin_cpu_supports("avx2");
  if (choice == Classifier::avx512)
    return bit_instructions && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw");
  return true;
#else
  return choice == Classifier::best || choice == Classifier::bytewise;
#endif
}

IndexWords indexer_for(Classifier choice) {
#if defined(__SSE2__)
  // AVX-512 where the processor has it: a pass took about a tenth less time
  // with it than with AVX2, measured on a processor with both.
  if (choice == Classifier::best) {
    choice = processor_has(Classifier::avx512) ? Classifier::avx512
             : processor_has(Classifier::avx2) ? Classifier::avx2
                                               : Classifier::sse2;
  }
  if (choice == Classifier::avx2) return index_avx2;
  if (choice == Classifier::avx512) return index_avx512;
  if (choice == Classifier::sse2) return index_sse2;
#else
  (void)choice;
#endif
  return index_bytewise;
}

IndexWords index_with = indexer_for(Classifier::best);

}  // namespace

bool use_classifier(Classifier choice) {
  if (!processor_has(choice)) return false;
  index_with = indexer_for(choice);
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
  fields_ = index_with(base, sentinel_, words_, out);
}

std::size_t WindowIndex::first_refusal_from(std::size_t at) const {
  if (asked_ && at >= asked_from_ && at <= found_) return found_;
  asked_ = true;
  asked_from_ = at;
  found_ = first_bit_from(refusals_.get(), at);
  return found_;
}


}  // namespace recio
