// Records whose shape a field layout fixes: the line skip under "(A76)" and
// the fixed-field writes of doubles and integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "recio/decimal_value.h"
#include "recio/field_edit.h"

namespace recio {

struct HandedField;

// A field layout read and expanded once; fields() gives the data
// descriptors in order, repeat counts written out.
class FieldLayout {
 public:
  explicit FieldLayout(const char* text);
  const char* text() const { return text_.c_str(); }
  const std::vector<FieldDescriptor>& fields() const { return fields_; }
  bool valid() const { return valid_; }

 private:
  std::string text_;
  std::vector<FieldDescriptor> fields_;
  bool valid_ = true;
};

// The layout for a text, expanded on its first use and kept for the run;
// a text is known by its characters, wherever they are held.
const FieldLayout& layout_for(const char* text);

// One item of a formatted write.  A value kept as the digits it was read
// from is edited from them (field_edit.h).
struct FieldItem {
  bool is_integer;
  double real;
  std::int32_t integer;
  const DecimalValue* decimal = nullptr;
  FieldItem(double v) : is_integer(false), real(v), integer(0) {}
  FieldItem(std::int32_t v) : is_integer(true), real(0.0), integer(v) {}
  FieldItem(const DecimalValue& v) : is_integer(false), real(0.0), integer(0), decimal(&v) {}
};

// Writes field.width characters: the item edited under its F or I field;
// a value kept as the digits it was read from is edited from them.
void edit_item(const FieldDescriptor& field, const FieldItem& item, char* out);

// An item of the formatted records of a pass, bound once to the variable
// whose current value each write takes.
class BoundItem {
 public:
  BoundItem(const DecimalValue& v) : decimal_(&v) {}
  BoundItem(const double& v) : real_(&v) {}
  BoundItem(const std::int32_t& v) : integer_(&v) {}
  BoundItem(DecimalValue&&) = delete;
  BoundItem(double&&) = delete;
  BoundItem(std::int32_t&&) = delete;

  bool is_integer() const { return integer_ != nullptr; }
  const DecimalValue* decimal() const { return decimal_; }
  const double* real() const { return real_; }
  const std::int32_t* integer() const { return integer_; }
  // The item as it stands now.
  FieldItem current() const;

 private:
  const DecimalValue* decimal_ = nullptr;
  const double* real_ = nullptr;
  const std::int32_t* integer_ = nullptr;
};

// The formatted writes of one layout and one list of bound items, made
// ready once for the many records of a pass: the layout read, and each
// field given its columns and the editor made for its shape.  write(unit)
// writes the items' current values as formatted_write(unit, layout, items)
// does, byte for byte and failure for failure; a layout, a list of items or
// a record length that the prepared writes do not take is written by
// formatted_write itself.
class FormattedRecord {
 public:
  FormattedRecord(const char* layout, std::initializer_list<BoundItem> items)
      : FormattedRecord(layout, items.begin(), items.size()) {}
  FormattedRecord(const char* layout, const BoundItem* items, std::size_t count);
  void write(int unit) const;
  // Writes the record of the fields that a run of reads handed over
  // (list_records.h), one for each bound item in the items' order, as
  // write(unit) writes it while the items hold those values: a field of an
  // integer item by its integer, any other by its text or its decimal.
  void write(int unit, const HandedField* fields) const;
  // Whether the writes take the prepared fields, and whether one editor
  // makes the whole record (for tests).
  bool prepared() const { return !fields_.empty(); }
  bool edited_whole() const { return whole_record_editor_ != nullptr; }
  // How many leading F fields of a record handed over one editor makes,
  // 0 when none does (for tests).
  std::size_t handed_in_one_call() const;
  // Whether one editor makes the whole of a record handed over (for tests).
  bool handed_whole() const { return handed_editor_ != nullptr && handed_count_ == fields_.size(); }

  // The longest record that the prepared writes make.
  static constexpr std::size_t most_prepared_length = 256;

 private:
  struct Field {
    BoundItem item;
    std::size_t start;
    FieldDescriptor descriptor;   // 'F' or 'I'
    DecimalEditor decimal_editor;  // for an F field of a value read from a listing, in a shape of its own
    IntegerEditor integer_editor;  // for an I field of up to 16 characters
  };
  void write_unprepared(int unit) const;
  void write_unprepared(int unit, const HandedField* fields) const;
  void edit_fields(char* record) const;
  void edit_handed_fields(const HandedField* fields, char* record) const;
  void edit_handed_fields_from(std::size_t first, const HandedField* fields, char* record) const;
  // Begins the write, makes the record by edit and hands it over.
  template <class Edit>
  void write_prepared(int unit, Edit edit) const;

  const char* layout_text_;
  std::vector<BoundItem> items_;
  std::vector<Field> fields_;  // empty when the writes are not prepared
  std::size_t length_ = 0;
  // For a layout with a whole-record editor made for its shapes
  // (record_shapes.h) whose F fields take values read from a listing: that
  // one editor for the whole record.
  WholeRecordEditor whole_record_editor_ = nullptr;
  std::vector<RecordItem> record_items_;
  // For the fields handed over by a run of reads: one editor for the first
  // fields of a record, when the layout's shapes have one (the leading run
  // of F fields of values read from a listing, or the whole record when I
  // fields alone follow them), and how many fields it makes.
  HandedFieldsEditor handed_editor_ = nullptr;
  std::size_t handed_count_ = 0;
};

// Reads one line under layout (an Aw field) into a text of length L; the
// caller tests nothing: every end of file before the field is complete ends
// the run.
void formatted_read(int unit, const char* layout, char* text, std::size_t length);
// Writes the items as one record under layout.
void formatted_write(int unit, const char* layout, std::initializer_list<FieldItem> items);
void formatted_write(int unit, const char* layout, const FieldItem* items, std::size_t count);

}  // namespace recio
