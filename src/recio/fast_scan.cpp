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

void classify_bytewise(const unsigned char* p, Word* out, std::size_t count) {
  for (std::size_t w = 0; w < count; ++w, p += word_bytes) {
    Word word{0, 0, 0, 0, 0};
    for (unsigned i = 0; i < word_bytes; ++i) {
      const unsigned char c = p[i];
      const bool point = c == '.';
      const bool sign = c == '+' || c == '-';
      const bool letter = (c | 0x20) == 'e' || (c | 0x20) == 'd';
      const bool number = (c >= '0' && c <= '9') || point || sign || letter;
      const bool separator = c == ' ' || c == '\t' || c == '\n' || (c == '\r' && p[i + 1] == '\n');
      word.number |= std::uint64_t{number} << i;
      word.point |= std::uint64_t{point} << i;
      word.sign |= std::uint64_t{sign} << i;
      word.letter |= std::uint64_t{letter} << i;
      word.stray |= std::uint64_t{!number && !separator} << i;
    }
    out[w] = word;
  }
}

#if defined(__SSE2__)
void classify_sse2(const unsigned char* p, Word* out, std::size_t count) {
  const auto is = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
  for (std::size_t w = 0; w < count; ++w, p += word_bytes) {
    Word word{0, 0, 0, 0, 0};
    for (unsigned at = 0; at < word_bytes; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
      const __m128i from_zero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
      const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
      const __m128i point = is(v, '.');
      const __m128i sign = _mm_or_si128(is(v, '+'), is(v, '-'));
      const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
      const __m128i letter = _mm_or_si128(is(lower, 'e'), is(lower, 'd'));
      const __m128i number = _mm_or_si128(_mm_or_si128(digit, point), _mm_or_si128(sign, letter));
      const __m128i blank = _mm_or_si128(is(v, ' '), is(v, '\t'));
      const __m128i cr_lf = _mm_and_si128(is(v, '\r'), is(next, '\n'));
      const __m128i separator = _mm_or_si128(_mm_or_si128(blank, is(v, '\n')), cr_lf);
      const auto bits = [&](__m128i m) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << at;
      };
      word.number |= bits(number);
      word.point |= bits(point);
      word.sign |= bits(sign);
      word.letter |= bits(letter);
      word.stray |= bits(_mm_cmpeq_epi8(_mm_or_si128(number, separator), _mm_setzero_si128()));
    }
    out[w] = word;
  }
}

#define RECIO_AVX2 __attribute__((target("avx2"), always_inline)) inline
RECIO_AVX2 __m256i bytes_equal(__m256i x, char c) { return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c)); }
RECIO_AVX2 __m256i either(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
RECIO_AVX2 std::uint64_t bits_of(__m256i m, unsigned at) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m))) << at;
}

__attribute__((target("avx2"))) void classify_avx2(const unsigned char* p, Word* out, std::size_t count) {
  for (std::size_t w = 0; w < count; ++w, p += word_bytes) {
    Word word{0, 0, 0, 0, 0};
    for (unsigned at = 0; at < word_bytes; at += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
      const __m256i from_zero = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
      const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(from_zero, _mm256_set1_epi8(9)), from_zero);
      const __m256i point = bytes_equal(v, '.');
      const __m256i sign = either(bytes_equal(v, '+'), bytes_equal(v, '-'));
      const __m256i lower = either(v, _mm256_set1_epi8(0x20));
      const __m256i letter = either(bytes_equal(lower, 'e'), bytes_equal(lower, 'd'));
      const __m256i number = either(either(digit, point), either(sign, letter));
      const __m256i blank = either(bytes_equal(v, ' '), bytes_equal(v, '\t'));
      const __m256i cr_lf = _mm256_and_si256(bytes_equal(v, '\r'), bytes_equal(next, '\n'));
      const __m256i separator = either(either(blank, bytes_equal(v, '\n')), cr_lf);
      word.number |= bits_of(number, at);
      word.point |= bits_of(point, at);
      word.sign |= bits_of(sign, at);
      word.letter |= bits_of(letter, at);
      word.stray |= bits_of(_mm256_cmpeq_epi8(either(number, separator), _mm256_setzero_si256()), at);
    }
    out[w] = word;
  }
}
#undef RECIO_AVX2
#endif

using ClassifyWords = void (*)(const unsigned char*, Word*, std::size_t);

ClassifyWords classifier_for(Classifier choice) {
#if defined(__SSE2__)
  if (choice == Classifier::sse2) return classify_sse2;
  if (choice == Classifier::best) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? classify_avx2 : classify_sse2;
  }
#else
  (void)choice;
#endif
  return classify_bytewise;
}

ClassifyWords classify_words = classifier_for(Classifier::best);

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_sign(unsigned char c) { return c == '+' || c == '-'; }
bool is_number_byte(unsigned char c) {
  return is_digit(c) || c == '.' || is_sign(c) || (c | 0x20) == 'e' || (c | 0x20) == 'd';
}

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

void use_classifier(Classifier choice) { classify_words = classifier_for(choice); }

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
  classified_ = 0;
}

// Classifies the words up to and including word, and a step further.  The
// bits past the sentinel are in no class, so no field goes past it.
void ByteClasses::classify_more(std::size_t word) {
  const std::size_t last_word = sentinel_ / word_bytes;
  const std::size_t through = std::min(std::max(word, classified_ + words_per_step - 1), last_word + 2);
  if (classified_ <= last_word) {
    const std::size_t upto = std::min(through, last_word);
    classify_words(base_ + classified_ * word_bytes, words_.get() + classified_, upto + 1 - classified_);
    classified_ = upto + 1;
    if (upto == last_word) {
      const std::uint64_t kept = ~std::uint64_t{0} >> (63 - sentinel_ % word_bytes);
      Word& w = words_[last_word];
      w = Word{w.number & kept, w.point & kept, w.sign & kept, w.letter & kept, w.stray & kept};
    }
  }
  for (; classified_ <= through; ++classified_) words_[classified_] = Word{0, 0, 0, 0, 0};
}

namespace {

using Bits = unsigned __int128;

Bits bits_of_pair(const Word* w, std::uint64_t Word::*cls) { return (Bits{w[1].*cls} << 64) | w[0].*cls; }

unsigned lowest_bit(Bits b) {
  const auto low = static_cast<std::uint64_t>(b);
  return low != 0 ? static_cast<unsigned>(std::countr_zero(low))
                  : 64 + static_cast<unsigned>(std::countr_zero(static_cast<std::uint64_t>(b >> 64)));
}

// The value of n digits (1 to 8) at t, eight bytes at a time; false when
// they are not all digits.
bool digits_value(const unsigned char* t, unsigned n, std::uint64_t& value) {
  constexpr std::uint64_t zeros = 0x3030303030303030;
  constexpr std::uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0;
  std::uint64_t v;
  std::memcpy(&v, t, sizeof v);
  // The digits to the top bytes, the bytes below them made '0'.
  const unsigned shift = 8 * (8 - n);
  v = (v << shift) | (zeros & ~(~std::uint64_t{0} << shift));
  if ((v & high_nibbles) != zeros || ((v + 0x0606060606060606) & high_nibbles) != zeros) return false;
  v -= zeros;
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FF) * 0x000F424000000064) + (((v >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >> 32;
  value = static_cast<std::uint32_t>(v);
  return true;
}

std::uint64_t digits_value_bytewise(const unsigned char* t, unsigned n) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < n; ++i) value = value * 10 + (t[i] - '0');
  return value;
}

}  // namespace

// The records the integrator writes: fields of digits with a leading sign
// and a point or none, the last one ending within the two words from the
// record's first.  Their fields are found and checked for the whole record
// at once; gives 0 for every other record, which the field-by-field scan
// then takes or refuses.
std::size_t ByteClasses::scan_common(std::size_t first, const bool* integer_mode, std::size_t count,
                                     PlainField* fields) {
  const std::size_t word = first / word_bytes;
  const unsigned offset = first % word_bytes;
  classify_through(word + 2);
  const Word* w = words_.get() + word;
  const Bits from = ~Bits{0} << offset;
  const Bits number = bits_of_pair(w, &Word::number) & from;
  const Bits starts = number & ~(number << 1);
  Bits to_start = starts;
  Bits to_stop = ~number & (number << 1);
  unsigned stop = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (to_stop == 0) return 0;
    const unsigned start = lowest_bit(to_start);
    stop = lowest_bit(to_stop);
    to_start &= to_start - 1;
    to_stop &= to_stop - 1;
    const unsigned length = stop - start;
    if (length > plain_field_limit) return 0;
    fields[i].start = start - offset;
    fields[i].length = length;
    if (integer_mode[i]) {
      const unsigned char* t = base_ + word * word_bytes + start;
      const unsigned sign = is_sign(t[0]) ? 1 : 0;
      if (length - sign - 1 >= 8 || !digits_value(t + sign, length - sign, fields[i].magnitude)) return 0;
    }
  }
  if (word * word_bytes + stop >= sentinel_) return 0;
  const Bits before_stop = ((Bits{1} << stop) - 1) & from;
  const Bits point = bits_of_pair(w, &Word::point);
  const Bits sign = bits_of_pair(w, &Word::sign);
  const Bits unusual = bits_of_pair(w, &Word::stray) | bits_of_pair(w, &Word::letter) | (sign & ~starts);
  // A carry from each start runs through the digits and signs to the first
  // point of the field: every other point is a second one.
  const Bits first_points = ((number & ~point) + starts) & point;
  // A carry from a start that is a point or sign runs through them to the
  // first digit; one that reaches the end of the field found none.
  const Bits odd = number & (point | sign);
  const Bits no_digit = ((odd + (starts & odd)) & ~number) & (before_stop | (Bits{1} << stop));
  if (((unusual | (point & ~first_points)) & before_stop) != 0 || no_digit != 0) return 0;
  // An asterisk after the last field would make its digits a repetition
  // count.  The rest of its line is not looked at, but a 0x1A in it would
  // end the file before the record end.
  const unsigned char* q = base_ + word * word_bytes + stop;
  if (*q != '\n') {
    bool end_mark = false;
    if (*q == '*' || (q = find_record_end(q, base_ + sentinel_ + 1, end_mark), end_mark) || q == base_ + sentinel_)
      return 0;
  }
  return static_cast<std::size_t>(q + 1 - (base_ + first));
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

std::size_t ByteClasses::scan_plain_record(const unsigned char* p, const bool* integer_mode, std::size_t count,
                                           PlainField* fields, bool& ran_out) {
  ran_out = false;
  const std::size_t first = static_cast<std::size_t>(p - base_);
  // The fields are told by where number bytes begin and end, which needs the
  // byte before the record not to be one.
  if (first > 0 && is_number_byte(p[-1])) return 0;
  if (const std::size_t taken = scan_common(first, integer_mode, count, fields); taken != 0) return taken;
  return scan_any(first, integer_mode, count, fields, ran_out);
}

// Any record, field by field, word by word.
std::size_t ByteClasses::scan_any(std::size_t first, const bool* integer_mode, std::size_t count,
                                  PlainField* fields, bool& ran_out) {
  constexpr std::size_t most_fields = 8;
  constexpr std::size_t nowhere = ~std::size_t{0};
  if (count > most_fields) return 0;
  std::size_t starts[most_fields];
  std::size_t stops[most_fields];
  std::size_t started = 0;
  std::size_t stopped = 0;
  std::size_t stray = nowhere;
  std::size_t word = first / word_bytes;
  std::uint64_t from = ~std::uint64_t{0} << (first % word_bytes);
  for (;;) {
    classify_through(word + 1);
    const Word& w = words_[word];
    const std::size_t bit0 = word * word_bytes;
    const std::uint64_t after_number = (w.number << 1) | (word > 0 ? words_[word - 1].number >> 63 : 0);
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
