// End-to-end tests of objhist-all, the program that gives many objects their
// history files in one read of the listings.  Its contract: every object's
// two history files end up holding exactly the bytes that one objhist run
// for that object would leave in the same directory, also when a listing
// fails part way, and every other file of the directory too.  The cases
// compare a directory that objhist-all worked in with one in which objhist
// ran once per object; they check every byte of standard output and
// standard error and the way each run ended.
//
// objhist-all is tested as a native program: the cases skip on a Windows
// build of objhist.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/run_batch.h"
#include "support/cut_histories.h"
#include "support/random_batch_cases.h"
#include "support/run_tool.h"

namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;

const std::string usage =
    "usage: objhist-all [-C DIR] [-j N] [--orbit-listing FILE] [--encounter-listing FILE] [--list] [-q] "
    "[OBJECT | FIRST-LAST]...\n";

std::string four_digits(int object) {
  std::string digits = std::to_string(object);
  return std::string(4 - digits.size(), '0') + digits;
}
std::string evo(int object) { return "evo" + four_digits(object) + ".dat"; }
std::string enc(int object) { return "enc" + four_digits(object) + ".dat"; }

// The line of a listing as objhist-all shows it after a failure: between
// double quotes, without its record end, at most 80 bytes.
std::string shown_line(const std::string& listing, int line) {
  std::size_t start = 0;
  for (int k = 1; k < line; ++k) start = listing.find('\n', start) + 1;
  std::size_t end = listing.find('\n', start);
  std::string text = listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (end != std::string::npos && !text.empty() && text.back() == '\r') text.pop_back();
  std::string shown;
  for (const char c : text.substr(0, 80)) {
    if (c == '\t') shown += "\\t";
    else if (c == '\r') shown += "\\r";
    else if (c == '"' || c == '\\') shown += std::string("\\") + c;
    else shown += c;
  }
  return "  \"" + shown + "\"\n";
}

// The first line of an objhist failure report.
std::string cause_of(const RunResult& r) { return r.err.substr(0, r.err.find('\n')); }

// The listing of an objhist failure report's unit line, or "".
std::string failed_listing(const RunResult& r) {
  for (const char* listing : {"orbitas.sal", "encuent.sal"})
    if (r.err.find(std::string("unit 1 named ") + listing) != std::string::npos) return listing;
  return "";
}

// The names whose bytes differ between two directories' contents, with the
// first byte that differs: a short message where a whole listing would be
// too long to read.
::testing::AssertionResult same_files(const Files& left, const Files& right) {
  std::string differences;
  std::set<std::string> names;
  for (const auto& [name, bytes] : left) names.insert(name);
  for (const auto& [name, bytes] : right) names.insert(name);
  for (const std::string& name : names) {
    if (!left.count(name) || !right.count(name)) {
      differences += " " + name + (left.count(name) ? " (only left)" : " (only right)");
      continue;
    }
    const std::string& a = left.at(name);
    const std::string& b = right.at(name);
    if (a == b) continue;
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    differences += " " + name + " (from byte " + std::to_string(at) + ": \"" + a.substr(at, 40) + "\" vs \"" +
                   b.substr(at, 40) + "\"; sizes " + std::to_string(a.size()) + ", " + std::to_string(b.size()) + ")";
  }
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "files differ:" << differences;
}

bool summary_line_ok(const std::string& out) {
  return !out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1;
}

// The cases of a fixture of objhist-all: on the native build only.
template <class Base = ::testing::Test>
class NativeOnly : public Base {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "objhist-all is tested natively";
  }
};

class ObjhistAll : public NativeOnly<> {};

// ---------------------------------------------------------------------------
// The contract as a property: random listings and random sets of objects.

using random_batch_cases::lay_out;
using random_batch_cases::Listing;
using random_batch_cases::make_case;
using random_batch_cases::RandomCase;

// What objhist-all must say of the listing failures that the objhist runs
// met: one message per listing, orbit listing first.
std::string expected_messages(const RandomCase& c, const std::vector<RunResult>& reference) {
  std::string out;
  for (const char* listing : {"orbitas.sal", "encuent.sal"}) {
    for (const RunResult& r : reference) {
      if (failed_listing(r) != listing) continue;
      const bool orbit = std::string(listing) == "orbitas.sal";
      const Listing& l = orbit ? c.orbit : c.encounter;
      const int fault = orbit ? c.orbit_fault_line : c.encounter_fault_line;
      const bool at_end = cause_of(r).find("end of file") != std::string::npos;
      // An end of file is found where the listing ends: on its unended last
      // line, or on the line after its last record end.
      const int lines = l.missing ? 0 : static_cast<int>(l.lines.size());
      const int line = !at_end && fault > 0 ? fault : l.missing || l.last_line_ended ? lines + 1 : lines;
      out += "objhist-all: " + std::string(listing) + ", line " + std::to_string(line) + ": " + cause_of(r) + "\n";
      if (line <= lines) out += shown_line(l.text(), line);
      break;
    }
  }
  return out;
}

// The data records that objhist appended to a file: its new records after
// the earlier bytes, less the header record, and less the line end that
// ends earlier bytes left without one.
std::uint64_t appended_records(const std::string& now, const std::string& earlier) {
  std::string added = now.substr(earlier.size());
  if (!earlier.empty() && earlier.back() != '\n' && !added.empty() && added[0] == '\n') added.erase(0, 1);
  const auto ends = static_cast<std::uint64_t>(std::count(added.begin(), added.end(), '\n'));
  return ends > 0 ? ends - 1 : 0;
}

TEST_F(ObjhistAll, EveryObjectGetsTheFilesOfItsOwnObjhistRun) {
  const std::uint32_t cases = runs_wrapped() ? 12 : 250;
  for (std::uint32_t seed = 1; seed <= cases; ++seed) {
    const RandomCase c = make_case(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    CaseDir reference_dir, batch_dir, list_dir;
    lay_out(reference_dir, c);
    lay_out(batch_dir, c);
    lay_out(list_dir, c);

    const std::vector<RunResult> reference = run_objhist_for_each(reference_dir, c.objects);
    BatchRunOptions options;
    options.arguments = c.arguments;
    const BatchRunResult r = run_objhist_all(batch_dir, options);

    // A missing listing is refused before any file is touched, where
    // objhist would create it: the one difference from objhist's runs.
    if (c.orbit.missing || c.encounter.missing) {
      EXPECT_TRUE(same_files(batch_dir.contents(), list_dir.contents()));
      EXPECT_EQ(r.err, std::string("objhist-all: ") + (c.orbit.missing ? "orbitas.sal" : "encuent.sal") +
                           ": No such file or directory\n");
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.exited && r.exit_code == 1);
      continue;
    }
    const bool failed = std::any_of(reference.begin(), reference.end(),
                                    [](const RunResult& run) { return !(run.exited && run.exit_code == 0); });
    EXPECT_TRUE(same_files(batch_dir.contents(), reference_dir.contents()));
    EXPECT_EQ(r.err, expected_messages(c, reference));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, failed ? 1 : 0);
    EXPECT_TRUE(summary_line_ok(r.out)) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find(' ')), std::to_string(c.objects.size()));

    // --list: the same counts, and no file touched.
    if (c.orbit.missing || c.encounter.missing) continue;
    BatchRunOptions list = options;
    list.arguments.insert(list.arguments.begin(), "--list");
    const Files before = list_dir.contents();
    const BatchRunResult listed = run_objhist_all(list_dir, list);
    EXPECT_TRUE(same_files(list_dir.contents(), before));
    EXPECT_EQ(listed.err, r.err);
    EXPECT_EQ(listed.exit_code, r.exit_code);
    const Files after = reference_dir.contents();
    std::string table = "object      orbit  encounter\n";
    for (const int n : c.objects) {
      const auto count = [&](const std::string& name) -> std::uint64_t {
        if (!after.count(name)) return 0;
        return appended_records(after.at(name), c.earlier.count(name) ? c.earlier.at(name) : "");
      };
      char row[64];
      std::snprintf(row, sizeof row, "%6d%11llu%11llu\n", n, static_cast<unsigned long long>(count(evo(n))),
                    static_cast<unsigned long long>(count(enc(n))));
      table += row;
    }
    EXPECT_EQ(listed.out.substr(0, listed.out.rfind('\n', listed.out.size() - 2) + 1), table);
    if (HasFailure()) {
      if (std::getenv("OBJHIST_ALL_KEEP")) {
        const std::string keep = std::string(std::getenv("OBJHIST_ALL_KEEP"));
        const std::string command = "rm -rf " + keep + " && cp -r " + reference_dir.path() + " " + keep;
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not keep the case";
        std::fprintf(stderr, "arguments:");
        for (const auto& a : c.arguments) std::fprintf(stderr, " %s", a.c_str());
        std::fprintf(stderr, "\n");
      }
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// The sample listings of examples/: every object at once, and a few.

std::string example(const std::string& name) { return source_file("examples/" + name); }

std::size_t record_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(ObjhistAll, SampleListings) {
  const std::string orbit = example("orbitas.sal");
  const std::string encounters = example("encuent.sal");
  ASSERT_FALSE(orbit.empty());
  struct Case {
    std::vector<std::string> arguments;
    std::vector<int> objects;
  };
  std::vector<int> all;
  for (int n = 1; n <= 36; ++n) all.push_back(n);
  for (const Case& c : {Case{{}, all}, Case{{"12", "3", "40"}, {3, 12, 40}}, Case{{"1-36"}, all}}) {
    CaseDir reference_dir, batch_dir;
    for (const CaseDir* d : {&reference_dir, &batch_dir}) {
      d->write("orbitas.sal", orbit);
      d->write("encuent.sal", encounters);
    }
    run_objhist_for_each(reference_dir, c.objects);
    BatchRunOptions options;
    options.arguments = c.arguments;
    const BatchRunResult r = run_objhist_all(batch_dir, options);
    EXPECT_TRUE(same_files(batch_dir.contents(), reference_dir.contents()));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
  }
  // The expected files of the sample's object 12.
  CaseDir dir;
  dir.write("orbitas.sal", orbit);
  dir.write("encuent.sal", encounters);
  BatchRunOptions options;
  options.arguments = {"12"};
  const BatchRunResult r = run_objhist_all(dir, options);
  const std::string evo_expected = example("expected/evo0012.dat");
  const std::string enc_expected = example("expected/enc0012.dat");
  EXPECT_EQ(r.out, "1 object, 2 history files, " +
                       std::to_string(record_count(evo_expected) + record_count(enc_expected)) +
                       " records written\n");
  EXPECT_EQ(dir.read("evo0012.dat"), evo_expected);
  EXPECT_EQ(dir.read("enc0012.dat"), enc_expected);
}

// ---------------------------------------------------------------------------
// Listings of a known shape, for the cases below: snapshot k holds the
// objects given, each with elements that tell k and the object apart.

const std::string orbit_head = " Evolucion orbital de prueba\n   obj     a     e\n";
const std::string encounter_head = "      t enc  Dm/R  Vp(K/s)  energ  Pla  Par\n";

std::string snapshot(int k, const std::vector<int>& objects) {
  std::string s = " " + std::to_string(1000 + k) + ".5 " + std::to_string(objects.size()) + "\n";
  for (const int n : objects)
    s += " " + std::to_string(n) + " 2." + std::to_string(k % 100) + " 0.125 10.5 90.25 180.75 45.0\n";
  return s;
}

std::string encounter_record(int k, int planet, int particle) {
  return " " + std::to_string(2000 + k) + ".25 3.5 12.5 -0.0625 " + std::to_string(planet) + " " +
         std::to_string(particle) + "\n";
}

// Gives every case directory the same files and runs objhist once per
// object in the reference directory.
struct Pair {
  CaseDir reference;
  CaseDir batch;
  void write(const std::string& name, const std::string& bytes) const {
    reference.write(name, bytes);
    batch.write(name, bytes);
  }
  void symlink(const std::string& target, const std::string& name) const {
    reference.symlink(target, name);
    batch.symlink(target, name);
  }
};

BatchRunResult run_with(const CaseDir& dir, const std::vector<std::string>& arguments) {
  BatchRunOptions options;
  options.arguments = arguments;
  return run_objhist_all(dir, options);
}

void expect_exit(const BatchRunResult& r, int status) {
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, status);
}

// ---------------------------------------------------------------------------
// A listing that fails: the runs that meet the failure end there, the others
// go on; one message names the listing, the line and objhist's cause.

struct ListingFailureCase {
  std::string name;
  std::string orbit;      // "" for none
  std::string encounter;  // "" for none
  std::vector<int> objects;
  std::string err;
  bool objects_found = false;  // none given: the objects are those found before the failures
};

std::ostream& operator<<(std::ostream& os, const ListingFailureCase& c) { return os << c.name; }

class ListingFailure : public NativeOnly<::testing::TestWithParam<ListingFailureCase>> {};

std::vector<ListingFailureCase> listing_failure_cases() {
  // Object 5 is lost at snapshot 2, object 17 stays; a bad value in
  // snapshot 4 (line 18) is met by 17's run only.
  std::string orbit = orbit_head;
  for (int k = 0; k < 6; ++k) {
    std::string s = snapshot(k, k < 2 ? std::vector<int>{5, 17, 23} : std::vector<int>{17, 23});
    if (k == 4) s.replace(s.find(" 0.125"), 6, " 0.1x5");
    orbit += s;
  }
  std::string encounters = encounter_head;
  for (int k = 0; k < 6; ++k) encounters += encounter_record(k, k % 2 ? 5 : 3, 17);
  std::string bad_encounters = encounters;
  bad_encounters.replace(bad_encounters.find(" 3 17\n", encounter_head.size() + 60), 5, " 3 1.7");
  const std::string good_orbit = orbit_head + snapshot(0, {5, 17}) + snapshot(1, {5, 17});
  std::string cut_short = good_orbit + " 1002.5 2\n 5 1 2 3 4 5 6\n";
  return {
      {"BadValueInTheMiddleOfTheOrbitListing", orbit, encounters, {5, 17, 40},
       "objhist-all: orbitas.sal, line 18: invalid number: incomprehensible list input\n"
       "  \" 17 2.4 0.1x5 10.5 90.25 180.75 45.0\"\n"},
      {"BadValueInTheMiddleOfTheEncounterListing", good_orbit, bad_encounters, {3, 5, 17},
       "objhist-all: encuent.sal, line 4: invalid integer: read unexpected character\n"
       "  \" 2002.25 3.5 12.5 -0.0625 3 1.7\"\n"},
      {"BadValueAfterEveryRunEnded", orbit, encounters, {5, 40}, ""},
      {"OrbitListingOfOneHeaderLine", " Evolucion orbital\n", encounters, {5},
       "objhist-all: orbitas.sal, line 2: fmt: end of file\n"},
      {"SnapshotCutShort", cut_short, encounters, {5, 17},
       "objhist-all: orbitas.sal, line 11: list in: end of file\n"},
      {"BothListingsFail", orbit, bad_encounters, {5, 17},
       "objhist-all: orbitas.sal, line 18: invalid number: incomprehensible list input\n"
       "  \" 17 2.4 0.1x5 10.5 90.25 180.75 45.0\"\n"
       "objhist-all: encuent.sal, line 4: invalid integer: read unexpected character\n"
       "  \" 2002.25 3.5 12.5 -0.0625 3 1.7\"\n"},
      {"CrLfListing", with_crlf(orbit), encounters, {17},
       "objhist-all: orbitas.sal, line 18: invalid number: incomprehensible list input\n"
       "  \" 17 2.4 0.1x5 10.5 90.25 180.75 45.0\"\n"},
      // With no objects given, the listings are read whole to find them:
      // a failure that no run meets is still told, once.
      {"ObjectsFoundBeforeAFailureNoRunMeets", orbit_head + snapshot(0, {5, 23}) + snapshot(1, {23}) +
       snapshot(2, {9}) + " 1003.5 1\n 17 x\n", encounters, {3, 5, 9, 17, 23},
       "objhist-all: orbitas.sal, line 11: invalid number: incomprehensible list input\n  \" 17 x\"\n", true},
      {"ObjectsFoundInListingsThatBothFail", orbit, bad_encounters, {3, 5, 17, 23},
       "objhist-all: orbitas.sal, line 18: invalid number: incomprehensible list input\n"
       "  \" 17 2.4 0.1x5 10.5 90.25 180.75 45.0\"\n"
       "objhist-all: encuent.sal, line 4: invalid integer: read unexpected character\n"
       "  \" 2002.25 3.5 12.5 -0.0625 3 1.7\"\n", true},
  };
}

TEST_P(ListingFailure, EndsTheRunsThatMeetItAndIsToldOnce) {
  const ListingFailureCase& c = GetParam();
  Pair dirs;
  if (!c.orbit.empty()) dirs.write("orbitas.sal", c.orbit);
  if (!c.encounter.empty()) dirs.write("encuent.sal", c.encounter);
  run_objhist_for_each(dirs.reference, c.objects);
  std::vector<std::string> arguments;
  if (!c.objects_found)
    for (const int n : c.objects) arguments.push_back(std::to_string(n));
  const BatchRunResult r = run_with(dirs.batch, arguments);
  EXPECT_TRUE(same_files(dirs.batch.contents(), dirs.reference.contents()));
  EXPECT_EQ(r.err, c.err);
  expect_exit(r, c.err.empty() ? 0 : 1);
  EXPECT_TRUE(summary_line_ok(r.out)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Listings, ListingFailure, ::testing::ValuesIn(listing_failure_cases()),
                         [](const ::testing::TestParamInfo<ListingFailureCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// History files that refuse their records: the run ends with a message
// naming the file; every history file ends at a whole record and keeps what
// it held before.  The cases that look at the other objects' files run on one
// worker, which stops at the first refusal; several workers each go on to
// their own end (tests/e2e/workers_test.cpp).

TEST_F(ObjhistAll, FullDiskUnderAnOrbitHistoryFile) {
  CaseDir dir;
  dir.write("orbitas.sal", orbit_head + snapshot(0, {5, 17}));
  dir.write("encuent.sal", encounter_head + encounter_record(0, 5, 17));
  dir.symlink("/dev/full", evo(17));
  const BatchRunResult r = run_with(dir, {"-j", "1", "5", "17", "40"});
  EXPECT_EQ(r.err, "objhist-all: evo0017.dat: write: No space left on device\n");
  EXPECT_EQ(r.out, "");
  expect_exit(r, 1);
  // Object 5's header record went out before object 17's was refused.
  EXPECT_EQ(dir.contents(), (Files{{"orbitas.sal", orbit_head + snapshot(0, {5, 17})},
                                   {"encuent.sal", encounter_head + encounter_record(0, 5, 17)},
                                   {evo(5), orbit_header},
                                   {evo(17), "<link>"}}));
}

TEST_F(ObjhistAll, FullDiskUnderAnEncounterHistoryFile) {
  Pair dirs;
  dirs.write("orbitas.sal", orbit_head + snapshot(0, {5, 17}));
  dirs.write("encuent.sal", encounter_head + encounter_record(0, 5, 17));
  run_objhist_for_each(dirs.reference, {5});
  dirs.batch.symlink("/dev/full", enc(17));
  const BatchRunResult r = run_with(dirs.batch, {"-j", "1", "5", "17"});
  EXPECT_EQ(r.err, "objhist-all: enc0017.dat: write: No space left on device\n");
  expect_exit(r, 1);
  Files expected = dirs.reference.contents();
  expected[enc(17)] = "<link>";
  expected[evo(17)] = expected[evo(5)];
  expected[evo(17)].replace(expected[evo(17)].size() - 6, 5, "   17");
  // Object 5's encounter history holds its header record: the records wait
  // in its buffer, and the run ended at object 17's header record.
  expected[enc(5)] = encounter_header;
  EXPECT_TRUE(same_files(dirs.batch.contents(), expected));
}

// A history file that cannot take its header record: the run ends there,
// with the cause line objhist gives, before any listing record is read.
struct RefusalCase {
  std::string name;
  std::function<void(const CaseDir&)> prepare;
  bool unprivileged;
  std::string err;
  std::function<void(Files&)> left;  // what the directory holds, from its listings
};

TEST_F(ObjhistAll, HistoryFilesThatRefuseTheirHeaderRecords) {
  const std::string orbit = orbit_head + snapshot(0, {5, 17});
  const std::string encounters = encounter_head + encounter_record(0, 5, 17);
  const std::vector<RefusalCase> cases = {
      {"OrbitHistoryADirectory", [](const CaseDir& d) { d.make_directory(evo(17)); }, false,
       "objhist-all: evo0017.dat: open: Is a directory\n",
       [](Files& f) {
         f[evo(5)] = orbit_header;
         f[evo(17)] = "<dir>";
       }},
      {"EncounterHistoryADirectory", [](const CaseDir& d) { d.make_directory(enc(17)); }, false,
       "objhist-all: enc0017.dat: open: Is a directory\n",
       [](Files& f) {
         f[evo(5)] = orbit_header + text_records("      1000.500    2.000000 0.125000  10.50  90.25 180.75  45.00    5\n");
         f[evo(17)] = orbit_header + text_records("      1000.500    2.000000 0.125000  10.50  90.25 180.75  45.00   17\n");
         f[enc(5)] = "";
         f[enc(17)] = "<dir>";
       }},
      {"OrbitHistoryReadOnly",
       [](const CaseDir& d) {
         d.write(evo(17), "corrida 1\n");
         d.chmod(evo(17), 0444);
       },
       true, "objhist-all: evo0017.dat: list output start: can't write file\n",
       [](Files& f) {
         f[evo(5)] = orbit_header;
         f[evo(17)] = "corrida 1\n";
       }},
  };
  const std::string why_not_unprivileged = why_permission_cases_cannot_run();
  std::string skipped;
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unprivileged && !why_not_unprivileged.empty()) {
      skipped += " " + c.name;
      continue;
    }
    CaseDir dir;
    dir.write("orbitas.sal", orbit);
    dir.write("encuent.sal", encounters);
    c.prepare(dir);
    // The unprivileged user may make files in the directory and read the
    // listings; the read-only history file stays the test's.
    if (c.unprivileged) dir.give_to_unprivileged_user();
    BatchRunOptions options;
    options.arguments = {"-j", "1", "5", "17"};
    options.unprivileged = c.unprivileged;
    const BatchRunResult r = run_objhist_all(dir, options);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    expect_exit(r, 1);
    Files expected{{"orbitas.sal", orbit}, {"encuent.sal", encounters}};
    c.left(expected);
    EXPECT_TRUE(same_files(dir.contents(), expected));
  }
  if (!skipped.empty()) GTEST_SKIP() << "skipped" << skipped << ": " << why_not_unprivileged;
}

// With the file size signal at its default action, as a user's shell
// leaves it: objhist-all sets it aside, so the write fails with its own
// error and the message tells it.
TEST_F(ObjhistAll, FileSizeLimitLeavesWholeRecords) {
  std::string orbit = orbit_head;
  for (int k = 0; k < 1000; ++k) orbit += snapshot(k, {5, 17});
  const std::string earlier = "corrida 1\n";
  Pair dirs;
  dirs.write("orbitas.sal", orbit);
  dirs.write("encuent.sal", encounter_head);
  dirs.write(evo(5), earlier);
  run_objhist_for_each(dirs.reference, {5, 17});
  const Files reference = dirs.reference.contents();
  const long long limit = 20000;
  BatchRunOptions options;
  options.arguments = {"5-17"};
  options.file_size_limit = limit;
  const BatchRunResult r = run_objhist_all(dirs.batch, options);
  EXPECT_EQ(r.err, "objhist-all: evo0005.dat: write: File too large\n");
  EXPECT_EQ(r.out, "");
  expect_exit(r, 1);
  const Files left = dirs.batch.contents();
  for (const int n : {5, 17}) {
    SCOPED_TRACE(evo(n));
    const std::size_t before = n == 5 ? earlier.size() : 0;
    const std::size_t whole = before + (static_cast<std::size_t>(limit) - before) / 69 * 69;
    ASSERT_TRUE(left.count(evo(n)));
    EXPECT_EQ(left.at(evo(n)), reference.at(evo(n)).substr(0, whole));
  }
  // Objects 6 to 16 are in no listing: their files hold their header records.
  for (int n = 6; n <= 16; ++n) EXPECT_EQ(left.at(evo(n)), orbit_header);
  EXPECT_FALSE(dirs.batch.exists(enc(5)));
}

// ---------------------------------------------------------------------------
// Every object at once, with 64 files open at most: the history files are
// opened a few at a time, and memory stays bounded.

#if defined(__SANITIZE_ADDRESS__)
constexpr bool measures_memory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool measures_memory = false;
#else
constexpr bool measures_memory = true;
#endif
#else
constexpr bool measures_memory = true;
#endif

TEST_F(ObjhistAll, TenThousandObjectsWithSixtyFourOpenFiles) {
  std::vector<int> all;
  for (int n = 0; n <= 9999; ++n) all.push_back(n);
  std::string orbit = orbit_head;
  for (int k = 0; k < 40; ++k) orbit += snapshot(k, k < 20 ? all : std::vector<int>(all.begin(), all.begin() + 5000));
  std::string encounters = encounter_head;
  std::size_t encounter_records = 0;  // an encounter goes to its planet and to its particle, once if both
  for (int k = 0; k < 20000; ++k) {
    encounters += encounter_record(k, k % 10, (k * 7919) % 10000);
    encounter_records += k % 10 == (k * 7919) % 10000 ? 1 : 2;
  }
  const std::vector<int> sample = {0, 3, 4999, 5000, 7919, 9999};
  // Under the wrapper (valgrind) once only: each run takes long there.
  std::vector<std::vector<std::string>> runs = {{"0-9999"}};
  if (!runs_wrapped()) runs.push_back({});
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments.empty() ? "objects found" : "objects given");
    Pair dirs;
    dirs.write("orbitas.sal", orbit);
    dirs.write("encuent.sal", encounters);
    run_objhist_for_each(dirs.reference, sample);
    BatchRunOptions options;
    options.arguments = arguments;
    options.open_file_limit = 64;
    const BatchRunResult r = run_objhist_all(dirs.batch, options);
    EXPECT_EQ(r.err, "");
    expect_exit(r, 0);
    // 2 header records per object; 40 orbit records for 0 to 4999, 20 for
    // the others.
    EXPECT_EQ(r.out, "10000 objects, 20000 history files, " +
                         std::to_string(20000 + 5000 * 40 + 5000 * 20 + encounter_records) + " records written\n");
    const Files reference = dirs.reference.contents();
    for (const int n : sample) {
      EXPECT_EQ(dirs.batch.read(evo(n)), reference.at(evo(n))) << n;
      EXPECT_EQ(dirs.batch.read(enc(n)), reference.at(enc(n))) << n;
    }
    EXPECT_EQ(dirs.batch.names().size(), 20002u);
    if (measures_memory && !runs_wrapped()) {
      EXPECT_LE(r.peak_kib, 64 * 1024);
    }
  }
}

// ---------------------------------------------------------------------------
// An interrupt, a termination or any other signal that the run records
// (recorded_signals()) in the middle of a pass: the run ends by that signal
// after its message, with every history file at a whole record and every
// record read so far in it, after the bytes it held before.  The listing is
// a FIFO, fed in pieces and then left waiting in the middle of a record.
// No core is left, unless the case allows core files and the signal's
// default action makes one.

// The child's descriptor open on path once it has opened it, or -1 after
// about ten seconds: a writer's open of a FIFO can end before the reader's
// open has given its descriptor.
int descriptor_once_open(pid_t pid, const std::string& path) {
  int fd = descriptor_of(pid, path);
  for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fd = descriptor_of(pid, path);
  }
  return fd;
}

// Whether the child ends (a zombie not yet reaped counts) within limit.
bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_word, name, state;
    if (!(stat >> pid_word >> name >> state) || state == "Z") return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct SignalCase {
  std::string name;
  int signal;
  bool in_encounter_pass;
  std::string err;
  Files earlier = {};          // history files there before the run
  bool core_files = false;     // run with core files allowed ("ulimit -c unlimited")
  bool leaves_a_core = false;  // the signal's default action makes one, and it is allowed
};

std::ostream& operator<<(std::ostream& os, const SignalCase& c) { return os << c.name; }

class SignalInAPass : public NativeOnly<::testing::TestWithParam<SignalCase>> {};

TEST_P(SignalInAPass, EndsByTheSignalWithWholeRecords) {
  const SignalCase& c = GetParam();
  const int pieces = 20;
  const int per_piece = 30;
  // What is fed, whole records only, and the record left waiting.
  std::string fed;
  std::vector<std::string> piece(pieces);
  for (int p = 0; p < pieces; ++p)
    for (int k = p * per_piece; k < (p + 1) * per_piece; ++k)
      piece[static_cast<std::size_t>(p)] += c.in_encounter_pass ? encounter_record(k, 5, 17) : snapshot(k, {5, 17});
  for (const auto& p : piece) fed += p;
  const std::string waiting = c.in_encounter_pass ? " 9000.5 1.0 2.0" : " 9000.5 ";
  const std::string fifo_name = c.in_encounter_pass ? "encuent.sal" : "orbitas.sal";

  if (c.leaves_a_core) {
    const std::string unchecked = why_cores_cannot_be_checked();
    if (!unchecked.empty()) GTEST_SKIP() << unchecked;
  }
  // The reference: objhist on what was fed.
  Pair dirs;
  for (const auto& [name, bytes] : c.earlier) dirs.write(name, bytes);
  if (c.in_encounter_pass) {
    dirs.write("orbitas.sal", orbit_head + snapshot(0, {5, 17}));
    dirs.reference.write("encuent.sal", encounter_head + fed);
  } else {
    dirs.reference.write("orbitas.sal", orbit_head + fed);
    dirs.write("encuent.sal", encounter_head);
  }
  run_objhist_for_each(dirs.reference, {5, 17});
  ASSERT_EQ(::mkfifo(dirs.batch.file(fifo_name).c_str(), 0644), 0);

  bool fed_all = false, blocked = false;
  std::thread writer;
  BatchRunOptions options;
  options.arguments = {"5", "17"};
  if (c.core_files) {
    options.core_files = true;
    options.environment = core_environment;
  }
  options.after_start = [&](pid_t pid) {
    writer = std::thread([&, pid] {
      const int fifo = open_fifo_for_writing(dirs.batch.file(fifo_name), 10000);
      if (fifo < 0) return;
      bool ok = write_all(fifo, c.in_encounter_pass ? encounter_head : orbit_head);
      for (int p = 0; ok && p < pieces; ++p) {
        ok = write_all(fifo, piece[static_cast<std::size_t>(p)]);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      fed_all = ok && write_all(fifo, waiting);
      const int fd = fed_all ? descriptor_of(pid, dirs.batch.file(fifo_name)) : -1;
      blocked = fd >= 0 && wait_until_reading(pid, fd, 10000);
      ::kill(pid, blocked ? c.signal : SIGKILL);
      ::close(fifo);
    });
  };
  const BatchRunResult r = run_objhist_all(dirs.batch, options);
  if (writer.joinable()) writer.join();
  ::unlink(dirs.batch.file(fifo_name).c_str());
  ASSERT_TRUE(fed_all) << "the FIFO was not fed";
  ASSERT_TRUE(blocked) << "objhist-all did not wait for the FIFO";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_TRUE(r.signaled) << "exit status " << r.exit_code;
  EXPECT_EQ(r.signal, c.signal);
  // The runs end in the pass they were in: an interrupted orbit pass leaves
  // no encounter history.
  Files expected = dirs.reference.contents();
  expected.erase(fifo_name);
  if (!c.in_encounter_pass) {
    expected.erase(enc(5));
    expected.erase(enc(17));
  }
  Files left = dirs.batch.contents();
  const bool core_file_left = take_out_core_files(left);
  if (c.leaves_a_core) {
    // The system's core, which the wait status tells, or valgrind's under it.
    EXPECT_TRUE(core_file_left && (r.core_dumped || runs_wrapped()))
        << "core file left " << core_file_left << ", core dumped " << r.core_dumped;
  } else {
    EXPECT_FALSE(core_file_left || r.core_dumped) << "core file left " << core_file_left << ", core dumped "
                                                  << r.core_dumped;
  }
  EXPECT_TRUE(same_files(left, expected));
}

std::vector<SignalCase> signal_cases() {
  std::vector<SignalCase> cases = {
      SignalCase{"InterruptInTheOrbitPass", SIGINT, false, "objhist-all: interrupted\n"},
      SignalCase{"TerminationInTheOrbitPass", SIGTERM, false, "objhist-all: terminated\n"},
      SignalCase{"InterruptInTheEncounterPass", SIGINT, true, "objhist-all: interrupted\n"},
      SignalCase{"TerminationInTheEncounterPass", SIGTERM, true, "objhist-all: terminated\n"},
      // A hangup as the termination request, the records read before it included.
      SignalCase{"HangupInTheOrbitPass", SIGHUP, false, "objhist-all: terminated\n"},
      SignalCase{"HangupInTheEncounterPass", SIGHUP, true, "objhist-all: terminated\n"}};
  // Every other case with the files of an earlier run.
  const Files earlier_orbits = {{evo(5), orbit_header + text_records("      1000.500    2.000000 0.125000  10.50  "
                                                                     "90.25 180.75  45.00    5\n")},
                                {evo(17), "corrida anterior\n"}};
  const Files earlier_encounters = {{enc(17), encounter_header + text_records("      2000.250    3.5 12.50  "
                                                                              "-0.0625    5   17\n")},
                                    {evo(5), "corrida anterior\n"}};
  bool with_earlier = true;
  for (const RecordedSignal& s : recorded_signals()) {
    const std::string err = std::string("objhist-all: ended by ") + s.name + "\n";
    for (const bool in_encounter_pass : {false, true}) {
      cases.push_back(SignalCase{std::string(s.case_name) + (in_encounter_pass ? "InTheEncounterPass" : "InTheOrbitPass"),
                                 s.number, in_encounter_pass, err,
                                 !with_earlier ? Files{} : in_encounter_pass ? earlier_encounters : earlier_orbits});
      with_earlier = !with_earlier;
    }
  }
  // The default actions of the quit signal and the CPU time limit make a
  // core, where one is allowed; that of a user signal none.
  cases.push_back(SignalCase{"QuitWithCoreFilesAllowed", SIGQUIT, false, "objhist-all: ended by SIGQUIT\n",
                             earlier_orbits, true, true});
  cases.push_back(SignalCase{"CpuTimeLimitWithCoreFilesAllowed", SIGXCPU, true, "objhist-all: ended by SIGXCPU\n",
                             {}, true, true});
  cases.push_back(SignalCase{"UserSignal2WithCoreFilesAllowed", SIGUSR2, true, "objhist-all: ended by SIGUSR2\n",
                             earlier_encounters, true, false});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalInAPass, ::testing::ValuesIn(signal_cases()),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// A signal that comes as the orbit listing ends: in the read that gives its
// end (a FIFO whose writer goes just after the signal gives the end instead
// of the interruption) and as the listing is closed.  Either way the run
// ends in the orbit pass, by the signal; strace sends it at that call.

struct ListingCall {
  std::string name;     // of the system call
  int number = 0;       // among all calls of that name in the run, from 1
};

// The read that gives the end of the orbit listing and the close of it, from
// a run of objhist-all under strace.
std::vector<ListingCall> orbit_listing_end_calls(const CaseDir& dir, const std::vector<std::string>& arguments) {
  CaseDir log_dir;
  std::vector<std::string> words = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", log_dir.file("trace"),
                                    "-e", "trace=openat,read,close", objhist_all_path()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  run_words(dir, words);
  std::ifstream log(log_dir.file("trace"));
  const std::regex open_line(R"re(^openat\(.*"orbitas\.sal".*\)\s+=\s+(\d+))re");
  const std::regex call_line(R"(^(read|close)\((\d+)[,)].*\s+=\s+(-?\d+))");
  int orbit_fd = -1;
  int reads = 0, closes = 0;
  ListingCall end_read{"read"}, close{"close"};
  std::string line;
  std::smatch m;
  while (std::getline(log, line)) {
    if (std::regex_search(line, m, open_line)) {
      orbit_fd = std::stoi(m[1]);
      continue;
    }
    const bool read = line.rfind("read(", 0) == 0;
    if (read) ++reads;
    if (line.rfind("close(", 0) == 0) ++closes;
    if (orbit_fd < 0 || !std::regex_search(line, m, call_line) || std::stoi(m[2]) != orbit_fd) continue;
    if (read && m[3] == "0" && end_read.number == 0) end_read.number = reads;
    if (!read && close.number == 0) {
      close.number = closes;
      orbit_fd = -1;
    }
  }
  return {end_read, close};
}

TEST(SignalAsTheOrbitListingEnds, EndsTheRunInTheOrbitPass) {
  if (running_windows_build()) GTEST_SKIP() << "objhist-all is tested natively";
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  std::string orbit = orbit_head;
  for (int k = 0; k < 40; ++k) orbit += snapshot(k, {5, 17});
  CaseDir reference;
  reference.write("orbitas.sal", orbit);
  reference.write("encuent.sal", encounter_head + encounter_record(0, 5, 17));
  run_objhist_for_each(reference, {5, 17});
  Files expected = reference.contents();
  expected.erase(enc(5));
  expected.erase(enc(17));
  const std::vector<std::string> arguments = {"-j", "1", "5", "17"};
  CaseDir probe;
  probe.write("orbitas.sal", orbit);
  probe.write("encuent.sal", encounter_head + encounter_record(0, 5, 17));
  const std::vector<ListingCall> calls = orbit_listing_end_calls(probe, arguments);
  const std::vector<std::pair<int, std::string>> signals = {{SIGINT, "objhist-all: interrupted\n"},
                                                            {SIGTERM, "objhist-all: terminated\n"}};
  for (const ListingCall& call : calls) {
    ASSERT_NE(call.number, 0) << "no " << call.name << " of the orbit listing";
    for (const auto& [signal, message] : signals) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " at " + call.name + " call " + std::to_string(call.number));
      CaseDir dir;
      dir.write("orbitas.sal", orbit);
      dir.write("encuent.sal", encounter_head + encounter_record(0, 5, 17));
      std::vector<std::string> words = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", "/dev/null",
                                        "-e", "trace=" + call.name, "-e",
                                        "inject=" + call.name + ":signal=" + std::to_string(signal) +
                                            ":when=" + std::to_string(call.number),
                                        objhist_all_path()};
      words.insert(words.end(), arguments.begin(), arguments.end());
      const BatchRunResult r = run_words(dir, words);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, message);
      EXPECT_TRUE(r.signaled && r.signal == signal) << "exited " << r.exited << " status " << r.exit_code;
      EXPECT_TRUE(same_files(dir.contents(), expected));
    }
  }
}

// A listing failure that some runs met does not stop the run from acting
// on a later signal: the encounter pass of the runs that the failure spared
// waits for its FIFO listing, which stays open after the signal, and the
// run ends by the signal at once.
TEST(SignalAfterAListingFailure, EndsTheRunWhileTheListingWaits) {
  if (running_windows_build()) GTEST_SKIP() << "objhist-all is tested natively";
  // Object 5 leaves after the first snapshot; object 17 meets the bad head.
  const std::string orbit = orbit_head + snapshot(0, {5, 17}) + snapshot(1, {17}) + " 1002.5 x\n";
  std::string fed;
  for (int k = 0; k < 50; ++k) fed += encounter_record(k, 3, 5);
  Pair dirs;
  dirs.write("orbitas.sal", orbit);
  dirs.reference.write("encuent.sal", encounter_head + fed);
  run_objhist_for_each(dirs.reference, {5, 17});
  ASSERT_EQ(::mkfifo(dirs.batch.file("encuent.sal").c_str(), 0644), 0);
  bool blocked = false, ended_while_open = false;
  std::thread writer;
  BatchRunOptions options;
  options.arguments = {"5", "17"};
  options.after_start = [&](pid_t pid) {
    writer = std::thread([&, pid] {
      const int fifo = open_fifo_for_writing(dirs.batch.file("encuent.sal"), 10000);
      if (fifo < 0) return;
      const bool fed_all = write_all(fifo, encounter_head + fed + " 9000.5 1.0 2.0");
      const int fd = fed_all ? descriptor_once_open(pid, dirs.batch.file("encuent.sal")) : -1;
      blocked = fd >= 0 && wait_until_reading(pid, fd, 10000);
      ::kill(pid, blocked ? SIGINT : SIGKILL);
      // The listing stays open: the run must not wait for its end.
      ended_while_open = ends_within(pid, std::chrono::seconds(runs_wrapped() ? 30 : 5));
      ::close(fifo);
    });
  };
  const BatchRunResult r = run_objhist_all(dirs.batch, options);
  if (writer.joinable()) writer.join();
  ::unlink(dirs.batch.file("encuent.sal").c_str());
  ASSERT_TRUE(blocked) << "objhist-all did not wait for the FIFO";
  EXPECT_TRUE(ended_while_open) << "objhist-all waited for the end of the listing";
  EXPECT_EQ(r.out, "");
  const std::string message = "objhist-all: interrupted\n";
  EXPECT_EQ(r.err.substr(0, 26), "objhist-all: orbitas.sal, ");
  ASSERT_GE(r.err.size(), message.size());
  EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
  EXPECT_TRUE(r.signaled && r.signal == SIGINT) << "exited " << r.exited << " status " << r.exit_code;
  Files expected = dirs.reference.contents();
  expected.erase("encuent.sal");
  EXPECT_TRUE(same_files(dirs.batch.contents(), expected));
}

// A signal while the run waits for a history file that another run holds
// (objhist holds its file's lock while it writes it): the wait ends, the
// run ends by the signal after its message, the held file keeps what it had
// and the other files take every record read.  The orbit listing is a FIFO,
// so that the lock is taken after the header records are written and before
// the pass hands its records over at the listing's end.

struct HeldFileCase {
  std::string name;
  int signal;
  std::string err;
};

std::ostream& operator<<(std::ostream& os, const HeldFileCase& c) { return os << c.name; }

class SignalWhileAHistoryFileIsHeld : public NativeOnly<::testing::TestWithParam<HeldFileCase>> {};

TEST_P(SignalWhileAHistoryFileIsHeld, EndsTheWaitAndTheRunWithTheOtherFilesWhole) {
  const HeldFileCase& c = GetParam();
  std::string first_part, second_part;
  for (int k = 0; k < 30; ++k) first_part += snapshot(k, {5, 17});
  for (int k = 30; k < 40; ++k) second_part += snapshot(k, {5, 17});
  // The references: objhist for object 17 on the whole listing, and the
  // header records that object 5's file holds before its first record.  The
  // held file is the first that the pass hands its records to.
  Pair dirs;
  dirs.reference.write("orbitas.sal", orbit_head + first_part + second_part);
  dirs.write("encuent.sal", encounter_head + encounter_record(0, 5, 17));
  run_objhist_for_each(dirs.reference, {17});
  CaseDir headers;
  headers.write("orbitas.sal", orbit_head);
  headers.write("encuent.sal", encounter_head);
  run_objhist_for_each(headers, {5});
  ASSERT_EQ(::mkfifo(dirs.batch.file("orbitas.sal").c_str(), 0644), 0);

  bool headers_written = false, waited = false, ended_while_held = false;
  int held = -1;
  std::thread writer;
  BatchRunOptions options;
  options.arguments = {"5", "17"};
  options.after_start = [&](pid_t pid) {
    writer = std::thread([&, pid] {
      const int fifo = open_fifo_for_writing(dirs.batch.file("orbitas.sal"), 10000);
      if (fifo < 0) return;
      bool ok = write_all(fifo, orbit_head + first_part);
      const int fd = ok ? descriptor_once_open(pid, dirs.batch.file("orbitas.sal")) : -1;
      // Waiting for more of the listing: both header records are written.
      headers_written = fd >= 0 && wait_until_reading(pid, fd, 10000);
      if (headers_written) {
        held = ::open(dirs.batch.file(evo(5)).c_str(), O_RDONLY);
        headers_written = held >= 0 && ::flock(held, LOCK_EX) == 0;
      }
      ok = headers_written && write_all(fifo, second_part);
      ::close(fifo);
      waited = ok && wait_until_in_system_call(pid, SYS_flock, runs_wrapped() ? 30000 : 10000);
      ::kill(pid, waited ? c.signal : SIGKILL);
      // The file stays held: the run must end without it.
      ended_while_held = ends_within(pid, std::chrono::seconds(runs_wrapped() ? 30 : 5));
      if (held >= 0) ::close(held);
    });
  };
  const BatchRunResult r = run_objhist_all(dirs.batch, options);
  if (writer.joinable()) writer.join();
  ::unlink(dirs.batch.file("orbitas.sal").c_str());
  ASSERT_TRUE(headers_written) << "objhist-all did not wait for the FIFO with its headers written";
  ASSERT_TRUE(waited) << "objhist-all did not wait for the held history file";
  EXPECT_TRUE(ended_while_held) << "objhist-all waited for the held file after the signal";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_TRUE(r.signaled && r.signal == c.signal) << "exited " << r.exited << " status " << r.exit_code;
  // The run ends in the orbit pass: no encounter history.
  Files expected = dirs.reference.contents();
  expected.erase("orbitas.sal");
  expected.erase(enc(17));
  expected[evo(5)] = headers.read(evo(5));
  EXPECT_TRUE(same_files(dirs.batch.contents(), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalWhileAHistoryFileIsHeld,
    ::testing::Values(HeldFileCase{"Interrupt", SIGINT, "objhist-all: interrupted\n"},
                      HeldFileCase{"Termination", SIGTERM, "objhist-all: terminated\n"}),
    [](const ::testing::TestParamInfo<HeldFileCase>& info) { return info.param.name; });

// Any signal that ends the run ends it at once while the open of a listing
// that is a FIFO waits for a writer, after its message: both listings are
// opened before any history file is made, so none is.

struct FifoOpenCase {
  std::string name;
  bool encounter_listing;  // else the orbit listing
  int signal;
  std::string err;
};

std::ostream& operator<<(std::ostream& os, const FifoOpenCase& c) { return os << c.name; }

class SignalWhileAFifoListingWaitsForAWriter : public NativeOnly<::testing::TestWithParam<FifoOpenCase>> {};

TEST_P(SignalWhileAFifoListingWaitsForAWriter, EndsTheRunAtOnce) {
  const FifoOpenCase& c = GetParam();
  const std::string fifo = c.encounter_listing ? "encuent.sal" : "orbitas.sal";
  Pair dirs;
  dirs.write("orbitas.sal", orbit_head + snapshot(0, {5, 17}) + snapshot(1, {17}));
  dirs.write("encuent.sal", encounter_head + encounter_record(0, 5, 17));
  run_objhist_for_each(dirs.reference, {5, 17});
  Files expected = dirs.reference.contents();
  ::unlink(dirs.batch.file(fifo).c_str());
  ASSERT_EQ(::mkfifo(dirs.batch.file(fifo).c_str(), 0644), 0);
  expected.erase(fifo);
  for (const int n : {5, 17}) {
    expected.erase(enc(n));
    expected.erase(evo(n));
  }
  bool waited = false, ended_at_once = false;
  BatchRunOptions options;
  options.arguments = {"5", "17"};
  std::thread signaller;
  options.after_start = [&](pid_t pid) {
    signaller = std::thread([&, pid] {
      waited = waits_in_system_call(pid, SYS_openat, 10000);
      ::kill(pid, waited ? c.signal : SIGKILL);
      ended_at_once = waited && ended_within(pid, runs_wrapped() ? 60000 : 10000);
      if (!ended_at_once) ::kill(pid, SIGKILL);
    });
  };
  const BatchRunResult r = run_objhist_all(dirs.batch, options);
  if (signaller.joinable()) signaller.join();
  ::unlink(dirs.batch.file(fifo).c_str());
  ASSERT_TRUE(waited) << "the open did not wait";
  EXPECT_TRUE(ended_at_once) << "objhist-all went on waiting for a writer after the signal";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_TRUE(r.signaled && r.signal == c.signal) << "exited " << r.exited << " status " << r.exit_code
                                                  << " signal " << r.signal;
  EXPECT_FALSE(r.core_dumped);
  EXPECT_TRUE(same_files(dirs.batch.contents(), expected));
}

std::vector<FifoOpenCase> fifo_open_cases() {
  std::vector<FifoOpenCase> cases;
  for (const bool encounter_listing : {false, true}) {
    const std::string listing = encounter_listing ? "EncounterListing" : "OrbitListing";
    cases.push_back({listing + "Interrupt", encounter_listing, SIGINT, "objhist-all: interrupted\n"});
    cases.push_back({listing + "Termination", encounter_listing, SIGTERM, "objhist-all: terminated\n"});
    cases.push_back({listing + "Hangup", encounter_listing, SIGHUP, "objhist-all: terminated\n"});
    for (const RecordedSignal& s : recorded_signals())
      cases.push_back({listing + s.case_name, encounter_listing, s.number,
                       std::string("objhist-all: ended by ") + s.name + "\n"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileAFifoListingWaitsForAWriter, ::testing::ValuesIn(fifo_open_cases()),
                         [](const ::testing::TestParamInfo<FifoOpenCase>& info) { return info.param.name; });

// A signal ignored when the run starts (a parent that ignores it for itself
// leaves it ignored to its children) stays ignored: sent while the orbit
// pass waits for more of its listing (a FIFO), it changes nothing, and the
// run completes as one without it on the same listing: the same summary,
// the same files.

class IgnoredAtStart : public NativeOnly<::testing::TestWithParam<RecordedSignal>> {};

TEST_P(IgnoredAtStart, StaysIgnoredAndTheRunCompletes) {
  const int signal = GetParam().number;
  std::string first_half, second_half;
  for (int k = 0; k < 100; ++k) first_half += snapshot(k, {5, 17});
  for (int k = 100; k < 200; ++k) second_half += snapshot(k, {5, 17});
  Pair dirs;
  dirs.reference.write("orbitas.sal", orbit_head + first_half + second_half);
  dirs.write("encuent.sal", encounter_head + encounter_record(0, 5, 17));
  BatchRunOptions options;
  options.arguments = {"5", "17"};
  const BatchRunResult without = run_objhist_all(dirs.reference, options);
  ASSERT_EQ(::mkfifo(dirs.batch.file("orbitas.sal").c_str(), 0644), 0);
  bool ignored = false, fed = false;
  std::thread writer;
  options.ignored_signals = {signal};
  options.after_start = [&](pid_t pid) {
    writer = std::thread([&, pid] {
      const int fifo = open_fifo_for_writing(dirs.batch.file("orbitas.sal"), 10000);
      if (fifo < 0) return;
      const int fd = write_all(fifo, orbit_head + first_half) ? descriptor_once_open(pid, dirs.batch.file("orbitas.sal"))
                                                             : -1;
      if (fd >= 0 && wait_until_reading(pid, fd, 10000)) {
        ::kill(pid, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ignored = wait_until_reading(pid, fd, 2000);
      }
      fed = ignored && write_all(fifo, second_half);
      ::close(fifo);
    });
  };
  const BatchRunResult r = run_objhist_all(dirs.batch, options);
  if (writer.joinable()) writer.join();
  ::unlink(dirs.batch.file("orbitas.sal").c_str());
  EXPECT_TRUE(ignored) << "objhist-all did not go on waiting for its listing after the signal";
  EXPECT_TRUE(fed);
  EXPECT_EQ(r.out, without.out);
  EXPECT_EQ(r.err, "");
  expect_exit(r, 0);
  Files expected = dirs.reference.contents();
  expected.erase("orbitas.sal");
  EXPECT_TRUE(same_files(dirs.batch.contents(), expected));
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart, ::testing::ValuesIn(recorded_signals()),
                         [](const ::testing::TestParamInfo<RecordedSignal>& info) {
                           return std::string(info.param.case_name);
                         });

// ---------------------------------------------------------------------------
// The run after a cut: a history file whose last line has no line end (part
// of a record, as a killed run or a machine that stopped leaves it) keeps
// every byte, takes one line end, then this run's records; an empty file,
// or one whose last byte is a line end, takes none.  In both passes, as
// objhist does: the files are those of one objhist run per object on the
// same start, and those of a run on no earlier files after the earlier
// bytes and the line end they need.

TEST_F(ObjhistAll, RunAfterACutStartsOnALineOfItsOwn) {
  const std::string orbit = orbit_head + snapshot(0, {5, 17}) + snapshot(1, {5, 17});
  const std::string encounters = encounter_head + encounter_record(0, 5, 17) + encounter_record(1, 3, 5);
  // The files of a run on no earlier files.
  CaseDir fresh;
  fresh.write("orbitas.sal", orbit);
  fresh.write("encuent.sal", encounters);
  const BatchRunResult fresh_run = run_with(fresh, {"5", "17"});
  ASSERT_EQ(fresh_run.out, "2 objects, 4 history files, 11 records written\n");
  const Files fresh_files = fresh.contents();
  // Whole records of each file, then part of one.
  const auto cut = [&](const std::string& name, std::size_t part) {
    const std::string& whole = fresh_files.at(name);
    const std::size_t first_record = whole.find('\n') + 1;
    return Start{whole + whole.substr(first_record, part), true};
  };
  const std::vector<CutCase> cases = {
      {"OrbitHistoryCutInARecord", {{evo(17), cut(evo(17), 50)}}},
      {"EncounterHistoryCutInARecord", {{enc(5), cut(enc(5), 30)}}},
      {"EveryHistoryFileCut",
       {{evo(5), cut(evo(5), 1)}, {evo(17), cut(evo(17), 68)}, {enc(5), cut(enc(5), 45)}, {enc(17), cut(enc(17), 2)}}},
      {"CutInTheHeaderRecords",
       {{evo(5), {orbit_header.substr(0, 20), true}}, {enc(17), {encounter_header.substr(0, 1), true}}}},
      {"NotesWithoutLineEnd", {{evo(17), {"notas de la corrida\nsin fin de linea", true}}}},
      {"EmptyHistoryFiles", {{evo(5), {"", false}}, {enc(17), {"", false}}}},
      {"HistoryFilesEndingInALineEnd",
       {{evo(5), {fresh_files.at(evo(5)), false}}, {enc(17), {"corrida anterior\n", false}}}},
      {"HistoryFilesOfALineEndAlone", {{evo(17), {"\n", false}}, {enc(5), {"\n", false}}}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pair dirs;
    dirs.write("orbitas.sal", orbit);
    dirs.write("encuent.sal", encounters);
    for (const auto& [name, start] : c.histories) dirs.write(name, start.bytes);
    run_objhist_for_each(dirs.reference, {5, 17});
    const BatchRunResult r = run_with(dirs.batch, {"5", "17"});
    EXPECT_EQ(r.out, fresh_run.out);
    EXPECT_EQ(r.err, "");
    expect_exit(r, 0);
    Files expected = fresh_files;
    for (const auto& [name, start] : c.histories) expected[name] = start.bytes + (start.cut ? "\n" : "") + expected[name];
    EXPECT_TRUE(same_files(dirs.batch.contents(), expected));
    EXPECT_TRUE(same_files(dirs.batch.contents(), dirs.reference.contents()));
  }
}

// ---------------------------------------------------------------------------
// The command line.

struct UsageCase {
  std::vector<std::string> arguments;
  std::string message;
};

TEST_F(ObjhistAll, UsageErrorsOpenNothing) {
  const std::vector<UsageCase> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x", "17"}, "unknown option '-x'"},
      {{"-5"}, "'-5': object numbers go from 0 to 9999"},
      {{"-1"}, "'-1': object numbers go from 0 to 9999"},
      {{"17", "-1-5"}, "'-1-5': object numbers go from 0 to 9999"},
      {{"-1x"}, "'-1x' is neither an object number nor a range FIRST-LAST"},
      {{"-"}, "unknown option '-'"},
      {{"12a"}, "'12a' is neither an object number nor a range FIRST-LAST"},
      {{"17", "1-"}, "'1-' is neither an object number nor a range FIRST-LAST"},
      {{"1-2-3"}, "'1-2-3' is neither an object number nor a range FIRST-LAST"},
      {{"+5"}, "'+5' is neither an object number nor a range FIRST-LAST"},
      {{"10000"}, "'10000': object numbers go from 0 to 9999"},
      {{"0-10000"}, "'0-10000': object numbers go from 0 to 9999"},
      {{"9-3"}, "'9-3': the range ends before it starts"},
      {{"-C"}, "option -C needs a directory"},
      {{"-C", ""}, "option -C needs a directory"},
      {{"--list", "--", "-3"}, "'-3': object numbers go from 0 to 9999"},
      {{"--list", "--", "-"}, "'-' is neither an object number nor a range FIRST-LAST"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.message);
    CaseDir dir;
    const BatchRunResult r = run_with(dir, c.arguments);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "objhist-all: " + c.message + "\n" + usage);
    expect_exit(r, 2);
    EXPECT_TRUE(dir.names().empty());
  }
}

TEST_F(ObjhistAll, HelpAndVersionOpenNothing) {
  CaseDir dir;
  const BatchRunResult help = run_with(dir, {"--help", "17"});
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  EXPECT_NE(help.out.find("  --list "), std::string::npos);
  EXPECT_EQ(help.err, "");
  expect_exit(help, 0);
  EXPECT_EQ(run_with(dir, {"-h"}).out, help.out);
  const BatchRunResult version = run_with(dir, {"--version"});
  EXPECT_EQ(version.out, "objhist-all " + std::string(OBJHIST_TEST_VERSION) + "\n");
  expect_exit(version, 0);
  EXPECT_TRUE(dir.names().empty());
}

TEST_F(ObjhistAll, WorksInTheDirectoryOfDashC) {
  CaseDir top;
  top.make_directory("run 1");
  const std::string orbit = orbit_head + snapshot(0, {5});
  top.write("run 1/orbitas.sal", orbit);
  top.write("run 1/encuent.sal", encounter_head);
  using Words = std::vector<std::string>;
  for (const Words& arguments : {Words{"-C", "run 1", "5"}, Words{"-Crun 1", "-q"}}) {
    const BatchRunResult r = run_with(top, arguments);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "1 object, 2 history files, 3 records written\n");
    expect_exit(r, 0);
  }
  EXPECT_EQ(top.names(), (std::vector<std::string>{"run 1"}));
  const std::string history = top.read("run 1/evo0005.dat");
  EXPECT_EQ(history.substr(0, history.size() / 2), history.substr(history.size() / 2));
  EXPECT_EQ(history.substr(0, orbit_header.size()), orbit_header);
  const BatchRunResult nowhere = run_with(top, {"-C", "nowhere", "5"});
  EXPECT_EQ(nowhere.err, "objhist-all: cannot work in nowhere: No such file or directory\n");
  EXPECT_EQ(nowhere.out, "");
  expect_exit(nowhere, 1);
}

TEST_F(ObjhistAll, ListShowsTheRecordsAndWritesNothing) {
  CaseDir dir;
  const std::string orbit = orbit_head + snapshot(0, {5, 17}) + snapshot(1, {17}) + snapshot(2, {17, 5});
  const std::string encounters =
      encounter_head + encounter_record(0, 3, 17) + encounter_record(1, 17, 17) + encounter_record(2, 3, 5);
  dir.write("orbitas.sal", orbit);
  dir.write("encuent.sal", encounters);
  const BatchRunResult r = run_with(dir, {"--list"});
  EXPECT_EQ(r.out,
            "object      orbit  encounter\n"
            "     3          0          2\n"
            "     5          1          1\n"
            "    17          3          2\n"
            "3 objects\n");
  EXPECT_EQ(r.err, "");
  expect_exit(r, 0);
  EXPECT_EQ(dir.contents(), (Files{{"orbitas.sal", orbit}, {"encuent.sal", encounters}}));
  // A missing listing is not created.
  CaseDir empty;
  const BatchRunResult missing = run_with(empty, {"--list", "5"});
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "objhist-all: orbitas.sal: No such file or directory\n");
  expect_exit(missing, 1);
  EXPECT_TRUE(empty.names().empty());
}

TEST_F(ObjhistAll, ObjectsNamedTwiceRunOnce) {
  Pair dirs;
  const std::string orbit = orbit_head + snapshot(0, {5, 12, 17});
  dirs.write("orbitas.sal", orbit);
  dirs.write("encuent.sal", encounter_head + encounter_record(0, 12, 17));
  std::vector<int> objects;
  for (int n = 10; n <= 20; ++n) objects.push_back(n);
  run_objhist_for_each(dirs.reference, objects);
  const BatchRunResult r = run_with(dirs.batch, {"17", "17", "10-20", "12-15"});
  EXPECT_EQ(r.out, "11 objects, 22 history files, 26 records written\n");
  EXPECT_EQ(r.err, "");
  expect_exit(r, 0);
  EXPECT_TRUE(same_files(dirs.batch.contents(), dirs.reference.contents()));
}

TEST_F(ObjhistAll, NumbersOutsideTheRangeArePassedOverAndCounted) {
  Pair dirs;
  const std::string orbit = orbit_head + snapshot(0, {5, 10000, -1}) + snapshot(1, {5, 10000});
  dirs.write("orbitas.sal", orbit);
  dirs.write("encuent.sal", encounter_head + encounter_record(0, 20000, 5) + encounter_record(1, 3, -1));
  run_objhist_for_each(dirs.reference, {3, 5});
  const BatchRunResult r = run_with(dirs.batch, {});
  EXPECT_EQ(r.out,
            "2 objects (3 numbers outside 0 to 9999 passed over), 4 history files, 8 records written\n");
  EXPECT_EQ(r.err, "");
  expect_exit(r, 0);
  EXPECT_TRUE(same_files(dirs.batch.contents(), dirs.reference.contents()));
}

// Standard error a terminal (a pseudo-terminal of script(1)): the progress
// line, redrawn in place and erased before the summary; none with -q.  One
// worker (workers_test.cpp has the line of a run on several).
TEST_F(ObjhistAll, ProgressLineOnATerminal) {
  if (!have_program("script")) GTEST_SKIP() << "needs script(1)";
  if (runs_wrapped()) GTEST_SKIP() << "the wrapper's own output would mix in";
  CaseDir dir;
  std::string orbit = orbit_head;
  for (int k = 0; k < 200; ++k) orbit += snapshot(k, {5, 17});
  dir.write("orbitas.sal", orbit);
  dir.write("encuent.sal", encounter_head + encounter_record(0, 5, 17));
  const std::string summary = "2 objects, 4 history files, 406 records written\r\n";
  const BatchRunResult shown = run_words(dir, {"script", "-qec", objhist_all_path() + " -j 1 5 17", "/dev/null"});
  // The first record of the orbit pass draws the line; the line last drawn
  // is covered with blanks before the summary.
  const std::string first = "\robjhist-all: orbit pass, orbitas.sal 0% read";
  EXPECT_EQ(shown.out.substr(0, first.size()), first);
  ASSERT_GT(shown.out.size(), summary.size() + 2);
  const std::string drawn = shown.out.substr(0, shown.out.size() - summary.size());
  const std::size_t erased_from = drawn.rfind('\r', drawn.size() - 2);
  const std::size_t last_from = drawn.rfind("\robjhist-all: ", erased_from);
  ASSERT_NE(last_from, std::string::npos);
  const std::size_t last_length = erased_from - last_from - 1;
  EXPECT_EQ(drawn.substr(erased_from), "\r" + std::string(last_length, ' ') + "\r");
  EXPECT_EQ(shown.out.substr(drawn.size()), summary);
  const BatchRunResult quiet = run_words(dir, {"script", "-qec", objhist_all_path() + " -j 1 -q 5 17", "/dev/null"});
  EXPECT_EQ(quiet.out, summary);
  // A failure message comes on a line of its own: the progress line is
  // erased first.
  dir.write("orbitas.sal", orbit + " 9999.5 1\n 17 x\n");
  const BatchRunResult failed = run_words(dir, {"script", "-qec", objhist_all_path() + " -j 1 17", "/dev/null"});
  const std::string message = "\robjhist-all: orbitas.sal, line 604: invalid number";
  const std::size_t at = failed.out.find(message.substr(1));
  ASSERT_NE(at, std::string::npos) << failed.out;
  const std::size_t line_from = failed.out.rfind("\robjhist-all: orbit pass", at);
  ASSERT_NE(line_from, std::string::npos);
  const std::size_t length = failed.out.find('\r', line_from + 1) - line_from - 1;
  EXPECT_EQ(failed.out.substr(line_from + 1 + length, length + 2), "\r" + std::string(length, ' ') + "\r");
  EXPECT_EQ(at, line_from + 1 + length + length + 2);
}

// No listings: the wrong directory, refused with nothing made (more in
// listings_test.cpp).
TEST_F(ObjhistAll, NoListingsNoObjects) {
  CaseDir dir;
  const BatchRunResult r = run_with(dir, {});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "objhist-all: orbitas.sal: No such file or directory\n");
  expect_exit(r, 1);
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
