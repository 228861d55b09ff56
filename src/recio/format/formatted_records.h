// Records whose shape a field layout fixes: the line skip under "(A76)" and
// the fixed-field writes of doubles and integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "recio/numbers/decimal_value.h"
#include "recio/format/field_edit.h"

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

// An item of a record written from variables, bound once to the variable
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

class FormattedRecord;

// A run of fields of a record format, count of them from the one at place
// first, edited from the fields that a run of reads hands over (one for
// each, list_records.h): in one call where the program made an editor for
// their shapes (record_shapes.h), field by field otherwise.
class FieldRun {
 public:
  // Writes the run's characters at their places in record, which holds the
  // whole record's characters.
  void edit(const HandedField* fields, char* record) const;
  // How many fields one call makes: count, or 0 when they are edited one
  // by one (for tests).
  std::size_t in_one_call() const { return editor_ != nullptr ? count_ : 0; }

 private:
  friend class FormattedRecord;
  const FormattedRecord* format_ = nullptr;
  std::size_t first_ = 0, count_ = 0, start_ = 0;
  HandedFieldsEditor editor_ = nullptr;
};

// The record format of one layout and one list of items, made once for the
// many records of a pass: the layout read, each field given its columns
// and the editor made for its shape.  It writes the fields a run of reads
// hands over, or the current values of bound variables (a value with no
// text from its double), to a unit, or edits them into a caller's buffer;
// formatted_write(unit, layout, items) gives the same bytes, failure for
// failure: a layout, a list of items or a record length that the format
// does not take is written by formatted_write itself.
class FormattedRecord {
 public:
  FormattedRecord(const char* layout, std::initializer_list<BoundItem> items)
      : FormattedRecord(layout, items.begin(), items.size()) {}
  FormattedRecord(const char* layout, const BoundItem* items, std::size_t count);
  // The format of a layout of F and I fields whose items are those of its
  // fields (a value for an F field, an integer for an I field), for the
  // handed writes and the edits only.
  explicit FormattedRecord(const char* layout);
  FormattedRecord(const FormattedRecord&) = delete;
  FormattedRecord& operator=(const FormattedRecord&) = delete;

  // Writes the bound items' current values.
  void write(int unit) const;
  // Writes the record of the fields that a run of reads handed over, one
  // for each item in the items' order, as write(unit) writes it while the
  // items hold those values.
  void write(int unit, const HandedField* fields) const;

  // Whether the format takes the layout and items (it is prepared); then
  // its record's characters, and each field's place and width.
  bool prepared() const { return !fields_.empty(); }
  std::size_t length() const { return length_; }
  std::size_t start(std::size_t field) const { return fields_[field].start; }
  std::size_t width(std::size_t field) const { return static_cast<std::size_t>(fields_[field].descriptor.width); }
  // The run of count fields from the one at place first, of a prepared
  // format.
  FieldRun run(std::size_t first, std::size_t count) const;
  // The run by which a record handed over begins: the whole record, or its
  // leading F fields, in one call where their shapes have an editor (for
  // tests: which fields take the fast way).
  const FieldRun& leading_run() const { return leading_; }

  // The longest record that the prepared writes make.
  static constexpr std::size_t most_prepared_length = 256;

 private:
  friend class FieldRun;
  struct Field {
    std::size_t start;
    FieldDescriptor descriptor;    // 'F' or 'I'
    PaddedTextEditor text_editor;  // for an F field: the one made for its shape, or the general one
    IntegerEditor integer_editor;  // for an I field of up to 16 characters
  };
  void prepare(const std::vector<FieldDescriptor>& descriptors, std::size_t count);
  void write_unprepared(int unit) const;
  void write_unprepared(int unit, const HandedField* fields) const;
  void edit_each(const HandedField* fields, std::size_t first, std::size_t count, char* record) const;
  void edit_record(const HandedField* fields, char* record) const;

  const char* layout_text_;
  std::vector<BoundItem> items_;
  std::vector<Field> fields_;  // empty when the writes are not prepared
  std::size_t length_ = 0;
  FieldRun leading_;
};

// Reads one line under layout (an Aw field) into a text of length L; the
// caller tests nothing: every end of file before the field is complete ends
// the run.
void formatted_read(int unit, const char* layout, char* text, std::size_t length);
// Writes the items as one record under layout.
void formatted_write(int unit, const char* layout, std::initializer_list<FieldItem> items);
void formatted_write(int unit, const char* layout, const FieldItem* items, std::size_t count);

}  // namespace recio
