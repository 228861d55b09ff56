// The progress line: redrawn at most ten times a second, looked at only
// every few thousand records, erased before anything else is written, and
// never drawn when not asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/progress.h"

namespace {

using batch::Progress;
using namespace std::chrono_literals;

// Stands in for the terminal and the clock: Progress writes into a list of strings and reads a
// time that moves only when a test moves it. A test begins a pass, reports records and compares
// the writes byte for byte, so redraw times are checked without waiting.
struct Screen {
  std::vector<std::string> writes;
  Progress::Clock::time_point now{};
};

Progress progress_on(Screen& screen, bool shown = true) {
  // Both functions hold a reference to the screen, so it must outlive the Progress; the tests
  // declare it first. The text is copied, as a view need not last beyond the call.
  return Progress(shown, [&screen](std::string_view text) { screen.writes.emplace_back(text); },
                  [&screen] { return screen.now; });
}

TEST(ProgressLine, DrawsThePassAndTheShareRead) {
  Screen screen;
  Progress progress = progress_on(screen);
  std::int64_t position = 250;
  progress.begin("orbit pass", "orbitas.sal", 1000, [&] { return position; });
  // The first record after begin draws at once: 250 of 1000 bytes gives 25%.
  progress.records(1);
  ASSERT_EQ(screen.writes.size(), 1u);
  EXPECT_EQ(screen.writes[0], "\robjhist-all: orbit pass, orbitas.sal 25% read");
  // Not before a tenth of a second, whatever the records.
  screen.now += 99ms;
  // Enough records for several looks at the clock, yet 99 ms is too soon; the 1 ms added next
  // completes the tenth of a second.
  progress.records(Progress::records_per_look * 3);
  EXPECT_EQ(screen.writes.size(), 1u);
  screen.now += 1ms;
  position = 1000;
  progress.records(Progress::records_per_look);
  ASSERT_EQ(screen.writes.size(), 2u);
  EXPECT_EQ(screen.writes[1], "\robjhist-all: orbit pass, orbitas.sal 100% read");
}

TEST(ProgressLine, LooksAtTheClockOnlyEveryFewThousandRecords) {
  Screen screen;
  int looks = 0;
  Progress progress(true, [&](std::string_view text) { screen.writes.emplace_back(text); },
                    [&] {
                      ++looks;
                      return screen.now;
                    });
  progress.begin("encounter pass", "encuent.sal", -1, nullptr);
  // Records are reported one by one, so ten times records_per_look of them must give ten looks,
  // not one for each call.
  for (std::size_t k = 0; k < 10 * Progress::records_per_look; ++k) progress.records(1);
  EXPECT_EQ(looks, 10);
  // Without a size nor a position, the line names the pass only.
  EXPECT_EQ(screen.writes.at(0), "\robjhist-all: encounter pass, encuent.sal");
}

TEST(ProgressLine, AShorterLineCoversTheLongerOne) {
  Screen screen;
  Progress progress = progress_on(screen);
  progress.begin("finding the objects", "orbitas.sal", 100, [] { return 50; });
  progress.records(1);
  screen.now += 1s;
  progress.begin("orbit pass", "orbitas.sal", 100, [] { return 5; });
  progress.records(1);
  ASSERT_EQ(screen.writes.size(), 2u);
  const std::string longer = "objhist-all: finding the objects, orbitas.sal 50% read";
  const std::string shorter = "objhist-all: orbit pass, orbitas.sal 5% read";
  // The lines have 54 and 44 characters, so ten blanks cover what is left of the longer one; the
  // shorter is then written again to leave the cursor right after its text.
  EXPECT_EQ(screen.writes[1], "\r" + shorter + std::string(longer.size() - shorter.size(), ' ') + "\r" + shorter);
}

TEST(ProgressLine, ErasedOnceAndOnlyWhenDrawn) {
  Screen screen;
  Progress progress = progress_on(screen);
  progress.erase();
  EXPECT_TRUE(screen.writes.empty());
  progress.begin("orbit pass", "orbitas.sal", 10, [] { return 1; });
  progress.records(1);
  progress.erase();
  progress.erase();
  ASSERT_EQ(screen.writes.size(), 2u);
  // One less than the first write, whose leading "\r" takes no column. The last "\r" leaves the
  // cursor at the start of the blank line.
  EXPECT_EQ(screen.writes[1], "\r" + std::string(screen.writes[0].size() - 1, ' ') + "\r");
}

TEST(ProgressLine, NothingWhenNotShown) {
  Screen screen;
  Progress progress = progress_on(screen, false);
  progress.begin("orbit pass", "orbitas.sal", 10, [] { return 1; });
  // With shown true, the first of these records would already draw.
  for (int k = 0; k < 100000; ++k) progress.records(1);
  progress.erase();
  EXPECT_TRUE(screen.writes.empty());
}

}  // namespace
