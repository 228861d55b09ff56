// End-to-end tests of objhist-all's workers (-j N): whatever the number of
// workers, the same history files, the same messages, summary and list, and
// the same end as one worker gives; a signal stops every worker at a whole
// record; a worker that dies fails the run, naming its objects; a listing
// that can be read only once is never read by several workers.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/batch_listings.h"
#include "support/random_batch_cases.h"
#include "support/run_batch.h"
#include "support/run_tool.h"

namespace {

using namespace testing_support;
using namespace testing_support::batch_listings;
using Files = std::map<std::string, std::string>;

long deadline_ms() { return runs_wrapped() ? 300000 : 30000; }

class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "objhist-all's workers are tested natively";
  }
};

BatchRunResult run_on_workers(const CaseDir& dir, int workers, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-j", std::to_string(workers)});
  BatchRunOptions options;
  options.arguments = arguments;
  options.deadline_ms = deadline_ms();
  return run_objhist_all(dir, options);
}

// The way a run ended, as a short text for a comparison.
std::string end_of(const BatchRunResult& r) {
  if (r.timed_out) return "timed out";
  if (r.signaled) return "signal " + std::to_string(r.signal);
  return "status " + std::to_string(r.exit_code);
}

// The text with each LF made CR LF, as a terminal shows it to script(1).
std::string text_with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// The process ids of the children of a process (its workers), from /proc.
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

// Waits up to timeout_ms for the process to have count children.
std::vector<pid_t> wait_for_children(pid_t pid, std::size_t count, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<pid_t> children;
  while ((children = children_of(pid)).size() < count && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return children;
}

// ---------------------------------------------------------------------------
// The same as one worker: random listings of every layout, bad records, cut
// and missing listings, random object sets, with files, --list and the
// objects found in the listings.

TEST_F(Workers, AnyNumberOfWorkersLeavesWhatOneLeaves) {
  const std::uint32_t cases = runs_wrapped() ? 4 : 80;
  for (std::uint32_t seed = 1; seed <= cases; ++seed) {
    const random_batch_cases::RandomCase c = random_batch_cases::make_case(seed * 7919u);
    std::vector<std::string> arguments = c.arguments;
    if (seed % 4 == 0) arguments.insert(arguments.begin(), "--list");
    CaseDir one;
    random_batch_cases::lay_out(one, c);
    const BatchRunResult alone = run_on_workers(one, 1, arguments);
    ASSERT_FALSE(alone.timed_out);
    for (const int workers : {2, 3, 8}) {
      SCOPED_TRACE("seed " + std::to_string(seed * 7919u) + ", -j " + std::to_string(workers));
      CaseDir dir;
      random_batch_cases::lay_out(dir, c);
      const BatchRunResult r = run_on_workers(dir, workers, arguments);
      EXPECT_EQ(end_of(r), end_of(alone));
      EXPECT_EQ(r.out, alone.out);
      EXPECT_EQ(r.err, alone.err);
      EXPECT_TRUE(dir.contents() == one.contents());
    }
  }
}

// Many objects over few workers: shares of different lengths, objects lost
// at different snapshots, a bad record that some shares meet and others do
// not, a listing that cannot be read at all.
struct ShareCase {
  const char* name;
  std::string orbits;
  std::string encounters;
  std::vector<std::string> arguments;
};

std::vector<ShareCase> share_cases() {
  std::vector<int> all, early, late;
  for (int n = 1; n <= 40; ++n) {
    all.push_back(n);
    (n <= 20 ? early : late).push_back(n);
  }
  std::string encounters = encounter_head;
  for (int k = 0; k < 300; ++k) encounters += encounter_record(k, 1 + k % 40, 1 + (k * 7) % 40);
  // Objects 21-40 are lost after snapshot 10; a bad record in snapshot 30
  // is met only by the shares of 1-20.
  std::string lost = orbit_head;
  for (int k = 0; k < 60; ++k) lost += snapshot(k, k < 10 ? all : early);
  std::string bad = lost;
  const std::string marker = snapshot(30, early);
  bad.replace(bad.find(marker), marker.size(), " 1030.5 20\n 1 2.30 x.125 10.5 90.25 180.75 45.0\n");
  std::string bad_encounter = encounters;
  bad_encounter.insert(bad_encounter.find(encounter_record(200, 1, 1).substr(0, 10)), " 3.5 --2 1 1 1 1\n");
  std::string cut = orbit_listing(50, all);
  cut.resize(cut.size() - 30);
  return {
      {"LostObjects", lost, encounters, {"1-40"}},
      {"BadRecordMetBySomeShares", bad, encounters, {"1-40"}},
      {"BadEncounterRecord", lost, bad_encounter, {"1-40"}},
      {"CutOrbitListing", cut, encounters, {"1-40"}},
      {"CutCrLfListing", with_crlf(cut), with_crlf(encounters), {"3", "5-9", "12", "30-40"}},
      {"ObjectsFound", lost, encounters, {}},
      {"ObjectsFoundBadRecord", bad, bad_encounter, {}},
      {"ListShares", bad, encounters, {"--list", "1-40"}},
      {"UnreadableOrbitListing", "<dir>", encounters, {"1-40"}},
      {"UnreadableEncounterListing", lost, "<dir>", {"1-40"}},
  };
}

void lay_out_share_case(const CaseDir& dir, const ShareCase& c) {
  for (const auto& [name, bytes] : {std::pair<const char*, const std::string&>{"orbitas.sal", c.orbits},
                                    std::pair<const char*, const std::string&>{"encuent.sal", c.encounters}}) {
    if (bytes == "<dir>") dir.make_directory(name);
    else dir.write(name, bytes);
  }
  dir.write(evo(7), "corrida anterior sin fin de linea");
}

class WorkerShares : public ::testing::WithParamInterface<ShareCase>, public Workers {};

TEST_P(WorkerShares, AreToldAsOneWorkerTellsThem) {
  const ShareCase& c = GetParam();
  CaseDir one;
  lay_out_share_case(one, c);
  const BatchRunResult alone = run_on_workers(one, 1, c.arguments);
  ASSERT_FALSE(alone.timed_out);
  // Under the wrapper (valgrind), which makes each run slow, one number.
  const std::vector<int> numbers = runs_wrapped() ? std::vector<int>{3} : std::vector<int>{2, 3, 8};
  for (const int workers : numbers) {
    SCOPED_TRACE("-j " + std::to_string(workers));
    CaseDir dir;
    lay_out_share_case(dir, c);
    const BatchRunResult r = run_on_workers(dir, workers, c.arguments);
    EXPECT_EQ(end_of(r), end_of(alone));
    EXPECT_EQ(r.out, alone.out);
    EXPECT_EQ(r.err, alone.err);
    EXPECT_TRUE(dir.contents() == one.contents());
  }
}

INSTANTIATE_TEST_SUITE_P(Listings, WorkerShares, ::testing::ValuesIn(share_cases()),
                         [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

// A history file that refuses its records: one message, as one worker
// gives it, status 1, no summary, every file at a whole record.
// The other workers' objects go on to their ends.
TEST_F(Workers, RefusedHistoryFileIsToldOnce) {
  std::vector<int> objects;
  for (int n = 1; n <= 12; ++n) objects.push_back(n);
  const auto lay_out = [&](const CaseDir& dir) {
    dir.write("orbitas.sal", orbit_listing(40, objects));
    dir.write("encuent.sal", encounter_head + encounter_record(0, 2, 9));
    dir.symlink("/dev/full", evo(2));
    dir.make_directory(evo(9));
  };
  CaseDir one;
  lay_out(one);
  const BatchRunResult alone = run_on_workers(one, 1, {"1-12"});
  EXPECT_EQ(end_of(alone), "status 1");
  EXPECT_EQ(alone.out, "");
  EXPECT_EQ(alone.err, "objhist-all: evo0002.dat: write: No space left on device\n");
  for (const int workers : {2, 4, 8}) {
    SCOPED_TRACE("-j " + std::to_string(workers));
    CaseDir dir;
    lay_out(dir);
    const BatchRunResult r = run_on_workers(dir, workers, {"1-12"});
    EXPECT_EQ(end_of(r), end_of(alone));
    EXPECT_EQ(r.out, alone.out);
    EXPECT_EQ(r.err, alone.err);
    for (const auto& [name, bytes] : dir.contents()) {
      if (name != "orbitas.sal" && name != "encuent.sal" && name != evo(2) && name != evo(9)) {
        EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << name;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Signals at random moments: every worker stops at a whole record, and the
// run ends as one worker ends, by the signal, after its message.

struct SignalCase {
  int signal;
  std::string message;
};

TEST_F(Workers, SignalAtARandomMomentStopsEveryWorkerAtAWholeRecord) {
  // The interrupt, the termination request, the hangup and every signal that
  // the run records and ends by quietly (under the wrapper, the slow one,
  // those of SIGQUIT, SIGPIPE and SIGUSR1 alone).
  std::vector<SignalCase> signals = {{SIGTERM, "objhist-all: terminated\n"},
                                     {SIGINT, "objhist-all: interrupted\n"},
                                     {SIGHUP, "objhist-all: terminated\n"}};
  for (const RecordedSignal& recorded : recorded_signals()) {
    const int n = recorded.number;
    if (runs_wrapped() && n != SIGQUIT && n != SIGPIPE && n != SIGUSR1) continue;
    signals.push_back({n, "objhist-all: ended by " + std::string(recorded.name) + "\n"});
  }
  std::vector<int> objects;
  for (int n = 1; n <= 30; ++n) objects.push_back(n);
  const std::string orbits = orbit_listing(runs_wrapped() ? 300 : 10000, objects);
  std::string encounters = encounter_head;
  for (int k = 0; k < (runs_wrapped() ? 2000 : 40000); ++k)
    encounters += encounter_record(k, 1 + k % 30, 1 + (k / 30) % 30);
  CaseDir whole;
  whole.write("orbitas.sal", orbits);
  whole.write("encuent.sal", encounters);
  const BatchRunResult complete = run_on_workers(whole, 1, {"1-30"});
  ASSERT_EQ(end_of(complete), "status 0") << complete.err;
  const Files clean = whole.contents();

  std::mt19937 random(27);
  const int rounds = runs_wrapped() ? 1 : 2;
  int stopped = 0;  // runs that the signal stopped
  for (const SignalCase& s : signals) {
    for (int round = 0; round < rounds; ++round) {
      const int workers = 2 + static_cast<int>(random() % 7);
      const int delay_ms = static_cast<int>(random() % (runs_wrapped() ? 2000 : 60));
      // Now and then to one worker, which the run then follows.
      const bool to_a_worker = random() % 3 == 0;
      SCOPED_TRACE("signal " + std::to_string(s.signal) + " after " + std::to_string(delay_ms) + " ms to " +
                   (to_a_worker ? "a worker" : "the run") + ", -j " + std::to_string(workers));
      CaseDir dir;
      dir.write("orbitas.sal", orbits);
      dir.write("encuent.sal", encounters);
      BatchRunOptions options;
      options.arguments = {"-j", std::to_string(workers), "1-30"};
      options.deadline_ms = deadline_ms();
      std::thread sender;
      options.after_start = [&](pid_t pid) {
        sender = std::thread([&, pid] {
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          pid_t target = pid;
          if (to_a_worker) {
            const std::vector<pid_t> children = wait_for_children(pid, 1, 2000);
            if (children.empty()) return;
            target = children.back();
          }
          ::kill(target, s.signal);
        });
      };
      const BatchRunResult r = run_objhist_all(dir, options);
      if (sender.joinable()) sender.join();
      ASSERT_FALSE(r.timed_out);
      const Files left = dir.contents();
      if (r.exited && r.exit_code == 0) {
        // The run was over before the signal came.
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(left == clean);
        continue;
      }
      EXPECT_EQ(end_of(r), "signal " + std::to_string(s.signal));
      EXPECT_EQ(r.out, "");
      if (r.err.empty()) {
        // The signal came before the run had its handlers: it wrote nothing.
        EXPECT_EQ(left.size(), 2u);
        continue;
      }
      EXPECT_EQ(r.err, s.message);
      ++stopped;
      for (const auto& [name, bytes] : left) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(clean.count(name)) << "a file the whole run does not make";
        EXPECT_TRUE(at_a_whole_record(bytes, clean.at(name)));
      }
      // Every worker had ended when the run ended: nothing changes after it.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(dir.contents() == left);
    }
  }
  // The moments fall inside the runs, mostly.
  EXPECT_GE(stopped, static_cast<int>(signals.size()) * rounds / 3);
}

// ---------------------------------------------------------------------------
// A worker killed with SIGKILL: the run fails with its objects named; the
// other workers' objects get their whole histories.

TEST_F(Workers, KilledWorkerFailsTheRunNamingItsObjects) {
  std::vector<int> objects;
  for (int n = 1; n <= 9; ++n) objects.push_back(n);
  objects.push_back(12);
  const std::string orbits = orbit_listing(runs_wrapped() ? 2000 : 20000, objects);
  const std::string encounters = encounter_head + encounter_record(0, 1, 12);
  CaseDir whole;
  whole.write("orbitas.sal", orbits);
  whole.write("encuent.sal", encounters);
  ASSERT_EQ(end_of(run_on_workers(whole, 1, {"1-9", "12"})), "status 0");
  const Files clean = whole.contents();

  CaseDir dir;
  dir.write("orbitas.sal", orbits);
  dir.write("encuent.sal", encounters);
  BatchRunOptions options;
  options.arguments = {"-j", "2", "1-9", "12"};
  options.deadline_ms = deadline_ms();
  bool killed = false;
  options.after_start = [&](pid_t pid) {
    const std::vector<pid_t> children = wait_for_children(pid, 2, 10000);
    if (children.size() == 2) killed = ::kill(children[1], SIGKILL) == 0;
  };
  const BatchRunResult r = run_objhist_all(dir, options);
  ASSERT_TRUE(killed) << "no second worker seen";
  ASSERT_FALSE(r.timed_out);
  if (r.exited && r.exit_code == 0) GTEST_SKIP() << "the worker was done before the kill came";
  EXPECT_EQ(end_of(r), "status 1");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "objhist-all: a worker for objects 2, 4, 6, 8, 12 ended by SIGKILL\n");
  const Files left = dir.contents();
  for (int n = 1; n <= 9; n += 2) {
    EXPECT_EQ(left.at(evo(n)), clean.at(evo(n))) << n;
    EXPECT_EQ(left.at(enc(n)), clean.at(enc(n))) << n;
  }
}

// ---------------------------------------------------------------------------
// A listing that can be read only once (a FIFO): one worker when -j is not
// given; -j N above 1 refused before anything is opened.

TEST_F(Workers, ReadOnceListingRefusesSeveralWorkers) {
  for (const char* fifo : {"orbitas.sal", "encuent.sal"}) {
    SCOPED_TRACE(fifo);
    CaseDir dir;
    dir.write("orbitas.sal", orbit_listing(3, {5, 17}));
    dir.write("encuent.sal", encounter_head + encounter_record(0, 5, 17));
    ::unlink(dir.file(fifo).c_str());
    ASSERT_EQ(::mkfifo(dir.file(fifo).c_str(), 0644), 0);
    const BatchRunResult r = run_on_workers(dir, 3, {"5", "17"});
    EXPECT_EQ(end_of(r), "status 2");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "objhist-all: -j 3: " + std::string(fifo) +
                         " can be read only once (it is no regular file), and each worker reads it; use -j 1\n"
                         "usage: objhist-all [-C DIR] [-j N] [--orbit-listing FILE] [--encounter-listing FILE] [--list] [-q] "
                         "[OBJECT | FIRST-LAST]...\n");
    EXPECT_EQ(dir.names().size(), 2u);
  }
}

TEST_F(Workers, ReadOnceListingTakesOneWorkerByDefault) {
  std::vector<int> objects = {1, 2, 3, 5, 8, 13};
  const std::string orbits = orbit_listing(50, objects);
  CaseDir plain;
  plain.write("orbitas.sal", orbits);
  plain.write("encuent.sal", encounter_head + encounter_record(0, 5, 13));
  const BatchRunResult reference = run_on_workers(plain, 1, {"1-13"});
  ASSERT_EQ(end_of(reference), "status 0");

  CaseDir dir;
  dir.write("encuent.sal", encounter_head + encounter_record(0, 5, 13));
  ASSERT_EQ(::mkfifo(dir.file("orbitas.sal").c_str(), 0644), 0);
  BatchRunOptions options;
  options.arguments = {"1-13"};
  options.deadline_ms = deadline_ms();
  std::thread writer;
  options.after_start = [&](pid_t) {
    writer = std::thread([&] {
      const int fifo = open_fifo_for_writing(dir.file("orbitas.sal"), 10000);
      if (fifo < 0) return;
      write_all(fifo, orbits);
      ::close(fifo);
    });
  };
  const BatchRunResult r = run_objhist_all(dir, options);
  if (writer.joinable()) writer.join();
  EXPECT_EQ(end_of(r), "status 0");
  EXPECT_EQ(r.out, reference.out);
  EXPECT_EQ(r.err, "");
  ::unlink(dir.file("orbitas.sal").c_str());
  Files left = dir.contents();
  Files expected = plain.contents();
  left.erase("orbitas.sal");
  expected.erase("orbitas.sal");
  EXPECT_TRUE(left == expected);
}

// ---------------------------------------------------------------------------
// One progress line on a terminal, the whole run's, drawn by the run from
// its workers' reports and erased before the summary and the messages.

TEST_F(Workers, OneProgressLineForTheWholeRun) {
  if (!have_program("script")) GTEST_SKIP() << "needs script(1)";
  if (runs_wrapped()) GTEST_SKIP() << "the wrapper's own output would mix in";
  std::vector<int> objects;
  for (int n = 1; n <= 16; ++n) objects.push_back(n);
  const auto lay_out = [&](const CaseDir& dir) {
    dir.write("orbitas.sal", orbit_listing(20000, objects) + " 9999.5 1\n 17 x\n");
    dir.write("encuent.sal", encounter_head + encounter_record(0, 5, 17));
  };
  // What one worker says, off a terminal: the message, then the summary.
  CaseDir one;
  lay_out(one);
  const BatchRunResult alone = run_on_workers(one, 1, {"1-17"});
  ASSERT_EQ(end_of(alone), "status 1");
  ASSERT_NE(alone.err, "");
  const std::string message = text_with_crlf(alone.err);
  const std::string summary = text_with_crlf(alone.out);
  CaseDir dir;
  lay_out(dir);
  const BatchRunResult shown = run_words(dir, {"script", "-qec", objhist_all_path() + " -j 4 1-17", "/dev/null"});
  ASSERT_EQ(shown.out.substr(0, 1), "\r") << shown.out.substr(0, 200);
  const std::size_t at = shown.out.find(message);
  ASSERT_NE(at, std::string::npos) << shown.out.substr(shown.out.size() > 400 ? shown.out.size() - 400 : 0);
  EXPECT_EQ(shown.out.substr(at), message + summary);
  // Before the message: lines drawn over each other, each of the run (a
  // pass and its listing), the last covered with blanks.
  const std::string drawn = shown.out.substr(0, at);
  const std::size_t erased_from = drawn.rfind('\r', drawn.size() - 2);
  ASSERT_NE(erased_from, std::string::npos);
  EXPECT_EQ(drawn.substr(erased_from + 1, drawn.size() - erased_from - 2).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(drawn.back(), '\r');
  const std::regex line("objhist-all: (orbit pass, orbitas\\.sal|encounter pass, encuent\\.sal) [0-9]+% read *");
  std::size_t from = 0;
  int lines = 0;
  while (from < erased_from) {
    const std::size_t next = drawn.find('\r', from + 1);
    const std::string text = drawn.substr(from + 1, next - from - 1);
    if (!text.empty()) {
      EXPECT_TRUE(std::regex_match(text, line)) << "\"" << text << "\"";
      ++lines;
    }
    from = next;
  }
  EXPECT_GE(lines, 1);
}

// ---------------------------------------------------------------------------
// The option and its help.

TEST_F(Workers, JobsOptionAndHelp) {
  CaseDir dir;
  BatchRunOptions options;
  options.arguments = {"--help"};
  const BatchRunResult help = run_objhist_all(dir, options);
  EXPECT_NE(help.out.find("  -j, --jobs N run on N workers (1 to 64) that share the objects out;\n"
                          "               by default as many as the processors available (at most 8)\n"),
            std::string::npos)
      << help.out;
  const std::string usage = "usage: objhist-all [-C DIR] [-j N] [--orbit-listing FILE] [--encounter-listing FILE] [--list] [-q] "
                         "[OBJECT | FIRST-LAST]...\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"-j", "0"}, "option -j needs a number of workers from 1 to 64, not '0'"},
      {{"-j65"}, "option -j needs a number of workers from 1 to 64, not '65'"},
      {{"--jobs=x"}, "option -j needs a number of workers from 1 to 64, not 'x'"},
      {{"--jobs"}, "option --jobs needs a number of workers"},
  };
  for (const auto& [words, message] : refused) {
    SCOPED_TRACE(words.front());
    options.arguments = words;
    const BatchRunResult r = run_objhist_all(dir, options);
    EXPECT_EQ(end_of(r), "status 2");
    EXPECT_EQ(r.err, "objhist-all: " + message + "\n" + usage);
    EXPECT_TRUE(dir.names().empty());
  }
  // Taken in each of its forms.
  dir.write("orbitas.sal", orbit_listing(2, {4, 6}));
  dir.write("encuent.sal", encounter_head);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-j", "2"}, {"-j2"}, {"--jobs", "2"}, {"--jobs=2"}}) {
    options.arguments = words;
    options.arguments.push_back("--list");
    const BatchRunResult r = run_objhist_all(dir, options);
    EXPECT_EQ(end_of(r), "status 0") << r.err;
    EXPECT_EQ(r.out, "object      orbit  encounter\n     4          2          0\n     6          2          0\n2 objects\n");
  }
}

}  // namespace
