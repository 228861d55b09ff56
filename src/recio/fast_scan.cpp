#include "recio/fast_scan.h"

#include <bit>
#include <cstring>

namespace recio {
namespace {

static_assert(std::endian::native == std::endian::little, "the byte tricks below assume little-endian words");

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t high_bits = 0x8080808080808080ull;
constexpr int max_mantissa_digits = 19;
constexpr int max_exponent_digits = 8;

constexpr std::uint64_t powers_of_ten[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

std::uint64_t load8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// High bit set in every byte of v that is not zero; no carry between bytes.
std::uint64_t nonzero_bytes(std::uint64_t v) {
  const std::uint64_t low7 = v & ~high_bits;
  return ((low7 + ~high_bits) | v) & high_bits;
}

// The number of leading bytes of v (in memory order) that are ASCII digits.
int leading_digits(std::uint64_t v) {
  const std::uint64_t low7 = v & ~high_bits;
  const std::uint64_t nibble_is_3 = (low7 & (0xF0 * ones)) ^ (0x30 * ones);
  const std::uint64_t below_10 = ((low7 + 0x06 * ones) & (0xF0 * ones)) ^ (0x30 * ones);
  const std::uint64_t not_digit = nonzero_bytes(nibble_is_3 | below_10 | (v & high_bits));
  return not_digit == 0 ? 8 : std::countr_zero(not_digit) / 8;
}

// The value of the first k digits of v (1 <= k <= 8).
std::uint64_t digits_value(std::uint64_t v, int k) {
  v <<= 8 * (8 - k);
  v = (v & (0x0F * ones)) * 2561 >> 8;
  v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
  return (v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

// Takes a run of digits into mantissa; false when the run is too long.
bool take_digits(const unsigned char*& p, std::uint64_t& mantissa, int& count) {
  for (;;) {
    const std::uint64_t v = load8(p);
    const int k = leading_digits(v);
    if (k == 0) return true;
    if (count + k > max_mantissa_digits) return false;
    mantissa = mantissa * powers_of_ten[k] + digits_value(v, k);
    count += k;
    p += k;
    if (k < 8) return true;
  }
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// Passes blanks and record ends (LF, CR LF) before a field; false at end.
bool seek_field(const unsigned char*& p, const unsigned char* end) {
  for (;;) {
    while (is_blank(*p)) ++p;
    if (*p == '\n') {
      if (p == end) return false;
      ++p;
      continue;
    }
    if (*p == '\r' && p + 1 < end && p[1] == '\n') {
      p += 2;
      continue;
    }
    return true;
  }
}

bool scan_number(const unsigned char*& p, bool integer_mode, PlainNumber& n) {
  n.negative = false;
  n.mantissa = 0;
  n.exponent = 0;
  if (*p == '-') {
    n.negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  int count = 0;
  if (!take_digits(p, n.mantissa, count)) return false;
  if (*p == '.') {
    if (integer_mode) return false;
    ++p;
    const int before = count;
    if (!take_digits(p, n.mantissa, count)) return false;
    n.exponent = -(count - before);
  }
  if (count == 0) return false;
  const unsigned char c = *p;
  if (c == '+' || c == '-') return false;
  if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
    if (integer_mode) return false;
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
      negative = *p == '-';
      ++p;
    }
    const std::uint64_t v = load8(p);
    const int k = leading_digits(v);
    if (k == 0 || k > max_exponent_digits - 1) return false;
    const auto e = static_cast<std::int32_t>(digits_value(v, k));
    p += k;
    n.exponent += negative ? -e : e;
  }
  return true;
}

bool ends_number(unsigned char c) { return is_blank(c) || c == '\n' || c == '\r'; }

}  // namespace

const unsigned char* scan_plain_record(const unsigned char* p, const unsigned char* end,
                                       const bool* integer_mode, std::size_t count, PlainNumber* out,
                                       bool& ran_out) {
  ran_out = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!seek_field(p, end)) {
      ran_out = true;
      return nullptr;
    }
    if (!scan_number(p, integer_mode[i], out[i])) {
      ran_out = p >= end;
      return nullptr;
    }
    // An asterisk makes the digits a repetition count.
    if (*p == '*' || (i + 1 < count && !ends_number(*p))) return nullptr;
  }
  // The rest of the line is not looked at; only its record end.
  if (*p != '\n') p = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p) + 1));
  if (p == end) {
    ran_out = true;
    return nullptr;
  }
  return p + 1;
}

}  // namespace recio
