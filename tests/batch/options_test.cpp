// The command line of objhist-all: options, objects and ranges, and the
// words it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/options.h"

namespace {

using batch::parse_options;

// Runs parse_options over lists of arguments and compares what comes back: an error text, empty
// when the words are accepted, and the options filled in. Accepted words are checked for the
// objects they select, the flags they set and whether objects were given at all; refused words are
// checked by their exact error text.
struct ObjectsCase {
  std::vector<std::string> arguments;
  std::vector<std::int32_t> objects;
};

TEST(Options, ObjectsAndRangesMakeOneSet) {
  // Numbers come back ascending and without repeats, whatever the order of the words: 8-10, 9 and
  // 1-2 give 1, 2, 8, 9, 10. Both ends belong to a range, so 5-5 is the one object 5, and leading
  // zeros stay decimal: 0017 is 17, not octal 15.
  const std::vector<ObjectsCase> cases = {
      {{"17"}, {17}},
      {{"0", "9999"}, {0, 9999}},
      {{"0017"}, {17}},
      {{"3-5"}, {3, 4, 5}},
      {{"5-5"}, {5}},
      {{"17", "17"}, {17}},
      {{"8-10", "9", "1-2"}, {1, 2, 8, 9, 10}},
      {{"--", "12"}, {12}},
      {{"-q", "12", "--list"}, {12}},
  };
  for (const ObjectsCase& c : cases) {
    const auto parsed = parse_options(c.arguments);
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.objects_given);
    EXPECT_EQ(parsed.options.objects.numbers(), c.objects) << c.arguments.front();
  }
  const auto all = parse_options({"0-9999"});
  EXPECT_EQ(all.options.objects.size(), 10000u);
}

TEST(Options, NoObjectsMeansTheObjectsOfTheListings) {
  // The first element spells out its type because the nested brace lists give the compiler nothing
  // to deduce it from.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--"}, {"-q", "--"}}) {
    const auto parsed = parse_options(arguments);
    EXPECT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.options.objects_given);
    EXPECT_TRUE(parsed.options.objects.empty());
  }
}

TEST(Options, Flags) {
  const auto parsed = parse_options({"--list", "-q", "-C", "run 2", "--help", "--version"});
  EXPECT_EQ(parsed.error, "");
  const batch::Options& o = parsed.options;
  EXPECT_TRUE(o.list);
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.help);
  EXPECT_TRUE(o.version);
  EXPECT_EQ(o.directory, "run 2");
  EXPECT_EQ(parse_options({"-Cdir"}).options.directory, "dir");
  EXPECT_TRUE(parse_options({"--quiet"}).options.quiet);
  EXPECT_TRUE(parse_options({"-h"}).options.help);
  // A directory named like an option is still the directory.
  EXPECT_EQ(parse_options({"-C", "--list"}).options.directory, "--list");
  // The word after -C is used up as its value, so it must not set the flag as well.
  EXPECT_FALSE(parse_options({"-C", "--list"}).options.list);
  // And one named like a negative number.
  const auto negative_directory = parse_options({"-C", "-5", "3"});
  EXPECT_EQ(negative_directory.error, "");
  EXPECT_EQ(negative_directory.options.directory, "-5");
  // Only one word goes to -C, so the 3 after it is still read as an object.
  EXPECT_EQ(negative_directory.options.objects.numbers(), std::vector<std::int32_t>{3});
}

struct RefusalCase {
  std::vector<std::string> arguments;
  std::string error;
};

TEST(Options, RefusedWords) {
  // 10000 is read as a number and is out of range, while the ten digits of 1234567890 are not
  // taken as a number at all. In 5-4 both ends are in range and only their order is refused. After
  // -- no word is an option, so a lone minus sign is a bad object there but an unknown option
  // without it.
  const std::vector<RefusalCase> cases = {
      {{"--lists"}, "unknown option '--lists'"},
      {{"-v"}, "unknown option '-v'"},
      // A minus sign and a digit make a negative object number, out of range
      // like 10000, whatever follows as a range; with anything else after
      // the digit the word is no number at all.
      {{"-17"}, "'-17': object numbers go from 0 to 9999"},
      {{"-0"}, "'-0': object numbers go from 0 to 9999"},
      {{"-1-5"}, "'-1-5': object numbers go from 0 to 9999"},
      {{"-10000"}, "'-10000': object numbers go from 0 to 9999"},
      {{"-q", "-3"}, "'-3': object numbers go from 0 to 9999"},
      {{"--", "-3"}, "'-3': object numbers go from 0 to 9999"},
      {{"-1x"}, "'-1x' is neither an object number nor a range FIRST-LAST"},
      {{"-1-"}, "'-1-' is neither an object number nor a range FIRST-LAST"},
      {{"-1--5"}, "'-1--5' is neither an object number nor a range FIRST-LAST"},
      {{"-1234567890"}, "'-1234567890' is neither an object number nor a range FIRST-LAST"},
      {{"--", "-"}, "'-' is neither an object number nor a range FIRST-LAST"},
      {{"--1"}, "unknown option '--1'"},
      {{"-x1"}, "unknown option '-x1'"},
      {{"-"}, "unknown option '-'"},
      {{"x"}, "'x' is neither an object number nor a range FIRST-LAST"},
      {{"1.5"}, "'1.5' is neither an object number nor a range FIRST-LAST"},
      {{"3-"}, "'3-' is neither an object number nor a range FIRST-LAST"},
      {{"3--4"}, "'3--4' is neither an object number nor a range FIRST-LAST"},
      {{" 3"}, "' 3' is neither an object number nor a range FIRST-LAST"},
      {{"1234567890"}, "'1234567890' is neither an object number nor a range FIRST-LAST"},
      {{"10000"}, "'10000': object numbers go from 0 to 9999"},
      {{"9999-10000"}, "'9999-10000': object numbers go from 0 to 9999"},
      {{"5-4"}, "'5-4': the range ends before it starts"},
      {{"-C"}, "option -C needs a directory"},
      {{"12", "-C", ""}, "option -C needs a directory"},
  };
  for (const RefusalCase& c : cases) EXPECT_EQ(parse_options(c.arguments).error, c.error) << c.arguments.back();
}

}  // namespace
