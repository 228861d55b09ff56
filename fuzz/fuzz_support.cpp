/*
 * Runs the tool's code inside a fuzzing process and judges what it leaves behind. begin_input
 * installs hooks that gather the report in memory and turn each way of ending a run into a thrown
 * RunEnded, so a target can catch it and go on to the next input. The gathered text is then
 * checked line by line against the fixed shape of a failure report. Files go to a scratch
 * directory made on first use and removed when the process ends; a broken property prints its
 * detail, removes that directory and aborts.
 */
#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sanitizer/common_interface_defs.h>

#include "recio/stream/run_state.h"

namespace fuzz_support {
namespace {

// Shared by collect, which appends to it, and report_text, which returns a reference to it, so the
// text lasts only until the next begin_input.
std::string collected;

void collect(const char* text, std::size_t length) { collected.append(text, length); }
[[noreturn]] void throw_abnormal() { throw RunEnded{true, 134}; }
[[noreturn]] void throw_exit(int status) { throw RunEnded{false, status}; }
// No input sends a hangup; should one come, the run ends as a shell tells
// a hangup.
[[noreturn]] void throw_ended_by_signal(int number) { throw RunEnded{true, 128 + number}; }

// Empty while no scratch directory exists; both scratch_dir and remove_scratch_dir decide by that.
std::string made_dir;

// Reached from atexit, from the sanitizer's death callback and from finding. Clearing the name
// before the command runs makes a second call return at once.
void remove_scratch_dir() {
  if (made_dir.empty()) return;
  const std::string command = "rm -rf '" + made_dir + "'";
  made_dir.clear();
  if (std::system(command.c_str()) != 0) {
  }
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The failure contexts of the tool, each a step that can fail.
const char* const contexts[] = {
    "open",        "no space",       "endfile",        "write",         "read start",
    "list in",     "invalid number", "invalid integer", "bad repetition count", "exponent field",
    "fmt",         "write start",    "list output start", "malloc failure", "object number",
    "I/O recursion",
};

const char* const formats[] = {
    "list io",
    "(A76)",
    "(F14.3,F12.6,F9.6,4F7.2,I5)",
    "(F14.3,F7.1,F6.2,F9.4,2I5)",
};

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

const std::string& scratch_dir() {
  if (made_dir.empty()) {
    struct stat st;
    std::string templ = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0
                            ? "/dev/shm/objhist-fuzz-XXXXXX"
                            : "/tmp/objhist-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so templ must be a writable string. made_dir is set only
    // after success, so a failure here leaves nothing to remove.
    if (::mkdtemp(templ.data()) == nullptr) finding("scratch directory", "mkdtemp failed");
    made_dir = templ;
    std::atexit(remove_scratch_dir);
    __sanitizer_set_death_callback(remove_scratch_dir);
  }
  return made_dir;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails late still shows in the stream's state
  // tested next.
  out.close();
  if (!out) finding("scratch file", "cannot write " + path);
}

// Writes the first head_length bytes of head, then bytes. head_length must not exceed head.size(),
// as the raw pointer is read without a bound.
void write_file(const std::string& path, const std::string& head, std::size_t head_length, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(head.data(), static_cast<std::streamsize>(head_length));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) finding("scratch file", "cannot write " + path);
}

// A file that cannot be opened gives an empty string, just as an empty file does; file_exists
// tells them apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// Counts line feeds, not lines: "a\nb" gives 1.
std::size_t count_line_ends(const std::string& bytes) {
  std::size_t n = 0;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (lf == nullptr) break;
    ++n;
    p = static_cast<const char*>(lf) + 1;
  }
  return n;
}

// Must come before each run, or the report of the previous input stays in front of the new one.
void begin_input() {
  collected.clear();
  recio::reset_run_state_for_tests();
  recio::set_run_ends({collect, throw_abnormal, throw_exit, throw_ended_by_signal});
}

const std::string& report_text() { return collected; }

bool split_lines(const std::string& text, std::vector<std::string>& lines) {
  lines.clear();
  if (text.empty() || text.back() != '\n') return false;
  std::size_t start = 0;
  while (start < text.size()) {
    // Never npos, because the text is known to end with a line feed.
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// Expects cause, unit, an optional format line and state, in that order; why is set only when the
// result is false.
bool well_formed_report(const std::string& text, std::string& why) {
  std::vector<std::string> lines;
  if (!split_lines(text, lines)) {
    why = "the report does not end with a line end";
    return false;
  }
  if (lines.size() != 3 && lines.size() != 4) {
    why = "the report has " + std::to_string(lines.size()) + " lines";
    return false;
  }
  bool known_context = false;
  for (const char* c : contexts) {
    const std::string head = std::string(c) + ": ";
    // The colon must follow the context directly, so "list input: x" does not pass as "list in",
    // and some text must follow it.
    if (starts_with(lines[0], head) && lines[0].size() > head.size()) known_context = true;
  }
  if (!known_context) {
    why = "cause line '" + lines[0] + "'";
    return false;
  }
  const std::string unit_head = "apparent state: unit ";
  bool unit_ok = false;
  if (starts_with(lines[1], unit_head)) {
    const std::string rest = lines[1].substr(unit_head.size());
    const std::size_t blank = rest.find(' ');
    if (blank != std::string::npos && all_digits(rest.substr(0, blank))) {
      const std::string tail = rest.substr(blank + 1);
      // "named " has 6 characters, so a longer tail means a name that is not empty.
      unit_ok = tail == "(unnamed)" || (starts_with(tail, "named ") && tail.size() > 6);
    }
  }
  if (!unit_ok) {
    why = "unit line '" + lines[1] + "'";
    return false;
  }
  if (lines.size() == 4) {
    bool format_ok = false;
    for (const char* f : formats)
      if (lines[2] == std::string("last format: ") + f) format_ok = true;
    if (!format_ok) {
      why = "format line '" + lines[2] + "'";
      return false;
    }
  }
  const std::string& state = lines.back();
  if (state != "lately reading sequential formatted external IO" &&
      state != "lately writing sequential formatted external IO") {
    why = "state line '" + state + "'";
    return false;
  }
  return true;
}

std::string visible(const std::string& bytes) {
  std::string out;
  char buf[8];
  // Taken as unsigned, a byte such as 0x80 prints as \x80 rather than as a sign-extended int.
  for (const unsigned char c : bytes) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

void finding(const std::string& what, const std::string& detail) {
  std::fprintf(stderr, "\n==== FINDING: %s\n%s\n", what.c_str(), detail.c_str());
  std::fflush(stderr);
  // abort does not run atexit handlers, so the directory is removed here first.
  remove_scratch_dir();
  std::abort();
}

std::size_t boundary_offset(const std::string& listing, std::size_t b) {
  std::vector<std::size_t> after_cr;
  for (std::size_t i = 0; i < listing.size(); ++i)
    if (listing[i] == '\r') after_cr.push_back(i + 1);
  // With bit 7 set, the low seven bits choose an offset just after a carriage return: in "a\r\nb",
  // 0x81 gives 1 % 1 = 0, hence offset 2, between the two line end bytes. Other values, or a
  // listing without one, give any offset from 0 to the size itself.
  if ((b & 0x80) && !after_cr.empty()) return after_cr[(b & 0x7f) % after_cr.size()];
  return b % (listing.size() + 1);
}

}  // namespace fuzz_support
