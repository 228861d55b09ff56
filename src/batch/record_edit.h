// The history records of objhist-all, edited under objhist's record layouts
// by its field editors into a caller's buffer.  The layout's fields are
// found once, when the editor is made: each record's fields are then
// edited at their places with no look at the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "recio/decimal_value.h"
#include "recio/field_edit.h"
#include "recio/formatted_records.h"
#include "recio/list_records.h"
#include "recio/record_shapes.h"

namespace batch {

class RecordEditor {
 public:
  // layout must be a layout of F and I fields, whose kinds the items of
  // every edit follow.
  explicit RecordEditor(const char* layout);
  // The characters of one record.
  std::size_t width() const { return width_; }
  // Writes width() characters to out, one field per item.
  void edit(const recio::FieldItem* items, std::size_t count, char* out) const;

  // The field at place field of the layout, edited at its place in the
  // record at record: an F field from a value, an I field from an integer.
  void edit_real(std::size_t field, const recio::DecimalValue& value, char* record) const {
    const Field& f = fields_[field];
    recio::edit_decimal(value, f.width, f.digits, f.text_editor, record + f.start);
  }
  // The same from a field handed over by a run of reads: its text is
  // edited as a value kept as that text is.
  void edit_real(std::size_t field, const recio::HandedField& value, char* record) const {
    if (value.decimal != nullptr) return edit_real(field, *value.decimal, record);
    const Field& f = fields_[field];
    f.text_editor(value.text, value.length, f.width, f.digits, record + f.start);
  }
  void edit_integer(std::size_t field, std::int32_t value, char* record) const {
    const Field& f = fields_[field];
    if (f.integer_editor != nullptr) f.integer_editor(value, record + f.start);
    else recio::edit_integer(value, f.width, record + f.start);
  }
  // The editor of the count F fields from the one at place first, handed
  // over by a run of reads, in one call (recio::handed_fields_editor): null
  // for a run that it does not take, whose fields edit_real edits.
  recio::HandedFieldsEditor handed_fields_editor(std::size_t first, std::size_t count) const {
    return first <= fields_.size() && count <= fields_.size() - first
               ? recio::handed_fields_editor(layout_.fields().data() + first, count)
               : nullptr;
  }
  // Where the field starts in the record, and its characters.
  recio::PaddedTextEditor text_editor(std::size_t field) const { return fields_[field].text_editor; }
  std::size_t start(std::size_t field) const { return fields_[field].start; }
  std::size_t width(std::size_t field) const { return static_cast<std::size_t>(fields_[field].width); }

 private:
  struct Field {
    std::size_t start;
    int width;
    int digits;
    recio::PaddedTextEditor text_editor;  // for an F field's value kept as text
    recio::IntegerEditor integer_editor;  // for an I field of its width, null for a wider one
  };
  const recio::FieldLayout& layout_;
  std::vector<Field> fields_;
  std::size_t width_ = 0;
};

// A run of F fields of a layout, count of them from the one at place first,
// edited from the fields that a run of reads hands over, one for each: in
// one call where the fields' shapes have an editor of their own
// (RecordEditor::handed_fields_editor), one field at a time otherwise.
class RealFieldsEditor {
 public:
  RealFieldsEditor(const RecordEditor& editor, std::size_t first, std::size_t count)
      : editor_(editor),
        first_(first),
        count_(count),
        start_(editor.start(first)),
        in_one_call_(editor.handed_fields_editor(first, count)) {}
  void edit(const recio::HandedField* fields, char* record) const {
    if (in_one_call_ != nullptr) return in_one_call_(fields, record + start_);
    for (std::size_t k = 0; k < count_; ++k) editor_.edit_real(first_ + k, fields[k], record);
  }

 private:
  const RecordEditor& editor_;
  std::size_t first_, count_, start_;
  recio::HandedFieldsEditor in_one_call_;
};

// One field that the records of many objects share, such as the time of a
// snapshot, edited once for each value: the value is told by the text it
// was read from (a value read from no text is edited each time).
class SharedField {
 public:
  SharedField(const RecordEditor& editor, std::size_t field);
  // The field's characters (editor.width(field) of them) for the value.
  const char* edit(const recio::DecimalValue& value);

 private:
  const RecordEditor& editor_;
  std::size_t field_;
  std::size_t text_length_ = 0;  // 0 while no text's field is held
  unsigned char text_[recio::DecimalValue::text_room] = {};
  std::vector<char> record_;  // a record whose field at field_ is the one held
};

}  // namespace batch
