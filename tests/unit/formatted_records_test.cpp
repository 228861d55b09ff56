// The fixed-field records: the field editors (Fw.d, Iw), the field layouts,
// the formatted writes under the tool's two layouts and the line skip under
// "(A76)", with the failure reports they end with.

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "recio/format/field_edit.h"
#include "recio/format/formatted_records.h"
#include "recio/listread/list_records.h"
#include "recio/numbers/number_grammar.h"
#include "recio/platform/platform.h"
#include "recio/format/record_shapes.h"
#include "recio/stream/run_state.h"
#include "recio/format/shaped_edit.h"
#include "recio/stream/units.h"
#include "support/in_process.h"
#include "support/record_writes.h"

namespace {

using recio::FieldItem;
using testing_support::failure_report_of;
using testing_support::RecordIoTest;
using testing_support::RunEnded;
using testing_support::BoundValue;
using testing_support::FormattedWriteTest;
using testing_support::HandedRecordTest;
using testing_support::PreparedRecordTest;
using testing_support::set_random_value;

constexpr const char* orbit_layout = "(F14.3,F12.6,F9.6,4F7.2,I5)";
constexpr const char* encounter_layout = "(F14.3,F7.1,F6.2,F9.4,2I5)";
constexpr const char* line_skip_layout = "(A76)";

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();

// The 309 digits before the point of the largest double, and of 1e308.
const std::string dbl_max_digits =
    "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953"
    "514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236"
    "903222948165808559332123348274797826204144723168738177180919299881250404026184124858368";
const std::string e308_digits =
    "100000000000000001097906362944045541740492309677311846336810682903157585404911491537163328978494688899061249669"
    "721172515611590283743140088328307009198146046031271664502933027185697489699588559043338384466165001178426897626"
    "212945177628091195786707458122783970171784415105291802893207873272974885715430223118336";

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
std::string stars(int n) { return std::string(static_cast<std::size_t>(n), '*'); }

// ---------------------------------------------------------------------------
// Field editing: every case edits into a guarded buffer, so an editor that
// writes fewer or more than w characters is caught as well as wrong ones.

struct FieldCase {
  char kind;  // 'F' or 'I'
  int w;
  int d;
  double real;
  std::int32_t integer;
  std::string field;
};

FieldCase F(int w, int d, double x, std::string field) { return {'F', w, d, x, 0, std::move(field)}; }
FieldCase I(int w, std::int32_t v, std::string field) { return {'I', w, 0, 0.0, v, std::move(field)}; }

std::string describe(const FieldCase& c) {
  std::ostringstream s;
  if (c.kind == 'F')
    s << 'F' << c.w << '.' << c.d << " of " << std::setprecision(17) << c.real;
  else
    s << 'I' << c.w << " of " << c.integer;
  return s.str();
}

std::string edited(const FieldCase& c) {
  constexpr std::size_t guard = 64;
  const std::size_t w = static_cast<std::size_t>(c.w);
  std::vector<char> buffer(w + 2 * guard, '#');
  char* field = buffer.data() + guard;
  if (c.kind == 'F')
    recio::edit_fixed(c.real, c.w, c.d, field);
  else
    recio::edit_integer(c.integer, c.w, field);
  for (std::size_t i = 0; i < guard; ++i) {
    EXPECT_EQ(buffer[i], '#') << describe(c) << ": wrote before the field";
    EXPECT_EQ(buffer[guard + w + i], '#') << describe(c) << ": wrote past the field";
  }
  return std::string(field, w);
}

void expect_fields(const std::vector<FieldCase>& cases) {
  for (const FieldCase& c : cases) {
    ASSERT_EQ(c.field.size(), static_cast<std::size_t>(c.w)) << "bad table row: " << describe(c);
    EXPECT_EQ(edited(c), c.field) << describe(c);
  }
}

TEST(FieldEditing, WorkedExamples) {
  expect_fields({
      F(9, 6, 0.5, " 0.500000"),
      F(9, 6, -0.5, "-0.500000"),
      F(9, 6, 0.048, " 0.048000"),
      F(9, 6, 10.0, "10.000000"),
      F(9, 6, -10.0, stars(9)),
      F(9, 6, -9.9999994, "-9.999999"),
      F(9, 6, -9.9999996, stars(9)),
      F(9, 6, -0.0000004, " 0.000000"),
      F(7, 2, -0.0004, "   0.00"),
      F(7, 2, -0.006, "  -0.01"),
      F(7, 2, -0.0, "   0.00"),
      F(7, 2, 123.4567, " 123.46"),
      F(7, 2, 0.996, "   1.00"),
      F(7, 2, 9999.996, stars(7)),
      F(7, 2, 1234567.8, stars(7)),
      F(7, 2, -1000.0, stars(7)),
      F(14, 3, 2451545.0, "   2451545.000"),
      F(14, 3, -365.25, "      -365.250"),
      F(14, 3, 12345678901.0, stars(14)),
      F(12, 6, 5.2034, "    5.203400"),
      F(12, 6, 123456.0, stars(12)),
      F(7, 1, 12.34, "   12.3"),
      F(7, 1, -0.04, "    0.0"),
      F(7, 1, 99999.96, stars(7)),
      F(6, 2, -0.5, " -0.50"),
      F(6, 2, -99.99, "-99.99"),
      F(6, 2, -100.0, stars(6)),
      F(9, 4, 0.000123, "   0.0001"),
      F(9, 4, 1234.56789, "1234.5679"),
      F(9, 4, -1234.5, stars(9)),
      I(5, 0, "    0"),
      I(5, -1, "   -1"),
      I(5, 12345, "12345"),
      I(5, 123456, stars(5)),
      I(5, -9999, "-9999"),
      I(5, -10000, stars(5)),
  });
}

// In each of the tool's seven field shapes: the largest and the most negative
// values written, values that fit only by rounding down, the first values
// that overflow (by rounding up or outright), values below 1 and values that
// round to zero.
TEST(FieldEditing, AsteriskBoundariesOfTheToolsFieldShapes) {
  expect_fields({
      F(14, 3, 9999999999.999, "9999999999.999"),
      F(14, 3, 9999999999.9994, "9999999999.999"),
      F(14, 3, 9999999999.9996, stars(14)),
      F(14, 3, 10000000000.0, stars(14)),
      F(14, 3, -999999999.999, "-999999999.999"),
      F(14, 3, -999999999.9994, "-999999999.999"),
      F(14, 3, -999999999.9996, stars(14)),
      F(14, 3, -1000000000.0, stars(14)),
      F(14, 3, 0.5, "         0.500"),
      F(14, 3, -0.5, "        -0.500"),
      F(14, 3, -0.0004, "         0.000"),

      F(12, 6, 99999.999999, "99999.999999"),
      F(12, 6, 99999.9999994, "99999.999999"),
      F(12, 6, 99999.9999996, stars(12)),
      F(12, 6, 100000.0, stars(12)),
      F(12, 6, -9999.999999, "-9999.999999"),
      F(12, 6, -9999.9999994, "-9999.999999"),
      F(12, 6, -9999.9999996, stars(12)),
      F(12, 6, -10000.0, stars(12)),
      F(12, 6, -0.5, "   -0.500000"),
      F(12, 6, -0.0000004, "    0.000000"),

      F(9, 6, 99.999999, "99.999999"),
      F(9, 6, 99.9999994, "99.999999"),
      F(9, 6, 99.9999996, stars(9)),
      F(9, 6, 100.0, stars(9)),
      F(9, 6, -9.999999, "-9.999999"),
      F(9, 6, -9.9999996, stars(9)),

      F(9, 4, 9999.9999, "9999.9999"),
      F(9, 4, 9999.99994, "9999.9999"),
      F(9, 4, 9999.99996, stars(9)),
      F(9, 4, 10000.0, stars(9)),
      F(9, 4, -999.9999, "-999.9999"),
      F(9, 4, -999.99994, "-999.9999"),
      F(9, 4, -999.99996, stars(9)),
      F(9, 4, -1000.0, stars(9)),
      F(9, 4, -0.5, "  -0.5000"),
      F(9, 4, -0.00004, "   0.0000"),

      F(7, 2, 9999.99, "9999.99"),
      F(7, 2, 9999.994, "9999.99"),
      F(7, 2, 9999.996, stars(7)),
      F(7, 2, 10000.0, stars(7)),
      F(7, 2, -999.99, "-999.99"),
      F(7, 2, -999.994, "-999.99"),
      F(7, 2, -999.996, stars(7)),
      F(7, 2, -0.5, "  -0.50"),

      F(7, 1, 99999.9, "99999.9"),
      F(7, 1, 99999.94, "99999.9"),
      F(7, 1, 99999.96, stars(7)),
      F(7, 1, 100000.0, stars(7)),
      F(7, 1, -9999.9, "-9999.9"),
      F(7, 1, -9999.94, "-9999.9"),
      F(7, 1, -9999.96, stars(7)),
      F(7, 1, -10000.0, stars(7)),
      F(7, 1, -0.5, "   -0.5"),
      F(7, 1, -0.0, "    0.0"),

      F(6, 2, 999.99, "999.99"),
      F(6, 2, 999.994, "999.99"),
      F(6, 2, 999.996, stars(6)),
      F(6, 2, 1000.0, stars(6)),
      F(6, 2, -99.99, "-99.99"),
      F(6, 2, -99.994, "-99.99"),
      F(6, 2, -99.996, stars(6)),
      F(6, 2, 0.5, "  0.50"),
      F(6, 2, -0.004, "  0.00"),
  });
}

// The 0 before the point goes only when it is the one character too many; a
// zero result never carries a minus sign; the point is always there.
TEST(FieldEditing, LeadingZeroSignOfZeroAndThePoint) {
  expect_fields({
      F(4, 3, 0.5, ".500"),
      F(5, 3, 0.5, "0.500"),
      F(5, 3, -0.5, "-.500"),
      F(6, 3, -0.5, "-0.500"),
      F(4, 3, -0.5, "****"),
      F(3, 3, 0.5, "***"),
      F(4, 3, 1.5, "****"),
      F(4, 3, 0.0, ".000"),
      F(4, 3, -0.0, ".000"),
      F(4, 3, -0.0004, ".000"),
      F(5, 3, -0.0004, "0.000"),
      F(5, 3, -0.0005001, "-.001"),
      F(14, 3, -4.9e-324, "         0.000"),
      F(14, 3, 4.9e-324, "         0.000"),
      F(2, 0, 5.0, "5."),
      F(1, 0, 0.4, "."),
      F(3, 0, -0.6, "-1."),
      F(2, 0, -0.6, "**"),
      F(3, 0, -0.4, " 0."),
  });
}

// An infinity takes the conversion's word "inf" in place of digits, with the
// minus sign before it for minus infinity; a value of any size is converted
// whole and then fitted.
TEST(FieldEditing, InfinitiesAndHugeMagnitudes) {
  expect_fields({
      F(14, 3, inf, blanks(11) + "inf"),
      F(14, 3, -inf, blanks(10) + "-inf"),
      F(6, 2, -inf, "  -inf"),
      F(4, 1, -inf, "-inf"),
      F(3, 1, inf, "inf"),
      F(3, 1, -inf, "***"),
      F(2, 1, inf, "**"),
      F(14, 3, 1e308, stars(14)),
      F(14, 3, DBL_MAX, stars(14)),
      F(14, 3, -DBL_MAX, stars(14)),
      F(14, 3, 1e20, stars(14)),
      F(313, 3, DBL_MAX, dbl_max_digits + ".000"),
      F(320, 3, DBL_MAX, blanks(7) + dbl_max_digits + ".000"),
      F(314, 3, -DBL_MAX, "-" + dbl_max_digits + ".000"),
      F(313, 3, -DBL_MAX, stars(313)),
      F(313, 3, 1e308, e308_digits + ".000"),
      F(312, 3, 1e308, stars(312)),
  });
}

// Many digits after the point are written, not cut short.
TEST(FieldEditing, ManyDigitsAfterThePoint) {
  expect_fields({
      F(160, 120, 1.0, blanks(38) + "1." + std::string(120, '0')),
      F(124, 120, -0.0, blanks(2) + "0." + std::string(120, '0')),
  });
}

TEST(FieldEditing, Integers) {
  expect_fields({
      I(5, 99999, "99999"),
      I(5, 100000, stars(5)),
      I(5, -99999, stars(5)),
      I(5, int32_min, stars(5)),
      I(5, int32_max, stars(5)),
      I(12, int32_min, " -2147483648"),
      I(12, int32_max, "  2147483647"),
      I(11, int32_min, "-2147483648"),
      I(10, int32_min, stars(10)),
      I(10, int32_max, "2147483647"),
      I(1, 0, "0"),
      I(1, 9, "9"),
      I(1, 10, "*"),
      I(1, -1, "*"),
      I(2, -1, "-1"),
  });
}

// Every width up to past the longest number, around every power of ten and
// the ends of the range: the decimal text right-justified, asterisks when it
// does not fit, nothing written outside the field.
TEST(FieldEditing, IntegersOfEveryWidthAreTheirDecimalText) {
  std::vector<std::int32_t> values = {0, 1, -1, int32_min, int32_max, int32_min + 1, int32_max - 1};
  for (std::int64_t p = 10; p <= 1000000000; p *= 10)
    for (const std::int64_t v : {p - 1, p, p + 1, -p + 1, -p, -p - 1})
      values.push_back(static_cast<std::int32_t>(v));
  for (const std::int32_t v : values) {
    const std::string text = std::to_string(v);
    for (int w = 1; w <= 40; ++w) {
      const std::size_t width = static_cast<std::size_t>(w);
      const std::string expected = text.size() > width ? stars(w) : std::string(width - text.size(), ' ') + text;
      ASSERT_EQ(edited(I(w, v, expected)), expected) << "I" << w << " of " << v;
    }
  }
}

// ---------------------------------------------------------------------------
// Field layouts.

std::string shape_of(const recio::FieldLayout& layout) {
  std::string s;
  for (const recio::FieldDescriptor& f : layout.fields()) {
    if (!s.empty()) s += ' ';
    s += f.kind;
    s += std::to_string(f.width);
    if (f.kind == 'F') {
      s += '.';
      s += std::to_string(f.digits);
    }
  }
  return s;
}

int record_length_of(const recio::FieldLayout& layout) {
  int n = 0;
  for (const recio::FieldDescriptor& f : layout.fields()) n += f.width;
  return n;
}

TEST(FieldLayouts, AreExpandedWithRepeatCountsAndBlanksIgnored) {
  struct Case {
    const char* text;
    std::string fields;
    int record_length;
  };
  const std::vector<Case> cases = {
      {orbit_layout, "F14.3 F12.6 F9.6 F7.2 F7.2 F7.2 F7.2 I5", 68},
      {encounter_layout, "F14.3 F7.1 F6.2 F9.4 I5 I5", 46},
      {line_skip_layout, "A76", 76},
      {"(4F7.2,2I5)", "F7.2 F7.2 F7.2 F7.2 I5 I5", 38},
      {"( 4 F7.2 , 2I 5 )", "F7.2 F7.2 F7.2 F7.2 I5 I5", 38},
      {"(F 1 4 . 3,1I5)", "F14.3 I5", 19},
      {"(F14.3, F7.1 ,F6.2,  F9.4,2 I5)", "F14.3 F7.1 F6.2 F9.4 I5 I5", 46},
  };
  for (const Case& c : cases) {
    const recio::FieldLayout layout(c.text);
    EXPECT_TRUE(layout.valid()) << c.text;
    EXPECT_EQ(shape_of(layout), c.fields) << c.text;
    EXPECT_EQ(record_length_of(layout), c.record_length) << c.text;
  }
}

TEST(FieldLayouts, AreReadOncePerText) {
  const recio::FieldLayout& first = recio::layout_for(orbit_layout);
  EXPECT_EQ(&recio::layout_for(orbit_layout), &first);
  EXPECT_EQ(shape_of(first), "F14.3 F12.6 F9.6 F7.2 F7.2 F7.2 F7.2 I5");
}

// A layout is known by its text's characters: a text held where another
// was held before has its own layout.
TEST(FieldLayouts, AreKnownByTheirCharactersWhereverTheyAreHeld) {
  char text[32];
  std::strcpy(text, "(F7.2,I5)");
  EXPECT_EQ(shape_of(recio::layout_for(text)), "F7.2 I5");
  std::strcpy(text, "(I3,2F9.4)");
  EXPECT_EQ(shape_of(recio::layout_for(text)), "I3 F9.4 F9.4");
  EXPECT_EQ(&recio::layout_for("(I3,2F9.4)"), &recio::layout_for(text));
}

TEST_F(FormattedWriteTest, WholeRecords) {
  struct Case {
    const char* name;
    const char* layout;
    std::vector<FieldItem> items;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"orbit record",
       orbit_layout,
       {2451545.0, 5.2034, 0.048, 1.304, 100.5, 273.867, -0.0004, 12},
       "   2451545.000    5.203400 0.048000   1.30 100.50 273.87   0.00   12\n"},
      {"encounter record",
       encounter_layout,
       {1523.5, 12.34, 5.678, -0.01234, 3, 12},
       "      1523.500   12.3  5.68  -0.0123    3   12\n"},
      {"orbit record, every field overflowing",
       orbit_layout,
       {1e308, 123456.0, -10.0, 1e4, -1000.0, 9999.996, -999.996, 123456},
       stars(68) + "\n"},
      {"encounter record with infinities, zeros and the integer extremes",
       encounter_layout,
       {inf, -inf, -0.0, -0.00004, int32_min, 99999},
       "           inf   -inf  0.00   0.0000*****99999\n"},
      {"fewer items than fields: the record ends after the last item",
       orbit_layout,
       {1.0, 2.0, 3.0},
       "         1.000    2.000000 3.000000\n"},
      {"more items than fields: the layout begins a new record",
       "(F7.2,I5)",
       {1.5, 2, 3.5, 4, -5.25},
       "   1.50    2\n   3.50    4\n  -5.25\n"},
      {"a record longer than the first record buffer",
       "(F320.3,2F400.1)",
       {DBL_MAX, -1.5, 2.0},
       blanks(7) + dbl_max_digits + ".000" + blanks(396) + "-1.5" + blanks(397) + "2.0\n"},
      {"repeat counts and blanks in the layout", "( 4 F7.2 , 2I 5 )", {1.0, 2.0, 3.0, 4.0, 5, 6},
       "   1.00   2.00   3.00   4.00    5    6\n"},
  };
  for (const Case& c : cases) {
    recio::reset_run_state_for_tests();
    std::remove("out.dat");
    run([&] {
      open_history();
      recio::formatted_write(2, c.layout, c.items.data(), c.items.size());
      recio::close_unit(2);
    });
    EXPECT_EQ(read_file("out.dat"), c.bytes) << c.name;
  }
}

TEST_F(FormattedWriteTest, RecordsFollowOneAnotherOnTheUnit) {
  run([&] {
    open_history();
    recio::list_write(2, {"header"});
    recio::formatted_write(2, orbit_layout, {2451545.0, 5.2034, 0.048, 1.304, 100.5, 273.867, -0.0004, 12});
    recio::formatted_write(2, encounter_layout, {1523.5, 12.34, 5.678, -0.01234, 3, 12});
    recio::close_unit(2);
  });
  EXPECT_EQ(read_file("out.dat"),
            " header\n"
            "   2451545.000    5.203400 0.048000   1.30 100.50 273.87   0.00   12\n"
            "      1523.500   12.3  5.68  -0.0123    3   12\n");
}

// A unit that cannot be switched to writing (a console unit has no file name
// to reopen): the report shows the layout of the write.
TEST_F(FormattedWriteTest, UnitThatCannotBeSwitchedToWriting) {
  const std::string report = failure_report_of(
      [] { recio::formatted_write(5, orbit_layout, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8}); });
  EXPECT_EQ(report,
            "write start: can't write file\n"
            "apparent state: unit 5 (unnamed)\n"
            "last format: (F14.3,F12.6,F9.6,4F7.2,I5)\n"
            "lately writing sequential formatted external IO\n");
}

// The record layer's own shapes, instantiated here and handed to it for
// every test of this program, as a program hands over those of its
// layouts: the editors of seven field shapes, and of two record layouts.
// The first has a run of F fields before its integer, which a record
// edits in one call; the second is edited whole in one call, its integers
// too.
constexpr const char* own_layout_with_a_run = "(F13.5,F8.3,2F6.1,I6)";
constexpr const char* own_layout_whole = "(F16.8,F4.2,F10.0,2I4)";
const int own_field_shapes[][2] = {{16, 8}, {13, 5}, {11, 7}, {10, 0}, {8, 3}, {6, 1}, {4, 2}};

recio::RecordShapes own_record_shapes() {
  using recio::FieldF;
  using recio::FieldI;
  recio::RecordShapes shapes;
  shapes.fields = {recio::shaped_field<16, 8>(), recio::shaped_field<13, 5>(), recio::shaped_field<11, 7>(),
                   recio::shaped_field<10, 0>(), recio::shaped_field<8, 3>(),  recio::shaped_field<6, 1>(),
                   recio::shaped_field<4, 2>()};
  shapes.records = {
      recio::handed_record_of<FieldF<13, 5>, FieldF<8, 3>, FieldF<6, 1>, FieldF<6, 1>>(),
      recio::handed_record_of<FieldF<16, 8>, FieldF<4, 2>, FieldF<10, 0>, FieldI<4>, FieldI<4>>(),
  };
  return shapes;
}

class OwnShapes : public ::testing::Environment {
 public:
  void SetUp() override { recio::use_record_shapes(own_record_shapes()); }
};
::testing::Environment* const own_shapes = ::testing::AddGlobalTestEnvironment(new OwnShapes);

// A layout of F and I fields, with repeat counts, and items of the types
// its fields take (a text or a double for an F field).
std::string random_layout(std::mt19937_64& random, std::string& types) {
  std::string layout = "(";
  types.clear();
  const int descriptors = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < descriptors; ++i) {
    if (i > 0) layout += ',';
    const int repeat = random() % 3 == 0 ? 2 + static_cast<int>(random() % 3) : 1;
    if (repeat > 1) layout += std::to_string(repeat);
    const bool integer = random() % 3 == 0;
    const int w = 1 + static_cast<int>(random() % 20);
    if (integer) {
      layout += "I" + std::to_string(w);
    } else {
      int d = static_cast<int>(random() % 8);
      int width = w;
      if (random() % 2 == 0) {
        width = own_field_shapes[random() % 7][0];
        d = own_field_shapes[random() % 7][1];
        if (d + 2 > width) d = width - 2;
      }
      layout += "F" + std::to_string(width) + "." + std::to_string(d);
    }
    for (int k = 0; k < repeat; ++k) types += integer ? 'i' : (random() % 4 == 0 ? 'r' : 't');
  }
  return layout + ")";
}

TEST_F(PreparedRecordTest, RandomLayoutsAndValuesWriteTheRecordsOfFormattedWrite) {
  std::mt19937_64 random(20261219);
  for (const char* layout : {own_layout_with_a_run, own_layout_whole}) {
    const std::string types = layout == own_layout_with_a_run ? "tttti" : "tttii";
    std::vector<BoundValue> values(types.size());
    expect_alike(layout, values, random, types, 400);
  }
  for (int n = 0; n < 150; ++n) {
    std::string types;
    const std::string layout = random_layout(random, types);
    std::vector<BoundValue> values(types.size());
    expect_alike(layout, values, random, types, 40);
  }
}

// The layouts with an editor made for their shapes take it, the items'
// values written from variables too (a plain double as a value read from
// no text): a program whose layouts stopped taking them would only be
// slower.  Layouts and items that the format does not take are written by
// formatted_write itself, records and failures alike.
TEST_F(PreparedRecordTest, LayoutsWithARecordEditorArePreparedAndOthersWrittenByFormattedWrite) {
  recio::DecimalValue x;
  double r = 1.5;
  std::int32_t n = 12;
  EXPECT_EQ(recio::FormattedRecord(own_layout_with_a_run, {x, x, x, x, n}).leading_run().in_one_call(), 4u);
  EXPECT_EQ(recio::FormattedRecord(own_layout_whole, {x, x, x, n, n}).leading_run().in_one_call(), 5u);
  const recio::FormattedRecord with_a_double(own_layout_whole, {x, r, x, n, n});
  EXPECT_TRUE(with_a_double.prepared());
  EXPECT_EQ(with_a_double.leading_run().in_one_call(), 5u);
  // Prepared field by field: a layout of other shapes.
  const recio::FormattedRecord other_shapes("(F7.2,I5,F30.3,I20)", {r, n, x, n});
  EXPECT_TRUE(other_shapes.prepared());
  EXPECT_EQ(other_shapes.leading_run().in_one_call(), 0u);
  struct Case {
    const char* name;
    const char* layout;
    std::vector<recio::BoundItem> items;
  };
  const std::vector<Case> cases = {
      {"more items than fields", "(F7.2,I5)", {r, n, r}},
      {"a real for an I field", "(F7.2,I5)", {r, r}},
      {"an integer for an F field", "(F7.2,I5)", {n, n}},
      {"an A field", "(A5)", {r}},
      {"a layout that is no layout", "(F7.2,", {r}},
      {"a record longer than the prepared ones", "(F200.1,F100.2)", {r, x}},
  };
  for (const Case& c : cases) {
    const recio::FormattedRecord record(c.layout, c.items.data(), c.items.size());
    EXPECT_FALSE(record.prepared()) << c.name;
    std::vector<FieldItem> items;
    for (const recio::BoundItem& it : c.items) items.push_back(it.current());
    const auto write_by = [&](bool prepared) {
      start_new_run();
      std::remove("out.dat");
      std::string report;
      try {
        open_history();
        if (prepared) record.write(2);
        else recio::formatted_write(2, c.layout, items.data(), items.size());
        recio::close_unit(2);
      } catch (const RunEnded& e) {
        report = e.report;
      }
      return report + "|" + read_file("out.dat");
    };
    EXPECT_EQ(write_by(true), write_by(false)) << c.name;
  }
}

TEST_F(HandedRecordTest, RandomFieldsWriteTheRecordsOfTheBoundItems) {
  std::mt19937_64 random(20261220);
  struct Case {
    const char* layout;
    const char* types;
  };
  const Case own_cases[] = {
      {own_layout_whole, "tttii"},        // the whole record in one call
      {own_layout_with_a_run, "tttti"},   // its four F fields in one call
      {own_layout_whole, "trtii"},        // a plain double among them
      {own_layout_whole, "ttt"},          // fewer items than fields
      {"(F9.4,F14.3,I20)", "tti"},        // other shapes, a wide I field
      {"(F16.8,F4.2,F10.0,F5.1,2I4)", "ttttii"},
  };
  for (const Case& c : own_cases) expect_alike(c.layout, c.types, random, 3000);
  for (int n = 0; n < 150; ++n) {
    std::string types;
    const std::string layout = random_layout(random, types);
    expect_alike(layout, types, random, 40);
  }
}

// The one-call editor made for a run of leading F fields takes them, and
// one made for the whole record, its integers too, takes that; a layout
// whose leading fields have no such editor is edited field by field (the
// test above compares both with the bound items' writes).  So do the runs
// of a format asked for (objhist-all's).
TEST_F(HandedRecordTest, LeadingFieldsInOneCallWhereTheLayoutHasAnEditorForThem) {
  recio::DecimalValue x;
  double r = 1.5;
  std::int32_t n = 12;
  struct Case {
    const char* name;
    std::size_t in_one_call;
    recio::FormattedRecord record;
  };
  const Case cases[] = {
      {"a run of F fields before an integer", 4, recio::FormattedRecord(own_layout_with_a_run, {x, x, x, x, n})},
      {"the whole record", 5, recio::FormattedRecord(own_layout_whole, {x, x, x, n, n})},
      {"a plain double among the values", 5, recio::FormattedRecord(own_layout_whole, {x, r, x, n, n})},
      {"a plain double in the run", 4, recio::FormattedRecord(own_layout_with_a_run, {x, r, x, x, n})},
      {"one integer fewer", 0, recio::FormattedRecord(own_layout_whole, {x, x, x, n})},
      {"a run of no editor's", 0, recio::FormattedRecord("(F13.5,F8.3,2F6.1,F6.1,I6)", {x, x, x, x, x, n})},
      {"fewer items than the run", 0, recio::FormattedRecord(own_layout_with_a_run, {x, x, x})},
      {"other widths", 0, recio::FormattedRecord("(F16.8,F4.2,F10.0,2I5)", {x, x, x, n, n})},
      {"the layout's own items", 5, recio::FormattedRecord(own_layout_whole)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.record.leading_run().in_one_call(), c.in_one_call) << c.name;
  const recio::FormattedRecord whole(own_layout_whole);
  EXPECT_EQ(whole.run(0, 5).in_one_call(), 5u);
  EXPECT_EQ(whole.run(0, 3).in_one_call(), 0u);
  EXPECT_EQ(recio::FormattedRecord(own_layout_with_a_run).run(0, 4).in_one_call(), 4u);
}

// The failures of the writes that formatted_write makes, and of a unit
// that cannot be written, are those of write(unit).
TEST_F(HandedRecordTest, FailuresAreThoseOfTheBoundItemsWrites) {
  std::mt19937_64 random(20261221);
  struct Case {
    const char* name;
    const char* layout;
    const char* types;
    int unit;
  };
  const Case cases[] = {
      {"more items than fields", "(F7.2,I5)", "tit", 2},
      {"a real for an I field", "(F7.2,I5)", "tr", 2},
      {"an integer for an F field", "(F7.2,I5)", "ii", 2},
      {"an A field", "(A5)", "t", 2},
      {"a layout that is no layout", "(F7.2,", "r", 2},
      {"a record longer than the prepared ones", "(F200.1,F100.2)", "rt", 2},
      {"a unit that cannot be switched to writing", encounter_layout, "ttttii", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_alike(c.layout, c.types, random, 5, c.unit);
  }
}

// ---------------------------------------------------------------------------
// The line skip.

class LineSkipTest : public RecordIoTest {
 protected:
  static constexpr std::size_t text_length = 50;
  static constexpr std::size_t guard = 16;

  // One line skip on the unit (the listing's by default); gives the 50 characters stored and checks that
  // nothing beyond them was touched.
  std::string skip_line(int unit = 1) {
    std::vector<char> text(text_length + guard, '#');
    recio::formatted_read(unit, line_skip_layout, text.data(), text_length);
    for (std::size_t i = text_length; i < text.size(); ++i) EXPECT_EQ(text[i], '#') << "wrote past the text";
    return std::string(text.data(), text_length);
  }

  std::int32_t read_integer() {
    std::int32_t v = 0;
    recio::list_read(1, {recio::item(v)}, recio::EndBranch::none);
    return v;
  }

  static std::string report_at_unit_1(const std::string& cause, const std::string& name = "listing.sal") {
    return cause + "\napparent state: unit 1 named " + name +
           "\nlast format: (A76)\nlately reading sequential formatted external IO\n";
  }
};

// A line of n characters whose every position can be told apart.
std::string line_of(std::size_t n) {
  static const std::string cycle = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += cycle[i % cycle.size()];
  return s;
}

// Characters 27 to 76 of the line, blank-filled.
std::string stored_text_of(const std::string& line) {
  std::string s = line.size() > 26 ? line.substr(26, 50) : std::string();
  s.resize(50, ' ');
  return s;
}

// Each skip consumes its line whole, and only it: the second skip takes the
// line that is no number, so the list read finds 42 at the start of the
// third line.
TEST_F(LineSkipTest, ConsumesExactlyOneLine) {
  struct Case {
    std::size_t length;
    const char* record_end;
  };
  const std::vector<Case> cases = {
      {0, "\n"},   {10, "\n"},   {26, "\n"},   {27, "\n"},   {75, "\n"},   {76, "\n"},
      {77, "\n"},  {200, "\n"},  {0, "\r\n"},  {30, "\r\n"}, {75, "\r\n"}, {76, "\r\n"},
      {200, "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line of " + std::to_string(c.length) + (c.record_end[0] == '\r' ? " with CR LF" : " with LF"));
    const std::string line = line_of(c.length);
    const std::string end = c.record_end;
    recio::reset_run_state_for_tests();
    try {
      open_listing(line + end + "no number here" + end + "42" + end);
      EXPECT_EQ(skip_line(), stored_text_of(line));
      EXPECT_EQ(skip_line(), blanks(50));
      EXPECT_EQ(read_integer(), 42);
      recio::close_unit(1);
    } catch (const RunEnded& e) {
      ADD_FAILURE() << "the run ended:\n" << e.report;
    }
  }
}

// Where the listing ends: before the field of a skip is complete ("fmt"), or
// in its end phase, so that the next skip finds the unit at its end ("read
// start").  Each row gives the line skips that succeed before the failing one.
struct ListingEndCase {
  const char* name;
  std::string listing;
  int skips_that_succeed;
  std::string cause;
};

void PrintTo(const ListingEndCase& c, std::ostream* os) { *os << c.name; }

class LineSkipAtTheEnd : public LineSkipTest, public ::testing::WithParamInterface<ListingEndCase> {};

TEST_P(LineSkipAtTheEnd, ReportsEndOfFile) {
  const ListingEndCase& c = GetParam();
  const std::string report = failure_report_of([&] {
    open_listing(c.listing);
    for (int i = 0; i < c.skips_that_succeed; ++i) skip_line();
    skip_line();
  });
  EXPECT_EQ(report, report_at_unit_1(c.cause));
}

INSTANTIATE_TEST_SUITE_P(
    Listings, LineSkipAtTheEnd,
    ::testing::Values(
        ListingEndCase{"Empty", "", 0, "fmt: end of file"},
        ListingEndCase{"LastLineOf3WithoutLf", "abc", 0, "fmt: end of file"},
        ListingEndCase{"LastLineOf75WithoutLf", line_of(75), 0, "fmt: end of file"},
        ListingEndCase{"LastLineOf76WithoutLf", line_of(76), 1, "read start: end of file"},
        ListingEndCase{"LastLineOf77WithoutLf", line_of(77), 1, "read start: end of file"},
        ListingEndCase{"LastLineOf200WithoutLf", line_of(200), 1, "read start: end of file"},
        ListingEndCase{"LastLineOf76EndingInLoneCr", line_of(76) + "\r", 1, "read start: end of file"},
        ListingEndCase{"OneLineWithLf", "header\n", 1, "fmt: end of file"},
        ListingEndCase{"TwoLinesWithCrLf", "header one\r\nheader two\r\n", 2, "fmt: end of file"},
        ListingEndCase{"CtrlZWithinTheField", "ab\x1A" "cd\n42\n", 0, "fmt: end of file"},
        ListingEndCase{"CtrlZAfterTheField", line_of(80) + "\x1A" "cd\n42\n", 1, "read start: end of file"}),
    [](const ::testing::TestParamInfo<ListingEndCase>& info) { return std::string(info.param.name); });

TEST_F(LineSkipTest, LastLineOf76CharactersWithoutLfIsRead) {
  const std::string line = line_of(76);
  const std::string report = failure_report_of([&] {
    open_listing(line);
    EXPECT_EQ(skip_line(), stored_text_of(line));
    read_integer();
  });
  EXPECT_EQ(report,
            "read start: end of file\n"
            "apparent state: unit 1 named listing.sal\n"
            "last format: list io\n"
            "lately reading sequential formatted external IO\n");
}

// A listing that was missing is created empty by the open (for writing only)
// and then switched to reading by the line skip, which meets its end.
TEST_F(LineSkipTest, MissingListing) {
  const std::string report =
      failure_report_of([&] {
    recio::open_unit(1, "missing.sal", 11, nullptr, nullptr);
    skip_line();
  });
  EXPECT_EQ(report, report_at_unit_1("fmt: end of file", "missing.sal"));
  struct stat st {};
  ASSERT_EQ(::stat("missing.sal", &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

// Standard output cannot be switched to reading.
TEST_F(LineSkipTest, UnitThatCannotBeSwitchedToReading) {
  const std::string report = failure_report_of([&] { skip_line(6); });
  EXPECT_EQ(report,
            "read start: can't read file\n"
            "apparent state: unit 6 (unnamed)\n"
            "last format: (A76)\n"
            "lately reading sequential formatted external IO\n");
}

// ---------------------------------------------------------------------------
// The remembered format lasts from the start of a formatted statement to its
// end; afterwards a failure report has no format line until a list statement
// starts.  The later failure is an open on a directory.

namespace statements {

void skip() {
  char text[50];
  recio::formatted_read(1, line_skip_layout, text, sizeof text);
}
void read_integer() {
  std::int32_t v = 0;
  recio::list_read(1, {recio::item(v)}, recio::EndBranch::none);
}
void write_record() {
  recio::open_unit(2, "out.dat", 7, "unknown", "append");
  recio::formatted_write(2, encounter_layout, {1523.5, 12.34, 5.678, -0.01234, 3, 12});
}

}  // namespace statements

struct AfterStatementsCase {
  const char* name;
  std::vector<void (*)()> statements;
  std::string format_and_state_lines;
};

void PrintTo(const AfterStatementsCase& c, std::ostream* os) { *os << c.name; }

class FormatAfterTheStatement : public RecordIoTest, public ::testing::WithParamInterface<AfterStatementsCase> {};

TEST_P(FormatAfterTheStatement, InTheReportOfALaterOpenFailure) {
  const AfterStatementsCase& c = GetParam();
  ASSERT_EQ(::mkdir("adir", 0755), 0);
  const std::string report = failure_report_of([&] {
    open_listing("7\n7\n7\n");
    for (void (*statement)() : c.statements) statement();
    recio::open_unit(3, "adir", 4, nullptr, nullptr);
  });
  EXPECT_EQ(report, "open: Is a directory\napparent state: unit 3 named adir\n" + c.format_and_state_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, FormatAfterTheStatement,
    ::testing::Values(
        AfterStatementsCase{"LineSkip", {statements::skip}, "lately reading sequential formatted external IO\n"},
        AfterStatementsCase{"FormattedWrite", {statements::write_record},
                            "lately writing sequential formatted external IO\n"},
        AfterStatementsCase{"ListReadThenLineSkip", {statements::read_integer, statements::skip},
                            "lately reading sequential formatted external IO\n"},
        AfterStatementsCase{"ListReadThenFormattedWrite", {statements::read_integer, statements::write_record},
                            "lately writing sequential formatted external IO\n"},
        AfterStatementsCase{"LineSkipThenListRead", {statements::skip, statements::read_integer},
                            "last format: list io\nlately reading sequential formatted external IO\n"}),
    [](const ::testing::TestParamInfo<AfterStatementsCase>& info) { return std::string(info.param.name); });

}  // namespace

// A record made in place in a unit's buffer takes room there only when the
// record and its line end fit in what is left: otherwise the buffer is
// handed to the system first, as a copied record would have it.
TEST_F(FormattedWriteTest, RoomForARecordMadeInPlaceHoldsItsLineEnd) {
  const std::size_t buffer = recio::ByteStream::write_buffer_size;
  const std::size_t le = platform::line_end_length;
  struct Case {
    std::size_t left;    // the bytes left in the buffer
    std::size_t length;  // the record's
    bool room;
  };
  const Case cases[] = {
      {100, 100 - le, true}, {100, 101 - le, false}, {100, 100, false},
      {100, 0, true},        {le, 0, true},          {le, 1, false},
      {buffer, 200, true},
  };
  for (const Case& c : cases) {
    run([&] {
      start_new_run();
      std::remove("out.dat");
      open_history();
      recio::ByteStream& stream = recio::unit_stream(2);
      // Records that leave c.left bytes of the buffer, the last of them
      // of the rest under the largest one.
      std::size_t used = 0;
      const std::string filler(1000, 'x');
      while (buffer - used > c.left) {
        const std::size_t n = std::min<std::size_t>(1000, buffer - used - c.left) - le;
        ASSERT_TRUE(stream.put_record(filler.data(), n));
        used += n + le;
      }
      char* const room = recio::record_room(2, c.length);
      EXPECT_EQ(room != nullptr, c.room) << c.left << " " << c.length;
      if (room != nullptr) {
        std::memset(room, 'r', c.length);
        recio::hand_over_record_in_room(2, c.length);
      }
      recio::close_unit(2);
      const std::string written = read_file("out.dat");
      EXPECT_EQ(written.size(), used + (room != nullptr ? c.length + le : 0));
      if (room != nullptr) {
        EXPECT_EQ(written.substr(used), std::string(c.length, 'r') + platform::line_end);
      }
    });
  }
}
