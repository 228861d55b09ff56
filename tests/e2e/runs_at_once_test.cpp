// End-to-end tests of runs at once in one directory, and of history files
// that are one file under two names.
//
// Runs of objhist-all, and of objhist, for sets of objects that overlap or
// not, started at random offsets from one another in one directory: all of
// them end, each with the output it gives alone, and every history file
// holds the records that the runs give alone, each run's records whole and
// in their order (the runs' records may alternate in chunks).  The listings
// are large enough for every run to hand its buffers over several times in
// a pass, and each objhist-all run may have only a few files open at once,
// so that it holds the locks of many history files while it waits for
// another: a run that waits for a lock while it holds others can wait for
// ever, and the deadline of each run fails the case then.
//
// History files that are links to one another or to a listing: objhist-all
// finds them before it writes anything, and refuses the run.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/batch_listings.h"
#include "support/run_batch.h"
#include "support/run_tool.h"

namespace {

using namespace testing_support;
using namespace testing_support::batch_listings;
using Files = std::map<std::string, std::string>;

// The listings of the runs at once: 50 objects, 0 to 980 by 20, in each of
// 800 snapshots, and 16000 encounters among them, each of two objects:
// 2.1 MB.  A run for 1000 objects has buffers of 364 orbit records and of
// 535 encounter records, so it hands over each buffer of the 50 objects
// twice in the orbit pass and once in the encounter pass.
std::vector<int> listed_objects() {
  std::vector<int> objects;
  for (int n = 0; n < 1000; n += 20) objects.push_back(n);
  return objects;
}

const std::string& shared_orbit_listing() {
  static const std::string listing = orbit_listing(800, listed_objects());
  return listing;
}

const std::string& shared_encounter_listing() {
  static const std::string listing = [] {
    const std::vector<int> objects = listed_objects();
    const std::size_t count = objects.size();
    std::string s = encounter_head;
    // Planet k and particle 7k + 3 (mod 50) are never the same object.
    for (std::size_t k = 0; k < 16000; ++k) s += encounter_record(static_cast<int>(k), objects[k % count], objects[(7 * k + 3) % count]);
    return s;
  }();
  return listing;
}

void write_listings(const CaseDir& dir) {
  dir.write("orbitas.sal", shared_orbit_listing());
  dir.write("encuent.sal", shared_encounter_listing());
}

bool is_listing(const std::string& name) { return name == "orbitas.sal" || name == "encuent.sal"; }

// One run of a case: objhist-all with its arguments, or objhist for one
// object.
struct Run {
  bool objhist = false;
  std::vector<std::string> arguments;  // objhist-all's
  int object = 0;                      // objhist's
};

Run all(std::vector<std::string> arguments) {
  Run r;
  r.arguments = std::move(arguments);
  return r;
}
Run single(int object) {
  Run r;
  r.objhist = true;
  r.object = object;
  return r;
}

std::string describe(const Run& run) {
  if (run.objhist) return "objhist " + std::to_string(run.object);
  std::string s = "objhist-all";
  for (const auto& a : run.arguments) s += " " + a;
  return s;
}

// Every objhist-all run may have 64 files open, so 32 history files: far
// fewer than the 50 objects of the listings, so that it closes and opens
// them again in a pass, as a run of thousands of objects does.
constexpr long open_files = 64;

RunResult start(const CaseDir& dir, const Run& run, long deadline_ms) {
  if (run.objhist) {
    RunOptions options = with_input(std::to_string(run.object) + "\n");
    options.deadline_ms = deadline_ms;
    return run_objhist(dir, options);
  }
  BatchRunOptions options;
  options.arguments = run.arguments;
  options.open_file_limit = open_files;
  options.deadline_ms = deadline_ms;
  return run_objhist_all(dir, options);
}

struct AtOnceCase {
  std::string name;
  std::vector<Run> runs;  // the first starts first, the others at random offsets after it
};

std::ostream& operator<<(std::ostream& os, const AtOnceCase& c) { return os << c.name; }

class RunsAtOnce : public ::testing::TestWithParam<AtOnceCase> {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "objhist-all is tested natively";
  }
};

// What a run gives alone, in a directory of its own.
struct Alone {
  RunResult result;
  Files files;  // the history files it leaves
  long ms = 0;  // how long it took
};

std::string how_it_ended(const RunResult& r) {
  if (r.timed_out) return "still running at its deadline";
  if (r.signaled) return "ended by signal " + std::to_string(r.signal);
  return "exit status " + std::to_string(r.exit_code);
}

TEST_P(RunsAtOnce, AllEndEachWithTheRecordsItGivesAlone) {
  const AtOnceCase& c = GetParam();
  std::vector<Alone> alone(c.runs.size());
  for (std::size_t i = 0; i < c.runs.size(); ++i) {
    CaseDir dir;
    write_listings(dir);
    const auto began = std::chrono::steady_clock::now();
    alone[i].result = start(dir, c.runs[i], runs_wrapped() ? 600000 : 60000);
    alone[i].ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    ASSERT_FALSE(alone[i].result.timed_out) << describe(c.runs[i]) << " alone did not end";
    ASSERT_TRUE(alone[i].result.exited && alone[i].result.exit_code == 0)
        << describe(c.runs[i]) << " alone: " << how_it_ended(alone[i].result) << "\n" << alone[i].result.err;
    for (auto& [name, bytes] : dir.contents())
      if (!is_listing(name)) alone[i].files[name] = std::move(bytes);
  }
  // Each history file: what the runs that write it give alone (the same
  // records, as they read the same listings), and how many runs write it.
  std::map<std::string, std::pair<std::string, int>> expected;
  for (std::size_t i = 0; i < c.runs.size(); ++i) {
    for (const auto& [name, bytes] : alone[i].files) {
      auto [at, added] = expected.emplace(name, std::make_pair(bytes, 0));
      ASSERT_TRUE(added || at->second.first == bytes) << "the runs alone give different " << name;
      ++at->second.second;
    }
  }
  std::set<std::string> names = {"orbitas.sal", "encuent.sal"};
  for (const auto& [name, share] : expected) names.insert(name);
  // A run that waits for ever is killed at this deadline: far longer than
  // all the runs take one after another.
  long all_alone_ms = 0;
  for (const Alone& a : alone) all_alone_ms += a.ms;
  const long deadline_ms = 5000 + 10 * all_alone_ms;
  // The later runs start within the time the first one takes alone.
  const long spread_ms = std::max(alone[0].ms, 1L);

  const int rounds = runs_wrapped() ? 2 : 20;
  for (int round = 1; round <= rounds; ++round) {
    std::mt19937 random(static_cast<std::uint32_t>(round));
    std::vector<long> offsets(c.runs.size(), 0);
    std::string started = "round " + std::to_string(round) + ":";
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      if (i > 0) offsets[i] = static_cast<long>(random() % static_cast<std::uint32_t>(spread_ms + 1));
      started += " " + describe(c.runs[i]) + " at " + std::to_string(offsets[i]) + " ms;";
    }
    SCOPED_TRACE(started);
    CaseDir dir;
    write_listings(dir);
    std::vector<RunResult> results(c.runs.size());
    std::vector<std::thread> threads;
    const auto zero = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      threads.emplace_back([&, i] {
        std::this_thread::sleep_until(zero + std::chrono::milliseconds(offsets[i]));
        results[i] = start(dir, c.runs[i], deadline_ms);
      });
    }
    for (std::thread& t : threads) t.join();

    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      const RunResult& r = results[i];
      SCOPED_TRACE(describe(c.runs[i]));
      EXPECT_FALSE(r.timed_out) << "still running after " << deadline_ms << " ms";
      EXPECT_TRUE(r.exited && r.exit_code == 0) << how_it_ended(r);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, alone[i].result.out);
    }
    const Files left = dir.contents();
    std::set<std::string> left_names;
    for (const auto& [name, bytes] : left) left_names.insert(name);
    EXPECT_TRUE(left_names == names) << left_names.size() << " files where the runs alone make " << names.size();
    EXPECT_TRUE(left.count("orbitas.sal") && left.at("orbitas.sal") == shared_orbit_listing());
    EXPECT_TRUE(left.count("encuent.sal") && left.at("encuent.sal") == shared_encounter_listing());
    int wrong = 0;
    for (const auto& [name, share] : expected) {
      const auto found = left.find(name);
      if (found == left.end()) continue;  // told above
      const ::testing::AssertionResult ok = shares_of(found->second, share.first, share.second);
      // The first few files that are wrong tell enough.
      if (!ok && ++wrong <= 3) ADD_FAILURE() << name << ", written by " << share.second << " runs: " << ok.message();
    }
    EXPECT_EQ(wrong, 0) << "history files wrong";
    // A case that fails once has shown its fault: the next rounds would
    // only take their deadlines too.
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, RunsAtOnce,
    ::testing::Values(
        // Every file of each run is a file of the other.
        AtOnceCase{"SameObjects", {all({"0-999"}), all({"0-999"})}},
        AtOnceCase{"OverlappingSets", {all({"0-999"}), all({"100-1099"})}},
        AtOnceCase{"DisjointSets", {all({"0-499"}), all({"500-999"})}},
        // A few objects of the large set: buffers of 1 MiB that the
        // listings never fill, so the small run holds one file at a time.
        AtOnceCase{"LargeSetAndASmallOne", {all({"0-999"}), all({"20", "500", "980"})}},
        // objhist holds the lock of its file for a whole pass.
        AtOnceCase{"WithObjhistRuns",
                   {all({"0-999"}), all({"100-1099"}), single(20), single(520), single(980), single(1500)}}),
    [](const ::testing::TestParamInfo<AtOnceCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// History files that are one file under two names, or a listing under
// another name.  The listings are large enough for the records of objects 5
// and 6 to outgrow their buffers (1 MiB each) in both passes: a run that
// writes the two names as two files waits for its own lock once it holds
// one of them open.  objhist-all finds such a file before it writes or
// makes anything, and tells the name it came to second first, the names
// taken in the order orbitas.sal, encuent.sal, the orbit history files by
// object, then the encounter history files by object.

// 16000 snapshots of objects 5 and 6, and 23000 encounters of 5 with 6:
// 2.3 MB.
const std::string& linked_orbit_listing() {
  static const std::string listing = orbit_listing(16000, {5, 6});
  return listing;
}
const std::string& linked_encounter_listing() {
  static const std::string listing = [] {
    std::string s = encounter_head;
    for (int k = 0; k < 23000; ++k) s += encounter_record(k, k % 2 ? 5 : 6, k % 2 ? 6 : 5);
    return s;
  }();
  return listing;
}

const std::string earlier = "corrida 1\n";

void write_linked_listings(const CaseDir& dir) {
  dir.write("orbitas.sal", linked_orbit_listing());
  dir.write("encuent.sal", linked_encounter_listing());
}

void hard_link(const CaseDir& dir, const std::string& target, const std::string& name) {
  ASSERT_EQ(::link(dir.file(target).c_str(), dir.file(name).c_str()), 0) << name;
}

// The directory as it is: every file's bytes, every link's target, and
// which names are one file.
struct Snapshot {
  Files files;
  std::map<std::string, std::string> link_targets;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> identities;  // device and inode of each name
  bool operator==(const Snapshot& other) const {
    return files == other.files && link_targets == other.link_targets && identities == other.identities;
  }
};

Snapshot snapshot_of(const CaseDir& dir) {
  Snapshot s;
  s.files = dir.contents();
  for (const auto& name : dir.names()) {
    struct stat st;
    if (::lstat(dir.file(name).c_str(), &st) != 0) continue;
    s.identities[name] = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(dir.file(name).c_str(), target, sizeof target);
      s.link_targets[name] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
    }
  }
  return s;
}

struct LinkCase {
  std::string name;
  std::function<void(const CaseDir&)> link;  // after the listings are written
  std::vector<std::string> arguments;
  std::string err;
};

std::ostream& operator<<(std::ostream& os, const LinkCase& c) { return os << c.name; }

class LinkedHistoryFiles : public ::testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "objhist-all is tested natively";
  }
};

long link_deadline_ms() { return runs_wrapped() ? 300000 : 10000; }

TEST_P(LinkedHistoryFiles, AreFoundBeforeAnythingIsWritten) {
  const LinkCase& c = GetParam();
  CaseDir dir;
  write_linked_listings(dir);
  c.link(dir);
  const Snapshot before = snapshot_of(dir);
  BatchRunOptions options;
  options.arguments = c.arguments;
  options.deadline_ms = link_deadline_ms();
  const BatchRunResult r = run_objhist_all(dir, options);
  EXPECT_FALSE(r.timed_out) << "still running after " << options.deadline_ms << " ms";
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.exited && r.exit_code == 1) << how_it_ended(r);
  const Snapshot after = snapshot_of(dir);
  EXPECT_TRUE(after.files == before.files) << "files changed: names " << after.files.size() << " of "
                                           << before.files.size();
  EXPECT_EQ(after.link_targets, before.link_targets);
  EXPECT_TRUE(after.identities == before.identities);
}

std::function<void(const CaseDir&)> symlinked(const std::string& target, const std::string& name,
                                              const std::string& target_bytes = earlier) {
  return [=](const CaseDir& d) {
    if (!is_listing(target)) d.write(target, target_bytes);
    d.symlink(target, name);
  };
}
std::function<void(const CaseDir&)> hard_linked(const std::string& target, const std::string& name) {
  return [=](const CaseDir& d) {
    if (!is_listing(target)) d.write(target, earlier);
    hard_link(d, target, name);
  };
}

const std::vector<std::string> five_and_six = {"5", "6"};

INSTANTIATE_TEST_SUITE_P(
    Links, LinkedHistoryFiles,
    ::testing::Values(
        LinkCase{"OrbitHistoryASymlinkToAnother", symlinked(evo(5), evo(6)), five_and_six,
                 "objhist-all: evo0006.dat and evo0005.dat are one file\n"},
        LinkCase{"OrbitHistoryAHardLinkOfAnother", hard_linked(evo(5), evo(6)), five_and_six,
                 "objhist-all: evo0006.dat and evo0005.dat are one file\n"},
        // A link to a history file that the run is yet to make.
        LinkCase{"OrbitHistoryASymlinkToAnotherNotYetMade",
                 [](const CaseDir& d) { d.symlink(evo(5), evo(6)); }, five_and_six,
                 "objhist-all: evo0006.dat and evo0005.dat are one file\n"},
        // The link the other way: the name found second is still told first.
        LinkCase{"OrbitHistoryASymlinkToALaterOne", symlinked(evo(6), evo(5)), five_and_six,
                 "objhist-all: evo0006.dat and evo0005.dat are one file\n"},
        LinkCase{"EncounterHistoryASymlinkToAnother", symlinked(enc(5), enc(6)), five_and_six,
                 "objhist-all: enc0006.dat and enc0005.dat are one file\n"},
        LinkCase{"EncounterHistoryAHardLinkOfAnother", hard_linked(enc(6), enc(5)), five_and_six,
                 "objhist-all: enc0006.dat and enc0005.dat are one file\n"},
        // Across the passes: the orbit history files come before the
        // encounter history files.
        LinkCase{"EncounterHistoryASymlinkToAnOrbitHistory", symlinked(evo(6), enc(5)), five_and_six,
                 "objhist-all: enc0005.dat and evo0006.dat are one file\n"},
        LinkCase{"OrbitHistoryAHardLinkOfAnEncounterHistory", hard_linked(enc(5), evo(6)), five_and_six,
                 "objhist-all: enc0005.dat and evo0006.dat are one file\n"},
        // A listing: found before any history file.
        LinkCase{"OrbitHistoryASymlinkToTheOrbitListing", symlinked("orbitas.sal", evo(5)), five_and_six,
                 "objhist-all: evo0005.dat and orbitas.sal are one file\n"},
        LinkCase{"OrbitHistoryAHardLinkOfTheOrbitListing", hard_linked("orbitas.sal", evo(6)), five_and_six,
                 "objhist-all: evo0006.dat and orbitas.sal are one file\n"},
        LinkCase{"OrbitHistoryASymlinkToTheEncounterListing", symlinked("encuent.sal", evo(5)), five_and_six,
                 "objhist-all: evo0005.dat and encuent.sal are one file\n"},
        LinkCase{"EncounterHistoryASymlinkToTheEncounterListing", symlinked("encuent.sal", enc(6)), five_and_six,
                 "objhist-all: enc0006.dat and encuent.sal are one file\n"},
        // The listing is the link, the history file the file it names.
        LinkCase{"OrbitListingASymlinkToAHistoryFile",
                 [](const CaseDir& d) {
                   ::unlink(d.file("orbitas.sal").c_str());
                   d.write(evo(6), linked_orbit_listing());
                   d.symlink(evo(6), "orbitas.sal");
                 },
                 five_and_six, "objhist-all: evo0006.dat and orbitas.sal are one file\n"},
        // Through a link to a link, and with an object between the two.
        LinkCase{"OrbitHistoryASymlinkToASymlinkOfAnother",
                 [](const CaseDir& d) {
                   d.write(evo(5), earlier);
                   d.symlink(evo(5), "otra.dat");
                   d.symlink("otra.dat", evo(7));
                 },
                 {"5-7"}, "objhist-all: evo0007.dat and evo0005.dat are one file\n"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// Links that make no two history files of the run one file: the run works
// through them, and gives the files that it gives with no links.  --list
// writes no file and checks none.
TEST(LinksThatJoinNoTwoFiles, LeaveTheRunAsWithoutThem) {
  if (running_windows_build()) GTEST_SKIP() << "objhist-all is tested natively";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string link_name, target;  // link_name a symlink to target, which holds earlier
  };
  const std::vector<Case> cases = {
      {"ToAFileOfNoRun", five_and_six, evo(6), "otra.dat"},
      {"ToTheHistoryFileOfAnObjectNotInTheRun", {"6", "7"}, evo(6), evo(5)},
      {"EncounterHistoryToAnObjectsOrbitHistoryNotInTheRun", five_and_six, enc(6), evo(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The run with a plain file where the link is.
    CaseDir plain;
    write_linked_listings(plain);
    plain.write(c.link_name, earlier);
    BatchRunOptions options;
    options.arguments = c.arguments;
    options.deadline_ms = link_deadline_ms();
    const BatchRunResult reference = run_objhist_all(plain, options);
    ASSERT_TRUE(reference.exited && reference.exit_code == 0) << how_it_ended(reference) << reference.err;
    Files expected = plain.contents();
    expected[c.target] = expected[c.link_name];
    expected[c.link_name] = "<link>";

    CaseDir dir;
    write_linked_listings(dir);
    dir.write(c.target, earlier);
    dir.symlink(c.target, c.link_name);
    const BatchRunResult r = run_objhist_all(dir, options);
    EXPECT_FALSE(r.timed_out) << "still running after " << options.deadline_ms << " ms";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, reference.out);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << how_it_ended(r);
    EXPECT_TRUE(dir.contents() == expected);  // not shown on failure: megabytes
  }

  // --list with a history file a link to another: the table of a directory
  // without the link, and nothing written.
  CaseDir plain;
  write_linked_listings(plain);
  BatchRunOptions options;
  options.arguments = {"--list", "5", "6"};
  options.deadline_ms = link_deadline_ms();
  const BatchRunResult reference = run_objhist_all(plain, options);
  ASSERT_TRUE(reference.exited && reference.exit_code == 0) << how_it_ended(reference) << reference.err;
  CaseDir dir;
  write_linked_listings(dir);
  symlinked(evo(5), evo(6))(dir);
  const Snapshot before = snapshot_of(dir);
  const BatchRunResult listed = run_objhist_all(dir, options);
  EXPECT_FALSE(listed.timed_out);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, reference.out);
  EXPECT_TRUE(listed.exited && listed.exit_code == 0) << how_it_ended(listed);
  EXPECT_TRUE(snapshot_of(dir) == before);
}

}  // namespace
