// The encounter pass seen from outside: the built objhist run in a case
// directory on real listings. It reads the whole encounter listing after the
// orbit pass and appends to encNNNN.dat the header record and every encounter
// record in which the object is the particle or the planet; a failure ends the
// run with the failure report and keeps every record written before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"

using namespace testing_support;

namespace {

// The header record of the encounter history file (encounter_header) is one
// blank and the 45 characters of the header text, 46 in all.  Its words
// stand in columns t 9, enc 11-13, Dm/R 16-19, Vp(K/s) 22-28, energ 31-35,
// Pla 39-41 and Par 44-46: each over the field it names, except Vp(K/s),
// which runs one column past its field (22-27) into that of energ.

// The orbit side of every case: object 17 in both snapshots of a small orbit
// listing, so a run for 17 leaves a complete orbit history of two records and
// a run for any other number leaves the orbit header alone.
const std::string orbit_listing =
    " orbit listing\n"
    "          t    nx   obj           a          e        i     nodo   argper   anomed\n"
    "         0.000     2\n"
    "    3   5.2034000 0.04840000   1.3033 100.5562 273.8770  19.6500\n"
    "   17   2.5000000 0.12500000  10.5000  90.2500 180.7500  45.0000\n"
    "      1000.000     1\n"
    "   17   2.5000000 0.12500000  10.5000  90.2500 180.7500  45.0000\n";
const std::string evo_complete = orbit_header +
                                 text_records("         0.000    2.500000 0.125000  10.50  90.25 180.75  45.00   17\n"
                                              "      1000.000    2.500000 0.125000  10.50  90.25 180.75  45.00   17\n");

std::string orbit_history_for(std::int32_t object) { return object == 17 ? evo_complete : orbit_header; }
std::string name_of(const char* prefix, std::int32_t object) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(object));
  return std::string(prefix) + digits + ".dat";
}

// Encounter records as a listing holds them (without line end), each with the
// history record that the tool writes for it (with the tool's record end).
const std::string particle17 = "      1234.5000     3.500  12.5000  -0.0625000    3   17";
const std::string particle17_out = text_records("      1234.500    3.5 12.50  -0.0625    3   17\n");
const std::string planet17 = "      2000.2500     0.800  20.1260   0.5000000   17   40";
const std::string planet17_out = text_records("      2000.250    0.8 20.13   0.5000   17   40\n");
const std::string both17 = "      3000.0000     1.000   1.0000   0.0000000   17   17";
const std::string both17_out = text_records("      3000.000    1.0  1.00   0.0000   17   17\n");
const std::string other1 = "      1500.0000   250.000   7.5000  -0.2000000    3   40";
const std::string other2 = "      1600.0000     9.000   8.0000   0.1000000    2   41";

const std::string listing_header = "         t enc      Dm/R  Vp(K/s)       energ  Pla  Par\n";

std::string lines(const std::vector<std::string>& records) {
  std::string out;
  for (const auto& r : records) out += r + "\n";
  return out;
}


// Many records of other objects, for long stretches between matches.
std::string others(int count, double first_time) {
  std::string out;
  char line[96];
  for (int k = 0; k < count; ++k) {
    std::snprintf(line, sizeof line, "%15.4f%10.3f%9.4f%12.7f%5d%5d\n", first_time + 0.5 * k, 2.0 + k % 700,
                  1.0 + k % 19, -0.3 + 0.001 * (k % 500), 1 + k % 4, 18 + k % 60);
    out += line;
  }
  return out;
}

void expect_aborted(const RunResult& r) {
  EXPECT_TRUE(ended_abnormally(r)) << "exited " << r.exited << " status " << r.exit_code << " signal " << r.signal;
}

void expect_normal_end(const RunResult& r) {
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
}

// ---------------------------------------------------------------------------
// Which records are copied, and how.

struct CopyCase {
  std::string name;
  std::string listing;                  // the whole encounter listing
  std::int32_t object;
  std::string records;                  // the history records after the header record
  std::optional<std::string> existing;  // the encounter history file before the run
};

std::ostream& operator<<(std::ostream& os, const CopyCase& c) { return os << c.name; }

// Record k of object 17 as particle, planet or both ('p', 'P', 'b'), each
// with other values: its listing line (with line end) and its history
// record.
struct ObjectRecord {
  std::string line, out;
};
ObjectRecord record_of_17(int k, char role) {
  const std::string t = std::to_string(100000 + k);
  const std::string tenths = std::to_string(k % 10);
  const std::string pla = role == 'p' ? "3" : "17", par = role == 'P' ? "40" : "17";
  const std::string pla_out = role == 'p' ? "    3" : "   17", par_out = role == 'P' ? "   40" : "   17";
  return {" " + t + ".25 " + tenths + ".5 12.5" + tenths + " -0.0625 " + pla + " " + par + "\n",
          text_records("    " + t + ".250    " + tenths + ".5 12.5" + tenths + "  -0.0625" + pla_out + par_out + "\n")};
}

// Many records of the object, as particle, planet and both, among others'
// records and records read a character at a time: more of them in a row
// than a run of reads notes at once, the window refilled among them, a
// record over three lines, records with null values after a record of the
// object and after another's (they keep the values of the record before
// them, whichever it was).
CopyCase many_records_of_the_object() {
  std::string listing = listing_header + others(4200, 10.0);
  std::string out;
  const auto add = [&](const ObjectRecord& r) {
    listing += r.line;
    out += r.out;
  };
  for (int k = 0; k < 900; ++k) {
    add(record_of_17(k, "pPb"[k % 3]));
    if (k % 7 == 6) listing += others(1 + k % 3, 9000.0 + k);
  }
  listing += " 5000.5 3.5\n 12.5 -0.0625\n 3 17\n";
  out += text_records("      5000.500    3.5 12.50  -0.0625    3   17\n");
  add(record_of_17(900, 'p'));
  listing += " 2000.0,,,,4 17\n";
  out += text_records("      2000.000    0.5 12.50  -0.0625    4   17\n");
  listing += other1 + "\n 2100.0,,,,4 17\n";
  out += text_records("      2100.000  250.0  7.50  -0.2000    4   17\n");
  for (int k = 901; k < 1200; ++k) add(record_of_17(k, 'b'));
  listing += others(3000, 20000.0);
  const ObjectRecord last = record_of_17(1200, 'P');
  listing += last.line.substr(0, last.line.size() - 1);
  out += last.out;
  return {"ManyRecordsOfTheObjectAmongOthersAndAcrossWindows", listing, 17, out, {}};
}

std::vector<CopyCase> copy_cases() {
  std::vector<CopyCase> cases = {
      {"WorkedExample", listing_header + lines({particle17}), 17, particle17_out, {}},
      // 1523.5, 12.34, 5.678, -0.01234, 3, 12: every field rounds.
      {"WholeRecordExample", listing_header + " 1523.5 12.34 5.678 -0.01234 3 12\n", 12,
       text_records("      1523.500   12.3  5.68  -0.0123    3   12\n"), {}},
      {"ObjectAsParticle", listing_header + lines({other1, particle17, other2}), 17, particle17_out, {}},
      {"ObjectAsPlanet", listing_header + lines({other1, planet17, other2}), 17, planet17_out, {}},
      {"ObjectAsBothWrittenOnce", listing_header + lines({other1, both17, other2}), 17, both17_out, {}},
      {"AllThreeInListingOrder", listing_header + lines({both17, other1, planet17, other2, particle17}), 17,
       both17_out + planet17_out + particle17_out, {}},
      {"AnotherObjectGetsItsOwnRecords", listing_header + lines({other1, particle17, planet17, other2}), 40,
       text_records("      1500.000  250.0  7.50  -0.2000    3   40\n"
                    "      2000.250    0.8 20.13   0.5000   17   40\n"),
       {}},
      {"NoEncounterGivesHeaderOnly", listing_header + lines({other1, particle17, planet17, other2}), 99, "", {}},
      // Whole numbers are compared, not their digits.
      {"NumbersSharingDigitsDoNotMatch",
       listing_header + " 10.0 1.0 1.0 0.0 1 7\n 11.0 1.0 1.0 0.0 170 117\n 12.0 1.0 1.0 0.0 -17 71\n"
                        " 13.0 1.0 1.0 0.0 7 1\n 14.0 1.0 1.0 0.0 017 +17\n",
       17, text_records("        14.000    1.0  1.00   0.0000   17   17\n"), {}},
      {"MatchesAfterLongStretchesAndAtTheVeryEnd",
       listing_header + others(2000, 10.0) + particle17 + "\n" + others(3000, 5000.0) + both17 + "\n", 17,
       particle17_out + both17_out, {}},
      // The header line is skipped whatever it holds.
      {"HeaderLineThatLooksLikeARecordIsSkipped", std::string(" 1.0 1.0 1.0 1.0 3 17\n") + lines({particle17}), 17,
       particle17_out, {}},
      {"EmptyHeaderLine", std::string("\n") + lines({particle17}), 17, particle17_out, {}},
      {"LongHeaderLineConsumedWhole", std::string(200, 'h') + " 1.0 1.0 1.0 1.0 3 17\n" + lines({particle17}),
       17, particle17_out, {}},
      {"OneHeaderLineOnly", "encounter listing header\n", 17, "", {}},
      {"HeaderOf80CharactersWithoutLineEndOnly", std::string(80, '-'), 17, "", {}},
      // A record's values may lie on several lines and be parted by commas.
      {"EmptyLinesArePassedOver", listing_header + "\n\n" + particle17 + "\n\n   \n\t\n" + planet17 + "\n\n\n", 17,
       particle17_out + planet17_out, {}},
      {"RecordOverSeveralLines", listing_header + " 1234.5 3.5\n 12.5\n\n -0.0625 3\n 17\n", 17, particle17_out, {}},
      {"CommasPartValues", listing_header + " 1234.5,3.5, 12.5 ,-0.0625,3,17\n", 17, particle17_out, {}},
      {"ExponentFormsOfTheValues", listing_header + " 1.2345E3 35D-1 1.25+1 -625-4 +3 17\n", 17, particle17_out,
       {}},
      {"RepetitionCount", listing_header + " 1234.5 3.5 12.5 -0.0625 2*17\n", 17,
       text_records("      1234.500    3.5 12.50  -0.0625   17   17\n"), {}},
      // An item without a value keeps the one it had: 0 before the first.
      {"NullFieldsKeepTheEarlierValue", listing_header + " 1234.5,,12.5,-0.0625,3,17\n 2000.0,,,,4 17\n", 17,
       text_records("      1234.500    0.0 12.50  -0.0625    3   17\n"
                    "      2000.000    0.0 12.50  -0.0625    4   17\n"),
       {}},
      {"SlashLeavesTheRestAsBefore", listing_header + particle17 + "\n 3000.0 1.0 / 9 9 9\n", 17,
       particle17_out + text_records("      3000.000    1.0 12.50  -0.0625    3   17\n"), {}},
      {"TextAfterTheSixthValueIsIgnored",
       listing_header + particle17 + " encuentro cercano\n" + planet17 + ", 99 /\n", 17, particle17_out + planet17_out,
       {}},
      {"CrLfLineEnds", with_crlf(listing_header + lines({particle17, other1, planet17})), 17,
       particle17_out + planet17_out, {}},
      // The last record of the listing without a line end.
      {"LastRecordWithoutLineEnd", listing_header + other1 + "\n" + particle17, 17, particle17_out, {}},
      {"LastRecordWithoutLineEndThenBlanks", listing_header + planet17 + "\n" + particle17 + "  \t ", 17,
       planet17_out + particle17_out, {}},
      {"LastRecordWithoutLineEndThenAWord", listing_header + planet17 + "\n" + particle17 + " fin", 17, planet17_out,
       {}},
      {"LastRecordWithoutLineEndThenAWordWithoutBlank", listing_header + planet17 + "\n" + particle17 + "x", 17,
       planet17_out, {}},
      {"LastRecordWithoutLineEndThenAComma", listing_header + planet17 + "\n" + particle17 + ",", 17, planet17_out,
       {}},
      {"LastRecordWithoutLineEndThenBlankAndComma", listing_header + planet17 + "\n" + particle17 + " ,", 17,
       planet17_out, {}},
      {"LastRecordWithoutLineEndThenASlash", listing_header + planet17 + "\n" + particle17 + " /", 17, planet17_out,
       {}},
      {"LastRecordCutShortIsNotCopied", listing_header + particle17 + "\n 6000.0 1.0 1.0 0.0 17", 17,
       particle17_out, {}},
      {"LastRecordCutShortWithLineEndIsNotCopied", listing_header + particle17 + "\n 6000.0 1.0 1.0 0.0 17\n\n", 17,
       particle17_out, {}},
      // The fields: rounding, values that round to zero, values too wide.
      {"FieldsRound", listing_header + " 12345.6789 9.96 3.14159 0.99996 4 17\n", 17,
       text_records("     12345.679   10.0  3.14   1.0000    4   17\n"), {}},
      // The field rounds the double that the text reads as, not the text:
      // 1.0005, 0.35, 2.675 and 2.00005 lie just below the half-way point,
      // 1234.0005, 0.45, 1.00015 just above it (1.005 just below).
      {"HalfWayTextRoundsAsItsDouble",
       listing_header + " 1.0005 0.35 2.675 2.00005 4 17\n 1234.0005 0.45 1.005 1.00015 4 17\n", 17,
       text_records("         1.000    0.3  2.67   2.0000    4   17\n"
                    "      1234.001    0.5  1.00   1.0002    4   17\n"),
       {}},
      {"NegativeValuesRoundingToZeroLoseTheirSign", listing_header + " -0.0001 -0.04 -0.004 -0.00004 2 17\n", 17,
       text_records("         0.000    0.0  0.00   0.0000    2   17\n"), {}},
      {"ValuesTooWideGiveAsterisks", listing_header + " 4000.0 123456.0 -100.0 -1234.5 100000 17\n", 17,
       text_records("      4000.000" + std::string(7 + 6 + 9 + 5, '*') + "   17\n"), {}},
      {"PlanetNumberBeyond32Bits", listing_header + " 1.0 1.0 1.0 1.0 99999999999 17\n", 17,
       text_records("         1.000    1.0  1.00   1.0000*****   17\n"), {}},
      // The history file is only appended to.
      {"AppendsAfterAnEarlierRun", listing_header + lines({particle17}), 17, particle17_out,
       encounter_header + planet17_out},
      // A last line left without its line end (a run killed in a write)
      // gets one: this run's header starts a line of its own.
      {"StartsOnALineOfItsOwnAfterAnUnendedLastLine", listing_header + lines({particle17}), 17, particle17_out,
       std::string("notes without line end")},
      {"AppendsToAnEmptyFileWithoutALineEnd", listing_header + lines({particle17}), 17, particle17_out,
       std::string()},
      many_records_of_the_object(),
  };
  return cases;
}

class EncounterCopy : public ::testing::TestWithParam<CopyCase> {};

// Earlier bytes of a history file as a run leaves them before its header:
// with a line end added when their last line has none.
std::string ended(const std::string& earlier) {
  return earlier.empty() || earlier.back() == '\n' ? earlier : earlier + record_end();
}

TEST_P(EncounterCopy, AppendsHeaderAndMatchingRecords) {
  const CopyCase& c = GetParam();
  CaseDir dir;
  dir.write("orbitas.sal", orbit_listing);
  dir.write("encuent.sal", c.listing);
  const std::string evo = name_of("evo", c.object), enc = name_of("enc", c.object);
  if (c.existing) dir.write(enc, *c.existing);

  const RunResult r = run_objhist(dir, with_input(std::to_string(c.object) + "\n"));

  EXPECT_EQ(r.out, dialogue);
  expect_normal_end(r);
  const std::map<std::string, std::string> files = {
      {"orbitas.sal", orbit_listing},
      {"encuent.sal", c.listing},
      {evo, orbit_history_for(c.object)},
      {enc, ended(c.existing.value_or("")) + encounter_header + c.records},
  };
  EXPECT_EQ(dir.contents(), files);
}

INSTANTIATE_TEST_SUITE_P(Listings, EncounterCopy, ::testing::ValuesIn(copy_cases()),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

TEST(EncounterHeader, Is46CharactersOfHeaderTextWithVpOneColumnPastItsField) {
  // Checks the expectation itself: the header text fixes the record's bytes,
  // and the words fall as they do over the fields of the records under it.
  const std::size_t record_size = 46 + std::string(record_end()).size();
  ASSERT_EQ(encounter_header, " " + std::string("       t enc  Dm/R  Vp(K/s)  energ   Pla  Par") + record_end());
  ASSERT_EQ(particle17_out.size(), record_size);
  struct Word {
    std::string text;
    std::size_t first_column;
    std::size_t field_first, field_last;  // the columns of the field it names
  };
  const std::vector<Word> words = {{"t", 9, 1, 14},       {"enc", 11, 1, 14},    {"Dm/R", 16, 15, 21},
                                   {"Vp(K/s)", 22, 22, 27}, {"energ", 31, 28, 36}, {"Pla", 39, 37, 41},
                                   {"Par", 44, 42, 46}};
  for (const Word& w : words) {
    EXPECT_EQ(encounter_header.substr(w.first_column - 1, w.text.size()), w.text) << w.text;
    const std::size_t last_column = w.first_column + w.text.size() - 1;
    const std::size_t past_field = last_column > w.field_last ? last_column - w.field_last : 0;
    EXPECT_GE(w.first_column, w.field_first) << w.text;
    EXPECT_EQ(past_field, w.text == "Vp(K/s)" ? 1u : 0u) << w.text << " ends in column " << last_column;
  }
}

TEST(EncounterRuns, TwoRunsLeaveTwoHeaderRecords) {
  CaseDir dir;
  dir.write("orbitas.sal", orbit_listing);
  const std::string listing = listing_header + lines({particle17, other1, planet17});
  dir.write("encuent.sal", listing);
  for (int run = 0; run < 2; ++run) {
    const RunResult r = run_objhist(dir, with_input("17\n"));
    EXPECT_EQ(r.out, dialogue);
    expect_normal_end(r);
  }
  const std::string once = encounter_header + particle17_out + planet17_out;
  const std::map<std::string, std::string> files = {
      {"orbitas.sal", orbit_listing},
      {"encuent.sal", listing},
      {"evo0017.dat", evo_complete + evo_complete},
      {"enc0017.dat", once + once},
  };
  EXPECT_EQ(dir.contents(), files);
}

// ---------------------------------------------------------------------------
// Failures: the report, the abnormal end, and what each file holds then. The
// orbit pass has always completed, so the orbit history file is whole.

const std::string unit1 = "apparent state: unit 1 named encuent.sal";
const std::string unit2 = "apparent state: unit 2 named enc0017.dat";

struct FailureCase {
  std::string name;
  std::function<void(const CaseDir&)> prepare;  // after orbitas.sal is written
  bool unprivileged;
  std::string err;
  std::map<std::string, std::string> files;  // besides orbitas.sal and evo0017.dat
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

const std::string end_of_listing = report("fmt: end of file", unit1, "(A76)", "reading");

std::vector<FailureCase> failure_cases() {
  const std::string bad_after_two = listing_header + lines({particle17, planet17}) + " 7000.0 x 1.0 0.0 3 17\n" +
                                    lines({both17});
  // More records of the object than a run of reads notes at once, the last
  // of them right before the bad value.
  std::string many_then_bad = listing_header + others(100, 10.0), many_out = encounter_header;
  for (int k = 0; k < 600; ++k) {
    const ObjectRecord r = record_of_17(k, "pPb"[k % 3]);
    many_then_bad += r.line + (k % 4 == 3 ? others(1, 500.0 + k) : "");
    many_out += r.out;
  }
  many_then_bad += " 7000.0 x 1.0 0.0 3 17\n" + lines({both17});
  std::vector<FailureCase> cases = {
      {"BadValueAfterManyRecordsOfTheObjectKeepsThemAll",
       [=](const CaseDir& d) { d.write("encuent.sal", many_then_bad); }, false,
       report("invalid number: incomprehensible list input", unit1, "list io", "reading"),
       {{"encuent.sal", many_then_bad}, {"enc0017.dat", many_out}}},
      {"ListingMissingIsCreatedEmpty", [](const CaseDir&) {}, false, end_of_listing,
       {{"encuent.sal", ""}, {"enc0017.dat", ""}}},
      {"ListingMissingLeavesEarlierHistoryAlone",
       [](const CaseDir& d) { d.write("enc0017.dat", encounter_header + planet17_out); }, false, end_of_listing,
       {{"encuent.sal", ""}, {"enc0017.dat", encounter_header + planet17_out}}},
      {"EmptyListing", [](const CaseDir& d) { d.write("encuent.sal", ""); }, false, end_of_listing,
       {{"encuent.sal", ""}, {"enc0017.dat", ""}}},
      {"ShortHeaderLineWithoutLineEnd", [](const CaseDir& d) { d.write("encuent.sal", "   t enc  Dm/R"); }, false,
       end_of_listing, {{"encuent.sal", "   t enc  Dm/R"}, {"enc0017.dat", ""}}},
      {"BadValueKeepsTheRecordsBefore", [=](const CaseDir& d) { d.write("encuent.sal", bad_after_two); }, false,
       report("invalid number: incomprehensible list input", unit1, "list io", "reading"),
       {{"encuent.sal", bad_after_two}, {"enc0017.dat", encounter_header + particle17_out + planet17_out}}},
      {"PointInPlanetNumber",
       [](const CaseDir& d) { d.write("encuent.sal", listing_header + lines({particle17}) + " 7000.0 1 1 0 3.0 17\n"); },
       false, report("invalid integer: read unexpected character", unit1, "list io", "reading"),
       {{"encuent.sal", listing_header + lines({particle17}) + " 7000.0 1 1 0 3.0 17\n"},
        {"enc0017.dat", encounter_header + particle17_out}}},
      {"ExponentWithoutDigits",
       [](const CaseDir& d) { d.write("encuent.sal", listing_header + " 7000.0 1.0e 1 0 3 17\n"); }, false,
       report("exponent field: incomprehensible list input", unit1, "list io", "reading"),
       {{"encuent.sal", listing_header + " 7000.0 1.0e 1 0 3 17\n"}, {"enc0017.dat", encounter_header}}},
      {"ListingIsADirectory", [](const CaseDir& d) { d.make_directory("encuent.sal"); }, false,
       report("open: Is a directory", unit1, "list io", "reading"), {{"encuent.sal", "<dir>"}}},
      {"HistoryNameIsADirectory",
       [](const CaseDir& d) {
         d.write("encuent.sal", listing_header + lines({particle17}));
         d.make_directory("enc0017.dat");
       },
       false, report("open: Is a directory", unit2, "list io", "reading"),
       {{"encuent.sal", listing_header + lines({particle17})}, {"enc0017.dat", "<dir>"}}},
      {"ReadOnlyHistoryFile",
       [](const CaseDir& d) {
         d.write("encuent.sal", listing_header + lines({particle17}));
         d.write("enc0017.dat", encounter_header + planet17_out);
         d.chmod("enc0017.dat", 0444);
         d.give_to_unprivileged_user();
       },
       true, report("list output start: can't write file", unit2, "list io", "writing"),
       {{"encuent.sal", listing_header + lines({particle17})}, {"enc0017.dat", encounter_header + planet17_out}}},
      // The directory may not be written: the orbit history file exists and
      // may be, the encounter history file cannot be created.
      {"HistoryFileCannotBeCreated",
       [](const CaseDir& d) {
         d.write("encuent.sal", listing_header + lines({particle17}));
         d.write("evo0017.dat", "");
         d.chmod("evo0017.dat", 0666);
         d.chmod(".", 0555);
       },
       true, report("open: Permission denied", unit2, "list io", "reading"),
       {{"encuent.sal", listing_header + lines({particle17})}}},
      // Neither update nor reading, and no creation since the file exists;
      // the encounter history file, writable, is not touched.
      {"ListingNeitherReadableNorWritable",
       [](const CaseDir& d) {
         d.write("encuent.sal", listing_header + lines({particle17}));
         d.chmod("encuent.sal", 0000);
         d.write("enc0017.dat", encounter_header + planet17_out);
         d.chmod("enc0017.dat", 0666);
         d.give_to_unprivileged_user();
       },
       true, report("open: Permission denied", unit1, "list io", "reading"),
       {{"encuent.sal", listing_header + lines({particle17})}, {"enc0017.dat", encounter_header + planet17_out}}},
  };
  return cases;
}

class EncounterFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EncounterFailure, ReportsAndKeepsWhatWasWritten) {
  const FailureCase& c = GetParam();
  if (const std::string why = why_permission_cases_cannot_run(); c.unprivileged && !why.empty()) GTEST_SKIP() << why;
  CaseDir dir;
  dir.write("orbitas.sal", orbit_listing);
  c.prepare(dir);
  RunOptions options = with_input("17\n");
  options.unprivileged = c.unprivileged;

  const RunResult r = run_objhist(dir, options);

  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, c.err);
  expect_aborted(r);
  std::map<std::string, std::string> files = c.files;
  files["orbitas.sal"] = orbit_listing;
  files["evo0017.dat"] = evo_complete;
  EXPECT_EQ(dir.contents(), files);
}

INSTANTIATE_TEST_SUITE_P(Listings, EncounterFailure, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The sample listings of examples/, against the history files that their
// generator wrote from its own values for object 12.

std::filesystem::path examples_dir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing " + path.string() + ">";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_directory(examples_dir())) << examples_dir();
    orbit_ = read_file(examples_dir() / "orbitas.sal");
    encounter_ = read_file(examples_dir() / "encuent.sal");
    // The expected files have LF record ends; the tool writes its own.
    evo_ = text_records(read_file(examples_dir() / "expected" / "evo0012.dat"));
    enc_ = text_records(read_file(examples_dir() / "expected" / "enc0012.dat"));
    // The samples must give the pass something to do: several records of
    // the object in each history file.
    ASSERT_GT(std::count(evo_.begin(), evo_.end(), '\n'), 3) << evo_;
    ASSERT_GT(std::count(enc_.begin(), enc_.end(), '\n'), 3) << enc_;
    dir_.write("orbitas.sal", orbit_);
    dir_.write("encuent.sal", encounter_);
  }
  void run_once() {
    const RunResult r = run_objhist(dir_, with_input("12\n"));
    EXPECT_EQ(r.out, dialogue);
    expect_normal_end(r);
  }
  CaseDir dir_;
  std::string orbit_, encounter_, evo_, enc_;
};

TEST_F(SampleRun, GivesTheExpectedHistoryFiles) {
  run_once();
  const std::map<std::string, std::string> files = {
      {"orbitas.sal", orbit_}, {"encuent.sal", encounter_}, {"evo0012.dat", evo_}, {"enc0012.dat", enc_}};
  EXPECT_EQ(dir_.contents(), files);
}

TEST_F(SampleRun, SecondRunAppendsTheSameAgain) {
  run_once();
  run_once();
  const std::map<std::string, std::string> files = {
      {"orbitas.sal", orbit_}, {"encuent.sal", encounter_}, {"evo0012.dat", evo_ + evo_}, {"enc0012.dat", enc_ + enc_}};
  EXPECT_EQ(dir_.contents(), files);
}

}  // namespace
