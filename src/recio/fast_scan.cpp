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

// The classes of 64 bytes, the first byte in bit 0.
struct Raw {
  std::uint64_t digit, point, sign, letter, comma, blank, lf, cr_lf, end_mark;
};

// ---------------------------------------------------------------------------
// Sorting bytes into classes: one way for each instruction set, all with the
// same result.  A CR counts as cr_lf when the byte after it is a record end,
// so the byte after the 64 is looked at.

void classify_bytewise(const unsigned char* p, std::size_t words, Raw* out) {
  for (std::size_t w = 0; w < words; ++w, p += word_bytes) {
    Raw r{};
    for (unsigned i = 0; i < word_bytes; ++i) {
      const unsigned char b = p[i];
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (b >= '0' && b <= '9') r.digit |= bit;
      if (b == '.') r.point |= bit;
      if (b == '+' || b == '-') r.sign |= bit;
      if (b == 'E' || b == 'e' || b == 'D' || b == 'd') r.letter |= bit;
      if (b == ',') r.comma |= bit;
      if (b == ' ' || b == '\t') r.blank |= bit;
      if (b == '\n') r.lf |= bit;
      if (b == '\r' && p[i + 1] == '\n') r.cr_lf |= bit;
      if (b == 0x1A) r.end_mark |= bit;
    }
    out[w] = r;
  }
}

#if defined(__SSE2__)
[[gnu::always_inline]] inline std::uint64_t sse2_bits(__m128i m, unsigned at) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << at;
}

void classify_sse2(const unsigned char* p, std::size_t words, Raw* out) {
  const __m128i zero_char = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), case_bit = _mm_set1_epi8(0x20);
  for (std::size_t w = 0; w < words; ++w, p += word_bytes) {
    Raw r{};
    for (unsigned at = 0; at < word_bytes; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
      const __m128i from_zero = _mm_sub_epi8(v, zero_char);
      const __m128i lower = _mm_or_si128(v, case_bit);
      r.digit |= sse2_bits(_mm_cmpeq_epi8(_mm_min_epu8(from_zero, nine), from_zero), at);
      r.point |= sse2_bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), at);
      r.sign |= sse2_bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))), at);
      r.letter |= sse2_bits(
          _mm_or_si128(_mm_cmpeq_epi8(lower, _mm_set1_epi8('e')), _mm_cmpeq_epi8(lower, _mm_set1_epi8('d'))), at);
      r.comma |= sse2_bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), at);
      r.blank |= sse2_bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))), at);
      const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
      r.lf |= sse2_bits(lf, at);
      r.cr_lf |= sse2_bits(
          _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(next, _mm_set1_epi8('\n'))), at);
      r.end_mark |= sse2_bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A)), at);
    }
    out[w] = r;
  }
}

#define RECIO_AVX2 __attribute__((target("avx2")))

RECIO_AVX2 inline std::uint64_t avx2_bits(__m256i m, unsigned at) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m))) << at;
}

RECIO_AVX2 void classify_avx2(const unsigned char* p, std::size_t words, Raw* out) {
  const __m256i zero_char = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9), case_bit = _mm256_set1_epi8(0x20);
  for (std::size_t w = 0; w < words; ++w, p += word_bytes) {
    Raw r{};
    for (unsigned at = 0; at < word_bytes; at += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
      const __m256i from_zero = _mm256_sub_epi8(v, zero_char);
      const __m256i lower = _mm256_or_si256(v, case_bit);
      r.digit |= avx2_bits(_mm256_cmpeq_epi8(_mm256_min_epu8(from_zero, nine), from_zero), at);
      r.point |= avx2_bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('.')), at);
      r.sign |= avx2_bits(
          _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('+')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-'))), at);
      r.letter |= avx2_bits(_mm256_or_si256(_mm256_cmpeq_epi8(lower, _mm256_set1_epi8('e')),
                                            _mm256_cmpeq_epi8(lower, _mm256_set1_epi8('d'))),
                            at);
      r.comma |= avx2_bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')), at);
      r.blank |= avx2_bits(
          _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t'))), at);
      r.lf |= avx2_bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')), at);
      r.cr_lf |= avx2_bits(_mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                            _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\n'))),
                           at);
      r.end_mark |= avx2_bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x1A)), at);
    }
    out[w] = r;
  }
}
#undef RECIO_AVX2
#endif

using Classify = void (*)(const unsigned char*, std::size_t, Raw*);

bool processor_has(Classifier choice) {
#if defined(__SSE2__)
  if (choice == Classifier::avx2) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }
  return true;
#else
  return choice == Classifier::best || choice == Classifier::bytewise;
#endif
}

Classify classifier_for(Classifier choice) {
#if defined(__SSE2__)
  if (choice == Classifier::best) choice = processor_has(Classifier::avx2) ? Classifier::avx2 : Classifier::sse2;
  if (choice == Classifier::avx2) return classify_avx2;
  if (choice == Classifier::sse2) return classify_sse2;
#else
  (void)choice;
#endif
  return classify_bytewise;
}

Classify classify = classifier_for(Classifier::best);

// ---------------------------------------------------------------------------
// From classes to fields and refusals, the same for every instruction set.
// Shifts bring in the bits of the block before; sums carry from one block to
// the next.

inline std::uint64_t after(std::uint64_t x, std::uint64_t before, unsigned k = 1) {
  return (x << k) | (before >> (64 - k));
}
inline std::uint64_t add_carrying(std::uint64_t a, std::uint64_t b, bool& carry) {
  const unsigned __int128 sum = static_cast<unsigned __int128>(a) + b + (carry ? 1 : 0);
  carry = (sum >> 64) != 0;
  return static_cast<std::uint64_t>(sum);
}

// What one block leaves to the next.
struct Carry {
  std::uint64_t field = 0;       // field bytes
  std::uint64_t digit = 0;
  std::uint64_t digit_or_point = 0;
  std::uint64_t point = 0;
  std::uint64_t letter = 0;
  std::uint64_t exponent_sign = 0;  // a sign after a letter
  std::uint64_t first_sign = 0;     // a sign not after a letter
  std::uint64_t separator = ~std::uint64_t{0};  // the window starts after a record end
  bool first_point = false, first_letter = false, point_after_letter = false, letter_on = false, first_mark = false;
};

struct Indexed {
  std::uint64_t field;
  std::uint64_t refusal;
};

inline Indexed index_block(const Raw& r, Carry& c) {
  const std::uint64_t separator = r.blank | r.comma | r.lf | r.cr_lf;
  const std::uint64_t field = ~separator;
  const std::uint64_t number = r.digit | r.point | r.sign | r.letter;
  const std::uint64_t start = field & ~after(field, c.field);
  const std::uint64_t after_letter = after(r.letter, c.letter);
  std::uint64_t refusal = field & ~number;
  // A sign starts a field or follows an exponent letter; the byte after it
  // is a digit (after a letter), or a digit or a point.
  refusal |= r.sign & ~start & ~after_letter;
  const std::uint64_t exponent_sign = r.sign & after_letter;
  const std::uint64_t first_sign = r.sign & ~after_letter;
  refusal |= after(exponent_sign, c.exponent_sign) & ~r.digit;
  refusal |= after(first_sign, c.first_sign) & ~(r.digit | r.point);
  // An exponent letter follows a digit or a point and comes before a digit
  // or a sign.
  const std::uint64_t digit_or_point = r.digit | r.point;
  refusal |= r.letter & ~after(digit_or_point, c.digit_or_point);
  refusal |= after_letter & ~(r.digit | r.sign);
  // A point has a digit on one side at least.
  refusal |= after(r.point, c.point) & ~r.digit & ~after(r.digit, c.digit, 2);
  // One point and one letter in a field at most, the point first: a sum
  // from each field's start runs to its first point (or letter), a sum from
  // each letter to the first point after it.
  const std::uint64_t first_point = add_carrying(field & ~r.point, start, c.first_point) & r.point;
  const std::uint64_t first_letter = add_carrying(field & ~r.letter, start, c.first_letter) & r.letter;
  refusal |= (r.point & ~first_point) | (r.letter & ~first_letter);
  refusal |= add_carrying(field & ~r.point, r.letter, c.point_after_letter) & r.point;
  // At most 8 digits after the letter (and its sign).
  const std::uint64_t from_letter = field & ~add_carrying(field, r.letter, c.letter_on);
  std::uint64_t nine_digits = r.digit;
  for (unsigned k = 1; k <= 8; ++k) nine_digits &= after(r.digit, c.digit, k);
  refusal |= nine_digits & from_letter;
  // A comma comes first in its run of separators: a sum from the run's
  // start stops at its first comma or record end.
  const std::uint64_t run_start = separator & ~after(separator, c.separator);
  const std::uint64_t marks = r.comma | r.lf;
  const std::uint64_t first_mark = add_carrying(separator & ~marks, run_start, c.first_mark) & marks;
  refusal |= r.comma & ~first_mark;

  c.field = field;
  c.digit = r.digit;
  c.digit_or_point = digit_or_point;
  c.point = r.point;
  c.letter = r.letter;
  c.exponent_sign = exponent_sign;
  c.first_sign = first_sign;
  c.separator = separator;
  return Indexed{field, refusal};
}

// Appends the places of the bits of bits, from bit0 on.
inline std::uint32_t* append_places(std::uint64_t bits, std::uint32_t bit0, std::uint32_t* out) {
  const int count = std::popcount(bits);
  for (int i = 0; i < count; i += 4) {
    out[i] = bit0 + static_cast<std::uint32_t>(std::countr_zero(bits));
    bits &= bits - 1;
    out[i + 1] = bit0 + static_cast<std::uint32_t>(std::countr_zero(bits));
    bits &= bits - 1;
    out[i + 2] = bit0 + static_cast<std::uint32_t>(std::countr_zero(bits));
    bits &= bits - 1;
    out[i + 3] = bit0 + static_cast<std::uint32_t>(std::countr_zero(bits));
    bits &= bits - 1;
  }
  return out + count;
}

}  // namespace

bool use_classifier(Classifier choice) {
  if (!processor_has(choice)) return false;
  classify = classifier_for(choice);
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
    end_marks_.reset(new std::uint64_t[room_]);
    // Every byte a boundary at most, and room for the last group of writes.
    bounds_.reset(new std::uint32_t[room_ * word_bytes + 8]);
  }
  asked_ = false;
  any_end_mark_ = false;
  Carry carry;
  Raw raw[words_per_step];
  std::uint32_t* out = bounds_.get();
  for (std::size_t first = 0; first < words_; first += words_per_step) {
    const std::size_t n = std::min(words_per_step, words_ - first);
    classify(base + first * word_bytes, n, raw);
    if (first + n == words_) {
      // Past the sentinel nothing counts: blanks there.
      const std::uint64_t kept = ~std::uint64_t{0} >> (63 - sentinel_ % word_bytes);
      Raw& r = raw[n - 1];
      r = Raw{r.digit & kept, r.point & kept, r.sign & kept, r.letter & kept, r.comma & kept,
              (r.blank & kept) | ~kept, r.lf & kept, r.cr_lf & kept, r.end_mark & kept};
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t w = first + i;
      const std::uint64_t field_before = carry.field;
      const Indexed x = index_block(raw[i], carry);
      refusals_[w] = x.refusal;
      record_ends_[w] = raw[i].lf;
      end_marks_[w] = raw[i].end_mark;
      any_end_mark_ = any_end_mark_ || raw[i].end_mark != 0;
      out = append_places(x.field ^ after(x.field, field_before), static_cast<std::uint32_t>(w * word_bytes), out);
    }
  }
  fields_ = static_cast<std::size_t>(out - bounds_.get()) / 2;
}

std::size_t WindowIndex::first_bit_from(const std::uint64_t* words, std::size_t at) const {
  std::size_t w = at / word_bytes;
  if (w >= words_) return nowhere;
  std::uint64_t bits = words[w] & (~std::uint64_t{0} << (at % word_bytes));
  while (bits == 0) {
    if (++w == words_) return nowhere;
    bits = words[w];
  }
  return w * word_bytes + static_cast<std::size_t>(std::countr_zero(bits));
}

std::size_t WindowIndex::first_refusal_from(std::size_t at) const {
  if (asked_ && at >= asked_from_ && at <= found_) return found_;
  asked_ = true;
  asked_from_ = at;
  found_ = first_bit_from(refusals_.get(), at);
  return found_;
}

std::size_t WindowIndex::first_record_end_from(std::size_t at) const {
  return first_bit_from(record_ends_.get(), at);
}

bool WindowIndex::end_mark_between(std::size_t from, std::size_t to) const {
  return any_end_mark_ && first_bit_from(end_marks_.get(), from) < to;
}

}  // namespace recio
