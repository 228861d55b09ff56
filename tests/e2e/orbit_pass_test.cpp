// End-to-end tests of the orbit pass: the built tool copies the element
// records of one object out of the orbit listing into its orbit history
// file, snapshot by snapshot, and stops at the end of the listing or at the
// first snapshot without the object.  Every case runs in a fresh directory
// and checks every byte of standard output and standard error, every file
// left behind and the way the run ended.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;

// With an encounter listing of its header line alone, a completed run leaves
// just the header record in the encounter history file.
const std::string encounter_listing = "      t         d       v        e    ipla  ipar\n";

// The two header lines of the orbit listing.
const std::string listing_head =
    "  Integracion de prueba, 5 planetas y 3 particulas\n"
    "        t        nobj\n";

// Snapshots of the orbit listing, with the orbit history records that they
// give for object 17 (68 characters each and the record end, written out
// field by field).
const std::string snapshot_1 =
    "    1000.000     3\n"
    "    5   1.0000   0.1000   2.00   3.00   4.00   5.00\n"
    "   17   2.5  0.125  10.5  90.25  180.75  45.0\n"
    "   23   9.5000   0.9000   1.00   1.00   1.00   1.00\n";
//                            t           a        e      i   nodo argper anomed  obj
const std::string record_1 = text_records("      1000.000    2.500000 0.125000  10.50  90.25 180.75  45.00   17\n");

const std::string snapshot_2 =
    "   1010.5  2\n"
    "  170  1.1  0.2  2.0  3.0  4.0  5.0\n"
    "   17  2.5012  0.1249  10.49  90.3  181.0  123.456\n";
const std::string record_2 = text_records("      1010.500    2.501200 0.124900  10.49  90.30 181.00 123.46   17\n");

const std::string snapshot_3 =
    "   1.021E3  2\n"
    "   17  2.4998  0.13  -0.004  -12.346  359.99  0.5\n"
    "    1  5.2  0.05  1.0  1.0  1.0  1.0\n";
const std::string record_3 = text_records("      1021.000    2.499800 0.130000   0.00 -12.35 359.99   0.50   17\n");

// Values too wide for their fields, a negative zero and a signed number.
const std::string snapshot_4 =
    "  -365.25  1\n"
    "  +17  123456.0  -0.5  9999.996  -0.0  -999.99  1234567.8\n";
const std::string record_4 = text_records("      -365.250************-0.500000*******   0.00-999.99*******   17\n");

// A snapshot without object 17.
const std::string snapshot_without =
    "   1031.5  2\n"
    "    5  1.2  0.1  2.0  3.0  4.0  5.0\n"
    "   23  9.6  0.9  1.0  1.0  1.0  1.0\n";

// A snapshot of object 17 that stops the run if it is ever read.
const std::string snapshot_unreadable =
    "   1042.0  1\n"
    "   17  2.5  0.125  ten  90.25  180.75  45.0\n";

std::string without_last_byte(std::string s) {
  s.pop_back();
  return s;
}

// The files of a completed run: the two listings as given and both history
// files with this run's records.
Files completed(const std::string& listing, const std::string& orbit_history) {
  return {{"encuent.sal", encounter_listing},
          {"orbitas.sal", listing},
          {orbit_file, orbit_history},
          {encounter_file, encounter_header}};
}

void expect_completed(const RunResult& r) {
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.signaled);
}

void expect_abnormal_end(const RunResult& r, const std::string& failure_report) {
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, failure_report);
  EXPECT_TRUE(ended_abnormally(r)) << "exited " << r.exited << " status " << r.exit_code << " signal " << r.signal;
}

const std::string unit_1 = "apparent state: unit 1 named orbitas.sal";
const std::string unit_2 = "apparent state: unit 2 named evo0017.dat";

// ---------------------------------------------------------------------------
// The header record and the worked example record.

TEST(OrbitRecords, HeaderAndWorkedExampleRecord) {
  CaseDir dir;
  const std::string listing = listing_head + snapshot_1;
  dir.write("orbitas.sal", listing);
  dir.write("encuent.sal", encounter_listing);
  const RunResult r = run_objhist(dir, with_input(object_input));
  expect_completed(r);
  const std::string history = dir.read(orbit_file);
  const std::size_t record_size = 68 + std::string(record_end()).size();
  ASSERT_EQ(history.size(), 2 * record_size);
  EXPECT_EQ(history.substr(0, record_size), orbit_header);
  // 6 blanks and 1000.000; 4 blanks and 2.500000; 1 blank and 0.125000;
  // 2 blanks and 10.50; 2 blanks and 90.25; 1 blank and 180.75; 2 blanks and
  // 45.00; 3 blanks and 17.
  EXPECT_EQ(history.substr(record_size), std::string("      1000.000" "    2.500000" " 0.125000" "  10.50" "  90.25"
                                                     " 180.75" "  45.00" "   17") +
                                             record_end());
  EXPECT_EQ(dir.contents(), completed(listing, orbit_header + record_1));
}

// ---------------------------------------------------------------------------
// Which records a listing gives, by where the object is present.

struct PresenceCase {
  const char* name;
  std::string listing;
  std::string records;  // the orbit history records after the header
};

void PrintTo(const PresenceCase& c, std::ostream* os) { *os << c.name; }

class OrbitPresence : public testing::TestWithParam<PresenceCase> {};

TEST_P(OrbitPresence, CopiesTheObjectsRecordsUpToTheFirstSnapshotWithoutIt) {
  const PresenceCase& c = GetParam();
  CaseDir dir;
  dir.write("orbitas.sal", c.listing);
  dir.write("encuent.sal", encounter_listing);
  const RunResult r = run_objhist(dir, with_input(object_input));
  expect_completed(r);
  EXPECT_EQ(dir.contents(), completed(c.listing, orbit_header + c.records));
}

const std::string record_2_at_1000 =
    text_records("      1000.000    2.501200 0.124900  10.49  90.30 181.00 123.46   17\n");

INSTANTIATE_TEST_SUITE_P(
    Listings, OrbitPresence,
    testing::Values(
        PresenceCase{"PresentThroughout", listing_head + snapshot_1 + snapshot_2 + snapshot_3 + snapshot_4,
                     record_1 + record_2 + record_3 + record_4},
        PresenceCase{"AbsentFromTheFirstSnapshot", listing_head + snapshot_without + snapshot_1 + snapshot_2, ""},
        PresenceCase{"BackInTheFifthSnapshotWhichIsNeverRead",
                     listing_head + snapshot_1 + snapshot_2 + snapshot_3 + snapshot_without + snapshot_unreadable,
                     record_1 + record_2 + record_3},
        PresenceCase{"CountOfZeroEndsThePass", listing_head + snapshot_1 + snapshot_2 + "   1031.5  0\n" + snapshot_3,
                     record_1 + record_2},
        PresenceCase{"CountOfZeroAsTheFirstSnapshot", listing_head + "   999.0  0\n" + snapshot_1, ""},
        PresenceCase{"NegativeCountReadsNoElementRecord",
                     listing_head + snapshot_1 + "   1005.0  -3\n" + snapshot_2 + snapshot_3,
                     record_1 + record_2 + record_3},
        PresenceCase{"TwoRecordsOfTheObjectInOneSnapshot",
                     listing_head + "   1000.0  3\n" + "   17   2.5  0.125  10.5  90.25  180.75  45.0\n" +
                         "    5  1.1  0.2  2.0  3.0  4.0  5.0\n" +
                         "   17  2.5012  0.1249  10.49  90.3  181.0  123.456\n" + snapshot_2,
                     record_1 + record_2_at_1000 + record_2},
        PresenceCase{"ListingEndsAfterTheLastElementRecord", listing_head + snapshot_1 + snapshot_2,
                     record_1 + record_2},
        PresenceCase{"ListingEndsAfterTheLastElementRecordWithoutLineEnd",
                     without_last_byte(listing_head + snapshot_1 + snapshot_2), record_1 + record_2},
        PresenceCase{"LastElementRecordWithoutLineEndThenBlanks",
                     without_last_byte(listing_head + snapshot_1 + snapshot_2) + "  \t ", record_1 + record_2},
        PresenceCase{"ListingEndsWithALoneSnapshotTime", listing_head + snapshot_1 + "   1010.5\n", record_1},
        PresenceCase{"ListingEndsWithALoneSnapshotTimeWithoutLineEnd", listing_head + snapshot_1 + "   1010.5",
                     record_1},
        PresenceCase{"EmptyLinesBetweenSnapshotsAndRecords",
                     listing_head + "\n" + "    1000.000     3\n" + "\n" +
                         "    5   1.0000   0.1000   2.00   3.00   4.00   5.00\n" + "   \t \n" +
                         "   17   2.5  0.125  10.5  90.25  180.75  45.0\n" + "\n\n" +
                         "   23   9.5000   0.9000   1.00   1.00   1.00   1.00\n" + "\n\n" + "   1010.5\n\n  2\n" +
                         "  170  1.1  0.2  2.0  3.0  4.0  5.0\n" + "   17  2.5012  0.1249\n\n  10.49  90.3\n" +
                         "  181.0  123.456\n" + "\n",
                     record_1 + record_2},
        PresenceCase{"CrLfRecordEnds", with_crlf(listing_head + snapshot_1 + snapshot_2 + snapshot_3),
                     record_1 + record_2 + record_3},
        PresenceCase{"JustTheTwoHeaderLines", listing_head, ""},
        PresenceCase{"HeaderLinesEmptyAndLong",
                     "\n" + std::string(76, '=') + " 999.0 1 17 1 1 1 1 1 1" + std::string(101, '9') + "\n" +
                         snapshot_1 + snapshot_2,
                     record_1 + record_2},
        PresenceCase{"SecondHeaderLineOf76CharactersWithoutLineEnd",
                     "  Integracion de prueba\n" + std::string(76, '-'), ""}),
    [](const testing::TestParamInfo<PresenceCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The orbit history file is only ever appended to.

TEST(OrbitAppending, EarlierHistoryKeepsItsBytes) {
  CaseDir dir;
  const std::string listing = listing_head + snapshot_1 + snapshot_2;
  const std::string earlier =
      orbit_header + text_records("      1.000000    9.000000 0.999999  -1.00   0.00   0.00   0.00   17\n");
  dir.write("orbitas.sal", listing);
  dir.write("encuent.sal", encounter_listing);
  dir.write(orbit_file, earlier);
  const RunResult r = run_objhist(dir, with_input(object_input));
  expect_completed(r);
  EXPECT_EQ(dir.contents(), completed(listing, earlier + orbit_header + record_1 + record_2));
}

TEST(OrbitAppending, TwoRunsGiveTwoHeaders) {
  CaseDir dir;
  const std::string listing = listing_head + snapshot_1 + snapshot_2;
  dir.write("orbitas.sal", listing);
  dir.write("encuent.sal", encounter_listing);
  expect_completed(run_objhist(dir, with_input(object_input)));
  expect_completed(run_objhist(dir, with_input(object_input)));
  const std::string one_run = orbit_header + record_1 + record_2;
  EXPECT_EQ(dir.contents(), (Files{{"encuent.sal", encounter_listing},
                                   {"orbitas.sal", listing},
                                   {orbit_file, one_run + one_run},
                                   {encounter_file, encounter_header + encounter_header}}));
}

// A last line left without its line end (a run killed in a write) gets one:
// this run's header starts a line of its own, and nothing earlier changes.
TEST(OrbitAppending, LastLineWithoutLineEndGetsOneBeforeTheHeader) {
  CaseDir dir;
  const std::string listing = listing_head + snapshot_1;
  dir.write("orbitas.sal", listing);
  dir.write("encuent.sal", encounter_listing);
  dir.write(orbit_file, "notas de la corrida anterior");
  const RunResult r = run_objhist(dir, with_input(object_input));
  expect_completed(r);
  EXPECT_EQ(dir.contents(),
            completed(listing, "notas de la corrida anterior" + std::string(record_end()) + orbit_header + record_1));
}

// ---------------------------------------------------------------------------
// Failures in the orbit pass: the failure report, the abnormal end, the
// files as left, and no encounter pass (its history file never appears).

struct FailureCase {
  const char* name;
  std::function<void(const CaseDir&)> prepare;  // the listing and history files
  bool unprivileged;
  std::string failure_report;
  Files files;  // every file left, the encounter listing included
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OrbitFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(OrbitFailure, EndsTheRunInsideThePass) {
  const FailureCase& c = GetParam();
  if (const std::string why = why_permission_cases_cannot_run(); c.unprivileged && !why.empty()) GTEST_SKIP() << why;
  CaseDir dir;
  dir.write("encuent.sal", encounter_listing);
  c.prepare(dir);
  RunOptions options = with_input(object_input);
  if (c.unprivileged) {
    dir.give_to_unprivileged_user();
    options.unprivileged = true;
  }
  const RunResult r = run_objhist(dir, options);
  expect_abnormal_end(r, c.failure_report);
  EXPECT_EQ(dir.contents(), c.files);
}

std::function<void(const CaseDir&)> listing_only(const std::string& listing) {
  return [listing](const CaseDir& dir) { dir.write("orbitas.sal", listing); };
}

const std::string one_short = listing_head + "    1000.000     3\n" + "    5   1.0000   0.1000   2.00   3.00   4.00   5.00\n" +
                              "   17   2.5  0.125  10.5  90.25  180.75  45.0\n";
const std::string bad_head = listing_head + snapshot_1 + "   1010.5  2.0\n" + snapshot_3;
const std::string bad_element = listing_head + snapshot_1 + "   1010.5  2\n" +
                                "   17  2.5012  0.1249  1O.49  90.3  181.0  123.456\n" + snapshot_3;
const std::string earlier_history = orbit_header + record_3;

INSTANTIATE_TEST_SUITE_P(
    Cases, OrbitFailure,
    testing::Values(
        FailureCase{"ListingMissing", [](const CaseDir&) {}, false,
                    report("fmt: end of file", unit_1, "(A76)", "reading"),
                    {{"encuent.sal", encounter_listing}, {"orbitas.sal", ""}, {orbit_file, orbit_header}}},
        FailureCase{"ListingEmpty", listing_only(""), false, report("fmt: end of file", unit_1, "(A76)", "reading"),
                    {{"encuent.sal", encounter_listing}, {"orbitas.sal", ""}, {orbit_file, orbit_header}}},
        FailureCase{"ListingOfOneHeaderLine", listing_only("  Integracion de prueba\n"), false,
                    report("fmt: end of file", unit_1, "(A76)", "reading"),
                    {{"encuent.sal", encounter_listing},
                     {"orbitas.sal", "  Integracion de prueba\n"},
                     {orbit_file, orbit_header}}},
        FailureCase{"SecondHeaderLineShortWithoutLineEnd", listing_only("  Integracion de prueba\n    t  nobj"), false,
                    report("fmt: end of file", unit_1, "(A76)", "reading"),
                    {{"encuent.sal", encounter_listing},
                     {"orbitas.sal", "  Integracion de prueba\n    t  nobj"},
                     {orbit_file, orbit_header}}},
        FailureCase{"FirstHeaderLineOf80CharactersWithoutLineEnd", listing_only(std::string(80, '-')), false,
                    report("read start: end of file", unit_1, "(A76)", "reading"),
                    {{"encuent.sal", encounter_listing},
                     {"orbitas.sal", std::string(80, '-')},
                     {orbit_file, orbit_header}}},
        FailureCase{"ElementRecordMissingAtTheEnd", listing_only(one_short), false,
                    report("list in: end of file", unit_1, "list io", "reading"),
                    {{"encuent.sal", encounter_listing}, {"orbitas.sal", one_short}, {orbit_file, orbit_header + record_1}}},
        FailureCase{"ElementRecordMissingAfterALastLineWithoutLineEnd", listing_only(without_last_byte(one_short)), false,
                    report("read start: end of file", unit_1, "list io", "reading"),
                    {{"encuent.sal", encounter_listing},
                     {"orbitas.sal", without_last_byte(one_short)},
                     {orbit_file, orbit_header + record_1}}},
        FailureCase{"BadValueInASnapshotHead", listing_only(bad_head), false,
                    report("invalid integer: read unexpected character", unit_1, "list io", "reading"),
                    {{"encuent.sal", encounter_listing}, {"orbitas.sal", bad_head}, {orbit_file, orbit_header + record_1}}},
        FailureCase{"BadValueInAnElementRecord", listing_only(bad_element), false,
                    report("invalid number: incomprehensible list input", unit_1, "list io", "reading"),
                    {{"encuent.sal", encounter_listing},
                     {"orbitas.sal", bad_element},
                     {orbit_file, orbit_header + record_1}}},
        FailureCase{"HistoryFileMayOnlyBeRead",
                    [](const CaseDir& dir) {
                      dir.write("orbitas.sal", listing_head + snapshot_1);
                      dir.write(orbit_file, earlier_history);
                      dir.chmod(orbit_file, 0444);
                    },
                    true, report("list output start: can't write file", unit_2, "list io", "writing"),
                    {{"encuent.sal", encounter_listing},
                     {"orbitas.sal", listing_head + snapshot_1},
                     {orbit_file, earlier_history}}},
        FailureCase{"HistoryFileNameIsADirectory",
                    [](const CaseDir& dir) {
                      dir.write("orbitas.sal", listing_head + snapshot_1);
                      dir.make_directory(orbit_file);
                    },
                    false, report("open: Is a directory", unit_2, "list io", "reading"),
                    {{"encuent.sal", encounter_listing}, {"orbitas.sal", listing_head + snapshot_1}, {orbit_file, "<dir>"}}},
        FailureCase{"HistoryFileNameIsALinkToADirectory",
                    [](const CaseDir& dir) {
                      dir.write("orbitas.sal", listing_head + snapshot_1);
                      dir.make_directory("corridas");
                      dir.symlink("corridas", orbit_file);
                    },
                    false, report("open: Is a directory", unit_2, "list io", "reading"),
                    {{"corridas", "<dir>"},
                     {"encuent.sal", encounter_listing},
                     {"orbitas.sal", listing_head + snapshot_1},
                     {orbit_file, "<link>"}}},
        FailureCase{"ListingNameIsADirectory", [](const CaseDir& dir) { dir.make_directory("orbitas.sal"); }, false,
                    report("open: Is a directory", unit_1, "list io", "reading"),
                    {{"encuent.sal", encounter_listing}, {"orbitas.sal", "<dir>"}}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The system refusing the bytes of the orbit history file.

TEST(OrbitWriteFailure, FullDiskEndsTheRunBeforeTheEncounterPass) {
  CaseDir dir;
  const std::string listing = listing_head + snapshot_1 + snapshot_2;
  dir.write("orbitas.sal", listing);
  dir.write("encuent.sal", encounter_listing);
  dir.symlink("/dev/full", orbit_file);
  const RunResult r = run_objhist(dir, with_input(object_input));
  // The records wait in the unit's buffer until the unit is closed, after the
  // snapshot-head read that met the end of the listing.
  expect_abnormal_end(r, report("write: No space left on device", unit_2, "list io", "reading"));
  EXPECT_EQ(dir.contents(),
            (Files{{"encuent.sal", encounter_listing}, {"orbitas.sal", listing}, {orbit_file, "<link>"}}));
}

// The time of the k-th snapshot of a long listing (k from 0) in the listing's
// own text and as its F14.3 field.
std::string long_listing_time(int k) { return std::to_string(100000 + k) + ".25"; }
std::string long_listing_time_field(int k) { return "    " + std::to_string(100000 + k) + ".250"; }

const std::string long_listing_element = "   17  2.5  0.125  10.5  90.25  180.75  45.0\n";
const std::string long_listing_fields = text_records("    2.500000 0.125000  10.50  90.25 180.75  45.00   17\n");

TEST(OrbitWriteFailure, FileSizeLimitLeavesTheHistoryAtAWholeRecord) {
  if (running_windows_build()) GTEST_SKIP() << "file size limits are POSIX only";
  CaseDir dir;
  const int snapshots = 20000;  // about 1.4 MB of records, many buffers full
  std::string listing = listing_head;
  for (int k = 0; k < snapshots; ++k) listing += "  " + long_listing_time(k) + "  1\n" + long_listing_element;
  const std::string earlier = "corrida 1\n";  // 10 bytes
  dir.write("orbitas.sal", listing);
  dir.write("encuent.sal", encounter_listing);
  dir.write(orbit_file, earlier);
  RunOptions options = with_input(object_input);
  const long long limit = 100000;
  options.file_size_limit = limit;  // the file size signal at its default action, as a shell gives it
  const RunResult r = run_objhist(dir, options);
  // The records fill the unit's buffer many times over, so the system refuses
  // bytes at a record hand-over inside a formatted write.  The limit falls
  // inside a record: the file keeps the whole records before it.
  const long long whole_records = (limit - 10 - 69) / 69;
  ASSERT_NE((limit - 10 - 69) % 69, 0);
  std::string history = earlier + orbit_header;
  for (int k = 0; k < whole_records; ++k) history += long_listing_time_field(k) + long_listing_fields;
  ASSERT_EQ(history.size(), 99991u);
  expect_abnormal_end(r, report("write: File too large", unit_2, orbit_layout, "writing"));
  const Files left = dir.contents();
  EXPECT_EQ(left.size(), 3u);
  EXPECT_EQ(left.count(encounter_file), 0u);
  EXPECT_TRUE(left.count("encuent.sal") && left.at("encuent.sal") == encounter_listing);
  EXPECT_TRUE(left.count("orbitas.sal") && left.at("orbitas.sal") == listing);  // not shown on failure: 1 MB
  ASSERT_EQ(left.count(orbit_file), 1u);
  EXPECT_EQ(left.at(orbit_file).size(), history.size());
  EXPECT_EQ(left.at(orbit_file), history);
}

// ---------------------------------------------------------------------------
// A listing that may only be read.

TEST(OrbitListing, ReadOnlyListingIsReadNormally) {
  if (const std::string why = why_permission_cases_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  CaseDir dir;
  const std::string listing = listing_head + snapshot_1 + snapshot_2;
  dir.write("orbitas.sal", listing);
  dir.chmod("orbitas.sal", 0444);
  dir.write("encuent.sal", encounter_listing);
  dir.give_to_unprivileged_user();
  RunOptions options = with_input(object_input);
  options.unprivileged = true;
  const RunResult r = run_objhist(dir, options);
  expect_completed(r);
  EXPECT_EQ(dir.contents(), completed(listing, orbit_header + record_1 + record_2));
}

// ---------------------------------------------------------------------------
// A read error of the orbit listing is never taken for its end.

struct ListingReads {
  bool found = false;
  int first_read = 0;        // the number of the first read call on the listing, from 1
  long long first_size = 0;  // the bytes it gave
  int second_read = 0;       // the number of the next read call on the listing, 0 for none
};

// Runs the tool once under strace and finds, among all its read calls, the
// first one on the orbit listing.
ListingReads count_listing_reads(const std::string& listing, const std::map<std::string, std::string>& env) {
  ListingReads out;
  CaseDir log_dir;
  CaseDir dir;
  dir.write("orbitas.sal", listing);
  dir.write("encuent.sal", encounter_listing);
  RunOptions options = with_input(object_input);
  options.wrapper = {"strace", "-o", log_dir.file("trace"), "-e", "trace=open,openat,read"};
  options.environment = env;
  run_objhist(dir, options);
  std::ifstream log(log_dir.file("trace"));
  const std::regex open_line(R"(open(at)?\(.*"orbitas\.sal".*\) = (\d+))");
  const std::regex read_line(R"(^read\((\d+),.*\) = (-?\d+))");
  std::string line;
  int reads = 0;
  int listing_fd = -1;
  std::smatch m;
  while (std::getline(log, line)) {
    if (std::regex_search(line, m, open_line)) {
      listing_fd = std::stoi(m[2]);
    } else if (line.rfind("read(", 0) == 0) {
      ++reads;
      if (listing_fd >= 0 && std::regex_search(line, m, read_line) && std::stoi(m[1]) == listing_fd) {
        if (!out.found) {
          out.found = true;
          out.first_read = reads;
          out.first_size = std::stoll(m[2]);
        } else {
          out.second_read = reads;
          break;
        }
      }
    }
  }
  return out;
}

RunResult run_with_read_error(const CaseDir& dir, int read_number, const std::map<std::string, std::string>& env) {
  RunOptions options = with_input(object_input);
  options.wrapper = {"strace", "-o", "/dev/null", "-e", "trace=read",
                     "-e", "inject=read:error=EIO:when=" + std::to_string(read_number)};
  options.environment = env;
  return run_objhist(dir, options);
}

const std::map<std::string, std::string> strace_environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};

TEST(OrbitReadError, InTheLineSkip) {
  if (running_windows_build()) GTEST_SKIP() << "strace's fault injection reaches only a POSIX build";
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string listing = listing_head + snapshot_1 + snapshot_2;
  const ListingReads reads = count_listing_reads(listing, strace_environment);
  ASSERT_TRUE(reads.found);
  CaseDir dir;
  dir.write("orbitas.sal", listing);
  dir.write("encuent.sal", encounter_listing);
  const RunResult r = run_with_read_error(dir, reads.first_read, strace_environment);
  expect_abnormal_end(r, report("fmt: Input/output error", unit_1, "(A76)", "reading"));
  EXPECT_EQ(dir.contents(),
            (Files{{"encuent.sal", encounter_listing}, {"orbitas.sal", listing}, {orbit_file, orbit_header}}));
}

// A listing longer than one read of the tool, whose second read falls in the
// middle of a snapshot head: taken for the end of the listing, it would end
// the pass normally there.
TEST(OrbitReadError, InASnapshotHead) {
  if (running_windows_build()) GTEST_SKIP() << "strace's fault injection reaches only a POSIX build";
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  // One snapshot is a head line of 20 bytes and an element record of 45.
  const auto snapshot = [](int k) { return "  " + long_listing_time(k) + "       1\n" + long_listing_element; };
  ASSERT_EQ(snapshot(0).size(), 20u + 45u);
  const int snapshots = 60000;  // about 4 MB
  std::string body;
  for (int k = 0; k < snapshots; ++k) body += snapshot(k);

  const ListingReads probe = count_listing_reads(listing_head + body, strace_environment);
  ASSERT_TRUE(probe.found);
  ASSERT_NE(probe.second_read, 0);
  ASSERT_GT(probe.first_size, 1000);
  ASSERT_LT(probe.first_size, static_cast<long long>(body.size()) / 2);
  // Pad the first header line so that the first read ends 10 bytes into the
  // head line of a snapshot.
  const long long r = probe.first_size;
  const long long base = static_cast<long long>(listing_head.size());
  long long pad = (r - base - 10) % 65;
  if (pad < 0) pad += 65;
  const std::string listing = std::string(static_cast<std::size_t>(pad), ' ') + listing_head + body;
  const long long cut_snapshot = (r - base - pad) / 65;  // the snapshot whose head the read cuts
  ASSERT_EQ((r - base - pad) % 65, 10);

  CaseDir dir;
  dir.write("orbitas.sal", listing);
  dir.write("encuent.sal", encounter_listing);
  const RunResult result = run_with_read_error(dir, probe.second_read, strace_environment);
  expect_abnormal_end(result, report("list in: Input/output error", unit_1, "list io", "reading"));
  std::string history = orbit_header;
  for (long long k = 0; k < cut_snapshot; ++k) history += long_listing_time_field(static_cast<int>(k)) + long_listing_fields;
  const Files left = dir.contents();
  EXPECT_EQ(left.size(), 3u);
  EXPECT_EQ(left.count(encounter_file), 0u);
  ASSERT_EQ(left.count(orbit_file), 1u);
  EXPECT_EQ(left.at(orbit_file).size(), history.size());
  EXPECT_TRUE(left.at(orbit_file) == history);
  EXPECT_TRUE(left.count("orbitas.sal") && left.at("orbitas.sal") == listing);
}

// The same in the middle of an element record.
TEST(OrbitReadError, InAnElementRecord) {
  if (running_windows_build()) GTEST_SKIP() << "strace's fault injection reaches only a POSIX build";
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  // One snapshot of object 17 and of many others, longer than one read.
  std::string listing = listing_head + "   1000.0  80001\n" + "   17   2.5  0.125  10.5  90.25  180.75  45.0\n";
  for (int k = 0; k < 80000; ++k) listing += "   23   9.5000   0.9000   1.00   1.00   1.00   1.00\n";
  const ListingReads probe = count_listing_reads(listing, strace_environment);
  ASSERT_TRUE(probe.found);
  ASSERT_NE(probe.second_read, 0);
  ASSERT_LT(probe.first_size, static_cast<long long>(listing.size()));
  CaseDir dir;
  dir.write("orbitas.sal", listing);
  dir.write("encuent.sal", encounter_listing);
  const RunResult r = run_with_read_error(dir, probe.second_read, strace_environment);
  expect_abnormal_end(r, report("list in: Input/output error", unit_1, "list io", "reading"));
  const Files left = dir.contents();
  EXPECT_EQ(left.size(), 3u);
  EXPECT_EQ(left.count(encounter_file), 0u);
  ASSERT_EQ(left.count(orbit_file), 1u);
  EXPECT_EQ(left.at(orbit_file), orbit_header + record_1);
}

}  // namespace
