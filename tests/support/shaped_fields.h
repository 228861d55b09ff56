// What the tests of the editors made for one shape Fw.d share (the record
// layer's own shapes in unit/fixed_from_digits_test.cpp, the history
// layouts' in unit/history_format_test.cpp): the fields of the reference
// editors, a value's text in the room a read keeps it in, and the checks
// that the editors made for a shape give the reference's fields.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recio/numbers/decimal_value.h"
#include "recio/format/field_edit.h"
#include "recio/numbers/number_grammar.h"
#include "recio/format/record_shapes.h"

namespace testing_support {

// The field of the nearest double to a number's text, by edit_fixed.
inline std::string from_double(const std::string& text, int w, int d) {
  recio::ParsedNumber n = recio::parse_number(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string out(static_cast<std::size_t>(w), '?');
  recio::edit_fixed(recio::to_double(n), w, d, out.data());
  return out;
}

inline std::string from_text(const std::string& text, int w, int d) {
  std::string out(static_cast<std::size_t>(w), '?');
  recio::edit_fixed_text(reinterpret_cast<const unsigned char*>(text.data()), text.size(), w, d, out.data());
  return out;
}

// A value's text as a read keeps it: in a room of kept_text_room bytes whose
// bytes after the text are whatever the listing held there.  The bytes
// after the text change nothing.
inline std::vector<unsigned char> in_room(const std::string& text, std::mt19937_64& random) {
  static const char after[] = "0123456789.-+ 5599eE\n,";
  std::vector<unsigned char> room(recio::kept_text_room);
  std::memcpy(room.data(), text.data(), text.size());
  for (std::size_t i = text.size(); i < room.size(); ++i)
    room[i] = static_cast<unsigned char>(after[random() % (sizeof after - 1)]);
  return room;
}

inline std::string from_room(const std::vector<unsigned char>& room, std::size_t length, int w, int d) {
  std::string out(static_cast<std::size_t>(w), '?');
  recio::edit_fixed_padded_text(room.data(), length, w, d, out.data());
  return out;
}

inline std::string shape_name(const recio::ShapedField& s) {
  return " F" + std::to_string(s.width) + "." + std::to_string(s.digits);
}

// The editors made for the shape, on a text in its room: the editor of the
// text and that of a value read from it give the field of the text, and
// the direct form they try first, where it takes the text, the field of
// its nearest double, and otherwise leaves out untouched.
inline void expect_shape_alike(const std::string& text, const std::vector<unsigned char>& room,
                               const recio::ShapedField& s) {
  const int w = s.width, d = s.digits;
  std::string shaped(static_cast<std::size_t>(w), '?');
  s.text(room.data(), text.size(), w, d, shaped.data());
  ASSERT_EQ(shaped, from_text(text, w, d)) << text << shape_name(s) << " by its shape's editor";
  recio::DecimalValue value;
  value.set_text(room.data(), text.size());
  std::string of_value(static_cast<std::size_t>(w), '?');
  recio::edit_decimal(value, w, d, s.text, of_value.data());
  ASSERT_EQ(of_value, shaped) << text << shape_name(s) << " as a value read from it";
  std::string kept(static_cast<std::size_t>(w), '?');
  if (s.kept(room.data(), text.size(), kept.data()))
    ASSERT_EQ(kept, from_double(text, w, d)) << text << shape_name(s) << " by its shape's direct form";
  else
    ASSERT_EQ(kept, std::string(static_cast<std::size_t>(w), '?')) << text << shape_name(s);
}

// A value read from no text, edited from its double by the editor made for
// the shape.
inline void expect_value_alike(double x, const recio::ShapedField& s) {
  const recio::DecimalValue value(x);
  std::string by_editor(static_cast<std::size_t>(s.width), '?'), expected(static_cast<std::size_t>(s.width), '?');
  recio::edit_decimal(value, s.width, s.digits, s.text, by_editor.data());
  recio::edit_fixed(x, s.width, s.digits, expected.data());
  EXPECT_EQ(by_editor, expected) << x << shape_name(s);
}

// Whether the editor made for a shape takes a text of the kept form by its
// direct form: every one of at most kept_text_room bytes with no fewer
// places than the field and at most 15 significant digits, whatever its
// field (a carry out of the first digit and asterisks included).
inline void expect_shape_takes(const std::string& text, const recio::ShapedField& s, std::mt19937_64& random) {
  const std::string field = from_double(text, s.width, s.digits);
  const std::size_t point = text.find('.');
  const std::size_t first = text[0] == '-' || text[0] == '+' ? 1 : 0;
  const std::size_t lead = text.find_first_not_of("0.", first);
  const std::size_t significant =
      lead == std::string::npos ? 0 : text.size() - lead - (lead < point ? 1 : 0);
  const bool takes = text.size() <= recio::kept_text_room && point != std::string::npos && point > first &&
                     (point == first + 1 || text[first] != '0') &&
                     text.size() - point - 1 >= static_cast<std::size_t>(s.digits) && significant <= 15;
  const std::vector<unsigned char> room = in_room(text, random);
  std::string kept(static_cast<std::size_t>(s.width), '?');
  ASSERT_EQ(s.kept(room.data(), text.size(), kept.data()), takes) << text << shape_name(s);
  if (takes) {
    ASSERT_EQ(kept, field) << text << shape_name(s);
  }
}

// The exact ties of a shape and of both signs: odd multiples of
// 2^-(d+1), whose digits end in a 5 at the place after the field's last,
// with zeros after it now and then.  check takes each text.
template <class Check>
void for_exact_ties_of(const recio::ShapedField& s, std::mt19937_64& random, Check check) {
  const double unit = std::ldexp(1.0, -(s.digits + 1));
  const double top = std::pow(10.0, s.width - s.digits - 1);
  for (int n = 0; n < 3000; ++n) {
    // Small multiples one by one, then any up to the field's width.
    const std::uint64_t limit = static_cast<std::uint64_t>(top / unit);
    const std::uint64_t k = n < 1000 ? 2 * static_cast<std::uint64_t>(n) + 1 : (random() % limit) | 1;
    const double x = (n % 2 == 0 ? 1 : -1) * static_cast<double>(k) * unit;
    char text[64];
    char* end = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, s.digits + 1).ptr;
    std::string t(text, end);
    ASSERT_EQ(t.back(), '5') << t;
    if (random() % 4 == 0) t.append(random() % 4, '0');
    check(t);
  }
}

// Ties that are no doubles, told by the side of the number their nearest
// double lies on, and carries past 9s, of a shape, the field's last place
// among the text's first 8 bytes or not.
template <class Check>
void for_inexact_ties_of(const recio::ShapedField& s, std::mt19937_64& random, Check check) {
  for (int n = 0; n < 6000; ++n) {
    std::string t;
    if (random() % 2 == 0) t += '-';
    const int whole = 1 + static_cast<int>(random() % static_cast<unsigned>(s.width - s.digits - 1));
    for (int i = 0; i < whole; ++i)
      t += static_cast<char>((i == 0 && whole > 1 ? '1' : '0') + random() % (i == 0 && whole > 1 ? 9 : 10));
    t += '.';
    for (int i = 0; i < s.digits; ++i) t += static_cast<char>('0' + random() % 10);
    // A run of 9s at the end of the kept digits.
    const std::size_t nines = random() % (t.size() + 1);
    for (std::size_t i = t.size() - nines; i < t.size(); ++i)
      if (t[i] != '.' && t[i] != '-') t[i] = '9';
    if (random() % 3 != 0) {
      t += '5';  // a tie
      if (random() % 4 == 0) t.append(random() % 3, '0');
    } else {
      t += static_cast<char>('0' + random() % 10);
      for (int i = static_cast<int>(random() % 4); i > 0; --i) t += static_cast<char>('0' + random() % 10);
    }
    check(t);
  }
}

}  // namespace testing_support
