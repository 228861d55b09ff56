// What the tests of the prepared writes share (the record layer's own
// layouts in unit/formatted_records_test.cpp, the history layouts' in
// unit/history_format_test.cpp): random values of every kind a record takes,
// random fields as a run of reads hands them over, and the fixtures that
// compare the prepared writes with formatted_write and with the writes of
// the bound items.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "recio/numbers/decimal_value.h"
#include "recio/format/formatted_records.h"
#include "recio/listread/list_records.h"
#include "recio/numbers/number_grammar.h"
#include "recio/stream/units.h"
#include "support/in_process.h"

namespace testing_support {

// Formatted writes: whole records, written to a history unit and read back
// from the file.
class FormattedWriteTest : public RecordIoTest {
 protected:
  void open_history() { recio::open_unit(2, "out.dat", 7, "unknown", "append"); }

  // Runs f; a failure report the run ends with fails the test.
  void run(const std::function<void()>& f) {
    try {
      f();
    } catch (const RunEnded& e) {
      ADD_FAILURE() << "the run ended:\n" << e.report;
    }
  }
};

// Prepared records: the writes of a pass, made ready once for one layout and
// one list of bound items, give the records and the failures of
// formatted_write with the same items, byte for byte.

// A bound value of every kind a record takes: a value read from a text, a
// plain double, an integer.
struct BoundValue {
  char kind = 't';  // 't' text, 'r' real, 'i' integer
  recio::DecimalValue decimal;
  double real = 0.0;
  std::int32_t integer = 0;
  recio::BoundItem bound() const {
    if (kind == 't') return recio::BoundItem(decimal);
    if (kind == 'r') return recio::BoundItem(real);
    return recio::BoundItem(integer);
  }
  recio::FieldItem item() const {
    if (kind == 't') return recio::FieldItem(decimal);
    if (kind == 'r') return recio::FieldItem(real);
    return recio::FieldItem(integer);
  }
};

// A number's text as a listing prints it, or in one of the other forms a
// read takes (a sign, an exponent, no point, a tie of its last digits).
inline std::string random_number_text(std::mt19937_64& random) {
  std::string t;
  const unsigned sign = random() % 4;
  if (sign == 0) t += '-';
  if (sign == 1 && random() % 4 == 0) t += '+';
  const int whole = static_cast<int>(random() % 11);
  for (int i = 0; i < whole; ++i) t += static_cast<char>('0' + (i == 0 && whole > 1 ? 1 + random() % 9 : random() % 10));
  if (whole == 0 || random() % 12 != 0) t += '.';
  const int places = static_cast<int>(random() % 9);
  for (int i = 0; i < places; ++i) {
    const unsigned kind = random() % 8;
    t += kind == 0 ? '9' : kind == 1 ? '5' : kind == 2 ? '0' : static_cast<char>('0' + random() % 10);
  }
  if (random() % 24 == 0) t += "E" + std::to_string(static_cast<int>(random() % 9) - 4);
  if (t == "." || t == "-." || t == "+.") t += '5';
  return t;
}

inline void set_random_value(BoundValue& v, char kind, std::mt19937_64& random) {
  v.kind = kind;
  if (kind == 'i') {
    const std::int32_t magnitudes[] = {9, 99, 9999, 99999, 999999, 2147483647};
    const std::int32_t m = magnitudes[random() % 6];
    v.integer = static_cast<std::int32_t>(static_cast<std::int64_t>(random() % (2 * static_cast<std::uint64_t>(m) + 1)) - m);
    if (random() % 64 == 0) v.integer = std::numeric_limits<std::int32_t>::min();
  } else if (kind == 'r') {
    v.real = std::ldexp(static_cast<double>(random() % 100000007), static_cast<int>(random() % 50) - 30);
    if (random() % 2) v.real = -v.real;
  } else {
    const std::string text = random_number_text(random);
    unsigned char room[recio::DecimalValue::text_room] = {};
    const std::size_t length = std::min(text.size(), sizeof room - 1);
    std::memcpy(room, text.data(), length);
    for (std::size_t i = length; i < sizeof room; ++i) room[i] = static_cast<unsigned char>("0.59-e \n"[random() % 8]);
    v.decimal.set_text(room, length);
  }
}

class PreparedRecordTest : public FormattedWriteTest {
 protected:
  // The bytes that the writes of each value set give, by the prepared
  // record and by formatted_write.
  void expect_alike(const std::string& layout, std::vector<BoundValue>& values, std::mt19937_64& random,
                    const std::string& types, int records) {
    std::vector<recio::BoundItem> bound;
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i].kind = types[i];
      bound.push_back(values[i].bound());
    }
    std::string by_prepared, by_formatted_write;
    const std::mt19937_64 start = random;
    for (int pass = 0; pass < 2; ++pass) {
      start_new_run();
      std::remove("out.dat");
      std::mt19937_64 same = start;
      run([&] {
        open_history();
        const recio::FormattedRecord record(layout.c_str(), bound.data(), bound.size());
        for (int r = 0; r < records; ++r) {
          for (std::size_t i = 0; i < values.size(); ++i) set_random_value(values[i], types[i], same);
          if (pass == 0) {
            record.write(2);
          } else {
            std::vector<recio::FieldItem> items;
            for (const BoundValue& v : values) items.push_back(v.item());
            recio::formatted_write(2, layout.c_str(), items.data(), items.size());
          }
        }
        recio::close_unit(2);
      });
      (pass == 0 ? by_prepared : by_formatted_write) = read_file("out.dat");
      random = same;
    }
    ASSERT_EQ(by_prepared, by_formatted_write) << layout << " " << types;
  }
};

// Records handed over by a run of reads: write(unit, fields) gives the bytes
// and the failures of write(unit) with the bound items set from the same
// fields, as a read would have set them.

// One field of a record as a run of reads hands it over: the text of a
// double's field in the listing's bytes (whatever follows it there), that
// value as a DecimalValue (read from the text, or from none, as a field too
// long for a text is), or an integer.
struct HandedValue {
  char kind = 't';  // the bound item's: 't' text, 'r' real, 'i' integer
  enum class Form { text, decimal_of_text, decimal_of_no_text } form = Form::text;
  std::vector<unsigned char> bytes = std::vector<unsigned char>(recio::DecimalValue::text_room + 8, ' ');
  std::uint32_t length = 0;
  recio::DecimalValue decimal;
  std::int32_t integer = 0;

  recio::HandedField field() const {
    recio::HandedField f;
    if (kind == 'i') {
      f.text = bytes.data();
      f.length = length;
      f.integer = integer;
    } else if (form == Form::text) {
      f.text = bytes.data();
      f.length = length;
    } else {
      f.decimal = &decimal;
    }
    return f;
  }
  // The bound value as a list read of the same field leaves it.
  void set_bound(BoundValue& v) const {
    v.kind = kind;
    if (kind == 'i') v.integer = integer;
    else if (kind == 't' && form == Form::text) v.decimal.set_text(bytes.data(), length);
    else if (kind == 't') v.decimal = decimal;
    else if (form == Form::text) v.real = recio::value_of_text(bytes.data(), length);
    else v.real = decimal.value();
  }
};

// A double's text of the kinds listings hold and of the others a read
// takes: zeros, signs, ties and runs of nines, long texts.
inline std::string random_handed_text(std::mt19937_64& random) {
  switch (random() % 8) {
    case 0: {
      const char* const zeros[] = {"0", "0.", ".0", "-0", "+0.0", "-0.000", "0.0000000000000000000", "-.0E5", "0E0"};
      return zeros[random() % (sizeof zeros / sizeof zeros[0])];
    }
    case 1: {
      // A tie or a carry at one of the places a field keeps: digits, then a
      // 5 or a run of nines, then maybe zeros.
      std::string t = random() % 2 ? "-" : "";
      t += std::to_string(random() % 100000) + ".";
      const int kept = static_cast<int>(random() % 5);
      for (int i = 0; i < kept; ++i) t += random() % 2 ? '9' : static_cast<char>('0' + random() % 10);
      t += random() % 2 ? "5" : "9999";
      for (int i = static_cast<int>(random() % 4); i > 0; --i) t += '0';
      return t;
    }
    case 2: {
      // A long text: many digits before and after the point, or leading zeros.
      std::string t = random() % 3 == 0 ? "-" : "";
      const int whole = static_cast<int>(random() % 16);
      for (int i = 0; i < whole; ++i) t += static_cast<char>('0' + (i == 0 ? 1 + random() % 9 : random() % 10));
      t += '.';
      const int places = 8 + static_cast<int>(random() % 18);
      for (int i = 0; i < places; ++i) t += static_cast<char>('0' + (random() % 3 == 0 ? 0 : random() % 10));
      return t;
    }
    default:
      return random_number_text(random);
  }
}

inline HandedValue random_handed_value(char kind, std::mt19937_64& random) {
  HandedValue v;
  v.kind = kind;
  static const char after[] = "0123456789.-+ 5599eE\n,";
  for (unsigned char& b : v.bytes) b = static_cast<unsigned char>(after[random() % (sizeof after - 1)]);
  if (kind == 'i') {
    BoundValue b;
    set_random_value(b, 'i', random);
    v.integer = b.integer;
    // The integer's field as a listing may hold it: plain, or with a '+',
    // leading zeros or both, and zero as "-0" too; the value is the text's.
    const std::string digits = std::to_string(v.integer < 0 ? -static_cast<std::int64_t>(v.integer) : v.integer);
    std::string text = v.integer < 0 ? "-" : (random() % 6 == 0 ? "+" : "");
    if (v.integer == 0 && random() % 4 == 0) text = "-";
    if (random() % 6 == 0) text += std::string(1 + random() % 3, '0');
    text += digits;
    std::memcpy(v.bytes.data(), text.data(), text.size());
    v.length = static_cast<std::uint32_t>(text.size());
    return v;
  }
  const std::string text = random_handed_text(random);
  const unsigned form = static_cast<unsigned>(random() % 8);
  if (text.size() >= recio::DecimalValue::text_room) {
    // Too long for a text: handed over as its value, as a read gives it.
    v.form = HandedValue::Form::decimal_of_no_text;
    v.decimal.set(recio::value_of_text(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    return v;
  }
  std::memcpy(v.bytes.data(), text.data(), text.size());
  v.length = static_cast<std::uint32_t>(text.size());
  if (form == 0) {
    // A record read a character at a time hands over the item's value.
    v.form = HandedValue::Form::decimal_of_text;
    v.decimal.set_text(v.bytes.data(), v.length);
  } else if (form == 1) {
    v.form = HandedValue::Form::decimal_of_no_text;
    v.decimal.set(static_cast<double>(static_cast<std::int64_t>(random() % 4000001) - 2000000) / 1024);
  }
  return v;
}

class HandedRecordTest : public PreparedRecordTest {
 protected:
  // The bytes, and the failure report, of records of random fields written
  // from the fields handed over and from the bound items set from them.
  void expect_alike(const std::string& layout, const std::string& types, std::mt19937_64& random, int records,
                    int unit = 2) {
    std::vector<std::vector<HandedValue>> handed(static_cast<std::size_t>(records));
    for (auto& record : handed)
      for (const char kind : types) record.push_back(random_handed_value(kind, random));
    std::vector<BoundValue> values(types.size());
    std::vector<recio::BoundItem> bound;
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i].kind = types[i];
      bound.push_back(values[i].bound());
    }
    const recio::FormattedRecord record(layout.c_str(), bound.data(), bound.size());
    std::string by_handed, by_bound;
    for (int pass = 0; pass < 2; ++pass) {
      start_new_run();
      std::remove("out.dat");
      std::string report;
      try {
        open_history();
        for (std::size_t k = 0; k < handed.size(); ++k) {
          const std::vector<HandedValue>& fields_of_record = handed[k];
          if (pass == 0) {
            // The bound items hold the values of a later record, as after
            // a run of reads: the write from the fields must not look at
            // them.
            const std::vector<HandedValue>& later = handed[(k + 1) % handed.size()];
            for (std::size_t i = 0; i < values.size(); ++i) later[i].set_bound(values[i]);
            std::vector<recio::HandedField> fields;
            for (const HandedValue& v : fields_of_record) fields.push_back(v.field());
            record.write(unit, fields.data());
          } else {
            for (std::size_t i = 0; i < values.size(); ++i) fields_of_record[i].set_bound(values[i]);
            record.write(unit);
          }
        }
        recio::close_unit(2);
      } catch (const RunEnded& e) {
        report = e.report;
      }
      (pass == 0 ? by_handed : by_bound) = report + "|" + read_file("out.dat");
    }
    ASSERT_EQ(by_handed, by_bound) << layout << " " << types;
  }
};

}  // namespace testing_support
