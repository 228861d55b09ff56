// What objhist-all tells its user: failure messages, the list of --list and
// the summary line.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "batch/messages.h"
#include "support/in_process.h"

namespace {

using namespace batch;

// Checks the exact text, line ends included, that the message functions give for a failure, a
// signal, the object list and the summary. Listing failures need the fixture, since the message
// takes its line number and text from the file on disk; the other texts come from the arguments
// alone.
class Messages : public testing_support::RecordIoTest {};

TEST_F(Messages, ListingFailureWithItsLine) {
  write_file("orbitas.sal", " h1\n h2\n 1.0 1\n 17 2.5\tten 1 1 1 1\n");
  RecordIoFailure failure{"invalid number: incomprehensible list input", 1, "orbitas.sal", 26};
  EXPECT_EQ(listing_failure_message(failure),
            "objhist-all: orbitas.sal, line 4: invalid number: incomprehensible list input\n"
            "  \" 17 2.5\\tten 1 1 1 1\"\n");
  // At the end of the file, after its last line: no text to show.
  failure = RecordIoFailure{"list in: end of file", 1, "orbitas.sal", 40};
  // The file has 35 bytes, so place 40 is past its end and counts as the line after the fourth
  // record end.
  EXPECT_EQ(listing_failure_message(failure), "objhist-all: orbitas.sal, line 5: list in: end of file\n");
}

TEST_F(Messages, ListingFailureWithoutAPlace) {
  // An open that failed, or a listing without byte positions (a pipe).
  const RecordIoFailure failure{"open: Permission denied", 1, "encuent.sal", -1};
  // A place of -1 leaves out both line and text; this test writes no listing.
  EXPECT_EQ(listing_failure_message(failure), "objhist-all: encuent.sal: open: Permission denied\n");
}

TEST(MessageTexts, HistoryFailureAndSignals) {
  EXPECT_EQ(history_failure_message({"evo0017.dat", "write: File too large"}),
            "objhist-all: evo0017.dat: write: File too large\n");
  EXPECT_EQ(signal_message(SIGINT), "objhist-all: interrupted\n");
  EXPECT_EQ(signal_message(SIGTERM), "objhist-all: terminated\n");
}

TEST(MessageTexts, ObjectList) {
  std::vector<ObjectRun> runs(3);
  runs[0].orbit_records = 10000;
  runs[1].encounter_records = 12345678901ull;
  // Runs pair with numbers by position, so this is object 17. The count needs more than 32 bits,
  // and its eleven digits are written whole, one character past the other rows.
  EXPECT_EQ(object_list({0, 17, 9999}, runs),
            "object      orbit  encounter\n"
            "     0      10000          0\n"
            "    17          0 12345678901\n"
            "  9999          0          0\n");
}

struct SummaryCase {
  RunCounts counts;
  std::string line;
};

TEST(MessageTexts, Summary) {
  // Only 1 takes the singular; 0 takes the plural. The third value turns the count of numbers
  // passed over into "more than", and a false fourth value leaves the history files and records
  // out of the line.
  const std::vector<SummaryCase> cases = {
      {{1, 0, false, true, 2, 3}, "1 object, 2 history files, 3 records written\n"},
      {{2, 0, false, true, 1, 1}, "2 objects, 1 history file, 1 record written\n"},
      {{0, 0, false, true, 0, 0}, "0 objects, 0 history files, 0 records written\n"},
      {{5, 1, false, true, 10, 20},
       "5 objects (1 number outside 0 to 9999 passed over), 10 history files, 20 records written\n"},
      {{5, 65536, true, true, 10, 20},
       "5 objects (more than 65536 numbers outside 0 to 9999 passed over), 10 history files, 20 records written\n"},
      {{3, 0, false, false, 0, 0}, "3 objects\n"},
  };
  for (const SummaryCase& c : cases) EXPECT_EQ(summary(c.counts), c.line);
}

}  // namespace
