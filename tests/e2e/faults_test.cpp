// End-to-end tests of the tool under faults of its surroundings: a
// termination, an interrupt or a hangup while a pass copies a long listing
// fed slowly through a FIFO, listings that are FIFOs, closed standard
// descriptors, a working directory that may not be written, files that may
// be neither read nor updated, a full disk and a file size limit on the
// encounter history file, read errors injected at chosen read calls, a signal
// as the input ends, two runs for one object at once, and core files.
// Every case checks the way the run ended, every byte of standard output and
// standard error, and every file left behind: whatever the fault, a history
// file holds its earlier bytes and whole records only, and the listings never
// change.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/cut_histories.h"
#include "support/run_tool.h"

namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;


const std::string orbit_head =
    "  Integracion de prueba, 5 planetas y 3 particulas\n"
    "        t        nobj\n";
const std::string encounter_head = "      t         d       v        e    ipla  ipar\n";

// Snapshot k of the orbit listing (65 bytes: one element record, object 17)
// and the orbit history record it gives; listings and histories of count of
// them, from snapshot first on.
// (The texts are built by appending: g++ 12 warns wrongly on a literal
// joined to a temporary string.)
std::string time_text(int k) { return std::to_string(100000 + k); }
std::string snapshot(int k) {
  std::string s = "  ";
  s += time_text(k);
  return s + ".25       1\n" + "   17  2.5  0.125  10.5  90.25  180.75  45.0\n";
}
std::string orbit_record(int k) {
  std::string s = "    ";
  s += time_text(k);
  return s + ".250" + "    2.500000 0.125000  10.50  90.25 180.75  45.00   17\n";
}
std::string orbit_listing(int snapshots, int first = 0) {
  std::string s = orbit_head;
  for (int k = first; k < first + snapshots; ++k) s += snapshot(k);
  return s;
}
std::string orbit_history(int count, int first = 0) {
  std::string s = orbit_header;
  for (int k = first; k < first + count; ++k) s += orbit_record(k);
  return s;
}

// Encounter k of the encounter listing (37 bytes, object 17 the particle)
// and the encounter history record it gives.
std::string encounter(int k) {
  std::string s = " ";
  s += time_text(k);
  return s + ".5 3.5 12.5 -0.0625 3 17\n";
}
std::string encounter_record(int k) {
  std::string s = "    ";
  s += time_text(k);
  return s + ".500" + "    3.5 12.50  -0.0625    3   17\n";
}
std::string encounter_listing(int encounters, int first = 0) {
  std::string s = encounter_head;
  for (int k = first; k < first + encounters; ++k) s += encounter(k);
  return s;
}
std::string encounter_history(int count, int first = 0) {
  std::string s = encounter_header;
  for (int k = first; k < first + count; ++k) s += encounter_record(k);
  return s;
}

std::string unit_line(int unit, const std::string& name) {
  return "apparent state: unit " + std::to_string(unit) + " named " + name;
}

void expect_abnormal_end(const RunResult& r, const std::string& failure_report) {
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, failure_report);
  EXPECT_FALSE(r.exited) << "exit status " << r.exit_code;
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.signal, SIGABRT);
}

void expect_completed(const RunResult& r) {
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
}

// The end of a run that a termination request ended: its message, status 1.
void expect_ended_by_termination(const RunResult& r) {
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, "Killed\n");
  EXPECT_TRUE(r.exited && r.exit_code == 1) << "exited " << r.exited << " status " << r.exit_code << " signal "
                                            << r.signal;
}

// Runs the tool for the object in dir and sends it the signal once
// waits(pid) says that it waits where the case wants it (and a kill when it
// never does); waited tells which it was.  A run that goes on after the
// signal is killed after a while; ended_at_once tells whether it ended
// before.
RunResult run_signalled_while_waiting(const CaseDir& dir, int signal, const std::function<bool(pid_t)>& waits,
                                      bool& waited, bool& ended_at_once) {
  waited = false;
  ended_at_once = false;
  std::thread signaller;
  RunOptions options = with_input(object_input);
  options.after_start = [&](pid_t pid) {
    signaller = std::thread([&, pid] {
      waited = waits(pid);
      ::kill(pid, waited ? signal : SIGKILL);
      ended_at_once = waited && ended_within(pid, running_under_wrapper() ? 60000 : 10000);
      if (!ended_at_once) ::kill(pid, SIGKILL);
    });
  };
  const RunResult r = run_objhist(dir, options);
  if (signaller.joinable()) signaller.join();
  return r;
}

// The same with a termination request.
RunResult run_terminated_while_waiting(const CaseDir& dir, const std::function<bool(pid_t)>& waits, bool& waited) {
  bool ended_at_once = false;
  return run_signalled_while_waiting(dir, SIGTERM, waits, waited, ended_at_once);
}

// Every case needs what only POSIX gives: signals sent by another process,
// FIFOs, file modes, unprivileged runs, /dev/full, file size limits, strace.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "POSIX faults only";
  }
};

// A run with these standard descriptors closed cannot be made under the
// tool's wrapper: valgrind, for one, does not start without standard error.
bool wrapper_lacks_standard_error(const std::vector<int>& closed) {
  return running_under_wrapper() && std::find(closed.begin(), closed.end(), 2) != closed.end();
}

// ---------------------------------------------------------------------------
// A signal while a pass copies a long listing: a termination, an interrupt,
// a hangup, and each of the signals that the run records and acts on at the
// next record boundary (recorded_signals()).  The listing is a FIFO; a
// writer feeds it slowly, group by group, then stops in the middle of a
// record and waits, and the signal comes while the tool is blocked reading
// the FIFO.  The records of everything fed whole reach the history file,
// after its earlier bytes, those still in the unit's buffer too; the run
// ends at once (the FIFO stays open), as the signal says; with standard
// error closed, the signal's text goes nowhere, and never into the listing.
// A run where core files are allowed leaves a core for a signal whose
// default action makes one; none is left otherwise.

struct SignalCase {
  std::string name;
  int signal;
  std::string text;
  bool ends_by_the_signal;  // the process ends by the signal, else status 1
  bool error_closed;        // run with "2>&-"
  bool after_an_earlier_run = false;  // the history file holds an earlier run's records
  bool core_files = false;            // run with core files allowed ("ulimit -c unlimited")
  bool leaves_a_core = false;         // the signal's default action makes one, and it is allowed
};

std::ostream& operator<<(std::ostream& os, const SignalCase& c) { return os << c.name; }

class SignalDuringCopy : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "POSIX faults only";
  }
};

// The bytes that wait in the FIFO at path for a reader (while a writer holds
// it open).
std::string bytes_left_in_fifo(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "<cannot open>";
  std::string left;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) left.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return left;
}

// descriptor_of once the child has one open on path (its open may still be
// finishing when the other end of a FIFO sees it); -1 after timeout_ms.
int wait_for_descriptor(pid_t pid, const std::string& path, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const int fd = descriptor_of(pid, path);
    if (fd >= 0 || std::chrono::steady_clock::now() > deadline) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// How long a run may take to end after a signal that ends it at once.
int end_wait_ms() { return running_under_wrapper() ? 60000 : 10000; }

// The files left against those expected, name by name, without showing
// bytes that would be too long to read.
void expect_files(const Files& left, const Files& expected) {
  for (const auto& [name, bytes] : left) EXPECT_TRUE(expected.count(name)) << "a file left that was not expected: " << name;
  for (const auto& [name, bytes] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(left.count(name), 1u) << "missing";
    EXPECT_EQ(left.at(name).size(), bytes.size());
    if (bytes.size() < 2000) EXPECT_EQ(left.at(name), bytes);
    else EXPECT_TRUE(left.at(name) == bytes);  // not shown on failure
  }
}

// The run of a case, with the pass's listing a FIFO fed as described above.
void check_signal_during_copy(const SignalCase& c, bool in_encounter_pass) {
  const std::string fifo_name = in_encounter_pass ? "encuent.sal" : "orbitas.sal";
  const std::string history_name = in_encounter_pass ? encounter_file : orbit_file;
  const std::string other_listing = in_encounter_pass ? orbit_listing(2) : encounter_listing(1);
  CaseDir dir;
  dir.write(in_encounter_pass ? "orbitas.sal" : "encuent.sal", other_listing);
  const std::string earlier =
      !c.after_an_earlier_run ? "" : in_encounter_pass ? encounter_history(2, 90000) : orbit_history(2, 90000);
  if (c.after_an_earlier_run) dir.write(history_name, earlier);
  ASSERT_EQ(::mkfifo(dir.file(fifo_name).c_str(), 0644), 0);

  const int groups = 20;
  // 2000 snapshots or 3000 encounters, about 130 KB of history either way:
  // the unit's buffer is handed over twice.
  const int per_group = in_encounter_pass ? 150 : 100;
  int fifo = -1;
  bool fed = false;
  bool blocked = false;
  bool ended_at_once = false;
  std::thread writer;
  RunOptions options = with_input(object_input);
  if (c.error_closed) options.closed_descriptors = {2};
  if (wrapper_lacks_standard_error(options.closed_descriptors))
    GTEST_SKIP() << "the tool's wrapper needs standard error";
  if (c.core_files) {
    const std::string unchecked = why_cores_cannot_be_checked();
    if (c.leaves_a_core && !unchecked.empty()) GTEST_SKIP() << unchecked;
    options.core_files = true;
    options.environment = core_environment;
  }
  options.after_start = [&](pid_t pid) {
    writer = std::thread([&, pid] {
      fifo = open_fifo_for_writing(dir.file(fifo_name), 10000);
      if (fifo < 0) return;
      bool ok = write_all(fifo, in_encounter_pass ? encounter_head : orbit_head);
      for (int g = 0; ok && g < groups; ++g) {
        std::string piece;
        for (int k = g * per_group; k < (g + 1) * per_group; ++k)
          piece += in_encounter_pass ? encounter(k) : snapshot(k);
        ok = write_all(fifo, piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // The next record cut short: the tool waits for the rest of it (the
      // count of the snapshot head, the values of the encounter).
      fed = ok && write_all(fifo, in_encounter_pass ? " 100500.5 3.5 " : "  100500.25  ");
      const int fd = fed ? wait_for_descriptor(pid, dir.file(fifo_name), 10000) : -1;
      blocked = fd >= 0 && wait_until_reading(pid, fd, 10000);
      ::kill(pid, blocked ? c.signal : SIGKILL);
      // The FIFO stays open: a run that waits for more of it is killed.
      ended_at_once = blocked && ended_within(pid, end_wait_ms());
      if (!ended_at_once) ::kill(pid, SIGKILL);
    });
  };
  const RunResult r = run_objhist(dir, options);
  if (writer.joinable()) writer.join();
  // The tool read everything fed to it and wrote nothing into the listing.
  const std::string left = fifo >= 0 ? bytes_left_in_fifo(dir.file(fifo_name)) : "";
  if (fifo >= 0) ::close(fifo);
  // Reading the FIFO now would block: it goes before the files are compared.
  ::unlink(dir.file(fifo_name).c_str());

  ASSERT_TRUE(fed) << "the FIFO was not fed";
  ASSERT_TRUE(blocked) << "the tool did not wait for the FIFO";
  EXPECT_TRUE(ended_at_once) << "the run went on after the signal";
  EXPECT_EQ(left, "");
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, c.error_closed ? "" : c.text);
  if (c.ends_by_the_signal) {
    EXPECT_TRUE(r.signaled && r.signal == c.signal) << "exited " << r.exited << " status " << r.exit_code
                                                    << " signal " << r.signal;
  } else {
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 1);
  }
  // Everything fed whole was copied; nothing of the record cut short.
  Files left_files = dir.contents();
  const bool core_file_left = take_out_core_files(left_files);
  if (c.leaves_a_core) {
    // The system's core, which the wait status tells, or valgrind's under it.
    EXPECT_TRUE(core_file_left && (r.core_dumped || running_under_wrapper()))
        << "core file left " << core_file_left << ", core dumped " << r.core_dumped;
  } else {
    EXPECT_FALSE(core_file_left || r.core_dumped) << "core file left " << core_file_left << ", core dumped "
                                                  << r.core_dumped;
  }
  const int copied = groups * per_group;
  Files expected = {{in_encounter_pass ? "orbitas.sal" : "encuent.sal", other_listing}};
  if (in_encounter_pass) {
    expected[orbit_file] = orbit_history(2);
    expected[encounter_file] = earlier + encounter_history(copied);
  } else {
    expected[orbit_file] = earlier + orbit_history(copied);
  }
  expect_files(left_files, expected);
}

TEST_P(SignalDuringCopy, EndsAfterTheLastWholeRecord) { check_signal_during_copy(GetParam(), false); }

TEST_P(SignalDuringCopy, InTheEncounterPassEndsAfterTheLastWholeRecord) { check_signal_during_copy(GetParam(), true); }

std::vector<SignalCase> signal_cases() {
  std::vector<SignalCase> cases = {SignalCase{"Termination", SIGTERM, "Killed\n", false, false},
                                   SignalCase{"Interrupt", SIGINT, "Interrupt\n", false, false},
                                   SignalCase{"Hangup", SIGHUP, "", true, false},
                                   SignalCase{"TerminationWithErrorClosed", SIGTERM, "Killed\n", false, true},
                                   SignalCase{"HangupWithErrorClosed", SIGHUP, "", true, true}};
  // The records of an earlier run stay ahead of this run's, for every other
  // signal.
  bool after_an_earlier_run = true;
  for (const RecordedSignal& s : recorded_signals()) {
    cases.push_back(SignalCase{s.case_name, s.number, "", true, false, after_an_earlier_run});
    after_an_earlier_run = !after_an_earlier_run;
  }
  cases.push_back(SignalCase{"QuitWithErrorClosed", SIGQUIT, "", true, true, true});
  // The default actions of the quit signal and the CPU time limit make a
  // core, where one is allowed; those of the others make none.
  cases.push_back(SignalCase{"QuitWithCoreFilesAllowed", SIGQUIT, "", true, false, true, true, true});
  cases.push_back(SignalCase{"CpuTimeLimitWithCoreFilesAllowed", SIGXCPU, "", true, false, false, true, true});
  cases.push_back(SignalCase{"UserSignal1WithCoreFilesAllowed", SIGUSR1, "", true, false, false, true, false});
  cases.push_back(SignalCase{"BrokenPipeWithCoreFilesAllowed", SIGPIPE, "", true, false, true, true, false});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringCopy, ::testing::ValuesIn(signal_cases()),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Files and a working directory that the unprivileged user may not use as
// the run needs.  Each case runs as uid 65534 (or as the current user, not
// root) in a directory of its own.

struct AccessCase {
  std::string name;
  std::function<void(const CaseDir&)> prepare;  // the files, as the test's user
  bool directory_read_only;                     // the working directory of mode 0555
  bool completes;
  std::string err;  // the failure report when the run does not complete
  Files files;      // what the directory holds afterwards
};

std::ostream& operator<<(std::ostream& os, const AccessCase& c) { return os << c.name; }

class Access : public ::testing::TestWithParam<AccessCase> {
 protected:
  void SetUp() override {
    if (const std::string why = why_permission_cases_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  }
};

const std::string two_snapshots = orbit_listing(2);
const std::string two_encounters = encounter_listing(2);

void write_listings(const CaseDir& d) {
  d.write("orbitas.sal", two_snapshots);
  d.write("encuent.sal", two_encounters);
}

// A file of the case that the unprivileged user may update.
void write_shared(const CaseDir& d, const std::string& name, const std::string& bytes) {
  d.write(name, bytes);
  d.chmod(name, 0666);
}

std::vector<AccessCase> access_cases() {
  const std::string earlier = "corrida 1\n";
  return {
      // Nothing can be created: the orbit history file does not open.
      {"ReadOnlyDirectoryNoHistoryFile", write_listings, true, false,
       report("open: Permission denied", unit_line(2, orbit_file), "list io", "reading"),
       {{"orbitas.sal", two_snapshots}, {"encuent.sal", two_encounters}}},
      // The missing listing cannot be created as an empty file.
      {"ReadOnlyDirectoryOrbitListingMissing", [](const CaseDir& d) { d.write("encuent.sal", two_encounters); }, true,
       false, report("open: Permission denied", unit_line(1, "orbitas.sal"), "list io", "reading"),
       {{"encuent.sal", two_encounters}}},
      // The orbit pass appends to its file; the encounter history file cannot
      // be created.
      {"ReadOnlyDirectoryEncounterHistoryMissing",
       [=](const CaseDir& d) {
         write_listings(d);
         write_shared(d, orbit_file, earlier);
       },
       true, false, report("open: Permission denied", unit_line(2, encounter_file), "list io", "reading"),
       {{"orbitas.sal", two_snapshots},
        {"encuent.sal", two_encounters},
        {orbit_file, earlier + orbit_history(2)}}},
      // History files that exist and may be updated need no directory
      // rights: the run completes.
      {"ReadOnlyDirectoryHistoryFilesExist",
       [=](const CaseDir& d) {
         write_listings(d);
         write_shared(d, orbit_file, earlier);
         write_shared(d, encounter_file, earlier);
       },
       true, true, "",
       {{"orbitas.sal", two_snapshots},
        {"encuent.sal", two_encounters},
        {orbit_file, earlier + orbit_history(2)},
        {encounter_file, earlier + encounter_history(2)}}},
      // A listing that can be neither read nor updated, and that exists, so
      // it is not created either.
      {"OrbitListingOfMode000",
       [](const CaseDir& d) {
         write_listings(d);
         d.chmod("orbitas.sal", 0000);
       },
       false, false, report("open: Permission denied", unit_line(1, "orbitas.sal"), "list io", "reading"),
       {{"orbitas.sal", two_snapshots}, {"encuent.sal", two_encounters}}},
      {"OrbitHistoryOfMode000",
       [=](const CaseDir& d) {
         write_listings(d);
         d.write(orbit_file, earlier);
         d.chmod(orbit_file, 0000);
       },
       false, false, report("open: Permission denied", unit_line(2, orbit_file), "list io", "reading"),
       {{"orbitas.sal", two_snapshots}, {"encuent.sal", two_encounters}, {orbit_file, earlier}}},
      {"EncounterHistoryOfMode000",
       [=](const CaseDir& d) {
         write_listings(d);
         d.write(encounter_file, earlier);
         d.chmod(encounter_file, 0000);
       },
       false, false, report("open: Permission denied", unit_line(2, encounter_file), "list io", "reading"),
       {{"orbitas.sal", two_snapshots},
        {"encuent.sal", two_encounters},
        {orbit_file, orbit_history(2)},
        {encounter_file, earlier}}},
  };
}

TEST_P(Access, EndsAsTheRightsAllow) {
  const AccessCase& c = GetParam();
  CaseDir dir;
  c.prepare(dir);
  dir.give_to_unprivileged_user();
  if (c.directory_read_only) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  }
  RunOptions options = with_input(object_input);
  options.unprivileged = true;
  const RunResult r = run_objhist(dir, options);
  ::chmod(dir.path().c_str(), 0755);
  if (c.completes) expect_completed(r);
  else expect_abnormal_end(r, c.err);
  EXPECT_EQ(dir.contents(), c.files);
}

INSTANTIATE_TEST_SUITE_P(Rights, Access, ::testing::ValuesIn(access_cases()),
                         [](const ::testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The system refusing the bytes of the encounter history file.  The orbit
// pass has completed by then: its history file is whole.

TEST_F(FaultTest, FullDiskUnderTheEncounterHistoryAtItsClose) {
  CaseDir dir;
  write_listings(dir);
  dir.symlink("/dev/full", encounter_file);
  const RunResult r = run_objhist(dir, with_input(object_input));
  // Two records wait in the unit's buffer until the unit is closed, after
  // the encounter read that met the end of the listing.
  expect_abnormal_end(r, report("write: No space left on device", unit_line(2, encounter_file), "list io", "reading"));
  EXPECT_EQ(dir.contents(), (Files{{"orbitas.sal", two_snapshots},
                                   {"encuent.sal", two_encounters},
                                   {orbit_file, orbit_history(2)},
                                   {encounter_file, "<link>"}}));
}

TEST_F(FaultTest, FullDiskUnderTheEncounterHistoryInsideTheCopy) {
  CaseDir dir;
  const std::string listing = encounter_listing(5000);  // about 230 KB of records
  dir.write("orbitas.sal", two_snapshots);
  dir.write("encuent.sal", listing);
  dir.symlink("/dev/full", encounter_file);
  const RunResult r = run_objhist(dir, with_input(object_input));
  // The records fill the unit's buffer, so the refusal comes at a record
  // hand-over inside a formatted write.
  expect_abnormal_end(r, report("write: No space left on device", unit_line(2, encounter_file), encounter_layout,
                                "writing"));
  const Files left = dir.contents();
  EXPECT_EQ(left.size(), 4u);
  EXPECT_TRUE(left.count(orbit_file) && left.at(orbit_file) == orbit_history(2));
  EXPECT_TRUE(left.count(encounter_file) && left.at(encounter_file) == "<link>");
  EXPECT_TRUE(left.count("encuent.sal") && left.at("encuent.sal") == listing);  // not shown on failure: 160 KB
}

// The files a run on the orbit listing of two snapshots and the encounter
// listing given leaves when its encounter history ends as history: the
// orbit history whole and the listings as they were, nothing else.
void expect_left(const CaseDir& dir, const std::string& listing, const std::string& history) {
  const Files left = dir.contents();
  EXPECT_EQ(left.size(), 4u);
  EXPECT_TRUE(left.count(orbit_file) && left.at(orbit_file) == orbit_history(2));
  EXPECT_TRUE(left.count("encuent.sal") && left.at("encuent.sal") == listing);  // not shown on failure
  ASSERT_EQ(left.count(encounter_file), 1u);
  EXPECT_EQ(left.at(encounter_file).size(), history.size());
  EXPECT_TRUE(left.at(encounter_file) == history);
}

// The limit inside a record, and right at the end of one: either way the
// file ends at the last whole record that fits.  The run starts with the
// file size signal at its default action, as a shell gives it, and with the
// signal ignored.
TEST_F(FaultTest, FileSizeLimitLeavesTheEncounterHistoryAtAWholeRecord) {
  const int encounters = 5000;  // 47 bytes of history each, about 235 KB
  const std::string listing = encounter_listing(encounters);
  const std::string earlier = "corrida 1\n";  // 10 bytes
  const long long inside_a_record = 100000;
  const long long after_a_record = 10 + 47 + 47 * 2126;
  const std::vector<std::pair<bool, long long>> runs = {
      {false, inside_a_record}, {false, after_a_record}, {true, inside_a_record}, {true, after_a_record}};
  for (const auto& [signal_ignored, limit] : runs) {
    SCOPED_TRACE("limit " + std::to_string(limit) + (signal_ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ default"));
    CaseDir dir;
    dir.write("orbitas.sal", two_snapshots);
    dir.write("encuent.sal", listing);
    dir.write(encounter_file, earlier);
    RunOptions options = with_input(object_input);
    options.file_size_limit = limit;
    options.ignore_file_size_signal = signal_ignored;
    const RunResult r = run_objhist(dir, options);
    const long long whole_records = (limit - 10 - 47) / 47;
    const std::string history = earlier + encounter_history(static_cast<int>(whole_records));
    ASSERT_EQ(history.size(), 99979u);
    expect_abnormal_end(r, report("write: File too large", unit_line(2, encounter_file), encounter_layout, "writing"));
    expect_left(dir, listing, history);
  }
}

// ---------------------------------------------------------------------------
// A read error injected at each read call that the tool makes on standard
// input or on a listing, one run per call: the run ends with the failure
// report of the read that failed, never as a success, and every history file
// holds what was copied before the failing read.

const std::map<std::string, std::string> strace_environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};

struct ReadCall {
  int number;                 // among all read calls of the run, from 1
  std::string file;           // "stdin", "orbitas.sal" or "encuent.sal"
  int on_file;                // among the read calls on that file, from 1
  long long bytes_before;     // the bytes the earlier calls on the file gave
};

// Runs the tool once under strace on the listings, tracing the system calls
// named (as strace's trace= takes them), and gives the trace's lines.
std::vector<std::string> traced_run(const std::string& orbits, const std::string& encounters,
                                    const std::string& calls) {
  CaseDir log_dir;
  CaseDir dir;
  dir.write("orbitas.sal", orbits);
  dir.write("encuent.sal", encounters);
  RunOptions options = with_input(object_input);
  options.wrapper = {"strace", "-o", log_dir.file("trace"), "-e", "trace=" + calls};
  options.environment = strace_environment;
  run_objhist(dir, options);
  std::ifstream log(log_dir.file("trace"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

// Runs the tool once under strace and lists its read calls on standard input
// and on the listings.
std::vector<ReadCall> probe_reads(const std::string& orbits, const std::string& encounters) {
  const std::regex open_line(R"re(^open(at)?\(.*"(orbitas\.sal|encuent\.sal)".*\)\s+=\s+(\d+))re");
  const std::regex close_line(R"(^close\((\d+)\))");
  const std::regex read_line(R"(^read\((\d+),.*\)\s+=\s+(-?\d+))");
  std::map<int, std::string> open_files = {{0, "stdin"}};
  std::map<std::string, int> calls;
  std::map<std::string, long long> bytes;
  std::vector<ReadCall> out;
  int reads = 0;
  std::smatch m;
  for (const std::string& line : traced_run(orbits, encounters, "open,openat,close,read")) {
    if (std::regex_search(line, m, open_line)) {
      open_files[std::stoi(m[3])] = m[2];
    } else if (std::regex_search(line, m, close_line)) {
      if (std::stoi(m[1]) != 0) open_files.erase(std::stoi(m[1]));
    } else if (line.rfind("read(", 0) == 0) {
      ++reads;
      if (!std::regex_search(line, m, read_line)) continue;
      const auto f = open_files.find(std::stoi(m[1]));
      if (f == open_files.end()) continue;
      out.push_back(ReadCall{reads, f->second, ++calls[f->second], bytes[f->second]});
      bytes[f->second] += std::max(0LL, std::stoll(m[2]));
    }
  }
  return out;
}

// The records whose line end lies within the first n bytes of a listing:
// head is the listing's header, each record has the given length.
int records_within(long long n, std::size_t head, std::size_t record) {
  if (n < static_cast<long long>(head)) return 0;
  return static_cast<int>((n - static_cast<long long>(head)) / static_cast<long long>(record));
}

TEST_F(FaultTest, ReadErrorAtEachReadEndsWithTheReport) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  const int snapshots = 3;
  const int encounters = 20000;  // about 640 KB: several read calls
  const std::string orbits = orbit_listing(snapshots);
  const std::string encounter_text = encounter_listing(encounters);
  const std::vector<ReadCall> calls = probe_reads(orbits, encounter_text);
  int on_encounters = 0;
  for (const ReadCall& c : calls) on_encounters += c.file == "encuent.sal";
  ASSERT_GE(calls.size(), 5u);
  ASSERT_GE(on_encounters, 3);

  for (const ReadCall& c : calls) {
    SCOPED_TRACE("read call " + std::to_string(c.number) + ", call " + std::to_string(c.on_file) + " on " + c.file);
    CaseDir dir;
    dir.write("orbitas.sal", orbits);
    dir.write("encuent.sal", encounter_text);
    RunOptions options = with_input(object_input);
    options.wrapper = {"strace", "-o", "/dev/null", "-e", "trace=read",
                       "-e", "inject=read:error=EIO:when=" + std::to_string(c.number)};
    options.environment = strace_environment;
    const RunResult r = run_objhist(dir, options);

    Files files = {{"orbitas.sal", orbits}, {"encuent.sal", encounter_text}};
    std::string expected_report;
    if (c.file == "stdin") {
      expected_report = report("list in: Input/output error", "apparent state: unit 5 (unnamed)", "list io", "reading");
    } else if (c.file == "orbitas.sal") {
      // The header record goes before the line skips, the records as their
      // snapshots are read.
      const int copied = records_within(c.bytes_before, orbit_head.size(), snapshot(0).size());
      expected_report = c.on_file == 1
                            ? report("fmt: Input/output error", unit_line(1, "orbitas.sal"), "(A76)", "reading")
                            : report("list in: Input/output error", unit_line(1, "orbitas.sal"), "list io", "reading");
      files[orbit_file] = orbit_history(copied);
    } else {
      // The encounter history file is opened before the line skip, and its
      // header record written after it.
      const int copied = records_within(c.bytes_before, encounter_head.size(), encounter(0).size());
      expected_report = c.on_file == 1
                            ? report("fmt: Input/output error", unit_line(1, "encuent.sal"), "(A76)", "reading")
                            : report("list in: Input/output error", unit_line(1, "encuent.sal"), "list io", "reading");
      files[orbit_file] = orbit_history(snapshots);
      files[encounter_file] = c.on_file == 1 ? std::string() : encounter_history(copied);
    }
    expect_abnormal_end(r, expected_report);
    const Files left = dir.contents();
    EXPECT_EQ(left.size(), files.size());
    for (const auto& [name, bytes] : files) {
      ASSERT_EQ(left.count(name), 1u) << name;
      EXPECT_EQ(left.at(name).size(), bytes.size()) << name;
      EXPECT_TRUE(left.at(name) == bytes) << name;
    }
  }
}

// ---------------------------------------------------------------------------
// A write error, or a signal, injected at a chosen write call of the
// encounter history file, while the encounter pass writes records of the
// object many at a time (a run of reads hands over every record of the
// object it passes, as many as 256 of them, and their records are written
// one after another): the history file's buffer is handed to the system
// at a record in the middle of such a run.  A failing write ends the run
// there with its report, the file holding the records of the earlier
// writes and nothing after; a signal ends it after the record whose write
// handed the buffer over, with every record before it in the file.

struct WriteCall {
  int number;              // among all write calls of the run, from 1
  long long bytes_before;  // the bytes the earlier calls on the history file wrote
  long long bytes;         // the bytes this call wrote
};

// Runs the tool once under strace and lists its write calls on the
// encounter history file.
std::vector<WriteCall> probe_history_writes(const std::string& orbits, const std::string& encounters) {
  const std::regex open_line("^open(at)?\\(.*\"" + std::string(encounter_file) + R"re(".*\)\s+=\s+(\d+))re");
  const std::regex close_line(R"(^close\((\d+)\))");
  const std::regex write_line(R"(^write\((\d+),.*\)\s+=\s+(-?\d+))");
  int history_fd = -1;
  int writes = 0;
  long long bytes = 0;
  std::vector<WriteCall> out;
  std::smatch m;
  for (const std::string& line : traced_run(orbits, encounters, "open,openat,close,write")) {
    if (std::regex_search(line, m, open_line)) {
      history_fd = std::stoi(m[2]);
    } else if (std::regex_search(line, m, close_line)) {
      if (std::stoi(m[1]) == history_fd) history_fd = -1;
    } else if (line.rfind("write(", 0) == 0) {
      ++writes;
      if (!std::regex_search(line, m, write_line) || std::stoi(m[1]) != history_fd) continue;
      const long long n = std::max(0LL, std::stoll(m[2]));
      out.push_back(WriteCall{writes, bytes, n});
      bytes += n;
    }
  }
  return out;
}

// Encounters of the object, with another object's encounter after every
// fifth of them: 6000 of the object, whose history fills the buffer of the
// history file (64 KiB) four times.
std::string listing_of_many_encounters() {
  std::string s = encounter_head;
  for (int k = 0; k < 6000; ++k) {
    s += encounter(k);
    if (k % 5 == 4) s += " " + time_text(k) + ".75 1.5 2.5 0.125 3 18\n";
  }
  return s;
}

// Runs the tool once in dir, on the orbit listing of two snapshots and the
// encounter listing given, under strace with the fault injection given.
RunResult run_injected(const CaseDir& dir, const std::string& listing, const std::string& injection) {
  dir.write("orbitas.sal", two_snapshots);
  dir.write("encuent.sal", listing);
  RunOptions options = with_input(object_input);
  options.wrapper = {"strace", "-o", "/dev/null", "-e", "trace=write", "-e", injection};
  options.environment = strace_environment;
  return run_objhist(dir, options);
}

TEST_F(FaultTest, WriteErrorInsideARunOfHandedRecords) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string listing = listing_of_many_encounters();
  const std::vector<WriteCall> calls = probe_history_writes(two_snapshots, listing);
  ASSERT_GE(calls.size(), 4u);
  const std::size_t header_size = std::string(encounter_header).size();
  struct Error {
    std::string name, cause;
  };
  const std::vector<Error> errors = {{"ENOSPC", "write: No space left on device"},
                                     {"EIO", "write: Input/output error"},
                                     {"EFBIG", "write: File too large"}};
  for (std::size_t c = 1; c + 1 < calls.size(); ++c) {
    for (const Error& e : errors) {
      SCOPED_TRACE(e.name + " at write call " + std::to_string(calls[c].number) + ", call " + std::to_string(c + 1) +
                   " on the history file");
      CaseDir dir;
      const RunResult r = run_injected(
          dir, listing, "inject=write:error=" + e.name + ":when=" + std::to_string(calls[c].number));
      expect_abnormal_end(r, report(e.cause, unit_line(2, encounter_file), encounter_layout, "writing"));
      const int copied = records_within(calls[c].bytes_before, header_size, encounter_record(0).size());
      expect_left(dir, listing, encounter_history(copied));
    }
  }
}

TEST_F(FaultTest, SignalAtAWriteInsideARunOfHandedRecords) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string listing = listing_of_many_encounters();
  const std::vector<WriteCall> calls = probe_history_writes(two_snapshots, listing);
  ASSERT_GE(calls.size(), 4u);
  struct Signal {
    std::string name;
    int number;
    std::string text;
    bool ends_by_the_signal;
    bool completes;  // the signal is ignored: a file size signal
  };
  const std::vector<Signal> signals = {{"interrupt", SIGINT, "Interrupt\n", false, false},
                                       {"termination", SIGTERM, "Killed\n", false, false},
                                       {"hangup", SIGHUP, "", true, false},
                                       {"file size signal", SIGXFSZ, "", false, true}};
  const std::string whole = encounter_history(6000);
  const std::size_t header_size = std::string(encounter_header).size();
  for (std::size_t c = 1; c + 1 < calls.size(); ++c) {
    for (const Signal& sig : signals) {
      SCOPED_TRACE(sig.name + " at write call " + std::to_string(calls[c].number) + ", call " + std::to_string(c + 1) +
                   " on the history file");
      CaseDir dir;
      const RunResult r = run_injected(dir, listing,
                                       "inject=write:signal=" + std::to_string(sig.number) +
                                           ":when=" + std::to_string(calls[c].number));
      EXPECT_EQ(r.out, dialogue);
      EXPECT_EQ(r.err, sig.text);
      std::string history = whole;
      if (sig.completes) {
        EXPECT_TRUE(r.exited && r.exit_code == 0) << "exited " << r.exited << " status " << r.exit_code;
      } else {
        if (sig.ends_by_the_signal) {
          EXPECT_TRUE(r.signaled && r.signal == sig.number) << "exited " << r.exited << " status " << r.exit_code;
        } else {
          EXPECT_TRUE(r.exited && r.exit_code == 1) << "exited " << r.exited << " status " << r.exit_code;
        }
        // The records of the write, and the one whose hand-over made it.
        const long long through = calls[c].bytes_before + calls[c].bytes;
        history = encounter_history(records_within(through, header_size, encounter_record(0).size()) + 1);
      }
      expect_left(dir, listing, history);
    }
  }
}

// ---------------------------------------------------------------------------
// A signal recorded as the input ends: the read that meets the end of the
// input (standard input, or a listing inside a snapshot) comes back with the
// signal recorded, as strace delivers it on entering that read.  The run
// ends as the signal does, not with the end-of-file report.

struct EndOfInputSignal {
  std::string name;
  int signal;
  std::string text;
  bool ends_by_the_signal;  // else status 1
};

TEST_F(FaultTest, SignalAsTheInputEndsEndsTheRunAsTheSignal) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  const std::vector<EndOfInputSignal> signals = {{"interrupt", SIGINT, "Interrupt\n", false},
                                                 {"termination", SIGTERM, "Killed\n", false},
                                                 {"hangup", SIGHUP, "", true}};
  // The orbit listing ends where the element record of its second snapshot
  // should be.
  const std::string cut_short = orbit_listing(1) + "  100001.25       1\n";
  struct Input {
    std::string name;
    std::string stdin_bytes;
    std::string orbits;
    std::string reading;  // "stdin": the read of the number; else the last read of the listing
    Files files;          // what the directory holds afterwards
  };
  const std::vector<Input> inputs = {
      {"standard input", "", two_snapshots, "stdin", {{"orbitas.sal", two_snapshots}, {"encuent.sal", two_encounters}}},
      {"orbit listing", object_input, cut_short, "orbitas.sal",
       {{"orbitas.sal", cut_short}, {"encuent.sal", two_encounters}, {orbit_file, orbit_history(1)}}},
      // The read that gives the end of a whole listing: the signal is acted
      // on there, as when it interrupts the read, before the encounter pass.
      {"whole orbit listing", object_input, two_snapshots, "orbitas.sal",
       {{"orbitas.sal", two_snapshots}, {"encuent.sal", two_encounters}, {orbit_file, orbit_history(2)}}},
  };
  for (const Input& in : inputs) {
    const std::vector<ReadCall> calls = probe_reads(in.orbits, two_encounters);
    int at = 0;
    for (const ReadCall& c : calls)
      if (c.file == in.reading && (at == 0 || in.reading != "stdin")) at = c.number;
    ASSERT_NE(at, 0) << in.name;
    for (const EndOfInputSignal& sig : signals) {
      SCOPED_TRACE(sig.name + " at the end of the " + in.name + ", read call " + std::to_string(at));
      CaseDir dir;
      dir.write("orbitas.sal", in.orbits);
      dir.write("encuent.sal", two_encounters);
      RunOptions options = with_input(in.stdin_bytes);
      options.wrapper = {"strace", "-o", "/dev/null", "-e", "trace=read",
                         "-e", "inject=read:signal=" + std::to_string(sig.signal) + ":when=" + std::to_string(at)};
      options.environment = strace_environment;
      const RunResult r = run_objhist(dir, options);
      EXPECT_EQ(r.out, dialogue);
      EXPECT_EQ(r.err, sig.text);
      if (sig.ends_by_the_signal) {
        EXPECT_TRUE(r.signaled && r.signal == sig.signal) << "exited " << r.exited << " status " << r.exit_code;
      } else {
        EXPECT_TRUE(r.exited && r.exit_code == 1) << "exited " << r.exited << " status " << r.exit_code << " signal "
                                                  << r.signal;
      }
      EXPECT_EQ(dir.contents(), in.files);
    }
  }
}

// ---------------------------------------------------------------------------
// Closed standard descriptors ("2>&-", ">&- 2>&-", "<&-").  The run starts
// with a closed descriptor on the null device, so no file of the run takes
// its number: a failure report goes nowhere instead of into a listing or a
// history file, and both listings keep every byte.

struct ClosedCase {
  std::string name;
  std::vector<int> closed;
  std::string input;
  std::string orbits;      // the orbit listing
  std::string encounters;  // the encounter listing
  std::string report;      // the failure report, where standard error is open
  Files histories;         // the history files afterwards
};

std::ostream& operator<<(std::ostream& os, const ClosedCase& c) { return os << c.name; }

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "POSIX faults only";
  }
};

// Listings with a value that is no number in the last record: the run fails
// while the listing is open.
const std::string orbits_failing = two_snapshots + "  100002.25       1\n   17  2.5  0.125  x  90.25  180.75  45.0\n";
const std::string encounters_failing = two_encounters + " 100002.5 3.5 x -0.0625 3 17\n";
const std::string invalid_number = "invalid number: incomprehensible list input";

std::vector<ClosedCase> closed_cases() {
  const std::string orbit_failure = report(invalid_number, unit_line(1, "orbitas.sal"), "list io", "reading");
  const std::string encounter_failure = report(invalid_number, unit_line(1, "encuent.sal"), "list io", "reading");
  const Files orbit_pass_failed = {{orbit_file, orbit_history(2)}};
  const Files encounter_pass_failed = {{orbit_file, orbit_history(2)}, {encounter_file, encounter_history(2)}};
  std::vector<ClosedCase> cases;
  for (const auto& [closed_name, closed] :
       std::vector<std::pair<std::string, std::vector<int>>>{{"ErrorClosed", {2}}, {"OutputAndErrorClosed", {1, 2}}}) {
    cases.push_back({closed_name + "OrbitListingFails", closed, object_input, orbits_failing, two_encounters,
                     orbit_failure, orbit_pass_failed});
    cases.push_back({closed_name + "EncounterListingFails", closed, object_input, two_snapshots, encounters_failing,
                     encounter_failure, encounter_pass_failed});
  }
  // Standard input on the null device is an empty input.
  cases.push_back({"InputClosed", {0}, "", two_snapshots, two_encounters,
                   report("list in: end of file", "apparent state: unit 5 (unnamed)", "list io", "reading"), {}});
  return cases;
}

TEST_P(ClosedDescriptors, LeaveTheListingsAsTheyWere) {
  const ClosedCase& c = GetParam();
  if (wrapper_lacks_standard_error(c.closed)) GTEST_SKIP() << "the tool's wrapper needs standard error";
  CaseDir dir;
  dir.write("orbitas.sal", c.orbits);
  dir.write("encuent.sal", c.encounters);
  RunOptions options = with_input(c.input);
  options.closed_descriptors = c.closed;
  const RunResult r = run_objhist(dir, options);
  const auto is_closed = [&](int fd) { return std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end(); };
  EXPECT_EQ(r.out, is_closed(1) ? "" : dialogue);
  EXPECT_EQ(r.err, is_closed(2) ? "" : c.report);
  EXPECT_TRUE(r.signaled && r.signal == SIGABRT) << "exited " << r.exited << " status " << r.exit_code << " signal "
                                                 << r.signal;
  Files files = c.histories;
  files["orbitas.sal"] = c.orbits;
  files["encuent.sal"] = c.encounters;
  EXPECT_EQ(dir.contents(), files);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedDescriptors, ::testing::ValuesIn(closed_cases()),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Listings that are FIFOs.  The tool holds no write end of a listing, so it
// sees the end of the listing when its writer closes the FIFO, and the run
// ends normally; a termination while the open waits for a writer ends it.

class FifoListing : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "POSIX faults only";
  }
};

// Runs the tool with the file name a FIFO that a writer fills with bytes and
// then closes.  A tool still running 20 s after that is killed.  The FIFO is
// removed afterwards.
RunResult run_with_fifo(const CaseDir& dir, const std::string& name, const std::string& bytes, RunOptions options,
                        bool& fed) {
  if (::mkfifo(dir.file(name).c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  std::thread writer;
  options.after_start = [&](pid_t pid) {
    writer = std::thread([&, pid] {
      const int fd = open_fifo_for_writing(dir.file(name), 10000);
      fed = fd >= 0 && write_all(fd, bytes);
      if (fd >= 0) ::close(fd);
      std::unique_lock<std::mutex> lock(m);
      if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended; })) ::kill(pid, SIGKILL);
    });
  };
  const RunResult r = run_objhist(dir, options);
  {
    const std::lock_guard<std::mutex> lock(m);
    ended = true;
  }
  cv.notify_all();
  if (writer.joinable()) writer.join();
  ::unlink(dir.file(name).c_str());
  return r;
}

TEST_P(FifoListing, IsReadToItsEnd) {
  const std::string& fifo = GetParam();
  // Listings larger than a FIFO holds at once; the object is in every
  // snapshot, so the orbit pass reads to the end of its listing.
  const std::string orbits = orbit_listing(2000);
  const std::string encounters = encounter_listing(3000);
  CaseDir dir;
  if (fifo != "orbitas.sal") dir.write("orbitas.sal", orbits);
  if (fifo != "encuent.sal") dir.write("encuent.sal", encounters);
  bool fed = false;
  const RunResult r =
      run_with_fifo(dir, fifo, fifo == "orbitas.sal" ? orbits : encounters, with_input(object_input), fed);
  EXPECT_TRUE(fed);
  expect_completed(r);
  Files files = {{orbit_file, orbit_history(2000)}, {encounter_file, encounter_history(3000)}};
  if (fifo != "orbitas.sal") files["orbitas.sal"] = orbits;
  if (fifo != "encuent.sal") files["encuent.sal"] = encounters;
  EXPECT_TRUE(dir.contents() == files);  // not shown on failure: 600 KB
}

INSTANTIATE_TEST_SUITE_P(Listings, FifoListing, ::testing::Values("orbitas.sal", "encuent.sal"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param == "orbitas.sal" ? std::string("OrbitListing")
                                                              : std::string("EncounterListing");
                         });

TEST_F(FaultTest, TerminationWhileAFifoListingWaitsForAWriter) {
  CaseDir dir;
  dir.write("encuent.sal", two_encounters);
  ASSERT_EQ(::mkfifo(dir.file("orbitas.sal").c_str(), 0644), 0);
  bool waited = false;
  const RunResult r = run_terminated_while_waiting(
      dir, [](pid_t pid) { return waits_in_system_call(pid, SYS_openat, 10000); }, waited);
  ::unlink(dir.file("orbitas.sal").c_str());
  EXPECT_TRUE(waited) << "the open did not wait";
  expect_ended_by_termination(r);
  // The listing opens first: the orbit history file is not opened yet.
  EXPECT_EQ(dir.contents(), (Files{{"encuent.sal", two_encounters}}));
}

// Any signal that ends a run ends it at once while the open of a listing
// that is a FIFO waits for a writer, in either pass: the recorded signals
// silently and by the signal itself, as the hangup does; the interrupt and
// the termination request with their texts and status 1.  Nothing of the
// pass is written; the orbit pass before the encounter listing's open has
// written its history file whole.

struct FifoOpenCase {
  std::string name;
  bool encounter_listing;  // else the orbit listing
  int signal;
  std::string text;
  bool ends_by_the_signal;  // else status 1
};

std::ostream& operator<<(std::ostream& os, const FifoOpenCase& c) { return os << c.name; }

class SignalWhileAFifoListingWaitsForAWriter : public ::testing::TestWithParam<FifoOpenCase> {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "POSIX faults only";
  }
};

TEST_P(SignalWhileAFifoListingWaitsForAWriter, EndsTheRunAtOnce) {
  const FifoOpenCase& c = GetParam();
  const std::string fifo = c.encounter_listing ? "encuent.sal" : "orbitas.sal";
  CaseDir dir;
  Files expected;
  if (c.encounter_listing) {
    dir.write("orbitas.sal", two_snapshots);
    expected = {{"orbitas.sal", two_snapshots}, {orbit_file, orbit_history(2)}};
  } else {
    dir.write("encuent.sal", two_encounters);
    expected = {{"encuent.sal", two_encounters}};
  }
  ASSERT_EQ(::mkfifo(dir.file(fifo).c_str(), 0644), 0);
  bool waited = false, ended_at_once = false;
  const RunResult r = run_signalled_while_waiting(
      dir, c.signal, [](pid_t pid) { return waits_in_system_call(pid, SYS_openat, 10000); }, waited, ended_at_once);
  ::unlink(dir.file(fifo).c_str());
  ASSERT_TRUE(waited) << "the open did not wait";
  EXPECT_TRUE(ended_at_once) << "the run went on waiting for a writer after the signal";
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, c.text);
  if (c.ends_by_the_signal) {
    EXPECT_TRUE(r.signaled && r.signal == c.signal) << "exited " << r.exited << " status " << r.exit_code
                                                    << " signal " << r.signal;
  } else {
    EXPECT_TRUE(r.exited && r.exit_code == 1) << "exited " << r.exited << " status " << r.exit_code << " signal "
                                              << r.signal;
  }
  EXPECT_FALSE(r.core_dumped);
  EXPECT_EQ(dir.contents(), expected);
}

std::vector<FifoOpenCase> fifo_open_cases() {
  std::vector<FifoOpenCase> cases;
  for (const bool encounter_listing : {false, true}) {
    const std::string listing = encounter_listing ? "EncounterListing" : "OrbitListing";
    cases.push_back({listing + "Interrupt", encounter_listing, SIGINT, "Interrupt\n", false});
    cases.push_back({listing + "Hangup", encounter_listing, SIGHUP, "", true});
    // (The orbit listing's has a test of its own above.)
    if (encounter_listing) cases.push_back({listing + "Termination", encounter_listing, SIGTERM, "Killed\n", false});
    for (const RecordedSignal& s : recorded_signals())
      cases.push_back({listing + s.case_name, encounter_listing, s.number, "", true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileAFifoListingWaitsForAWriter, ::testing::ValuesIn(fifo_open_cases()),
                         [](const ::testing::TestParamInfo<FifoOpenCase>& info) { return info.param.name; });

// A signal ignored when the run starts (a parent that ignores it for itself
// leaves it ignored to its children: SIGPIPE, SIGALRM, ...) stays ignored.
// Sent while the tool waits for the number, and again while the orbit pass
// waits for more of its listing (a FIFO), it changes nothing: the run
// completes as it would without it.

class IgnoredAtStart : public ::testing::TestWithParam<RecordedSignal> {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "POSIX faults only";
  }
};

TEST_P(IgnoredAtStart, StaysIgnoredAndTheRunCompletes) {
  const int signal = GetParam().number;
  const int snapshots = 400;
  const std::string orbits = orbit_listing(snapshots);
  const std::size_t half = orbit_head.size() + snapshots / 2 * snapshot(0).size();
  CaseDir dir;
  dir.write("encuent.sal", two_encounters);
  ASSERT_EQ(::mkfifo(dir.file("orbitas.sal").c_str(), 0644), 0);
  bool ignored_at_the_number = false, ignored_in_the_pass = false, fed = false;
  std::thread writer;
  RunOptions options;
  options.keep_input_open = true;
  options.ignored_signals = {signal};
  options.when_waiting_for_input_then_write = [&](pid_t pid, const std::function<void(const std::string&)>& write_input) {
    ::kill(pid, signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ignored_at_the_number = wait_until_reading(pid, 0, 2000);
    if (ignored_at_the_number) write_input(object_input);
    else ::kill(pid, SIGKILL);
  };
  options.after_start = [&](pid_t pid) {
    writer = std::thread([&, pid] {
      const int fifo = open_fifo_for_writing(dir.file("orbitas.sal"), 10000);
      if (fifo < 0) return;
      const int fd = write_all(fifo, orbits.substr(0, half)) ? wait_for_descriptor(pid, dir.file("orbitas.sal"), 10000)
                                                             : -1;
      if (fd >= 0 && wait_until_reading(pid, fd, 10000)) {
        ::kill(pid, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ignored_in_the_pass = wait_until_reading(pid, fd, 2000);
      }
      fed = ignored_in_the_pass && write_all(fifo, orbits.substr(half));
      ::close(fifo);
    });
  };
  const RunResult r = run_objhist(dir, options);
  if (writer.joinable()) writer.join();
  ::unlink(dir.file("orbitas.sal").c_str());
  EXPECT_TRUE(ignored_at_the_number) << "the run did not go on waiting for the number after the signal";
  EXPECT_TRUE(ignored_in_the_pass) << "the run did not go on waiting for its listing after the signal";
  EXPECT_TRUE(fed);
  expect_completed(r);
  expect_files(dir.contents(), {{"encuent.sal", two_encounters},
                                {orbit_file, orbit_history(snapshots)},
                                {encounter_file, encounter_history(2)}});
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart, ::testing::ValuesIn(recorded_signals()),
                         [](const ::testing::TestParamInfo<RecordedSignal>& info) {
                           return std::string(info.param.case_name);
                         });

// ---------------------------------------------------------------------------
// The run after a cut.  A run that was killed, or a machine that stopped,
// can leave a history file whose last line has no line end: part of a
// record.  The next run's records start on a line of their own: the file
// keeps every byte it had, takes one line end, then this run's header
// record and records.  An empty file, or one whose last byte is a line end,
// takes none.

TEST_F(FaultTest, RunAfterACutStartsOnALineOfItsOwn) {
  const Start orbit_cut = {orbit_history(2, 50) + orbit_record(52).substr(0, 50), true};
  const Start encounter_cut = {encounter_history(2, 50) + encounter_record(52).substr(0, 30), true};
  const std::vector<CutCase> cases = {
      {"OrbitHistoryCutInARecord", {{orbit_file, orbit_cut}}},
      {"EncounterHistoryCutInARecord", {{encounter_file, encounter_cut}}},
      {"BothCutInARecord", {{orbit_file, orbit_cut}, {encounter_file, encounter_cut}}},
      {"CutInTheHeaderRecords",
       {{orbit_file, {orbit_header.substr(0, 20), true}}, {encounter_file, {encounter_header.substr(0, 1), true}}}},
      {"NotesWithoutLineEnd", {{orbit_file, {"notas de la corrida\nsin fin de linea", true}}}},
      {"EmptyHistoryFiles", {{orbit_file, {"", false}}, {encounter_file, {"", false}}}},
      {"HistoryFilesEndingInALineEnd",
       {{orbit_file, {orbit_history(2, 50), false}}, {encounter_file, {encounter_history(1, 50), false}}}},
      {"HistoryFilesOfALineEndAlone", {{orbit_file, {"\n", false}}, {encounter_file, {"\n", false}}}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    CaseDir dir;
    write_listings(dir);
    for (const auto& [name, start] : c.histories) dir.write(name, start.bytes);
    const RunResult r = run_objhist(dir, with_input(object_input));
    expect_completed(r);
    Files expected = {{"orbitas.sal", two_snapshots},
                      {"encuent.sal", two_encounters},
                      {orbit_file, orbit_history(2)},
                      {encounter_file, encounter_history(2)}};
    for (const auto& [name, start] : c.histories) expected[name] = start.bytes + (start.cut ? "\n" : "") + expected[name];
    EXPECT_EQ(dir.contents(), expected);
  }
}

// ---------------------------------------------------------------------------
// Two runs for one object at once.  A run holds an advisory lock on a history
// file while it has it open, and a second run waits for it: each history file
// holds the shares of both runs, each whole, one after the other.

TEST_F(FaultTest, TwoRunsAtOnceInOneDirectory) {
  const int snapshots = 5000;  // 345 KB of orbit history per run: many hand-overs
  const int encounters = 5000;
  CaseDir dir;
  const std::string orbits = orbit_listing(snapshots);
  const std::string encounter_text = encounter_listing(encounters);
  dir.write("orbitas.sal", orbits);
  dir.write("encuent.sal", encounter_text);
  // Both runs wait for the object number; it is given to both at once.
  std::mutex m;
  std::condition_variable cv;
  int waiting = 0;
  bool both_waited = true;
  RunOptions options;
  options.keep_input_open = true;
  options.when_waiting_for_input_then_write = [&](pid_t, const std::function<void(const std::string&)>& write_input) {
    {
      std::unique_lock<std::mutex> lock(m);
      ++waiting;
      cv.notify_all();
      if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == 2; })) both_waited = false;
    }
    write_input(object_input);
  };
  RunResult first, second;
  std::thread other([&] { second = run_objhist(dir, options); });
  first = run_objhist(dir, options);
  other.join();
  EXPECT_TRUE(both_waited);
  expect_completed(first);
  expect_completed(second);
  const Files left = dir.contents();
  EXPECT_EQ(left.size(), 4u);
  EXPECT_TRUE(left.count("orbitas.sal") && left.at("orbitas.sal") == orbits);
  EXPECT_TRUE(left.count("encuent.sal") && left.at("encuent.sal") == encounter_text);
  ASSERT_TRUE(left.count(orbit_file) && left.count(encounter_file));
  // Both runs copy the same records: their shares are alike.
  EXPECT_EQ(left.at(orbit_file).size(), 2 * orbit_history(snapshots).size());
  EXPECT_TRUE(left.at(orbit_file) == orbit_history(snapshots) + orbit_history(snapshots));
  EXPECT_EQ(left.at(encounter_file).size(), 2 * encounter_history(encounters).size());
  EXPECT_TRUE(left.at(encounter_file) == encounter_history(encounters) + encounter_history(encounters));
}

// The first run holds the orbit history file while it waits for the rest of
// its listing (a FIFO); the second run, in another directory, reaches the
// same files through symbolic links, waits for the lock, and appends its
// share after the whole share of the first.
TEST_F(FaultTest, SecondRunThroughASymlinkWaitsForTheFirst) {
  const std::string earlier = "corrida 1\n";
  CaseDir first_dir, second_dir;
  const int first_snapshots = 1000;
  const int half = 500;
  const std::string first_encounters = encounter_listing(3);
  ASSERT_EQ(::mkfifo(first_dir.file("orbitas.sal").c_str(), 0644), 0);
  first_dir.write("encuent.sal", first_encounters);
  first_dir.write(orbit_file, earlier);
  first_dir.write(encounter_file, earlier);
  const std::string second_orbits = orbit_listing(4, 50000);
  const std::string second_encounters = encounter_listing(2, 50000);
  second_dir.write("orbitas.sal", second_orbits);
  second_dir.write("encuent.sal", second_encounters);
  second_dir.symlink(first_dir.file(orbit_file), orbit_file);
  second_dir.symlink(first_dir.file(encounter_file), encounter_file);

  const std::string first_orbits = orbit_listing(first_snapshots);
  const std::size_t first_half = orbit_head.size() + half * snapshot(0).size();
  std::mutex m;
  std::condition_variable cv;
  bool half_fed = false;
  bool go_on = false;
  bool first_ended = false;
  std::atomic<pid_t> first_pid{0}, second_pid{0};
  int fifo = -1;
  std::thread writer;
  RunOptions first_options = with_input(object_input);
  first_options.after_start = [&](pid_t pid) {
    first_pid = pid;
    writer = std::thread([&] {
      fifo = open_fifo_for_writing(first_dir.file("orbitas.sal"), 10000);
      const bool ok = fifo >= 0 && write_all(fifo, first_orbits.substr(0, first_half));
      std::unique_lock<std::mutex> lock(m);
      half_fed = ok;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return go_on; });
      lock.unlock();
      if (ok) write_all(fifo, first_orbits.substr(first_half));
      if (fifo >= 0) ::close(fifo);
      // A run that does not see the end of its listing would hold the test.
      lock.lock();
      if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return first_ended; })) ::kill(first_pid, SIGKILL);
    });
  };
  RunOptions second_options = with_input(object_input);
  second_options.after_start = [&](pid_t pid) { second_pid = pid; };

  RunResult first, second;
  std::thread first_run([&] {
    first = run_objhist(first_dir, first_options);
    const std::lock_guard<std::mutex> lock(m);
    first_ended = true;
    cv.notify_all();
  });
  bool first_waits = false;
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return half_fed; });
  }
  if (half_fed) {
    const int fd = wait_for_descriptor(first_pid, first_dir.file("orbitas.sal"), 10000);
    first_waits = fd >= 0 && wait_until_reading(first_pid, fd, 10000);
  }
  std::thread second_run([&] { second = run_objhist(second_dir, second_options); });
  bool second_waits = false;
  if (first_waits) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (second_pid == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    second_waits = second_pid != 0 && wait_until_in_system_call(second_pid, SYS_flock, 10000);
  }
  {
    const std::lock_guard<std::mutex> lock(m);
    go_on = true;
  }
  cv.notify_all();
  second_run.join();
  first_run.join();
  if (writer.joinable()) writer.join();
  ::unlink(first_dir.file("orbitas.sal").c_str());

  ASSERT_TRUE(half_fed) << "the FIFO was not fed";
  EXPECT_TRUE(first_waits) << "the first run did not wait for its listing";
  EXPECT_TRUE(second_waits) << "the second run did not wait for the lock";
  expect_completed(first);
  expect_completed(second);
  EXPECT_EQ(second_dir.contents(), (Files{{"orbitas.sal", second_orbits},
                                          {"encuent.sal", second_encounters},
                                          {orbit_file, "<link>"},
                                          {encounter_file, "<link>"}}));
  const Files left = first_dir.contents();
  EXPECT_EQ(left.size(), 3u);
  EXPECT_TRUE(left.count("encuent.sal") && left.at("encuent.sal") == first_encounters);
  ASSERT_TRUE(left.count(orbit_file) && left.count(encounter_file));
  const std::string orbit_shares = earlier + orbit_history(first_snapshots) + orbit_history(4, 50000);
  EXPECT_EQ(left.at(orbit_file).size(), orbit_shares.size());
  EXPECT_TRUE(left.at(orbit_file) == orbit_shares);  // not shown on failure: 69 KB
  // The encounter pass of the first run and that of the second may come in
  // either order.
  const std::string first_share = encounter_history(3);
  const std::string second_share = encounter_history(2, 50000);
  const std::string& encounters_left = left.at(encounter_file);
  EXPECT_TRUE(encounters_left == earlier + first_share + second_share ||
              encounters_left == earlier + second_share + first_share)
      << encounters_left;
}

// Cases where another run acts while strace holds the tool for a second
// after one of its open calls.

// The number, among the tool's openat calls in a run on a directory that
// prepare makes, of the first call whose strace line holds text; 0 if none.
int open_call_number(const std::function<void(const CaseDir&)>& prepare, const std::string& text) {
  CaseDir log_dir, dir;
  prepare(dir);
  RunOptions options = with_input(object_input);
  options.wrapper = {"strace", "-o", log_dir.file("trace"), "-e", "trace=openat"};
  options.environment = strace_environment;
  run_objhist(dir, options);
  std::ifstream log(log_dir.file("trace"));
  int n = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("openat(", 0) != 0) continue;
    ++n;
    if (line.find(text) != std::string::npos) return n;
  }
  return 0;
}

// Options that run the tool under strace, logging its open calls to log and
// holding it for a second after its open call number n.
RunOptions held_after_open_call(const std::string& log, int n) {
  RunOptions options = with_input(object_input);
  options.wrapper = {"strace", "-o", log, "-e", "trace=openat",
                     "-e", "inject=openat:delay_exit=1000000:when=" + std::to_string(n)};
  options.environment = strace_environment;
  return options;
}

// Waits until the log shows the tool held after the open call whose line
// holds text.
bool wait_until_held(const std::string& log, const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos && line.find("DELAYED") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The tool's pid under strace: strace's one child.
pid_t traced_child(pid_t strace_pid) {
  std::ifstream in("/proc/" + std::to_string(strace_pid) + "/task/" + std::to_string(strace_pid) + "/children");
  pid_t child = 0;
  in >> child;
  return child;
}

// Another run makes the file between the attempts of an open: the tool is
// held after the attempt that finds no file (the update attempt of a history
// file, the read-only attempt of a listing), and the file appears then.  The
// create attempt finds it there, and it is opened as a file that was there
// (a history file appended to, a listing read).
TEST_F(FaultTest, FileMadeByAnotherRunBetweenTheAttemptsOfTheOpen) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string earlier = "corrida 1\n";
  struct Case {
    std::string file;
    std::string attempt;  // the open flags of the attempt that finds no file
    std::string made;     // the bytes the other run puts in it
    Files files;
  };
  const std::vector<Case> cases = {
      {orbit_file, "O_RDWR", earlier,
       {{"orbitas.sal", two_snapshots},
        {"encuent.sal", two_encounters},
        {orbit_file, earlier + orbit_history(2)},
        {encounter_file, encounter_history(2)}}},
      {"orbitas.sal", "O_RDONLY", two_snapshots,
       {{"orbitas.sal", two_snapshots},
        {"encuent.sal", two_encounters},
        {orbit_file, orbit_history(2)},
        {encounter_file, encounter_history(2)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string read_only_attempt = "\"" + c.file + "\", " + c.attempt;
    const auto prepare = [&](const CaseDir& d) {
      write_listings(d);
      ::unlink(d.file(c.file).c_str());
    };
    const int at = open_call_number(prepare, read_only_attempt);
    ASSERT_NE(at, 0);
    CaseDir log_dir, dir;
    prepare(dir);
    bool made = false;
    std::thread other_run;
    RunOptions options = held_after_open_call(log_dir.file("trace"), at);
    options.after_start = [&](pid_t) {
      other_run = std::thread([&] {
        if (!wait_until_held(log_dir.file("trace"), read_only_attempt, 10000)) return;
        dir.write(c.file, c.made);
        made = true;
      });
    };
    const RunResult r = run_objhist(dir, options);
    if (other_run.joinable()) other_run.join();
    EXPECT_TRUE(made) << "the tool was not held after its read-only attempt";
    expect_completed(r);
    EXPECT_EQ(dir.contents(), c.files);
  }
}

// The tool creates the orbit history file and is held; another run (the
// test) opens the file, takes its lock and writes.  The tool waits for the
// lock and is ended by a termination request while it waits: the other
// run's records stay in the file, none cut away.
TEST_F(FaultTest, RunEndedWhileWaitingForTheLockCutsNothing) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string create_attempt = "\"" + std::string(orbit_file) + "\", O_WRONLY|O_CREAT";
  const int at = open_call_number(write_listings, create_attempt);
  ASSERT_NE(at, 0);
  const std::string other_records = "corrida 2\n";
  CaseDir log_dir, dir;
  write_listings(dir);
  int other = -1;
  bool waited = false;
  std::thread other_run;
  RunOptions options = held_after_open_call(log_dir.file("trace"), at);
  options.after_start = [&](pid_t strace_pid) {
    other_run = std::thread([&, strace_pid] {
      pid_t tool = 0;
      if (wait_until_held(log_dir.file("trace"), create_attempt, 10000)) {
        tool = traced_child(strace_pid);
        other = ::open(dir.file(orbit_file).c_str(), O_RDWR | O_CLOEXEC);
        if (other >= 0 && ::flock(other, LOCK_EX) == 0) write_all(other, other_records);
        waited = tool > 0 && wait_until_in_system_call(tool, SYS_flock, 10000);
      }
      if (waited) {
        ::kill(tool, SIGTERM);
      } else {
        if (tool > 0) ::kill(tool, SIGKILL);
        ::kill(strace_pid, SIGKILL);
      }
    });
  };
  const RunResult r = run_objhist(dir, options);
  if (other_run.joinable()) other_run.join();
  if (other >= 0) ::close(other);
  EXPECT_TRUE(waited) << "the run did not wait for the lock";
  expect_ended_by_termination(r);
  EXPECT_EQ(dir.contents(),
            (Files{{"orbitas.sal", two_snapshots}, {"encuent.sal", two_encounters}, {orbit_file, other_records}}));
}

// The tool's update attempt on the orbit history file finds no file; while
// strace holds it there, another run (the test) creates the file, takes its
// lock and writes part of its records.  The tool opens the file as one that
// was there and waits for the lock; the other run writes the rest and lets
// go.  The tool's share then follows the other run's whole share: no byte of
// it is written over (a file taken read-only in between, and later written
// at the place it had then, would be).
TEST_F(FaultTest, FileMadeAndWrittenByAnotherRunWhileTheOpenFindsNone) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string update_attempt = "\"" + std::string(orbit_file) + "\", O_RDWR";
  const int at = open_call_number(write_listings, update_attempt);
  ASSERT_NE(at, 0);
  const std::string first_part = "corrida 2, primera parte\n";
  const std::string second_part = "corrida 2, segunda parte\n";
  CaseDir log_dir, dir;
  write_listings(dir);
  bool waited = false;
  std::thread other_run;
  RunOptions options = held_after_open_call(log_dir.file("trace"), at);
  options.after_start = [&](pid_t strace_pid) {
    other_run = std::thread([&, strace_pid] {
      if (!wait_until_held(log_dir.file("trace"), update_attempt, 10000)) return;
      const pid_t tool = traced_child(strace_pid);
      const int other = ::open(dir.file(orbit_file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (other < 0) return;
      if (::flock(other, LOCK_EX) == 0 && write_all(other, first_part)) {
        waited = tool > 0 && wait_until_in_system_call(tool, SYS_flock, 10000);
        write_all(other, second_part);
      }
      ::close(other);
    });
  };
  const RunResult r = run_objhist(dir, options);
  if (other_run.joinable()) other_run.join();
  EXPECT_TRUE(waited) << "the run did not wait for the lock";
  expect_completed(r);
  EXPECT_EQ(dir.contents(), (Files{{"orbitas.sal", two_snapshots},
                                   {"encuent.sal", two_encounters},
                                   {orbit_file, first_part + second_part + orbit_history(2)},
                                   {encounter_file, encounter_history(2)}}));
}

// A run that waits for the lock of another (here the test's own) ends on a
// termination request, before it has written anything.
TEST_F(FaultTest, TerminationWhileWaitingForTheLock) {
  const std::string earlier = "corrida 1\n";
  CaseDir dir;
  write_listings(dir);
  dir.write(orbit_file, earlier);
  const int held = ::open(dir.file(orbit_file).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  bool waited = false;
  const RunResult r = run_terminated_while_waiting(
      dir, [](pid_t pid) { return wait_until_in_system_call(pid, SYS_flock, 10000); }, waited);
  ::close(held);
  EXPECT_TRUE(waited) << "the run did not wait for the lock";
  expect_ended_by_termination(r);
  EXPECT_EQ(dir.contents(),
            (Files{{"orbitas.sal", two_snapshots}, {"encuent.sal", two_encounters}, {orbit_file, earlier}}));
}

// ---------------------------------------------------------------------------
// Core files, with the run started where they are allowed ("ulimit -c
// unlimited"): the designed abnormal ends (after a failure report, after the
// floating-point-exception and abort handlers) leave none, with the
// directory's core_pattern or a core handler alike; a crash keeps its core.

// The system's core_pattern: a pattern starting with "|" gives the core to a
// handler program instead of a file.
std::string core_pattern() {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  return pattern;
}

struct CoreCase {
  std::string name;
  int signal;  // sent while the tool waits for the number; 0 for none
  std::string input;
  std::string orbits;  // the orbit listing
  std::string err;
  Files histories;  // the history files afterwards
};

std::ostream& operator<<(std::ostream& os, const CoreCase& c) { return os << c.name; }

class NoCoreFile : public ::testing::TestWithParam<CoreCase> {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "POSIX faults only";
  }
};

RunOptions allowing_core_files(const std::string& input, int signal) {
  RunOptions options = with_input(input);
  options.core_files = true;
  if (signal != 0) {
    options.keep_input_open = true;
    options.when_waiting_for_input = [signal](pid_t pid) { ::kill(pid, signal); };
  }
  return options;
}

TEST_P(NoCoreFile, AtTheDesignedAbnormalEnd) {
  const CoreCase& c = GetParam();
  CaseDir dir;
  dir.write("orbitas.sal", c.orbits);
  dir.write("encuent.sal", two_encounters);
  const RunResult r = run_objhist(dir, allowing_core_files(c.input, c.signal));
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, c.err);
  EXPECT_TRUE(r.signaled && r.signal == SIGABRT) << "exited " << r.exited << " status " << r.exit_code << " signal "
                                                 << r.signal;
  EXPECT_FALSE(r.core_dumped) << "core_pattern " << core_pattern();
  Files files = c.histories;
  files["orbitas.sal"] = c.orbits;
  files["encuent.sal"] = two_encounters;
  EXPECT_EQ(dir.contents(), files);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, NoCoreFile,
    ::testing::Values(
        CoreCase{"FailureReport", 0, "", two_snapshots,
                 report("list in: end of file", "apparent state: unit 5 (unnamed)", "list io", "reading"), {}},
        // An empty orbit listing: the report comes while both units are open.
        CoreCase{"FailureReportInAPass", 0, object_input, "",
                 report("fmt: end of file", unit_line(1, "orbitas.sal"), "(A76)", "reading"),
                 {{orbit_file, orbit_header}}},
        CoreCase{"AbortSignal", SIGABRT, "", two_snapshots, "IOT Trap\n", {}},
        CoreCase{"FloatingPointException", SIGFPE, "", two_snapshots, "Floating Exception\n", {}}),
    [](const ::testing::TestParamInfo<CoreCase>& info) { return info.param.name; });

TEST_F(FaultTest, CrashKeepsItsCore) {
  if (core_pattern().rfind('|', 0) == 0)
    GTEST_SKIP() << "core files go to the handler of core_pattern " << core_pattern() << ", not to be fed by tests";
  CaseDir dir;
  write_listings(dir);
  RunOptions options = allowing_core_files("", SIGSEGV);
  // The crash as the system sees it (AddressSanitizer keeps no core otherwise).
  options.environment = {{"ASAN_OPTIONS", "handle_segv=0:disable_coredump=0"}};
  const RunResult r = run_objhist(dir, options);
  EXPECT_TRUE(r.signaled && r.signal == SIGSEGV) << "exited " << r.exited << " status " << r.exit_code << " signal "
                                                 << r.signal;
  // The system's core (the wait status tells), or valgrind's in the
  // directory when the tool runs under it.
  bool core_left = r.core_dumped;
  for (const auto& name : dir.names()) core_left = core_left || name.rfind("vgcore", 0) == 0;
  EXPECT_TRUE(core_left) << "core_pattern " << core_pattern();
}

}  // namespace
