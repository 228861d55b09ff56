// What the fuzz targets of the field editors share (field_edit.cpp with
// the record layer's own shapes, history_format.cpp with the history
// layouts'): the checks of edit_fixed against the editing rules, and of a
// number's text edited from its digits, from a value's room and by the
// editors made for a shape, against the field of its nearest double.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "recio/numbers/decimal_value.h"
#include "recio/format/field_edit.h"
#include "recio/numbers/number_grammar.h"
#include "recio/format/record_shapes.h"

namespace fuzz_support {

// A shape Fw.d (w at most 16) and the editors made for it.
struct Shape {
  int w;
  int d;
  recio::ShapedField editors;
  explicit Shape(const recio::ShapedField& f) : w(f.width), d(f.digits), editors(f) {}
};

inline std::vector<Shape> shapes_of(const std::vector<recio::ShapedField>& fields) {
  return std::vector<Shape>(fields.begin(), fields.end());
}

inline bool allowed(char c) {
  return c == ' ' || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '*' || c == 'i' || c == 'n' ||
         c == 'f' || c == 'a';
}

inline std::string converted(double magnitude, int d) {
  char buf[1500];  // 309 digits before the point, 1100 after
  std::snprintf(buf, sizeof buf, "%#.*f", d, magnitude);
  return buf;
}

inline std::string expected_fixed(double x, int w, int d) {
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

inline std::string hex_of(double x) {
  char buf[64];
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  std::snprintf(buf, sizeof buf, "%.17g (bits %016llx)", x, static_cast<unsigned long long>(bits));
  return buf;
}

inline void check_field(const std::string& field, int w, const std::string& what) {
  if (field.size() != static_cast<std::size_t>(w)) finding("field width", what);
  for (const char c : field)
    if (!allowed(c)) finding("a character outside the fields' set", what + ": \"" + visible(field) + "\"");
}

inline void check_fixed(double x, const std::vector<Shape>& shapes) {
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

// The text's field from its digits against the field of its nearest
// double, in the shapes; and the same text in a room of kept_text_room
// bytes, as a read keeps it, whose bytes after the text (after, repeated)
// change nothing, edited by edit_fixed_padded_text and by the editors made
// for the shape: that of the text, that of a value read from it, and their
// direct form where it takes the text.
inline void check_text(const std::string& text, std::uint32_t after, const std::vector<Shape>& shapes) {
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
    s.editors.text(room, text.size(), s.w, s.d, by_shape);
    if (std::memcmp(in_room, from_digits, w) != 0 || std::memcmp(by_shape, from_digits, w) != 0)
      finding("a field edited from a value's room differs from the field of its text",
              what + std::string(in_room, w) + "\" and \"" + std::string(by_shape, w) + "\" against \"" +
                  std::string(from_digits, w) + "\"");
    recio::DecimalValue value;
    value.set_text(room, text.size());
    char of_value[16];
    recio::edit_decimal(value, s.w, s.d, s.editors.text, of_value);
    if (std::memcmp(of_value, from_digits, w) != 0)
      finding("a value read from a text is edited by its shape's editor unlike the text",
              what + std::string(of_value, w) + "\" against \"" + std::string(from_digits, w) + "\"");
    char kept[16];
    std::memset(kept, '?', sizeof kept);
    if (s.editors.kept(room, text.size(), kept) ? std::memcmp(kept, from_double, w) != 0
                                                 : std::string(kept, w) != std::string(w, '?'))
      finding("the direct form of a shape's editor", what + std::string(kept, w) + "\"");
  }
}

// Each 12 bytes of an input: 8 give a double (its bits), 4 an integer.  The
// double is edited as it is, and so is a decimal value made from the integer
// (the integer over a power of ten, and its two neighbouring doubles), which
// lands on rounding edges that random bits rarely reach, and the integer's
// digits with a point put among them as a text; integer, when given, checks
// the integer.
template <class Integer>
void check_fields_of_input(const std::uint8_t* data, std::size_t size, const std::vector<Shape>& shapes,
                           Integer integer) {
  for (std::size_t at = 0; at + 12 <= size; at += 12) {
    double x;
    std::memcpy(&x, data + at, sizeof x);
    std::int32_t v;
    std::memcpy(&v, data + at + 8, sizeof v);
    check_fixed(x, shapes);
    integer(v);
    static const double powers[8] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7};
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const double decimal = static_cast<double>(v) / powers[bits & 7];
    check_fixed(decimal, shapes);
    check_fixed(std::nextafter(decimal, HUGE_VAL), shapes);
    check_fixed(std::nextafter(decimal, -HUGE_VAL), shapes);
    std::string digits = std::to_string(v);
    const std::size_t point = (bits >> 3) % (digits.size() + 1);
    check_text(digits.substr(0, point) + "." + digits.substr(point) + (point == digits.size() ? "0" : ""),
               static_cast<std::uint32_t>(bits >> 32), shapes);
  }
}

}  // namespace fuzz_support
