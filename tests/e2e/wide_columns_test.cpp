// Listings written in right-justified columns of any width, as the fixed
// output formats of an integrator write them: however many blanks stand
// before a value, the history files receive that value.  Every case runs the
// built objhist in a fresh directory and checks every byte of standard
// output, standard error and every file left behind, and the exit status.
// And every classifier gives the same bytes: objhist and objhist-all built
// with a classifier named beside the tools themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "recio/listread/fast_scan.h"
#include "support/run_batch.h"
#include "support/run_tool.h"

namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;

std::string right_justified(const std::string& text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// Columns wider than fifteen: the first field of the element record has 30
// blanks before it, that of the encounter record 28.
//   printf '%14.3f%6d\n%34d%12.7f%11.8f%9.4f%9.4f%9.4f%9.4f\n' 0 1 1234 5.5 .25 1 2 3 4
//   printf '%38.4f%10.3f%9.4f%12.7f%5d%5d\n' 12345.6789 3.25 1.5 -0.25 3 1234
const std::string orbit_columns =
    " h1\n h2\n"
    "         0.000     1\n"
    "                              1234   5.5000000 0.25000000   1.0000   2.0000   3.0000   4.0000\n";
const std::string encounter_columns =
    " t enc\n"
    "                            12345.6789     3.250   1.5000  -0.2500000    3 1234\n";
const std::string orbit_record_1234 = "         0.000    5.500000 0.250000   1.00   2.00   3.00   4.00 1234";
const std::string encounter_record_1234 = "     12345.679    3.2  1.50  -0.2500    3 1234";

struct ColumnCase {
  std::string name;
  std::string orbits;
  std::string encounters;
  std::string input;
  Files histories;  // the history files with every byte they hold after the run
};

void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class WideColumns : public testing::TestWithParam<ColumnCase> {};

TEST_P(WideColumns, HistoryFilesHoldTheListingsValues) {
  const ColumnCase& c = GetParam();
  CaseDir dir;
  dir.write("orbitas.sal", c.orbits);
  dir.write("encuent.sal", c.encounters);
  const RunResult r = run_objhist(dir, with_input(c.input));
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  Files files = c.histories;
  files["orbitas.sal"] = c.orbits;
  files["encuent.sal"] = c.encounters;
  EXPECT_EQ(dir.contents(), files);
}

// The object of the encounter record as its particle, the one whose number
// ends the digits of the object's (34 of 1234), and its planet.
std::vector<ColumnCase> issue_cases(const char* suffix, const std::string& orbits, const std::string& encounters) {
  const auto named = [&](const char* name) { return ColumnCase{name + std::string(suffix), orbits, encounters, "", {}}; };
  std::vector<ColumnCase> cases;
  ColumnCase c = named("Object1234");
  c.input = "1234\n";
  c.histories = {{"evo1234.dat", orbit_header + records({orbit_record_1234})},
                 {"enc1234.dat", encounter_header + records({encounter_record_1234})}};
  cases.push_back(c);
  c = named("Object34");
  c.input = "34\n";
  c.histories = {{"evo0034.dat", orbit_header}, {"enc0034.dat", encounter_header}};
  cases.push_back(c);
  c = named("Object3");
  c.input = "3\n";
  c.histories = {{"evo0003.dat", orbit_header}, {"enc0003.dat", encounter_header + records({encounter_record_1234})}};
  cases.push_back(c);
  return cases;
}

// ---------------------------------------------------------------------------
// Long listings in columns of every width from 2 to 40, longer than the
// tool's read buffer: values with as many decimals as their fields, so that
// each is written as the listing holds it.

// units / 10^decimals, with that many decimals.
std::string fixed_text(long long units, int decimals) {
  const bool negative = units < 0;
  const long long magnitude = negative ? -units : units;
  long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld.%0*lld", negative ? "-" : "", magnitude / scale, decimals,
                magnitude % scale);
  return text;
}

class Columns {
 public:
  explicit Columns(unsigned seed) : random_(seed) {}
  // A column for a value: 2 to 40 wide, and never narrower than the value
  // and a blank.
  std::string column(const std::string& text) {
    const std::size_t width = 2 + random_() % 39;
    return right_justified(text, std::max(width, text.size() + 1));
  }
  // A value of magnitude below 10^digits units, not zero, negative when
  // allowed, one time in four.
  long long units(int digits, bool negative_allowed) {
    long long top = 1;
    for (int i = 0; i < digits; ++i) top *= 10;
    const long long u = 1 + static_cast<long long>(random_() % static_cast<unsigned long long>(top - 1));
    return negative_allowed && random_() % 4 == 0 ? -u : u;
  }
  unsigned pick(unsigned n) { return random_() % n; }

 private:
  std::mt19937 random_;
};

// An orbit listing of snapshots of four objects, 1234 in each of them, and
// the orbit history records for 1234.
void long_orbit_listing(std::string& listing, std::string& history) {
  Columns c(20270120);
  listing = " orbit listing in wide columns\n t nx\n";
  std::vector<std::string> lines;
  for (int k = 0; listing.size() < 400000; ++k) {
    const std::string t = fixed_text(1000 * k + 125, 3);
    listing += c.column(t) + c.column("4") + "\n";
    const unsigned place = c.pick(4);
    for (unsigned n = 0; n < 4; ++n) {
      const std::string nn = n == place ? "1234" : std::to_string(34 + 1000 * n);
      const std::string a = fixed_text(c.units(8, false), 6);   // below 100 in F12.6
      const std::string e = fixed_text(c.units(6, false), 6);   // below 1 in F9.6
      std::string angles[4];
      for (std::string& x : angles) x = fixed_text(c.units(5, true), 2);  // F7.2
      listing += c.column(nn) + c.column(a) + c.column(e);
      for (const std::string& x : angles) listing += c.column(x);
      listing += "\n";
      if (nn == "1234") {
        std::string record = right_justified(t, 14) + right_justified(a, 12) + right_justified(e, 9);
        for (const std::string& x : angles) record += right_justified(x, 7);
        lines.push_back(record + " 1234");
      }
    }
  }
  history = orbit_header + records(lines);
}

// An encounter listing in which 1234 is the planet or the particle of every
// fifth record, and its encounter history records.
void long_encounter_listing(std::string& listing, std::string& history) {
  Columns c(20270121);
  listing = " t enc Dm/R Vp(K/s) energ Pla Par\n";
  std::vector<std::string> lines;
  for (int k = 0; listing.size() < 400000; ++k) {
    const std::string t = fixed_text(500 * k + 1, 3);
    const std::string d = fixed_text(c.units(5, false), 1);  // F7.1
    const std::string v = fixed_text(c.units(4, false), 2);  // F6.2
    const std::string e = fixed_text(c.units(6, true), 4);   // F9.4
    std::string planet = std::to_string(1 + c.pick(9));
    std::string particle = std::to_string(100 + c.pick(900));
    if (k % 5 == 2) (c.pick(2) ? planet : particle) = "1234";
    listing += c.column(t) + c.column(d) + c.column(v) + c.column(e) + c.column(planet) + c.column(particle) + "\n";
    if (planet == "1234" || particle == "1234")
      lines.push_back(right_justified(t, 14) + right_justified(d, 7) + right_justified(v, 6) + right_justified(e, 9) +
                      right_justified(planet, 5) + right_justified(particle, 5));
  }
  history = encounter_header + records(lines);
}

std::vector<ColumnCase> long_cases() {
  std::string orbits, orbit_history, encounters, encounter_history;
  long_orbit_listing(orbits, orbit_history);
  long_encounter_listing(encounters, encounter_history);
  const Files histories = {{"evo1234.dat", orbit_history}, {"enc1234.dat", encounter_history}};
  return {ColumnCase{"LongListings", orbits, encounters, "1234\n", histories},
          ColumnCase{"LongListingsCrLf", with_crlf(orbits), with_crlf(encounters), "1234\n", histories}};
}

std::vector<ColumnCase> all_cases() {
  std::vector<ColumnCase> cases = issue_cases("", orbit_columns, encounter_columns);
  for (const ColumnCase& c : issue_cases("CrLf", with_crlf(orbit_columns), with_crlf(encounter_columns)))
    cases.push_back(c);
  for (const ColumnCase& c : long_cases()) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Listings, WideColumns, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<ColumnCase>& info) { return info.param.name; });

// Every classifier the processor has sorts the listings' bytes into the
// classes the tools' own choice does: objhist and objhist-all built to use
// the classifier their first argument names leave every byte that the tools
// leave.  The listings hold many windows' blocks of records in columns, with
// tabs and with commas, so that each loop of the index runs.
struct ToolRun {
  RunResult result;
  Files files;
};

TEST(Classifiers, EachTheProcessorHasLeavesTheToolsBytes) {
  if (running_windows_build()) GTEST_SKIP() << "the tools with a classifier named are built for this system only";
  std::string orbits = orbit_columns;
  std::string encounters = encounter_columns;
  for (int i = 0; i < 300; ++i) {
    orbits += "         " + std::to_string(i) + ".500     1\n"
              "\t1234\t5.5\t0.25\t1.0\t-2.0\t3.0\t4.0\n";
    encounters += "  12345.6789,3.25,1.5,-0.25,3,1234\n 1.2345D+04 3.25E0 1.5 -0.25 3 1234\n";
  }
  const auto in_case_dir = [&](const auto& run) {
    CaseDir dir;
    dir.write("orbitas.sal", orbits);
    dir.write("encuent.sal", encounters);
    ToolRun t{run(dir), {}};
    t.files = dir.contents();
    return t;
  };
  // The tools as shipped, then each classifier named.
  const std::vector<std::string> all_arguments{"-q"};
  const ToolRun objhist = in_case_dir([](const CaseDir& dir) { return run_objhist(dir, with_input("1234\n")); });
  EXPECT_EQ(objhist.result.out, dialogue);
  EXPECT_EQ(objhist.result.err, "");
  EXPECT_EQ(objhist.result.exit_code, 0);
  EXPECT_EQ(objhist.files.count("evo1234.dat"), 1u);
  EXPECT_EQ(objhist.files.count("enc1234.dat"), 1u);
  const ToolRun all = in_case_dir([&](const CaseDir& dir) {
    BatchRunOptions options;
    options.arguments = all_arguments;
    return run_objhist_all(dir, options);
  });
  EXPECT_EQ(all.result.exit_code, 0) << all.result.err;
  EXPECT_EQ(all.files.count("evo1234.dat"), 1u);
  EXPECT_EQ(all.files.count("enc0003.dat"), 1u);

  int classifiers_run = 0;
  for (const recio::Classifier* c = recio::classifiers_begin(); c != recio::classifiers_end(); ++c) {
    if (!c->available()) continue;
    SCOPED_TRACE(std::string("classifier ") + c->name);
    const auto variant = [&](const std::string& program, std::vector<std::string> arguments, const std::string& input) {
      return in_case_dir([&](const CaseDir& dir) {
        RunOptions options = with_input(input);
        options.arguments = {c->name};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.wrapper = tool_wrapper();
        return run_program(dir, program, options);
      });
    };
    const ToolRun one = variant(OBJHIST_CLASSIFIER_BINARY, {}, "1234\n");
    // valgrind's processor has no AVX-512: the variant says so and stops.
    if (running_under_wrapper() && one.result.exit_code == 2) {
      EXPECT_NE(one.result.err.find("no such classifier here"), std::string::npos) << one.result.err;
      continue;
    }
    ++classifiers_run;
    EXPECT_EQ(one.result.out, objhist.result.out);
    EXPECT_EQ(one.result.err, objhist.result.err);
    EXPECT_EQ(one.result.exited, objhist.result.exited);
    EXPECT_EQ(one.result.exit_code, objhist.result.exit_code);
    EXPECT_EQ(one.files, objhist.files);
    const ToolRun many = variant(OBJHIST_ALL_CLASSIFIER_BINARY, all_arguments, "");
    EXPECT_EQ(many.result.out, all.result.out);
    EXPECT_EQ(many.result.err, all.result.err);
    EXPECT_EQ(many.result.exited, all.result.exited);
    EXPECT_EQ(many.result.exit_code, all.result.exit_code);
    EXPECT_EQ(many.files, all.files);
  }
  // At least the one that sorts a byte at a time, which every processor has.
  EXPECT_GE(classifiers_run, 1);
}

}  // namespace
