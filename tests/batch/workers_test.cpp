// The words and choices of objhist-all's workers: the objects of a worker as
// a message names them, and the number of workers a run takes, one only
// with a listing that can be read only once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "batch/workers.h"

namespace {

struct RangesCase {
  std::vector<std::int32_t> objects;
  const char* text;
};

TEST(WorkerWords, ObjectsAsRunsOfNumbers) {
  const std::vector<RangesCase> cases = {
      {{12}, "12"},
      {{5, 6, 7, 8, 9, 12}, "5-9, 12"},
      {{1, 3, 5}, "1, 3, 5"},
      {{0, 1, 9998, 9999}, "0-1, 9998-9999"},
      {{2, 6, 10}, "2, 6, 10"},
  };
  for (const RangesCase& c : cases) EXPECT_EQ(batch::object_ranges(c.objects), c.text);
}

struct DeathCase {
  std::vector<std::int32_t> objects;
  bool exited;
  int status;
  int signal;
  const char* message;
};

TEST(WorkerWords, AWorkerThatEndedWithoutItsReport) {
  const std::vector<DeathCase> cases = {
      {{5, 6, 7, 8, 9, 12}, false, 0, SIGKILL, "objhist-all: a worker for objects 5-9, 12 ended by SIGKILL\n"},
      {{12}, false, 0, SIGSEGV, "objhist-all: a worker for object 12 ended by SIGSEGV\n"},
      {{1, 2}, true, 3, 0, "objhist-all: a worker for objects 1-2 ended with status 3\n"},
      {{1, 2}, true, 0, 0, "objhist-all: a worker for objects 1-2 ended without its report\n"},
  };
  for (const DeathCase& c : cases)
    EXPECT_EQ(batch::worker_death_message(c.objects, c.exited, c.status, c.signal), c.message);
}

// A directory of the test's own with a regular file, a FIFO and a directory.
class ListingKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/workers-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(name("plain")) << " header\n";
    ASSERT_EQ(::mkfifo(name("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(name("directory").c_str(), 0755), 0);
  }
  void TearDown() override {
    ::unlink(name("plain").c_str());
    ::unlink(name("fifo").c_str());
    ::rmdir(name("directory").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string name(const char* file) const { return dir_ + "/" + file; }

  std::string dir_;
};

TEST_F(ListingKinds, JobsTakenAsGivenOrByDefault) {
  const std::vector<std::string> plain = {name("plain"), name("missing")};
  EXPECT_EQ(batch::choose_jobs(5, plain).jobs, 5u);
  EXPECT_EQ(batch::choose_jobs(1, plain).jobs, 1u);
  const batch::JobsChoice by_default = batch::choose_jobs(0, plain);
  EXPECT_EQ(by_default.refusal, "");
  EXPECT_GE(by_default.jobs, 1u);
  EXPECT_LE(by_default.jobs, batch::most_default_jobs);
  // A read-once listing: one worker by default and for -j 1; -j 3 refused.
  const std::vector<std::string> once = {name("plain"), name("fifo")};
  EXPECT_EQ(batch::choose_jobs(0, once).jobs, 1u);
  EXPECT_EQ(batch::choose_jobs(0, once).refusal, "");
  EXPECT_EQ(batch::choose_jobs(1, once).refusal, "");
  EXPECT_EQ(batch::choose_jobs(3, once).refusal,
            "-j 3: " + name("fifo") + " can be read only once (it is no regular file), and each worker reads it; use -j 1");
  EXPECT_EQ(batch::choose_jobs(2, {"-", name("plain")}).refusal,
            "-j 2: standard input can be read only once (it is no regular file), and each worker reads it; use -j 1");
}

}  // namespace
