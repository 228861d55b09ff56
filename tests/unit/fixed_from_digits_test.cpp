// A value kept as the text it was read from is written from its decimal
// digits where they decide the rounded field, and from its nearest double
// otherwise: every field must be the one edit_fixed gives for that double,
// byte for byte, in every width and number of places.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recio/numbers/decimal_value.h"
#include "recio/format/field_edit.h"
#include "recio/numbers/number_grammar.h"
#include "recio/format/record_shapes.h"
#include "recio/format/shaped_edit.h"
#include "support/shaped_fields.h"

namespace {

using testing_support::expect_shape_alike;
using testing_support::expect_shape_takes;
using testing_support::from_double;
using testing_support::from_room;
using testing_support::from_text;
using testing_support::in_room;

// Shapes of the record layer's own, instantiated here: wider and narrower
// than 8 characters, no places and as many as the direct form takes.
const std::vector<recio::ShapedField>& own_shapes() {
  static const std::vector<recio::ShapedField> shapes = {
      recio::shaped_field<16, 8>(), recio::shaped_field<13, 5>(), recio::shaped_field<11, 7>(),
      recio::shaped_field<10, 0>(), recio::shaped_field<8, 3>(),  recio::shaped_field<6, 1>(),
      recio::shaped_field<4, 2>()};
  return shapes;
}

void expect_alike(const std::string& text) {
  for (const recio::ShapedField& s : own_shapes())
    ASSERT_EQ(from_text(text, s.width, s.digits), from_double(text, s.width, s.digits))
        << text << " F" << s.width << "." << s.digits;
  for (int w = 1; w <= 24; w += 3)
    for (int d = 0; d <= 18; ++d) ASSERT_EQ(from_text(text, w, d), from_double(text, w, d)) << text << " F" << w << "." << d;
}

TEST(FixedFromDigits, EdgesOfRoundingSignsAndSize) {
  const std::vector<std::string> texts = {
      "0",        "-0",         "0.000",       "-0.0",        "+0.",        ".5",          "-.5",
      "0.125",    "0.0625",     "12.125",      "-12.125",     "2.5",        "0.5",         "1.5",
      "9.9995",   "9.99951",    "-9.9995",     "99999.9999995", "9999.996", "9999.994",    "-999.995",
      "0.996",    "0.994",      "-0.006",      "-0.0004",     "-0.005",     "0.00049999",  "0.0005",
      "2451545.0", "-365.25",   "12345678901.0", "9999999999.9995", "-999999999.9994", "1234.56789",
      "123.4567", "5.2034",     "0.048",       "1.304",       "273.867",    "0.000123",    "-0.01234",
      "1e3",      "1E+3",       "1d3",         "1.5D-3",      "-2.5e-4",    "7e12",        "1e-400",
      "1e400",    "-1e400",     "1e308",       "1.7976931348623157e308", "4.9e-324", "1e22", "123456789012345",
      "1234567890123456", "0.1234567890123456789012345678901", "12345678901234567890123",
      "3.14159265358979323846", "-2.71828182845904523536", "99.9999995", "-9.9999996", "-9.9999994",
      "00000000017.250", "1.000000000000001", "0.30000000000000004", "5e-1", "5.0000e-1", "49999.99995",
  };
  for (const std::string& t : texts) expect_alike(t);
}

// Texts whose digits end in a 5 just past the field's last place: the
// double read from them lies above or below them (or is them), and decides.
TEST(FixedFromDigits, TiesOfTheDigitsAlike) {
  const std::vector<std::string> texts = {
      "12.205", "-12.205", "2.675",   "-2.675",   "1.005",     "0.0005",    "-0.0005",  "100.125", "-100.125",
      "9.995",  "99.995",  "-99.995", "0.45",     "0.35",      "1234567.8905", "17.25", "-0.00015", "5.000005",
      "44.05",  "32.385",  "0.37885", "-0.44905", "999999.995", "8.5",      "0.5",      "-0.5",    "12.20500",
  };
  for (const std::string& t : texts) expect_alike(t);
}

TEST(FixedFromDigits, RandomTextsAlike) {
  std::mt19937_64 random(20261218);
  for (int n = 0; n < 20000; ++n) {
    std::string t;
    if (random() % 3 == 0) t += '-';
    const int whole = static_cast<int>(random() % 12);
    for (int i = 0; i < whole; ++i) t += static_cast<char>('0' + random() % 10);
    t += '.';
    const int places = static_cast<int>(random() % 20);
    for (int i = 0; i < places; ++i) {
      // Runs of nines and a final five now and then, for carries and ties.
      const unsigned kind = random() % 10;
      t += kind == 0 ? '9' : kind == 1 ? '5' : kind == 2 ? '0' : static_cast<char>('0' + random() % 10);
    }
    if (whole == 0 && places == 0) t += '0';
    if (random() % 8 == 0) {
      const int exponent = static_cast<int>(random() % 40) - 20;
      t.push_back(random() % 2 ? 'e' : 'D');
      t.append(std::to_string(exponent));
    }
    expect_alike(t);
  }
}

// Texts of doubles printed with a few digits, as listings hold them.
TEST(FixedFromDigits, PrintedDoublesAlike) {
  std::mt19937_64 random(20261219);
  for (int n = 0; n < 20000; ++n) {
    const double magnitude = std::ldexp(static_cast<double>(random() % 1000000007), static_cast<int>(random() % 60) - 40);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(random() % 12), random() % 2 ? -magnitude : magnitude);
    expect_alike(text);
    std::snprintf(text, sizeof text, "%.*E", static_cast<int>(random() % 16), magnitude);
    expect_alike(text);
  }
}

// The values of listings as integrators print them are edited by the direct
// form, with no conversion: a layout that stops taking it is a slow-down
// that nothing else would show.  The other texts go on to the conversions.
struct DirectCase {
  const char* text;
  int w, d;
  bool direct;
  const char* field;
};

const DirectCase direct_cases[] = {
    // The fields of the sample and benchmark listings in the tool's shapes.
    {"19.884653", 12, 6, true, "   19.884653"},
    {"0.064918", 9, 6, true, " 0.064918"},
    {"26.4296", 7, 2, true, "  26.43"},
    {"219.6952", 7, 2, true, " 219.70"},
    {"316.3704", 7, 2, true, " 316.37"},
    {"2451545.500", 14, 3, true, "   2451545.500"},
    {"44.06", 7, 1, true, "   44.1"},
    {"-0.44903", 9, 4, true, "  -0.4490"},
    {"17.800", 6, 2, true, " 17.80"},
    {"+3.25", 9, 4, false, ""},  // fewer places than the field
    {"+3.2500", 9, 4, true, "   3.2500"},
    {"-0.00004", 9, 4, true, "   0.0000"},  // rounds to zero: no sign
    {"0.96", 6, 1, true, "   1.0"},
    {"12.6", 6, 0, true, "   13."},
    // Left to the conversions.
    {"9.96", 4, 1, true, "10.0"},           // carried into a new first digit
    {"12.205", 6, 2, true, " 12.21"},       // a tie: the double, held above, decides
    {"44.05", 7, 1, true, "   44.0"},      // held below
    {"1.5E+00", 9, 4, false, ""},           // an exponent
    {"007.25", 9, 2, false, ""},            // a leading zero
    {".25", 9, 2, false, ""},               // no digit before the point
    {"12", 9, 2, false, ""},                // no point
    {"1234567890.1234567", 20, 3, false, ""},  // more than 15 significant digits
    {"-0.000", 9, 3, true, "    0.000"},   // zero: no sign
    {"0.000", 14, 3, true, "         0.000"},
    {"9.96", 7, 1, true, "   10.0"},       // a carry into a new first digit
    {"-99.96", 7, 1, true, " -100.0"},
};

TEST(FixedFromDigits, ListingValuesTakeTheDirectForm) {
  for (const DirectCase& c : direct_cases) {
    const std::string text = c.text;
    std::string out(static_cast<std::size_t>(c.w), '?');
    const bool direct =
        recio::edit_kept_text(reinterpret_cast<const unsigned char*>(text.data()), text.size(), c.w, c.d, out.data());
    EXPECT_EQ(direct, c.direct) << text << " F" << c.w << "." << c.d;
    if (c.direct) {
      EXPECT_EQ(out, c.field) << text << " F" << c.w << "." << c.d;
    }
    EXPECT_EQ(from_text(text, c.w, c.d), from_double(text, c.w, c.d)) << text << " F" << c.w << "." << c.d;
  }
}

void expect_room_alike(const std::string& text, std::mt19937_64& random) {
  if (text.size() > recio::kept_text_room) return;
  const std::vector<unsigned char> room = in_room(text, random);
  const auto check = [&](int w, int d) {
    ASSERT_EQ(from_room(room, text.size(), w, d), from_text(text, w, d)) << text << " F" << w << "." << d;
    std::string kept(static_cast<std::size_t>(w), '?'), kept_in_room(static_cast<std::size_t>(w), '?');
    const bool direct =
        recio::edit_kept_text(reinterpret_cast<const unsigned char*>(text.data()), text.size(), w, d, kept.data());
    ASSERT_EQ(recio::edit_kept_padded_text(room.data(), text.size(), w, d, kept_in_room.data()), direct)
        << text << " F" << w << "." << d;
    if (direct) {
      // Only numbers are of the kept form, and their fields are those of
      // their doubles.
      ASSERT_NE(recio::parse_number(reinterpret_cast<const unsigned char*>(text.data()), text.size()).form,
                recio::NumberForm::invalid)
          << text;
      ASSERT_EQ(kept_in_room, from_double(text, w, d)) << text << " F" << w << "." << d;
      ASSERT_EQ(kept_in_room, kept) << text << " F" << w << "." << d;
    }
  };
  for (const recio::ShapedField& s : own_shapes()) {
    check(s.width, s.digits);
    expect_shape_alike(text, room, s);
  }
  for (int w = 1; w <= 33; w += 4)
    for (int d = 0; d <= 18; d += 2) check(w, d);
}

// The editors made for a shape take the texts of the kept form by their
// direct form also at a tie of the dropped digits (told by the nearest
// double), after a carry and for zeros: a shape whose editor stops taking
// them would only be slower.  Texts the direct form leaves go on to the
// other forms.
TEST(FixedFromDigits, TextsOfTheKeptFormTakeTheDirectFormOfTheirShape) {
  const DirectCase cases[] = {
      {"3.14159265", 13, 5, true, "      3.14159"},
      {"-0.000004", 13, 5, true, "      0.00000"},  // rounded to a zero: no sign
      {"12.5", 10, 0, true, "       12."},          // a tie held exactly: to the even digit
      {"13.5", 10, 0, true, "       14."},
      {"-9.95", 6, 1, true, "  -9.9"},              // a tie held below
      {"0.00000005", 11, 7, true, "  0.0000000"},   // a tie held below
      {"0.00000095", 11, 7, true, "  0.0000010"},   // a tie held above, carried
      {"0.125", 4, 2, true, "0.12"},
      {"19.9996", 8, 3, true, "  20.000"},          // a carry through 9s and the point
      {"123456.12345678", 16, 8, true, " 123456.12345678"},
      {"1234567.12345678", 16, 8, true, "1234567.12345678"},  // 16 bytes
      {"-0.125", 4, 2, true, "-.12"},               // its leading 0 is one too many
      {"99.9996", 8, 3, true, " 100.000"},          // a carry out of the first digit
      {"99.96", 8, 3, false, ""},                   // fewer places than the field
      {"2.5", 11, 7, false, ""},
      {"1e3", 8, 3, false, ""},                     // an exponent
      {"12345678.123456789", 16, 8, false, ""},     // more than 16 bytes
  };
  std::mt19937_64 random(20261221);
  for (const DirectCase& c : cases) {
    const std::string text = c.text;
    const std::vector<unsigned char> room = in_room(text, random);
    std::string out(static_cast<std::size_t>(c.w), '?');
    const auto shape = std::find_if(own_shapes().begin(), own_shapes().end(), [&](const recio::ShapedField& s) {
      return s.width == c.w && s.digits == c.d;
    });
    ASSERT_NE(shape, own_shapes().end()) << "F" << c.w << "." << c.d;
    EXPECT_EQ(shape->kept(room.data(), text.size(), out.data()), c.direct) << text << " F" << c.w << "." << c.d;
    if (c.direct) {
      EXPECT_EQ(out, c.field) << text << " F" << c.w << "." << c.d;
    }
    EXPECT_EQ(from_room(room, text.size(), c.w, c.d), from_double(text, c.w, c.d)) << text;
    expect_shape_alike(text, room, *shape);
  }
  // A value read from no text is edited from its double.
  for (const recio::ShapedField& s : own_shapes())
    for (const double x : {0.0, -0.0, 2451545.5, -0.44903, 1e300, -12.125, 99999.96, 0.5, -2.5})
      testing_support::expect_value_alike(x, s);
}

// A number that is a double itself, halfway between two fields: the
// conversion gives the field whose last digit is even, carried past 9s
// like any rounding up, and with no sign before a zero.
struct TieCase {
  const char* text;
  int w, d;
  const char* field;
};

const TieCase exact_tie_cases[] = {
    {"0.25", 5, 1, "  0.2"},          {"0.75", 5, 1, "  0.8"},          {"-0.25", 5, 1, " -0.2"},
    {"-0.75", 5, 1, " -0.8"},         {"9.875", 6, 2, "  9.88"},        {"-0.125", 6, 2, " -0.12"},
    {"0.375", 6, 2, "  0.38"},        {"-99.625", 7, 2, " -99.62"},     {"44.2500", 7, 1, "   44.2"},
    {"+1.0625", 6, 3, " 1.062"},      {"0.9375", 6, 3, " 0.938"},       {"0.03125", 9, 4, "   0.0312"},
    {"-0.96875", 9, 4, "  -0.9688"},  {"0.0078125", 9, 6, " 0.007812"}, {"-0.0234375", 12, 6, "   -0.023438"},
    {"2451545.0625", 14, 3, "   2451545.062"},                       {"-2451545.1875", 14, 3, "  -2451545.188"},
    // No places: every digit can be the last kept one.
    {"0.5", 4, 0, "  0."},            {"-0.5", 4, 0, "  0."},           {".5", 3, 0, " 0."},
    {"1.5", 4, 0, "  2."},            {"2.5", 4, 0, "  2."},            {"-2.5", 4, 0, " -2."},
    {"9.5", 4, 0, " 10."},            {"-9.5", 4, 0, "-10."},           {"99.5", 5, 0, " 100."},
    {"-99.5", 5, 0, "-100."},         {"199.5", 4, 0, "200."},          {"8.5", 2, 0, "8."},
    {"9.5", 2, 0, "**"},              {"4503599627370495.5", 20, 0, "   4503599627370496."},
    // Other forms of the same numbers.
    {"2.5e-1", 5, 1, "  0.2"},        {"25E-2", 5, 1, "  0.2"},         {"1.125d0", 6, 2, "  1.12"},
    {"-2.5D0", 4, 0, " -2."},         {"0.0000000000000000000005e21", 4, 0, "  0."},
    {"00000.375", 5, 2, " 0.38"},     {"0.12500000000000000000000000", 6, 2, "  0.12"},
};

TEST(FixedFromDigits, ExactTiesGoToTheEvenDigit) {
  std::mt19937_64 random(20261222);
  for (const TieCase& c : exact_tie_cases) {
    EXPECT_EQ(from_text(c.text, c.w, c.d), c.field) << c.text << " F" << c.w << "." << c.d;
    EXPECT_EQ(from_double(c.text, c.w, c.d), c.field) << c.text << " F" << c.w << "." << c.d;
    expect_alike(c.text);
    expect_room_alike(c.text, random);
  }
}

// The exact ties of every shape and sign: odd multiples of 2^-(d+1), whose
// digits end in a 5 at the place after the field's last, with zeros after
// it now and then.
TEST(FixedFromDigits, ExactTiesOfEveryShapeAlike) {
  std::mt19937_64 random(20261223);
  for (const recio::ShapedField& s : own_shapes())
    testing_support::for_exact_ties_of(s, random, [&](const std::string& t) {
      expect_room_alike(t, random);
      expect_shape_takes(t, s, random);
    });
}

// Ties that are no doubles, told by the side of the number their nearest
// double lies on, and carries past 9s, of every shape, the field's last
// place among the text's first 8 bytes or not.
TEST(FixedFromDigits, InexactTiesAndCarriesOfEveryShapeAlike) {
  std::mt19937_64 random(20261224);
  for (const recio::ShapedField& s : own_shapes())
    testing_support::for_inexact_ties_of(s, random, [&](const std::string& t) {
      expect_room_alike(t, random);
      expect_shape_takes(t, s, random);
    });
}

TEST(FixedFromDigits, TextsInTheirRoomAlike) {
  std::mt19937_64 random(20261220);
  for (const DirectCase& c : direct_cases) expect_room_alike(c.text, random);
  for (const std::string t : {"-", "+", ".", "-.", "5.", "-5.", "0.", "99999999999999.9", "1.00000000000000",
                              "-0.00000000000001", "123456789012345.", "1234567890123456.5", "0000000000000.5"})
    expect_room_alike(t, random);
  // Leading zeros after the point make texts of few significant digits as
  // long as the room: a byte that is no digit is seen at every place,
  // those next to the digits ('/', ':') and those that are a digit's bits
  // with the high bit set among them.
  for (std::size_t at = 2; at < recio::kept_text_room; ++at)
    for (const char stray : {'.', '-', 'e', 'x', '/', ':', '\xb0', '\xb9', '\x80', '\xff'}) {
      std::string t = "0.";
      t.append(at - 2, '0');
      t += stray;
      if (t.size() < recio::kept_text_room) t += '5';
      expect_room_alike(t, random);
      t[at] = '0';
      t.insert(at - 1, 1, '7');
      if (t.size() <= recio::kept_text_room) expect_room_alike(t, random);
    }
  for (int n = 0; n < 20000; ++n) {
    std::string t;
    if (random() % 3 == 0) t += random() % 2 ? '-' : '+';
    const int whole = static_cast<int>(random() % 12);
    for (int i = 0; i < whole; ++i) t += static_cast<char>('0' + random() % 10);
    if (random() % 16 != 0) t += '.';
    const int places = static_cast<int>(random() % 22);
    for (int i = 0; i < places; ++i) {
      const unsigned kind = random() % 10;
      t += kind == 0 ? '9' : kind == 1 ? '5' : kind == 2 ? '0' : static_cast<char>('0' + random() % 10);
    }
    if (random() % 32 == 0) t.insert(random() % (t.size() + 1), 1, "e.-+x"[random() % 5]);
    if (t.empty()) t = "0";
    expect_room_alike(t, random);
  }
}

}  // namespace
