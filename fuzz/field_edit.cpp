// The field editors over arbitrary doubles and integers: edit_fixed and
// the editors that the record layer's own shapes instantiate here
// (shaped_edit.h), in seven shapes Fw.d, and edit_integer in I4, I6 and
// I11.
//
// Input: 12 bytes at a time (field_checks.h): 8 give a double (its bits), 4
// an integer.  Each double is edited as it is, and so is a decimal value
// made from the integer (the integer over a power of ten, and its two
// neighbouring doubles), which lands on rounding edges that random bits
// rarely reach.
//
// Properties: every field is exactly w characters (the editor writes into a
// buffer of exactly w bytes) of blanks, digits, '.', '-', '*' and the letters
// of "inf" and "nan"; and for every value that is not a NaN the field is the
// one that the editing rules give: the magnitude converted as by "%#.*f",
// no minus sign when it rounds to zero, the leading 0 dropped only when it is
// the one character too many, asterisks otherwise.  Values exactly half-way
// between two d-place decimals round to the even last digit, as that
// conversion does.  A decimal text gives the field of its nearest double by
// every editor made for its shape.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "field_checks.h"
#include "recio/format/field_edit.h"
#include "recio/format/shaped_edit.h"

using namespace fuzz_support;

namespace {

const std::vector<Shape>& own_shapes() {
  static const std::vector<Shape> shapes = shapes_of(
      {recio::shaped_field<16, 8>(), recio::shaped_field<13, 5>(), recio::shaped_field<11, 7>(),
       recio::shaped_field<10, 0>(), recio::shaped_field<8, 3>(), recio::shaped_field<6, 1>(),
       recio::shaped_field<4, 2>()});
  return shapes;
}

void check_integer(std::int32_t v, int w) {
  const std::size_t width = static_cast<std::size_t>(w);
  const std::unique_ptr<char[]> out(new char[width]);
  recio::edit_integer(v, w, out.get());
  const std::string field(out.get(), width);
  const std::string what = "I" + std::to_string(w) + " of " + std::to_string(v);
  check_field(field, w, what);
  std::string expected = std::to_string(v);
  expected = expected.size() > width ? std::string(width, '*') : std::string(width - expected.size(), ' ') + expected;
  if (field != expected) finding("Iw editing", what + ": expected \"" + expected + "\", got \"" + visible(field) + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_fields_of_input(data, size, own_shapes(), [](std::int32_t v) {
    for (const int w : {4, 6, 11}) check_integer(v, w);
  });
  return 0;
}
