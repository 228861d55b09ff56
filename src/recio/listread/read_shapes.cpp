/*
 * Keeps a copy of the program's record readers and finds one by item count and integer mask; the
 * earliest match in the table wins.
 */
#include "recio/listread/read_shapes.h"

namespace recio {
namespace {

std::vector<ShapedListRecord> readers_in_use;

}  // namespace

void use_read_shapes(const std::vector<ShapedListRecord>& shapes) { readers_in_use = shapes; }

HandedFieldsReader handed_fields_reader(std::size_t count, std::uint32_t integers) {
  for (const ShapedListRecord& r : readers_in_use)
    if (r.count == count && r.integers == integers) return r.read;
  return nullptr;
}

}  // namespace recio
