// End-to-end tests of how objhist-all ends when what it needs runs out:
// standard output on a full disk, and the memory of a limited address
// space.  Either way the run says so on standard error and ends with
// status 1; what reached the history files is whole records.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/batch_listings.h"
#include "support/run_batch.h"
#include "support/run_tool.h"

namespace {

using namespace testing_support;
using namespace testing_support::batch_listings;
using Files = std::map<std::string, std::string>;

long deadline_ms() { return runs_wrapped() ? 300000 : 30000; }

class BatchEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "objhist-all is tested natively";
  }
};

// ---------------------------------------------------------------------------
// Standard output on /dev/full (">/dev/full"): the summary, the table of
// --list, the help and the version are lost, and the run says so.

struct LostOutputCase {
  std::string name;
  std::vector<std::string> arguments;
  bool writes_histories;  // the run writes the history files of object 12 first
};

TEST_F(BatchEnds, LostStandardOutputIsAFailure) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string orbits = source_file("examples/orbitas.sal");
  const std::string encounters = source_file("examples/encuent.sal");
  const std::vector<LostOutputCase> cases = {
      {"Summary", {"12"}, true},
      {"List", {"--list", "5", "12"}, false},
      {"Help", {"--help"}, false},
      {"Version", {"--version"}, false},
  };
  for (const LostOutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    CaseDir dir;
    dir.write("orbitas.sal", orbits);
    dir.write("encuent.sal", encounters);
    BatchRunOptions options;
    options.arguments = c.arguments;
    options.output_file = "/dev/full";
    options.deadline_ms = deadline_ms();
    const BatchRunResult r = run_objhist_all(dir, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "objhist-all: standard output: No space left on device\n");
    EXPECT_TRUE(r.exited && r.exit_code == 1) << "signal " << r.signal << " status " << r.exit_code;
    Files expected = {{"orbitas.sal", orbits}, {"encuent.sal", encounters}};
    if (c.writes_histories) {
      expected[evo(12)] = source_file("examples/expected/evo0012.dat");
      expected[enc(12)] = source_file("examples/expected/enc0012.dat");
    }
    EXPECT_TRUE(dir.contents() == expected) << dir.names().size() << " files";
  }
}

// ---------------------------------------------------------------------------
// Out of memory: objhist-all in an address space of 16 MiB ("ulimit -v
// 16384"), where the buffers of 20 objects' history files (1 MiB each) do
// not fit.  The run says so and ends with status 1, every history file at
// a whole record of what it holds after a run without the limit.

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_space_limit_applies = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_space_limit_applies = false;
#else
constexpr bool address_space_limit_applies = true;
#endif
#else
constexpr bool address_space_limit_applies = true;
#endif

TEST_F(BatchEnds, OutOfMemoryLeavesWholeRecords) {
  if (!address_space_limit_applies) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  if (runs_wrapped()) GTEST_SKIP() << "the wrapper (valgrind) needs more address space than the limit";
  std::vector<int> objects;
  for (int n = 1; n <= 20; ++n) objects.push_back(n);
  // 3000 snapshots of the 20 objects and 20000 encounters among them: 3 MB,
  // 207 KB of orbit history for each object.
  const std::string orbits = orbit_listing(3000, objects);
  std::string encounters = encounter_head;
  for (int k = 0; k < 20000; ++k) encounters += encounter_record(k, 1 + k % 20, 1 + (k / 20) % 20);
  // One worker: the memory of one process's buffers is what the limit cuts.
  const std::vector<std::string> arguments = {"-j", "1", "1-20"};

  CaseDir reference;
  reference.write("orbitas.sal", orbits);
  reference.write("encuent.sal", encounters);
  BatchRunOptions options;
  options.arguments = arguments;
  options.deadline_ms = deadline_ms();
  const BatchRunResult whole = run_objhist_all(reference, options);
  ASSERT_TRUE(whole.exited && whole.exit_code == 0) << whole.err;
  const Files clean = reference.contents();

  CaseDir dir;
  dir.write("orbitas.sal", orbits);
  dir.write("encuent.sal", encounters);
  options.address_space_limit = 16LL << 20;
  const BatchRunResult r = run_objhist_all(dir, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "objhist-all: out of memory\n");
  EXPECT_TRUE(r.exited && r.exit_code == 1) << "signal " << r.signal << " status " << r.exit_code;
  for (const auto& [name, bytes] : dir.contents()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(clean.count(name)) << "a file the run without the limit does not make";
    if (name == "orbitas.sal" || name == "encuent.sal") EXPECT_TRUE(bytes == clean.at(name));
    else EXPECT_TRUE(at_a_whole_record(bytes, clean.at(name)));
  }
}

}  // namespace
