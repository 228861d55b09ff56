/*
 * Lookups search one program-wide table from the front, so the first of two equal shapes wins, and
 * use_record_shapes replaces it whole.
 */
#include "recio/format/record_shapes.h"

#include <algorithm>

namespace recio {
namespace {

RecordShapes shapes_in_use;

const ShapedField* shaped_field_of(int w, int d) {
  for (const ShapedField& f : shapes_in_use.fields)
    if (f.width == w && f.digits == d) return &f;
  return nullptr;
}

bool same_field(const FieldDescriptor& a, const FieldDescriptor& b) {
  return a.kind == b.kind && a.width == b.width && a.digits == b.digits;
}
}  // namespace

void use_record_shapes(const RecordShapes& shapes) {
  shapes_in_use = shapes;
  use_read_shapes(shapes.list_records);
}

PaddedTextEditor padded_text_editor(int w, int d) {
  const ShapedField* f = shaped_field_of(w, d);
  return f != nullptr ? f->text : &edit_fixed_padded_text;
}

KeptTextEditor shaped_kept_editor(int w, int d) {
  const ShapedField* f = shaped_field_of(w, d);
  return f != nullptr ? f->kept : nullptr;
}

HandedFieldsEditor handed_fields_editor(const FieldDescriptor* fields, std::size_t count) {
  // The size test comes first, keeping std::equal inside r.fields when count is larger.
  for (const ShapedRecord& r : shapes_in_use.records)
    if (r.fields.size() == count && std::equal(fields, fields + count, r.fields.begin(), same_field)) return r.handed;
  return nullptr;
}

}  // namespace recio
