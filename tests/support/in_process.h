// Runs the record I/O inside the test process: the failure report's text is
// collected and the end of the run becomes an exception.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

// Thrown where the tool would end the process.
struct RunEnded {
  bool abnormal;   // the failure report's abnormal end
  int status;      // exit status otherwise
  std::string report;  // everything written to standard error
};

// A fixture with a fresh unit table, a scratch directory as the working
// directory, and the run's ends caught.
class RecordIoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file in the scratch directory.
  void write_file(const std::string& name, const std::string& bytes);
  std::string read_file(const std::string& name);
  // Opens unit 1 on a file holding bytes.
  void open_listing(const std::string& bytes, const std::string& name = "listing.sal");

  // Starts a new run inside the same test: fresh unit table and state, and
  // an empty report.
  void start_new_run();

  std::string dir_;
  std::string old_dir_;
};

// Runs f and gives the report it ends with; fails the test when the run goes on.
template <class F>
std::string failure_report_of(F&& f) {
  try {
    f();
  } catch (const RunEnded& e) {
    EXPECT_TRUE(e.abnormal);
    return e.report;
  }
  ADD_FAILURE() << "the run did not end";
  return {};
}

}  // namespace testing_support
