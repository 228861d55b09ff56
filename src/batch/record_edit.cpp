/*
 * Keeps the last edited field together with the text of its value, and edits again only when a
 * value comes with another text.
 */
#include "batch/record_edit.h"

#include <cstring>

#include "recio/listread/list_records.h"

namespace batch {

SharedField::SharedField(const recio::FormattedRecord& format, std::size_t field)
    : run_(format.run(field, 1)), start_(format.start(field)), record_(format.length(), ' ') {}

const char* SharedField::edit(const recio::DecimalValue& value) {
  char* const field = record_.data() + start_;
  const std::size_t length = value.text_length();
  // The whole room is compared: a value's text is copied with its room.
  if (length > 0 && length == text_length_ && std::memcmp(text_, value.text(), sizeof text_) == 0) return field;
  recio::HandedField handed;
  handed.decimal = &value;
  run_.edit(&handed, record_.data());
  // A value without text sets the length to 0, so the next call finds no match and edits again.
  text_length_ = length;
  if (length > 0) std::memcpy(text_, value.text(), sizeof text_);
  return field;
}

}  // namespace batch
