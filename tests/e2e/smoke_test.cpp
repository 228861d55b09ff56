/*
 * Runs the tool on listings with nothing after their header lines, which must still end with
 * status 0.
 */
#include <gtest/gtest.h>

#include "support/run_tool.h"

using namespace testing_support;

TEST(Smoke, ValidNumberShowsDialogueAndEndsNormally) {
  CaseDir dir;
  dir.write("orbitas.sal", "h1\nh2\n");
  dir.write("encuent.sal", "h\n");
  const RunResult r = run_objhist(dir, with_input("7\n"));
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
}
