#include "batch/record_edit.h"


namespace batch {

RecordEditor::RecordEditor(const char* layout) : layout_(recio::layout_for(layout)) {
  for (const recio::FieldDescriptor& field : layout_.fields()) width_ += static_cast<std::size_t>(field.width);
}

void RecordEditor::edit(const recio::FieldItem* items, std::size_t count, char* out) const {
  const auto& fields = layout_.fields();
  for (std::size_t i = 0; i < count && i < fields.size(); ++i) {
    const recio::FieldDescriptor& field = fields[i];
    recio::edit_item(field, items[i], out);
    out += field.width;
  }
}

}  // namespace batch
