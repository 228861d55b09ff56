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

void write_samples(const CaseDir& dir) {
  dir.write("orbitas.sal", sample_orbits());
  dir.write("encuent.sal", sample_encounters());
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

// A run of either tool on the samples: objhist answering the prompt with
// object 17, or objhist-all with the arguments.
struct Tool {
  bool batch;
  std::vector<std::string> arguments;
};
const Tool objhist_tool{false, {}};
const Tool batch_tool{true, {"5", "17"}};

RunResult run_on_samples(const CaseDir& dir, const Tool& tool, const std::vector<std::string>& strace_words) {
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
};

// The calls of names (close, write) on history files in a clean run under
// strace, from its log; the clean run's files in clean.
std::vector<Call> probe(const Tool& tool, Files& clean) {
  CaseDir log_dir, dir;
  write_samples(dir);
  const RunResult r =
      run_on_samples(dir, tool, {"strace", "-o", log_dir.file("trace"), "-e", "trace=openat,close,write"});
  EXPECT_TRUE(r.exited && r.exit_code == 0) << "the clean run under strace: " << r.err;
  clean = dir.contents();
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
    out.push_back(Call{name, number, file, ++calls_on_file[{name, file}], written[file]});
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
    write_samples(full);
    full.symlink("/dev/full", close.file);
    RunOptions on_full = with_input(object_input);
    on_full.deadline_ms = deadline_ms();
    const RunResult refused = run_objhist(full, on_full);
    EXPECT_EQ(refused.err, text_records("write: No space left on device\n" + unit_line(close.file) + "\n" +
                                        after_the_cause_at_the_close));

    for (const Error& e : close_errors) {
      SCOPED_TRACE(e.name + " at close call " + std::to_string(close.number) + ", of " + close.file);
      CaseDir dir;
      write_samples(dir);
      const RunResult r = run_on_samples(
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
  const std::vector<Call> closes = calls_named(probe(batch_tool, clean), "close");
  // Each history file is closed after its header record and after its
  // records; the encounter history files once more after they are made.
  ASSERT_GE(closes.size(), 8u);
  for (const Call& close : closes) {
    for (const Error& e : close_errors) {
      SCOPED_TRACE(e.name + " at close call " + std::to_string(close.number) + ", close " +
                   std::to_string(close.on_file) + " of " + close.file);
      CaseDir dir;
      write_samples(dir);
      const RunResult r = run_on_samples(
          dir, batch_tool,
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
// A write refused (ENOSPC), and the cut back to the file's last whole
// record that follows failing too (EIO at every ftruncate).

// strace's words for it, logging to log.
std::vector<std::string> refused_write_and_failed_cut(const Call& write, const std::string& log) {
  return {"strace", "-o", log, "-e", "trace=write,ftruncate",
          "-e", "inject=write:error=ENOSPC:when=" + std::to_string(write.number),
          "-e", "inject=ftruncate:error=EIO"};
}

// Whether the run tried to cut a file back, from its strace log.
bool tried_a_cut(const std::string& log) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ftruncate(", 0) == 0 && line.find("INJECTED") != std::string::npos) return true;
  return false;
}

TEST_F(CloseErrors, ObjhistReportsTheRefusedWriteWhenItsCutBackFails) {
  Files clean;
  const std::vector<Call> writes = calls_named(probe(objhist_tool, clean), "write");
  ASSERT_EQ(writes.size(), 2u) << "one write of each history file, as it is closed";
  for (const Call& write : writes) {
    SCOPED_TRACE("write call " + std::to_string(write.number) + ", of " + write.file);
    CaseDir log_dir, dir;
    write_samples(dir);
    const RunResult r = run_on_samples(dir, objhist_tool, refused_write_and_failed_cut(write, log_dir.file("trace")));
    EXPECT_TRUE(tried_a_cut(log_dir.file("trace"))) << "no cut back was tried";
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, dialogue);
    EXPECT_EQ(r.err, text_records("write: No space left on device\n" + unit_line(write.file) + "\n" +
                                  after_the_cause_at_the_close));
    EXPECT_TRUE(r.signaled && r.signal == SIGABRT) << "exited " << r.exited << " status " << r.exit_code;
    expect_whole_files(dir.contents(), clean, write.file, false);
  }
}

TEST_F(CloseErrors, ObjhistAllTellsTheLengthOfTheFailedCutBack) {
  Files clean;
  std::vector<Call> writes;
  // The writes of the records, after each file's header record (which goes
  // through the record I/O, as objhist writes it).
  for (const Call& w : calls_named(probe(batch_tool, clean), "write"))
    if (w.on_file > 1) writes.push_back(w);
  ASSERT_GE(writes.size(), 3u);
  for (const Call& write : writes) {
    SCOPED_TRACE("write call " + std::to_string(write.number) + ", write " + std::to_string(write.on_file) + " of " +
                 write.file);
    CaseDir log_dir, dir;
    write_samples(dir);
    const RunResult r = run_on_samples(dir, batch_tool, refused_write_and_failed_cut(write, log_dir.file("trace")));
    EXPECT_TRUE(tried_a_cut(log_dir.file("trace"))) << "no cut back was tried";
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "");
    // The file is to be cut back to what it held before the refused write.
    EXPECT_EQ(r.err, "objhist-all: " + write.file + ": write: No space left on device\nobjhist-all: " + write.file +
                         ": cut back failed at " + std::to_string(write.bytes_before) +
                         " bytes: Input/output error\n");
    EXPECT_TRUE(r.exited && r.exit_code == 1) << "signal " << r.signal << " status " << r.exit_code;
    expect_whole_files(dir.contents(), clean, write.file, true);
  }
}

}  // namespace
