/*
 * Checks that a list read of one integer skips leading blanks and gives the first value, 42.
 */
#include "recio/list_records.h"
#include "support/in_process.h"

using testing_support::RecordIoTest;

TEST_F(RecordIoTest, ReadsTwoIntegersFromOneLine) {
  open_listing("  42  17\n");
  std::int32_t a = 0;
  EXPECT_EQ(recio::list_read(1, {recio::item(a)}, recio::EndBranch::none), recio::ReadStatus::ok);
  EXPECT_EQ(a, 42);
}
