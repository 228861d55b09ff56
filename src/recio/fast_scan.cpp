#include "recio/fast_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace recio {
namespace {

using Word = ByteClasses::Word;

constexpr std::size_t max_integer_digits = 18;
constexpr int max_exponent_digits = 7;
constexpr std::size_t word_bytes = 64;
// Words classified at a time: their bits are still in the cache when the
// records read them.
constexpr std::size_t words_per_step = 64;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_sign(unsigned char c) { return c == '+' || c == '-'; }
bool is_number_byte(unsigned char c) {
  return is_digit(c) || c == '.' || is_sign(c) || (c | 0x20) == 'e' || (c | 0x20) == 'd';
}

// ---------------------------------------------------------------------------
// Sorting 64 bytes into classes, one bit per byte, the first byte in bit 0:
// one way for each instruction set, all with the same result.

// A separator is a space, tab, LF or a CR before an LF; the byte after the
// 64 is looked at for a CR in the last of them.
using Classes64 = ByteClasses::Word;

Classes64 classes_bytewise(const unsigned char* p) {
  Classes64 c{0, 0, 0, 0, 0};
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned char b = p[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    const bool separator = b == ' ' || b == '\t' || b == '\n' || (b == '\r' && p[i + 1] == '\n');
    if (is_number_byte(b)) c.number |= bit;
    if (b == '.') c.point |= bit;
    if (is_sign(b)) c.sign |= bit;
    if ((b | 0x20) == 'e' || (b | 0x20) == 'd') c.letter |= bit;
    if (!is_number_byte(b) && !separator) c.stray |= bit;
  }
  return c;
}

#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128i sse2_splat(char c) { return _mm_set1_epi8(c); }

[[gnu::always_inline]] inline std::uint64_t sse2_bits(__m128i m, unsigned at) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << at;
}

[[gnu::always_inline]] inline Classes64 classes_sse2(const unsigned char* p) {
  Classes64 c{0, 0, 0, 0, 0};
  for (unsigned at = 0; at < 64; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
    const __m128i from_zero = _mm_sub_epi8(v, sse2_splat('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, sse2_splat(9)), from_zero);
    const __m128i lower = _mm_or_si128(v, sse2_splat(0x20));
    const __m128i point = _mm_cmpeq_epi8(v, sse2_splat('.'));
    const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, sse2_splat('+')), _mm_cmpeq_epi8(v, sse2_splat('-')));
    const __m128i letter = _mm_or_si128(_mm_cmpeq_epi8(lower, sse2_splat('e')),
                                        _mm_cmpeq_epi8(lower, sse2_splat('d')));
    const __m128i number = _mm_or_si128(_mm_or_si128(digit, point), _mm_or_si128(sign, letter));
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, sse2_splat(' ')), _mm_cmpeq_epi8(v, sse2_splat('\t')));
    const __m128i cr_lf = _mm_and_si128(_mm_cmpeq_epi8(v, sse2_splat('\r')), _mm_cmpeq_epi8(next, sse2_splat('\n')));
    const __m128i known = _mm_or_si128(_mm_or_si128(number, blank), _mm_or_si128(_mm_cmpeq_epi8(v, sse2_splat('\n')), cr_lf));
    c.number |= sse2_bits(number, at);
    c.point |= sse2_bits(point, at);
    c.sign |= sse2_bits(sign, at);
    c.letter |= sse2_bits(letter, at);
    c.stray |= sse2_bits(_mm_cmpeq_epi8(known, _mm_setzero_si128()), at);
  }
  return c;
}

#define RECIO_AVX2 __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt")))
#define RECIO_AVX2_INLINE __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"), always_inline)) inline

RECIO_AVX2_INLINE std::uint64_t avx2_bits(__m256i m, unsigned at) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m))) << at;
}

// Each byte's classes as bits, from two tables looked up by its low and its
// high four bits: a byte is in a class when both of its halves are.
// The point has the top bit and the sign the next, so that their masks come
// with no shift or one.
constexpr unsigned char digit_bit = 1, letter_bit = 2, space_bit = 4, tab_bit = 8, lf_bit = 16, cr_bit = 32,
                        sign_bit = 64, point_bit = 128;
struct alignas(32) NibbleTables {
  unsigned char low[32];
  unsigned char high[32];
};
constexpr NibbleTables nibble_tables() {
  NibbleTables t{};
  for (unsigned lane = 0; lane < 32; lane += 16) {
    for (unsigned i = 0; i < 10; ++i) t.low[lane + i] = digit_bit;
    t.low[lane + 0] |= space_bit;                   // '0', ' '
    t.low[lane + 4] |= letter_bit;                  // '4', 'D', 'd'
    t.low[lane + 5] |= letter_bit;                  // '5', 'E', 'e'
    t.low[lane + 9] |= tab_bit;                     // '9', tab
    t.low[lane + 0xA] = lf_bit;                     // LF
    t.low[lane + 0xB] = sign_bit;                   // '+'
    t.low[lane + 0xD] = sign_bit | cr_bit;          // '-', CR
    t.low[lane + 0xE] = point_bit;                  // '.'
    t.high[lane + 0] = tab_bit | lf_bit | cr_bit;   // tab, LF, CR
    t.high[lane + 2] = point_bit | sign_bit | space_bit;
    t.high[lane + 3] = digit_bit;
    t.high[lane + 4] = letter_bit;
    t.high[lane + 6] = letter_bit;
  }
  return t;
}
constexpr NibbleTables byte_tables = nibble_tables();

RECIO_AVX2_INLINE __m256i nibble_classes(__m256i v, __m256i low_table, __m256i high_table, __m256i nibble) {
  return _mm256_and_si256(_mm256_shuffle_epi8(low_table, _mm256_and_si256(v, nibble)),
                          _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}

// The bytes in any of the classes: a class bit makes the sum reach the top
// bit.
RECIO_AVX2_INLINE std::uint64_t any_of(__m256i classes, unsigned char bits, unsigned at) {
  return avx2_bits(_mm256_adds_epu8(_mm256_and_si256(classes, _mm256_set1_epi8(static_cast<char>(bits))),
                                    _mm256_set1_epi8(0x7F)),
                   at);
}

RECIO_AVX2_INLINE Classes64 classes_avx2(const unsigned char* p) {
  const __m256i low_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(byte_tables.low));
  const __m256i high_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(byte_tables.high));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  constexpr unsigned char numbers = digit_bit | point_bit | sign_bit | letter_bit;
  constexpr unsigned char known = numbers | space_bit | tab_bit | lf_bit;
  Classes64 c{0, 0, 0, 0, 0};
  for (unsigned at = 0; at < 64; at += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
    const __m256i classes = nibble_classes(v, low_table, high_table, nibble);
    const __m256i unknown = _mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(static_cast<char>(known))), zero);
    const __m256i cr_lf = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                           _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\n')));
    c.number |= any_of(classes, numbers, at);
    c.point |= avx2_bits(classes, at);
    c.sign |= avx2_bits(_mm256_slli_epi16(classes, 1), at);
    c.letter |= avx2_bits(_mm256_slli_epi16(classes, 6), at);
    c.stray |= avx2_bits(_mm256_andnot_si256(cr_lf, unknown), at);
  }
  return c;
}

#endif

// ---------------------------------------------------------------------------
// The common record, from the classes of the 64 bytes from its start or
// its first field on (its frame).

// The classes of a frame.  A letter
// is unusual here: the fields of a common record hold digits, points and
// signs only.
struct Frame {
  std::uint64_t number;  // digits, points, signs
  std::uint64_t point;
  std::uint64_t sign;
  std::uint64_t unusual;  // a letter, or neither a number byte nor a separator
};

[[gnu::always_inline]] inline Frame frame_of(const Classes64& c) {
  return Frame{c.number & ~c.letter, c.point, c.sign, c.letter | c.stray};
}
Frame frame_bytewise(const unsigned char* p) { return frame_of(classes_bytewise(p)); }
#if defined(__SSE2__)
[[gnu::always_inline]] inline Frame frame_sse2(const unsigned char* p) { return frame_of(classes_sse2(p)); }
#endif

#if defined(__SSE2__)
// The frame straight from the bytes, with fewer classes than a window's.  A
// CR counts as unusual: at the end of the last field it ends the field and
// the record end is looked for after it, anywhere before that field the
// record is left to the field-by-field scan.
RECIO_AVX2_INLINE Frame frame_avx2(const unsigned char* p) {
  const __m256i low_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(byte_tables.low));
  const __m256i high_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(byte_tables.high));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  constexpr unsigned char numbers = digit_bit | point_bit | sign_bit;
  constexpr unsigned char known = numbers | space_bit | tab_bit | lf_bit;
  Frame f{0, 0, 0, 0};
  for (unsigned at = 0; at < 64; at += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i classes = nibble_classes(v, low_table, high_table, nibble);
    const __m256i unknown = _mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(static_cast<char>(known))), zero);
    f.number |= any_of(classes, numbers, at);
    f.point |= avx2_bits(classes, at);
    f.sign |= avx2_bits(_mm256_slli_epi16(classes, 1), at);
    f.unusual |= avx2_bits(unknown, at);
  }
  return f;
}
#endif

// The place of the k-th lowest set bit of mask, which has more than k.
template <bool by_deposit>
[[gnu::always_inline]] inline unsigned nth_bit(std::uint64_t mask, std::size_t k) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  if constexpr (by_deposit) {
    // The processor's bit deposit (BMI2), where the run-time check found it.
    std::uint64_t bit = std::uint64_t{1} << k;
    asm("pdep %1, %0, %0" : "+r"(bit) : "rm"(mask));
    return static_cast<unsigned>(std::countr_zero(bit));
  }
#endif
  for (; k > 0; --k) mask &= mask - 1;
  return static_cast<unsigned>(std::countr_zero(mask));
}

// The value of n digits (1 to 8) at t, four or eight bytes at a time.
[[gnu::always_inline]] inline std::uint64_t digits_value(const unsigned char* t, unsigned n) {
  if (n <= 4) {
    std::uint32_t w;
    std::memcpy(&w, t, sizeof w);
    w = (w << (8 * (4 - n))) & 0x0F0F0F0F;
    w = (w * 10) + (w >> 8);  // pairs of digits in bytes 0 and 2
    return ((w & 0xFF) * 100) + ((w >> 16) & 0xFF);
  }
  std::uint64_t v;
  std::memcpy(&v, t, sizeof v);
  // The digits to the top bytes, the bytes below them zero; then pairs,
  // fours and eights of digits are joined.
  v = (v << (8 * (8 - n))) & 0x0F0F0F0F0F0F0F0F;
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FF) * 0x000F424000000064) + (((v >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >> 32;
  return static_cast<std::uint32_t>(v);
}

std::uint64_t digits_value_bytewise(const unsigned char* t, unsigned n) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < n; ++i) value = value * 10 + (t[i] - '0');
  return value;
}

// The record end (LF) of a record whose last field ends at q, looked for up
// to the sentinel at end, which it gives when no other LF closes the line.
// Null when the record is not plain there: an asterisk after the last field
// would make its digits a repetition count, a letter would start its
// exponent, and a 0x1A before the record end ends the file first.  The rest
// of the line is not looked at otherwise.
[[gnu::always_inline]] inline const unsigned char* end_of_record(const unsigned char* q, const unsigned char* end) {
  if (*q == '\n') return q;
  if (*q == '*' || (*q | 0x20) == 'e' || (*q | 0x20) == 'd') return nullptr;
  bool end_mark = false;
  q = find_record_end(q, end + 1, end_mark);
  return end_mark ? nullptr : q;
}

// The records the integrator writes: fields of digits with a leading sign
// and a point or none, the last one ending within the frame, which starts
// lead bytes from p.  Their fields are found and checked for the whole
// record at once; gives 0 for every other record, which the field-by-field
// scan then takes or refuses.  The fields
// of integer items are always set; those of the others only with
// all_fields.
template <bool all_fields, bool by_deposit>
[[gnu::always_inline]] inline std::size_t common_record(const Frame& f, const unsigned char* p, std::size_t lead,
                                                        const unsigned char* end, const RecordShape& shape,
                                                        PlainField* fields, bool& matched) {
  const unsigned char* frame = p + lead;
  const std::uint64_t starts = f.number & ~(f.number << 1);
  std::uint64_t to_start = starts;
  std::uint64_t to_stop = ~f.number & (f.number << 1);
  if (static_cast<std::size_t>(std::popcount(to_stop)) < shape.count) return 0;
  // The field of item i: digits only for an integer item (the checks below
  // refuse letters, inner signs and its points), at most 8 of them, after a
  // sign or none.  False when the record is not common.
  std::uint64_t integer_bytes = 0;  // checked below for points
  const auto take_field = [&](std::size_t i, unsigned start, unsigned stop_at) {
    const unsigned length = stop_at - start;
    const unsigned char* text = frame + start;
    if (all_fields) {
      fields[i].start = static_cast<std::uint32_t>(lead + start);
      fields[i].length = length;
    }
    if ((shape.integers >> i & 1) == 0) return true;
    integer_bytes |= (std::uint64_t{1} << stop_at) - (std::uint64_t{1} << start);
    const unsigned sign = f.sign >> start & 1;
    if (length - sign - 1 >= 8) return false;
    if (all_fields) {
      fields[i].magnitude = digits_value(text + sign, length - sign);
    } else if ((shape.keys >> i & 1) != 0 && (shape.last_digit == 0 || text[length - 1] == shape.last_digit)) {
      // A key whose last digit is that of the wanted value.
      matched |= whole_number_value(text[0] == '-', digits_value(text + sign, length - sign)) == shape.wanted;
    }
    return true;
  };
  std::uint64_t last_stop = 0;
  if (all_fields || !by_deposit) {
    const std::uint32_t taken = all_fields ? ~std::uint32_t{0} : shape.integers;
    for (std::size_t i = 0; i < shape.count; ++i) {
      if ((taken >> i & 1) != 0 &&
          !take_field(i, static_cast<unsigned>(std::countr_zero(to_start)),
                      static_cast<unsigned>(std::countr_zero(to_stop))))
        return 0;
      last_stop = to_stop;
      to_start &= to_start - 1;
      to_stop &= to_stop - 1;
    }
  } else {
    for (std::uint32_t ints = shape.integers; ints != 0; ints &= ints - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(ints));
      if (!take_field(i, nth_bit<true>(to_start, i), nth_bit<true>(to_stop, i))) return 0;
    }
    last_stop = std::uint64_t{1} << nth_bit<true>(to_stop, shape.count - 1);
  }
  const auto stop = static_cast<unsigned>(std::countr_zero(last_stop));
  if (frame + stop >= end) return 0;
  const std::uint64_t before_stop = (std::uint64_t{1} << stop) - 1;
  const std::uint64_t through_stop = before_stop | (std::uint64_t{1} << stop);
  // A carry from each start runs through the digits and signs to the first
  // point of the field: every other point is a second one.
  const std::uint64_t first_points = ((f.number & ~f.point) + starts) & f.point;
  // A carry from a start that is a point or sign runs through them to the
  // first digit; one that reaches the end of the field found none.
  const std::uint64_t odd = f.number & (f.point | f.sign);
  const std::uint64_t no_digit = (odd + (starts & odd)) & ~f.number;
  const std::uint64_t wrong = f.unusual | (f.sign & ~starts) | (f.point & (~first_points | integer_bytes));
  if ((wrong & before_stop) != 0 || (no_digit & through_stop) != 0) return 0;
  const unsigned char* q = end_of_record(frame + stop, end);
  if (q == nullptr || q == end) return 0;
  return static_cast<std::size_t>(q + 1 - p);
}

// The number of spaces at p, up to 16: a frame that starts that many bytes
// into a record has a space before it, never a byte of a field.
[[gnu::always_inline]] inline std::size_t leading_spaces(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto spaces = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
  // The bits above the 16 of the mask stand for a byte that is no space, so
  // that 16 spaces count 16 and not the width of the word.
  return static_cast<std::size_t>(std::countr_zero(~spaces));
#else
  std::size_t n = 0;
  while (n < 16 && p[n] == ' ') ++n;
  return n;
#endif
}

// ---------------------------------------------------------------------------
// The two uses of the classes for each instruction set: classifying words of
// a window, and taking a run of common records.

using ClassifyWords = void (*)(const unsigned char*, Word*, std::size_t);
using CommonRun = PlainRun (*)(const unsigned char*, const unsigned char*, const RecordShape&, std::size_t,
                               PlainField*);

// The frame starts at the record, or at its first field when the record
// is longer than 64 bytes from its start: from the first record that is,
// every record of the run is looked at from its first field.
#define RECIO_COMMON_RUN(frame_at, by_deposit)                                                       \
  const RecordShape shape = run_shape;                                                               \
  std::size_t left = most, taken = 0, last = 0;                                                      \
  bool matched = false;                                                                              \
  for (const bool from_field : {false, true}) {                                                      \
    for (; left > 0 && !matched; --left) {                                                           \
      const unsigned char* q = p + taken;                                                            \
      const std::size_t lead = from_field ? leading_spaces(q) : 0;                                   \
      bool keys_hold = false;                                                                        \
      const std::size_t length =                                                                     \
          common_record<false, by_deposit>(frame_at(q + lead), q, lead, end, shape, fields, keys_hold); \
      if (length == 0) break;                                                                        \
      matched = keys_hold;                                                                           \
      last = taken;                                                                                  \
      taken += length;                                                                               \
    }                                                                                                \
    if (left == 0 || matched) break;                                                                 \
  }                                                                                                  \
  const std::size_t records = most - left;                                                           \
  if (records > 0) {                                                                                 \
    const unsigned char* q = p + last;                                                               \
    const std::size_t lead = leading_spaces(q);                                                      \
    bool unused = false;                                                                             \
    if (common_record<true, false>(frame_at(q + lead), q, lead, end, shape, fields, unused) == 0)    \
      return PlainRun{};                                                                             \
  }                                                                                                  \
  return PlainRun{records, taken, last, matched}

void classify_words_bytewise(const unsigned char* p, Word* out, std::size_t count) {
  for (std::size_t w = 0; w < count; ++w, p += word_bytes) out[w] = classes_bytewise(p);
}
PlainRun common_run_bytewise(const unsigned char* p, const unsigned char* end, const RecordShape& run_shape,
                             std::size_t most, PlainField* fields) {
  RECIO_COMMON_RUN(frame_bytewise, false);
}

#if defined(__SSE2__)
void classify_words_sse2(const unsigned char* p, Word* out, std::size_t count) {
  for (std::size_t w = 0; w < count; ++w, p += word_bytes) out[w] = classes_sse2(p);
}
PlainRun common_run_sse2(const unsigned char* p, const unsigned char* end, const RecordShape& run_shape,
                         std::size_t most, PlainField* fields) {
  RECIO_COMMON_RUN(frame_sse2, false);
}

RECIO_AVX2 void classify_words_avx2(const unsigned char* p, Word* out, std::size_t count) {
  for (std::size_t w = 0; w < count; ++w, p += word_bytes) out[w] = classes_avx2(p);
}
RECIO_AVX2 PlainRun common_run_avx2(const unsigned char* p, const unsigned char* end, const RecordShape& run_shape,
                                    std::size_t most, PlainField* fields) {
  RECIO_COMMON_RUN(frame_avx2, true);
}

#undef RECIO_AVX2
#undef RECIO_AVX2_INLINE
#endif
#undef RECIO_COMMON_RUN

struct Kernels {
  ClassifyWords classify_words;
  CommonRun common_run;
};

bool processor_has(Classifier choice) {
#if defined(__SSE2__)
  __builtin_cpu_init();
  switch (choice) {
    case Classifier::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    default: return true;
  }
#else
  return choice == Classifier::best || choice == Classifier::bytewise;
#endif
}

Kernels kernels_for(Classifier choice) {
#if defined(__SSE2__)
  if (choice == Classifier::best) {
    return kernels_for(processor_has(Classifier::avx2) ? Classifier::avx2 : Classifier::sse2);
  }
  switch (choice) {
    case Classifier::avx2: return Kernels{classify_words_avx2, common_run_avx2};
    case Classifier::sse2: return Kernels{classify_words_sse2, common_run_sse2};
    default: break;
  }
#endif
  return Kernels{classify_words_bytewise, common_run_bytewise};
}

Kernels kernels = kernels_for(Classifier::best);

// The whole check of a field that holds a sign past its first byte or an
// exponent letter: [sign] digits [. digits] [letter [sign] 1 to 7 digits].
bool plain_with_exponent(const unsigned char* t, unsigned length, bool integer_mode) {
  unsigned i = 0;
  if (is_sign(t[0])) i = 1;
  unsigned digits = 0;
  for (; i < length && is_digit(t[i]); ++i) ++digits;
  if (i < length && t[i] == '.') {
    for (++i; i < length && is_digit(t[i]); ++i) ++digits;
  }
  if (digits == 0) return false;
  if (i == length) return !integer_mode || digits <= max_integer_digits;
  if (integer_mode || ((t[i] | 0x20) != 'e' && (t[i] | 0x20) != 'd')) return false;
  ++i;
  if (i < length && is_sign(t[i])) ++i;
  const unsigned first = i;
  for (; i < length && is_digit(t[i]); ++i) {
  }
  return i == length && i > first && i - first <= static_cast<unsigned>(max_exponent_digits);
}

}  // namespace

bool use_classifier(Classifier choice) {
  if (!processor_has(choice)) return false;
  kernels = kernels_for(choice);
  return true;
}

ByteClasses::ByteClasses() = default;
ByteClasses::~ByteClasses() = default;

void ByteClasses::reset(const unsigned char* base, const unsigned char* end, std::size_t capacity) {
  // Room for the words of the whole buffer and two more, which a scan may
  // look at past the sentinel's.
  const std::size_t room = capacity / word_bytes + 3;
  if (room > word_room_) {
    words_.reset(new Word[room]);
    word_room_ = room;
  }
  base_ = base;
  sentinel_ = static_cast<std::size_t>(end - base);
  classified_from_ = classified_to_ = 0;
}

// Classifies the words from first to last and a step further, going on from
// the words classified before when they meet.  The bits past the sentinel
// are in no class, so no field goes past it.
void ByteClasses::classify_more(std::size_t first, std::size_t last) {
  if (first < classified_from_ || first > classified_to_) classified_from_ = classified_to_ = first;
  const std::size_t last_word = sentinel_ / word_bytes;
  const std::size_t through = std::min(std::max(last, classified_to_ + words_per_step - 1), last_word + 2);
  if (classified_to_ <= last_word) {
    const std::size_t upto = std::min(through, last_word);
    kernels.classify_words(base_ + classified_to_ * word_bytes, words_.get() + classified_to_, upto + 1 - classified_to_);
    classified_to_ = upto + 1;
    if (upto == last_word) {
      const std::uint64_t kept = ~std::uint64_t{0} >> (63 - sentinel_ % word_bytes);
      Word& w = words_[last_word];
      w = Word{w.number & kept, w.point & kept, w.sign & kept, w.letter & kept, w.stray & kept};
    }
  }
  for (; classified_to_ <= through; ++classified_to_) words_[classified_to_] = Word{0, 0, 0, 0, 0};
}

// Whether the length bytes from bit at, all number bytes, are a number of
// the plain forms.
bool ByteClasses::plain_field(std::size_t at, unsigned length, bool integer_mode) const {
  const unsigned char* t = base_ + at;
  const unsigned sign = is_sign(t[0]) ? 1 : 0;
  const std::uint64_t odd = odd_bits(at, length) & ~std::uint64_t{sign};
  // Digits with at most a leading sign and one point: the common forms.
  if ((odd & (odd - 1)) == 0 && (odd == 0 || t[std::countr_zero(odd)] == '.')) {
    if (length <= sign + (odd != 0)) return false;
    return !integer_mode || (odd == 0 && length - sign <= max_integer_digits);
  }
  return plain_with_exponent(t, length, integer_mode);
}

std::uint64_t ByteClasses::odd_bits(std::size_t at, unsigned length) const {
  const Word* w = words_.get() + (at >> 6);
  const unsigned shift = at & 63;
  const auto from = [&](std::uint64_t Word::*cls) { return (w[0].*cls >> shift) | ((w[1].*cls << 1) << (63 - shift)); };
  return (from(&Word::point) | from(&Word::sign) | from(&Word::letter)) & ((std::uint64_t{1} << length) - 1);
}

std::size_t ByteClasses::scan_plain_record(const unsigned char* p, const RecordShape& shape, PlainField* fields,
                                           bool& ran_out) {
  ran_out = false;
  const RecordShape one{shape.count, shape.integers};
  if (const PlainRun run = scan_common_records(p, one, 1, fields); run.records == 1) return run.taken;
  return scan_any(static_cast<std::size_t>(p - base_), shape, fields, ran_out);
}

PlainRun ByteClasses::scan_common_records(const unsigned char* p, const RecordShape& shape, std::size_t most,
                                          PlainField* fields) {
  // The fields are told by where number bytes begin and end, which needs the
  // byte before the record not to be one.
  if (most == 0 || shape.count == 0 || shape.count > most_plain_fields || (p > base_ && is_number_byte(p[-1])))
    return PlainRun{};
  // A value of 32-bit range ends in the last digit of its magnitude; the
  // most negative value also stands for every value out of range.
  RecordShape run_shape = shape;
  if (shape.keys != 0 && shape.wanted != INT32_MIN) {
    const std::int64_t wanted = shape.wanted;
    run_shape.last_digit = static_cast<unsigned char>('0' + (wanted < 0 ? -wanted : wanted) % 10);
  }
  return kernels.common_run(p, base_ + sentinel_, run_shape, most, fields);
}

// Any record, field by field, word by word.
std::size_t ByteClasses::scan_any(std::size_t first, const RecordShape& shape, PlainField* fields,
                                  bool& ran_out) {
  constexpr std::size_t nowhere = ~std::size_t{0};
  const std::size_t count = shape.count;
  if (count > most_plain_fields) return 0;
  std::size_t starts[most_plain_fields];
  std::size_t stops[most_plain_fields];
  std::size_t started = 0;
  std::size_t stopped = 0;
  std::size_t stray = nowhere;
  std::size_t word = first / word_bytes;
  std::uint64_t from = ~std::uint64_t{0} << (first % word_bytes);
  std::uint64_t number_before = 0;  // the byte before the record is no number byte
  for (;;) {
    classify_words_between(word, word + 1);
    const Word& w = words_[word];
    const std::size_t bit0 = word * word_bytes;
    const std::uint64_t after_number = (w.number << 1) | number_before;
    number_before = w.number >> 63;
    for (std::uint64_t b = w.number & ~after_number & from; b != 0 && started < count; b &= b - 1)
      starts[started++] = bit0 + static_cast<std::size_t>(std::countr_zero(b));
    for (std::uint64_t b = ~w.number & after_number & from; b != 0 && stopped < count; b &= b - 1)
      stops[stopped++] = bit0 + static_cast<std::size_t>(std::countr_zero(b));
    if (const std::uint64_t b = w.stray & from; b != 0) {
      stray = bit0 + static_cast<std::size_t>(std::countr_zero(b));
      break;
    }
    if (stopped == count || bit0 + word_bytes > sentinel_) break;
    ++word;
    from = ~std::uint64_t{0};
  }
  for (std::size_t i = 0; i < count; ++i) {
    // A stray byte before the field, or no field before the sentinel.
    if (i >= started || stray < starts[i]) {
      ran_out = stray == nowhere;
      return 0;
    }
    if (i >= stopped) return 0;
    if (stops[i] >= sentinel_) {
      ran_out = true;
      return 0;
    }
    const auto length = static_cast<unsigned>(stops[i] - starts[i]);
    const bool integer = (shape.integers >> i & 1) != 0;
    if (length > plain_field_limit || !plain_field(starts[i], length, integer)) return 0;
    fields[i].start = static_cast<std::uint32_t>(starts[i] - first);
    fields[i].length = length;
    if (integer) {
      const unsigned char* t = base_ + starts[i];
      const unsigned sign = is_sign(t[0]) ? 1 : 0;
      fields[i].magnitude = digits_value_bytewise(t + sign, length - sign);
    }
  }
  const unsigned char* end = base_ + sentinel_;
  const unsigned char* q = end_of_record(base_ + stops[count - 1], end);
  if (q == nullptr) return 0;
  if (q == end) {
    ran_out = true;
    return 0;
  }
  return static_cast<std::size_t>(q + 1 - (base_ + first));
}

const unsigned char* find_record_end(const unsigned char* p, const unsigned char* stop, bool& end_mark) {
  const auto left = static_cast<std::size_t>(stop - p);
  const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', left));
  const std::size_t span = lf ? static_cast<std::size_t>(lf - p) : left;
  const auto* sub = static_cast<const unsigned char*>(std::memchr(p, 0x1A, span));
  end_mark = sub != nullptr;
  if (end_mark) return sub;
  return lf ? lf : stop;
}

}  // namespace recio
