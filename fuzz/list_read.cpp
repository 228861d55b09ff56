// List reads over arbitrary bytes, into each of the tool's four item lists:
// the object number, the snapshot head, the element record and the
// encounter record.  The bytes are a listing in a scratch directory, read on
// unit 1 read after read, as a pass reads it, until the end of the file or
// the failure report.
//
// Input: byte 0 chooses the item list (bits 0-1) and whether the reads have
// an end-of-file branch (bit 2); byte 1 places a read-buffer boundary inside
// the listing; the rest is the listing.
//
// Properties: every read returns ok, or end of file only with the branch,
// or ends in a well-formed failure report with the tool's words for a list
// read; a read that returned end of file is followed by reads that report end
// of file at once; every read consumes at least a line; the values stored,
// the statuses and the report are those of a model of the list read written
// from its rules (ModelReads below); and the same reads give the same values
// and the same end when the record ends are CR LF pairs, when the listing is
// cut at its first 0x1A, and when the listing straddles the boundary of the
// stream's read buffer (after a first line whose read, by other items, moves
// the boundary there).  Runs of reads up to a record that holds a wanted
// integer (list_read_until, as the passes read) stop where those reads one
// at a time would, leaving the same values, statuses and report, also when
// they stop at any of a set of values; and runs that hand over each record
// holding a value of the set (or every record) and go on hand over the
// records of the reads one at a time that hold one.  The reads give the same under every
// classifier of the many-bytes-at-a-time reader, and with that reader off
// (the character-at-a-time read alone).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "recio/stream/byte_stream.h"
#include "recio/listread/fast_scan.h"
#include "recio/listread/list_records.h"
#include "recio/stream/run_state.h"
#include "recio/stream/units.h"

using namespace fuzz_support;

namespace {

enum class Kind { integer, real };

struct ItemList {
  const char* name;
  std::vector<Kind> kinds;
};

const ItemList lists[4] = {
    {"object number", {Kind::integer}},
    {"snapshot head", {Kind::real, Kind::integer}},
    {"element record", {Kind::integer, Kind::real, Kind::real, Kind::real, Kind::real, Kind::real, Kind::real}},
    {"encounter record", {Kind::real, Kind::real, Kind::real, Kind::real, Kind::integer, Kind::integer}},
};

struct Step {
  bool end_of_file = false;
  std::vector<std::uint64_t> values;  // bit patterns, so -0.0 and NaN compare exactly
  std::vector<bool> given;
  bool operator==(const Step&) const = default;
};

struct Trace {
  std::vector<Step> steps;
  bool ended = false;  // by the failure report
  std::string report;
  bool operator==(const Trace&) const = default;
};

std::string describe(const Trace& t) {
  std::string out;
  for (const Step& s : t.steps) {
    out += s.end_of_file ? "  eof" : "  ok ";
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      char buf[40];
      std::snprintf(buf, sizeof buf, " %c%016llx", s.given[i] ? '+' : '-', static_cast<unsigned long long>(s.values[i]));
      out += buf;
    }
    out += "\n";
  }
  if (t.ended) out += "  report:\n" + t.report;
  return out;
}

// The items of a list, starting with values that a read can tell from a
// stored one (an item without a value keeps its earlier value).
struct ItemValues {
  explicit ItemValues(const ItemList& list) : list(list) {
    for (std::size_t i = 0; i < list.kinds.size(); ++i) {
      integers.push_back(-7 - static_cast<std::int32_t>(i));
      reals.push_back(0.25 + static_cast<double>(i));
    }
  }
  // What a read left in the items.
  Step step(bool end_of_file, const std::vector<bool>& given) const {
    Step s;
    s.end_of_file = end_of_file;
    for (std::size_t i = 0; i < list.kinds.size(); ++i) {
      std::uint64_t bits = 0;
      if (list.kinds[i] == Kind::integer) bits = static_cast<std::uint32_t>(integers[i]);
      else std::memcpy(&bits, &reals[i], sizeof bits);
      s.values.push_back(bits);
      s.given.push_back(given[i]);
    }
    return s;
  }

  const ItemList& list;
  std::vector<std::int32_t> integers;
  std::vector<double> reals;
};

const std::string& listing_path() {
  static const std::string path = scratch_dir() + "/listing.sal";
  return path;
}

// A new run with the listing open on unit 1.
void open_listing() {
  begin_input();
  try {
    recio::open_unit(1, listing_path().c_str(), static_cast<int>(listing_path().size()), nullptr, nullptr);
  } catch (const RunEnded&) {
    finding("the listing does not open", report_text());
  }
}

class Reader {
 public:
  explicit Reader(const ItemList& list) : list_(list), values_(list) {}

  // One read; false when it ended the run.
  bool read(recio::EndBranch branch, Trace& trace) {
    const std::size_t n = list_.kinds.size();
    bool given[8] = {};
    recio::ListItem items[8];
    for (std::size_t i = 0; i < n; ++i)
      items[i] = list_.kinds[i] == Kind::integer ? recio::item(values_.integers[i], given[i]) : recio::item(values_.reals[i], given[i]);
    recio::ReadStatus status;
    try {
      status = recio::list_read(1, items, n, branch);
    } catch (const RunEnded& e) {
      trace.ended = true;
      trace.report = report_text();
      if (!e.abnormal) finding("list read ended the run with an exit", describe(trace));
      return false;
    }
    trace.steps.push_back(values_.step(status == recio::ReadStatus::end_of_file, std::vector<bool>(given, given + n)));
    if (recio::statement_in_progress()) finding("a list read returned with its statement in progress", describe(trace));
    return true;
  }

 private:
  const ItemList& list_;
  ItemValues values_;
};

// With a lead length, the listing follows one line of that many bytes that
// a read of other items consumes first.
Trace run(const ItemList& list, recio::EndBranch branch, const std::string& listing, std::size_t lead_length = 0) {
  static const std::string lead = "0 0 0 0 0 0 0 " + std::string(recio::ByteStream::read_buffer_size, 'x');
  if (lead_length > 0) {
    // The lead bytes up to its record end, then the listing.
    std::string end_of_lead = "\n" + listing;
    write_file(listing_path(), lead, lead_length - 1, end_of_lead);
  } else {
    write_file(listing_path(), listing);
  }
  open_listing();
  Trace trace;
  if (lead_length > 0) {
    Reader lead(lists[2]);
    Trace lead_trace;
    if (!lead.read(recio::EndBranch::none, lead_trace)) finding("the lead line does not read", lead_trace.report);
  }
  Reader reader(list);
  const std::size_t line_ends = count_line_ends(listing);
  const std::size_t most_reads = line_ends + 2;
  for (std::size_t reads = 0;; ++reads) {
    if (reads > most_reads)
      finding("list reads do not progress: more reads than lines", describe(trace));
    if (!reader.read(branch, trace)) return trace;
    if (!trace.steps.back().end_of_file) continue;
    if (branch == recio::EndBranch::none)
      finding("a read without end-of-file branch returned end of file", describe(trace));
    break;
  }
  // After an end of file the unit's flag answers every read at once.
  const Step at_end = trace.steps.back();
  if (!reader.read(recio::EndBranch::taken, trace)) finding("a read after end of file ended the run", describe(trace));
  Step again = trace.steps.back();
  if (!again.end_of_file || again.values != at_end.values ||
      std::find(again.given.begin(), again.given.end(), true) != again.given.end())
    finding("a read after end of file did not report end of file at once", describe(trace));
  if (reader.read(recio::EndBranch::none, trace))
    finding("a read without end-of-file branch after end of file went on", describe(trace));
  return trace;
}

// Runs of reads: how many records each took, and what its last read left.
struct Run {
  std::size_t records = 0;
  Step step;
  bool operator==(const Run&) const = default;
};

struct RunTrace {
  std::vector<Run> runs;
  bool ended = false;
  std::string report;
  bool operator==(const RunTrace&) const = default;
};

std::string describe(const RunTrace& t) {
  Trace steps;
  std::string counts = "  records of each run:";
  for (const Run& r : t.runs) {
    steps.steps.push_back(r.step);
    counts += " " + std::to_string(r.records);
  }
  steps.ended = t.ended;
  steps.report = t.report;
  return counts + "\n" + describe(steps);
}

// The integer items of a list, as the keys of a stop.
std::uint32_t integer_keys(const ItemList& list) {
  std::uint32_t keys = 0;
  for (std::size_t i = 0; i < list.kinds.size(); ++i)
    if (list.kinds[i] == Kind::integer) keys |= std::uint32_t{1} << i;
  return keys;
}

bool holds(const Step& s, std::uint32_t keys, const std::vector<std::int32_t>& wanted) {
  for (std::size_t i = 0; i < s.values.size(); ++i)
    for (const std::int32_t w : wanted)
      if ((keys >> i & 1) != 0 && s.values[i] == static_cast<std::uint32_t>(w)) return true;
  return false;
}

// What runs must give, from the reads one at a time up to the first end of
// file: the given flags of a run are those of any of its reads.
RunTrace expected_runs(const Trace& one_at_a_time, std::uint32_t keys, const std::vector<std::int32_t>& wanted,
                       std::size_t most) {
  RunTrace t;
  Run run;
  for (const Step& s : one_at_a_time.steps) {
    run.step.end_of_file = s.end_of_file;
    run.step.values = s.values;
    if (run.step.given.empty()) run.step.given = s.given;
    for (std::size_t i = 0; i < s.given.size(); ++i) run.step.given[i] = run.step.given[i] || s.given[i];
    if (s.end_of_file) {
      t.runs.push_back(run);
      return t;
    }
    if (++run.records == most || holds(s, keys, wanted)) {
      t.runs.push_back(run);
      run = Run{};
    }
  }
  t.ended = one_at_a_time.ended;
  t.report = one_at_a_time.report;
  return t;
}

// Runs up to one wanted value (a ReadStop) or, with a set, up to any value
// of it.
RunTrace run_until(const ItemList& list, recio::EndBranch branch, const std::string& listing,
                   const recio::ReadStop& stop, std::size_t most, const recio::WantedValues* set = nullptr) {
  write_file(listing_path(), listing);
  open_listing();
  RunTrace trace;
  ItemValues values(list);
  const std::size_t n = list.kinds.size();
  for (std::size_t calls = 0; calls <= count_line_ends(listing) + 2; ++calls) {
    bool given[8] = {};
    recio::ListItem items[8];
    for (std::size_t i = 0; i < n; ++i)
      items[i] = list.kinds[i] == Kind::integer ? recio::item(values.integers[i], given[i])
                                                 : recio::item(values.reals[i], given[i]);
    recio::ReadStatus status = recio::ReadStatus::ok;
    Run run;
    try {
      run.records = set ? recio::list_read_until(1, items, n, branch, recio::ReadStopAtAny{stop.keys, *set}, most, status)
                        : recio::list_read_until(1, items, n, branch, stop, most, status);
    } catch (const RunEnded&) {
      trace.ended = true;
      trace.report = report_text();
      return trace;
    }
    run.step = values.step(status == recio::ReadStatus::end_of_file, std::vector<bool>(given, given + n));
    trace.runs.push_back(run);
    if (status == recio::ReadStatus::end_of_file) return trace;
  }
  finding("runs of list reads do not progress", describe(trace));
  return trace;
}

// Runs that hand over the records whose keys hold a value of a set (or
// every record, without a set) and go on (list_read_handing_over): what
// they handed over, the records read, the items at the end and the report.
struct HandOverTrace {
  std::vector<std::vector<std::uint64_t>> handed;
  std::size_t records = 0;
  bool end_of_file = false;
  std::vector<std::uint64_t> last;
  bool ended = false;
  std::string report;
  bool operator==(const HandOverTrace&) const = default;
};

std::string describe(const HandOverTrace& t) {
  std::string out = "  " + std::to_string(t.handed.size()) + " handed over of " + std::to_string(t.records) +
                    (t.end_of_file ? " records, end of file\n" : " records\n");
  Trace steps;
  for (const auto& values : t.handed) steps.steps.push_back(Step{false, values, std::vector<bool>(values.size())});
  steps.steps.push_back(Step{t.end_of_file, t.last, std::vector<bool>(t.last.size())});
  steps.ended = t.ended;
  steps.report = t.report;
  return out + describe(steps);
}

// What hand-over runs must give, from the reads one at a time.
HandOverTrace expected_handovers(const Trace& one_at_a_time, std::uint32_t keys, const std::vector<std::int32_t>* wanted,
                                 std::size_t most) {
  HandOverTrace t;
  for (const Step& s : one_at_a_time.steps) {
    t.last = s.values;
    if (s.end_of_file) {
      t.end_of_file = true;
      return t;
    }
    if (wanted == nullptr || holds(s, keys, *wanted)) t.handed.push_back(s.values);
    if (++t.records == most) return t;
  }
  t.ended = one_at_a_time.ended;
  t.report = one_at_a_time.report;
  return t;
}

// A taker of every field, or of the integers alone (its doubles' values
// told as 0).
class Handed final : public recio::RecordTaker {
 public:
  Handed(const ItemList& list, HandOverTrace& trace, bool texts) : list_(list), trace_(trace), texts_(texts) {}
  bool takes_texts() const override { return texts_; }
  void take(const recio::HandedField* fields) override {
    std::vector<std::uint64_t> values;
    for (std::size_t i = 0; i < list_.kinds.size(); ++i) {
      const recio::HandedField& f = fields[i];
      std::uint64_t bits = 0;
      if (list_.kinds[i] == Kind::integer) {
        bits = static_cast<std::uint32_t>(f.integer);
      } else if (!texts_) {
        if (f.text != nullptr || f.length != 0 || f.decimal != nullptr)
          finding("a double's field handed to a taker of no texts", "");
      } else {
        recio::DecimalValue kept;
        if (f.decimal == nullptr) {
          if (f.length >= recio::DecimalValue::text_room) finding("a field handed over as a text too long to keep", "");
          kept.set_text(f.text, f.length);
        }
        const double v = f.decimal != nullptr ? f.decimal->value() : kept.value();
        std::memcpy(&bits, &v, sizeof bits);
      }
      values.push_back(bits);
    }
    trace_.handed.push_back(values);
  }

 private:
  const ItemList& list_;
  HandOverTrace& trace_;
  bool texts_;
};

HandOverTrace hand_over(const ItemList& list, recio::EndBranch branch, const std::string& listing, std::uint32_t keys,
                        const recio::WantedValues* set, std::size_t most, bool texts = true) {
  write_file(listing_path(), listing);
  open_listing();
  HandOverTrace trace;
  Handed handed(list, trace, texts);
  ItemValues values(list);
  const std::size_t n = list.kinds.size();
  recio::ListItem items[8];
  for (std::size_t i = 0; i < n; ++i)
    items[i] = list.kinds[i] == Kind::integer ? recio::item(values.integers[i]) : recio::item(values.reals[i]);
  for (std::size_t calls = 0; calls <= count_line_ends(listing) + 2; ++calls) {
    recio::ReadStatus status = recio::ReadStatus::ok;
    try {
      trace.records += set ? recio::list_read_handing_over(1, items, n, branch, recio::ReadStopAtAny{keys, *set},
                                                           most - trace.records, handed, status)
                           : recio::list_read_handing_over(1, items, n, branch, most - trace.records, handed, status);
    } catch (const RunEnded&) {
      trace.ended = true;
      trace.report = report_text();
      trace.last = values.step(false, std::vector<bool>(n)).values;
      return trace;
    }
    trace.last = values.step(false, std::vector<bool>(n)).values;
    trace.end_of_file = status == recio::ReadStatus::end_of_file;
    if (trace.end_of_file || trace.records == most) return trace;
  }
  finding("hand-over runs of list reads do not progress", describe(trace));
  return trace;
}

void check_report(const Trace& t, const std::string& listing) {
  if (!t.ended) return;
  std::vector<std::string> lines;
  const char* const causes[] = {
      "read start: end of file",
      "list in: end of file",
      "invalid number: incomprehensible list input",
      "invalid integer: read unexpected character",
      "bad repetition count: incomprehensible list input",
      "exponent field: incomprehensible list input",
  };
  bool known = false;
  if (split_lines(t.report, lines) && lines.size() == 4) {
    for (const char* c : causes) known = known || lines[0] == c;
    known = known && lines[1] == "apparent state: unit 1 named " + listing_path() &&
            lines[2] == "last format: list io" && lines[3] == "lately reading sequential formatted external IO";
  }
  if (!known) finding("a list read ended with a report not of its words", describe(t) + "listing: \"" + visible(listing) + "\"");
}

// ---------------------------------------------------------------------------
// A model of the list read, written from its rules and kept apart from the
// tool's code: what each read stores, where it ends and with what report.

class ModelReads {
 public:
  ModelReads(const ItemList& list, const std::string& bytes) : list_(list), bytes_(bytes), values_(list) {}

  Trace run(recio::EndBranch branch) {
    const std::size_t most_reads = count_line_ends(bytes_) + 2;
    for (std::size_t reads = 0; reads <= most_reads; ++reads) {
      if (!read(branch)) return trace_;
      if (trace_.steps.back().end_of_file) break;
    }
    if (read(recio::EndBranch::taken)) read(recio::EndBranch::none);
    return trace_;
  }

 private:
  struct Ended {
    std::string cause;
  };
  static constexpr int eof = -1;

  // The character source: CR LF as LF, 0x1A as the end of the file.
  int source() {
    if (statement_at_end_) return eof;
    int c = eof;
    if (pushed_ != eof) {
      c = pushed_;
      pushed_ = eof;
    } else if (at_ < bytes_.size()) {
      const unsigned char b = static_cast<unsigned char>(bytes_[at_]);
      if (b == 0x1A) {
        at_ = bytes_.size();
      } else if (b == '\r' && at_ + 1 < bytes_.size() && bytes_[at_ + 1] == '\n') {
        at_ += 2;
        c = '\n';
      } else {
        ++at_;
        c = b;
      }
    }
    if (c == eof) {
      unit_at_end_ = true;
      statement_at_end_ = true;
    }
    return c;
  }
  void unget(int c) {
    if (c != eof) pushed_ = c;
  }
  static bool blank(int c) { return c == ' ' || c == '\t'; }
  static bool digit(int c) { return c >= '0' && c <= '9'; }

  [[noreturn]] static void stop(const char* cause) { throw Ended{cause}; }

  bool read(recio::EndBranch branch) {
    const std::size_t n = list_.kinds.size();
    std::vector<bool> given(n, false);
    bool end_of_file = false;
    try {
      if (unit_at_end_) {
        if (branch == recio::EndBranch::none) stop("read start: end of file");
        end_of_file = true;
      } else {
        pending_ = 0;
        stop_mark_ = false;
        statement_at_end_ = false;
        for (std::size_t i = 0; i < n && !end_of_file; ++i) end_of_file = !item(i, given);
        if (end_of_file && branch == recio::EndBranch::none) stop("list in: end of file");
        if (!end_of_file && !unit_at_end_) {
          // The end phase: the rest of the line, its record end included.
          for (;;) {
            const int c = source();
            if (c == '\n') break;
            if (c == eof) {
              end_of_file = branch == recio::EndBranch::taken;
              break;
            }
          }
        }
      }
    } catch (const Ended& e) {
      trace_.ended = true;
      trace_.report = e.cause + "\napparent state: unit 1 named " + listing_path() +
                      "\nlast format: list io\nlately reading sequential formatted external IO\n";
      return false;
    }
    trace_.steps.push_back(values_.step(end_of_file, given));
    return true;
  }

  // One item phase; false at end of file.
  bool item(std::size_t i, std::vector<bool>& given) {
    if (stop_mark_) return true;
    if (statement_at_end_) return false;
    bool scan = true;
    if (pending_ == 0) {
      null_ = true;
      for (;;) {
        const int c = source();
        if (blank(c) || c == '\n') continue;
        if (c == eof) return false;
        if (c == '/') {
          stop_mark_ = true;
          return true;
        }
        if (c == ',') {
          pending_ = 1;
          scan = false;
        } else {
          unget(c);
        }
        break;
      }
    }
    if (scan) {
      number(list_.kinds[i] == Kind::integer);
      int c = source();
      while (blank(c)) c = source();
      if (!(c == ',' && pending_ <= 1)) unget(c);
    }
    if (!null_) {
      if (list_.kinds[i] == Kind::real) {
        values_.reals[i] = value_;
      } else {
        const double t = std::trunc(value_);
        values_.integers[i] = std::isfinite(t) && t >= -2147483648.0 && t <= 2147483647.0 ? static_cast<std::int32_t>(t)
                                                                                      : INT32_MIN;
      }
      given[i] = true;
    }
    if (pending_ > 0) --pending_;
    return true;
  }

  void number(bool integer_mode) {
    if (pending_ > 0) return;
    pending_ = 1;
    bool count_read = false;
    for (;;) {
      bool negative = false;
      bool seen = false;
      bool too_many = false;
      std::string held;
      long long exponent = 0;
      int c = source();
      if (c == '-') {
        negative = true;
        c = source();
      } else if (c == '+') {
        c = source();
      }
      while (c == '0') {
        seen = true;
        c = source();
      }
      while (digit(c)) {
        seen = true;
        if (held.size() < 40) held += static_cast<char>(c);
        else {
          ++exponent;
          too_many = true;
        }
        c = source();
      }
      if (c == '*' && !count_read) {
        if (held.empty() || too_many || negative) stop("bad repetition count: incomprehensible list input");
        // More repetitions than any read has items act alike.
        pending_ = held.size() > 3 ? 1000 : std::stoul(held);
        count_read = true;
        continue;
      }
      if (c == '.') {
        if (integer_mode) stop("invalid integer: read unexpected character");
        c = source();
        if (held.empty()) {
          while (c == '0') {
            seen = true;
            --exponent;
            c = source();
          }
        }
        while (digit(c)) {
          seen = true;
          if (held.size() < 40) {
            held += static_cast<char>(c);
            --exponent;
          }
          c = source();
        }
      }
      bool has_exponent = false;
      bool exponent_negative = false;
      if (c == '+' || c == '-') {
        has_exponent = true;
        exponent_negative = c == '-';
        c = source();
      } else if (seen && (c == 'E' || c == 'e' || c == 'D' || c == 'd')) {
        if (integer_mode) stop("invalid integer: read unexpected character");
        has_exponent = true;
        c = source();
        if (c == '+' || c == '-') {
          exponent_negative = c == '-';
          c = source();
        }
      }
      if (has_exponent) {
        if (!digit(c)) stop("exponent field: incomprehensible list input");
        long long e = 0;
        while (digit(c)) {
          e = e * 10 + (c - '0');
          if (e > 99999999) stop("exponent field: incomprehensible list input");
          c = source();
        }
        exponent += exponent_negative ? -e : e;
      }
      unget(c);
      if (seen) {
        while (!held.empty() && held.back() == '0') {
          held.pop_back();
          ++exponent;
        }
        if (held.empty()) {
          value_ = 0.0;
        } else if (exponent + static_cast<long long>(held.size()) > 400) {
          value_ = negative ? -HUGE_VAL : HUGE_VAL;
        } else if (exponent + static_cast<long long>(held.size()) < -400) {
          value_ = negative ? -0.0 : 0.0;
        } else {
          const std::string text = (negative ? "-" : "") + held + "e" + std::to_string(exponent);
          value_ = std::strtod(text.c_str(), nullptr);
        }
        null_ = false;
        return;
      }
      if (c == ',' || c == '/' || (count_read && (blank(c) || c == '\n'))) {
        null_ = true;
        return;
      }
      stop("invalid number: incomprehensible list input");
    }
  }

  const ItemList& list_;
  const std::string& bytes_;
  std::size_t at_ = 0;
  int pushed_ = eof;
  bool unit_at_end_ = false;
  bool statement_at_end_ = false;
  std::uint64_t pending_ = 0;
  bool stop_mark_ = false;
  bool null_ = true;
  double value_ = 0.0;
  ItemValues values_;
  Trace trace_;
};

void compare(const Trace& base, const std::string& listing, const Trace& other, const std::string& variant,
             const std::string& other_listing) {
  if (base == other) return;
  finding("list reads differ when " + variant,
          "listing: \"" + visible(listing) + "\"\n" + describe(base) + "variant: \"" + visible(other_listing) + "\"\n" +
              describe(other));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const ItemList& list = lists[data[0] & 3];
  const recio::EndBranch branch = (data[0] & 4) ? recio::EndBranch::taken : recio::EndBranch::none;
  const std::size_t boundary = data[1];
  const std::string listing(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Trace base = run(list, branch, listing);
  check_report(base, listing);
  const Trace model = ModelReads(list, listing).run(branch);
  if (!(model == base))
    finding("list reads depart from their rules",
            "listing: \"" + visible(listing) + "\"\n" + describe(base) + "the rules give:\n" + describe(model));

  if (listing.find('\r') == std::string::npos && listing.find('\n') != std::string::npos) {
    const std::string crlf = with_crlf(listing);
    compare(base, listing, run(list, branch, crlf), "the record ends are CR LF", crlf);
  }
  const std::size_t sub = listing.find('\x1a');
  if (sub != std::string::npos) {
    const std::string cut = listing.substr(0, sub);
    compare(base, listing, run(list, branch, cut), "the listing is cut at its 0x1A", cut);
  }
  // A lead line that the first read takes whole (its values, then the rest
  // skipped) puts the end of the first read buffer inside the listing.
  const std::size_t at = boundary_offset(listing, boundary);
  const std::size_t lead_length = recio::ByteStream::read_buffer_size - at;
  compare(base, listing, run(list, branch, listing, lead_length),
          "a read-buffer boundary lies " + std::to_string(at) + " bytes into the listing",
          "(a line of " + std::to_string(lead_length) + " bytes: seven zeros, letters, a line end; then the listing)");

  // Runs up to a wanted value from -8 to 23, of at most 1 to 3 records or
  // of any number.
  const recio::ReadStop stop{integer_keys(list), static_cast<std::int32_t>(boundary % 32) - 8};
  const std::size_t most = (data[0] >> 3) % 4 == 0 ? SIZE_MAX : (data[0] >> 3) % 4;
  const RunTrace runs = run_until(list, branch, listing, stop, most);
  const RunTrace expected = expected_runs(base, stop.keys, {stop.wanted}, most);
  if (!(runs == expected))
    finding("runs of list reads depart from reads one at a time",
            "listing: \"" + visible(listing) + "\"\nwanted " + std::to_string(stop.wanted) + ", at most " +
                std::to_string(most) + "\n" + describe(runs) + "reads one at a time give:\n" + describe(expected));
  // Runs up to any of a set of two values.
  const std::int32_t other = static_cast<std::int32_t>(boundary / 32) - 2;
  recio::WantedValues set(-8, 40);
  set.add(stop.wanted);
  set.add(other);
  const RunTrace set_runs = run_until(list, branch, listing, stop, most, &set);
  const RunTrace set_expected = expected_runs(base, stop.keys, {stop.wanted, other}, most);
  if (!(set_runs == set_expected))
    finding("runs of list reads up to a set of values depart from reads one at a time",
            "listing: \"" + visible(listing) + "\"\nwanted " + std::to_string(stop.wanted) + " or " +
                std::to_string(other) + ", at most " + std::to_string(most) + "\n" + describe(set_runs) +
                "reads one at a time give:\n" + describe(set_expected));

  // Runs that hand over the records of the set, or every record, and go on.
  for (const bool every : {false, true}) {
    const std::vector<std::int32_t> set_values = {stop.wanted, other};
    const HandOverTrace handed = hand_over(list, branch, listing, stop.keys, every ? nullptr : &set, most);
    const HandOverTrace handed_expected = expected_handovers(base, stop.keys, every ? nullptr : &set_values, most);
    HandOverTrace compared = handed;
    // A failure leaves the items and the count of the run that met it
    // untold: not compared.
    if (handed.ended) {
      compared.last = handed_expected.last;
      compared.records = handed_expected.records;
    }
    if (!(compared == handed_expected))
      finding(every ? "runs handing over every record depart from reads one at a time"
                    : "runs handing over the records of a set depart from reads one at a time",
              "listing: \"" + visible(listing) + "\"\nat most " + std::to_string(most) + "\n" + describe(handed) +
                  "reads one at a time give:\n" + describe(handed_expected));
    // A taker of the integers alone gets the same records, integers,
    // count and end.
    HandOverTrace integers = handed;
    for (std::vector<std::uint64_t>& values : integers.handed)
      for (std::size_t i = 0; i < values.size(); ++i)
        if (list.kinds[i] != Kind::integer) values[i] = 0;
    const HandOverTrace integers_handed =
        hand_over(list, branch, listing, stop.keys, every ? nullptr : &set, most, false);
    if (!(integers_handed == integers))
      finding("a taker of no texts is handed other records than a taker of every field",
              "listing: \"" + visible(listing) + "\"\nat most " + std::to_string(most) + "\n" +
                  describe(integers_handed) + "a taker of every field gets:\n" + describe(handed));
  }

  // The same reads under every classifier, and a character at a time.
  for (const recio::Classifier* c = recio::classifiers_begin(); c != recio::classifiers_end(); ++c) {
    if (!recio::use_classifier(*c)) continue;
    const Trace other_reads = run(list, branch, listing);
    recio::use_classifier(recio::best_classifier());
    compare(base, listing, other_reads, std::string("bytes are classified another way (") + c->name + ")", listing);
  }
  recio::set_plain_records_fast(false);
  const Trace slow = run(list, branch, listing);
  const RunTrace slow_runs = run_until(list, branch, listing, stop, most);
  recio::set_plain_records_fast(true);
  compare(base, listing, slow, "reads take a character at a time", listing);
  if (!(slow_runs == runs))
    finding("runs of list reads a character at a time differ", "listing: \"" + visible(listing) + "\"\n" +
                                                                 describe(runs) + "a character at a time:\n" +
                                                                 describe(slow_runs));
  return 0;
}
