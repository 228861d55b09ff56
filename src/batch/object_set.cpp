/*
 * Fills the set through add(), which drops numbers out of range, and lists it by testing the bits
 * from 0 upwards.
 */
#include "batch/object_set.h"

namespace batch {

void ObjectSet::add_range(std::int32_t first, std::int32_t last) {
  for (std::int32_t n = first; n <= last; ++n) add(n);
}

std::vector<std::int32_t> ObjectSet::numbers() const {
  std::vector<std::int32_t> out;
  out.reserve(size());
  for (std::size_t n = 0; n < object_numbers; ++n)
    if (members_.test(n)) out.push_back(static_cast<std::int32_t>(n));
  return out;
}

}  // namespace batch
