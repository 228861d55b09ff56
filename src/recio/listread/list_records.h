// Free-form records: list reads of integers and doubles, taken many bytes at
// a time where the records allow it (fast_records.h) and a character at a
// time otherwise (list_reader.h), and list writes of text items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "recio/numbers/decimal_value.h"
#include "recio/listread/fast_scan.h"
#include "recio/listread/list_items.h"
#include "recio/stream/record_buffer.h"
#include "recio/listread/wanted_values.h"

namespace recio {

// Reads the items in order.  With EndBranch::taken an end of file is handed
// back; without it, end of file ends the run (but one met while the rest of
// the last line is skipped is not reported).  Any other failure ends the run.
ReadStatus list_read(int unit, std::initializer_list<ListItem> items, EndBranch branch);
ReadStatus list_read(int unit, const ListItem* items, std::size_t count, EndBranch branch);

// When a run of reads stops: after a record in which one of the integer
// items marked in keys (bit i: the i-th item) holds wanted.  A key that is
// no integer item of the list holds no value.
struct ReadStop {
  std::uint32_t keys;
  std::int32_t wanted;
};
// The same with a set of wanted values: the run stops after a record in
// which a key holds any of them.
struct ReadStopAtAny {
  std::uint32_t keys;
  const WantedValues& wanted;
};

// Reads records as list_read(unit, items, count, branch) does, one after
// another, at most most of them, and stops after the first that meets stop.
// Gives the number of records read; status is that of the last read (at
// end_of_file, the read that found it is not counted).  The items hold what
// the last read stored: the records before it are only looked at.
std::size_t list_read_until(int unit, const ListItem* items, std::size_t count, EndBranch branch,
                            const ReadStop& stop, std::size_t most, ReadStatus& status);
std::size_t list_read_until(int unit, const ListItem* items, std::size_t count, EndBranch branch,
                            const ReadStopAtAny& stop, std::size_t most, ReadStatus& status);

// One item of a record handed over by a run of reads
// (list_read_handing_over): an integer item's value in integer; a double
// item's either as the text of its field, length bytes at text (fewer than
// DecimalValue::text_room, and text_room bytes readable from text), which
// stands for the value as a DecimalValue's text does, or, when decimal is
// set, as that value.
struct HandedField {
  const unsigned char* text = nullptr;
  std::uint32_t length = 0;
  std::int32_t integer = 0;
  const DecimalValue* decimal = nullptr;
};

// What takes the records of a run of reads as they are read: one field for
// each item of the read, valid while take runs.  A taker that looks only at
// the integer items says so with takes_texts() false (asked once a run):
// its doubles' fields then hold a null text, 0 length and a null decimal,
// and only the integer items' fields are filled (text, length, integer).
class RecordTaker {
 public:
  virtual void take(const HandedField* fields) = 0;
  virtual bool takes_texts() const { return true; }

 protected:
  ~RecordTaker() = default;
};

// Reads records as list_read_until(unit, items, count, branch, stop, ...)
// called again and again would, and hands taker each record at which such
// a call stops because a key holds a wanted value, in the order of the
// listing, before any later record can fail (the records taken many bytes
// at a time from a window are handed over once its run is taken).  Reads
// at most most records; it may return before, after a record it handed
// over, and reads at least one unless most is 0 or status is end_of_file.
// Gives the number of records read, status and the items as
// list_read_until does.
std::size_t list_read_handing_over(int unit, const ListItem* items, std::size_t count, EndBranch branch,
                                   const ReadStopAtAny& stop, std::size_t most, RecordTaker& taker,
                                   ReadStatus& status);
// The same handing over every record read: as list_read(unit, items,
// count, branch) called again and again, up to most times or up to the
// first that gives end of file.
std::size_t list_read_handing_over(int unit, const ListItem* items, std::size_t count, EndBranch branch,
                                   std::size_t most, RecordTaker& taker, ReadStatus& status);

// Whether list reads may take records many bytes at a time (on by default);
// tests turn it off to compare with the character-at-a-time read.
void set_plain_records_fast(bool on);

// What the list reads did since the statistics were last reset, counted
// once per run of reads taken many bytes at a time, per record read a
// character at a time and per window indexed (never per byte): which way
// the records went, for tests and the benchmark.
struct ReaderStatistics {
  std::uint64_t records_fast = 0;           // taken many bytes at a time
  std::uint64_t records_by_characters = 0;  // read a character at a time
  IndexStatistics index;                    // of the windows indexed for them
};
ReaderStatistics reader_statistics();
void reset_reader_statistics();

// Writes the text items as one or more records: each record begins with one
// blank, items share a record while it stays below 80 characters.
void list_write(int unit, std::initializer_list<std::string_view> items);

}  // namespace recio
