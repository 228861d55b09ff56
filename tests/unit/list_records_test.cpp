// List reads and list writes inside the test process: the free-form input
// grammar, the end of file with and without an end-of-file branch, the
// failure report of every list-read failure, and the 80-column rule of the
// list write.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "recio/listread/list_records.h"
#include "recio/stream/units.h"
#include "support/in_process.h"

namespace {

using recio::EndBranch;
using recio::ReadStatus;
using testing_support::failure_report_of;
using testing_support::RecordIoTest;

// The whole failure report of a failure of a list read on unit 1.
std::string report_for(const std::string& cause, const std::string& file = "listing.sal") {
  // The result is compared as one whole string, so its line breaks and the file name must match
  // exactly. A case that opens another name, such as missing.sal, has to pass it. The last line
  // says reading, so a failed write can't use this helper.
  return cause + "\napparent state: unit 1 named " + file +
         "\nlast format: list io\nlately reading sequential formatted external IO\n";
}

// ---------------------------------------------------------------------------
// A read: its items (kind and value before the read) and what it gives.

enum class Kind { integer, real };
// One double carries the starting value for both kinds, which loses nothing because a double holds
// every 32-bit integer exactly. The start also serves as the expected value of an item the read
// leaves alone.
struct Slot {
  Kind kind;
  double start;
};
// The tables mostly start integers at -7 and reals at 99.5, values their listings don't produce,
// so an item that was wrongly left alone or wrongly overwritten shows up.
Slot I(double start) { return Slot{Kind::integer, start}; }
Slot D(double start) { return Slot{Kind::real, start}; }

// The value an item holds after the read; kept: the read gave it no value.
using Want = std::optional<double>;
const Want kept = std::nullopt;

// A read is one of two sorts, told apart by cause. With an empty cause the read must return, and
// want and status are checked. With a cause the read must end the run, and want and status are
// ignored. The branch is passed on in both.
struct Read {
  std::vector<Slot> items;
  EndBranch branch;
  std::vector<Want> want;  // checked when the read returns
  ReadStatus status;
  std::string cause;  // the cause line when the read ends the run
};

// The defaults describe a plain read without an end-of-file branch. A case that names
// EndBranch::taken here and still expects ok states that the read met no reportable end of file,
// as for the listing "7" read for one integer.
Read gives(std::vector<Slot> items, std::vector<Want> want, EndBranch branch = EndBranch::none,
           ReadStatus status = ReadStatus::ok) {
  return Read{std::move(items), branch, std::move(want), status, {}};
}
// Reaching the end does not mean that nothing was stored. For "7 x" the wanted values are {7},
// because the item got its value before the end was reported, while "1.5" read for two items wants
// {1.5, kept}.
Read at_end(std::vector<Slot> items, std::vector<Want> want) {
  return gives(std::move(items), std::move(want), EndBranch::taken, ReadStatus::end_of_file);
}
// The wanted values stay empty because make returns before looking at the items, so whatever was
// stored ahead of the failure is not checked.
Read fails(std::vector<Slot> items, std::string cause, EndBranch branch = EndBranch::none) {
  return Read{std::move(items), branch, {}, ReadStatus::ok, std::move(cause)};
}

// One listing and the reads made on it in turn.
struct ReadCase {
  // It becomes part of the GoogleTest test name, so it may hold just letters, digits and
  // underscores and must be unique within its table. Different tables may share a name, as
  // EmptyListing does, since each table is instantiated under its own prefix.
  std::string name;
  std::string input;
  std::vector<Read> reads;
};
// GoogleTest finds this overload through the argument's type and calls it when it describes a
// parameter. Without it a description would fall back on the raw bytes of the object.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
std::string case_name(const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

// Seventeen significant digits are enough to tell any two different doubles apart, so a mismatch
// in the last bit is visible in the message. The suffix makes the sign explicit, which matters
// where the two values are zeros of opposite sign.
std::string shown(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v << (std::signbit(v) ? " (sign bit set)" : "");
  return s.str();
}

class ListReadTest : public RecordIoTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
  // Makes one read; false when it ended the run.
  bool make(const Read& read) {
    const std::size_t n = read.items.size();
    // The three containers get their full size before items are bound to their elements and don't
    // grow afterwards, so the elements stay where they are while the read stores through the
    // items. Index i means the same item in each; the number container of the other kind is left
    // unused at that index.
    std::vector<std::int32_t> integers(n);
    std::vector<double> reals(n);
    // A deque is used because std::vector<bool> packs its elements into bits and can't hand out a
    // real bool reference, which the flag passed to recio::item needs.
    std::deque<bool> given(n, false);
    std::vector<recio::ListItem> items;
    for (std::size_t i = 0; i < n; ++i) {
      if (read.items[i].kind == Kind::integer) {
        integers[i] = static_cast<std::int32_t>(read.items[i].start);
        items.push_back(recio::item(integers[i], given[i]));
      } else {
        reals[i] = read.items[i].start;
        items.push_back(recio::item(reals[i], given[i]));
      }
    }
    // A read that must fail runs inside failure_report_of, which gives back the report of the
    // ended run as text. Returning false tells the caller that no further read can follow on this
    // unit.
    if (!read.cause.empty()) {
      const std::string report = failure_report_of(
          [&] { recio::list_read(1, items.data(), items.size(), read.branch); });
      EXPECT_EQ(report, report_for(read.cause));
      return false;
    }
    const ReadStatus status = recio::list_read(1, items.data(), items.size(), read.branch);
    EXPECT_EQ(status, read.status);
    // This is an expectation and not an assertion because GoogleTest's fatal assertions can't be
    // used in a function that returns a value. The loop below is therefore bounded by both sizes,
    // so a case with too few wanted values is reported without indexing past its end.
    EXPECT_EQ(read.want.size(), n) << "the case is written wrong";
    for (std::size_t i = 0; i < n && i < read.want.size(); ++i) {
      const Want& want = read.want[i];
      // The flag tells a null field from a value that happens to equal the start. In
      // RepeatedNullsAtLineEnd both items start at 0 and must be kept, so the stored number alone
      // could not show whether the read had assigned a zero.
      EXPECT_EQ(given[i], want.has_value()) << "item " << i + 1 << ": given";
      // An item without a wanted value must still hold its start, so a null field is checked
      // twice: by its flag and by its unchanged number.
      const double expected = want.value_or(read.items[i].start);
      if (read.items[i].kind == Kind::integer) {
        EXPECT_EQ(integers[i], static_cast<std::int32_t>(expected)) << "item " << i + 1;
      } else {
        // The bits are compared because 0.0 == -0.0 is true. Comparing values would let "-0.0"
        // read as negative zero pass, while the grammar cases demand positive zero.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(reals[i]), std::bit_cast<std::uint64_t>(expected))
            << "item " << i + 1 << ": expected " << shown(expected) << ", got " << shown(reals[i]);
      }
    }
    return true;
  }
};

// The reads share one open listing, so each starts where the one before left off. That is how the
// cases show which text a read dropped: for "4 /\n8\n" the second read must give 8.
TEST_P(ListReadTest, Reads) {
  const ReadCase& c = GetParam();
  open_listing(c.input);
  for (std::size_t r = 0; r < c.reads.size(); ++r) {
    SCOPED_TRACE("read " + std::to_string(r + 1) + " of the listing");
    if (!make(c.reads[r])) {
      // A failing read has to be the last of its case. Reads listed after it would not be made,
      // and this check reports such a case instead of letting it pass.
      EXPECT_EQ(r + 1, c.reads.size()) << "the case is written wrong";
      break;
    }
  }
}

const double inf = std::numeric_limits<double>::infinity();
// It is written as a double because wanted values are doubles, and it converts back to the integer
// exactly. It stands for two outcomes in the tables: the number -2147483648 itself, and the value
// stored for a number outside the 32-bit range.
const double int_min = -2147483648.0;
// Spells out digit counts that sit right at a limit. A repetition count of "1" + zeros(39) has 40
// digits and is accepted, whereas "1" + zeros(40) has 41 and ends the run.
std::string zeros(std::size_t n) { return std::string(n, '0'); }

// ---------------------------------------------------------------------------
// The grammar: values read, values kept.

const std::vector<ReadCase> grammar_cases = {
    {"LongLineOfBlanksBeforeValue", std::string(300000, ' ') + "5\n", {gives({I(-7)}, {5})}},
    {"LongRestOfLineDropped", "5 " + std::string(600000, 'x') + "\n6\n", {gives({I(-7)}, {5}), gives({I(-7)}, {6})}},
    {"RestOfLineDropped", "  42  17\n8\n", {gives({I(-7)}, {42}), gives({I(-7)}, {8})}},
    {"BlanksTabsAndCommaWithBlanks", "\t+7\t,\t 17 ,-3\n", {gives({I(-7), I(-7), I(-7)}, {7, 17, -3})}},
    {"EmptyAndBlankLinesSkipped", "\n   \n\t\n\n  9\n", {gives({I(-7)}, {9})}},
    {"ReadSpansLinesAndConsumesThemAll",
     "5 1.0 0.1\n2.0 3.0 4.0 5.0\n8\n",
     {gives({I(-7), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5)}, {5, 1.0, 0.1, 2.0, 3.0, 4.0, 5.0}),
      gives({I(-7)}, {8})}},
    // Integers: a bare sign starts an exponent, the value is truncated toward
    // zero, and anything outside the 32-bit range stores -2147483648.
    {"BareSignExponentIntoInteger", "1+3 12-1 -15-1 15-1 21474836470-1\n",
     {gives({I(-7), I(-7), I(-7), I(-7), I(-7)}, {1000, 1, -1, 1, 2147483647})}},
    {"IntegerRange", "2147483647 2147483648 -2147483649 -2147483648 1+10 -1+10 1+400 -1+400\n",
     {gives({I(-7), I(-7), I(-7), I(-7), I(-7), I(-7), I(-7), I(-7)},
            {2147483647, int_min, int_min, int_min, int_min, int_min, int_min, int_min})}},
    {"DoubleForms", "1e3 1E+3 1d3 1D3 1000. +1000 .5 1.5+3 1e0000000000003 -2.5d-1 7\n",
     {gives({D(99.5), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5)},
            {1000.0, 1000.0, 1000.0, 1000.0, 1000.0, 1000.0, 0.5, 1500.0, 1000.0, -0.25, 7.0})}},
    {"SignedExponentEndsTheValue", "1.0-2.0\n", {gives({D(99.5), D(99.5)}, {0.01, 0.0})}},
    {"LetterAfterLastValueDropped", "1.5q3\n8\n", {gives({D(99.5)}, {1.5}), gives({I(-7)}, {8})}},
    {"NegativeZeroIsPositiveZero", "-0.0 -0 -000.000e5 -.0\n",
     {gives({D(99.5), D(99.5), D(99.5), D(99.5)}, {0.0, 0.0, 0.0, 0.0})}},
    {"OverflowIsInfinite", "1e400 -1e400 1d99999999 -1.5+99999999 1-99999999\n",
     {gives({D(99.5), D(99.5), D(99.5), D(99.5), D(99.5)}, {inf, -inf, inf, -inf, 0.0})}},
    {"PlainForms", "1e1234567 1E-1234567 1234567890123456789 -0 007 -2147483648 2147483648 -12345\n",
     {gives({D(99.5), D(99.5), D(99.5), I(-7), I(-7), I(-7), I(-7), I(-7)},
            {inf, 0.0, 1234567890123456789.0, 0, 7, int_min, int_min, -12345})}},
    {"TwentyDigitMantissa", "98765432109876543210\n", {gives({D(99.5)}, {98765432109876543210.0})}},
    {"PlainIntegersOutOfRange", "2147483649 -2147483649 9999999999999999999\n",
     {gives({I(-7), I(-7), I(-7)}, {int_min, int_min, int_min})}},
    // Only 40 significant digits are held: the 41st digit here would round
    // the value up; without it the value lies halfway and goes to even.
    {"FortyDigitsHeldTheRestDropped", "9007199254740993." + zeros(24) + "1\n",
     {gives({D(99.5)}, {9007199254740992.0})}},
    {"DigitsBeyondFortyRaiseTheExponent", "12345678901234567890123456789012345678901234\n",
     {gives({D(99.5)}, {1234567890123456789012345678901234567890e4})}},
    {"LeadingZerosAreNotSignificant",
     zeros(50) + "7 " + zeros(50) + "1.5 0." + zeros(45) + "15\n",
     {gives({I(-7), D(99.5), D(99.5)}, {7, 1.5, 1.5e-46})}},
    // Null fields.
    {"NullBetweenCommas", "1,,3\n", {gives({I(-7), I(-7), I(-7)}, {1, kept, 3})}},
    {"NullBetweenCommasWithBlanks", "1 , , 3\n", {gives({I(-7), I(-7), I(-7)}, {1, kept, 3})}},
    {"LeadingCommaIsNull", ",2\n", {gives({I(-7), I(-7)}, {kept, 2})}},
    {"CommaAtLineEndThenCommaAtLineStart", "1,\n,3\n", {gives({I(-7), I(-7), I(-7)}, {1, kept, 3})}},
    {"LonePointAndLoneSignsAreNull", ".,-,+/\n6\n",
     {gives({D(99.5), I(-7), I(-7), I(-7)}, {kept, kept, kept, kept}), gives({I(-7)}, {6})}},
    // Slashes.
    {"SlashLeavesTheRestAndDropsTheLine", "4 /\n8\n",
     {gives({I(-7), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5)}, {4, kept, kept, kept, kept, kept, kept}),
      gives({I(-7)}, {8})}},
    {"SlashAfterCommaAndTextAfterSlashDropped", "1,/ 5\n9\n",
     {gives({I(-7), I(-7)}, {1, kept}), gives({I(-7)}, {9})}},
    {"SlashFirst", "/5\n", {gives({I(-7)}, {kept})}},
    // Repetition counts.
    {"RepeatedValueThenNextField", "3*2.5 9\n", {gives({D(99.5), D(99.5), D(99.5), D(99.5)}, {2.5, 2.5, 2.5, 9.0})}},
    {"CommaAfterRepeatedValueAtItsLastRepetition", "3*2.5,,7\n",
     {gives({D(99.5), D(99.5), D(99.5), D(99.5), D(99.5)}, {2.5, 2.5, 2.5, kept, 7.0})}},
    {"RepeatedNullsAtLineEnd", "2*\n", {gives({I(0), I(0)}, {kept, kept})}},
    {"RepeatedNullsBeforeBlank", "2* 7\n", {gives({I(-7), I(-7), I(-7)}, {kept, kept, 7})}},
    {"RepeatedValueIntoDoubleThenInteger", "2*1.5\n", {gives({D(99.5), I(-7)}, {1.5, 1})}},
    {"SignedCountAndSignedValue", "+2*-3\n", {gives({I(-7), I(-7)}, {-3, -3})}},
    {"CountWithLeadingZeros", "003*4 8\n", {gives({I(-7), I(-7), I(-7), I(-7)}, {4, 4, 4, 8})}},
    {"RepeatedNullsBeforeComma", "2*,5\n", {gives({I(-7), I(-7), I(-7)}, {kept, kept, 5})}},
    {"RepeatedValueThenSlash", "2*5/ 9\n", {gives({I(-7), I(-7), I(-7)}, {5, 5, kept})}},
    {"FortyDigitCountAndPendingDropped", "1" + zeros(39) + "*5 9\n6\n",
     {gives({I(-7), I(-7)}, {5, 5}), gives({I(-7)}, {6})}},
    // Right-justified columns wider than fifteen, as fixed formats write a
    // snapshot head and an element record ('%14.3f%6d', then '%34d%12.7f%11.8f'
    // and four '%9.4f') and an encounter record ('%38.4f%10.3f%9.4f%12.7f%5d%5d').
    {"ColumnsWiderThanFifteen",
     "         0.000     1\n"
     "                              1234   5.5000000 0.25000000   1.0000   2.0000   3.0000   4.0000\n"
     "                            12345.6789     3.250   1.5000  -0.2500000    3 1234\n",
     {gives({D(99.5), I(-7)}, {0.0, 1}),
      gives({I(-7), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5), D(99.5)}, {1234, 5.5, 0.25, 1.0, 2.0, 3.0, 4.0}),
      gives({D(99.5), D(99.5), D(99.5), D(99.5), I(-7), I(-7)}, {12345.6789, 3.25, 1.5, -0.25, 3, 1234})}},
    {"ColumnsOf16To40",
     std::string(15, ' ') + "7" + std::string(20, ' ') + "-2.5\n" + std::string(17, ' ') + "123  4.5\n" +
         std::string(26, ' ') + "1234 5\n" + std::string(39, ' ') + "8" + std::string(16, ' ') + "12\n",
     {gives({I(-7), D(99.5)}, {7, -2.5}), gives({I(-7), D(99.5)}, {123, 4.5}), gives({I(-7), I(-7)}, {1234, 5}),
      gives({I(-7), I(-7)}, {8, 12})}},
};
// Some inputs split in unexpected places. "12-1" is 12 times ten to the -1, or 1.2, which an
// integer item truncates to 1. "1.0-2.0" gives two values: "1.0-2" is 0.01, and the ".0" left over
// is the next field, 0.0.
INSTANTIATE_TEST_SUITE_P(Grammar, ListReadTest, ::testing::ValuesIn(grammar_cases), case_name);

// ---------------------------------------------------------------------------
// Malformed fields and end of file where the read cannot go on: the run ends
// with the failure report.

const std::string bad_number = "invalid number: incomprehensible list input";
// Reported when a number has begun but has a form an integer item refuses: a point, as in "12.0",
// or an exponent letter, as in "1e3". An exponent with a bare sign is accepted, so "1+3" gives
// 1000. A field that starts with a letter gets the invalid number report instead, even for an
// integer.
const std::string bad_integer = "invalid integer: read unexpected character";
// Covers a count that is zero, missing, negative or longer than 40 digits. Leading zeros are
// allowed, so "003*4" repeats three times, but "00*5" still counts as zero.
const std::string bad_count = "bad repetition count: incomprehensible list input";
// An exponent letter or bare sign must be followed by digits, and the size of the exponent is
// limited: "1d99999999" is taken and overflows to infinity, while "1.5E100000000" ends the run.
const std::string bad_exponent = "exponent field: incomprehensible list input";
const std::string list_in_end = "list in: end of file";
// This differs from the report above by when the end was met. After "5 6 7\n" the first read stops
// behind the line end, and the next one finds the end while looking for a field. After "5 6 7" the
// first read already runs into the end while dropping the rest of its line, so the next fails at
// its start.
const std::string read_start_end = "read start: end of file";

const std::vector<ReadCase> failure_cases = {
    {"PointInInteger", "12.0\n", {fails({I(-7)}, bad_integer)}},
    {"LonePointInInteger", ".,\n", {fails({I(-7)}, bad_integer)}},
    {"ExponentLetterInInteger_e", "1 1e3\n", {fails({I(-7), I(-7)}, bad_integer)}},
    {"ExponentLetterInInteger_E", "1E3\n", {fails({I(-7)}, bad_integer)}},
    {"ExponentLetterInInteger_d", "1d3\n", {fails({I(-7)}, bad_integer)}},
    {"MalformedEvenWithEndBranch", "12.0\n", {fails({I(-7)}, bad_integer, EndBranch::taken)}},
    {"Letter", "abc\n", {fails({I(-7)}, bad_number)}},
    {"LetterWhereLaterFieldStarts", "1.5q3 2\n", {fails({D(99.5), D(99.5)}, bad_number)}},
    {"ExponentLetterWithoutDigit", "e5\n", {fails({D(99.5)}, bad_number)}},
    {"Quote", "'5'\n", {fails({I(-7)}, bad_number)}},
    {"LoneSignBeforeBlank", "- 5\n", {fails({I(-7)}, bad_number)}},
    {"LoneCrWhereFieldStarts", "\r5\n", {fails({I(-7)}, bad_number)}},
    {"LoneCrAfterValue", "5\r 6\n", {fails({I(-7), I(-7)}, bad_number)}},
    {"EndOfFileRightAfterCount", "3*", {fails({I(-7)}, bad_number)}},
    {"AsteriskAfterCount", "2**5\n", {fails({I(-7)}, bad_number)}},
    {"MalformedWithEndBranch", "abc\n", {fails({I(-7)}, bad_number, EndBranch::taken)}},
    {"CountOfZero", "0*5\n", {fails({I(-7)}, bad_count)}},
    {"CountOfZeros", "00*5\n", {fails({I(-7)}, bad_count)}},
    {"CountMissing", "*5\n", {fails({I(-7)}, bad_count)}},
    {"CountNegative", "-2*5\n", {fails({I(-7)}, bad_count)}},
    {"CountOfFortyOneDigits", "1" + zeros(40) + "*5\n", {fails({I(-7)}, bad_count)}},
    {"ExponentLetterThenBlank", "1.5E 2\n", {fails({D(99.5)}, bad_exponent)}},
    {"ExponentLetterAndSignOnly", "1.5e+\n", {fails({D(99.5)}, bad_exponent)}},
    {"ExponentLetterAtEndOfFile", "1e", {fails({D(99.5)}, bad_exponent)}},
    {"BareSignOnly", "1.5+\n", {fails({D(99.5)}, bad_exponent)}},
    {"BareSignOnlyIntoInteger", "1- 2\n", {fails({I(-7)}, bad_exponent)}},
    {"ExponentOverLimit", "1.5E123456789\n", {fails({D(99.5)}, bad_exponent)}},
    {"ExponentJustOverLimit", "1.5E100000000\n", {fails({D(99.5)}, bad_exponent)}},
    {"EmptyListing", "", {fails({I(-7)}, list_in_end)}},
    {"OnlyBlankLines", "  \n\n\t\n", {fails({I(-7)}, list_in_end)}},
    {"ValueAtEndOfFileWithItemDue", "1.5", {fails({D(99.5), I(-7)}, list_in_end)}},
    {"LineEndsBeforeLastValue", "5 1.0\n", {fails({I(-7), D(99.5), D(99.5)}, list_in_end)}},
    {"NextReadAfterLastLineWithLineEnd", "5 6 7\n", {gives({I(-7)}, {5}), fails({I(-7)}, list_in_end)}},
    {"NextReadAfterLastLineWithoutLineEnd", "5 6 7", {gives({I(-7)}, {5}), fails({I(-7)}, read_start_end)}},
    {"NextReadAfterValueEndingTheFile", "7", {gives({I(-7)}, {7}), fails({I(-7)}, read_start_end)}},
    {"NextReadAfterTrailingText", "7 x", {gives({I(-7)}, {7}), fails({I(-7)}, read_start_end)}},
    {"RepeatedValueEndingTheFile", "3*5", {fails({I(-7), I(-7)}, list_in_end)}},
    {"CtrlZInDiscardedText", "5 x\x1Ay\n6\n", {gives({I(-7)}, {5}), fails({I(-7)}, read_start_end)}},
    {"CtrlZFirst", "\x1A" "5\n", {fails({I(-7)}, list_in_end)}},
    {"CtrlZEndsTheFileForGood", "5\x1A\n6\n", {gives({I(-7)}, {5}), fails({I(-7)}, read_start_end)}},
};
// A malformed field ends the run even with EndBranch::taken, as MalformedWithEndBranch shows: the
// branch covers the end of file and not bad input.
INSTANTIATE_TEST_SUITE_P(Failures, ListReadTest, ::testing::ValuesIn(failure_cases), case_name);

// ---------------------------------------------------------------------------
// End of file handed back through the end-of-file branch, and record ends.

const std::vector<ReadCase> end_of_file_cases = {
    {"EmptyListing", "", {at_end({I(-7)}, {kept})}},
    {"ValueEndsTheFile", "7", {gives({I(-7)}, {7}, EndBranch::taken), at_end({I(-7)}, {kept})}},
    {"BlanksAfterLastValue", "7 \t", {gives({I(-7)}, {7}, EndBranch::taken), at_end({I(-7)}, {kept})}},
    {"TextAfterLastValue", "7 x", {at_end({I(-7)}, {7}), at_end({I(-7)}, {kept})}},
    {"CommaAfterLastValue", "7,", {at_end({I(-7)}, {7})}},
    {"LoneCrAfterLastValueIsText", "7\r", {at_end({I(-7)}, {7})}},
    {"HeadAloneWithLineEnd", "1.5\n", {at_end({D(99.5), I(-7)}, {1.5, kept})}},
    {"HeadAloneWithoutLineEnd", "1.5", {at_end({D(99.5), I(-7)}, {1.5, kept})}},
    {"LastRecordWithoutLineEnd", "1.0 2.0 3.0 4.0 5 6",
     {gives({D(99.5), D(99.5), D(99.5), D(99.5), I(-7), I(-7)}, {1.0, 2.0, 3.0, 4.0, 5, 6}, EndBranch::taken),
      at_end({D(99.5), D(99.5), D(99.5), D(99.5), I(-7), I(-7)}, {kept, kept, kept, kept, kept, kept})}},
    {"LastRecordThenText", "1.0 2.0 3.0 4.0 5 6 x",
     {at_end({D(99.5), D(99.5), D(99.5), D(99.5), I(-7), I(-7)}, {1.0, 2.0, 3.0, 4.0, 5, 6})}},
    {"LastRecordThenComma", "1.0 2.0 3.0 4.0 5 6,",
     {at_end({D(99.5), D(99.5), D(99.5), D(99.5), I(-7), I(-7)}, {1.0, 2.0, 3.0, 4.0, 5, 6})}},
    {"EndPhaseNotReportedWithoutBranch", "7 x", {gives({I(-7)}, {7})}},
    {"CrLfRecordEnds", "5 1.0\r\n2.0\r\n\r\n3\r\n",
     {gives({I(-7), D(99.5), D(99.5)}, {5, 1.0, 2.0}), gives({I(-7)}, {3}), at_end({I(-7)}, {kept})}},
    {"CrLfAfterComma", "1,\r\n,3\r\n", {gives({I(-7), I(-7), I(-7)}, {1, kept, 3})}},
    {"RepeatedValueEndingTheFile", "3*5", {at_end({I(-7), I(-7)}, {5, kept})}},
    {"CtrlZInDiscardedText", "5 x\x1Ay\n6\n", {at_end({I(-7)}, {5}), at_end({I(-7)}, {kept})}},
    {"CtrlZAfterValue", "5\x1A" "6\n", {at_end({I(-7), I(-7)}, {5, kept})}},
    {"CtrlZBeforeLineEnd", "5\x1A\n6\n", {gives({I(-7)}, {5}, EndBranch::taken), at_end({I(-7)}, {kept})}},
};
// What follows the last value decides the status. With the branch taken, "7" gives ok and the end
// comes with the next read, while "7 x" stores 7 and reports the end at once, because dropping the
// text runs into it. The same "7 x" without the branch returns ok.
INSTANTIATE_TEST_SUITE_P(EndOfFile, ListReadTest, ::testing::ValuesIn(end_of_file_cases), case_name);

// ---------------------------------------------------------------------------
// The end-of-file flag and the switch to reading.

TEST_F(RecordIoTest, ReopeningTheListingClearsItsEndOfFileFlag) {
  open_listing("7");
  std::int32_t n = -7;
  EXPECT_EQ(recio::list_read(1, {recio::item(n)}, EndBranch::taken), ReadStatus::ok);
  // The first read took the value and met the end of the file but still returned ok; the end is
  // reported here. The listing is then closed and opened again, which must make the 7 readable
  // once more.
  EXPECT_EQ(recio::list_read(1, {recio::item(n)}, EndBranch::taken), ReadStatus::end_of_file);
  recio::close_unit(1);
  // The number after the name is its length, 11 characters for listing.sal, and has to change with
  // the name.
  recio::open_unit(1, "listing.sal", 11, nullptr, nullptr);
  // Without this reset, n would still hold 7 from the first read and the last check could pass
  // although nothing was read.
  n = -7;
  EXPECT_EQ(recio::list_read(1, {recio::item(n)}, EndBranch::taken), ReadStatus::ok);
  EXPECT_EQ(n, 7);
}

// A CR LF pair split between two reads of the system, wherever the reader's
// buffer happens to end.
TEST_F(RecordIoTest, CrLfSplitAcrossReadsIsOneRecordEnd) {
  for (const std::size_t at : {4096u, 8192u, 65536u, 131072u, 262144u, 524288u, 1048576u}) {
    SCOPED_TRACE("CR as byte " + std::to_string(at));
    std::string name = "b";
    name += std::to_string(at);
    name += ".sal";
    // With at - 1 blanks in front, the CR is the last byte of a block of that size and the LF the
    // first byte of the next: for 4096 the CR is byte 4096 and the LF byte 4097. A reader that
    // judged the CR by itself would take it for a stray character, which is an invalid number
    // where a field starts.
    std::string bytes(at - 1, ' ');
    bytes.append("\r\n5\r\n");
    open_listing(bytes, name);
    std::int32_t n = -7;
    EXPECT_EQ(recio::list_read(1, {recio::item(n)}, EndBranch::taken), ReadStatus::ok);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(recio::list_read(1, {recio::item(n)}, EndBranch::taken), ReadStatus::end_of_file);
  }
}

// A long listing of records in varied layouts, read record by record: every
// value comes out right wherever the records fall in the reader's buffer.
TEST_F(RecordIoTest, ManyRecordsAcrossBufferRefills) {
  // The variations repeat with periods 2, 3, 4, 5 and 7, so a given combination returns after 420
  // records. As the records also differ in length, they meet the buffer's end at many different
  // positions.
  const int records = 120000;
  const char* const fractions[] = {".0", ".25", ".5", ".75"};
  const char* const exponents[] = {"", "e1", "D+2", "E0"};
  const double scales[] = {1.0, 10.0, 100.0, 1.0};
  const char* const ends[] = {"\n", "\r\n", " \t\n", "\n\n", "  junk\n"};
  std::string bytes;
  for (int i = 0; i < records; ++i) {
    bytes += std::to_string(i);
    // Every seventh record has its first value on a line of its own, so the read of that record
    // must carry on over a line end.
    bytes += i % 7 == 0 ? "\n" : " ";
    if (i % 2) bytes += '-';
    bytes += std::to_string(i);
    bytes += fractions[i % 4];
    bytes += exponents[i % 3];
    bytes += i % 5 == 0 ? "\t" : " ";
    bytes += std::to_string(-i);
    // The last record is left without a line end, so its read finishes at the very end of the file
    // and must still return ok.
    if (i + 1 < records) bytes += ends[i % 5];
  }
  open_listing(bytes);
  for (int i = 0; i < records; ++i) {
    std::int32_t n = -7;
    double x = 99.5;
    std::int32_t m = -7;
    const ReadStatus status =
        recio::list_read(1, {recio::item(n), recio::item(x), recio::item(m)}, EndBranch::taken);
    // Rebuilds the number from the same rules as the text. Record 7 is written as "7\n-7.75e1 -7":
    // odd, so negative; 7 % 4 = 3 adds 0.75; 7 % 3 = 1 scales by 10, giving -77.5. Quarters of
    // this size and their products are exact in a double, so the comparison below needs no
    // tolerance.
    const double want = (i % 2 ? -1.0 : 1.0) * (i + 0.25 * (i % 4)) * scales[i % 3];
    // The test stops at the first wrong record, since one lost field shifts those behind it and
    // would bury the cause under thousands of failures.
    if (status != ReadStatus::ok || n != i || x != want || m != -i) {
      ADD_FAILURE() << "record " << i << ": status " << static_cast<int>(status) << ", " << n << " "
                    << shown(x) << " " << m << ", expected " << i << " " << shown(want) << " " << -i;
      return;
    }
  }
  std::int32_t n = -7;
  EXPECT_EQ(recio::list_read(1, {recio::item(n)}, EndBranch::taken), ReadStatus::end_of_file);
  EXPECT_EQ(n, -7);
}

TEST_F(RecordIoTest, ListingCreatedByTheOpenReadsAsEmpty) {
  recio::open_unit(1, "missing.sal", 11, nullptr, nullptr);
  std::int32_t n = -7;
  // The open alone creates the file, and reading it then fails for want of data and not because it
  // can't be read.
  EXPECT_EQ(failure_report_of([&] { recio::list_read(1, {recio::item(n)}, EndBranch::none); }),
            report_for("list in: end of file", "missing.sal"));
}

TEST_F(RecordIoTest, ListingThatCannotBeReopenedForReadingEndsTheRun) {
  // The open creates the listing for writing only; once the file is gone
  // the switch to reading cannot reopen it.
  recio::open_unit(1, "missing.sal", 11, nullptr, nullptr);
  ASSERT_EQ(::unlink("missing.sal"), 0);
  std::int32_t n = -7;
  // The branch is taken here on purpose: a listing that can't be opened for reading is no end of
  // file, so the run ends all the same.
  EXPECT_EQ(failure_report_of([&] { recio::list_read(1, {recio::item(n)}, EndBranch::taken); }),
            report_for("read start: can't read file", "missing.sal"));
}

// A unit opened for reading only, as the passes open their listings: every
// outcome of the open is that of an open for reading and writing, but the
// unit's handle has no write end, whether the file existed or was created
// by the open, and a write to the unit fails and changes nothing.

bool open_for_reading_only(int unit) {
  // The access mode is a small number within the flags and not a bit of its own, and O_RDONLY is
  // commonly 0, so it has to be masked out and compared. The test for -1 keeps a failed fcntl from
  // being interpreted as flags.
  const int flags = ::fcntl(recio::unit_stream(unit).handle(), F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) == O_RDONLY;
}

TEST_F(RecordIoTest, ListingOpenedForReadingOnlyIsRead) {
  write_file("listing.sal", "7\n8\n");
  recio::open_unit(1, "listing.sal", 11, nullptr, nullptr, recio::Action::read);
  // Checked before the first read, so the handle must be read-only from the open itself and not
  // through a later switch to reading.
  EXPECT_TRUE(open_for_reading_only(1));
  std::int32_t n = 0;
  recio::list_read(1, {recio::item(n)}, EndBranch::none);
  EXPECT_EQ(n, 7);
  recio::list_read(1, {recio::item(n)}, EndBranch::none);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(recio::list_read(1, {recio::item(n)}, EndBranch::taken), ReadStatus::end_of_file);
  recio::close_unit(1);
  EXPECT_EQ(read_file("listing.sal"), "7\n8\n");
}

TEST_F(RecordIoTest, MissingListingOpenedForReadingOnlyIsCreatedEmpty) {
  recio::open_unit(1, "missing.sal", 11, nullptr, nullptr, recio::Action::read);
  // Creating the file must not leave the unit with a handle that can write, which is why the mode
  // is checked again for a file that did not exist.
  EXPECT_TRUE(open_for_reading_only(1));
  struct stat st {};
  ASSERT_EQ(::stat("missing.sal", &st), 0);
  EXPECT_EQ(st.st_size, 0);
  std::int32_t n = -7;
  EXPECT_EQ(failure_report_of([&] { recio::list_read(1, {recio::item(n)}, EndBranch::none); }),
            report_for("list in: end of file", "missing.sal"));
  EXPECT_EQ(n, -7);
}

TEST_F(RecordIoTest, WriteToAUnitOpenedForReadingOnlyFails) {
  write_file("listing.sal", "7\n");
  recio::open_unit(1, "listing.sal", 11, nullptr, nullptr, recio::Action::read);
  // The report is written out in full because its last line speaks of writing, where report_for
  // says reading.
  EXPECT_EQ(failure_report_of([] { recio::list_write(1, {"x"}); }),
            "list output start: can't write file\n"
            "apparent state: unit 1 named listing.sal\n"
            "last format: list io\n"
            "lately writing sequential formatted external IO\n");
  EXPECT_EQ(read_file("listing.sal"), "7\n");
}

// ---------------------------------------------------------------------------
// List writes, on a history file opened for appending.

struct WriteCase {
  // An empty before means no file is made beforehand, so the open has to create it. Each inner
  // list of writes is one list write, and its strings are that write's items; an empty inner list
  // still produces a record.
  std::string name;
  std::string before;  // the file's bytes before the writes; none when empty
  std::vector<std::vector<std::string>> writes;
  std::string after;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ListWriteTest : public RecordIoTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ListWriteTest, Writes) {
  const WriteCase& c = GetParam();
  if (!c.before.empty()) write_file("out.dat", c.before);
  recio::open_unit(2, "out.dat", 7, "unknown", "append");
  for (const auto& write : c.writes) {
    // Each call needs its items as a braced list, whose length is fixed when the code is compiled,
    // so every size in use has its own branch. A case with more than three items needs a new one
    // here.
    switch (write.size()) {
      case 0: recio::list_write(2, {}); break;
      case 1: recio::list_write(2, {write[0]}); break;
      case 2: recio::list_write(2, {write[0], write[1]}); break;
      case 3: recio::list_write(2, {write[0], write[1], write[2]}); break;
      default: FAIL() << "the case is written wrong";
    }
  }
  recio::close_unit(2);
  EXPECT_EQ(read_file("out.dat"), c.after);
}

// A text of n characters, the last two of them blanks.
std::string text(std::size_t n, char c) { return std::string(n - 2, c) + "  "; }

// The blank that starts each record counts towards its length. 1 + 49 + 29 = 79 stays on one
// record, but 1 + 49 + 30 = 80 sends the second item to a new one, where counting restarts: 1 + 39
// + 10 = 50. A first item is neither moved nor split, whatever its length. Trailing blanks count
// and are kept.
const std::vector<WriteCase> write_cases = {
    {"EmptyRecord", "", {{}}, "\n"},
    {"OneItemTrailingBlanksKept", "", {{"abc   "}}, " abc   \n"},
    {"TwoItemsJoinWithNothingBetween", "", {{text(49, 'a'), text(18, 'b')}},
     " " + text(49, 'a') + text(18, 'b') + "\n"},
    {"RecordOf79Characters", "", {{text(49, 'a'), text(29, 'b')}}, " " + text(49, 'a') + text(29, 'b') + "\n"},
    {"ItemReaching80GoesToNewRecord", "", {{text(49, 'a'), text(30, 'b')}},
     " " + text(49, 'a') + "\n " + text(30, 'b') + "\n"},
    {"NewRecordStartsCountingAgain", "", {{text(40, 'a'), text(39, 'b'), text(10, 'c')}},
     " " + text(40, 'a') + "\n " + text(39, 'b') + text(10, 'c') + "\n"},
    {"FirstItemOf79", "", {{text(79, 'a')}}, " " + text(79, 'a') + "\n"},
    {"FirstItemOf100NotSplit", "", {{text(100, 'a')}}, " " + text(100, 'a') + "\n"},
    {"LongRecordsThenShort", "", {{text(2000, 'a')}, {text(5000, 'b')}, {"c"}},
     " " + text(2000, 'a') + "\n " + text(5000, 'b') + "\n c\n"},
    {"EachWriteIsItsOwnRecord", "", {{"x"}, {}, {"y"}}, " x\n\n y\n"},
    {"AppendedAfterExistingRecords", "old 1\nold 2\n", {{"new"}, {}}, "old 1\nold 2\n new\n\n"},
    // A last line left without its line end gets one before the first record.
    {"AppendedAfterALineEndForALastLineWithoutOne", "old 1\nold 2", {{"new"}, {"more"}}, "old 1\nold 2\n new\n more\n"},
    {"AppendedWithNoLineEndToAnEmptyFile", "", {{"new"}}, " new\n"},
};
INSTANTIATE_TEST_SUITE_P(Records, ListWriteTest, ::testing::ValuesIn(write_cases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

}  // namespace
