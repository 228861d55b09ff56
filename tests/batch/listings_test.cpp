// Which listings can be read only once: what objhist-all's workers and its
// search for the objects ask before they read a listing more than once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "batch/listings.h"

namespace {

// Gives each test a fresh temporary directory, made in SetUp and removed with its contents in
// TearDown, with path() naming entries inside it. The one test fills it with a regular file, a
// fifo, links to both and a subdirectory, then compares the answer of listing_read_only_once for
// each name, and for some names outside the directory, with the expected one.
class ReadOnlyOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/listings-XXXXXX";
    // mkdtemp replaces the X characters inside pattern itself, so dir_ can take the name only
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(ReadOnlyOnce, TellsTheFilesThatCanBeReadOnlyOnce) {
  const int file = ::open(path("orbitas.sal").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  // A relative target is resolved from the link's own directory, so the bare name reaches the file
  // beside it.
  ASSERT_EQ(::symlink("orbitas.sal", path("link").c_str()), 0);
  ASSERT_EQ(::symlink("fifo", path("link to fifo").c_str()), 0);
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string pipe_name = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
  struct Case {
    std::string name;
    bool once;
  };
  const Case cases[] = {
      {path("orbitas.sal"), false}, {path("link"), false}, {path("sub"), false},
      {path("missing"), false},     {path("fifo"), true},  {path("link to fifo"), true},
      {"-", true},                  {"/dev/null", true},   {pipe_name, true},
  };
  for (const Case& c : cases) EXPECT_EQ(batch::listing_read_only_once(c.name), c.once) << c.name;
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
