// The instances of the record layer's shaped editors and readers made for
// the history records' layouts (history_records.h) and for the listings'
// records that both tools hand over, which objhist and objhist-all hand to
// the record layer at the start of a run.  A change of a history layout
// is made in history_records.h and here.
#pragma once

#include "recio/format/record_shapes.h"

namespace extract {

// The shapes of the history records and of the listings' records.
const recio::RecordShapes& history_shapes();
// Hands them to the record layer: the writes and reads prepared from now
// on take them.
void use_history_format();

}  // namespace extract
