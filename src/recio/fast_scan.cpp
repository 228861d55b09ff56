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
constexpr std::size_t most_fields = most_plain_fields;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_sign(unsigned char c) { return c == '+' || c == '-'; }
bool is_number_byte(unsigned char c) {
  return is_digit(c) || c == '.' || is_sign(c) || (c | 0x20) == 'e' || (c | 0x20) == 'd';
}

// ---------------------------------------------------------------------------
// Sorting 64 bytes into classes, one bit per byte, the first byte in bit 0:
// one way for each instruction set, all with the same result.

struct Classes64 {
  std::uint64_t number;  // digits, point, signs, E, e, D, d
  std::uint64_t point;
  std::uint64_t sign;
  std::uint64_t letter;  // E, e, D, d
  std::uint64_t blank;   // space, tab
  std::uint64_t line_end;
  std::uint64_t cr;
};

Classes64 classes_bytewise(const unsigned char* p) {
  Classes64 c{0, 0, 0, 0, 0, 0, 0};
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned char b = p[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (is_number_byte(b)) c.number |= bit;
    if (b == '.') c.point |= bit;
    if (is_sign(b)) c.sign |= bit;
    if ((b | 0x20) == 'e' || (b | 0x20) == 'd') c.letter |= bit;
    if (b == ' ' || b == '\t') c.blank |= bit;
    if (b == '\n') c.line_end |= bit;
    if (b == '\r') c.cr |= bit;
  }
  return c;
}

// Each byte of a block of constant bytes, for loads the compare can take
// straight from memory.
struct alignas(64) Splat {
  unsigned char bytes[64];
};
constexpr Splat splat(unsigned char c) {
  Splat s{};
  for (unsigned char& b : s.bytes) b = c;
  return s;
}
constexpr Splat nine = splat(9), zero_digit = splat('0'), case_bit = splat(0x20), point_byte = splat('.'),
                plus_byte = splat('+'), minus_byte = splat('-'), e_byte = splat('e'), d_byte = splat('d'),
                space_byte = splat(' '), tab_byte = splat('\t'), lf_byte = splat('\n'), cr_byte = splat('\r');

#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128i sse2_splat(const Splat& s) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(s.bytes));
}

[[gnu::always_inline]] inline std::uint64_t sse2_bits(__m128i m, unsigned at) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << at;
}

[[gnu::always_inline]] inline Classes64 classes_sse2(const unsigned char* p) {
  Classes64 c{0, 0, 0, 0, 0, 0, 0};
  for (unsigned at = 0; at < 64; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i from_zero = _mm_sub_epi8(v, sse2_splat(zero_digit));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, sse2_splat(nine)), from_zero);
    const __m128i lower = _mm_or_si128(v, sse2_splat(case_bit));
    const __m128i point = _mm_cmpeq_epi8(v, sse2_splat(point_byte));
    const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, sse2_splat(plus_byte)), _mm_cmpeq_epi8(v, sse2_splat(minus_byte)));
    const __m128i letter = _mm_or_si128(_mm_cmpeq_epi8(lower, sse2_splat(e_byte)),
                                        _mm_cmpeq_epi8(lower, sse2_splat(d_byte)));
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, sse2_splat(space_byte)), _mm_cmpeq_epi8(v, sse2_splat(tab_byte)));
    c.number |= sse2_bits(_mm_or_si128(_mm_or_si128(digit, point), _mm_or_si128(sign, letter)), at);
    c.point |= sse2_bits(point, at);
    c.sign |= sse2_bits(sign, at);
    c.letter |= sse2_bits(letter, at);
    c.blank |= sse2_bits(blank, at);
    c.line_end |= sse2_bits(_mm_cmpeq_epi8(v, sse2_splat(lf_byte)), at);
    c.cr |= sse2_bits(_mm_cmpeq_epi8(v, sse2_splat(cr_byte)), at);
  }
  return c;
}

#define RECIO_AVX2 __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt")))
RECIO_AVX2 [[gnu::always_inline]] inline __m256i avx2_splat(const Splat& s) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(s.bytes));
}

RECIO_AVX2 [[gnu::always_inline]] inline std::uint64_t avx2_bits(__m256i m, unsigned at) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m))) << at;
}

RECIO_AVX2 [[gnu::always_inline]] inline Classes64 classes_avx2(const unsigned char* p) {
  Classes64 c{0, 0, 0, 0, 0, 0, 0};
  for (unsigned at = 0; at < 64; at += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i from_zero = _mm256_sub_epi8(v, avx2_splat(zero_digit));
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(from_zero, avx2_splat(nine)), from_zero);
    const __m256i lower = _mm256_or_si256(v, avx2_splat(case_bit));
    const __m256i point = _mm256_cmpeq_epi8(v, avx2_splat(point_byte));
    const __m256i sign = _mm256_or_si256(_mm256_cmpeq_epi8(v, avx2_splat(plus_byte)),
                                         _mm256_cmpeq_epi8(v, avx2_splat(minus_byte)));
    const __m256i letter = _mm256_or_si256(_mm256_cmpeq_epi8(lower, avx2_splat(e_byte)),
                                           _mm256_cmpeq_epi8(lower, avx2_splat(d_byte)));
    const __m256i blank = _mm256_or_si256(_mm256_cmpeq_epi8(v, avx2_splat(space_byte)),
                                          _mm256_cmpeq_epi8(v, avx2_splat(tab_byte)));
    c.number |= avx2_bits(_mm256_or_si256(_mm256_or_si256(digit, point), _mm256_or_si256(sign, letter)), at);
    c.point |= avx2_bits(point, at);
    c.sign |= avx2_bits(sign, at);
    c.letter |= avx2_bits(letter, at);
    c.blank |= avx2_bits(blank, at);
    c.line_end |= avx2_bits(_mm256_cmpeq_epi8(v, avx2_splat(lf_byte)), at);
    c.cr |= avx2_bits(_mm256_cmpeq_epi8(v, avx2_splat(cr_byte)), at);
  }
  return c;
}

#endif

// The classes a window keeps of a word; next is the byte after it, which
// tells whether a CR in its last byte comes before an LF.
[[gnu::always_inline]] inline Word word_of(const Classes64& c, unsigned char next) {
  const std::uint64_t lf_after = (c.line_end >> 1) | (std::uint64_t{next == '\n'} << 63);
  const std::uint64_t separator = c.blank | c.line_end | (c.cr & lf_after);
  return Word{c.number, c.point, c.sign, c.letter, ~(c.number | separator)};
}

// ---------------------------------------------------------------------------
// The common record, from the classes of the 64 bytes at its first field.

// The classes of 64 bytes from the first field of a record on.
struct Frame {
  std::uint64_t number;
  std::uint64_t point;
  std::uint64_t sign;
  std::uint64_t unusual;   // a letter, or neither a number byte nor a separator
  std::uint64_t line_end;  // LF
};

// The frame's last byte cannot tell whether a CR there comes before an LF,
// and counts as unusual.
[[gnu::always_inline]] inline Frame frame_of(const Classes64& c) {
  const std::uint64_t separator = c.blank | c.line_end | (c.cr & (c.line_end >> 1));
  return Frame{c.number, c.point, c.sign, c.letter | ~(c.number | separator), c.line_end};
}

// The value of n digits (1 to 8) at t, eight bytes at a time.
[[gnu::always_inline]] inline std::uint64_t digits_value(const unsigned char* t, unsigned n) {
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

// Whether a field of 32 or more bytes starts in the bits of within.
[[gnu::always_inline]] inline bool has_long_field(std::uint64_t number, std::uint64_t within) {
  static_assert(plain_field_limit == 31);
  std::uint64_t run = number;  // bit b: the bytes from b on are number bytes, 1, 2, 4 ... 32 of them
  for (unsigned width = 1; width < 32; width *= 2) run &= run >> width;
  return (run & within) != 0;
}

// The records the integrator writes: fields of digits with a leading sign
// and a point or none, the last one ending within 64 bytes of the first.
// Their fields are found and checked for the whole record at once, from
// the frame of the bytes at lead bytes from p; gives 0 for every other
// record, which the field-by-field scan then takes or refuses.  The fields
// of integer items are always set; those of the others only with
// all_fields.
template <bool all_fields>
[[gnu::always_inline]] inline std::size_t common_record(const Frame& f, const unsigned char* p, std::size_t lead,
                                                        const unsigned char* end, const RecordShape& shape,
                                                        PlainField* fields) {
  const unsigned char* frame = p + lead;
  const std::uint64_t starts = f.number & ~(f.number << 1);
  std::uint64_t to_start = starts;
  std::uint64_t to_stop = ~f.number & (f.number << 1);
  std::uint64_t last_stop = 0;
  for (std::size_t i = 0; i < shape.count; ++i) {
    if (to_stop == 0) return 0;
    if (all_fields || shape.integer_mode[i]) {
      const auto start = static_cast<unsigned>(std::countr_zero(to_start));
      const auto length = static_cast<unsigned>(std::countr_zero(to_stop)) - start;
      fields[i].start = static_cast<std::uint32_t>(lead + start);
      fields[i].length = length;
      if (shape.integer_mode[i]) {
        // Digits only (the checks below refuse letters and inner signs), at
        // most 8 of them, after a sign or none.
        const unsigned sign = f.sign >> start & 1;
        const std::uint64_t points = (f.point >> start) & ((std::uint64_t{1} << (length & 63)) - 1);
        if (length - sign - 1 >= 8 || points != 0) return 0;
        fields[i].magnitude = digits_value(frame + start + sign, length - sign);
      }
    }
    last_stop = to_stop;
    to_start &= to_start - 1;
    to_stop &= to_stop - 1;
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
  const std::uint64_t wrong = f.unusual | (f.sign & ~starts) | (f.point & ~first_points);
  if ((wrong & before_stop) != 0 || (no_digit & through_stop) != 0 || has_long_field(f.number, before_stop))
    return 0;
  // An asterisk after the last field would make its digits a repetition
  // count.  The rest of its line is not looked at, but a 0x1A in it would
  // end the file before the record end.
  const unsigned char* q = frame + stop;
  if ((f.line_end >> stop & 1) == 0) {
    bool end_mark = false;
    if (*q == '*' || (q = find_record_end(q, end + 1, end_mark), end_mark) || q == end) return 0;
  }
  return static_cast<std::size_t>(q + 1 - p);
}

// The number of spaces at p, up to 16.
[[gnu::always_inline]] inline std::size_t leading_spaces(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
  return static_cast<std::size_t>(std::countr_zero(~spaces & 0xFFFF));
#else
  std::size_t n = 0;
  while (n < 16 && p[n] == ' ') ++n;
  return n;
#endif
}

// ---------------------------------------------------------------------------
// Whether one of the keys of the record at q holds the wanted value.
[[gnu::always_inline]] inline bool keys_match(const unsigned char* q, const RecordShape& shape,
                                              const PlainField* fields) {
  for (std::uint32_t keys = shape.keys; keys != 0; keys &= keys - 1) {
    const PlainField& f = fields[std::countr_zero(keys)];
    if (whole_number_value(q[f.start] == '-', f.magnitude) == shape.wanted) return true;
  }
  return false;
}

// One step of a run: the record at the run's end took taken bytes (0: it is
// not common), its fields in fields.  False when the run ends.
[[gnu::always_inline]] inline bool extend_run(PlainRun& run, std::size_t taken, const unsigned char* p,
                                              const RecordShape& shape, const PlainField* fields,
                                              std::size_t most) {
  if (taken == 0) return false;
  run.matched = keys_match(p + run.taken, shape, fields);
  run.last = run.taken;
  run.taken += taken;
  return ++run.records < most && !run.matched;
}

// The two uses of the classes for each instruction set: classifying words of
// a window, and taking a run of common records.

using ClassifyWords = void (*)(const unsigned char*, Word*, std::size_t);
using CommonRun = PlainRun (*)(const unsigned char*, const unsigned char*, const RecordShape&, std::size_t,
                               PlainField*);

#define RECIO_COMMON_RUN(classes)                                                                    \
  PlainRun run;                                                                                      \
  for (;;) {                                                                                         \
    const unsigned char* q = p + run.taken;                                                          \
    const std::size_t lead = leading_spaces(q);                                                      \
    const std::size_t taken = common_record<false>(frame_of(classes(q + lead)), q, lead, end, shape, fields); \
    if (!extend_run(run, taken, p, shape, fields, most)) break;                                      \
  }                                                                                                  \
  if (run.records > 0) {                                                                             \
    const unsigned char* q = p + run.last;                                                           \
    const std::size_t lead = leading_spaces(q);                                                      \
    common_record<true>(frame_of(classes(q + lead)), q, lead, end, shape, fields);                   \
  }                                                                                                  \
  return run

void classify_words_bytewise(const unsigned char* p, Word* out, std::size_t count) {
  for (std::size_t w = 0; w < count; ++w, p += word_bytes) out[w] = word_of(classes_bytewise(p), p[word_bytes]);
}
PlainRun common_run_bytewise(const unsigned char* p, const unsigned char* end, const RecordShape& shape,
                             std::size_t most, PlainField* fields) {
  RECIO_COMMON_RUN(classes_bytewise);
}

#if defined(__SSE2__)
void classify_words_sse2(const unsigned char* p, Word* out, std::size_t count) {
  for (std::size_t w = 0; w < count; ++w, p += word_bytes) out[w] = word_of(classes_sse2(p), p[word_bytes]);
}
PlainRun common_run_sse2(const unsigned char* p, const unsigned char* end, const RecordShape& shape,
                         std::size_t most, PlainField* fields) {
  RECIO_COMMON_RUN(classes_sse2);
}

RECIO_AVX2 void classify_words_avx2(const unsigned char* p, Word* out, std::size_t count) {
  for (std::size_t w = 0; w < count; ++w, p += word_bytes) out[w] = word_of(classes_avx2(p), p[word_bytes]);
}
RECIO_AVX2 PlainRun common_run_avx2(const unsigned char* p, const unsigned char* end, const RecordShape& shape,
                                    std::size_t most, PlainField* fields) {
  RECIO_COMMON_RUN(classes_avx2);
}

#undef RECIO_AVX2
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
  const RecordShape one{shape.integer_mode, shape.count};
  if (const PlainRun run = scan_common_records(p, one, 1, fields); run.records == 1) return run.taken;
  return scan_any(static_cast<std::size_t>(p - base_), shape, fields, ran_out);
}

PlainRun ByteClasses::scan_common_records(const unsigned char* p, const RecordShape& shape, std::size_t most,
                                          PlainField* fields) {
  // The fields are told by where number bytes begin and end, which needs the
  // byte before the record not to be one.
  if (most == 0 || shape.count == 0 || shape.count > most_fields || (p > base_ && is_number_byte(p[-1])))
    return PlainRun{};
  return kernels.common_run(p, base_ + sentinel_, shape, most, fields);
}

// Any record, field by field, word by word.
std::size_t ByteClasses::scan_any(std::size_t first, const RecordShape& shape, PlainField* fields,
                                  bool& ran_out) {
  constexpr std::size_t nowhere = ~std::size_t{0};
  const bool* integer_mode = shape.integer_mode;
  const std::size_t count = shape.count;
  if (count > most_fields) return 0;
  std::size_t starts[most_fields];
  std::size_t stops[most_fields];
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
    if (length > plain_field_limit || !plain_field(starts[i], length, integer_mode[i])) return 0;
    fields[i].start = static_cast<std::uint32_t>(starts[i] - first);
    fields[i].length = length;
    if (integer_mode[i]) {
      const unsigned char* t = base_ + starts[i];
      const unsigned sign = is_sign(t[0]) ? 1 : 0;
      fields[i].magnitude = digits_value_bytewise(t + sign, length - sign);
    }
  }
  // As in scan_common; the sentinel is always found.
  const unsigned char* end = base_ + sentinel_;
  const unsigned char* q = base_ + stops[count - 1];
  if (*q == '*') return 0;
  bool end_mark = false;
  if (*q != '\n' && (q = find_record_end(q, end + 1, end_mark), end_mark)) return 0;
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
