// List reads of plain records take a path that scans many bytes at a time.
// Whatever a listing holds, that path must give exactly what the
// character-at-a-time read gives: the same values, the same statuses, the
// same failure report, the same place in the listing.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "recio/listread/fast_scan.h"
#include "recio/listread/list_records.h"
#include "recio/stream/units.h"
#include "support/in_process.h"
#include "support/list_reads.h"
#include "support/listing_text.h"

namespace {

using namespace testing_support;
using listing_text::with_crlf;
using recio::DecimalValue;
using recio::EndBranch;
using recio::ReadStatus;

class PlainRecords : public RecordIoTest {
 protected:
  void TearDown() override {
    recio::use_classifier(recio::best_classifier());
    RecordIoTest::TearDown();
  }

  // Calls read_once (which adds what it gave and tells whether to go on)
  // until it stops or the run ends, and gives what it added and the report.
  template <typename Read>
  std::string reads_of(const std::string& listing, bool fast, Read read_once) {
    start_new_run();
    recio::set_plain_records_fast(fast);
    std::string out;
    try {
      open_listing(listing);
      for (int n = 0; n < 100000 && read_once(out); ++n) {
      }
    } catch (const RunEnded& e) {
      out += "ended: " + e.report;
    }
    recio::set_plain_records_fast(true);
    return out;
  }

  // Reads records of the shape until end of file or a failure, and tells
  // what each read gave.
  std::string transcript(const std::string& listing, const std::string& shape, EndBranch branch, bool fast) {
    Items items(shape, Items::Given::not_told);
    return reads_of(listing, fast, [&](std::string& out) {
      const ReadStatus status = recio::list_read(1, items.list.data(), items.list.size(), branch);
      out += (status == ReadStatus::ok ? "ok" : "eof") + items.values() + '\n';
      return status == ReadStatus::ok;
    });
  }

  // Reads runs of records with list_read_until until end of file or a
  // failure, and tells what each run gave.
  std::string run_transcript(const std::string& listing, const std::string& shape, const recio::ReadStop& stop,
                             std::size_t most, EndBranch branch, bool fast) {
    Items items(shape, Items::Given::not_told);
    return reads_of(listing, fast, [&](std::string& out) {
      ReadStatus status = ReadStatus::ok;
      const std::size_t read =
          recio::list_read_until(1, items.list.data(), items.list.size(), branch, stop, most, status);
      out += std::to_string(read) + (status == ReadStatus::ok ? " ok" : " eof") + items.values() + '\n';
      return status == ReadStatus::ok;
    });
  }

  void expect_same(const std::string& listing) {
    for (const std::string& shape : tool_shapes) {
      for (const EndBranch branch : {EndBranch::taken, EndBranch::none}) {
        const std::string general = transcript(listing, shape, branch, false);
        with_each_classifier([&] {
          ASSERT_EQ(transcript(listing, shape, branch, true), general) << "listing:\n" << listing << "\nshape " << shape;
        });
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
      // Right-justified columns wider than 15: a snapshot head and an
      // element record of an orbit listing, and an encounter record.
      "         0.000     1\n                              1234   5.5000000 0.25000000   1.0000   2.0000   3.0000"
      "   4.0000\n",
      "                            12345.6789     3.250   1.5000  -0.2500000    3 1234\n",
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
// listings, common ones and ones with exponents, are read alike and none is
// lost.
TEST_F(PlainRecords, RecordsAcrossTheBufferEndReadAlike) {
  for (const char* end : {"\n", "\r\n"}) {
    for (const char* exponent : {"", "1e"}) {
      std::string listing;
      for (int k = 0; listing.size() < 3 * recio::ByteStream::read_buffer_size / 2; ++k) {
        listing.append(" ").append(std::to_string(k % 1000)).append("   ").append(std::to_string(k));
        listing.append(".25  -0.5 ").append(exponent).append(std::to_string(k % 7)).append(" 4 5").append(end);
      }
      const std::string general = transcript(listing, "ddddii", EndBranch::taken, false);
      with_each_classifier([&] {
        const std::string fast = transcript(listing, "ddddii", EndBranch::taken, true);
        EXPECT_EQ(fast, general);
        EXPECT_EQ(std::count(fast.begin(), fast.end(), '\n'),
                  std::count(listing.begin(), listing.end(), '\n') + 1);  // every record, then end of file
      });
    }
  }
}

// Runs of reads up to a record that holds a wanted integer.  Taken many
// records at once, they must stop where reads one at a time would, with the
// same items, counts, statuses and failures.
class RunsOfReads : public PlainRecords {
 protected:
  struct Case {
    std::string shape;
    std::uint32_t keys;
  };
  void expect_same_runs(const std::string& listing) {
    // The last two mark items that are no integers, or no items at all: they
    // never hold the wanted value.
    static const std::vector<Case> cases = {{"ddddii", 0x30}, {"idddddd", 0x1}, {"di", 0x2},
                                            {"iii", 0x5},     {"di", 0x3},      {"dd", 0x9}};
    for (const Case& c : cases) {
      for (const std::int32_t wanted : {17, 0, -3, INT32_MIN}) {
        for (const std::size_t most : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
          for (const EndBranch branch : {EndBranch::taken, EndBranch::none}) {
            const recio::ReadStop stop{c.keys, wanted};
            const std::string general = run_transcript(listing, c.shape, stop, most, branch, false);
            with_each_classifier([&] {
              ASSERT_EQ(run_transcript(listing, c.shape, stop, most, branch, true), general)
                  << "listing:\n" << listing << "\nshape " << c.shape << " wanted " << wanted << " most " << most;
            });
          }
        }
      }
    }
  }
};

TEST_F(RunsOfReads, StopAtTheWantedValueInAnyForm) {
  const std::vector<std::string> listings = {
      " 1.5 2.5 3.5 4.5 1 20\n 1.5 2.5 3.5 4.5 2 17\n 1.5 2.5 3.5 4.5 17 3\n 1.5 2.5 3.5 4.5 1 2\n",
      "1 2 3 4 5 017\n1 2 3 4 5 +17\n1 2 3 4 5 -17\n1 2 3 4 5 0017\n1 2 3 4 5 27\n1 2 3 4 5 117\n",
      "1 2 3 4 -3 -0\n1 2 3 4 +0 -03\n1 2 3 4 0 0\n",
      "1 2 3 4 5 2147483648\n1 2 3 4 5 -2147483648\n1 2 3 4 5 99999999\n1 2 3 4 5 -2147483649\n",
      "17 1 2 3 4 5 6\n17\n1 2\n1 2 3 4 5 6 7\n",
      "1 2 3 4 5 6\n, 2 3 4 5 6\n1 2 3 4 5 ,\n1 2 3 4 / 6\n1 2 3 4 5 6\n",  // nulls carry values over
      "1 2 3 4 5 6\n1 2 3 4 5 17.0\n1 2 3 4 5 6\n",                            // an invalid integer
      "1 2 3 4 5 6\n1e2 2 3 4 5 17\n1 2 3 4 5 6 ",                              // an exponent, no last end
      "1 2 3 4 5 6\r\n1 2 3 4 5 17\r\n\r\n1 2 3 4 5 6\r\n",
      "1 2 3 4 5 6\n1 2 3 4 5 17x\n1 2 3 4 5 17e\n1 2 3 4 5 17*\n1 2 3 4 5 17,\n",
      "1.234567890123456789012345678901234567890 2 3 4 5 17\n1 2 3 4 5 6\n",  // a long field
      "1 2 3 4 5 6\n1 2 3 4 5 6 \x1a\n1 2 3 4 5 17\n",
      "",
      "1 2 3 4 5",
  };
  for (const std::string& listing : listings) expect_same_runs(listing);
}

TEST_F(RunsOfReads, RandomListingsStopAlike) {
  const std::vector<std::string> values = {"17", "-3", "0", "4", "017", "+17", "2.5", "-0.125", "1e3", ",", "/",
                                           "x",  "2147483648", "-17", "1.0", "3*", "2*17"};
  const std::vector<std::string> gaps = {" ", "  ", "\n", "\r\n", "\t"};
  std::mt19937 random(20261219);
  for (int n = 0; n < 60; ++n) {
    std::string listing;
    const int lines = 1 + static_cast<int>(random() % 30);
    for (int k = 0; k < lines; ++k) {
      const int fields = 1 + static_cast<int>(random() % 8);
      for (int f = 0; f < fields; ++f) {
        // Mostly common values, now and then something rare.
        listing += values[random() % 100 < 90 ? random() % 8 : random() % values.size()];
        listing += gaps[random() % 100 < 85 ? 0 : random() % gaps.size()];
      }
      listing += '\n';
    }
    expect_same_runs(listing);
  }
}

// A run that crosses the end of the read buffer many times stops at every
// record it should, and the values it leaves are those of that record.
TEST_F(RunsOfReads, RunsAcrossTheBufferEndStopAlike) {
  std::string listing;
  for (int k = 0; listing.size() < 5 * recio::ByteStream::read_buffer_size / 2; ++k)
    listing += "  " + std::to_string(k) + ".500 " + std::to_string(k % 97) + ".25 -0.5 1.75 " +
               std::to_string(1 + k % 4) + " " + std::to_string(k % 113 == 5 ? 17 : 100 + k % 900) + "\n";
  const recio::ReadStop stop{0x30, 17};
  const std::string general = run_transcript(listing, "ddddii", stop, SIZE_MAX, EndBranch::taken, false);
  with_each_classifier([&] {
    EXPECT_EQ(run_transcript(listing, "ddddii", stop, SIZE_MAX, EndBranch::taken, true), general);
  });
}

// ---------------------------------------------------------------------------
// Listings in right-justified columns, as the fixed formats of an integrator
// write them: any number of blanks before a field, records of any length,
// and so fields at every place of the 64-byte words that the scans classify,
// across the end of the read buffer too.

// The text of a value for an item of the kind ('i' an integer, else a
// double), at most room characters long, or a single digit when room is
// less than 2; one in ten integers is 17, the value the runs below stop at.
std::string value_text(char kind, std::size_t room, std::mt19937& random) {
  const auto digits = [&](std::size_t n) {
    std::string d(1, static_cast<char>('1' + random() % 9));
    while (d.size() < n) d += static_cast<char>('0' + random() % 10);
    return d;
  };
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string t = random() % 5 == 0 ? "-" : "";
    if (kind == 'i') {
      t = random() % 10 == 0 ? "17" : t + digits(1 + random() % 9);
    } else {
      // Mostly fixed-point values; now and then an exponent, which leaves
      // the record to the field-by-field scan.
      switch (random() % 20) {
        case 0: t += digits(1 + random() % 4) + "E" + (random() % 2 ? "+" : "-") + digits(1 + random() % 2); break;
        case 1: t += "0." + digits(1 + random() % 12) + "D-" + digits(1); break;
        case 2: case 3: case 4: t += digits(1 + random() % 6); break;
        default: t += (random() % 3 ? digits(1 + random() % 7) : "0") + "." + digits(random() % 10); break;
      }
    }
    if (t.size() <= room) return t;
  }
  return std::string(1, static_cast<char>('0' + random() % 10));
}

std::string right_justified(const std::string& text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// A record of the shape whose i-th field is right-justified in widths[i]
// columns, with a blank before its value where the column has room for it.
std::string record_in_columns(const std::string& shape, const std::vector<std::size_t>& widths,
                              std::mt19937& random) {
  std::string record;
  for (std::size_t i = 0; i < shape.size(); ++i)
    record += right_justified(value_text(shape[i], widths[i] > 1 ? widths[i] - 1 : 1, random), widths[i]);
  return record + "\n";
}

class ColumnRecords : public PlainRecords {
 protected:
  // Reads of the listing with the items of its shape, one at a time and in
  // runs up to a record whose integers hold 17, give under every classifier
  // what the character-at-a-time read gives.
  void expect_same_in_shape(const std::string& listing, const std::string& shape) {
    std::uint32_t integers = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) integers |= std::uint32_t{shape[i] == 'i'} << i;
    for (const EndBranch branch : {EndBranch::taken, EndBranch::none}) {
      const std::string general = transcript(listing, shape, branch, false);
      const recio::ReadStop stop{integers, 17};
      const std::string general_runs = run_transcript(listing, shape, stop, SIZE_MAX, branch, false);
      with_each_classifier([&] {
        ASSERT_EQ(transcript(listing, shape, branch, true), general) << "listing:\n" << listing << "\nshape " << shape;
        ASSERT_EQ(run_transcript(listing, shape, stop, SIZE_MAX, branch, true), general_runs)
            << "listing:\n" << listing << "\nshape " << shape;
      });
    }
  }
};

// Every column width from 1 to 40: all fields of that width, only the first,
// and all but the first.
TEST_F(ColumnRecords, EveryColumnWidthReadsAlike) {
  std::mt19937 random(20270112);
  for (const std::string& shape : tool_shapes) {
    for (std::size_t width = 1; width <= 40; ++width) {
      SCOPED_TRACE("shape " + shape + ", columns of " + std::to_string(width));
      std::string listing;
      for (int k = 0; k < 3; ++k) listing += record_in_columns(shape, std::vector<std::size_t>(shape.size(), width), random);
      for (int k = 0; k < 3; ++k) {
        std::vector<std::size_t> widths(shape.size(), 1 + k + random() % 12);
        widths[0] = width;
        listing += record_in_columns(shape, widths, random);
      }
      std::vector<std::size_t> widths(shape.size(), width);
      widths[0] = 2 + random() % 12;
      listing += record_in_columns(shape, widths, random);
      expect_same_in_shape(listing, shape);
    }
  }
}

// Records of every length up to 320 bytes, one after another so that they
// start at every place of a word: the blanks all before the first field, or
// spread over the fields at random.
TEST_F(ColumnRecords, EveryRecordLengthReadsAlike) {
  std::mt19937 random(20270113);
  for (const std::string& shape : tool_shapes) {
    SCOPED_TRACE("shape " + shape);
    std::string listing;
    for (std::size_t length = 1; length <= 320; ++length) {
      for (const bool spread : {false, true}) {
        std::vector<std::string> texts;
        std::size_t least = 1;  // the record end
        for (const char kind : shape) {
          texts.push_back(value_text(kind, 1 + random() % 12, random));
          least += texts.back().size() + 1;
        }
        if (least > length) continue;
        std::vector<std::size_t> blanks(shape.size(), 1);
        for (std::size_t extra = length - least; extra > 0; --extra) ++blanks[spread ? random() % shape.size() : 0];
        std::string record;
        for (std::size_t i = 0; i < shape.size(); ++i) record += std::string(blanks[i], ' ') + texts[i];
        listing += record + "\n";
      }
    }
    expect_same_in_shape(listing, shape);
    expect_same_in_shape(with_crlf(listing), shape);
  }
}

// Random column widths from 1 to 40 for every field of every record.
TEST_F(ColumnRecords, RandomColumnWidthsReadAlike) {
  std::mt19937 random(20270114);
  for (int n = 0; n < 150; ++n) {
    const std::string& shape = tool_shapes[random() % tool_shapes.size()];
    std::string listing;
    for (int k = 1 + static_cast<int>(random() % 12); k > 0; --k) {
      std::vector<std::size_t> widths;
      for (std::size_t i = 0; i < shape.size(); ++i) widths.push_back(1 + random() % 40);
      listing += record_in_columns(shape, widths, random);
    }
    if (random() % 4 == 0) listing = with_crlf(listing);
    if (random() % 4 == 0) listing.pop_back();  // the last record without its record end
    expect_same_in_shape(listing, shape);
  }
}

// Records with a first column of 2 to 40 and narrower ones after it,
// across the end of the read buffer, LF and CR LF.  (A column of one leaves
// no blank before its value, which may join the one before it.)
TEST_F(ColumnRecords, WideColumnsAcrossTheBufferEndReadAlike) {
  std::mt19937 random(20270115);
  for (const std::string shape : {"idddddd", "ddddii"}) {
    std::string listing;
    while (listing.size() < 3 * recio::ByteStream::read_buffer_size / 2) {
      std::vector<std::size_t> widths{2 + random() % 39};
      while (widths.size() < shape.size()) widths.push_back(2 + random() % 11);
      listing += record_in_columns(shape, widths, random);
    }
    expect_same_in_shape(listing, shape);
    expect_same_in_shape(with_crlf(listing), shape);
  }
}

// Records in right-justified columns are taken many bytes at a time, one
// by one and as runs of reads, however wide their first column.
TEST_F(PlainRecords, RecordsInWideColumnsTakeTheFastScans) {
  struct Layout {
    const char* record;
    const char* shape;
    std::uint32_t keys;
  };
  const Layout layouts[] = {
      {"                            12345.6789     3.250   1.5000  -0.2500000    3 1234\n", "ddddii", 0x30},
      {"                 2.25   -0.5  0.125      -1.0                  17    1\n", "ddddii", 0x30},
      {"                              1234   5.5000000 0.25000000   1.0000   2.0000   3.0000   4.0000\n", "idddddd",
       0x1},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.record);
    constexpr std::size_t count = 50;
    std::string listing;
    for (std::size_t k = 0; k < count; ++k) listing += layout.record;
    with_each_classifier([&] {
      recio::reset_reader_statistics();
      transcript(listing, layout.shape, EndBranch::taken, true);
      EXPECT_EQ(recio::reader_statistics().records_fast, count);
      recio::reset_reader_statistics();
      run_transcript(listing, layout.shape, recio::ReadStop{layout.keys, -5}, SIZE_MAX, EndBranch::taken, true);
      EXPECT_EQ(recio::reader_statistics().records_fast, count);
    });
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
