// The line of a listing at which a failure was found, and its text as the
// failure message shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/failure_place.h"
#include "support/in_process.h"

namespace {

using batch::escaped;
using batch::locate_line;

// Each case pairs a listing's bytes and a byte place with the line number and text that
// locate_line must give. The fixture's tests write such a listing, ask for the place and compare
// line, has_text and text. They cover record ends, CR LF, the 0x1A end mark, the cut at eighty
// bytes and files longer than one read. The last test checks on its own how escaped turns a text
// into printable characters.
struct PlaceCase {
  std::string name;
  std::string bytes;
  std::int64_t place;
  std::int64_t line;
  bool has_text;
  std::string text;
};

class FailurePlace : public testing_support::RecordIoTest {};

TEST_F(FailurePlace, LineAndTextOfAByte) {
  const std::string three = "first\nsecond line\nthird\n";
  const std::string long_line(100, 'x');
  // (Built by appending: g++ 12 warns wrongly on a literal joined to a
  // temporary string.)
  std::string eighty_and_crlf(80, 'y');
  eighty_and_crlf += "\r\n";
  const std::vector<PlaceCase> cases = {
      {"FirstByte", three, 0, 1, true, "first"},
      {"InTheFirstLine", three, 3, 1, true, "first"},
      {"TheRecordEndOfALine", three, 5, 1, true, "first"},
      {"StartOfTheSecondLine", three, 6, 2, true, "second line"},
      {"LastByte", three, 23, 3, true, "third"},
      {"EndAfterTheLastRecordEnd", three, 24, 4, false, ""},
      {"EndOfAnUnendedLastLine", "first\nlast", 10, 2, true, "last"},
      {"EmptyFile", "", 0, 1, false, ""},
      {"AnEmptyLine", "a\n\nb\n", 2, 2, true, ""},
      {"CrLfLines", "first\r\nsecond\r\n", 8, 2, true, "second"},
      {"TheCrOfACrLf", "first\r\nsecond\r\n", 5, 1, true, "first"},
      {"ALoneCrStays", "a\rb\n", 1, 1, true, "a\rb"},
      {"UnendedLineEndingInCr", "ab\r", 3, 1, true, "ab\r"},
      {"LongLineShowsEightyBytes", long_line + "\n", 95, 1, true, std::string(80, 'x')},
      {"EightyBytesAndCrLf", eighty_and_crlf, 3, 1, true, std::string(80, 'y')},
      {"EndMarkEndsTheData", "a\nb\x1A" "c\nd\n", 6, 2, true, "b"},
      {"EndMarkAtTheStartOfALine", "a\n\x1A" "b\n", 4, 2, false, ""},
      {"PlacePastTheEnd", "a\nb\n", 99, 3, false, ""},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("listing.sal", c.bytes);
    const auto at = locate_line("listing.sal", c.place);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->line, c.line);
    EXPECT_EQ(at->has_text, c.has_text);
    EXPECT_EQ(at->text, c.text);
  }
}

TEST_F(FailurePlace, LinesAcrossReadChunks) {
  // Lines of 99 bytes and their record ends, well past one read of 1 MiB.
  std::string bytes;
  for (int k = 0; k < 30000; ++k) bytes += std::string(98, static_cast<char>('a' + k % 26)) + ";\n";
  write_file("listing.sal", bytes);
  for (const std::int64_t line : {1, 10591, 10592, 10593, 29999, 30000}) {
    const std::int64_t place = (line - 1) * 100 + 98;  // the ';'
    const auto at = locate_line("listing.sal", place);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->line, line);
    // The text is cut to the first 80 of 98 letters, so the ';' asked for is not in it.
    EXPECT_EQ(at->text, std::string(80, static_cast<char>('a' + (line - 1) % 26))) << line;
  }
  EXPECT_EQ(locate_line("listing.sal", 3000000)->line, 30001);
}

TEST_F(FailurePlace, NoFileNoPlace) {
  EXPECT_FALSE(locate_line("missing.sal", 0).has_value());
  write_file("listing.sal", "a\n");
  EXPECT_FALSE(locate_line("listing.sal", -1).has_value());
}

TEST(Escaped, ControlCharactersAndQuotes) {
  EXPECT_EQ(escaped("  17 2.5 ten"), "  17 2.5 ten");
  EXPECT_EQ(escaped("a\tb\rc"), "a\\tb\\rc");
  EXPECT_EQ(escaped(std::string("\x01\x1b[2J\x7f", 6)), "\\x01\\x1b[2J\\x7f");
  // The length is given because a string built from the bare literal would end at the zero byte
  // and be empty.
  EXPECT_EQ(escaped(std::string("\0", 1)), "\\x00");
  EXPECT_EQ(escaped("say \"x\" \\ y"), "say \\\"x\\\" \\\\ y");
  EXPECT_EQ(escaped("\xc3\xb1"), "\\xc3\\xb1");
}

}  // namespace
