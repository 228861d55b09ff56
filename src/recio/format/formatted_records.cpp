#include "recio/format/formatted_records.h"

#include <cstring>
#include <memory>

#include "recio/format/field_edit.h"
#include "recio/listread/list_records.h"
#include "recio/stream/record_buffer.h"
#include "recio/format/record_shapes.h"
#include "recio/stream/run_state.h"
#include "recio/stream/units.h"

namespace recio {

// ---------------------------------------------------------------------------
// Field layouts: "(" descriptor { "," descriptor } ")", each descriptor an
// optional repeat count and Fw.d, Iw or Aw; blanks are ignored.

namespace {

class LayoutParser {
 public:
  explicit LayoutParser(const char* text) : p_(text) {}

  bool parse(std::vector<FieldDescriptor>& out) {
    if (next() != '(') return false;
    for (;;) {
      if (!descriptor(out)) return false;
      const char c = next();
      if (c == ')') return next() == '\0';
      if (c != ',') return false;
    }
  }

 private:
  char peek() {
    while (*p_ == ' ') ++p_;
    return *p_;
  }
  char next() {
    const char c = peek();
    if (c != '\0') ++p_;
    return c;
  }
  bool number(int& value) {
    if (peek() < '0' || peek() > '9') return false;
    value = 0;
    while (peek() >= '0' && peek() <= '9') {
      value = value * 10 + (next() - '0');
      if (value > 100000) return false;
    }
    return true;
  }
  bool descriptor(std::vector<FieldDescriptor>& out) {
    int repeat = 1;
    if (peek() >= '0' && peek() <= '9' && (!number(repeat) || repeat == 0)) return false;
    FieldDescriptor d{};
    const char letter = next();
    d.kind = letter >= 'a' ? static_cast<char>(letter - 'a' + 'A') : letter;
    if (d.kind != 'F' && d.kind != 'I' && d.kind != 'A') return false;
    if (!number(d.width) || d.width == 0) return false;
    if (d.kind == 'F' && (next() != '.' || !number(d.digits))) return false;
    for (int i = 0; i < repeat; ++i) out.push_back(d);
    return true;
  }

  const char* p_;
};

}  // namespace

FieldLayout::FieldLayout(const char* text) : text_(text) {
  valid_ = LayoutParser(text).parse(fields_);
  if (!valid_) fields_.clear();
}

const FieldLayout& layout_for(const char* text) {
  static std::vector<std::unique_ptr<FieldLayout>> known;
  for (const auto& layout : known)
    if (std::strcmp(layout->text(), text) == 0) return *layout;
  known.push_back(std::make_unique<FieldLayout>(text));
  return *known.back();
}

// ---------------------------------------------------------------------------
// The line skip: a formatted read of one Aw field.

namespace {

// Gives the next byte of the current line; at the record end it gives the
// record-end mark on every further request.
class LineSource {
 public:
  static constexpr int record_end_mark = -2;

  explicit LineSource(int unit) : unit_(unit), stream_(unit_stream(unit)) {}

  int get() {
    if (at_record_end_) return record_end_mark;
    const int c = stream_.get();
    if (c == '\n') {
      at_record_end_ = true;
      return record_end_mark;
    }
    if (c == ByteStream::end_of_file) note_end_of_stream(unit_, "fmt");
    return c;
  }

  // End phase: the rest of the line, its record end included.
  void finish_line() {
    if (at_record_end_ || unit_at_end(unit_)) return;
    if (stream_.skip_line()) return;
    note_end_of_stream(unit_, "fmt");
  }

 private:
  int unit_;
  ByteStream& stream_;
  bool at_record_end_ = false;
};

int text_character(LineSource& source) {
  const int c = source.get();
  if (c == ByteStream::end_of_file) report_failure("fmt", code::end_of_file);
  return c == LineSource::record_end_mark ? ' ' : c;
}

}  // namespace

void formatted_read(int unit, const char* layout_text, char* text, std::size_t length) {
  begin_statement(unit, Direction::reading, layout_text);
  if (unit_last_was_write(unit) && !prepare_reading(unit)) report_failure("read start", code::cannot_read);
  if (unit_at_end(unit)) report_failure("read start", code::end_of_file);
  const FieldLayout& layout = layout_for(layout_text);
  if (!layout.valid() || layout.fields().empty() || layout.fields()[0].kind != 'A')
    report_failure("fmt", code::error_in_format);
  const std::size_t w = static_cast<std::size_t>(layout.fields()[0].width);
  LineSource source(unit);
  if (w >= length) {
    for (std::size_t i = 0; i < w - length; ++i) text_character(source);
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(text_character(source));
  } else {
    for (std::size_t i = 0; i < w; ++i) text[i] = static_cast<char>(text_character(source));
    std::memset(text + w, ' ', length - w);
  }
  source.finish_line();
  end_statement();
  forget_format();
}

// ---------------------------------------------------------------------------
// Fixed-field writes.

static_assert(DecimalValue::text_room >= kept_text_room);

void edit_item(const FieldDescriptor& field, const FieldItem& item, char* out) {
  if (field.kind == 'I') edit_integer(item.integer, field.width, out);
  else if (item.decimal == nullptr) edit_fixed(item.real, field.width, field.digits, out);
  else edit_decimal(*item.decimal, field.width, field.digits, edit_fixed_padded_text, out);
}

void formatted_write(int unit, const char* layout_text, const FieldItem* items, std::size_t count) {
  begin_statement(unit, Direction::writing, layout_text);
  if (!unit_last_was_write(unit) && !prepare_writing(unit)) report_failure("write start", code::cannot_write);
  const FieldLayout& layout = layout_for(layout_text);
  const std::vector<FieldDescriptor>& fields = layout.fields();
  if (!layout.valid() || (fields.empty() && count > 0)) report_failure("fmt", code::error_in_format);
  record::start();
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (next == fields.size()) {
      record::hand_over(unit);
      next = 0;
    }
    const FieldDescriptor& field = fields[next++];
    const FieldItem& it = items[i];
    if (field.kind == 'A' || (field.kind == 'I') != it.is_integer) report_failure("fmt", code::bad_variable_type);
    edit_item(field, it, record::extend(static_cast<std::size_t>(field.width)));
  }
  record::hand_over(unit);
  end_statement();
  forget_format();
}

void formatted_write(int unit, const char* layout, std::initializer_list<FieldItem> items) {
  formatted_write(unit, layout, items.begin(), items.size());
}

// ---------------------------------------------------------------------------
// Prepared fixed-field writes.

FieldItem BoundItem::current() const {
  if (integer_ != nullptr) return FieldItem(*integer_);
  if (decimal_ != nullptr) return FieldItem(*decimal_);
  return FieldItem(*real_);
}

// The fields are prepared when the writes make one record of fields that
// each take their item's type: a valid layout of no fewer fields than
// items, a record no longer than most_prepared_length.  Everything else,
// its failures included, is left to formatted_write.
FormattedRecord::FormattedRecord(const char* layout_text, const BoundItem* items, std::size_t count)
    : layout_text_(layout_text), items_(items, items + count) {
  const FieldLayout& layout = layout_for(layout_text);
  const std::vector<FieldDescriptor>& descriptors = layout.fields();
  if (!layout.valid() || items_.empty() || items_.size() > descriptors.size()) return;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (descriptors[i].kind == 'A' || (descriptors[i].kind == 'I') != items_[i].is_integer()) return;
  prepare(descriptors, items_.size());
}

FormattedRecord::FormattedRecord(const char* layout_text) : layout_text_(layout_text) {
  const FieldLayout& layout = layout_for(layout_text);
  const std::vector<FieldDescriptor>& descriptors = layout.fields();
  if (!layout.valid() || descriptors.empty()) return;
  for (const FieldDescriptor& d : descriptors)
    if (d.kind == 'A') return;
  prepare(descriptors, descriptors.size());
}

void FormattedRecord::prepare(const std::vector<FieldDescriptor>& descriptors, std::size_t count) {
  std::vector<Field> fields;
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const FieldDescriptor& d = descriptors[i];
    const auto width = static_cast<std::size_t>(d.width);
    if (width > most_prepared_length - length) return;
    if (d.kind == 'F')
      fields.push_back(Field{length, d, padded_text_editor(d.width, d.digits), nullptr});
    else
      fields.push_back(Field{length, d, nullptr, integer_editor(d.width)});
    length += width;
  }
  fields_ = std::move(fields);
  length_ = length;
  // The whole record in one call, else its leading F fields.
  leading_ = run(0, fields_.size());
  if (leading_.in_one_call() == 0) {
    std::size_t f = 0;
    while (f < fields_.size() && fields_[f].descriptor.kind == 'F') ++f;
    leading_ = run(0, f);
  }
}

FieldRun FormattedRecord::run(std::size_t first, std::size_t count) const {
  FieldRun r;
  r.format_ = this;
  r.first_ = first;
  r.count_ = count;
  r.start_ = first < fields_.size() ? fields_[first].start : length_;
  if (count > 0 && first <= fields_.size() && count <= fields_.size() - first) {
    std::vector<FieldDescriptor> descriptors;
    for (std::size_t i = first; i < first + count; ++i) descriptors.push_back(fields_[i].descriptor);
    r.editor_ = handed_fields_editor(descriptors.data(), count);
  }
  return r;
}

void FieldRun::edit(const HandedField* fields, char* record) const {
  if (editor_ != nullptr) return editor_(fields, record + start_);
  format_->edit_each(fields, first_, count_, record);
}

// The fields from first on, one at a time: an integer by its editor, a
// value by that of its shape, from its text or its double.
void FormattedRecord::edit_each(const HandedField* handed, std::size_t first, std::size_t count,
                                char* record) const {
  for (std::size_t i = 0; i < count; ++i) {
    const Field& f = fields_[first + i];
    const HandedField& h = handed[i];
    char* const out = record + f.start;
    const int w = f.descriptor.width;
    if (f.descriptor.kind == 'I') {
      if (f.integer_editor != nullptr) f.integer_editor(h.integer, out);
      else edit_integer(h.integer, w, out);
    } else if (h.decimal == nullptr) {
      f.text_editor(h.text, h.length, w, f.descriptor.digits, out);
    } else {
      edit_decimal(*h.decimal, w, f.descriptor.digits, f.text_editor, out);
    }
  }
}

// The leading run, then the others.  Those are kept out of line, so that a
// record whose fields one editor makes whole has no more to do than that
// call.
void FormattedRecord::edit_record(const HandedField* handed, char* record) const {
  leading_.edit(handed, record);
  if (const std::size_t done = leading_.count_; done < fields_.size()) [[unlikely]]
    edit_each(handed + done, done, fields_.size() - done, record);
}

void FormattedRecord::write_unprepared(int unit) const {
  std::vector<FieldItem> items;
  items.reserve(items_.size());
  for (const BoundItem& it : items_) items.push_back(it.current());
  formatted_write(unit, layout_text_, items.data(), items.size());
}

namespace {

// The item of a write for a field handed over, as the bound item would hold
// its value: value holds the value of a text.
FieldItem handed_item(const BoundItem& bound, const HandedField& field, DecimalValue& value) {
  if (bound.is_integer()) return FieldItem(field.integer);
  const DecimalValue* decimal = field.decimal;
  if (decimal == nullptr) {
    value.set_text(field.text, field.length);
    decimal = &value;
  }
  if (bound.decimal() != nullptr) return FieldItem(*decimal);
  return FieldItem(decimal->value());
}

// Begins a prepared write to unit, makes the record of length characters
// by edit and hands it over.
template <class Edit>
void write_prepared(int unit, const char* layout_text, std::size_t length, Edit edit) {
  begin_statement(unit, Direction::writing, layout_text);
  if (!unit_last_was_write(unit) && !prepare_writing(unit)) report_failure("write start", code::cannot_write);
  // Made in the unit's buffer when it has the room, else here and copied.
  if (char* const room = record_room(unit, length)) {
    edit(room);
    hand_over_record_in_room(unit, length);
  } else {
    char record[FormattedRecord::most_prepared_length];
    edit(record);
    hand_over_record(unit, record, length);
  }
  end_statement();
  forget_format();
}

}  // namespace

void FormattedRecord::write_unprepared(int unit, const HandedField* fields) const {
  std::vector<FieldItem> items;
  std::vector<DecimalValue> values(items_.size());
  items.reserve(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) items.push_back(handed_item(items_[i], fields[i], values[i]));
  formatted_write(unit, layout_text_, items.data(), items.size());
}

// The bound items' values as fields handed over: a double as a value read
// from no text.
void FormattedRecord::write(int unit) const {
  if (fields_.empty()) {
    write_unprepared(unit);
    return;
  }
  std::vector<HandedField> fields(items_.size());
  std::vector<DecimalValue> values(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const BoundItem& it = items_[i];
    if (it.is_integer()) {
      fields[i].integer = *it.integer();
    } else if (it.decimal() != nullptr) {
      fields[i].decimal = it.decimal();
    } else {
      values[i].set(*it.real());
      fields[i].decimal = &values[i];
    }
  }
  write(unit, fields.data());
}

void FormattedRecord::write(int unit, const HandedField* fields) const {
  if (fields_.empty()) {
    write_unprepared(unit, fields);
    return;
  }
  write_prepared(unit, layout_text_, length_, [this, fields](char* record) { edit_record(fields, record); });
}

}  // namespace recio
