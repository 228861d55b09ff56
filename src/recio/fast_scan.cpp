#include "recio/fast_scan.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace recio {
namespace {

constexpr std::size_t max_integer_digits = 18;
constexpr int max_exponent_digits = 7;
constexpr unsigned block = 64;

// The classes of 64 bytes, one bit per byte, the first byte in bit 0.
struct Block {
  const unsigned char* base;
  std::uint64_t blank;   // space, tab
  std::uint64_t number;  // digits, point, signs, E, e, D, d
  std::uint64_t digit;
  std::uint64_t point;
};

#if defined(__SSE2__)
Block classify(const unsigned char* base) {
  Block b{base, 0, 0, 0, 0};
  for (unsigned at = 0; at < block; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
    const auto is = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    const __m128i from_zero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
    const __m128i point = is(v, '.');
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i other = _mm_or_si128(_mm_or_si128(is(v, '+'), is(v, '-')), _mm_or_si128(is(lower, 'e'), is(lower, 'd')));
    const auto bits = [&](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << at;
    };
    b.blank |= bits(_mm_or_si128(is(v, ' '), is(v, '\t')));
    b.number |= bits(_mm_or_si128(_mm_or_si128(digit, point), other));
    b.digit |= bits(digit);
    b.point |= bits(point);
  }
  return b;
}
#else
Block classify(const unsigned char* base) {
  Block b{base, 0, 0, 0, 0};
  for (unsigned i = 0; i < block; ++i) {
    const unsigned char c = base[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    const bool digit = c >= '0' && c <= '9';
    if (c == ' ' || c == '\t') b.blank |= bit;
    if (digit) b.digit |= bit;
    if (c == '.') b.point |= bit;
    if (digit || c == '.' || c == '+' || c == '-' || (c | 0x20) == 'e' || (c | 0x20) == 'd') b.number |= bit;
  }
  return b;
}
#endif

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_sign(unsigned char c) { return c == '+' || c == '-'; }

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

// True when the field of length bytes at bit start of b is a number of the
// plain forms.
bool plain_number(const Block& b, unsigned start, unsigned length, bool integer_mode) {
  const std::uint64_t field = ((std::uint64_t{1} << length) - 1) << start;
  const std::uint64_t first = std::uint64_t{1} << start;
  const std::uint64_t points = b.point & field;
  const std::uint64_t others = b.number & ~(b.digit | b.point) & field;  // signs and letters
  if ((points & (points - 1)) != 0) return false;
  if ((others & ~first) != 0 || (others != 0 && !is_sign(b.base[start])))
    return plain_with_exponent(b.base + start, length, integer_mode);
  if ((b.digit & field) == 0) return false;
  return !integer_mode || (points == 0 && length <= max_integer_digits);
}

bool ends_number(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

enum class Seek { field, not_plain, ran_out };

// Passes blanks and record ends (LF, CR LF) from bit pos of b; leaves start
// at the first byte of a field, whose bytes all stand in b.
Seek seek_field(Block& b, unsigned pos, unsigned& start, const unsigned char* end) {
  for (;;) {
    const std::uint64_t not_blank = pos < block ? ~b.blank & (~std::uint64_t{0} << pos) : 0;
    if (not_blank == 0) {
      // Only blanks to the end of the block (or the block used up).
      b = classify(b.base + (pos < block ? block : pos));
      pos = 0;
      continue;
    }
    const auto at = static_cast<unsigned>(std::countr_zero(not_blank));
    if ((b.number >> at) & 1) {
      if ((~b.number & (~std::uint64_t{0} << at)) == 0) {
        // The field goes on past the block: look at it from its start.
        b = classify(b.base + at);
        if (~b.number == 0) return Seek::not_plain;  // longer than any plain field
        start = 0;
        return Seek::field;
      }
      start = at;
      return Seek::field;
    }
    const unsigned char* c = b.base + at;
    if (*c == '\n') {
      if (c == end) return Seek::ran_out;
      pos = at + 1;
    } else if (*c == '\r' && c + 1 < end && c[1] == '\n') {
      pos = at + 2;
    } else {
      return Seek::not_plain;
    }
  }
}

}  // namespace

std::size_t scan_plain_record(const unsigned char* p, const unsigned char* end, const bool* integer_mode,
                              std::size_t count, PlainField* fields, bool& ran_out) {
  ran_out = false;
  Block b = classify(p);
  unsigned pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    unsigned start = 0;
    const Seek seek = seek_field(b, pos, start, end);
    if (seek != Seek::field) {
      ran_out = seek == Seek::ran_out;
      return 0;
    }
    const auto stop = static_cast<unsigned>(std::countr_zero(~b.number & (~std::uint64_t{0} << start)));
    const unsigned length = stop - start;
    const unsigned char* after = b.base + stop;
    if (after >= end) {
      ran_out = true;
      return 0;
    }
    if (length > plain_field_limit || !plain_number(b, start, length, integer_mode[i])) return 0;
    // An asterisk would make the digits a repetition count.
    if (i + 1 < count ? !ends_number(*after) : *after == '*') return 0;
    fields[i] = PlainField{static_cast<std::uint32_t>(b.base + start - p), length};
    pos = stop;
  }
  const unsigned char* q = b.base + pos;
  // The rest of the line is not looked at, but a 0x1A in it would end the
  // file before the record end.  The sentinel is always found.
  bool end_mark = false;
  if (*q != '\n' && (q = find_record_end(q, end + 1, end_mark), end_mark)) return 0;
  if (q == end) {
    ran_out = true;
    return 0;
  }
  return static_cast<std::size_t>(q + 1 - p);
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
