/*
 * Runs the record I/O inside the test process. SetUp installs callbacks that gather report text in
 * one shared string and turn each end of the run into a thrown RunEnded carrying that text. Each
 * test works in its own scratch directory, which TearDown leaves and removes.
 */
#include "support/in_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "recio/stream/run_state.h"
#include "recio/stream/units.h"

namespace testing_support {
namespace {

// Thrown reports hold a copy, so clearing this for the next run leaves them intact.
std::string collected;

void collect(const char* text, std::size_t length) { collected.append(text, length); }
[[noreturn]] void throw_abnormal() { throw RunEnded{true, 134, collected}; }
[[noreturn]] void throw_exit(int status) { throw RunEnded{false, status, collected}; }
// Counts as abnormal, so failure_report_of accepts it, unlike throw_exit; SIGTERM, 15, gives
// status 143.
[[noreturn]] void throw_ended_by_signal(int number) { throw RunEnded{true, 128 + number, collected}; }  // a shell's status

void remove_tree(const std::string& path) {
  const std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) {
  }
}

}  // namespace

void RecordIoTest::SetUp() {
  collected.clear();
  recio::reset_run_state_for_tests();
  recio::set_run_ends({collect, throw_abnormal, throw_exit, throw_ended_by_signal});
  char buf[4096];
  old_dir_ = ::getcwd(buf, sizeof buf) ? buf : "/";
  // A fresh directory under TMPDIR (/tmp when unset), removed by TearDown.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/recio-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a null.
  std::vector<char> templ(pattern.begin(), pattern.end());
  templ.push_back('\0');
  ASSERT_NE(::mkdtemp(templ.data()), nullptr) << pattern;
  dir_ = templ.data();
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
}

void RecordIoTest::start_new_run() {
  collected.clear();
  recio::reset_run_state_for_tests();
}

void RecordIoTest::TearDown() {
  recio::reset_run_state_for_tests();
  // Step out first, so that the working directory is not the one being removed.
  if (::chdir(old_dir_.c_str()) != 0) {
  }
  remove_tree(dir_);
}

void RecordIoTest::write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string RecordIoTest::read_file(const std::string& name) {
  std::ifstream in(dir_ + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void RecordIoTest::open_listing(const std::string& bytes, const std::string& name) {
  // The stream closes when write_file returns, so the bytes are in the file before unit 1 opens
  // it.
  write_file(name, bytes);
  recio::open_unit(1, name.c_str(), static_cast<int>(name.size()), nullptr, nullptr);
}

}  // namespace testing_support
