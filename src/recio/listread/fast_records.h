// The second stage of the many-bytes-at-a-time list reader: records taken
// from the index of a window (fast_scan.h), field by field, with the same
// result as the character-at-a-time list read.  A record is taken when it
// holds, from its start after a record end, the fields of its items and
// nothing else but separators up to its last field; when each integer
// item's field is an optional sign and 1 to 18 digits; and when the record
// end of the line of its last field lies in the window, with no refusal
// (fast_scan.h) before it.  Further fields on that line are passed over, as
// the list read does.  Anything else is left, record by
// record, to the character-at-a-time read, which gives the same values or
// the failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recio/listread/fast_scan.h"
#include "recio/listread/list_items.h"
#include "recio/listread/read_shapes.h"
#include "recio/listread/wanted_values.h"

namespace recio {

struct HandedField;

// The most items a record is taken for.
constexpr std::size_t most_fast_items = 32;

// What records are taken for: count items, the i-th an integer when bit i
// of integers is set.  A run of records stops after one in which an integer
// item marked in keys holds one of the wanted values (none when wanted is
// null), or after every record when every is set.
struct RecordShape {
  std::size_t count = 0;
  std::uint32_t integers = 0;
  std::uint32_t keys = 0;
  const WantedValues* wanted = nullptr;
  bool every = false;
  // The reader made for records of count and integers (record_shapes.h),
  // or null: handed_fields_of then reads the fields one by one.
  HandedFieldsReader read = nullptr;
};

// The records of a run whose keys hold a wanted value, by their first
// fields (places in the index's field starts), when the run hands them
// over and goes on instead of stopping at the first: it stops after the
// record that fills the room.
struct MatchedRecords {
  static constexpr std::size_t room = 256;
  std::size_t count = 0;
  std::uint32_t first_fields[room];
};

struct TakenRun {
  std::size_t records = 0;
  std::size_t end = 0;     // after the run's last record end, from the base
  bool matched = false;    // the last record's keys hold a wanted value
  bool ran_out = false;    // the next record runs into the end of the window
  std::size_t last_first_field = 0;  // the first field of the last record, when one was taken
};

// The integer items of a shape: the place of each in its record, and
// whether it is a key.
struct IntegerItems {
  std::size_t count = 0;
  std::uint8_t place[most_fast_items] = {};
  bool key[most_fast_items] = {};
  IntegerItems() = default;
  explicit IntegerItems(const RecordShape& shape);
};

// The fewest and the most digits of the magnitudes in the range of the
// wanted values: a field of fewer digits holds none of them, nor one of more
// digits, the first of them no 0, when its value is in range (a field of at
// most 9 digits).  A range through 0 has magnitudes of 1 digit.  One that
// runs on past the largest integer, to the most negative ones and maybe on,
// is taken to have magnitudes of any count of digits.  With no wanted value,
// both are 0.  The same for the eight bytes at once of the integer test: the
// high bit of the byte after the fewest and after the most digits from a
// field's start, all bits when that is past the eight.  A field whose first
// byte after its digits comes before fewest_end holds none of the wanted
// values, nor one with no sign whose first byte after its digits comes
// after most_end, the first of them no 0.
struct WantedDigits {
  std::uint32_t fewest = 0, most = 0;
  std::uint64_t fewest_end = end_bit(0), most_end = end_bit(0);
  // One wanted value of no sign and at most 7 digits: its digits as the
  // eight bytes from a field's start hold them, and the bytes they take
  // (both 0 for any other wanted values).
  std::uint64_t single_text = 0, single_bytes = 0;
  WantedDigits() = default;
  explicit WantedDigits(const WantedValues::View& wanted);
  static constexpr std::uint64_t end_bit(std::uint32_t digits) {
    return digits < 8 ? std::uint64_t{0x80} << (8 * digits) : ~std::uint64_t{0};
  }
};

class FastRecords {
 public:
  // Indexes the window of a stream from base (a record's start) to its
  // sentinel at end, unless it is the window indexed last: the same stream
  // with the same count of refills.
  void look_at(const void* stream, const unsigned char* base, const unsigned char* end, std::uint64_t refills);
  // Takes records of the shape from at (a record's start in the window), at
  // most most, through the first whose keys hold a wanted value; with
  // matches, those records are noted there and the run goes on.
  void take(std::size_t at, const RecordShape& shape, std::size_t most, TakenRun& run,
            MatchedRecords* matches = nullptr);
  // Stores the fields of a record taken, from its first field, into the
  // items of the shape, in order, as a list read does: an integer item gets
  // its value; a DecimalValue the text of its field, or its value when the
  // field is too long for a text; a double its value; and given, when
  // there is one, true.
  void store_fields_of(std::size_t first_field, const RecordShape& shape, const ListItem* items) const;
  // The fields of a record taken, from its first field, as a run of reads
  // hands them over, each text read in place: their texts, lengths and the
  // integers' values are set, the doubles' integers and every decimal are
  // left as they are (the caller keeps them null and 0).  False when a
  // double's field is too long to stand for its value as a text (its
  // decimal is then for the caller to set).
  bool handed_fields_of(std::size_t first_field, const RecordShape& shape, HandedField* fields) const;
  // The same for the integer items alone: their texts, lengths and values
  // are set, the doubles' fields are left as they are.
  void handed_integers_of(std::size_t first_field, const RecordShape& shape, HandedField* fields) const;
  void forget() { stream_ = nullptr; }
  const unsigned char* base() const { return index_.base(); }
  const WindowIndex& index() const { return index_; }

 private:
  void find_fields_from(std::size_t at);

  // What take works out from a shape before its records, and what from:
  // its integer items, its keys (none when no value is wanted) and the
  // range of the wanted values.  At first, that of a shape of no integer
  // item and no wanted value.
  struct ShapeSetUp {
    std::uint32_t integer_bits = 0;
    std::uint32_t keys = 0;
    std::uint32_t wanted_first = 0;
    std::uint32_t wanted_count = 0;
    IntegerItems integers;
    WantedDigits digits;
  };

  WindowIndex index_;
  ShapeSetUp set_up_;
  const void* stream_ = nullptr;
  std::uint64_t refills_ = 0;
  std::size_t next_field_ = 0;  // the first field at or after the last record taken
};

}  // namespace recio
