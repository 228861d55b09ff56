#include "batch/record_edit.h"

#include "recio/field_edit.h"

namespace batch {

RecordEditor::RecordEditor(const char* layout) : layout_(recio::layout_for(layout)) {
  for (const recio::FieldDescriptor& field : layout_.fields()) width_ += static_cast<std::size_t>(field.width);
}

void RecordEditor::edit(const recio::FieldItem* items, std::size_t count, char* out) const {
  const auto& fields = layout_.fields();
  for (std::size_t i = 0; i < count && i < fields.size(); ++i) {
    const recio::FieldDescriptor& field = fields[i];
    if (field.kind == 'F') recio::edit_fixed(items[i].real, field.width, field.digits, out);
    else recio::edit_integer(items[i].integer, field.width, out);
    out += field.width;
  }
}

}  // namespace batch
