/*
 * Reads list-directed records into items and gathers output records in one growing buffer. A read
 * first tries the fast path, which takes whole records from the unit's window; when that takes
 * none, a character reader does the same record under the full rules and reports the failures. The
 * fast path consumes nothing until it has succeeded, so the character reader starts at the same
 * byte. The record buffer is shared by the writers of all units, so a record must be handed over
 * before another is started.
 */
#include "recio/list_records.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "recio/fast_records.h"
#include "recio/number_grammar.h"
#include "recio/run_state.h"
#include "recio/units.h"

namespace recio {

// ---------------------------------------------------------------------------
// The record buffer.

namespace record {
namespace {

constexpr std::size_t first_capacity = 400;  // the record end included
constexpr std::size_t first_enlargement = 1024;

char first_buffer[first_capacity];
char* buffer = first_buffer;
std::size_t capacity = first_capacity;
std::size_t used = 0;

// The first enlargement goes from 400 to 1024 bytes and later ones double: with 400 in hand and
// 3000 needed, the size runs 1024, 2048, 4096. Only the used bytes are copied.
void enlarge(std::size_t needed) {
  std::size_t larger = capacity == first_capacity ? first_enlargement : capacity * 2;
  while (larger < needed) larger *= 2;
  char* bigger = static_cast<char*>(std::malloc(larger));
  // The copy below needs a real block, so report_failure must not return here.
  if (bigger == nullptr) report_failure("malloc failure", code::out_of_free_space);
  std::memcpy(bigger, buffer, used);
  // The first buffer is static storage and must not go to free.
  if (buffer != first_buffer) std::free(buffer);
  buffer = bigger;
  capacity = larger;
}

}  // namespace

void start() { used = 0; }

// Gives room for n characters that the caller must fill. One byte more is kept free for the record
// end: with 390 used, 9 more fit in 400, but 10 enlarge the buffer. An enlargement moves the
// record, so a pointer from an earlier call must not be used after the next one.
char* extend(std::size_t n) {
  if (used + n + 1 > capacity) enlarge(used + n + 1);
  char* at = buffer + used;
  used += n;
  return at;
}

std::size_t length() { return used; }

// Empties the record as well, so a writer can go on with the next one without calling start.
void hand_over(int unit) {
  const std::size_t n = used;
  used = 0;
  hand_over_record(unit, buffer, n);
}

}  // namespace record

// ---------------------------------------------------------------------------
// List reads.

namespace {

constexpr std::uint64_t repetition_ceiling = std::uint64_t{1} << 62;

bool is_blank(int c) { return c == ' ' || c == '\t'; }

// The list read a character at a time: the reference for every rule of the
// list input and the only reader that reports a failure.
class ListReader {
 public:
  ListReader(int unit) : unit_(unit), stream_(unit_stream(unit)) {}

  // Item phase for one item; false at end of file.
  bool read_item(const ListItem& it) {
    // After a slash the remaining items count as read and keep their old values.
    if (stop_) return true;
    if (statement_at_end_) return false;
    // A count above zero means that an earlier repetition still covers this item, so its value or
    // null is used again and no new field is sought.
    if (pending_ == 0) {
      null_ = true;
      for (;;) {
        const int c = get();
        // Record ends are passed over like blanks, so one list may go on over several lines.
        if (is_blank(c) || c == '\n') continue;
        if (c == ByteStream::end_of_file) return false;
        if (c == '/') {
          stop_ = true;
          return true;
        }
        // A comma with no value before it is a null item: the variable stays as it was, and
        // finish_item brings the count back to 0.
        if (c == ',') {
          pending_ = 1;
          finish_item(it);
          return true;
        }
        stream_.unget(c);
        break;
      }
    }
    // Returns at once while a repetition is pending.
    scan_number(it.is_integer());
    skip_blanks_and_comma();
    finish_item(it);
    return true;
  }

  // End phase; false when the end of the file comes before the record end.
  bool skip_rest_of_line() {
    // With the unit already at its end there is no line left to skip, and the record stands as
    // read.
    if (unit_at_end(unit_)) return true;
    if (stream_.skip_line()) return true;
    failed_or_at_end();
    return false;
  }

 private:
  int get() {
    if (statement_at_end_) return ByteStream::end_of_file;
    const int c = stream_.get();
    if (c == ByteStream::end_of_file) failed_or_at_end();
    return c;
  }

  void failed_or_at_end() {
    note_end_of_stream(unit_, "list in");
    statement_at_end_ = true;
  }

  // Takes the comma only with the last item of a repetition. For "3*1.5,2" the comma is put back
  // while the count is 3 and 2, and consumed when it is 1.
  void skip_blanks_and_comma() {
    int c = get();
    while (is_blank(c)) c = get();
    if (!(c == ',' && pending_ <= 1)) stream_.unget(c);
  }

  // A null item changes neither the variable nor its given flag. The flag is only ever set here,
  // so the caller must clear it before the read.
  void finish_item(const ListItem& it) {
    if (!null_) {
      if (it.real) *it.real = value_;
      else if (it.decimal) it.decimal->set(value_);
      else *it.integer = integer_value(value_);
      if (it.given) *it.given = true;
    }
    if (pending_ > 0) --pending_;
  }

  // Makes at most two passes: "2*-1.5" sets the count to 2 at the star, then reads -1.5 as the
  // value for both items. An item without a count has a count of 1.
  void scan_number(bool integer_mode) {
    if (pending_ > 0) return;
    pending_ = 1;
    bool count_read = false;
    for (;;) {
      ParsedNumber n;
      int c = get();
      if (c == '-') {
        n.negative = true;
        c = get();
      } else if (c == '+') {
        c = get();
      }
      for (; is_digit_byte(c); c = get()) n.take_integer_digit(c);
      if (c == '*' && !count_read) {
        if (n.held == 0 || n.overflowed || n.negative)
          report_failure("bad repetition count", code::incomprehensible_input);
        pending_ = repetition_count(n);
        count_read = true;
        continue;
      }
      if (c == '.') {
        if (integer_mode) report_failure("invalid integer", code::unexpected_character);
        for (c = get(); is_digit_byte(c); c = get()) n.take_fraction_digit(c);
      }
      c = scan_exponent(c, integer_mode, n);
      stream_.unget(c);
      if (n.seen) {
        value_ = to_double(n);
        null_ = false;
        return;
      }
      // Nothing was read as a number. A comma or slash makes the item null; a blank or record end
      // does so only after a count, so "3* " leaves three items unchanged.
      if (c == ',' || c == '/' || (count_read && (is_blank(c) || c == '\n'))) {
        null_ = true;
        return;
      }
      report_failure("invalid number", code::incomprehensible_input);
    }
  }

  // Reads an exponent when one starts at c; gives the first character after
  // the number.
  int scan_exponent(int c, bool integer_mode, ParsedNumber& n) {
    // A sign alone starts an exponent, without a letter: "1.5-3" gives a negative exponent of 3. A
    // letter counts only after a number has been seen.
    bool negative = false;
    if (is_sign_byte(c)) {
      negative = c == '-';
      c = get();
    } else if (n.seen && is_exponent_letter(c)) {
      if (integer_mode) report_failure("invalid integer", code::unexpected_character);
      c = get();
      if (is_sign_byte(c)) {
        negative = c == '-';
        c = get();
      }
    } else {
      return c;
    }
    if (!is_digit_byte(c)) report_failure("exponent field", code::incomprehensible_input);
    std::int64_t e = 0;
    while (is_digit_byte(c)) {
      e = e * 10 + (c - '0');
      // Tested after each digit, so a long run of digits is refused before e can overflow.
      if (e > largest_exponent_value) report_failure("exponent field", code::incomprehensible_input);
      c = get();
    }
    n.add_exponent(negative, e);
    return c;
  }

  static std::uint64_t repetition_count(const ParsedNumber& n) {
    std::uint64_t count = 0;
    for (int i = 0; i < n.held; ++i) {
      count = count * 10 + static_cast<std::uint64_t>(n.digits[i] - '0');
      if (count >= repetition_ceiling) return repetition_ceiling;
    }
    return count;
  }

  int unit_;
  ByteStream& stream_;
  std::uint64_t pending_ = 0;
  bool stop_ = false;
  bool statement_at_end_ = false;
  bool null_ = true;
  double value_ = 0.0;
};

// Without an end branch the end of the file is a failure; otherwise the statement is closed here,
// so callers return the status directly.
ReadStatus end_of_file_at(const char* context, EndBranch branch) {
  if (branch == EndBranch::none) report_failure(context, code::end_of_file);
  end_statement();
  return ReadStatus::end_of_file;
}

// The fast count goes up by records taken, the other by records begun, including one that then
// meets the end of the file.
ReadPaths path_counts;

// One record read a character at a time.
ReadStatus read_one_at_a_time(int unit, const ListItem* items, std::size_t count, EndBranch branch) {
  begin_statement(unit, Direction::reading, "list io");
  if (unit_last_was_write(unit) && !prepare_reading(unit)) report_failure("read start", code::cannot_read);
  if (unit_at_end(unit)) return end_of_file_at("read start", branch);
  ++path_counts.one_at_a_time;
  ListReader reader(unit);
  for (std::size_t i = 0; i < count; ++i)
    if (!reader.read_item(items[i])) return end_of_file_at("list in", branch);
  // An end of file in place of the record end matters only when the end branch is taken; otherwise
  // the record, whose items are all done, is accepted.
  if (!reader.skip_rest_of_line() && branch == EndBranch::taken) return end_of_file_at("list in", branch);
  end_statement();
  return ReadStatus::ok;
}

// ---------------------------------------------------------------------------
// Records taken many bytes at a time (fast_records.h), with the same result.

bool fast_records_on = true;
FastRecords fast_records;

// An integer comes ready from the scan. A decimal item keeps the field's own digits when they fit
// its text room; a longer field, or one for a real item, is converted to a double.
void store_field(const ListItem& it, const unsigned char* text, const FieldPlace& field) {
  if (it.integer) {
    *it.integer = field.integer;
  } else if (it.decimal && field.length < DecimalValue::text_room) {
    it.decimal->set_text(text, field.length);
  } else {
    ParsedNumber n = parse_number(text, field.length);
    const double v = to_double(n);
    if (it.decimal) it.decimal->set(v);
    else *it.real = v;
  }
  if (it.given) *it.given = true;
}

// The shape of the records of the items; false when they are too many.
bool shape_of(const ListItem* items, std::size_t count, RecordShape& shape) {
  if (count == 0 || count > most_fast_items) return false;
  shape.count = count;
  shape.integers = 0;
  // One bit for each item, the first lowest: a real followed by two integers gives binary 110, or
  // 6.
  for (std::size_t i = 0; i < count; ++i) shape.integers |= std::uint32_t{items[i].is_integer()} << i;
  return true;
}

// Takes records of the items from the unit's window, at most most of them
// and through the first whose keys hold a wanted value, storing the last;
// gives how many it took (0 when the next record is to be read a character
// at a time).
std::size_t read_fast(int unit, const ListItem* items, std::size_t count, std::uint32_t keys,
                      const WantedValues* wanted, std::size_t most, bool& matched) {
  matched = false;
  RecordShape shape;
  if (!fast_records_on || most == 0 || !shape_of(items, count, shape)) return 0;
  ByteStream* stream = stream_ready_for_reading(unit);
  if (stream == nullptr || stream->has_pushed_byte()) return 0;
  // Keys that name items other than integers are dropped, as holds_wanted also ignores them.
  shape.keys = keys & shape.integers;
  shape.wanted = wanted;
  TakenRun run;
  // At most two attempts: a record cut off by the window's end is tried once more after a refill,
  // then left to the character reader.
  for (int attempt = 0;; ++attempt) {
    const unsigned char* at = stream->window_begin();
    if (at != nullptr && at < stream->window_end()) {
      fast_records.look_at(stream, at, stream->window_end(), stream->refills());
      fast_records.take(static_cast<std::size_t>(at - fast_records.base()), shape, most, run);
      if (run.records > 0 || !run.ran_out || attempt > 0) break;
    } else if (attempt > 0) {
      return 0;
    }
    // The record goes on past the window: once more with more bytes.
    if (!stream->refill_window()) return 0;
  }
  if (run.records == 0) return 0;
  // Begun only now that records were taken, since the character reader begins a statement of its
  // own.
  begin_statement(unit, Direction::reading, "list io");
  const unsigned char* base = fast_records.base();
  // Only the last record of the run is stored; those before it are passed over without touching
  // the items.
  for (std::size_t i = 0; i < count; ++i) store_field(items[i], base + run.fields[i].start, run.fields[i]);
  stream->consume_to(base + run.end);
  end_statement();
  path_counts.fast += run.records;
  matched = run.matched;
  return run.records;
}

// Whether one of the keys holds a wanted value; a key that is no integer
// item of the list holds none.
bool holds_wanted(const ListItem* items, std::size_t count, std::uint32_t keys, const WantedValues& wanted) {
  // Each step clears the lowest set bit: keys of 6 test item 1, then item 2.
  for (; keys != 0; keys &= keys - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(keys));
    if (i < count && items[i].integer != nullptr && wanted.holds(*items[i].integer)) return true;
  }
  return false;
}

// Gives the number of records read, the matching one included and one that met the end of the file
// left out. After a record read by characters, the fast path is tried again for the next.
std::size_t read_until(int unit, const ListItem* items, std::size_t count, EndBranch branch, std::uint32_t keys,
                       const WantedValues& wanted, std::size_t most, ReadStatus& status) {
  status = ReadStatus::ok;
  std::size_t records = 0;
  while (records < most) {
    bool matched = false;
    if (const std::size_t taken = read_fast(unit, items, count, keys, &wanted, most - records, matched)) {
      records += taken;
      if (matched) break;
      continue;
    }
    status = read_one_at_a_time(unit, items, count, branch);
    if (status == ReadStatus::end_of_file) break;
    ++records;
    // Looks at the variables as they stand, so a key whose field was null is tested with the value
    // it held before.
    if (holds_wanted(items, count, keys, wanted)) break;
  }
  return records;
}

}  // namespace

ReadStatus list_read(int unit, const ListItem* items, std::size_t count, EndBranch branch) {
  bool matched = false;
  if (read_fast(unit, items, count, 0, nullptr, 1, matched) == 1) return ReadStatus::ok;
  return read_one_at_a_time(unit, items, count, branch);
}

ReadStatus list_read(int unit, std::initializer_list<ListItem> items, EndBranch branch) {
  return list_read(unit, items.begin(), items.size(), branch);
}

// Builds the set of wanted values anew on each call; the other overload uses the set already held
// by its stop.
std::size_t list_read_until(int unit, const ListItem* items, std::size_t count, EndBranch branch,
                            const ReadStop& stop, std::size_t most, ReadStatus& status) {
  const WantedValues wanted(stop.wanted);
  return read_until(unit, items, count, branch, stop.keys, wanted, most, status);
}

std::size_t list_read_until(int unit, const ListItem* items, std::size_t count, EndBranch branch,
                            const ReadStopAtAny& stop, std::size_t most, ReadStatus& status) {
  return read_until(unit, items, count, branch, stop.keys, stop.wanted, most, status);
}

// Also drops what the scanner holds of the last window, so switching back on starts afresh.
void set_plain_records_fast(bool on) {
  fast_records_on = on;
  fast_records.forget();
}

ReadPaths read_path_counts() { return path_counts; }
void reset_read_path_counts() { path_counts = ReadPaths{}; }

// A field's text copy and the index's look past the sentinel fit the room
// kept after the window.
static_assert(DecimalValue::text_room <= ByteStream::window_padding && index_padding < ByteStream::window_padding);


// ---------------------------------------------------------------------------
// List writes.

namespace {
constexpr std::size_t line_length_limit = 80;
}

// Texts are joined with no separator, and each line opens with a blank. A line of 60 characters
// takes a text of 19 but not one of 20, which starts a new line. A text too long for any line is
// not split: 100 characters make a line of 101. An empty list writes an empty record.
void list_write(int unit, std::initializer_list<std::string_view> items) {
  begin_statement(unit, Direction::writing, "list io");
  if (!unit_last_was_write(unit) && !prepare_writing(unit))
    report_failure("list output start", code::cannot_write);
  record::start();
  for (const std::string_view text : items) {
    if (record::length() + text.size() >= line_length_limit && record::length() != 0) record::hand_over(unit);
    if (record::length() == 0) *record::extend(1) = ' ';
    std::memcpy(record::extend(text.size()), text.data(), text.size());
  }
  record::hand_over(unit);
  end_statement();
}

}  // namespace recio
