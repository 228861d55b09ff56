// End-to-end tests of history files that fail as they are closed, and of a
// refused write whose cut back fails too, injected with strace at exact
// system calls, on the sample listings of examples/ (small, so that the
// many traced runs are quick).
//
// A close that fails may have lost the records the system took: it is a
// failure of the run, as a refused write is.  objhist gives its failure
// report, with the cause "close: <system error text>" and otherwise the
// lines a write failure of that unit gives there, and ends abnormally;
// objhist-all names the file and the cause and ends with status 1.  Either
// way every history file holds whole records only.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/batch_listings.h"
#include "support/run_batch.h"
#include "support/run_tool.h"

namespace {

using namespace testing_support;
using namespace testing_support::batch_listings;
using Files = std::map<std::string, std::string>;

const std::map<std::string, std::string> strace_environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};

// A run on the samples takes a few tens of milliseconds.
long deadline_ms() { return runs_wrapped() ? 120000 : 5000; }

const std::string& sample_orbits() {
  static const std::string text = source_file("examples/orbitas.sal");
  return text;
}
const std::string& sample_encounters() {
  static const std::string text = source_file("examples/encuent.sal");
  return text;
}

bool is_history_name(const std::string& name) {
  static const std::regex history(R"((evo|enc)\d{4}\.dat)");
  return std::regex_match(name, history);
}

// The error texts of the causes, as the system gives them.
struct Error {
  std::string name;  // as strace's inject takes it
  std::string text;
};
const std::vector<Error> close_errors = {
    {"EIO", "Input/output error"}, {"ENOSPC", "No space left on device"}, {"EDQUOT", "Disk quota exceeded"}};

// A run of either tool: objhist answering the prompt with object 17, or
// objhist-all with the arguments; on the samples unless other listings
// are given.
struct Tool {
  bool batch;
  std::vector<std::string> arguments;
  std::string orbits = sample_orbits();
  std::string encounters = sample_encounters();
};
const Tool objhist_tool{false, {}};
const Tool batch_tool{true, {"5", "17"}};
// One worker, whose close calls the probe counts.
const Tool one_worker_batch_tool{true, {"-j", "1", "5", "17"}};

void write_listings(const CaseDir& dir, const Tool& tool) {
  dir.write("orbitas.sal", tool.orbits);
  dir.write("encuent.sal", tool.encounters);
}

RunResult run_on(const CaseDir& dir, const Tool& tool, const std::vector<std::string>& strace_words) {
  if (tool.batch) {
    BatchRunOptions options;
    options.arguments = tool.arguments;
    options.wrapper = strace_words;
    options.environment = strace_environment;
    options.deadline_ms = deadline_ms();
    return run_objhist_all(dir, options);
  }
  RunOptions options = with_input(object_input);
  options.wrapper = strace_words;
  options.environment = strace_environment;
  options.deadline_ms = deadline_ms();
  return run_objhist(dir, options);
}

// A system call of the clean run on a history file.
struct Call {
  std::string name;   // close, write
  int number = 0;     // among the calls of that name in the run, from 1
  std::string file;   // the history file
  int on_file = 0;    // among the calls of that name on the file, from 1
  long long bytes_before = 0;  // written to the file by the earlier calls
  long long result = 0;        // what the call gave back
};

// The calls of names (close, write) on history files in a run under
// strace, from its log, with the words of before_tool between strace and
// the tool; the run's files in files.  With none, a clean run.
std::vector<Call> probe(const Tool& tool, Files& files, const std::vector<std::string>& before_tool = {}) {
  CaseDir log_dir, dir;
  write_listings(dir, tool);
  std::vector<std::string> words = {"strace", "-o", log_dir.file("trace"), "-e", "trace=openat,close,write"};
  words.insert(words.end(), before_tool.begin(), before_tool.end());
  const RunResult r = run_on(dir, tool, words);
  if (before_tool.empty()) {
    EXPECT_TRUE(r.exited && r.exit_code == 0) << "the clean run under strace: " << r.err;
  }
  files = dir.contents();
  const std::regex open_line(R"re(^openat\(AT_FDCWD, "([^"]+)".*\)\s+=\s+(\d+))re");
  const std::regex call_line(R"(^(close|write)\((\d+)[,)].*\s=\s+(-?\d+))");
  std::map<int, std::string> open_files;
  std::map<std::string, int> calls;
  std::map<std::pair<std::string, std::string>, int> calls_on_file;
  std::map<std::string, long long> written;
  std::vector<Call> out;
  std::ifstream log(log_dir.file("trace"));
  std::smatch m;
  for (std::string line; std::getline(log, line);) {
    if (std::regex_search(line, m, open_line)) {
      if (is_history_name(m[1])) open_files[std::stoi(m[2])] = m[1];
      continue;
    }
    if (!std::regex_search(line, m, call_line)) continue;
    const std::string name = m[1];
    const int number = ++calls[name];
    const auto open = open_files.find(std::stoi(m[2]));
    if (open == open_files.end()) continue;
    const std::string file = open->second;
    out.push_back(Call{name, number, file, ++calls_on_file[{name, file}], written[file], std::stoll(m[3])});
    if (name == "write") written[file] += std::max(0LL, std::stoll(m[3]));
    if (name == "close") open_files.erase(open);
  }
  return out;
}

std::vector<Call> calls_named(const std::vector<Call>& calls, const std::string& name) {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.name == name) out.push_back(c);
  return out;
}

std::string unit_line(const std::string& file) { return "apparent state: unit 2 named " + file; }

// The report objhist gives for a failure at the close of its history file,
// but for the cause line: that of a write failure there.  Both history
// files take all their records as they are closed (the samples' records
// fit in a buffer), so a history file on a full disk fails there.
const std::string after_the_cause_at_the_close = "last format: list io\nlately reading sequential formatted external IO\n";

// The files of the run ended at a failure on file: every file whole, and
// none after it.  The failed file may keep fewer whole records.
void expect_whole_files(const Files& left, const Files& clean, const std::string& failed, bool later_files_made) {
  for (const auto& [name, bytes] : left) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(clean.count(name)) << "a file the clean run does not make";
    if (is_history_name(name) && (name == failed || later_files_made)) {
      EXPECT_TRUE(at_a_whole_record(bytes, clean.at(name)));
    } else {
      EXPECT_TRUE(bytes == clean.at(name)) << bytes.size() << " bytes of " << clean.at(name).size();
    }
  }
}

class CloseErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "strace runs natively only";
    if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  }
};

TEST_F(CloseErrors, ObjhistReportsAFailedCloseOfAHistoryFile) {
  Files clean;
  const std::vector<Call> closes = calls_named(probe(objhist_tool, clean), "close");
  ASSERT_EQ(closes.size(), 2u) << "one close of each history file";
  for (const Call& close : closes) {
    // What objhist gives for a write failure at that close: its history
    // file on a full disk.
    CaseDir full;
    write_listings(full, objhist_tool);
    full.symlink("/dev/full", close.file);
    RunOptions on_full = with_input(object_input);
    on_full.deadline_ms = deadline_ms();
    const RunResult refused = run_objhist(full, on_full);
    EXPECT_EQ(refused.err, text_records("write: No space left on device\n" + unit_line(close.file) + "\n" +
                                        after_the_cause_at_the_close));

    for (const Error& e : close_errors) {
      SCOPED_TRACE(e.name + " at close call " + std::to_string(close.number) + ", of " + close.file);
      CaseDir dir;
      write_listings(dir, objhist_tool);
      const RunResult r = run_on(
          dir, objhist_tool,
          {"strace", "-o", "/dev/null", "-e", "trace=close", "-e",
           "inject=close:error=" + e.name + ":when=" + std::to_string(close.number)});
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.out, dialogue);
      EXPECT_EQ(r.err, text_records("close: " + e.text + "\n" + unit_line(close.file) + "\n" +
                                    after_the_cause_at_the_close));
      // The rest of the report as for the write failure.
      const std::size_t cause_end = r.err.find('\n');
      if (cause_end != std::string::npos && refused.err.find('\n') != std::string::npos) {
        EXPECT_EQ(r.err.substr(cause_end), refused.err.substr(refused.err.find('\n')));
      }
      EXPECT_TRUE(r.signaled && r.signal == SIGABRT) << "exited " << r.exited << " status " << r.exit_code;
      EXPECT_FALSE(r.core_dumped);
      // The run ends in the pass of the file: no encounter history after
      // the orbit history's close.
      const Files left = dir.contents();
      EXPECT_EQ(left.count(encounter_file), close.file == encounter_file ? 1u : 0u);
      EXPECT_EQ(left.count(orbit_file), 1u);
      expect_whole_files(left, clean, close.file, false);
    }
  }
}

TEST_F(CloseErrors, ObjhistAllNamesTheFileWhoseCloseFailed) {
  Files clean;
  const std::vector<Call> closes = calls_named(probe(one_worker_batch_tool, clean), "close");
  // Each history file is closed after its header record and after its
  // records; the encounter history files once more after they are made.
  ASSERT_GE(closes.size(), 8u);
  for (const Call& close : closes) {
    for (const Error& e : close_errors) {
      SCOPED_TRACE(e.name + " at close call " + std::to_string(close.number) + ", close " +
                   std::to_string(close.on_file) + " of " + close.file);
      CaseDir dir;
      write_listings(dir, one_worker_batch_tool);
      const RunResult r = run_on(
          dir, one_worker_batch_tool,
          {"strace", "-o", "/dev/null", "-e", "trace=close", "-e",
           "inject=close:error=" + e.name + ":when=" + std::to_string(close.number)});
      // strace leaves the descriptor of the failed close open, with the
      // file's lock: a run that opened the file again would wait for its
      // own lock.  The run ends at the failure instead.
      ASSERT_FALSE(r.timed_out) << "still running after " << deadline_ms() << " ms";
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "objhist-all: " + close.file + ": close: " + e.text + "\n");
      EXPECT_TRUE(r.exited && r.exit_code == 1) << "signal " << r.signal << " status " << r.exit_code;
      expect_whole_files(dir.contents(), clean, close.file, true);
    }
  }
}

// ---------------------------------------------------------------------------
// A write refused part way, and the cut back to the file's last whole
// record that follows failing too.  A file size limit inside the second
// record of the write makes the system take only part of it; the write
// call that should take the rest is refused with ENOSPC (injected), and
// every ftruncate fails with EIO (injected).  The part of a record that
// reached the file stays there: the cut back failed.

struct CutCase {
  std::string name;
  Tool tool;
  std::string file;  // whose write is refused
  int write_on_file;  // the write call on the file that is refused, from 1
};

std::ostream& operator<<(std::ostream& os, const CutCase& c) { return os << c.name; }

// Listings for object 17 alone: 40 snapshots of it and none, and 40
// encounters of it with object 3.  The history file that the case does
// not cut is small, so that the file size limit stays above it.
std::string orbits_of_17() { return orbit_listing(40, {17}); }
std::string orbits_without_17() { return orbit_listing(1, {3}); }
std::string encounters_without_17() { return encounter_head + encounter_record(0, 3, 5); }
std::string encounters_of_17() {
  std::string s = encounter_head;
  for (int k = 0; k < 40; ++k) s += encounter_record(k, 3, 17);
  return s;
}

class FailedCutBack : public ::testing::TestWithParam<CutCase> {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "strace runs natively only";
    if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
    if (!have_program("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  }
};

// Whether the strace log shows a call of that name failed by the injection.
bool injected(const std::string& log, const std::string& call) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(call + "(", 0) == 0 && line.find("INJECTED") != std::string::npos) return true;
  return false;
}

TEST_P(FailedCutBack, IsTold) {
  const CutCase& c = GetParam();
  Files clean;
  const std::vector<Call> writes = calls_named(probe(c.tool, clean), "write");
  const auto refused = std::find_if(writes.begin(), writes.end(), [&](const Call& w) {
    return w.file == c.file && w.on_file == c.write_on_file;
  });
  ASSERT_NE(refused, writes.end()) << "no such write in the clean run";
  ASSERT_TRUE(clean.count(c.file));
  // The write's first record ends at first_end; the limit lies half way
  // into the next one.
  const std::string& whole = clean.at(c.file);
  const std::size_t first_end = whole.find('\n', static_cast<std::size_t>(refused->bytes_before)) + 1;
  const std::size_t next_end = whole.find('\n', first_end) + 1;
  ASSERT_GT(next_end, first_end) << "the write holds fewer than two records";
  const long long limit = static_cast<long long>(first_end + (next_end - first_end) / 2);
  for (const auto& [name, bytes] : clean) {
    if (name != c.file && is_history_name(name)) {
      ASSERT_LT(bytes.size(), static_cast<std::size_t>(limit)) << name;
    }
  }

  // The limit is the tool's alone (strace's log is not held to it):
  // prlimit sets it and becomes the tool, in the process that strace
  // traces, with no write calls of its own.  The call for the rest of the
  // write, from a run under the limit (under valgrind it need not be the
  // next write call: valgrind writes too).
  const std::vector<std::string> limited = {"prlimit", "--fsize=" + std::to_string(limit)};
  Files ignored;
  const std::vector<Call> limited_writes = calls_named(probe(c.tool, ignored, limited), "write");
  const auto rest = std::find_if(limited_writes.begin(), limited_writes.end(),
                                 [&](const Call& w) { return w.file == c.file && w.result < 0; });
  ASSERT_NE(rest, limited_writes.end()) << "the limit refused no write of the file";

  CaseDir log_dir, dir;
  write_listings(dir, c.tool);
  std::vector<std::string> strace = {"strace", "-o", log_dir.file("trace"), "-e", "trace=write,ftruncate",
                                     "-e", "inject=write:error=ENOSPC:when=" + std::to_string(rest->number),
                                     "-e", "inject=ftruncate:error=EIO"};
  strace.insert(strace.end(), limited.begin(), limited.end());
  const RunResult r = run_on(dir, c.tool, strace);
  EXPECT_TRUE(injected(log_dir.file("trace"), "write")) << "the rest of the write was not refused";
  EXPECT_TRUE(injected(log_dir.file("trace"), "ftruncate")) << "no cut back was tried";
  EXPECT_FALSE(r.timed_out);
  if (c.tool.batch) {
    EXPECT_EQ(r.out, "");
    // The length the file was to be cut to: its bytes up to the end of
    // the write's first record.
    EXPECT_EQ(r.err, "objhist-all: " + c.file + ": write: No space left on device\nobjhist-all: " + c.file +
                         ": cut back failed at " + std::to_string(first_end) + " bytes: Input/output error\n");
    EXPECT_TRUE(r.exited && r.exit_code == 1) << "signal " << r.signal << " status " << r.exit_code;
  } else {
    EXPECT_EQ(r.out, dialogue);
    // The report of the refused write, as when the cut back works.
    EXPECT_EQ(r.err, text_records("write: No space left on device\n" + unit_line(c.file) + "\n" +
                                  after_the_cause_at_the_close));
    EXPECT_TRUE(r.signaled && r.signal == SIGABRT) << "exited " << r.exited << " status " << r.exit_code;
  }
  const Files left = dir.contents();
  ASSERT_TRUE(left.count(c.file));
  EXPECT_EQ(left.at(c.file), whole.substr(0, static_cast<std::size_t>(limit)));
  for (const auto& [name, bytes] : left) {
    if (name == c.file) continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(clean.count(name)) << "a file the clean run does not make";
    if (is_history_name(name)) EXPECT_TRUE(at_a_whole_record(bytes, clean.at(name)));
    else EXPECT_TRUE(bytes == clean.at(name));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FailedCutBack,
    ::testing::Values(
        // objhist writes each history file whole as it closes it: its
        // header record, then its records.
        CutCase{"ObjhistOrbitHistory", Tool{false, {}, orbits_of_17(), encounters_without_17()}, orbit_file, 1},
        CutCase{"ObjhistEncounterHistory", Tool{false, {}, orbits_without_17(), encounters_of_17()}, encounter_file,
                1},
        // objhist-all writes the header record first, through the record
        // I/O, then the records.
        CutCase{"ObjhistAllOrbitHistory", Tool{true, {"17"}, orbits_of_17(), encounters_without_17()}, orbit_file,
                2},
        CutCase{"ObjhistAllEncounterHistory", Tool{true, {"17"}, orbits_without_17(), encounters_of_17()},
                encounter_file, 2}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

}  // namespace
