// List reads of plain records take a path that scans many bytes at a time.
// Whatever a listing holds, that path must give exactly what the
// character-at-a-time read gives: the same values, the same statuses, the
// same failure report, the same place in the listing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recio/list_records.h"
#include "recio/units.h"
#include "support/in_process.h"

namespace {

using recio::DecimalValue;
using recio::EndBranch;
using recio::ListItem;
using recio::ReadStatus;
using testing_support::RecordIoTest;
using testing_support::RunEnded;

// The item lists the tool reads: 'i' an integer, 'd' a double kept as
// digits, 'r' a plain double.
const std::vector<std::string> shapes = {"i", "di", "idddddd", "ddddii", "rrrrii", "irrrrrr"};

std::string bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return std::to_string(b);
}

class PlainRecords : public RecordIoTest {
 protected:
  // Reads records of the shape until end of file or a failure, and tells
  // what each read gave.
  std::string transcript(const std::string& listing, const std::string& shape, EndBranch branch, bool fast) {
    start_new_run();
    recio::set_plain_records_fast(fast);
    std::string out;
    std::vector<std::int32_t> integers(shape.size(), 7);
    std::vector<DecimalValue> decimals(shape.size(), DecimalValue(-3.25));
    std::vector<double> reals(shape.size(), 11.5);
    std::vector<ListItem> items;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] == 'i') items.push_back(recio::item(integers[i]));
      else if (shape[i] == 'd') items.push_back(recio::item(decimals[i]));
      else items.push_back(recio::item(reals[i]));
    }
    try {
      open_listing(listing);
      for (int n = 0; n < 100000; ++n) {
        const ReadStatus status = recio::list_read(1, items.data(), items.size(), branch);
        out += status == ReadStatus::ok ? "ok" : "eof";
        for (std::size_t i = 0; i < shape.size(); ++i) {
          out += ' ';
          if (shape[i] == 'i') out += std::to_string(integers[i]);
          else if (shape[i] == 'd') out += bits_of(decimals[i].value());
          else out += bits_of(reals[i]);
        }
        out += '\n';
        if (status == ReadStatus::end_of_file) break;
      }
    } catch (const RunEnded& e) {
      out += "ended: " + e.report;
    }
    recio::set_plain_records_fast(true);
    return out;
  }

  void expect_same(const std::string& listing) {
    for (const std::string& shape : shapes) {
      for (const EndBranch branch : {EndBranch::taken, EndBranch::none}) {
        const std::string general = transcript(listing, shape, branch, false);
        const std::string fast = transcript(listing, shape, branch, true);
        ASSERT_EQ(fast, general) << "listing:\n" << listing << "\nshape " << shape;
      }
    }
  }
};

TEST_F(PlainRecords, CommonAndRareFormsReadAlike) {
  const std::vector<std::string> listings = {
      " 17   2.500000  0.125000  10.5000  90.2500 180.7500  45.0000\n",
      "    1000.000   1000\n     1   15.052910  0.263642  18.3079 317.1557  77.9022 169.9619\n",
      "1 2 3 4 5 6 7\n8 9 10 11 12 13 14",  // last line without record end
      "1 2 3 4 5 6 7   \t",
      "1 2 3 4 5 6 7 x\n",
      "1 2 3 4 5 6 7,\n",
      "1 2 3\n4 5 6 7\n",  // a record over two lines
      "\n\n  \n1 2 3 4 5 6 7\n",
      "1\r\n2\r\n3 4 5 6 7\r\n",
      "1 2 3 4 5 6 7\r",
      "1 2\r3 4 5 6 7\n",  // a lone CR inside a record
      "1,2,3,4,5,6,7\n",
      "1 , , 3 4 5 6 7\n",
      "3*2.5 1 2 3 4\n",
      "1 2 3 4 5 6 2*7\n",
      "1 2 3 4 5 6 7*\n",
      "1/ 2 3\n4 5 6 7\n",
      "1 2 3 4 5 6 7/\n",
      "1.5e3 2E-3 3d+2 4D4 -5.e1 .5 6.\n",
      "1.5+3 12-1 1 2 3 4 5\n",
      "1.5e 2 3 4 5 6 7\n",
      "1e12345678 1e123456789 1 2 3 4 5\n",
      "1e-400 1e400 -1e400 -0.0 -0 +0 0\n",
      "12345678901234567890123 2 3 4 5 6 7\n",
      "0.0000000000000000000000000000000000000000000123456789012345678901234567890 1 2 3 4 5 6\n",
      "2147483647 2147483648 -2147483648 -2147483649 99999999999999999999 5 6\n",
      "12.0 1 2 3 4 5 6\n",
      "1e3 1 2 3 4 5 6\n",
      "+7 -7 +-7 -+7 -- ++ 7\n",
      "1 2 3 4 5 6 7\x1a 8\n9 10 11 12 13 14 15\n",
      "1 2 3 4 5 6 7 \x1a\n9 10 11 12 13 14 15\n",
      "1 2 3\x1a 4 5 6 7\n",
      "1 2 3 4 5 6 q\n",
      "1.5q3 2 3 4 5 6 7\n",
      "1 2 3 4 5 6 7.5.5\n",
      "1.2.3 4 5 6 7 8 9\n",
      "'1' 2 3 4 5 6 7\n",
      "\t1\t2\t3\t4\t5\t6\t7\n",
      "",
      "\n",
      "5",
      "1.0-2.0 3 4 5 6 7 8\n",
      "00000000000000000000000000000000000000000000001 2 3 4 5 6 7\n",
      "1.23456789012345678901234567890123456789012345 2 3 4 5 6 7\n",
      "                                                                        7\n",
      "1                                                                       2 3 4 5 6 7\n",
  };
  for (const std::string& listing : listings) expect_same(listing);
}

// Random listings made of the pieces a listing may hold, common and rare.
TEST_F(PlainRecords, RandomListingsReadAlike) {
  const std::vector<std::string> pieces = {
      "0",     "1",     "17",    "-3",    "+4",   "2.5",   "-0.125", ".5",     "5.",    "1e3",    "-2.5E-4",
      "7d2",   "1D+1",  "0.000", "-0",    "123456789", "9999999999", "1.5+3", "2-1", "3*", "2*1.5", ",",
      " , ",   "/",     "x",     "e5",    ".",    "-",     "*",      "1.5e",   "\x1a",  "\r",    "'",
      "12345678901234567890123456789012345", "0.1234567890123456789012345678901"};
  const std::vector<std::string> gaps = {" ", "  ", "\t", "\n", "\r\n", "   ", "\n\n", " \n "};
  std::mt19937 random(20261218);
  for (int n = 0; n < 400; ++n) {
    std::string listing;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) {
      // Mostly numbers, now and then something rare.
      const std::size_t choice = random() % 100 < 85 ? random() % 15 : random() % pieces.size();
      listing += pieces[choice];
      listing += gaps[random() % 100 < 70 ? 0 : random() % gaps.size()];
    }
    if (random() % 2) listing += "\n";
    expect_same(listing);
  }
}

// Records that stand across the end of the read buffer, in LF and CR LF
// listings, are read alike and none is lost.
TEST_F(PlainRecords, RecordsAcrossTheBufferEndReadAlike) {
  for (const char* end : {"\n", "\r\n"}) {
    std::string listing;
    for (int k = 0; listing.size() < 3 * recio::ByteStream::read_buffer_size / 2; ++k) {
      listing.append(" ").append(std::to_string(k % 1000)).append("   ").append(std::to_string(k));
      listing.append(".25  -0.5 1e").append(std::to_string(k % 7)).append(" 4 5").append(end);
    }
    const std::string general = transcript(listing, "ddddii", EndBranch::taken, false);
    const std::string fast = transcript(listing, "ddddii", EndBranch::taken, true);
    EXPECT_EQ(fast, general);
    EXPECT_EQ(std::count(fast.begin(), fast.end(), '\n'),
              std::count(listing.begin(), listing.end(), '\n') + 1);  // every record, then end of file
  }
}

// A value kept as digits by one read carries over into the next when that
// read gives its item no value.
TEST_F(PlainRecords, DigitsCarryOverANullField) {
  DecimalValue t, d;
  std::int32_t n = 0;
  open_listing("2.75 1.5 3\n, 2.0 4\n");
  ASSERT_EQ(recio::list_read(1, {recio::item(t), recio::item(d), recio::item(n)}, EndBranch::none),
            ReadStatus::ok);
  ASSERT_EQ(recio::list_read(1, {recio::item(t), recio::item(d), recio::item(n)}, EndBranch::none),
            ReadStatus::ok);
  EXPECT_EQ(t.value(), 2.75);
  EXPECT_EQ(d.value(), 2.0);
  EXPECT_EQ(n, 4);
}

}  // namespace
