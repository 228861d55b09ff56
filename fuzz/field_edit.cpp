// The field editors over arbitrary doubles and integers: edit_fixed in the
// tool's seven Fw.d shapes and edit_integer in I5.
//
// Input: 12 bytes at a time: 8 give a double (its bits), 4 an integer.  Each
// double is edited as it is, and so is a decimal value made from the
// integer (the integer over a power of ten, and its two neighbouring
// doubles), which lands on rounding edges that random bits rarely reach.
//
// Properties: every field is exactly w characters (the editor writes into a
// buffer of exactly w bytes) of blanks, digits, '.', '-', '*' and the letters
// of "inf" and "nan"; and for every value that is not a NaN the field is the
// one that the editing rules give: the magnitude converted as by "%#.*f",
// no minus sign when it rounds to zero, the leading 0 dropped only when it is
// the one character too many, asterisks otherwise.  Values exactly half-way
// between two d-place decimals round to the even last digit, as that
// conversion does.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "recio/field_edit.h"
#include "recio/number_grammar.h"

using namespace fuzz_support;

namespace {

struct Shape {
  int w;
  int d;
};

const Shape shapes[7] = {{14, 3}, {12, 6}, {9, 6}, {7, 2}, {7, 1}, {6, 2}, {9, 4}};

bool allowed(char c) {
  return c == ' ' || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '*' || c == 'i' || c == 'n' ||
         c == 'f' || c == 'a';
}

std::string converted(double magnitude, int d) {
  char buf[1500];  // 309 digits before the point, 1100 after
  std::snprintf(buf, sizeof buf, "%#.*f", d, magnitude);
  return buf;
}

std::string expected_fixed(double x, int w, int d) {
  bool negative = x < 0;
  const double magnitude = negative ? -x : (x == 0 ? 0.0 : x);
  const std::string text = converted(magnitude, d);
  if (negative && text.find_first_not_of("0.") == std::string::npos) negative = false;
  const std::size_t n = text.size() + (negative ? 1 : 0);
  const std::size_t width = static_cast<std::size_t>(w);
  if (n <= width) return std::string(width - n, ' ') + (negative ? "-" : "") + text;
  if (text[0] == '0' && n - 1 == width) return (negative ? "-" : "") + text.substr(1);
  return std::string(width, '*');
}

std::string hex_of(double x) {
  char buf[64];
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  std::snprintf(buf, sizeof buf, "%.17g (bits %016llx)", x, static_cast<unsigned long long>(bits));
  return buf;
}

void check_field(const std::string& field, int w, const std::string& what) {
  if (field.size() != static_cast<std::size_t>(w)) finding("field width", what);
  for (const char c : field)
    if (!allowed(c)) finding("a character outside the fields' set", what + ": \"" + visible(field) + "\"");
}

void check_fixed(double x) {
  for (const Shape& s : shapes) {
    const std::unique_ptr<char[]> out(new char[static_cast<std::size_t>(s.w)]);
    std::memset(out.get(), 0, static_cast<std::size_t>(s.w));
    recio::edit_fixed(x, s.w, s.d, out.get());
    const std::string field(out.get(), static_cast<std::size_t>(s.w));
    const std::string what = "F" + std::to_string(s.w) + "." + std::to_string(s.d) + " of " + hex_of(x);
    check_field(field, s.w, what);
    if (std::isnan(x)) continue;
    const std::string expected = expected_fixed(x, s.w, s.d);
    if (field == expected) continue;
    finding("Fw.d editing", what + ": expected \"" + expected + "\", got \"" + visible(field) + "\"");
  }
}

void check_integer(std::int32_t v) {
  const std::unique_ptr<char[]> out(new char[5]);
  recio::edit_integer(v, 5, out.get());
  const std::string field(out.get(), 5);
  const std::string what = "I5 of " + std::to_string(v);
  check_field(field, 5, what);
  std::string expected = std::to_string(v);
  expected = expected.size() > 5 ? std::string(5, '*') : std::string(5 - expected.size(), ' ') + expected;
  if (field != expected) finding("Iw editing", what + ": expected \"" + expected + "\", got \"" + visible(field) + "\"");
}

// The text's field from its digits against the field of its nearest
// double, in the tool's shapes; and the same text in a room of
// kept_text_room bytes, as a read keeps it, whose bytes after the text
// (after, repeated) change nothing, edited as a record's field of that
// shape is.
void check_text(const std::string& text, std::uint32_t after) {
  recio::ParsedNumber n = recio::parse_number(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  const double x = recio::to_double(n);
  unsigned char room[recio::kept_text_room];
  const bool fits = text.size() <= sizeof room;
  if (fits) {
    std::memcpy(room, text.data(), text.size());
    for (std::size_t i = text.size(); i < sizeof room; ++i) room[i] = static_cast<unsigned char>(after >> (8 * (i % 4)));
  }
  for (const Shape& s : shapes) {
    char from_digits[16], from_double[16], in_room[16], by_shape[16];
    recio::edit_fixed_text(reinterpret_cast<const unsigned char*>(text.data()), text.size(), s.w, s.d, from_digits);
    recio::edit_fixed(x, s.w, s.d, from_double);
    const std::string what = "text \"" + text + "\" F" + std::to_string(s.w) + "." + std::to_string(s.d) + ": \"";
    const std::size_t w = static_cast<std::size_t>(s.w);
    if (std::memcmp(from_digits, from_double, w) != 0)
      finding("a field edited from digits differs from the field of the double",
              what + std::string(from_digits, w) + "\" against \"" + std::string(from_double, w) + "\"");
    if (!fits) continue;
    recio::edit_fixed_padded_text(room, text.size(), s.w, s.d, in_room);
    recio::padded_text_editor(s.w, s.d)(room, text.size(), s.w, s.d, by_shape);
    if (std::memcmp(in_room, from_digits, w) != 0 || std::memcmp(by_shape, from_digits, w) != 0)
      finding("a field edited from a value's room differs from the field of its text",
              what + std::string(in_room, w) + "\" and \"" + std::string(by_shape, w) + "\" against \"" +
                  std::string(from_digits, w) + "\"");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + 12 <= size; at += 12) {
    double x;
    std::memcpy(&x, data + at, sizeof x);
    std::int32_t v;
    std::memcpy(&v, data + at + 8, sizeof v);
    check_fixed(x);
    check_integer(v);
    static const double powers[8] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7};
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const double decimal = static_cast<double>(v) / powers[bits & 7];
    check_fixed(decimal);
    check_fixed(std::nextafter(decimal, HUGE_VAL));
    check_fixed(std::nextafter(decimal, -HUGE_VAL));
    std::string digits = std::to_string(v);
    const std::size_t point = (bits >> 3) % (digits.size() + 1);
    check_text(digits.substr(0, point) + "." + digits.substr(point) + (point == digits.size() ? "0" : ""),
               static_cast<std::uint32_t>(bits >> 32));
  }
  return 0;
}
