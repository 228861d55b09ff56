// The readers made for the shapes of a program's own listing records
// (handed_fields.h), handed to the list reader by the program at the start
// of a run (with its editors, record_shapes.h).  Where a run of reads is
// prepared, the reader looks here once for the shape of its items, and
// takes its general reading of the index for any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace recio {

struct HandedField;

// What hands over the fields of a record taken many bytes at a time
// (fast_records.h) whose items are count, the i-th an integer when bit i of
// integers is set: from the field starts of the record (places from base)
// it sets the fields as FastRecords::handed_fields_of does, and gives the
// same result.
using HandedFieldsReader = bool (*)(const std::uint32_t* starts, const unsigned char* base, HandedField* fields);
struct ShapedListRecord {
  std::size_t count;
  std::uint32_t integers;
  HandedFieldsReader read;
};

// The readers looked up from now on (a copy is kept); none at first.
void use_read_shapes(const std::vector<ShapedListRecord>& shapes);
// The reader made for records of that shape; null for a shape with none.
HandedFieldsReader handed_fields_reader(std::size_t count, std::uint32_t integers);

}  // namespace recio
