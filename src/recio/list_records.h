// Free-form records: list reads of integers and doubles, list writes of text
// items, and the record buffer in which every written record is assembled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "recio/decimal_value.h"
#include "recio/wanted_values.h"

namespace recio {

// One item of a list read: a variable of kind integer or double.
// When given is set, the read sets it to true once it stores into the item.
struct ListItem {
  std::int32_t* integer = nullptr;
  double* real = nullptr;
  DecimalValue* decimal = nullptr;
  bool* given = nullptr;
  bool is_integer() const { return integer != nullptr; }
};
inline ListItem item(std::int32_t& v) { return ListItem{&v, nullptr, nullptr, nullptr}; }
inline ListItem item(double& v) { return ListItem{nullptr, &v, nullptr, nullptr}; }
inline ListItem item(DecimalValue& v) { return ListItem{nullptr, nullptr, &v, nullptr}; }
inline ListItem item(std::int32_t& v, bool& given) { return ListItem{&v, nullptr, nullptr, &given}; }
inline ListItem item(double& v, bool& given) { return ListItem{nullptr, &v, nullptr, &given}; }

enum class ReadStatus { ok, end_of_file };
enum class EndBranch { none, taken };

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

// Whether list reads may take records many bytes at a time (on by default);
// tests turn it off to compare with the character-at-a-time read.
void set_plain_records_fast(bool on);

// For tests: the records that list reads have taken many bytes at a time
// and those read a character at a time, since the counts were last reset.
struct ReadPaths {
  std::uint64_t fast = 0;
  std::uint64_t one_at_a_time = 0;
};
ReadPaths read_path_counts();
void reset_read_path_counts();

// Writes the text items as one or more records: each record begins with one
// blank, items share a record while it stays below 80 characters.
void list_write(int unit, std::initializer_list<std::string_view> items);

// The record buffer, shared with the formatted records.
namespace record {
void start();
// Room for n more characters at the end of the record; the caller fills them.
char* extend(std::size_t n);
std::size_t length();
// Hands the record, with its record end, to the unit and starts a new one.
void hand_over(int unit);
}  // namespace record

}  // namespace recio
