// The many-bytes-at-a-time reader against the character-at-a-time list
// read, on listings of every layout an integrator may write: right-justified
// fields of any width, blanks, tabs and commas between values, exponents,
// CR LF line ends, records over several lines, and now and then what only
// the character-at-a-time read takes (null fields, repetitions, slashes,
// bare-sign exponents, stray bytes, 0x1A).  Under every classifier the
// processor has, both must give the same values, statuses, counts of
// records, failure reports and places in the listing, wherever the end of
// the read buffer falls.  And the common layouts must take the fast path:
// a silent slow-down fails here.
#include <algorithm>
#include <cmath>
#include <cctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "recio/stream/byte_stream.h"
#include "recio/listread/fast_scan.h"
#include "recio/listread/list_records.h"
#include "recio/stream/units.h"
#include "support/in_process.h"
#include "support/list_reads.h"
#include "support/listing_text.h"

namespace {

using namespace testing_support;
using recio::DecimalValue;
using recio::EndBranch;
using recio::ReadStatus;

// The integer items of a shape, as the keys of a run.
std::uint32_t integer_keys(const std::string& shape) {
  std::uint32_t keys = 0;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'i') keys |= std::uint32_t{1} << i;
  return keys;
}

// ---------------------------------------------------------------------------
// Listings of random layouts.

class ListingMaker {
 public:
  explicit ListingMaker(std::uint32_t seed) : random_(seed) {}

  // A layout: how each of its values is written.
  struct Layout {
    std::string shape;
    std::vector<int> widths;  // right-justified in these columns; 0: not padded
    std::string separator;
    std::string line_end;
    int exponent_style;  // 0 none, 1 E, 2 e, 3 D, 4 d
    int exponent_digits;
    int digits_after_point;
    std::size_t split;  // a record goes on over a second line before this value (0: none)
    int rare_percent;   // of values written in a rare form
  };

  Layout layout(const std::string& shape) {
    Layout l;
    l.shape = shape;
    const int padding = pick(4);
    for (std::size_t i = 0; i < shape.size(); ++i) l.widths.push_back(padding == 0 ? 0 : 1 + pick(40));
    static const char* const separators[] = {" ", " ", "  ", "\t", ",", ", ", " ,", " , ", " \t"};
    l.separator = separators[pick(9)];
    l.line_end = pick(3) == 0 ? "\r\n" : "\n";
    l.exponent_style = pick(3) == 0 ? 1 + pick(4) : 0;
    l.exponent_digits = 1 + pick(3);
    l.digits_after_point = pick(17);
    l.split = pick(4) == 0 ? 1 + pick(static_cast<int>(shape.size())) : 0;
    l.rare_percent = pick(3) == 0 ? 0 : pick(12);
    return l;
  }

  std::string records(const Layout& l, int count) {
    std::string out;
    for (int r = 0; r < count; ++r) out += record(l);
    return out;
  }

  std::string record(const Layout& l) {
    std::string out;
    if (pick(30) == 0) out += pick(2) ? l.line_end : "   " + l.line_end;  // an empty line before
    for (std::size_t i = 0; i < l.shape.size(); ++i) {
      if (i > 0) out += (l.split == i) ? l.line_end : l.separator;
      std::string v = l.shape[i] == 'i' ? integer_text() : real_text(l);
      if (pick(100) < l.rare_percent) v = rare_text();
      const int w = l.widths[i];
      if (w > static_cast<int>(v.size())) out += std::string(static_cast<std::size_t>(w) - v.size(), ' ');
      else if (i == 0 || l.separator.find_first_not_of(' ') != std::string::npos) out += " ";
      out += v;
    }
    if (pick(20) == 0) out += tail();
    out += l.line_end;
    return out;
  }

  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

 private:
  std::string integer_text() {
    switch (pick(12)) {
      case 0: return std::to_string(static_cast<std::int32_t>(random_()));
      case 1: return "-" + std::to_string(pick(10000));
      case 2: return "+" + std::to_string(pick(10000));
      case 3: return "000" + std::to_string(pick(100));
      case 4: return std::to_string(random_()) + std::to_string(random_());  // out of range, maybe too long
      case 5: return pick(2) ? "2147483648" : "-2147483648";
      case 6: return "-0";
      case 7: return pick(2) ? "18446744073709551621" : "-18446744073709551617";  // 2^64 and a little more
      default: return std::to_string(pick(pick(2) ? 20 : 10000));
    }
  }

  std::string real_text(const Layout& l) {
    const double magnitude = std::pow(10.0, pick(12) - 4) * (random_() % 1000000) / 1000000.0;
    const double v = pick(3) == 0 ? -magnitude : magnitude;
    char text[128];
    if (l.exponent_style == 0) {
      std::snprintf(text, sizeof text, "%.*f", l.digits_after_point, v);
    } else {
      std::snprintf(text, sizeof text, "%.*E", l.digits_after_point, v);
      std::string t = text;
      const std::size_t e = t.find('E');
      const char letters[] = {'E', 'E', 'e', 'D', 'd'};
      const int exponent = std::atoi(t.c_str() + e + 1);
      std::string digits = std::to_string(std::abs(exponent));
      while (static_cast<int>(digits.size()) < l.exponent_digits) digits = "0" + digits;
      t = t.substr(0, e) + letters[l.exponent_style] + (exponent < 0 ? "-" : (pick(4) ? "+" : "")) + digits;
      return t;
    }
    std::string t = text;
    if (pick(25) == 0 && t.size() > 2 && t[0] == '0' && t[1] == '.') t = t.substr(1);  // .5
    if (pick(25) == 0 && t.find('.') != std::string::npos && t.back() != '.') t = t.substr(0, t.find('.') + 1);
    if (pick(40) == 0) t = "0.000000000000000000000000000000000000000000123456789012345678901234567890";
    if (pick(40) == 0) t = "1234567890123456789012345678901234567890123.25";
    return t;
  }

  // What the character-at-a-time read alone takes, or refuses.
  std::string rare_text() {
    static const char* const rare[] = {",",      " , ",    "3*1.5", "2*",    "*5",   "0*5",  "/",      "1.5+3",
                                       "12-1",   "1.5e",   "1e+",   "1e123456789", "1.5q3", "x",   "'7'", ".",
                                       "-",      "+",      "1.2.3", "1e5.5", "1e5e5", "--1",  "\x1a",   "7\r8",
                                       "1e000000001", "1e00000009", "1.5e-000000012", "1.2.3.4", ".5.5", ".e5",  "5.e3",  "-.5",  "+.5e-3", "1d3",  "17.0",  "1E3"};
    return rare[pick(sizeof rare / sizeof rare[0])];
  }

  std::string tail() {
    static const char* const tails[] = {"   ", " \t", " x", " 1 2 3", ",", ",,", " /", "\x1a", " 0x1A", "\r"};
    return tails[pick(sizeof tails / sizeof tails[0])];
  }

  std::mt19937 random_;
};

// What a taker of a run of reads looks at: every item, or the integers
// alone, of every field handed over or of a taker that takes no texts.
enum class Taken { everything, integers_told, integers_only };

// What a run of reads hands over, told as Items::values() tells items (with
// "-" for a double when only the integers are told).
class HandedRecords final : public recio::RecordTaker {
 public:
  explicit HandedRecords(std::string shape, Taken taken = Taken::everything)
      : shape_(std::move(shape)), taken_(taken) {}

  bool takes_texts() const override { return taken_ != Taken::integers_only; }

  void take(const recio::HandedField* fields) override {
    text_ += "record";
    for (std::size_t i = 0; i < shape_.size(); ++i) {
      const recio::HandedField& f = fields[i];
      text_ += ' ';
      if (shape_[i] == 'i') {
        text_ += std::to_string(f.integer);
      } else if (taken_ == Taken::integers_only) {
        EXPECT_EQ(f.text, nullptr);
        EXPECT_EQ(f.length, 0u);
        EXPECT_EQ(f.decimal, nullptr);
        text_ += '-';
      } else if (taken_ == Taken::integers_told) {
        text_ += '-';
      } else if (f.decimal != nullptr) {
        text_ += bits_of(f.decimal->value());
      } else {
        EXPECT_LT(f.length, DecimalValue::text_room);
        DecimalValue kept;
        kept.set_text(f.text, f.length);
        text_ += bits_of(kept.value());
      }
    }
    text_ += '\n';
  }
  std::string take_text() { return std::exchange(text_, std::string()); }

 private:
  std::string shape_;
  Taken taken_;
  std::string text_;
};

// ---------------------------------------------------------------------------

class FastReader : public RecordIoTest {
 protected:
  void TearDown() override {
    recio::use_classifier(recio::best_classifier());
    recio::set_plain_records_fast(true);
    RecordIoTest::TearDown();
  }

  // With a lead, the listing follows one line of lead bytes that a read of
  // seven values takes first: the end of the first read buffer then falls
  // read_buffer_size - lead bytes into the listing.
  template <typename Read>
  std::string reads_of(const std::string& listing, bool fast, std::size_t lead, Read read_once) {
    start_new_run();
    recio::set_plain_records_fast(fast);
    std::string out;
    try {
      std::string bytes;
      if (lead > 0) bytes = "0 0 0 0 0 0 0" + std::string(lead - 14, 'x') + "\n";
      open_listing(bytes + listing);
      if (lead > 0) {
        Items first("iiiiiii");
        recio::list_read(1, first.list.data(), first.list.size(), EndBranch::none);
      }
      for (int n = 0; n < 200000 && read_once(out); ++n) {
      }
    } catch (const RunEnded& e) {
      out += "ended: " + e.report;
    }
    recio::set_plain_records_fast(true);
    return out;
  }

  std::string transcript(const std::string& listing, const std::string& shape, EndBranch branch, bool fast,
                         std::size_t lead = 0) {
    Items items(shape);
    return reads_of(listing, fast, lead, [&](std::string& out) {
      const ReadStatus status = recio::list_read(1, items.list.data(), items.list.size(), branch);
      out += (status == ReadStatus::ok ? "ok" : "eof") + items.values() + '\n';
      return status == ReadStatus::ok;
    });
  }

  // Runs of reads up to a record whose integer items hold a wanted value.
  std::string run_transcript(const std::string& listing, const std::string& shape, const recio::WantedValues& wanted,
                             std::size_t most, EndBranch branch, bool fast, std::size_t lead = 0) {
    Items items(shape);
    const recio::ReadStopAtAny stop{integer_keys(shape), wanted};
    return reads_of(listing, fast, lead, [&](std::string& out) {
      ReadStatus status = ReadStatus::ok;
      const std::size_t read =
          recio::list_read_until(1, items.list.data(), items.list.size(), branch, stop, most, status);
      out += std::to_string(read) + (status == ReadStatus::ok ? " ok" : " eof") + items.values() + '\n';
      return status == ReadStatus::ok;
    });
  }

  // Runs of reads that hand over the records whose keys hold a wanted
  // value, at most most records in all: what each record handed over held,
  // then the count, status and items at the end.
  // Every record is handed over when wanted is null.
  std::string handover_transcript(const std::string& listing, const std::string& shape,
                                  const recio::WantedValues* wanted, std::size_t most, EndBranch branch, bool fast,
                                  std::size_t lead = 0, Taken taken = Taken::everything) {
    Items items(shape, Items::Given::not_told);
    HandedRecords handed(shape, taken);
    std::size_t total = 0;
    return reads_of(listing, fast, lead, [&](std::string& out) {
      ReadStatus status = ReadStatus::ok;
      const std::size_t read =
          wanted != nullptr
              ? recio::list_read_handing_over(1, items.list.data(), items.list.size(), branch,
                                              recio::ReadStopAtAny{integer_keys(shape), *wanted}, most - total,
                                              handed, status)
              : recio::list_read_handing_over(1, items.list.data(), items.list.size(), branch, most - total, handed,
                                              status);
      total += read;
      out += handed.take_text();
      const bool go_on = status == ReadStatus::ok && total < most;
      if (!go_on) out += "end " + std::to_string(total) + (status == ReadStatus::ok ? " ok" : " eof") + items.values() + '\n';
      return go_on;
    });
  }

  // The same from runs of list_read_until read a character at a time: a
  // record is handed over where a run stops at a wanted value.
  // (With every record handed over, from list_read called again and again.)
  std::string reference_handover_transcript(const std::string& listing, const std::string& shape,
                                            const recio::WantedValues* wanted, std::size_t most, EndBranch branch,
                                            std::size_t lead = 0) {
    Items items(shape, Items::Given::not_told);
    const std::uint32_t keys = integer_keys(shape);
    std::size_t total = 0;
    return reads_of(listing, false, lead, [&](std::string& out) {
      ReadStatus status = ReadStatus::ok;
      std::size_t read = 0;
      if (wanted == nullptr) {
        status = recio::list_read(1, items.list.data(), items.list.size(), branch);
        read = status == ReadStatus::ok ? 1 : 0;
      } else {
        read = recio::list_read_until(1, items.list.data(), items.list.size(), branch,
                                      recio::ReadStopAtAny{keys, *wanted}, most - total, status);
      }
      total += read;
      bool holds = wanted == nullptr;
      for (std::size_t i = 0; i < shape.size() && !holds; ++i)
        if ((keys >> i & 1) != 0 && wanted->holds(items.integers[i])) holds = true;
      if (status == ReadStatus::ok && read > 0 && holds) out += "record" + items.values() + '\n';
      const bool go_on = status == ReadStatus::ok && total < most;
      if (!go_on) out += "end " + std::to_string(total) + (status == ReadStatus::ok ? " ok" : " eof") + items.values() + '\n';
      return go_on;
    });
  }

  void expect_same_handovers(const std::string& listing, const std::string& shape, const recio::WantedValues* wanted,
                             std::size_t most, std::size_t lead = 0) {
    for (const EndBranch branch : {EndBranch::taken, EndBranch::none}) {
      const std::string reference = reference_handover_transcript(listing, shape, wanted, most, branch, lead);
      ASSERT_EQ(handover_transcript(listing, shape, wanted, most, branch, false, lead), reference)
          << "listing:\n" << listing << "\nshape " << shape << " most " << most << " lead " << lead;
      with_each_classifier([&] {
        ASSERT_EQ(handover_transcript(listing, shape, wanted, most, branch, true, lead), reference)
            << "listing:\n" << listing << "\nshape " << shape << " most " << most << " lead " << lead;
      });
      // A taker of no texts gets the same records, integers, count and
      // status, with its doubles' fields empty.
      const std::string integers =
          handover_transcript(listing, shape, wanted, most, branch, false, lead, Taken::integers_told);
      ASSERT_EQ(handover_transcript(listing, shape, wanted, most, branch, false, lead, Taken::integers_only), integers)
          << "listing:\n" << listing << "\nshape " << shape << " most " << most << " lead " << lead;
      with_each_classifier([&] {
        ASSERT_EQ(handover_transcript(listing, shape, wanted, most, branch, true, lead, Taken::integers_only), integers)
            << "listing:\n" << listing << "\nshape " << shape << " most " << most << " lead " << lead;
      });
    }
  }

  void expect_same_reads(const std::string& listing, const std::string& shape, std::size_t lead = 0) {
    for (const EndBranch branch : {EndBranch::taken, EndBranch::none}) {
      const std::string reference = transcript(listing, shape, branch, false, lead);
      with_each_classifier([&] {
        ASSERT_EQ(transcript(listing, shape, branch, true, lead), reference)
            << "listing:\n" << listing << "\nshape " << shape << " lead " << lead;
      });
    }
  }

  void expect_same_runs(const std::string& listing, const std::string& shape, const recio::WantedValues& wanted,
                        std::size_t most, std::size_t lead = 0) {
    const std::string reference = run_transcript(listing, shape, wanted, most, EndBranch::taken, false, lead);
    with_each_classifier([&] {
      ASSERT_EQ(run_transcript(listing, shape, wanted, most, EndBranch::taken, true, lead), reference)
          << "listing:\n" << listing << "\nshape " << shape << " most " << most << " lead " << lead;
    });
  }
};

// The values of the tool's reads, each right-justified in every width from
// 1 to 40, alone or after other fields, also as the first field of a record
// after 16 and more blanks.
TEST_F(FastReader, RightJustifiedFieldsOfEveryWidthReadAlike) {
  for (int width = 1; width <= 40; ++width) {
    std::string listing;
    char line[512];
    std::snprintf(line, sizeof line, "%*.3f%*d\n", width, 12345.6789, width, 1234);
    listing += line;
    std::snprintf(line, sizeof line, "%*d%*.7f%*.8f%*.4f%*.4f%*.4f%*.4f\n", width, 1234, width, 5.5, width, 0.25,
                  width, 1.0, width, 2.0, width, -3.0, width, 4.0);
    listing += line;
    std::snprintf(line, sizeof line, "%*.4f%*.3f%*.4f%*.7f%*d%*d\n", width, 12345.6789, width, 3.25, width, 1.5,
                  width, -0.25, width, 3, width, 1234);
    listing += line;
    std::snprintf(line, sizeof line, "%*.15E%*.15E%*.10E%*.3E%*d%*d\n", width, 12345.6789, width, 3.25, width, 1.5,
                  width, -0.25, width, 3, width, 1234);
    listing += line;
    for (const std::string& shape : {std::string("di"), std::string("idddddd"), std::string("ddddii")}) {
      SCOPED_TRACE("width " + std::to_string(width));
      expect_same_reads(listing, shape);
      expect_same_reads(listing_text::with_crlf(listing), shape);
    }
  }
}

// Listings where the two readers are easiest to tell apart: null fields in
// every place a comma can make one, repetitions, slashes, exponents of every
// form, fields that end where no separator is, 0x1A and lone CRs.
TEST_F(FastReader, TrickyListingsReadAlike) {
  const std::vector<std::string> listings = {
      "1,,3,4,5,6,7\n", "1, ,3 4 5 6 7\n", "1 ,, 3 4 5 6 7\n", ",1 2 3 4 5 6\n", " ,1 2 3 4 5 6\n",
      "1,\n,3 4 5 6 7\n", "1\n,2 3 4 5 6 7\n", "1,\n2 3 4 5 6 7\n", "1 2 3 4 5 6 7,,\n8 9 10 11 12 13 14\n",
      "1\t,\t2 3 4 5 6 7\n", "1,\r\n,2 3 4 5 6 7\r\n", "1 2 3 4 5 6,\n7\n", "\n,\n1 2 3 4 5 6 7\n",
      "3*1.5 2 3 4 5\n", "1 2 3 4 5 6 2*7\n", "1 2 3 4/ 5 6 7\n", "1 2 3 4 5 6 7/\n",
      "1.5e3 2E-3 3d+2 4D4 -5.e1 .5 6.\n", "1.5+3 12-1 1 2 3 4 5\n", "1.5e 2 3 4 5 6 7\n", "1e+ 2 3 4 5 6 7\n",
      "1e00000001 1e000000001 1 2 3 4 5\n", "1e99999999 1e123456789 1 2 3 4 5\n", "1.2.3 4 5 6 7 8 9\n",
      "1e5e5 2 3 4 5 6 7\n", "1e5.5 2 3 4 5 6 7\n", ".e5 2 3 4 5 6 7\n", "-. 2 3 4 5 6 7\n", "+ 2 3 4 5 6 7\n",
      "- 2 3 4 5 6 7\n", "+-1 2 3 4 5 6 7\n", "1 2 3\x1a 4 5 6 7\n", "1 2 3 4 5 6 7\x1a\n8 9 10 11 12 13 14\n",
      "1 2 3 4 5 6 7 \x1a\n8 9 10 11 12 13 14\n", "1 2\r3 4 5 6 7\n", "1 2 3 4 5 6 7\r", "1 2 3 4 5 6 7\r\r\n",
      "17.0 1 2 3 4 5 6\n", "1 2 3 4 5 6 17.0\n", "1 2 3 4 5 6 1e3\n", "0017 +17 -17 2147483648 -2147483649 5 6\n",
      "18446744073709551621 2 3 4 5 6 7\n", "1 2 3 4 5 6 7 x\n", "1 2 3 4 5 6 7 1 2 3\n", "1 2 3 4 5 6 7",
      "1 2 3 4 5 6", "\n\n   \n1 2 3 4 5 6 7\n", "'1' 2 3 4 5 6 7\n", "1 2 3 4 5 6 *\n", "0*5 1 2 3 4 5 6\n",
  };
  for (const std::string& listing : listings)
    for (const std::string& shape : tool_shapes) expect_same_reads(listing, shape);
}

// Random listings of random layouts, common and rare forms mixed.
TEST_F(FastReader, RandomLayoutsReadAlike) {
  ListingMaker maker(20261218);
  for (int n = 0; n < 400; ++n) {
    const std::string shape = tool_shapes[static_cast<std::size_t>(maker.pick(static_cast<int>(tool_shapes.size())))];
    const ListingMaker::Layout layout = maker.layout(shape);
    std::string listing = maker.records(layout, 1 + maker.pick(12));
    if (maker.pick(4) == 0) listing.pop_back();  // no last record end
    SCOPED_TRACE("listing " + std::to_string(n));
    expect_same_reads(listing, shape);
  }
}

// The same with the end of the read buffer anywhere in the first records.
TEST_F(FastReader, RandomLayoutsReadAlikeAcrossTheBufferEnd) {
  ListingMaker maker(20261219);
  for (int n = 0; n < 40; ++n) {
    const std::string shape = tool_shapes[static_cast<std::size_t>(maker.pick(static_cast<int>(tool_shapes.size())))];
    const ListingMaker::Layout layout = maker.layout(shape);
    const std::string listing = maker.records(layout, 1 + maker.pick(6));
    const std::size_t into = static_cast<std::size_t>(maker.pick(static_cast<int>(listing.size()) + 1));
    SCOPED_TRACE("listing " + std::to_string(n) + ", buffer end " + std::to_string(into) + " bytes in");
    expect_same_reads(listing, shape, recio::ByteStream::read_buffer_size - into);
  }
}

// Shapes of no integer item and of three and more, whose records a loop of
// its own takes: reads, runs up to wanted values and runs that hand over
// records go as the character-at-a-time read does.
TEST_F(FastReader, ShapesOfOtherCountsOfIntegersReadAlike) {
  ListingMaker maker(20261224);
  recio::WantedValues wanted(0, 10000);
  for (const int v : {3, 17, 1234, 9999, 0}) wanted.add(v);
  const std::string shapes[] = {"d", "dddd", "iii", "iddiid", "iiiiiii"};
  for (int n = 0; n < 60; ++n) {
    const std::string& shape = shapes[static_cast<std::size_t>(n) % (sizeof shapes / sizeof shapes[0])];
    const ListingMaker::Layout layout = maker.layout(shape);
    const std::string listing = maker.records(layout, 1 + maker.pick(30));
    SCOPED_TRACE("listing " + std::to_string(n) + ", shape " + shape);
    expect_same_reads(listing, shape);
    expect_same_runs(listing, shape, wanted, SIZE_MAX);
    expect_same_handovers(listing, shape, &wanted, SIZE_MAX);
  }
}

// The n-th long listing of the runs' tests, of records enough to fill many
// read buffers: of the element and the encounter shape in turn, the first
// two with no rare records.
struct LongListing {
  std::string shape, listing;
};
LongListing long_listing(ListingMaker& maker, int n, int records) {
  LongListing l{n % 2 ? "ddddii" : "idddddd", ""};
  ListingMaker::Layout layout = maker.layout(l.shape);
  layout.rare_percent = n < 2 ? 0 : 1;
  l.listing = maker.records(layout, records);
  return l;
}

// Runs of reads up to a set of wanted values stop where reads one at a
// time would, over listings that fill several read buffers.
TEST_F(FastReader, RunsStopAtAnyWantedValueAlike) {
  ListingMaker maker(20261220);
  recio::WantedValues wanted(0, 10000);
  for (const int v : {3, 17, 1234, 9999, 0}) wanted.add(v);
  for (int n = 0; n < 30; ++n) {
    const std::string shape = n % 2 ? "ddddii" : "idddddd";
    const ListingMaker::Layout layout = maker.layout(shape);
    const std::string listing = maker.records(layout, 1 + maker.pick(40));
    const std::size_t into = static_cast<std::size_t>(maker.pick(static_cast<int>(listing.size()) + 1));
    for (const std::size_t most : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
      SCOPED_TRACE("listing " + std::to_string(n) + ", most " + std::to_string(most));
      expect_same_runs(listing, shape, wanted, most);
      expect_same_runs(listing, shape, wanted, most, recio::ByteStream::read_buffer_size - into);
    }
  }
  // Long listings, over many buffers.
  for (int n = 0; n < 4; ++n) {
    const auto [shape, listing] = long_listing(maker, n, 12000);
    SCOPED_TRACE("long listing " + std::to_string(n));
    expect_same_runs(listing, shape, wanted, SIZE_MAX);
  }
}

// A run whose next record starts after fields past the items of the line
// before, and is then left to the character-at-a-time read or runs out of
// the listing, ends with the values of its own last record, as a read that
// leaves some items as they were shows.
TEST_F(FastReader, RunsEndWithTheirLastRecordAfterFieldsPastTheItems) {
  const std::string line = " 1 1.5 2.5 3.5 4.5 5.5 6.5\n";
  const std::string extra = " 2 1.25 2.25 3.25 4.25 5.25 6.25 7 8.5 9\n";
  const char* const after[] = {
      "",
      " 3.5 1.5 2.5 3.5 4.5 5.5 6.5\n",
      " 3 1.5 2.5 x 4.5 5.5 6.5\n",
      " 3 1.5 2.5 3.5 4.5 5.5 6.5",
      " 3 1.5 2.5\n",
      " 1e3 1.5 2.5 3.5 4.5 5.5 6.5\n",
      // Reads that leave items as they were: after a slash, null values.
      " 3 1.5 /\n",
      "/\n",
      " 3,, 2.5,, 4.5 5.5 6.5\n",
  };
  recio::WantedValues wanted(0, 10000);
  wanted.add(17);
  for (const char* next : after) {
    for (const std::string& listing : {line + extra + next, line + line + extra + extra + next}) {
      for (const std::string& shape : tool_shapes) {
        SCOPED_TRACE("shape " + shape);
        expect_same_runs(listing, shape, wanted, SIZE_MAX);
        expect_same_handovers(listing, shape, &wanted, SIZE_MAX);
        expect_same_reads(listing, shape);
      }
    }
  }
}

// Runs that hand over every record whose keys hold a wanted value, and go
// on, hand over the records at which runs of list_read_until stop, with the
// same values, and end with the same count, status, items and failure,
// over listings of random layouts that fill several read buffers; runs
// that hand over every record, those that list_read gives one by one.
TEST_F(FastReader, HandedOverRecordsAreThoseRunsStopAt) {
  ListingMaker maker(20261221);
  recio::WantedValues few(0, 10000), every(0, 10000);
  for (const int v : {3, 17, 1234, 9999, 0}) few.add(v);
  for (int v = 0; v < 10000; ++v) every.add(v);
  for (int n = 0; n < 60; ++n) {
    const std::string shape = tool_shapes[static_cast<std::size_t>(maker.pick(static_cast<int>(tool_shapes.size())))];
    const ListingMaker::Layout layout = maker.layout(shape);
    std::string listing = maker.records(layout, 1 + maker.pick(40));
    if (maker.pick(4) == 0) listing.pop_back();  // no last record end
    const std::size_t into = static_cast<std::size_t>(maker.pick(static_cast<int>(listing.size()) + 1));
    const recio::WantedValues* const wanted_sets[] = {&few, &every, nullptr};
    for (const recio::WantedValues* wanted : wanted_sets) {
      for (const std::size_t most : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
        SCOPED_TRACE("listing " + std::to_string(n) + ", most " + std::to_string(most) +
                     (wanted ? "" : ", every record"));
        expect_same_handovers(listing, shape, wanted, most);
        expect_same_handovers(listing, shape, wanted, most, recio::ByteStream::read_buffer_size - into);
      }
    }
  }
  // Long listings, over many buffers and many more records than one
  // window's run hands over.
  for (int n = 0; n < 4; ++n) {
    const auto [shape, listing] = long_listing(maker, n, 6000);
    SCOPED_TRACE("long listing " + std::to_string(n));
    expect_same_handovers(listing, shape, &every, SIZE_MAX);
    expect_same_handovers(listing, shape, &few, 4321);
    expect_same_handovers(listing, shape, nullptr, SIZE_MAX);
  }
}

// The listings' common layouts are handed over from the fast path alone.
TEST_F(FastReader, CommonLayoutsAreHandedOverManyBytesAtATime) {
  std::string listing;
  char line[160];
  for (int k = 0; k < 3000; ++k) {
    std::snprintf(line, sizeof line, "%14.3f%9.2f%9.3f%11.5f%5d%5d\n", 0.5 * k, 44.05, 12.205, 0.37881, 2 * (k % 5),
                  k % 1000);
    listing += line;
  }
  recio::WantedValues wanted(0, 10000);
  for (int v = 0; v < 1000; v += 2) wanted.add(v);
  start_new_run();
  open_listing(listing);
  recio::reset_reader_statistics();
  Items items("ddddii", Items::Given::not_told);
  HandedRecords handed("ddddii");
  std::size_t total = 0, records = 0;
  for (;;) {
    ReadStatus status = ReadStatus::ok;
    total += recio::list_read_handing_over(1, items.list.data(), 6, EndBranch::taken,
                                           recio::ReadStopAtAny{0x30, wanted}, SIZE_MAX, handed, status);
    const std::string text = handed.take_text();
    records += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (status == ReadStatus::end_of_file) break;
  }
  EXPECT_EQ(total, 3000u);
  EXPECT_EQ(records, 3000u);  // every record holds an even planet number
  EXPECT_EQ(recio::reader_statistics().records_fast, 3000u);
}

// A set of one value stops runs as the single wanted value does.
TEST_F(FastReader, ASetOfOneValueStopsAsTheValue) {
  const std::string listing = " 1.5 2.5 3.5 4.5 1 20\n 1.5 2.5 3.5 4.5 2 17\n 1.5 2.5 3.5 4.5 17 3\n 1 2 3 4 5 6\n";
  for (const bool fast : {true, false}) {
    Items by_value("ddddii"), by_set("ddddii");
    std::string one, set;
    reads_of(listing, fast, 0, [&](std::string& out) {
      ReadStatus status = ReadStatus::ok;
      const std::size_t read = recio::list_read_until(1, by_value.list.data(), 6, EndBranch::taken,
                                                      recio::ReadStop{0x30, 17}, SIZE_MAX, status);
      out += std::to_string(read) + by_value.values();
      one += out;
      return status == ReadStatus::ok;
    });
    const recio::WantedValues seventeen(17);
    reads_of(listing, fast, 0, [&](std::string& out) {
      ReadStatus status = ReadStatus::ok;
      const std::size_t read = recio::list_read_until(1, by_set.list.data(), 6, EndBranch::taken,
                                                      recio::ReadStopAtAny{0x30, seventeen}, SIZE_MAX, status);
      out += std::to_string(read) + by_set.values();
      set += out;
      return status == ReadStatus::ok;
    });
    EXPECT_EQ(set, one);
  }
}

TEST(WantedValues, HoldTheValuesAddedWithinTheirRange) {
  recio::WantedValues w(0, 10000);
  w.add(0);
  w.add(9999);
  w.add(64);
  w.add(10000);  // outside: not added
  w.add(-1);
  for (const std::int32_t v : {0, 9999, 64}) EXPECT_TRUE(w.holds(v)) << v;
  for (const std::int32_t v : {1, 63, 65, 9998, 10000, -1, INT32_MIN, INT32_MAX}) EXPECT_FALSE(w.holds(v)) << v;
  const recio::WantedValues low(INT32_MIN);
  EXPECT_TRUE(low.holds(INT32_MIN));
  EXPECT_FALSE(low.holds(INT32_MAX));
  EXPECT_FALSE(low.holds(0));
}

// ---------------------------------------------------------------------------
// The path that each common layout takes.

struct LayoutCase {
  const char* name;
  const char* shape;
  std::string records;  // a few records of the layout
};

// GoogleTest names a case by its layout (it would print the bytes of the
// struct otherwise, a string's unused room among them).
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

std::string repeated(const std::string& records, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += records;
  return out;
}

class LayoutPaths : public FastReader, public ::testing::WithParamInterface<LayoutCase> {};

// Every record of a common layout is taken many bytes at a time, by
// list_read and by runs of reads, under every classifier.
TEST_P(LayoutPaths, TakeTheFastPath) {
  const LayoutCase& c = GetParam();
  const std::string listing = repeated(c.records, 300);
  const auto records = static_cast<std::uint64_t>(std::count(c.records.begin(), c.records.end(), '\n')) * 300 /
                       (std::string(c.name).find("two lines") != std::string::npos ? 2 : 1);
  with_each_classifier([&] {
    recio::reset_reader_statistics();
    transcript(listing, c.shape, EndBranch::taken, true);
    recio::ReaderStatistics paths = recio::reader_statistics();
    EXPECT_EQ(paths.records_fast, records);
    EXPECT_EQ(paths.records_by_characters, 1u);  // the read that meets the end of the file
    recio::reset_reader_statistics();
    const recio::WantedValues wanted(0, 10000);
    run_transcript(listing, c.shape, wanted, SIZE_MAX, EndBranch::taken, true);
    paths = recio::reader_statistics();
    EXPECT_EQ(paths.records_fast, records);
    EXPECT_EQ(paths.records_by_characters, 1u);
  });
}

const LayoutCase common_layouts[] = {
    {"present orbit", "idddddd",
     "     1   15.052910  0.263642  18.3079 317.1557  77.9022 169.9619\n"
     "    17    2.500000  0.125000  10.5000  90.2500 180.7500  45.0000\n"},
    {"present encounter", "ddddii",
     "       1234.500    12.34    5.678   -0.01234    3   17\n"
     "          0.000     0.00    0.000    0.00000    1  999\n"},
    {"snapshot heads", "di", "       1000.000   1000\n      -2000.500     -3\n"},
    {"wider orbit", "idddddd",
     "      1    15.0529100  0.26364200   18.30790  317.15570   77.90220  169.96190\n"},
    {"long orbit", "idddddd",
     "       1          15.0529100000000000          0.2636420000000000          18.3079000000000000"
     "         317.1557000000000000          77.9022000000000000         169.9619000000000000\n"},
    {"E 2-digit orbit", "idddddd",
     "     1  1.505291000000000E+01  2.636420000000000E-01  1.830790000000000E+01  3.171557000000000E+02"
     "  7.790220000000000E+01  1.699619000000000E+02\n"},
    {"D 3-digit encounter", "ddddii",
     "  1.2345000000D+003  1.2340000000D+001  5.6780000000D+000 -1.2340000000D-002     3    17\n"},
    {"lower-case exponents", "ddddii", " 1.2345e+03 1.234e1 5.678e-0 -1.234d-2 3 17\n"},
    {"tabs", "ddddii", "\t1234.500\t12.34\t5.678\t-0.01234\t3\t17\n"},
    {"comma and blank", "idddddd", " 1, 15.052910, 0.263642, 18.3079, 317.1557, 77.9022, 169.9619\n"},
    {"commas", "ddddii", "1234.500,12.34,5.678,-0.01234,3,17\n"},
    {"CR LF", "idddddd", "     1   15.052910  0.263642  18.3079 317.1557  77.9022 169.9619\r\n"},
    {"two lines orbit", "idddddd", "     1   15.052910  0.263642  18.3079\n 317.1557  77.9022 169.9619\n"},
    {"two lines encounter", "ddddii", "       1234.500    12.34    5.678\n   -0.01234    3   17\n"},
    {"wide columns", "ddddii",
     "                            12345.6789    3.250   1.5000 -0.2500000    3 1234\n"},
    {"34 blanks before the object", "idddddd",
     "                              1234   5.5000000 0.25000000   1.0000   2.0000   3.0000   4.0000\n"},
    {"signs and bare points", "ddddii", " +1234. -.5 +0.25 -0. +3 -17\n"},
    {"trailing blanks and values", "di", "   1000.000   1000     \n   1000.000   1000  5 6\n"},
};

INSTANTIATE_TEST_SUITE_P(CommonLayouts, LayoutPaths, ::testing::ValuesIn(common_layouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// A value kept as digits holds the whole text of its field, no more and no
// less: the field written from it is edited from that text.
TEST_F(FastReader, DigitsKeptAreTheWholeTextOfTheirField) {
  const auto fields_of = [](const std::string& record) {
    std::vector<std::string> fields;
    std::string field;
    for (const char ch : record + ' ') {
      if (std::strchr(" \t,\r\n", ch) == nullptr) {
        field += ch;
      } else if (!field.empty()) {
        fields.push_back(field);
        field.clear();
      }
    }
    return fields;
  };
  for (const LayoutCase& c : common_layouts) {
    SCOPED_TRACE(c.name);
    const bool two_lines = std::string(c.name).find("two lines") != std::string::npos;
    std::vector<std::string> records;
    std::string line;
    for (const char ch : c.records) {
      line += ch;
      if (ch != '\n') continue;
      records.push_back(line);
      line.clear();
    }
    if (two_lines) {
      std::vector<std::string> joined;
      for (std::size_t i = 0; i + 1 < records.size(); i += 2) joined.push_back(records[i] + records[i + 1]);
      records = joined;
    }
    with_each_classifier([&] {
      start_new_run();
      open_listing(repeated(c.records, 3));
      Items items(c.shape);
      for (int copy = 0; copy < 3; ++copy) {
        for (const std::string& record : records) {
          ASSERT_EQ(recio::list_read(1, items.list.data(), items.list.size(), EndBranch::taken), ReadStatus::ok);
          const std::vector<std::string> fields = fields_of(record);
          for (std::size_t i = 0; i < items.kinds.size(); ++i) {
            if (items.kinds[i] != 'd') continue;
            const DecimalValue& v = items.decimals[i];
            ASSERT_GT(v.text_length(), 0u) << record;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.text()), v.text_length()), fields[i]) << record;
          }
        }
      }
    });
  }
}

// A double's field is kept as digits when it is shorter than a
// DecimalValue's text room; a longer one is kept as its value, with no
// digits, at the stop of a run taken many bytes at a time, and the values
// are those of the character-at-a-time read.
TEST_F(FastReader, FieldsTooLongForTheirDigitsAreKeptAsValues) {
  const std::size_t room = DecimalValue::text_room;
  for (const std::size_t width : {room - 2, room - 1, room, room + 1, room + 9}) {
    std::string field = "0.";
    for (std::size_t k = 0; field.size() < width; ++k) field += static_cast<char>('1' + k % 9);
    const std::string listing = " " + field + " 17 -" + field.substr(1) + "\n 1" + field + " 17 " + field + "\n";
    const std::size_t widths[] = {width, width, width + 1, width};
    std::string values[2];
    for (const bool fast : {false, true}) {
      SCOPED_TRACE("width " + std::to_string(width) + (fast ? ", many bytes at a time" : ", by characters"));
      Items items("did");
      std::vector<std::size_t> kept;
      recio::reset_reader_statistics();
      values[fast] = reads_of(listing, fast, 0, [&](std::string& out) {
        ReadStatus status = ReadStatus::ok;
        recio::list_read_until(1, items.list.data(), 3, EndBranch::taken, recio::ReadStop{0x2, 17}, SIZE_MAX, status);
        if (status == ReadStatus::ok) {
          for (const std::size_t i : {0, 2}) kept.push_back(items.decimals[i].text_length());
        }
        out += items.values() + '\n';
        return status == ReadStatus::ok;
      });
      if (!fast) continue;
      EXPECT_EQ(recio::reader_statistics().records_fast, 2u);
      ASSERT_EQ(kept.size(), 4u);
      for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(kept[k], widths[k] < room ? widths[k] : 0) << k;
    }
    EXPECT_EQ(values[true], values[false]);
  }
}

// What is left to the character-at-a-time read: exactly the records that
// need it.
TEST_F(FastReader, UnusualRecordsAloneTakeTheCharacterPath) {
  struct Case {
    const char* record;
    const char* shape;
  };
  const Case cases[] = {
      {" 1 , , 3 4 5 6\n", "ddddii"},   {" 3*2.5 1 2\n", "ddddii"},        {" 1 2 3 4 5 / 6\n", "ddddii"},
      {" 1.5+3 2 3 4 5 6\n", "ddddii"}, {" 1 2 3 4 5 6 x\n", "ddddii"},    {" 1 2 3\r4 5 6\n", "ddddii"},
      {" 1 2 3 4 5 6.0\n", "ddddii"},   {" 1 2 3 4 5 1e3\n", "ddddii"},    {"\n, 1 2 3 4 5 6\n", "ddddii"},
      {" 1 2 3 4 5 6\x1a\n", "ddddii"},  {" 1e123456789 2 3 4 5 6\n", "ddddii"},
  };
  const std::string common = " 1.5 2.5 3.5 4.5 1 20\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    recio::reset_reader_statistics();
    transcript(common + c.record + common, c.shape, EndBranch::taken, true);
    const recio::ReaderStatistics paths = recio::reader_statistics();
    EXPECT_GE(paths.records_by_characters, 1u);
    EXPECT_LE(paths.records_by_characters, 3u);
    EXPECT_GE(paths.records_fast, 1u);
  }
}


// An integer item's field is taken many bytes at a time when it is an
// optional sign and 1 to 18 digits up to a separator, whatever follows the
// digits otherwise and wherever the field stands: first or last in its
// record, the last field of the listing, or ending where the read buffer
// ends. Its value, read or handed over, is the character-at-a-time read's.
TEST_F(FastReader, IntegerFieldsAtTheEdgesOfTheFastFormReadAlike) {
  struct Case {
    const char* field;
    bool fast;
  };
  const Case cases[] = {
      {"7", true},
      {"-7", true},
      {"+7", true},
      {"-0", true},
      {"1234567", true},
      {"12345678", true},
      {"-12345678", true},
      {"123456789", true},
      {"+123456789", true},
      {"2147483647", true},
      {"-2147483648", true},
      {"2147483648", true},
      {"-2147483649", true},
      {"123456789012345678", true},
      {"-000000000000000017", true},
      {"999999999999999999", true},
      {"1234567890123456789", false},
      {"0000000000000000017", false},
      {"+", false},
      {"-", false},
      {"12.5", false},
      {"12.", false},
      {"1234567.", false},
      {"12345678.", false},
      {"123456789.5", false},
      {"12e3", false},
      {"12345678D1", false},
      {"12x", false},
      {"1234567Z", false},
      {"12-", false},
      {"12+3", false},
      {"+-1", false},
      {"12\x80", false},
      {"1234567\xff", false},
      {"\xb2" "1", false},
  };
  recio::WantedValues every(0, 10000);
  for (int v = 0; v < 10000; ++v) every.add(v);
  const std::string common = " 1.5 2.5 3.5 4.5 1 20\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("field ") + c.field);
    const std::string f = c.field;
    const std::string key_first = " 1.5 2.5 3.5 4.5 " + f + " 20\n";
    const std::string key_last = " 1.5 2.5 3.5 4.5 3 " + f + "\n";
    const std::string element_first = " " + f + " 1.5 2.5 3.5 4.5 5.5 6.5\n";
    for (const auto& [record, shape] : {std::pair{key_first, "ddddii"}, std::pair{key_last, "ddddii"},
                                        std::pair{element_first, "idddddd"}}) {
      const std::string listing = common + record + common;
      expect_same_reads(listing, shape);
      expect_same_handovers(listing, shape, &every, SIZE_MAX);
      expect_same_handovers(listing, shape, nullptr, SIZE_MAX);
      if (std::string(shape) == "ddddii") {
        recio::reset_reader_statistics();
        transcript(listing, shape, EndBranch::taken, true);
        const recio::ReaderStatistics paths = recio::reader_statistics();
        if (c.fast) {
          EXPECT_EQ(paths.records_by_characters, 1u) << record;  // the end of the listing
          EXPECT_EQ(paths.records_fast, 3u) << record;
        } else {
          EXPECT_GE(paths.records_by_characters, 1u) << record;
        }
      }
    }
    // The field last in the listing, with no record end after it, and the
    // field ending where the first read buffer ends.
    const std::string last = common + " 1.5 2.5 3.5 4.5 3 " + f;
    expect_same_reads(last, "ddddii");
    expect_same_handovers(last, "ddddii", &every, SIZE_MAX);
    const std::string at_buffer_end = common + " 1.5 2.5 3.5 4.5 3 " + f + "\n" + common;
    const std::size_t field_end = common.size() + 19 + f.size();
    expect_same_reads(at_buffer_end, "ddddii", recio::ByteStream::read_buffer_size - field_end);
    expect_same_handovers(at_buffer_end, "ddddii", &every, SIZE_MAX, recio::ByteStream::read_buffer_size - field_end);
  }
}

// A key's field of any count of digits, with leading zeros or a sign, stops
// runs where the character-at-a-time read does, whatever the largest of the
// wanted values: a value of fewer digits, of as many, of more, negative
// values, values out of range (which store the most negative integer) and
// sets whose range runs through it.
TEST_F(FastReader, KeysOfEveryDigitCountStopRunsAlike) {
  const char* const keys[] = {
      "1",          "7",          "17",          "+17",        "-17",        "017",         "0017",
      "00000017",   "-0000017",   "170",         "71",         "1000",       "9999",        "10000",
      "0",          "-0",         "00",          "-5",         "-05",        "-50",         "9999999",
      "09999999",   "99999999",   "999999999",   "1234567",    "12345678",   "2147483647",  "2147483648",
      "-2147483648", "-2147483649", "99999999999", "000000000000000017", "123456789012345678",
      "1000000",    "-1000000",   "0999999",     "-9999999",   "+1000000",   "0000017",     "-017",
      "-1",         "-7",         "16",          "18",         "27",         "10",          "9999998",
      "1000001",    "-999999",    "1200000",
  };
  struct Wanted {
    const char* name;
    recio::WantedValues values;
  };
  const auto set_of = [](std::int32_t first, std::uint32_t count, std::initializer_list<std::int32_t> added) {
    recio::WantedValues w(first, count);
    for (const std::int32_t v : added) w.add(v);
    return w;
  };
  const Wanted sets[] = {
      {"17", recio::WantedValues(17)},
      {"7", recio::WantedValues(7)},
      {"1", recio::WantedValues(1)},
      {"0", recio::WantedValues(0)},
      {"-5", recio::WantedValues(-5)},
      {"9999999", recio::WantedValues(9999999)},
      {"1000000", recio::WantedValues(1000000)},
      {"12345678", recio::WantedValues(12345678)},
      {"999999 to 1000000", set_of(999999, 2, {999999, 1000000})},
      {"2147483647", recio::WantedValues(INT32_MAX)},
      {"the most negative", recio::WantedValues(INT32_MIN)},
      {"1 to 1000, some", set_of(1, 1000, {1, 17, 170, 999, 1000})},
      {"-50 to 49, some", set_of(-50, 100, {-50, -5, 0, 17})},
      {"through the most negative", set_of(INT32_MAX, 3, {INT32_MAX, INT32_MIN, INT32_MIN + 1})},
      {"empty", recio::WantedValues(0, 0)},
  };
  std::string listing;
  for (const char* key : keys) {
    listing += " 1.5 2.5 3.5 4.5 3 " + std::string(key) + "\n";
    listing += " 1.5 2.5 3.5 4.5 " + std::string(key) + " 20\n";
  }
  std::string elements;
  for (const char* key : keys) elements += " " + std::string(key) + " 1.5 2.5 3.5 4.5 5.5 6.5\n";
  for (const Wanted& w : sets) {
    SCOPED_TRACE(std::string("wanted ") + w.name);
    expect_same_runs(listing, "ddddii", w.values, SIZE_MAX);
    expect_same_runs(elements, "idddddd", w.values, SIZE_MAX);
    expect_same_handovers(listing, "ddddii", &w.values, SIZE_MAX);
    expect_same_handovers(elements, "idddddd", &w.values, SIZE_MAX);
    // Every record but the last is taken many bytes at a time: the end of
    // the listing is read a character at a time.
    for (const auto& [text, shape] : {std::pair{listing, "ddddii"}, std::pair{elements, "idddddd"}}) {
      recio::reset_reader_statistics();
      run_transcript(text, shape, w.values, SIZE_MAX, EndBranch::taken, true);
      EXPECT_EQ(recio::reader_statistics().records_by_characters, 1u) << shape;
    }
  }
}

// Runs of one shape one after another, each up to other wanted values or
// keys than the run before, stop where the character-at-a-time read does:
// ranges of other starts, of the same start and other lengths, other
// values in one range, other keys, one of two integer items a key.
TEST_F(FastReader, RunsOfOneShapeUpToOtherWantedValuesInTurnStopAlike) {
  const auto set_of = [](std::int32_t first, std::uint32_t count, std::initializer_list<std::int32_t> added) {
    recio::WantedValues w(first, count);
    for (const std::int32_t v : added) w.add(v);
    return w;
  };
  struct Run {
    std::uint32_t keys;  // of the integer items of "ddddii", moved to those of the shape
    recio::WantedValues wanted;
  };
  struct Turns {
    const char* name;
    std::vector<Run> runs;
  };
  const Turns turns[] = {
      {"other starts", {{0x30, recio::WantedValues(1)}, {0x30, recio::WantedValues(17)},
                        {0x30, recio::WantedValues(170)}, {0x30, recio::WantedValues(-17)}}},
      {"other lengths", {{0x30, set_of(1, 1, {1})}, {0x30, set_of(1, 2000, {17, 1700})},
                         {0x30, set_of(1, 20, {9, 17})}, {0x30, set_of(1, 0, {})}}},
      {"other values", {{0x30, set_of(0, 2000, {17})}, {0x30, set_of(0, 2000, {170, 9})},
                        {0x30, set_of(0, 2000, {1700})}}},
      {"other keys", {{0x10, recio::WantedValues(17)}, {0x20, recio::WantedValues(17)},
                      {0x30, recio::WantedValues(17)}, {0, recio::WantedValues(17)}}},
      // (The item that is no key holds the wanted value records before the
      // key does.)
      {"one key of two", {{0x10, recio::WantedValues(-17)}, {0x20, recio::WantedValues(-17)},
                          {0x10, set_of(-17, 1, {1700})}, {0x20, set_of(1, 1, {99})}}},
  };
  const int keys[] = {1, 9, 17, 99, 170, 999, 1700, -17, 0, 20};
  std::string listing, elements;
  for (int k = 0; k < 400; ++k) {
    const std::string a = std::to_string(keys[k % 10]), b = std::to_string(keys[(k * 7 + 3) % 10]);
    listing += " 1.5 2.5 3.5 4.5 " + a + " " + b + "\n";
    elements += " " + a + " 1.5 2.5 3.5 4.5 5.5 6.5\n";
  }
  for (const Turns& t : turns) {
    for (const auto& [text, shape] : {std::pair{listing, "ddddii"}, std::pair{elements, "idddddd"}}) {
      SCOPED_TRACE(std::string(t.name) + ", shape " + shape);
      const auto runs_in_turn = [&, text = text, shape = shape](bool fast) {
        Items items(shape);
        std::size_t n = 0;
        return reads_of(text, fast, 0, [&](std::string& out) {
          const Run& run = t.runs[n++ % t.runs.size()];
          const std::uint32_t run_keys = shape[0] == 'i' ? run.keys >> 4 & 1 : run.keys;
          ReadStatus status = ReadStatus::ok;
          const std::size_t read = recio::list_read_until(1, items.list.data(), items.list.size(), EndBranch::taken,
                                                          recio::ReadStopAtAny{run_keys, run.wanted}, SIZE_MAX, status);
          out += std::to_string(read) + (status == ReadStatus::ok ? " ok" : " eof") + items.values() + '\n';
          return status == ReadStatus::ok;
        });
      };
      const std::string reference = runs_in_turn(false);
      with_each_classifier([&] { ASSERT_EQ(runs_in_turn(true), reference); });
    }
  }
}

// ---------------------------------------------------------------------------
// The window index against its definition, byte by byte: where the fields
// start, where the records end and where a record cannot be taken many
// bytes at a time.

class IndexModel {
 public:
  // The bytes of a window before its sentinel; the sentinel is a record end,
  // and past it are blanks.
  explicit IndexModel(const std::string& text) : text_(text) {}

  std::vector<std::uint32_t> starts() const {
    std::vector<std::uint32_t> out;
    for (long i = 0; i <= end(); ++i)
      if (field(i) && separator(i - 1)) out.push_back(static_cast<std::uint32_t>(i));
    return out;
  }
  std::vector<std::size_t> record_ends() const {
    std::vector<std::size_t> out;
    for (long i = 0; i <= end(); ++i)
      if (at(i) == '\n') out.push_back(static_cast<std::size_t>(i));
    return out;
  }
  std::vector<std::size_t> refusals() const {
    std::vector<std::size_t> out;
    const long words = end() / 64 + 1;
    for (long i = 0; i < words * 64; ++i)
      if (refused(i)) out.push_back(static_cast<std::size_t>(i));
    return out;
  }

 private:
  long end() const { return static_cast<long>(text_.size()); }
  // Before the window a record end; past its sentinel blanks.
  int at(long i) const {
    if (i < 0) return '\n';
    if (i < end()) return static_cast<unsigned char>(text_[static_cast<std::size_t>(i)]);
    return i == end() ? '\n' : ' ';
  }
  bool separator(long i) const {
    const int b = at(i);
    return b == ' ' || b == '\t' || b == ',' || b == '\n' || (b == '\r' && at(i + 1) == '\n');
  }
  bool field(long i) const { return !separator(i); }
  bool digit(long i) const { return at(i) >= '0' && at(i) <= '9'; }
  bool point(long i) const { return at(i) == '.'; }
  bool sign(long i) const { return at(i) == '+' || at(i) == '-'; }
  bool letter(long i) const { return at(i) == 'E' || at(i) == 'e' || at(i) == 'D' || at(i) == 'd'; }
  bool mark(long i) const { return at(i) == ',' || at(i) == '\n'; }
  // Whether an earlier byte of the field of i is of the class.
  template <typename Class>
  bool earlier_in_field(long i, Class of) const {
    for (long j = i - 1; j >= 0 && field(j); --j)
      if (of(j)) return true;
    return false;
  }
  bool refused(long i) const {
    const auto is_letter = [&](long j) { return letter(j); };
    const auto is_point = [&](long j) { return point(j); };
    // A byte of no number in a field.
    if (field(i) && !(digit(i) || point(i) || sign(i) || letter(i))) return true;
    // A sign at a field's start or after a letter, then a digit or a point.
    if (sign(i) && !separator(i - 1) && !letter(i - 1)) return true;
    if (sign(i - 1) && !(digit(i) || point(i))) return true;
    // A point, alone in its field, with a digit on one side at least.
    if (point(i - 1) && !digit(i) && !digit(i - 2)) return true;
    if (point(i) && earlier_in_field(i, is_point)) return true;
    // A letter after a digit or a point, before a digit or a sign, alone in
    // its field and with no point after it; at most 8 exponent digits.
    if (letter(i) && !(digit(i - 1) || point(i - 1))) return true;
    if (letter(i - 1) && !(digit(i) || sign(i))) return true;
    if ((letter(i) || point(i)) && earlier_in_field(i, is_letter)) return true;
    if (digit(i) && earlier_in_field(i, is_letter)) {
      long run = 0;
      while (run < 9 && digit(i - run)) ++run;
      if (run == 9) return true;
    }
    // A comma first among the commas and record ends of its separators
    // (the window follows a record end).
    if (at(i) == ',') {
      for (long j = i - 1; j >= -1 && separator(j); --j)
        if (mark(j)) return true;
    }
    return false;
  }

  std::string text_;
};

// Each of the places that an index holds of a kind, from the first on.
std::vector<std::size_t> places(const recio::WindowIndex& index, bool refusals) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0;;) {
    const std::size_t found = refusals ? index.first_refusal_from(at) : index.first_record_end_from(at);
    if (found == recio::WindowIndex::nowhere) return out;
    out.push_back(found);
    at = found + 1;
  }
}

// The index of a window of text, followed by its record end and padding of
// bytes of every class, is the model's under every classifier.
void expect_index_as_model(const std::string& text, int n) {
  std::string window = text + '\n';
  for (std::size_t i = 0; i < recio::index_padding + 64; ++i) window += "x\r\n ,7E+."[i % 9];
  const auto* base = reinterpret_cast<const unsigned char*>(window.data());
  const IndexModel model(text);
  with_each_classifier([&] {
    recio::WindowIndex index;
    index.index(base, base + text.size());
    ASSERT_EQ(std::vector<std::uint32_t>(index.field_starts(), index.field_starts() + index.field_count()),
              model.starts());
    ASSERT_EQ(places(index, false), model.record_ends());
    ASSERT_EQ(places(index, true), model.refusals()) << "window " << n << ":\n" << text;
  });
}

// Windows of random bytes and pieces of numbers, of one to a dozen blocks,
// under every classifier; what follows a window's sentinel never counts.
TEST(WindowIndex, HoldsWhatItsDefinitionGivesForEveryByte) {
  static const char* const pieces[] = {"1.5E+03", "-0.25",  "12345678", "E-12345678", "e+123456789", "1d3", ".5",
                                       "5.",      "+.",     " , ",      ",,",         "\n,",         ",\n", "\r\n",
                                       "1.2.3",   "1e5e",   "4 /",      "3*2.5",      "\t",          "  ", "0.000E+00"};
  static const std::string alphabet = "0123456789 \t,\n\r.+-EeDdx/*\x1a'";
  std::mt19937 random(20261218);
  for (int n = 0; n < 3000; ++n) {
    const std::size_t length = random() % (n % 10 == 0 ? 800 : 200);
    std::string text;
    while (text.size() < length) {
      if (random() % 3 == 0) text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
      else text += alphabet[random() % alphabet.size()];
    }
    expect_index_as_model(text, n);
  }
}

// Windows of numbers in the common layouts, where most blocks hold no sign,
// exponent letter or comma and some hold one, at any place of a block (its
// last byte among them, with a field, an exponent or a run of separators
// going on into the next block): blocks with and without them, side by
// side, under every classifier.
TEST(WindowIndex, HoldsWhatItsDefinitionGivesWhereSignsLettersAndCommasAreRare) {
  static const char* const rare[] = {"-", "+", "E", "e", "D", "d", ",", "1.5E+03", "-0.25", "E-12345678",
                                     ", ,", "\n,", ",\n", "e+123456789", "1d3", " -7", "5.E", "\r\n,"};
  static const std::string common = "0123456789 \t\n.\r";
  std::mt19937 random(20261219);
  for (int n = 0; n < 3000; ++n) {
    const std::size_t length = 64 + random() % 640;
    std::string text;
    while (text.size() < length) {
      const unsigned kind = random() % 256;
      if (kind < 2) {
        // A rare piece, now and then from one of a block's last three bytes.
        if (kind == 0) {
          const std::size_t from = 61 + random() % 3;
          while (text.size() % 64 != from) text += common[random() % 10];
        }
        text += rare[random() % (sizeof rare / sizeof rare[0])];
      } else if (kind < 64) {
        text += ' ';
      } else if (kind < 72) {
        text += '\n';
      } else if (kind < 88) {
        text += '.';
      } else {
        text += common[random() % common.size()];
      }
    }
    expect_index_as_model(text, n);
  }
}

// Windows of plain numbers, signs among them, whose first exponent letter or
// comma comes in any of their blocks, at its first byte, its last or one
// between, with more of them after it now and then: the index holds on
// both sides of where the first comes, under every classifier.
TEST(WindowIndex, HoldsWhatItsDefinitionGivesWhereTheFirstLetterOrCommaComesInAnyBlock) {
  static const char* const plain[] = {" ", " ", "\n", "\t", "7", "12", "0.5", "3.", " -0.25", "-1.5", " +2", "\r\n"};
  static const char* const first[] = {"E", "e+12", "D-3", ",", ", ,", "\n,", "1.5E+03", "1d3", ",\n", "5.E"};
  std::mt19937 random(20261220);
  const auto plain_piece = [&] { return plain[random() % (sizeof plain / sizeof plain[0])]; };
  int n = 0;
  for (std::size_t blocks = 1; blocks <= 8; ++blocks) {
    for (std::size_t block = 0; block < blocks; ++block) {
      for (const char* piece : first) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1} + random() % 62, std::size_t{63}}) {
          std::string text;
          while (text.size() < block * 64 + offset) text += plain_piece();
          text.resize(block * 64 + offset);
          text += piece;
          while (text.size() < blocks * 64 - 1)
            text += random() % 16 == 0 ? first[random() % (sizeof first / sizeof first[0])] : plain_piece();
          expect_index_as_model(text, n++);
        }
      }
    }
  }
}

// Windows of numbers parted by commas (null fields, commas after record
// ends and runs of separators across blocks among them), whose first
// exponent letter comes in any of their blocks, at its first byte, its last
// or one between, or in none: the index holds on both sides of where it
// comes, under every classifier.
TEST(WindowIndex, HoldsWhatItsDefinitionGivesWhereCommasPartTheNumbersAndTheFirstLetterComesInAnyBlock) {
  static const char* const parted[] = {",", ", ", " ,", ",,", ",\n", "\n,", ", \n", ",\r\n", "\n", " ", "7",
                                       "12", "0.5", "3.", "-0.25", "+2", "-", ".", "1,", ", -1.5"};
  static const char* const first[] = {"E", "e+12", "D-3", "1.5E+03", "1d3", "5.E", ",E", "\nd"};
  std::mt19937 random(20261221);
  const auto parted_piece = [&] { return parted[random() % (sizeof parted / sizeof parted[0])]; };
  int n = 0;
  for (std::size_t blocks = 1; blocks <= 8; ++blocks) {
    for (std::size_t block = 0; block <= blocks; ++block) {
      for (const char* piece : first) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1} + random() % 62, std::size_t{63}}) {
          std::string text;
          while (text.size() < block * 64 + offset) text += parted_piece();
          text.resize(std::min(block * 64 + offset, blocks * 64 - 1));
          if (block < blocks) text += piece;
          while (text.size() < blocks * 64 - 1)
            text += random() % 16 == 0 ? first[random() % (sizeof first / sizeof first[0])] : parted_piece();
          text.resize(blocks * 64 - 1);
          expect_index_as_model(text, n++);
        }
      }
    }
  }
}

// Windows of up to 24 blocks of plain numbers with no place where a record
// cannot be taken but one or two, in any block, or none: each is found from
// every place before it, however many blocks without any lie between.
TEST(WindowIndex, HoldsWhatItsDefinitionGivesWhereRefusalsAreFarApart) {
  static const std::string plain = "0123456789 \n";
  std::mt19937 random(20261223);
  for (std::size_t blocks = 1; blocks <= 24; ++blocks) {
    for (std::size_t block = 0; block <= blocks; ++block) {
      std::string text;
      while (text.size() < blocks * 64 - 1) text += plain[random() % plain.size()];
      // In the block, at one of its bytes (none when block is past the
      // last), and now and then another one further on.
      if (block < blocks) text[std::min(block * 64 + random() % 64, text.size() - 1)] = 'x';
      if (block + 2 < blocks && random() % 3 == 0) text[(block + 2 + random() % (blocks - block - 2)) * 64] = '/';
      expect_index_as_model(text, static_cast<int>(blocks * 100 + block));
    }
  }
}

// Each classifier is there exactly when the processor has its instructions,
// so that the parity tests run every one it has; the fastest it has is in
// use unless another is set.
TEST(Classifiers, AreThoseTheProcessorHas) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool bits = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  const bool avx2 = bits && __builtin_cpu_supports("avx2");
  const struct {
    const char* name;
    bool here;
  } cases[] = {
      {"avx512", avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")},
      {"avx2", avx2},
      {"sse2", true},
      {"bytewise", true},
  };
#else
  const struct {
    const char* name;
    bool here;
  } cases[] = {{"bytewise", true}};
#endif
  const recio::Classifier* fastest = nullptr;
  for (const auto& c : cases) {
    const recio::Classifier* classifier = recio::classifier_named(c.name);
    ASSERT_NE(classifier, nullptr) << c.name;
    EXPECT_EQ(classifier->available(), c.here) << c.name;
    if (fastest == nullptr && c.here) fastest = classifier;
  }
  EXPECT_EQ(&recio::best_classifier(), fastest);
  EXPECT_EQ(&recio::classifier_in_use(), fastest);
  EXPECT_EQ(recio::classifier_named("avx"), nullptr);
}

// The loop that indexes the blocks of a window of each layout: those
// without exponent letters and commas the loop of their own, those parted
// by commas the loop that takes commas from the first block with one on,
// those with exponents the loop for every block, under every classifier.
// (Each loop gives the same index: only a slower window would show it
// taking another.)
struct LoopCase {
  const char* name;
  std::string before;  // records first, of 512 bytes at least when given
  std::string records;  // repeated to the end of the window
  std::size_t plain_blocks;  // of the 64 blocks
  std::size_t sign_blocks;
  std::size_t comma_blocks;
};

// A record of 32 bytes, repeated to 512.
std::string first_blocks_of(const std::string& record) {
  std::string blocks;
  while (blocks.size() < 512) blocks += record;
  EXPECT_EQ(blocks.size(), 512u) << record;
  return blocks;
}

TEST(WindowIndex, TakesTheLoopOfItsLayout) {
  const LoopCase cases[] = {
      {"present encounter", "", "       1234.500    12.34    5.678   -0.01234    3   17\n", 0, 63, 0},
      {"present orbit", "", "     1   19.884653  0.064918  26.4296 219.6952 316.3704 126.4762\n", 63, 0, 0},
      {"present orbit, CR LF", "", "     1   19.884653  0.064918  26.4296 219.6952 316.3704 126.4762\r\n", 63, 0,
       0},
      {"tabs", "", "\t1234.500\t12.34\t5.678\t-0.01234\t3\t17\n", 0, 63, 0},
      {"tabs, no signs", "", "\t1234.500\t12.34\t5.678\t0.01234\t3\t17\n", 63, 0, 0},
      {"signs after records without", first_blocks_of("    1.5   2.5   3.5   4.5   6.5\n"),
       "       1234.500    12.34    5.678   -0.01234    3   17\n", 8, 55, 0},
      {"commas", "", "1234.500,12.34,5.678,-0.01234,3,17\n", 0, 0, 63},
      {"comma and blank", "", " 1, 15.052910, 0.263642, 18.3079, 317.1557, 77.9022, 169.9619\n", 0, 0, 63},
      {"comma and blank, CR LF", "", " 1, 15.052910, -0.263642, 18.3079, 317.1557, 77.9022, 169.9619\r\n", 0, 0,
       63},
      {"commas after plain records", std::string(512 - 19, ' ') + "   1.5   2.5  -3.5\n",
       "1234.500,12.34,5.678,-0.01234,3,17\n", 7, 1, 55},
      {"commas after signs", first_blocks_of("   -1.5   2.5   3.5   4.5   6.5\n"),
       "1234.500,12.34,5.678,-0.01234,3,17\n", 0, 8, 55},
      {"E 2-digit orbit", "",
       "     1  1.505291000000000E+01  2.636420000000000E-01  1.830790000000000E+01  3.171557000000000E+02"
       "  7.790220000000000E+01  1.699619000000000E+02\n",
       0, 0, 0},
      {"exponents after commas", std::string(512 - 19, ',') + "   1.5   2.5  -3.5\n",
       "  1.2345000000D+003  1.2340000000D+001  5.6780000000D+000 -1.2340000000D-002     3    17\n", 0, 0, 8},
  };
  for (const LoopCase& c : cases) {
    std::string window = c.before;
    while (window.size() < 64 * 64 - 1) window += c.records;
    window.resize(64 * 64 - 1);
    window += '\n';
    window += std::string(recio::index_padding, ' ');
    const auto* base = reinterpret_cast<const unsigned char*>(window.data());
    with_each_classifier([&] {
      recio::WindowIndex index;
      index.index(base, base + 64 * 64 - 1);
      const recio::IndexStatistics& loops = index.statistics();
      EXPECT_EQ(loops.windows, 1u) << c.name;
      EXPECT_EQ(loops.plain_blocks, c.plain_blocks) << c.name;
      EXPECT_EQ(loops.sign_blocks, c.sign_blocks) << c.name;
      EXPECT_EQ(loops.comma_blocks, c.comma_blocks) << c.name;
      EXPECT_EQ(loops.every_blocks, 64 - c.plain_blocks - c.sign_blocks - c.comma_blocks) << c.name;
    });
  }
}

}  // namespace
