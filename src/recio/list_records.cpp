#include "recio/list_records.h"

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "recio/fast_scan.h"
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

void enlarge(std::size_t needed) {
  std::size_t larger = capacity == first_capacity ? first_enlargement : capacity * 2;
  while (larger < needed) larger *= 2;
  char* bigger = static_cast<char*>(std::malloc(larger));
  if (bigger == nullptr) report_failure("malloc failure", code::out_of_free_space);
  std::memcpy(bigger, buffer, used);
  if (buffer != first_buffer) std::free(buffer);
  buffer = bigger;
  capacity = larger;
}

}  // namespace

void start() { used = 0; }

char* extend(std::size_t n) {
  if (used + n + 1 > capacity) enlarge(used + n + 1);
  char* at = buffer + used;
  used += n;
  return at;
}

std::size_t length() { return used; }

void hand_over(int unit) {
  const std::size_t n = used;
  used = 0;
  hand_over_record(unit, buffer, n);
}

}  // namespace record

// ---------------------------------------------------------------------------
// List reads.

namespace {

constexpr int held_digit_limit = 40;
constexpr std::int64_t largest_exponent_value = 99999999;
constexpr std::uint64_t repetition_ceiling = std::uint64_t{1} << 62;

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_exponent_letter(int c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// Sign, up to 40 significant digits and a decimal exponent.
struct NumberScratch {
  bool negative = false;
  int held = 0;
  char digits[held_digit_limit];
  std::int64_t exponent = 0;
  bool overflowed = false;  // more than 40 significant digits before the point

  // A digit before the point: leading zeros are not held, digits past the
  // 40th raise the exponent.
  void take_integer_digit(int c) {
    if (held == 0 && c == '0') return;
    if (held < held_digit_limit) {
      digits[held++] = static_cast<char>(c);
    } else {
      ++exponent;
      overflowed = true;
    }
  }
  // A digit after the point lowers the exponent when it is held, or when it
  // is a zero before the first significant digit; digits past the 40th are
  // dropped.
  void take_fraction_digit(int c) {
    if (held == 0 && c == '0') {
      --exponent;
    } else if (held < held_digit_limit) {
      digits[held++] = static_cast<char>(c);
      --exponent;
    }
  }
  void add_exponent(bool minus, std::int64_t e) { exponent += minus ? -e : e; }
};

// The nearest double to (-1)^negative * digits * 10^exponent, digits being
// count decimal digits without leading zeros.
double decimal_to_double(bool negative, const char* digits, int count, std::int64_t exponent) {
  if (count == 0) return 0.0;
  const double sign = negative ? -1.0 : 1.0;
  // Beyond these bounds the value is certainly infinite or zero; inside them
  // the exponent fits the conversion's text.
  if (exponent + count > 400) return sign * HUGE_VAL;
  if (exponent + count < -400) return sign * 0.0;
  char text[held_digit_limit + 32];
  std::memcpy(text, digits, static_cast<std::size_t>(count));
  char* p = text + count;
  *p++ = 'e';
  p = std::to_chars(p, text + sizeof text, exponent).ptr;
  double value = 0.0;
  const auto result = std::from_chars(text, p, value);
  if (result.ec == std::errc::result_out_of_range) value = exponent + count > 0 ? HUGE_VAL : 0.0;
  return sign * value;
}

double nearest_double(NumberScratch& n) {
  while (n.held > 0 && n.digits[n.held - 1] == '0') {
    --n.held;
    ++n.exponent;
  }
  return decimal_to_double(n.negative, n.digits, n.held, n.exponent);
}

// The value of a field of the plain forms (see fast_scan.h), by the same
// rules as the number scanner.
double plain_text_to_double(const unsigned char* t, std::size_t length) {
  NumberScratch n;
  std::size_t i = 0;
  if (t[0] == '-' || t[0] == '+') {
    n.negative = t[0] == '-';
    i = 1;
  }
  for (; i < length && is_digit(t[i]); ++i) n.take_integer_digit(t[i]);
  if (i < length && t[i] == '.')
    for (++i; i < length && is_digit(t[i]); ++i) n.take_fraction_digit(t[i]);
  if (i < length) {  // the exponent letter
    bool minus = false;
    if (t[++i] == '+' || t[i] == '-') minus = t[i++] == '-';
    std::int64_t e = 0;
    for (; i < length; ++i) e = e * 10 + (t[i] - '0');
    n.add_exponent(minus, e);
  }
  return nearest_double(n);
}

std::int32_t integer_value(double v) {
  if (!std::isfinite(v)) return INT32_MIN;
  const double t = std::trunc(v);
  if (t < -2147483648.0 || t > 2147483647.0) return INT32_MIN;
  return static_cast<std::int32_t>(t);
}

class ListReader {
 public:
  ListReader(int unit) : unit_(unit), stream_(unit_stream(unit)) {}

  // Item phase for one item; false at end of file.
  bool read_item(const ListItem& it) {
    if (stop_) return true;
    if (statement_at_end_) return false;
    if (pending_ == 0) {
      null_ = true;
      for (;;) {
        const int c = get();
        if (is_blank(c) || c == '\n') continue;
        if (c == ByteStream::end_of_file) return false;
        if (c == '/') {
          stop_ = true;
          return true;
        }
        if (c == ',') {
          pending_ = 1;
          finish_item(it);
          return true;
        }
        stream_.unget(c);
        break;
      }
    }
    scan_number(it.is_integer());
    skip_blanks_and_comma();
    finish_item(it);
    return true;
  }

  // End phase; false when the end of the file comes before the record end.
  bool skip_rest_of_line() {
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

  void skip_blanks_and_comma() {
    int c = get();
    while (is_blank(c)) c = get();
    if (!(c == ',' && pending_ <= 1)) stream_.unget(c);
  }

  void finish_item(const ListItem& it) {
    if (!null_) {
      if (it.real) *it.real = value_;
      else if (it.decimal) it.decimal->set(value_);
      else *it.integer = integer_value(value_);
      if (it.given) *it.given = true;
    }
    if (pending_ > 0) --pending_;
  }

  void scan_number(bool integer_mode) {
    if (pending_ > 0) return;
    pending_ = 1;
    bool count_read = false;
    for (;;) {
      NumberScratch n;
      bool seen = false;
      int c = get();
      if (c == '-') {
        n.negative = true;
        c = get();
      } else if (c == '+') {
        c = get();
      }
      for (; is_digit(c); c = get()) {
        seen = true;
        n.take_integer_digit(c);
      }
      if (c == '*' && !count_read) {
        if (n.held == 0 || n.overflowed || n.negative)
          report_failure("bad repetition count", code::incomprehensible_input);
        pending_ = repetition_count(n);
        count_read = true;
        continue;
      }
      if (c == '.') {
        if (integer_mode) report_failure("invalid integer", code::unexpected_character);
        for (c = get(); is_digit(c); c = get()) {
          seen = true;
          n.take_fraction_digit(c);
        }
      }
      c = scan_exponent(c, seen, integer_mode, n);
      stream_.unget(c);
      if (seen) {
        value_ = nearest_double(n);
        null_ = false;
        return;
      }
      if (c == ',' || c == '/' || (count_read && (is_blank(c) || c == '\n'))) {
        null_ = true;
        return;
      }
      report_failure("invalid number", code::incomprehensible_input);
    }
  }

  // Reads an exponent when one starts at c; gives the first character after
  // the number.
  int scan_exponent(int c, bool seen, bool integer_mode, NumberScratch& n) {
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = get();
    } else if (seen && is_exponent_letter(c)) {
      if (integer_mode) report_failure("invalid integer", code::unexpected_character);
      c = get();
      if (c == '+' || c == '-') {
        negative = c == '-';
        c = get();
      }
    } else {
      return c;
    }
    if (!is_digit(c)) report_failure("exponent field", code::incomprehensible_input);
    std::int64_t e = 0;
    while (is_digit(c)) {
      e = e * 10 + (c - '0');
      if (e > largest_exponent_value) report_failure("exponent field", code::incomprehensible_input);
      c = get();
    }
    n.add_exponent(negative, e);
    return c;
  }

  static std::uint64_t repetition_count(const NumberScratch& n) {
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

void store_plain(const ListItem& it, const unsigned char* text, const PlainField& field) {
  if (it.integer) *it.integer = whole_number_value(text[0] == '-', field.magnitude);
  else if (it.decimal && field.length < DecimalValue::text_room) it.decimal->set_text(text, field.length);
  else if (it.decimal) it.decimal->set(plain_text_to_double(text, field.length));
  else *it.real = plain_text_to_double(text, field.length);
  if (it.given) *it.given = true;
}

// A record of plain numbers on one line, read many bytes at a time with the
// same result as the character-at-a-time read; false (nothing consumed) when
// the line is not plain or not whole in the buffer.
bool plain_records_fast = true;

// The shape of the records of the items; false when they are too many.
bool shape_of(const ListItem* items, std::size_t count, RecordShape& shape) {
  if (count == 0 || count > most_plain_fields) return false;
  shape = RecordShape{count};
  for (std::size_t i = 0; i < count; ++i) shape.integers |= std::uint32_t{items[i].is_integer()} << i;
  return true;
}

void store_plain_record(const ListItem* items, std::size_t count, const unsigned char* record,
                        const PlainField* fields) {
  for (std::size_t i = 0; i < count; ++i) store_plain(items[i], record + fields[i].start, fields[i]);
}

bool read_plain_record(ByteStream& stream, const ListItem* items, std::size_t count) {
  RecordShape shape{0};
  if (!plain_records_fast || stream.has_pushed_byte() || !shape_of(items, count, shape)) return false;
  PlainField fields[most_plain_fields];
  for (int attempt = 0; attempt < 2; ++attempt) {
    const unsigned char* line = stream.window_begin();
    bool ran_out = true;
    if (line != nullptr) {
      const std::size_t taken = stream.window_classes().scan_plain_record(line, shape, fields, ran_out);
      if (taken != 0) {
        store_plain_record(items, count, line, fields);
        stream.consume_to(line + taken);
        return true;
      }
    }
    if (!ran_out || !stream.refill_window()) return false;
  }
  return false;
}

// Takes the common records of the items that the window holds, up to most
// of them and through the first whose keys hold the wanted value, storing
// only the last one; gives how many it took.
std::size_t read_common_records(int unit, const ListItem* items, std::size_t count, const ReadStop& stop,
                                std::size_t most, bool& matched) {
  RecordShape shape{0};
  matched = false;
  ByteStream* stream = stream_ready_for_reading(unit);
  if (!plain_records_fast || stream == nullptr || stream->has_pushed_byte() || stream->window_begin() == nullptr ||
      !shape_of(items, count, shape))
    return 0;
  // Keys that are no integer items of the list are left to holds_wanted.
  if ((stop.keys & ~shape.integers) != 0) return 0;
  shape.keys = stop.keys;
  shape.wanted = stop.wanted;
  PlainField fields[most_plain_fields];
  const unsigned char* start = stream->window_begin();
  const PlainRun run = stream->window_classes().scan_common_records(start, shape, most, fields);
  if (run.records == 0) return 0;
  begin_statement(unit, Direction::reading, "list io");
  store_plain_record(items, count, start + run.last, fields);
  stream->consume_to(start + run.taken);
  end_statement();
  matched = run.matched;
  return run.records;
}

// Whether one of the keys holds the wanted value; a key that is no integer
// item of the list holds none.
bool holds_wanted(const ListItem* items, std::size_t count, const ReadStop& stop) {
  for (std::uint32_t keys = stop.keys; keys != 0; keys &= keys - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(keys));
    if (i < count && items[i].integer != nullptr && *items[i].integer == stop.wanted) return true;
  }
  return false;
}

ReadStatus end_of_file_at(const char* context, EndBranch branch) {
  if (branch == EndBranch::none) report_failure(context, code::end_of_file);
  end_statement();
  return ReadStatus::end_of_file;
}

}  // namespace

ReadStatus list_read(int unit, const ListItem* items, std::size_t count, EndBranch branch) {
  begin_statement(unit, Direction::reading, "list io");
  ByteStream* stream = stream_ready_for_reading(unit);
  if (stream == nullptr) {
    if (unit_last_was_write(unit) && !prepare_reading(unit)) report_failure("read start", code::cannot_read);
    if (unit_at_end(unit)) return end_of_file_at("read start", branch);
    stream = &unit_stream(unit);
  }
  if (read_plain_record(*stream, items, count)) {
    end_statement();
    return ReadStatus::ok;
  }
  ListReader reader(unit);
  for (std::size_t i = 0; i < count; ++i)
    if (!reader.read_item(items[i])) return end_of_file_at("list in", branch);
  if (!reader.skip_rest_of_line() && branch == EndBranch::taken) return end_of_file_at("list in", branch);
  end_statement();
  return ReadStatus::ok;
}

void set_plain_records_fast(bool on) { plain_records_fast = on; }

std::size_t list_read_until(int unit, const ListItem* items, std::size_t count, EndBranch branch,
                            const ReadStop& stop, std::size_t most, ReadStatus& status) {
  status = ReadStatus::ok;
  std::size_t records = 0;
  while (records < most) {
    bool matched = false;
    if (const std::size_t taken = read_common_records(unit, items, count, stop, most - records, matched)) {
      records += taken;
      if (matched) break;
      continue;
    }
    status = list_read(unit, items, count, branch);
    if (status == ReadStatus::end_of_file) break;
    ++records;
    if (holds_wanted(items, count, stop)) break;
  }
  return records;
}

ReadStatus list_read(int unit, std::initializer_list<ListItem> items, EndBranch branch) {
  return list_read(unit, items.begin(), items.size(), branch);
}

// A plain field and its text copy fit the room kept after the window.
static_assert(plain_field_limit < DecimalValue::text_room && DecimalValue::text_room <= scan_padding);

void DecimalValue::convert() const {
  value_ = plain_text_to_double(text_, length_);
  pending_ = false;
}

// ---------------------------------------------------------------------------
// List writes.

namespace {
constexpr std::size_t line_length_limit = 80;
}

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
