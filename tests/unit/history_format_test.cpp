// The editors and readers made for the history layouts (extract/
// history_format.cpp): every one gives the fields of the record layer's
// reference editors (edit_fixed and the general reads) on random values and
// texts, and the history layouts take them: a layout that stopped taking
// its editors or readers would only be slower, which nothing else shows.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/history_format.h"
#include "extract/history_records.h"
#include "recio/numbers/decimal_value.h"
#include "recio/format/field_edit.h"
#include "recio/format/formatted_records.h"
#include "recio/listread/list_records.h"
#include "recio/format/record_shapes.h"
#include "support/in_process.h"
#include "support/record_writes.h"
#include "support/shaped_fields.h"

namespace {

using testing_support::expect_shape_alike;
using testing_support::expect_shape_takes;
using testing_support::from_double;
using testing_support::from_room;
using testing_support::in_room;

class HistoryFormat : public ::testing::Environment {
 public:
  void SetUp() override { extract::use_history_format(); }
};
::testing::Environment* const history_format = ::testing::AddGlobalTestEnvironment(new HistoryFormat);

const std::vector<recio::ShapedField>& history_fields() { return extract::history_shapes().fields; }

// Every field of both history layouts has the editors made for its shape.
TEST(HistoryFormat, EveryFieldOfTheHistoryLayoutsHasTheEditorsOfItsShape) {
  for (const char* layout : {extract::orbit_record_layout, extract::encounter_record_layout})
    for (const recio::FieldDescriptor& f : recio::layout_for(layout).fields()) {
      if (f.kind != 'F') continue;
      EXPECT_NE(recio::padded_text_editor(f.width, f.digits), &recio::edit_fixed_padded_text)
          << layout << " F" << f.width << "." << f.digits;
      EXPECT_NE(recio::shaped_kept_editor(f.width, f.digits), nullptr) << layout;
    }
  // A shape of no history field has none.
  EXPECT_EQ(recio::padded_text_editor(13, 5), &recio::edit_fixed_padded_text);
  EXPECT_EQ(recio::shaped_kept_editor(13, 5), nullptr);
}

// The listings' values take the direct form of their history shape, also
// at a tie of the dropped digits (told by the nearest double) and for
// zeros.  Texts the direct form leaves go on to the other forms.
struct DirectCase {
  const char* text;
  int w, d;
  bool direct;
  const char* field;
};

TEST(HistoryFormat, ListingValuesTakeTheDirectFormOfTheirShape) {
  const DirectCase cases[] = {
      {"19.884653", 12, 6, true, "   19.884653"},
      {"0.064918", 9, 6, true, " 0.064918"},
      {"26.4296", 7, 2, true, "  26.43"},
      {"2451545.500", 14, 3, true, "   2451545.500"},
      {"44.06", 7, 1, true, "   44.1"},
      {"-0.44903", 9, 4, true, "  -0.4490"},
      {"17.800", 6, 2, true, " 17.80"},
      {"12.205", 6, 2, true, " 12.21"},  // a tie: 12.205 is held as 12.2050000000000000711
      {"44.05", 7, 1, true, "   44.0"},  // 44.05 is held as 44.0499999999999971578
      {"-0.005", 6, 2, true, " -0.01"},  // a tie held above: rounded up, its sign kept
      {"0.995", 6, 2, true, "  0.99"},   // held as 0.99499999999999999556
      {"1.995", 7, 2, true, "   2.00"},  // a tie held above, carried through 9s and the point
      {"99.95", 7, 1, true, "  100.0"},  // the same carried out of the first digit
      {"-1234567.12350", 14, 3, true, "  -1234567.123"},  // a tie of 14 digits, held below
      {"0.125", 6, 2, true, "  0.12"},   // a tie held exactly: to the even digit
      {"-0.375", 6, 2, true, " -0.38"},
      {"44.25", 7, 1, true, "   44.2"},
      {"-2451545.0625", 14, 3, true, "  -2451545.062"},
      {"0.96875", 9, 4, true, "   0.9688"},
      {"-0.0078125", 9, 6, true, "-0.007812"},
      {"0.4450", 6, 2, true, "  0.45"},  // 0.445 is held as 0.44500000000000000666
      {"-0.00005", 9, 4, true, "  -0.0001"},  // held above
      {"-0.0000005", 12, 6, true, "    0.000000"},  // held below: rounded down to a zero, no sign
      {"-0.0000005", 9, 6, true, " 0.000000"},
      {"0.00015", 9, 4, true, "   0.0001"},   // held below
      {"9.9996", 9, 4, true, "   9.9996"},
      {"19.99996", 9, 4, true, "  20.0000"},  // a carry through five 9s and the point
      {"-0.99996", 9, 4, true, "  -1.0000"},  // through the zero before the point
      {"-0.09996", 9, 4, true, "  -0.1000"},
      {"39.999", 7, 2, true, "  40.00"},
      {"-89.96", 7, 1, true, "  -90.0"},
      {"9.99996", 9, 4, true, "  10.0000"},  // a carry out of the first digit
      {"2451545.9996", 14, 3, true, "   2451546.000"},  // more than 8 kept characters
      {"0.0999995", 12, 6, true, "    0.100000"},
      {"999.96", 7, 1, true, " 1000.0"},   // carried out of the first digit
      {"-999.96", 7, 1, true, "-1000.0"},   // the same, filling the field
      {"-0.00004", 9, 4, true, "   0.0000"},
      {"0.000", 14, 3, true, "         0.000"},
      {"-0.000", 7, 2, true, "   0.00"},
      {"-0.006", 7, 2, true, "  -0.01"},
      {"0.996", 7, 2, true, "   1.00"},
      {"199.96", 7, 1, true, "  200.0"},
      {"+3.2500", 9, 4, true, "   3.2500"},
      {"9.96", 7, 1, true, "   10.0"},     // a carry into a new first digit
      {"99.99", 7, 1, true, "  100.0"},
      {"-99.99", 6, 2, true, "-99.99"},
      {"-100.00", 6, 2, true, "******"},  // too wide: asterisks
      {"-100.0", 6, 2, false, ""},         // fewer places than the field
      {"+3.25", 9, 4, false, ""},          // fewer places than the field
      {"1.5E+00", 9, 4, false, ""},        // an exponent
      {"007.25", 7, 2, false, ""},         // a leading zero
      {".25", 7, 2, false, ""},            // no digit before the point
      {"12", 7, 2, false, ""},             // no point
      {"12345678.1234567", 14, 3, true, "  12345678.123"},  // 16 bytes
      {"-1234567.1234567", 14, 3, true, "  -1234567.123"},
      {"1234567.123456789", 14, 3, false, ""},  // more than 16 bytes
  };
  std::mt19937_64 random(20261221);
  for (const DirectCase& c : cases) {
    const std::string text = c.text;
    const std::vector<unsigned char> room = in_room(text, random);
    std::string out(static_cast<std::size_t>(c.w), '?');
    const recio::KeptTextEditor kept = recio::shaped_kept_editor(c.w, c.d);
    ASSERT_NE(kept, nullptr) << "F" << c.w << "." << c.d;
    EXPECT_EQ(kept(room.data(), text.size(), out.data()), c.direct) << text << " F" << c.w << "." << c.d;
    if (c.direct) {
      EXPECT_EQ(out, c.field) << text << " F" << c.w << "." << c.d;
    }
    EXPECT_EQ(from_room(room, text.size(), c.w, c.d), from_double(text, c.w, c.d)) << text;
  }
  // A value read from no text is edited from its double.
  for (const recio::ShapedField& s : history_fields())
    for (const double x : {0.0, -0.0, 2451545.5, -0.44903, 1e300, -12.125, 99999.96})
      testing_support::expect_value_alike(x, s);
}

// The exact ties, the ties that are no doubles and the carries past 9s of
// every history shape: each editor made for the shape gives the field of
// the reference, and its direct form takes every text it should.
TEST(HistoryFormat, TiesAndCarriesOfEveryShapeAlike) {
  std::mt19937_64 random(20261223);
  for (const recio::ShapedField& s : history_fields()) {
    const auto check = [&](const std::string& t) {
      if (t.size() <= recio::kept_text_room) expect_shape_alike(t, in_room(t, random), s);
      expect_shape_takes(t, s, random);
    };
    testing_support::for_exact_ties_of(s, random, check);
    testing_support::for_inexact_ties_of(s, random, check);
  }
}

// Random texts of every form a read takes, and random doubles.
TEST(HistoryFormat, RandomTextsAndValuesAlike) {
  std::mt19937_64 random(20261225);
  for (const recio::ShapedField& s : history_fields()) {
    for (int n = 0; n < 20000; ++n) {
      const std::string t = testing_support::random_number_text(random);
      expect_shape_alike(t, in_room(t, random), s);
    }
    for (int n = 0; n < 2000; ++n) {
      const double x = std::ldexp(static_cast<double>(random() % 100000007), static_cast<int>(random() % 50) - 30);
      testing_support::expect_value_alike(random() % 2 ? -x : x, s);
    }
  }
}

// The history layouts take the editors made for their shapes: the whole
// encounter record in one call as both tools write it, and objhist-all's
// run of an orbit record's elements; the orbit record objhist writes is
// edited field by field.
TEST(HistoryFormat, HistoryLayoutsTakeTheirRecordEditors) {
  recio::DecimalValue x;
  double r = 1.5;
  std::int32_t n = 12;
  struct Case {
    const char* name;
    std::size_t in_one_call;
    recio::FormattedRecord record;
  };
  const Case cases[] = {
      {"the encounter record", 6, recio::FormattedRecord(extract::encounter_record_layout, {x, x, x, x, n, n})},
      {"the encounter record of its layout", 6, recio::FormattedRecord(extract::encounter_record_layout)},
      {"a plain double among its values", 6,
       recio::FormattedRecord(extract::encounter_record_layout, {x, r, x, x, n, n})},
      {"one integer fewer: its values", 4, recio::FormattedRecord(extract::encounter_record_layout, {x, x, x, x, n})},
      {"other widths of its integers", 4, recio::FormattedRecord("(F14.3,F7.1,F6.2,F9.4,2I6)", {x, x, x, x, n, n})},
      {"the orbit record", 0, recio::FormattedRecord(extract::orbit_record_layout, {x, x, x, x, x, x, x, n})},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.record.prepared()) << c.name;
    EXPECT_EQ(c.record.leading_run().in_one_call(), c.in_one_call) << c.name;
  }
  EXPECT_EQ(recio::FormattedRecord(extract::orbit_record_layout).run(1, 6).in_one_call(), 6u);
}

// The listings' records as both tools read them, an encounter (four values,
// two objects) and an element record (an object, six values), have readers
// of their own.
TEST(HistoryFormat, ListingRecordsHaveReadersOfTheirShapes) {
  EXPECT_NE(recio::handed_fields_reader(6, 0x30), nullptr);
  EXPECT_NE(recio::handed_fields_reader(7, 0x01), nullptr);
  EXPECT_EQ(recio::handed_fields_reader(6, 0x20), nullptr);
}

using PreparedHistoryRecords = testing_support::PreparedRecordTest;
using HandedHistoryRecords = testing_support::HandedRecordTest;

TEST_F(PreparedHistoryRecords, RandomValuesWriteTheRecordsOfFormattedWrite) {
  std::mt19937_64 random(20261219);
  for (const char* layout : {extract::orbit_record_layout, extract::encounter_record_layout}) {
    const std::string types = layout == extract::orbit_record_layout ? "ttttttti" : "ttttii";
    std::vector<testing_support::BoundValue> values(types.size());
    expect_alike(layout, values, random, types, 400);
  }
}

TEST_F(HandedHistoryRecords, RandomFieldsWriteTheRecordsOfTheBoundItems) {
  std::mt19937_64 random(20261220);
  struct Case {
    const char* layout;
    const char* types;
  };
  const Case cases[] = {
      {extract::encounter_record_layout, "ttttii"},  // the encounter pass's: the whole record in one call
      {extract::orbit_record_layout, "ttttttti"},    // no one-call editor for its seven F fields
      {extract::encounter_record_layout, "trttii"},  // a plain double among them
      {extract::encounter_record_layout, "tttt"},    // fewer items than fields
      {"(F14.3,F7.1,F6.2,F9.4,F5.1,2I5)", "tttttii"},
  };
  for (const Case& c : cases) expect_alike(c.layout, c.types, random, 3000);
}

// The records of an encounter listing and of element records, handed over
// by runs of reads with the readers made for their shapes and with the
// general reader: the same fields, record by record.
class HandedListingRecords : public testing_support::RecordIoTest {
 protected:
  // Every record handed over, field by field: its text, or its value.
  class Collector final : public recio::RecordTaker {
   public:
    Collector(std::size_t count, std::string& out) : count_(count), out_(out) {}
    void take(const recio::HandedField* fields) override {
      for (std::size_t i = 0; i < count_; ++i) {
        const recio::HandedField& f = fields[i];
        out_ += f.decimal != nullptr ? "=" + std::to_string(f.decimal->value())
                                     : std::string(reinterpret_cast<const char*>(f.text), f.length);
        out_ += "/" + std::to_string(f.integer) + " ";
      }
      out_ += "\n";
    }

   private:
    std::size_t count_;
    std::string& out_;
  };

  std::string handed_over(const std::string& listing, const std::string& kinds, bool shaped) {
    start_new_run();
    if (shaped) extract::use_history_format();
    else recio::use_record_shapes(recio::RecordShapes{});
    std::vector<recio::DecimalValue> decimals(kinds.size());
    std::vector<std::int32_t> integers(kinds.size());
    std::vector<recio::ListItem> items;
    for (std::size_t i = 0; i < kinds.size(); ++i)
      items.push_back(kinds[i] == 'i' ? recio::item(integers[i]) : recio::item(decimals[i]));
    std::string out;
    Collector collector(kinds.size(), out);
    open_listing(listing);
    recio::ReadStatus status = recio::ReadStatus::ok;
    while (status != recio::ReadStatus::end_of_file)
      recio::list_read_handing_over(1, items.data(), items.size(), recio::EndBranch::taken, SIZE_MAX, collector,
                                    status);
    recio::close_unit(1);
    extract::use_history_format();
    return out;
  }
};

std::string random_field(char kind, std::mt19937_64& random) {
  if (kind == 'i') return std::to_string(static_cast<int>(random() % 2000) - 100);
  if (random() % 16 == 0) return "1." + std::string(40, '3');  // too long to be kept as a text
  std::string t = random() % 3 == 0 ? "-" : "";
  t += std::to_string(random() % 100000) + "." + std::to_string(random() % 10000000);
  if (random() % 8 == 0) t += "E+0" + std::to_string(random() % 10);
  return t;
}

TEST_F(HandedListingRecords, ReadersOfTheShapesHandOverTheFieldsOfTheGeneralReader) {
  std::mt19937_64 random(20261226);
  for (const std::string kinds : {"ddddii", "idddddd"}) {
    std::string listing;
    for (int n = 0; n < 3000; ++n) {
      for (const char k : kinds) listing += (random() % 3 == 0 ? "   " : " ") + random_field(k, random);
      listing += "\n";
    }
    std::string general;
    try {
      general = handed_over(listing, kinds, false);
    } catch (const testing_support::RunEnded& e) {
      FAIL() << e.report;
    }
    EXPECT_EQ(std::count(general.begin(), general.end(), '\n'), 3000) << kinds;
    EXPECT_EQ(handed_over(listing, kinds, true), general) << kinds;
  }
}

}  // namespace
