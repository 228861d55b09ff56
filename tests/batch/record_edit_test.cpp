// The history records as objhist-all edits them through the record format:
// each field at its place, runs of fields in one call as field by field,
// and a shared field (a snapshot's time) the field of the value it is asked
// for, also after the value changes.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/record_edit.h"
#include "extract/history_format.h"
#include "extract/history_records.h"
#include "recio/format/field_edit.h"
#include "recio/format/formatted_records.h"
#include "recio/listread/list_records.h"

namespace {

// The editors made for the history layouts, handed to the record layer as
// objhist-all hands them at its start.
class HistoryFormat : public ::testing::Environment {
 public:
  void SetUp() override { extract::use_history_format(); }
};
::testing::Environment* const history_format = ::testing::AddGlobalTestEnvironment(new HistoryFormat);

constexpr char layout[] = "(F14.3,F12.6,F9.6,4F7.2,I5)";

recio::DecimalValue read_from(const std::string& text) {
  unsigned char room[recio::DecimalValue::text_room] = {};
  std::memcpy(room, text.data(), text.size());
  recio::DecimalValue v;
  v.set_text(room, text.size());
  return v;
}

std::string field_of(const char* record, const recio::FormattedRecord& format, std::size_t field) {
  return std::string(record + format.start(field), format.width(field));
}

recio::HandedField value_field(const recio::DecimalValue& v) {
  recio::HandedField f;
  f.decimal = &v;
  return f;
}

recio::HandedField integer_field(std::int32_t v) {
  recio::HandedField f;
  f.integer = v;
  return f;
}

// Edits the field at place field from handed alone.
void edit_alone(const recio::FormattedRecord& format, std::size_t field, const recio::HandedField& handed,
                char* record) {
  format.run(field, 1).edit(&handed, record);
}

TEST(RecordFormat, FieldsAtTheirPlacesAsTheLayoutEditsThem) {
  const recio::FormattedRecord format(layout);
  ASSERT_EQ(format.length(), 14u + 12 + 9 + 4 * 7 + 5);
  const std::string texts[] = {"2451545.500", "19.884653", "0.064918", "26.4296", "-0.005", "12.205", "1.5E+02"};
  const recio::DecimalValue values[] = {read_from(texts[0]), read_from(texts[1]), read_from(texts[2]),
                                        read_from(texts[3]), read_from(texts[4]), read_from(texts[5]),
                                        read_from(texts[6])};
  std::string record(format.length(), '?');
  std::vector<recio::HandedField> fields;
  for (std::size_t i = 0; i < 7; ++i) fields.push_back(value_field(values[i]));
  fields.push_back(integer_field(17));
  for (std::size_t i = 0; i < 8; ++i) edit_alone(format, i, fields[i], record.data());
  std::string whole(format.length(), '!');
  format.run(0, 8).edit(fields.data(), whole.data());
  EXPECT_EQ(record, whole);
  EXPECT_EQ(record, "   2451545.500   19.884653 0.064918  26.43  -0.01  12.21 150.00   17");
}

TEST(SharedField, TheFieldOfEachValueAskedFor) {
  const recio::FormattedRecord format(layout);
  batch::SharedField time(format, 0);
  std::mt19937_64 random(7);
  const std::string texts[] = {"0.000", "0.500", "0.500", "1.000", "100000.0005", "-2.5", "1.0E+03", "0.500"};
  for (int round = 0; round < 3; ++round) {
    for (const std::string& text : texts) {
      const recio::DecimalValue v = read_from(text);
      std::string alone(format.length(), ' ');
      edit_alone(format, 0, value_field(v), alone.data());
      EXPECT_EQ(std::string(time.edit(v), 14), field_of(alone.data(), format, 0)) << text;
    }
    // Values read from no text, between those read from texts.
    const recio::DecimalValue plain(static_cast<double>(random() % 100000) / 8);
    std::string alone(format.length(), ' ');
    edit_alone(format, 0, value_field(plain), alone.data());
    EXPECT_EQ(std::string(time.edit(plain), 14), field_of(alone.data(), format, 0));
  }
}

// The F fields of both history records are edited by editors made for
// their shapes: a layout whose fields stop getting them is a slow-down that
// nothing else would show.
TEST(RecordFormat, HistoryRecordFieldsHaveEditorsOfTheirShapes) {
  for (const char* layout_text : {extract::orbit_record_layout, extract::encounter_record_layout}) {
    const auto& fields = recio::layout_for(layout_text).fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].kind == 'F') {
        EXPECT_NE(recio::padded_text_editor(fields[i].width, fields[i].digits), &recio::edit_fixed_padded_text)
            << layout_text << " field " << i;
      }
    }
  }
  EXPECT_EQ(recio::padded_text_editor(13, 5), &recio::edit_fixed_padded_text);
}

// An I field is edited by the editor of its width, and one wider than those
// editors by edit_integer: the same characters as edit_integer gives.
TEST(RecordFormat, IntegerFieldsAsEditIntegerGivesThem) {
  const recio::FormattedRecord format("(I5,I1,I16,I17,I24)");
  const std::int32_t values[] = {0, 7, -7, 17, 99999, -9999, 100000, -10000, 2147483647, -2147483647 - 1};
  for (const std::int32_t v : values)
    for (std::size_t field = 0; field < 5; ++field) {
      std::string record(format.length(), '?');
      edit_alone(format, field, integer_field(v), record.data());
      std::string expected(format.width(field), '!');
      recio::edit_integer(v, static_cast<int>(format.width(field)), expected.data());
      EXPECT_EQ(field_of(record.data(), format, field), expected) << v << " in field " << field;
    }
}

}  // namespace

namespace {

// A text as a run of reads hands it over: in the listing's bytes, with
// whatever bytes follow it there.
std::vector<unsigned char> text_in_listing(const std::string& text, std::mt19937_64& random) {
  static const char after[] = "0123456789.-+ 5599eE\n,";
  std::vector<unsigned char> bytes(recio::kept_text_room + 8);
  std::memcpy(bytes.data(), text.data(), text.size());
  for (std::size_t i = text.size(); i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(after[random() % (sizeof after - 1)]);
  return bytes;
}

std::string random_value_text(std::mt19937_64& random) {
  std::string t;
  if (random() % 3 == 0) t += random() % 4 ? '-' : '+';
  const int whole = static_cast<int>(random() % 9);
  for (int i = 0; i < whole; ++i) t += static_cast<char>('0' + random() % 10);
  if (random() % 16 != 0) t += '.';
  const int places = static_cast<int>(random() % 10);
  for (int i = 0; i < places; ++i) {
    // Runs of nines, fives and zeros now and then, for carries and ties.
    const unsigned kind = random() % 8;
    t += kind == 0 ? '9' : kind == 1 ? '5' : kind == 2 ? '0' : static_cast<char>('0' + random() % 10);
  }
  if (random() % 32 == 0) t.insert(random() % (t.size() + 1), 1, "e.-+x"[random() % 5]);
  if (t.empty() || t == "-" || t == "+" || t == ".") t += '7';
  return t;
}

}  // namespace

// The runs of F fields of the history records (an orbit record's elements,
// an encounter record's values) are edited in one call, field for field as
// each field alone is edited, from texts and from values alike; other runs
// have no such editor.
TEST(RecordFormat, RunsOfFieldsInOneCallAsFieldByField) {
  struct Run {
    const char* layout;
    std::size_t first, count;
  };
  const Run runs[] = {{extract::orbit_record_layout, 1, 6}, {extract::encounter_record_layout, 0, 4}};
  std::mt19937_64 random(20261219);
  for (const Run& run : runs) {
    const recio::FormattedRecord format(run.layout);
    const recio::FieldRun in_one_call = format.run(run.first, run.count);
    ASSERT_EQ(in_one_call.in_one_call(), run.count) << run.layout;
    for (int n = 0; n < 20000; ++n) {
      std::vector<std::vector<unsigned char>> bytes;
      std::vector<recio::DecimalValue> values(run.count);
      std::vector<recio::HandedField> fields(run.count);
      for (std::size_t k = 0; k < run.count; ++k) {
        const std::string text = random_value_text(random);
        bytes.push_back(text_in_listing(text, random));
        if (random() % 8 == 0) {
          // A field handed over as a value: read from its text, or from none.
          values[k] = random() % 2 ? read_from(text) : recio::DecimalValue(static_cast<double>(random() % 2000000) / 64 - 9999);
          fields[k].decimal = &values[k];
        } else {
          fields[k].text = bytes.back().data();
          fields[k].length = static_cast<std::uint32_t>(text.size());
        }
      }
      std::string by_field(format.length(), '?'), by_run(format.length(), '?');
      for (std::size_t k = 0; k < run.count; ++k) edit_alone(format, run.first + k, fields[k], by_field.data());
      in_one_call.edit(fields.data(), by_run.data());
      ASSERT_EQ(by_run, by_field) << run.layout << " round " << n;
    }
  }
  const recio::FormattedRecord orbit(extract::orbit_record_layout);
  EXPECT_EQ(orbit.run(0, 7).in_one_call(), 0u);
  EXPECT_EQ(orbit.run(1, 5).in_one_call(), 0u);
  EXPECT_EQ(orbit.run(2, 6).in_one_call(), 0u);
  EXPECT_EQ(orbit.run(7, 2).in_one_call(), 0u);
  EXPECT_EQ(recio::FormattedRecord("(F12.6,F9.6,4F7.3)").run(0, 6).in_one_call(), 0u);
}
