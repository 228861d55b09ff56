// objhist-all's listings given by name: compressed listings read through
// their decompressors, listings that can be read only once (a FIFO, a pipe
// on standard input, a process substitution), the wrong directory refused
// before anything is made, and the check for history files that are a
// listing under the names given.  Every case compares every byte of the
// files, standard output and standard error, and the exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/batch_listings.h"
#include "support/run_batch.h"
#include "support/run_tool.h"

#ifndef OBJHIST_TEST_FORMATS
#error "OBJHIST_TEST_FORMATS must list the compressed formats built in"
#endif

namespace {

using namespace testing_support;
using namespace testing_support::batch_listings;
using Files = std::map<std::string, std::string>;

class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "objhist-all is tested natively";
  }
};

// Every run gets a deadline: a listing read twice from a FIFO waits for
// ever for a second writer.
long deadline() { return runs_wrapped() ? 180000 : 30000; }

BatchRunResult run_all(const CaseDir& dir, const std::vector<std::string>& arguments, const std::string& input = "") {
  BatchRunOptions options;
  options.arguments = arguments;
  options.input = input;
  options.deadline_ms = deadline();
  return run_objhist_all(dir, options);
}

bool built_in(const std::string& format) {
  std::istringstream formats(OBJHIST_TEST_FORMATS);
  for (std::string word; formats >> word;)
    if (word == format) return true;
  return false;
}

struct Format {
  std::string name;     // as the messages say it
  std::string suffix;   // of the file name
  std::string program;  // its command-line tool, which makes the fixtures
};
const std::vector<Format>& formats() {
  static const std::vector<Format> all = {{"gzip", ".gz", "gzip"}, {"zstd", ".zst", "zstd"}, {"xz", ".xz", "xz"}};
  return all;
}

// The bytes compressed by the format's own tool, in pieces: each piece is a
// stream of its own (a gzip member, a zstd frame, an xz stream), one after
// another as `cat a.gz b.gz` leaves them.
std::string compressed(const Format& f, const std::string& bytes, const std::vector<std::size_t>& cuts = {}) {
  CaseDir work;
  std::string out;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (const std::size_t end : ends) {
    work.write("piece", bytes.substr(from, end - from));
    const BatchRunResult r = run_words(work, {f.program, "-q", "-f", "-k", "piece"});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << f.program << ": " << r.err;
    out += work.read("piece" + f.suffix);
    ::unlink(work.file("piece" + f.suffix).c_str());
    from = end;
  }
  return out;
}

bool have_tool(const Format& f) { return have_program(f.program); }

// Listings of some size: more than one 256 KiB window of the reader, object
// 5 lost half-way, an encounter record for each snapshot.
struct Listings {
  std::string orbit;
  std::string encounter;
};
const Listings& listings() {
  static const Listings l = [] {
    const int snapshots = runs_wrapped() ? 400 : 2600;
    Listings made;
    made.orbit = orbit_head;
    made.encounter = encounter_head;
    for (int k = 0; k < snapshots; ++k) {
      made.orbit += snapshot(k, k < snapshots / 2 ? std::vector<int>{3, 5, 17} : std::vector<int>{3, 17});
      made.encounter += encounter_record(k, k % 3 ? 3 : 5, 17);
    }
    return made;
  }();
  return l;
}

// A run of objhist-all on the plain listings in a fresh directory: what every
// other way of giving the same bytes must leave.
struct Outcome {
  Files files;  // the history files
  BatchRunResult result;
};
Files history_files(const CaseDir& dir) {
  Files files = dir.contents();
  for (auto it = files.begin(); it != files.end();) {
    const bool history = it->first.size() == 11 && it->first.compare(7, 4, ".dat") == 0;
    it = history ? std::next(it) : files.erase(it);
  }
  return files;
}
Outcome plain_outcome(const std::vector<std::string>& arguments, const Listings& l = listings()) {
  CaseDir dir;
  dir.write("orbitas.sal", l.orbit);
  dir.write("encuent.sal", l.encounter);
  Outcome o;
  o.result = run_all(dir, arguments);
  o.files = history_files(dir);
  return o;
}

void expect_same_outcome(const CaseDir& dir, const BatchRunResult& r, const Outcome& plain) {
  EXPECT_FALSE(r.timed_out) << "the run did not end";
  EXPECT_EQ(history_files(dir), plain.files);
  EXPECT_EQ(r.out, plain.result.out);
  EXPECT_EQ(r.err, plain.result.err);
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, plain.result.exit_code);
}

// The modes of a run: objects given, none given (the listings name them),
// --list of either.
struct Mode {
  std::string name;
  std::vector<std::string> arguments;
};
const std::vector<Mode>& modes() {
  static const std::vector<Mode> all = {{"objects given", {"-q", "5", "17", "40"}},
                                        {"none given", {"-q"}},
                                        {"--list, objects given", {"--list", "5", "3"}},
                                        {"--list, none given", {"--list"}}};
  return all;
}

std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.begin(), more.begin(), more.end());
  return words;
}

// ---------------------------------------------------------------------------
// Compressed listings: the same files, output and status as the plain
// listings, in every mode, also with a listing made of several streams and
// with names taken in the -C directory.

class CompressedListing : public NativeTest {};

TEST_F(CompressedListing, GivesTheFilesOfThePlainListing) {
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.name);
    if (!built_in(f.name)) {
      std::cout << "[  SKIPPED ] " << f.name << ": this build reads no " << f.name << "-compressed listing\n";
      continue;
    }
    if (!have_tool(f)) {
      std::cout << "[  SKIPPED ] " << f.name << ": no " << f.program << " to make the fixtures\n";
      continue;
    }
    const std::string orbit = compressed(f, listings().orbit);
    // The encounter listing in three streams, cut inside records.
    const std::string encounter =
        compressed(f, listings().encounter, {1000, listings().encounter.size() / 2 + 7});
    for (const Mode& m : modes()) {
      SCOPED_TRACE(m.name);
      const Outcome plain = plain_outcome(m.arguments);
      CaseDir top;
      top.make_directory("run");
      top.write("run/orbitas.sal" + f.suffix, orbit);
      top.write("run/e" + f.suffix, encounter);
      const BatchRunResult r =
          run_all(top, with(m.arguments, {"-C", "run", "--orbit-listing", "orbitas.sal" + f.suffix,
                                          "--encounter-listing=e" + f.suffix}));
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(top.names(), (std::vector<std::string>{"run"}));
      Files in_run;
      for (const auto& entry : std::filesystem::directory_iterator(top.file("run"))) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 11 && name.compare(7, 4, ".dat") == 0) in_run[name] = top.read("run/" + name);
      }
      EXPECT_EQ(in_run, plain.files);
      EXPECT_EQ(r.out, plain.result.out);
      EXPECT_EQ(r.err, plain.result.err);
      EXPECT_TRUE(r.exited && r.exit_code == plain.result.exit_code) << r.exit_code;
    }
  }
}

// A compressed listing that is cut short or corrupt is a failure naming the
// file, never status 0; what the runs read before the failure stays in
// their files, in whole records.
struct BadCompression {
  std::string name;
  bool orbit;  // else the encounter listing
  enum { cut_in_half, magic_spoilt, spoilt_in_the_middle, empty_file } fault;
};

std::string spoilt(const std::string& bytes, BadCompression c) {
  switch (c.fault) {
    case BadCompression::cut_in_half: return bytes.substr(0, bytes.size() / 2);
    case BadCompression::magic_spoilt: return "Z" + bytes.substr(1);
    case BadCompression::spoilt_in_the_middle: {
      std::string s = bytes;
      for (std::size_t i = s.size() / 2; i < s.size() / 2 + 16; ++i) s[i] = static_cast<char>(s[i] ^ 0x5A);
      return s;
    }
    case BadCompression::empty_file: return "";
  }
  return bytes;
}

class BadCompressedListing : public NativeTest, public ::testing::WithParamInterface<BadCompression> {};

TEST_P(BadCompressedListing, FailsNamingTheFile) {
  const BadCompression& c = GetParam();
  const Outcome plain = plain_outcome({"-q", "3", "5", "17"});
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.name);
    if (!built_in(f.name) || !have_tool(f)) {
      std::cout << "[  SKIPPED ] " << f.name << ": not built in, or no " << f.program << "\n";
      continue;
    }
    const std::string listing = c.orbit ? "orbitas.sal" + f.suffix : "encuent.sal" + f.suffix;
    CaseDir dir;
    dir.write("orbitas.sal", listings().orbit);
    dir.write("encuent.sal", listings().encounter);
    dir.write(listing, spoilt(compressed(f, c.orbit ? listings().orbit : listings().encounter), c));
    const std::vector<std::string> words = {"-q", c.orbit ? "--orbit-listing" : "--encounter-listing", listing, "3",
                                            "5", "17"};
    const BatchRunResult r = run_all(dir, words);
    const std::string cause = c.fault == BadCompression::magic_spoilt || c.fault == BadCompression::spoilt_in_the_middle
                                  ? "corrupt " + f.name + " data"
                                  : f.name + " data cut short";
    // The name, the line where the failure was found, the failure's
    // context (the line skip or a list read) and the cause; then the line's
    // bytes as far as they were read.
    const std::regex message("objhist-all: " + std::regex_replace(listing, std::regex("\\."), "\\.") +
                             ", line ([0-9]+): (fmt|list in): " + cause + "\n(  \"(.*)\"\n)?");
    std::smatch m;
    if (c.fault == BadCompression::spoilt_in_the_middle) {
      // The damaged bytes may decode to bytes that no record reads before
      // the decompressor finds the damage (a gzip member's check comes at
      // its end): either failure names the file and the line.
      const std::regex any_failure("objhist-all: " + std::regex_replace(listing, std::regex("\\."), "\\.") +
                                   ", line ([0-9]+): [^\n]+\n(  \"(.*)\"\n)?");
      EXPECT_TRUE(std::regex_match(r.err, m, message) || std::regex_match(r.err, m, any_failure)) << r.err;
    } else {
      ASSERT_TRUE(std::regex_match(r.err, m, message)) << r.err;
    }
    if (m.size() > 3 && m[3].matched && c.fault != BadCompression::spoilt_in_the_middle) {
      const std::vector<std::string> lines = lines_of(c.orbit ? listings().orbit : listings().encounter);
      const std::size_t line = std::stoul(m[1]);
      ASSERT_LE(line, lines.size());
      if (c.fault == BadCompression::cut_in_half) {
        EXPECT_EQ(lines[line - 1].compare(0, m[4].length(), m[4]), 0) << "not the start of line " << line;
      }
    }
    if (c.fault == BadCompression::magic_spoilt || c.fault == BadCompression::empty_file) {
      EXPECT_EQ(m[1], "1");
    }
    // The summary, as after any listing failure.
    EXPECT_EQ(r.out.substr(0, 10), "3 objects,");
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    EXPECT_TRUE(r.exited && r.exit_code == 1) << "status " << r.exit_code << ", signal " << r.signal;
    // Each history file: whole records, the start of the plain run's file
    // when the bytes read were the listing's own.
    for (const auto& [name, bytes] : history_files(dir)) {
      ASSERT_EQ(plain.files.count(name), 1u) << name;
      if (c.fault == BadCompression::spoilt_in_the_middle) {
        EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << name;
      } else {
        EXPECT_TRUE(at_a_whole_record(bytes, plain.files.at(name))) << name;
      }
    }
    // A failure at the first byte of the orbit listing leaves the headers only.
    if (c.orbit && (c.fault == BadCompression::magic_spoilt || c.fault == BadCompression::empty_file)) {
      EXPECT_EQ(history_files(dir), (Files{{evo(3), orbit_header}, {evo(5), orbit_header}, {evo(17), orbit_header}}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Listings, BadCompressedListing,
    ::testing::Values(BadCompression{"OrbitCutInHalf", true, BadCompression::cut_in_half},
                      BadCompression{"EncounterCutInHalf", false, BadCompression::cut_in_half},
                      BadCompression{"OrbitNotCompressed", true, BadCompression::magic_spoilt},
                      BadCompression{"EncounterNotCompressed", false, BadCompression::magic_spoilt},
                      BadCompression{"OrbitSpoiltInTheMiddle", true, BadCompression::spoilt_in_the_middle},
                      BadCompression{"EncounterSpoiltInTheMiddle", false, BadCompression::spoilt_in_the_middle},
                      BadCompression{"OrbitEmpty", true, BadCompression::empty_file}),
    [](const ::testing::TestParamInfo<BadCompression>& info) { return info.param.name; });

// A format left out of the build is refused by name before anything is made.
TEST_F(CompressedListing, FormatLeftOutOfTheBuildIsRefused) {
  bool any = false;
  for (const Format& f : formats()) {
    if (built_in(f.name)) continue;
    any = true;
    CaseDir dir;
    dir.write("orbitas.sal" + f.suffix, "whatever");
    dir.write("encuent.sal", encounter_head);
    const BatchRunResult r = run_all(dir, {"--orbit-listing", "orbitas.sal" + f.suffix, "5"});
    EXPECT_EQ(r.err, "objhist-all: orbitas.sal" + f.suffix + ": this build reads no " + f.name +
                         "-compressed listing\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.exited && r.exit_code == 1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"encuent.sal", "orbitas.sal" + f.suffix}));
  }
  if (!any) GTEST_SKIP() << "every format is built in";
}

// ---------------------------------------------------------------------------
// Listings that can be read only once: a FIFO, standard input, a process
// substitution; in every mode they are read once and give the files of the
// plain listings.

class ReadOnce : public NativeTest {};

// Feeds a FIFO from a thread once the run opens it; joined by the owner.
class FifoWriter {
 public:
  FifoWriter(const CaseDir& dir, const std::string& name, const std::string& bytes) : path_(dir.file(name)) {
    const std::string path = path_;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    thread_ = std::thread([path, bytes] {
      const int fd = open_fifo_for_writing(path, static_cast<int>(deadline()));
      if (fd < 0) return;
      write_all(fd, bytes);
      ::close(fd);
    });
  }
  // The FIFO goes too, so that the directory's files can be read.
  ~FifoWriter() {
    if (thread_.joinable()) thread_.join();
    ::unlink(path_.c_str());
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::string path_;
  std::thread thread_;
};

TEST_F(ReadOnce, FifoListingsInEveryMode) {
  for (const Mode& m : modes()) {
    const Outcome plain = plain_outcome(m.arguments);
    for (const char* which : {"orbit", "encounter", "both"}) {
      SCOPED_TRACE(m.name + ", FIFO for " + which);
      CaseDir dir;
      const bool orbit = std::string(which) != "encounter";
      const bool encounter = std::string(which) != "orbit";
      if (!orbit) dir.write("orbitas.sal", listings().orbit);
      if (!encounter) dir.write("encuent.sal", listings().encounter);
      BatchRunResult r;
      {
        std::unique_ptr<FifoWriter> orbit_writer, encounter_writer;
        if (orbit) orbit_writer = std::make_unique<FifoWriter>(dir, "orbitas.sal", listings().orbit);
        if (encounter) encounter_writer = std::make_unique<FifoWriter>(dir, "encuent.sal", listings().encounter);
        r = run_all(dir, m.arguments);
      }
      expect_same_outcome(dir, r, plain);
    }
  }
}

TEST_F(ReadOnce, StandardInputInEveryMode) {
  for (const Mode& m : modes()) {
    const Outcome plain = plain_outcome(m.arguments);
    for (const bool orbit : {true, false}) {
      SCOPED_TRACE(m.name + (orbit ? ", orbit listing on -" : ", encounter listing on -"));
      CaseDir dir;
      dir.write("orbitas.sal", listings().orbit);
      dir.write("encuent.sal", listings().encounter);
      const BatchRunResult r = run_all(dir, with(m.arguments, {orbit ? "--orbit-listing" : "--encounter-listing", "-"}),
                                       orbit ? listings().orbit : listings().encounter);
      expect_same_outcome(dir, r, plain);
    }
  }
}

// bash's <(...) gives a name of a pipe (/dev/fd/63); zcat-like producers
// are used so.
TEST_F(ReadOnce, ProcessSubstitutionInEveryMode) {
  if (!have_program("bash")) GTEST_SKIP() << "needs bash";
  for (const Mode& m : modes()) {
    SCOPED_TRACE(m.name);
    const Outcome plain = plain_outcome(m.arguments);
    CaseDir dir;
    dir.write("o.txt", listings().orbit);
    dir.write("e.txt", listings().encounter);
    std::string command = "exec timeout -s KILL " + std::to_string(deadline() / 1000) + " " + objhist_all_path() +
                          " --orbit-listing <(cat o.txt) --encounter-listing <(cat e.txt)";
    for (const std::string& word : m.arguments) command += " " + word;
    const BatchRunResult r = run_words(dir, {"bash", "-c", command});
    ::unlink(dir.file("o.txt").c_str());
    ::unlink(dir.file("e.txt").c_str());
    expect_same_outcome(dir, r, plain);
  }
}

// A compressed FIFO, with no objects given: the bytes are kept as they come
// and decompressed for each read.
TEST_F(ReadOnce, CompressedFifoWithNoObjectsGiven) {
  if (!built_in("gzip") || !have_program("gzip")) GTEST_SKIP() << "needs gzip built in and the gzip tool";
  const Format& gzip = formats()[0];
  const Outcome plain = plain_outcome({"-q"});
  CaseDir dir;
  dir.write("encuent.sal", listings().encounter);
  BatchRunResult r;
  {
    FifoWriter writer(dir, "orbitas.sal.gz", compressed(gzip, listings().orbit));
    r = run_all(dir, {"-q", "--orbit-listing", "orbitas.sal.gz"});
  }
  expect_same_outcome(dir, r, plain);
}

// A failure in a listing read once: told with the line when the bytes were
// kept (no objects given), without it when they were not (a pipe has no
// byte positions).
TEST_F(ReadOnce, FailureInAListingReadOnce) {
  Listings bad = listings();
  const std::size_t at = bad.orbit.find(" 0.125", bad.orbit.size() / 2);
  bad.orbit.replace(at, 6, " 0.1x5");
  const std::size_t line = static_cast<std::size_t>(std::count(bad.orbit.begin(), bad.orbit.begin() + at, '\n')) + 1;
  const std::string cause = "invalid number: incomprehensible list input";
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "objects given" : "none given");
    const std::vector<std::string> arguments = given ? std::vector<std::string>{"-q", "3", "17"}
                                                     : std::vector<std::string>{"-q"};
    Outcome plain = plain_outcome(arguments, bad);
    ASSERT_NE(plain.result.err.find(", line " + std::to_string(line) + ": " + cause), std::string::npos)
        << plain.result.err;
    if (given) plain.result.err = "objhist-all: -: " + cause + "\n";
    CaseDir dir;
    dir.write("encuent.sal", bad.encounter);
    const BatchRunResult r = run_all(dir, with(arguments, {"--orbit-listing", "-"}), bad.orbit);
    if (!given) plain.result.err.replace(0, std::string("objhist-all: orbitas.sal").size(), "objhist-all: -");
    expect_same_outcome(dir, r, plain);
  }
}

// ---------------------------------------------------------------------------
// The wrong directory: a listing missing, or not a file, is refused before
// any history file is touched, in every mode; nothing is made or changed.

struct WrongPlace {
  std::string name;
  bool orbit_there;
  bool encounter_there;
  std::vector<std::string> options;  // before the mode's words
  std::string err;
};

class WrongDirectory : public NativeTest, public ::testing::WithParamInterface<WrongPlace> {};

TEST_P(WrongDirectory, IsRefusedWithNothingMade) {
  const WrongPlace& c = GetParam();
  for (const Mode& m : modes()) {
    SCOPED_TRACE(m.name);
    CaseDir dir;
    if (c.orbit_there) dir.write("orbitas.sal", listings().orbit);
    if (c.encounter_there) dir.write("encuent.sal", listings().encounter);
    dir.make_directory("sub");
    dir.write(evo(5), "corrida 1\n");
    const Files before = dir.contents();
    const BatchRunResult r = run_all(dir, with(m.arguments, c.options));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.exited && r.exit_code == 1) << "status " << r.exit_code << ", signal " << r.signal;
    EXPECT_EQ(dir.contents(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Listings, WrongDirectory,
    ::testing::Values(
        WrongPlace{"NoListings", false, false, {}, "objhist-all: orbitas.sal: No such file or directory\n"},
        WrongPlace{"NoOrbitListing", false, true, {}, "objhist-all: orbitas.sal: No such file or directory\n"},
        WrongPlace{"NoEncounterListing", true, false, {}, "objhist-all: encuent.sal: No such file or directory\n"},
        WrongPlace{"DashCWithoutListings", true, true, {"-C", "sub"},
                   "objhist-all: orbitas.sal: No such file or directory\n"},
        WrongPlace{"GivenNameMissing", true, true, {"--encounter-listing", "run7/encuent.sal.zst"},
                   "objhist-all: run7/encuent.sal.zst: No such file or directory\n"},
        WrongPlace{"ListingIsADirectory", true, true, {"--orbit-listing", "sub"},
                   "objhist-all: sub: Is a directory\n"}),
    [](const ::testing::TestParamInfo<WrongPlace>& info) { return info.param.name; });

// Listings that name no object, with none given: said, and status 0.
TEST_F(ReadOnce, ListingsThatNameNoObject) {
  CaseDir dir;
  dir.write("orbitas.sal", orbit_head);
  dir.write("encuent.sal", encounter_head);
  const BatchRunResult r = run_all(dir, {});
  EXPECT_EQ(r.err, "objhist-all: the listings name no object\n");
  EXPECT_EQ(r.out, "0 objects, 0 history files, 0 records written\n");
  EXPECT_TRUE(r.exited && r.exit_code == 0);
  const BatchRunResult listed = run_all(dir, {"--list"});
  EXPECT_EQ(listed.err, "objhist-all: the listings name no object\n");
  EXPECT_EQ(listed.out, "object      orbit  encounter\n0 objects\n");
  EXPECT_TRUE(listed.exited && listed.exit_code == 0);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"encuent.sal", "orbitas.sal"}));
}

// ---------------------------------------------------------------------------
// A history file that is a listing given by name is found before anything
// is written, as one that is orbitas.sal is.
TEST_F(CompressedListing, HistoryFileThatIsAGivenListingIsRefused) {
  CaseDir dir;
  dir.make_directory("data");
  dir.write("data/orb.sal", listings().orbit);
  dir.write("encuent.sal", listings().encounter);
  dir.symlink("data/orb.sal", evo(17));
  const Files before = dir.contents();
  for (const Mode& m : {modes()[0], modes()[1]}) {
    SCOPED_TRACE(m.name);
    const BatchRunResult r = run_all(dir, with(m.arguments, {"--orbit-listing", "data/orb.sal"}));
    EXPECT_EQ(r.err, "objhist-all: " + evo(17) + " and data/orb.sal are one file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.exited && r.exit_code == 1);
    EXPECT_EQ(dir.contents(), before);
  }
}

// The listing options on the command line.
TEST_F(CompressedListing, ListingOptionsWithoutAFileAreUsageErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--orbit-listing"}, "option --orbit-listing needs a file name"},
      {{"5", "--encounter-listing="}, "option --encounter-listing needs a file name"},
      {{"--orbit-listing", "-", "--encounter-listing", "-"}, "standard input (-) can be only one of the listings"},
  };
  for (const Case& c : cases) {
    CaseDir dir;
    const BatchRunResult r = run_all(dir, c.words);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "objhist-all: " + c.error);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.exited && r.exit_code == 2);
    EXPECT_TRUE(dir.names().empty());
  }
}

}  // namespace
