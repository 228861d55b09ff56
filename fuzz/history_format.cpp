// The editors made for the history layouts' field shapes (extract/
// history_format.cpp) over arbitrary doubles and integers, as fuzz_field_edit
// checks the record layer's own (field_checks.h): edit_fixed in each
// history shape against the editing rules, and each decimal text, from a
// value's room, by the editor of the shape's texts, of its values and by
// their direct form, against the field of its nearest double.
//
// Input: 12 bytes at a time: 8 give a double (its bits), 4 an integer.
#include <cstdint>
#include <vector>

#include "extract/history_format.h"
#include "field_checks.h"

using namespace fuzz_support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Shape> shapes = shapes_of(extract::history_shapes().fields);
  check_fields_of_input(data, size, shapes, [](std::int32_t) {});
  return 0;
}
