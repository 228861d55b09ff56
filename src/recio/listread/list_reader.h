// The list read a character at a time: the reference for every rule of the
// list input and the only reader that reports a failure.
#pragma once

#include <cstddef>

#include "recio/listread/list_items.h"

namespace recio {

// One list read of the items from the unit, start, item and end phases, as
// list_read (list_records.h) describes it.
ReadStatus read_by_characters(int unit, const ListItem* items, std::size_t count, EndBranch branch);

}  // namespace recio
