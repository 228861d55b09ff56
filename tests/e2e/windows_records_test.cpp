// The record ends of the platform, seen from outside: every record the tool
// writes (the dialogue and both history files) ends with the platform's text
// line end, LF on POSIX and CR LF on Windows; listings and standard input
// read alike with LF and with CR LF record ends; a 0x1A byte ends a listing
// and standard input; a history file written by an earlier run, on this
// platform or on another, is appended to unchanged; and the failure report
// has the platform's line ends.  The same cases run against the native tool
// and against objhist.exe under wine (running_windows_build() chooses).
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_tool.h"

using namespace testing_support;

namespace {

// Lines joined with a given line end, for the listings and the input.
std::string lines_with(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const auto& line : lines) out += line + end;
  return out;
}

const std::vector<std::string> dialogue_lines = {
    " Este programa lee los archivos orbitas.sal",
    " y encuent.sal",
    "",
    " Ingrese el numero de objeto",
};

const std::string orbit_header_line = orbit_header_text;
const std::string encounter_header_line = encounter_header_text;

// Object 17 is in the first two snapshots and not in the third, which ends
// the orbit pass; it is the particle of the first encounter and the planet
// of the third.
const std::vector<std::string> orbit_lines = {
    "orbit listing header one",
    "orbit listing header two",
    "1000.0 2",
    "17 2.5 0.125 10.5 90.25 180.75 45.0",
    "3 1.0 0.5 1.0 2.0 3.0 4.0",
    "",
    "2000.0 1",
    "17 2.75 0.25 11.5 91.25 181.75 46.0",
    "3000.0 1",
    "3 1 1 1 1 1 1",
};
const std::vector<std::string> encounter_lines = {
    "encounter listing header",
    "1234.5 3.5 12.5 -0.0625 3 17",
    "1300.0 1.0 2.0 0.5 4 5",
    "",
    "1400.25 10.0 1.25 0.125 17 9",
};

const std::vector<std::string> orbit_records = {
    orbit_header_line,
    "      1000.000    2.500000 0.125000  10.50  90.25 180.75  45.00   17",
    "      2000.000    2.750000 0.250000  11.50  91.25 181.75  46.00   17",
};
const std::vector<std::string> encounter_records = {
    encounter_header_line,
    "      1234.500    3.5 12.50  -0.0625    3   17",
    "      1400.250   10.0  1.25   0.1250   17    9",
};

// The failure report's lines as standard error shows them: LF line ends on
// POSIX; CR LF on Windows, where the C runtime's abnormal end may add a text
// of its own after the report.
void expect_report(const RunResult& r, const std::vector<std::string>& lines) {
  const std::string expected = records(lines);
  if (running_windows_build()) {
    EXPECT_EQ(r.err.substr(0, expected.size()), expected) << "standard error: " << r.err;
  } else {
    EXPECT_EQ(r.err, expected);
  }
  EXPECT_TRUE(ended_abnormally(r)) << "exited " << r.exited << " status " << r.exit_code << " signal " << r.signal;
}

void expect_normal_end(const RunResult& r) {
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(PlatformRecords, DialogueRecordsEndWithThePlatformLineEnd) {
  CaseDir dir;
  dir.write("orbitas.sal", lines_with({"h1", "h2"}, "\n"));
  dir.write("encuent.sal", lines_with({"h"}, "\n"));
  const RunResult r = run_objhist(dir, with_input("17\n"));
  EXPECT_EQ(r.out, records(dialogue_lines));
  expect_normal_end(r);
}

// The listings and the object number with each kind of record end give the
// same history files, byte for byte, whose records end with the platform's
// line end.
struct LineEndCase {
  const char* name;
  std::string listing_end;
  std::string input;
};

void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

class ListingLineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(ListingLineEnds, GiveTheSameHistoryFiles) {
  const LineEndCase& c = GetParam();
  CaseDir dir;
  const std::string orbit = lines_with(orbit_lines, c.listing_end);
  const std::string encounter = lines_with(encounter_lines, c.listing_end);
  dir.write("orbitas.sal", orbit);
  dir.write("encuent.sal", encounter);
  const RunResult r = run_objhist(dir, with_input(c.input));
  EXPECT_EQ(r.out, records(dialogue_lines));
  expect_normal_end(r);
  const std::map<std::string, std::string> expected = {
      {"enc0017.dat", records(encounter_records)},
      {"encuent.sal", encounter},
      {"evo0017.dat", records(orbit_records)},
      {"orbitas.sal", orbit},
  };
  EXPECT_EQ(dir.contents(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    RecordEnds, ListingLineEnds,
    ::testing::Values(LineEndCase{"Lf", "\n", "17\n"}, LineEndCase{"CrLf", "\r\n", "17\r\n"},
                      // The number after an empty CR LF line, with blanks
                      // around it.
                      LineEndCase{"CrLfInputAfterEmptyLine", "\r\n", "\r\n  17  \r\n"}),
    [](const ::testing::TestParamInfo<LineEndCase>& info) { return std::string(info.param.name); });

TEST(PlatformRecords, MixedRecordEndsInOneListingReadAlike) {
  // CR LF and LF records in one listing, and a CR LF pair that a list read
  // must see as one record end even between two values of one record.
  CaseDir dir;
  const std::string orbit =
      "orbit listing header one\r\norbit listing header two\n1000.0\r\n2\n"
      "17 2.5 0.125 10.5 90.25 180.75 45.0\r\n3 1.0 0.5 1.0 2.0 3.0 4.0\n\r\n"
      "2000.0 1\r\n17 2.75 0.25 11.5\r\n91.25 181.75 46.0\n3000.0 1\r\n3 1 1 1 1 1 1\r\n";
  const std::string encounter =
      "encounter listing header\r\n1234.5 3.5 12.5 -0.0625 3 17\n1300.0 1.0 2.0 0.5 4 5\r\n"
      "1400.25 10.0 1.25\r\n0.125 17 9";
  dir.write("orbitas.sal", orbit);
  dir.write("encuent.sal", encounter);
  const RunResult r = run_objhist(dir, with_input("17\r\n"));
  expect_normal_end(r);
  EXPECT_EQ(dir.read("evo0017.dat"), records(orbit_records));
  EXPECT_EQ(dir.read("enc0017.dat"), records(encounter_records));
}

TEST(PlatformRecords, LoneCarriageReturnIsNoRecordEnd) {
  // A CR that no LF follows is an ordinary character: after the last value
  // of a snapshot head it is skipped with the rest of the line, but inside
  // an element record it is no separator and ends the run.
  CaseDir dir;
  dir.write("orbitas.sal", "h1\r\nh2\r\n1000.0 1\r\r\n17\r2.5 0.125 10.5 90.25 180.75 45.0\r\n");
  dir.write("encuent.sal", "h\r\n");
  const RunResult r = run_objhist(dir, with_input("17\r\n"));
  expect_report(r, {"invalid number: incomprehensible list input", "apparent state: unit 1 named orbitas.sal",
                    "last format: list io", "lately reading sequential formatted external IO"});
  EXPECT_EQ(dir.read("evo0017.dat"), records({orbit_header_line}));
  EXPECT_FALSE(dir.exists("enc0017.dat"));
}

// A 0x1A byte reads as the end of the listing: nothing after it is read,
// whatever it holds.
struct SubstituteCase {
  const char* name;
  std::string orbit;
  std::string encounter;
  std::vector<std::string> orbit_history;
  std::vector<std::string> encounter_history;
};

void PrintTo(const SubstituteCase& c, std::ostream* os) { *os << c.name; }

class SubstituteEndsListing : public ::testing::TestWithParam<SubstituteCase> {};

TEST_P(SubstituteEndsListing, NothingAfterItIsRead) {
  const SubstituteCase& c = GetParam();
  CaseDir dir;
  dir.write("orbitas.sal", c.orbit);
  dir.write("encuent.sal", c.encounter);
  const RunResult r = run_objhist(dir, with_input("17\r\n"));
  expect_normal_end(r);
  EXPECT_EQ(dir.read("evo0017.dat"), records(c.orbit_history));
  EXPECT_EQ(dir.read("enc0017.dat"), records(c.encounter_history));
  EXPECT_EQ(dir.read("orbitas.sal"), c.orbit);
  EXPECT_EQ(dir.read("encuent.sal"), c.encounter);
}

INSTANTIATE_TEST_SUITE_P(
    RecordEnds, SubstituteEndsListing,
    ::testing::Values(
        // After a whole record, with records of the object after it.
        SubstituteCase{"AfterRecords",
                       "h1\r\nh2\r\n1000.0 1\r\n17 2.5 0.125 10.5 90.25 180.75 45.0\r\n\x1a"
                       "2000.0 1\r\n17 2.75 0.25 11.5 91.25 181.75 46.0\r\n",
                       "h\r\n1234.5 3.5 12.5 -0.0625 3 17\r\n\x1a"
                       "1400.25 10.0 1.25 0.125 17 9\r\n",
                       {orbit_header_line, orbit_records[1]},
                       {encounter_header_line, encounter_records[1]}},
        // Between the two values of a snapshot head, and in the middle of
        // an encounter record: the read ends there, and the half-read
        // encounter record is not copied.
        SubstituteCase{"InsideARecord",
                       "h1\nh2\n1000.0 1\n17 2.5 0.125 10.5 90.25 180.75 45.0\n2000.0\x1a 1\n"
                       "17 2.75 0.25 11.5 91.25 181.75 46.0\n",
                       "h\n1234.5 3.5 12.5 -0.0625 3 17\n1400.25 10.0 1.25\x1a 0.125 17 9\n",
                       {orbit_header_line, orbit_records[1]},
                       {encounter_header_line, encounter_records[1]}},
        // Right after the last value of a last record without its record
        // end: that record is read and copied.
        SubstituteCase{"AfterTheLastValue",
                       "h1\nh2\n1000.0 1\n17 2.5 0.125 10.5 90.25 180.75 45.0\x1a\n3000.0 0\n",
                       "h\n1234.5 3.5 12.5 -0.0625 3 17\x1a",
                       {orbit_header_line, orbit_records[1]},
                       {encounter_header_line, encounter_records[1]}}),
    [](const ::testing::TestParamInfo<SubstituteCase>& info) { return std::string(info.param.name); });

TEST(PlatformRecords, SubstituteOnStandardInputIsTheEndOfInput) {
  // Ctrl-Z typed before the number, as a Windows console ends its input.
  CaseDir dir;
  dir.write("orbitas.sal", "h1\nh2\n");
  dir.write("encuent.sal", "h\n");
  const RunResult r = run_objhist(dir, with_input("\r\n\x1a" "17\r\n"));
  EXPECT_EQ(r.out, records(dialogue_lines));
  expect_report(r, {"list in: end of file", "apparent state: unit 5 (unnamed)", "last format: list io",
                    "lately reading sequential formatted external IO"});
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"encuent.sal", "orbitas.sal"}));
}

// A history file written by an earlier run gets this run's records after
// its last byte; nothing before changes.
TEST(PlatformRecords, SecondRunAppendsToTheHistoryFilesOfTheFirst) {
  CaseDir dir;
  dir.write("orbitas.sal", lines_with(orbit_lines, "\r\n"));
  dir.write("encuent.sal", lines_with(encounter_lines, "\n"));
  const RunResult first = run_objhist(dir, with_input("17\n"));
  expect_normal_end(first);
  ASSERT_EQ(dir.read("evo0017.dat"), records(orbit_records));
  const RunResult second = run_objhist(dir, with_input("17\r\n"));
  expect_normal_end(second);
  EXPECT_EQ(dir.read("evo0017.dat"), records(orbit_records) + records(orbit_records));
  EXPECT_EQ(dir.read("enc0017.dat"), records(encounter_records) + records(encounter_records));
}

TEST(PlatformRecords, HistoryFilesWithOtherRecordEndsKeepTheirBytes) {
  // Files from another platform (LF ends), with CR LF records, and ending in
  // a line without its record end: that line gets this platform's record
  // end, this run's header record starts a line of its own, and every
  // earlier byte stays as it was.
  CaseDir dir;
  dir.write("orbitas.sal", lines_with(orbit_lines, "\n"));
  dir.write("encuent.sal", lines_with(encounter_lines, "\r\n"));
  const std::string old_orbit = orbit_header_line + "\n" + orbit_records[1] + "\n";
  const std::string old_encounter = encounter_header_line + "\r\n" + encounter_records[1] + "\r\n  partial";
  dir.write("evo0017.dat", old_orbit);
  dir.write("enc0017.dat", old_encounter);
  const RunResult r = run_objhist(dir, with_input("17\n"));
  expect_normal_end(r);
  EXPECT_EQ(dir.read("evo0017.dat"), old_orbit + records(orbit_records));
  EXPECT_EQ(dir.read("enc0017.dat"), old_encounter + record_end() + records(encounter_records));
}

// Failures show the report with the platform's line ends, and the files
// hold every whole record written before.
TEST(PlatformRecords, ReportAfterTheOrbitHeaderRecordWasWritten) {
  // The orbit listing is missing: it is created empty, the header record
  // reaches the history file, and the first line skip meets the end.
  CaseDir dir;
  const RunResult r = run_objhist(dir, with_input("17\r\n"));
  EXPECT_EQ(r.out, records(dialogue_lines));
  expect_report(r, {"fmt: end of file", "apparent state: unit 1 named orbitas.sal", "last format: (A76)",
                    "lately reading sequential formatted external IO"});
  const std::map<std::string, std::string> expected = {
      {"evo0017.dat", records({orbit_header_line})},
      {"orbitas.sal", ""},
  };
  EXPECT_EQ(dir.contents(), expected);
}

TEST(PlatformRecords, ElementRecordMissingAfterCopiedRecords) {
  CaseDir dir;
  dir.write("orbitas.sal", "h1\r\nh2\r\n1000.0 2\r\n17 2.5 0.125 10.5 90.25 180.75 45.0\r\n");
  dir.write("encuent.sal", "h\r\n");
  const RunResult r = run_objhist(dir, with_input("17\n"));
  expect_report(r, {"list in: end of file", "apparent state: unit 1 named orbitas.sal", "last format: list io",
                    "lately reading sequential formatted external IO"});
  EXPECT_EQ(dir.read("evo0017.dat"), records({orbit_header_line, orbit_records[1]}));
  EXPECT_FALSE(dir.exists("enc0017.dat"));
}

TEST(PlatformRecords, HistoryNameThatIsADirectoryIsRefusedAtOpen) {
  CaseDir dir;
  dir.write("orbitas.sal", lines_with(orbit_lines, "\r\n"));
  dir.write("encuent.sal", lines_with(encounter_lines, "\r\n"));
  dir.make_directory("evo0017.dat");
  const RunResult r = run_objhist(dir, with_input("17\n"));
  expect_report(r, {"open: Is a directory", "apparent state: unit 2 named evo0017.dat", "last format: list io",
                    "lately reading sequential formatted external IO"});
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"encuent.sal", "evo0017.dat", "orbitas.sal"}));
}

TEST(PlatformRecords, RefusedNumberReportWithPlatformLineEnds) {
  CaseDir dir;
  const RunResult r = run_objhist(dir, with_input("12000\r\n"));
  EXPECT_EQ(r.out, records(dialogue_lines));
  expect_report(r, {"object number: out of range 0 to 9999", "apparent state: unit 5 (unnamed)",
                    "last format: list io", "lately reading sequential formatted external IO"});
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
