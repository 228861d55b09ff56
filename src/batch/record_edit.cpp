/*
 * Turns a record layout into a table of field starts, widths and editors, then writes values as
 * fixed-width text at those places. SharedField keeps one edited field and gives it again while
 * the same text comes in.
 */
#include "batch/record_edit.h"

#include <cstring>

#include "recio/field_edit.h"

namespace batch {

RecordEditor::RecordEditor(const char* layout) : layout_(recio::layout_for(layout)) {
  for (const recio::FieldDescriptor& field : layout_.fields()) {
    // width_ still sums only the fields before this one, so it is the start: F14.3,F7.1 gives 0,
    // then 14.
    fields_.push_back(Field{width_, field.width, field.digits, recio::padded_text_editor(field.width, field.digits),
                            recio::integer_editor(field.width)});
    width_ += static_cast<std::size_t>(field.width);
  }
}

void RecordEditor::edit(const recio::FieldItem* items, std::size_t count, char* out) const {
  const auto& fields = layout_.fields();
  for (std::size_t i = 0; i < count && i < fields.size(); ++i) {
    const recio::FieldDescriptor& field = fields[i];
    recio::edit_item(field, items[i], out);
    out += field.width;
  }
}

SharedField::SharedField(const RecordEditor& editor, std::size_t field)
    : editor_(editor), field_(field), record_(editor.width(), ' ') {}

const char* SharedField::edit(const recio::DecimalValue& value) {
  char* const field = record_.data() + editor_.start(field_);
  const std::size_t length = value.text_length();
  // The whole room is compared: a value's text is copied with its room.
  if (length > 0 && length == text_length_ && std::memcmp(text_, value.text(), sizeof text_) == 0) return field;
  editor_.edit_real(field_, value, record_.data());
  // A length of 0 makes the next call edit again, as no text then tells what record_ holds.
  text_length_ = length;
  if (length > 0) std::memcpy(text_, value.text(), sizeof text_);
  return field;
}

}  // namespace batch
