// What objhist-all's history records need beyond objhist's record format:
// a field that the records of many objects share, edited once.
#pragma once

#include <cstddef>
#include <vector>

#include "recio/numbers/decimal_value.h"
#include "recio/format/formatted_records.h"

namespace batch {

// One field that the records of many objects share, such as the time of a
// snapshot, edited once for each value: the value is told by the text it
// was read from (a value read from no text is edited each time).
class SharedField {
 public:
  // format must be prepared and outlive the shared field.
  SharedField(const recio::FormattedRecord& format, std::size_t field);
  // The field's characters (format.width(field) of them) for the value.
  const char* edit(const recio::DecimalValue& value);

 private:
  recio::FieldRun run_;
  std::size_t start_;
  std::size_t text_length_ = 0;  // 0 while no text's field is held
  unsigned char text_[recio::DecimalValue::text_room] = {};
  std::vector<char> record_;  // a record whose field at field_ is the one held
};

}  // namespace batch
