// The history files of one pass: whole records kept in buffers, handed to
// the files in order with a bounded number open at once, and a refusal that
// leaves every file at a whole record with its earlier bytes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "batch/history_files.h"
#include "support/in_process.h"

namespace {

using batch::HistoryFailure;
using batch::HistoryFiles;

std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

std::string record(int file, int k) {
  return "record " + std::to_string(k) + " of file " + std::to_string(file) + std::string(40, '.');
}

class HistoryFilesTest : public testing_support::RecordIoTest {};

TEST_F(HistoryFilesTest, RecordsReachTheirFilesInOrderAfterEarlierBytes) {
  // The files exist: a pass writes their header records before any other.
  write_file("f0.dat", "");
  write_file("f1.dat", "earlier\n");
  // A last line without its line end, as a run killed in a write leaves it:
  // it gets one, and the records go on lines of their own.
  write_file("f2.dat", "no record end");
  std::vector<std::string> expected = {"", "earlier\n", "no record end\n"};
  {
    // A budget of a few records per buffer: many hand-overs.
    HistoryFiles files(3, 3 * 2048, 2);
    for (int f = 0; f < 3; ++f) files.set_name(static_cast<std::size_t>(f), "f" + std::to_string(f) + ".dat");
    const std::size_t before = open_descriptors();
    for (int k = 0; k < 500; ++k) {
      for (int f = 0; f < 3; ++f) {
        const std::string r = record(f, k);
        files.append(static_cast<std::size_t>(f), r.data(), r.size());
        expected[static_cast<std::size_t>(f)] += r + "\n";
        EXPECT_LE(open_descriptors(), before + 2);
      }
    }
    files.flush_all();
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(files.records(), 1500u);
  }
  for (std::size_t f = 0; f < 3; ++f) EXPECT_EQ(read_file("f" + std::to_string(f) + ".dat"), expected[f]);
}

TEST_F(HistoryFilesTest, RecordRoomIsFilledThenCommitted) {
  write_file("one.dat", "");
  HistoryFiles files(1, 1 << 20, 4);
  files.set_name(0, "one.dat");
  char* room = files.record_room(0, 5);
  std::memcpy(room, "abcde", 5);
  files.commit(0, 5);
  files.flush_all();
  EXPECT_EQ(read_file("one.dat"), "abcde\n");
  // A second pass over the same file appends after the first.
  HistoryFiles again(1, 1 << 20, 4);
  again.set_name(0, "one.dat");
  again.append(0, "fgh", 3);
  again.flush_all();
  EXPECT_EQ(read_file("one.dat"), "abcde\nfgh\n");
}

TEST_F(HistoryFilesTest, RecordsAfterEveryBufferWasHandedOverGetNewBuffers) {
  write_file("g0.dat", "");
  write_file("g1.dat", "");
  HistoryFiles files(2, 2 * 2048, 2);
  files.set_name(0, "g0.dat");
  files.set_name(1, "g1.dat");
  std::string expected[2];
  for (int round = 0; round < 3; ++round) {
    // Some rounds fill a buffer more than once, some leave one empty.
    for (int k = 0; k < 40 * round; ++k) {
      const std::string r = record(round % 2, k);
      files.append(static_cast<std::size_t>(round % 2), r.data(), r.size());
      expected[round % 2] += r + "\n";
    }
    const std::string last = record(1, round);
    std::memcpy(files.record_room(1, last.size()), last.data(), last.size());
    files.commit(1, last.size());
    expected[1] += last + "\n";
    files.flush_all();
    EXPECT_EQ(read_file("g0.dat"), expected[0]);
    EXPECT_EQ(read_file("g1.dat"), expected[1]);
  }
}

TEST_F(HistoryFilesTest, AFullDiskNamesTheFileAndTheOthersStillGetTheirRecords) {
  ASSERT_EQ(::symlink("/dev/full", "full.dat"), 0);
  write_file("good.dat", "earlier\n");
  HistoryFiles files(2, 1 << 20, 4);
  files.set_name(0, "full.dat");
  files.set_name(1, "good.dat");
  files.append(0, "lost", 4);
  files.append(1, "kept", 4);
  try {
    files.flush_all();
    ADD_FAILURE() << "the full disk was not told";
  } catch (const HistoryFailure& failure) {
    EXPECT_EQ(failure.file, "full.dat");
    EXPECT_EQ(failure.cause, "write: No space left on device");
  }
  EXPECT_EQ(read_file("good.dat"), "earlier\nkept\n");
}

TEST_F(HistoryFilesTest, AFileThatCannotBeOpenedForUpdate) {
  HistoryFiles gone(1, 1 << 20, 4);
  gone.set_name(0, "gone.dat");
  gone.append(0, "x", 1);
  try {
    gone.flush_all();
    ADD_FAILURE() << "the missing file was not told";
  } catch (const HistoryFailure& failure) {
    // It is not made anew: the header record that began it would be missing.
    EXPECT_EQ(failure.cause, "open: No such file or directory");
  }
  ASSERT_EQ(::mkdir("directory.dat", 0755), 0);
  HistoryFiles files(1, 1 << 20, 4);
  files.set_name(0, "directory.dat");
  files.append(0, "x", 1);
  try {
    files.flush_all();
    ADD_FAILURE() << "the refusal was not told";
  } catch (const HistoryFailure& failure) {
    EXPECT_EQ(failure.file, "directory.dat");
    EXPECT_EQ(failure.cause, "open: Is a directory");
  }
}

TEST_F(HistoryFilesTest, AFullBufferRefusedEndsWithEveryOtherBufferHandedOver) {
  ASSERT_EQ(::symlink("/dev/full", "full.dat"), 0);
  write_file("good.dat", "");
  HistoryFiles files(2, 2 * 2048, 4);
  files.set_name(0, "good.dat");
  files.set_name(1, "full.dat");
  files.append(0, "kept", 4);
  std::string expected = "kept\n";
  try {
    for (int k = 0; k < 1000; ++k) {
      const std::string r = record(1, k);
      files.append(1, r.data(), r.size());
    }
    ADD_FAILURE() << "the full disk was not told";
  } catch (const HistoryFailure& failure) {
    EXPECT_EQ(failure.file, "full.dat");
  }
  EXPECT_EQ(read_file("good.dat"), expected);
}

// What another run (objhist for one of the objects) appends to a file while
// the pass has it closed stays whole, before the records handed over after.
TEST_F(HistoryFilesTest, WhatAnotherRunAppendsBetweenHandOversStays) {
  write_file("f0.dat", "");
  write_file("f1.dat", "");
  const std::string other = "a record of another run\n";
  std::string records;
  {
    // One file open at a time: each hand-over closes the other file.
    HistoryFiles files(2, 2 * 2048, 1);
    files.set_name(0, "f0.dat");
    files.set_name(1, "f1.dat");
    int k = 0;
    for (; read_file("f0.dat").empty(); ++k) {
      const std::string r = record(0, k);
      files.append(0, r.data(), r.size());
      records += r + "\n";
    }
    for (int j = 0; read_file("f1.dat").empty(); ++j) {
      const std::string r = record(1, j);
      files.append(1, r.data(), r.size());
    }
    const std::string first_hand_over = read_file("f0.dat");
    write_file("f0.dat", first_hand_over + other);
    for (int end = k + 100; k < end; ++k) {
      const std::string r = record(0, k);
      files.append(0, r.data(), r.size());
      records += r + "\n";
    }
    files.flush_all();
    const std::string kept = read_file("f0.dat");
    ASSERT_EQ(kept.substr(0, first_hand_over.size() + other.size()), first_hand_over + other);
    EXPECT_EQ(first_hand_over + kept.substr(first_hand_over.size() + other.size()), records);
  }
}

// A file that another run holds (objhist holds its history file's lock
// while it writes it) takes the pass's records when that run lets it go,
// after that run's records.
TEST_F(HistoryFilesTest, AFileAnotherRunHoldsTakesItsRecordsAfterThatRun) {
  write_file("held.dat", "header\n");
  const int other = ::open("held.dat", O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  std::thread other_run([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const char line[] = "the other run's record\n";
    EXPECT_EQ(::write(other, line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
    ::close(other);  // the lock goes with it
  });
  HistoryFiles files(1, 1 << 20, 4);
  files.set_name(0, "held.dat");
  files.append(0, "this pass's record", 18);
  files.flush_all();
  other_run.join();
  EXPECT_EQ(read_file("held.dat"), "header\nthe other run's record\nthis pass's record\n");
}

}  // namespace
