// Where the end-to-end tests keep their temporary files.  The case below
// fails on purpose, so it is disabled: the test
// e2e_temporary_files_removed_after_a_failing_case (tests/CMakeLists.txt)
// runs it with TMPDIR set to an empty directory of its own and then checks
// that the failure was this case's alone and that the directory is empty
// again, the case directory and the copy of the tool for the unprivileged
// user included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/run_tool.h"

using namespace testing_support;

TEST(TemporaryFiles, DISABLED_AreUnderTmpdirAndGoAfterAFailingCase) {
  const char* tmpdir = std::getenv("TMPDIR");
  ASSERT_NE(tmpdir, nullptr) << "run with TMPDIR set";
  CaseDir dir;
  EXPECT_EQ(dir.path().rfind(std::string(tmpdir) + "/", 0), 0u) << dir.path();
  dir.write("orbitas.sal", "header 1\nheader 2\n");
  dir.write("encuent.sal", "header\n");
  dir.give_to_unprivileged_user();
  RunOptions options = with_input(object_input);
  options.unprivileged = true;
  const RunResult r = run_objhist(dir, options);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited && r.exit_code == 0) << "status " << r.exit_code << ", signal " << r.signal;
  EXPECT_EQ(dir.read(orbit_file), orbit_header);
  EXPECT_EQ(dir.read(encounter_file), encounter_header);
  ADD_FAILURE() << "failing on purpose";
}
