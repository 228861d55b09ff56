/*
 * Reads a list of numbers from a unit by pulling single characters through a small state machine.
 * read_by_characters opens the statement, asks ListReader for each item in turn, then drops the
 * rest of the line. Within an item, scan_number parses an optional repetition count and a value,
 * skip_blanks_and_comma takes the separator and finish_item stores. The value, its null mark and
 * the repetitions still owed stay in the reader between items, so one piece of text can serve
 * several.
 */
#include "recio/listread/list_reader.h"

#include <cstdint>

#include "recio/stream/byte_stream.h"
#include "recio/numbers/number_grammar.h"
#include "recio/stream/run_state.h"
#include "recio/stream/units.h"

namespace recio {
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
    // After a slash the remaining items count as read but keep their old values.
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
        // A comma met before a value makes a null item: in 1,,3 the first comma went with the 1,
        // so the second lands here.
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
    // A unit already marked at its end has no line left to skip, which counts as success.
    if (unit_at_end(unit_)) return true;
    if (stream_.skip_line()) return true;
    failed_or_at_end();
    return false;
  }

 private:
  // Once the end is met the stream is not asked again in this statement. A number that the end
  // cuts off is still stored; the item after it gets false.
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

  // Leaves a record end unread, since skip_rest_of_line would otherwise drop the following line.
  // The comma waits for the last repetition: after 3*1.5 it is put back at pending_ 3 and 2 and
  // taken at 1.
  void skip_blanks_and_comma() {
    int c = get();
    while (is_blank(c)) c = get();
    if (!(c == ',' && pending_ <= 1)) stream_.unget(c);
  }

  // A null uses up a repetition but stores nothing and leaves given as it was, so the caller must
  // clear that flag beforehand.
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
      // Without digits only a null is left: 2* before a blank gives two null items, while a lone
      // sign before a blank fails.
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
    bool negative = false;
    // A sign alone starts an exponent, so 1.5+3 reads as 1.5E+3.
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

// Ends the statement itself, because the callers return its result at once and skip their own
// end_statement.
ReadStatus end_of_file_at(const char* context, EndBranch branch) {
  if (branch == EndBranch::none) report_failure(context, code::end_of_file);
  end_statement();
  return ReadStatus::end_of_file;
}

}  // namespace

ReadStatus read_by_characters(int unit, const ListItem* items, std::size_t count, EndBranch branch) {
  begin_statement(unit, Direction::reading, "list io");
  if (unit_last_was_write(unit) && !prepare_reading(unit)) report_failure("read start", code::cannot_read);
  if (unit_at_end(unit)) return end_of_file_at("read start", branch);
  ListReader reader(unit);
  for (std::size_t i = 0; i < count; ++i)
    if (!reader.read_item(items[i])) return end_of_file_at("list in", branch);
  // The items are already stored here, so a missing record end matters only to a caller that takes
  // the end-of-file branch.
  if (!reader.skip_rest_of_line() && branch == EndBranch::taken) return end_of_file_at("list in", branch);
  end_statement();
  return ReadStatus::ok;
}

}  // namespace recio
