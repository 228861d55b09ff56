#include "recio/formatted_records.h"

#include <cstring>
#include <memory>

#include "recio/field_edit.h"
#include "recio/list_records.h"
#include "recio/record_buffer.h"
#include "recio/record_shapes.h"
#include "recio/run_state.h"
#include "recio/units.h"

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
  std::vector<Field> fields;
  std::size_t length = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const FieldDescriptor& d = descriptors[i];
    const BoundItem& it = items_[i];
    if (d.kind == 'A' || (d.kind == 'I') != it.is_integer()) return;
    const auto width = static_cast<std::size_t>(d.width);
    if (width > most_prepared_length - length) return;
    const DecimalEditor decimal_edit =
        d.kind == 'F' && it.decimal() != nullptr ? decimal_editor(d.width, d.digits) : nullptr;
    const IntegerEditor integer_edit = d.kind == 'I' ? integer_editor(d.width) : nullptr;
    fields.push_back(Field{it, length, d, decimal_edit, integer_edit});
    length += width;
  }
  fields_ = std::move(fields);
  length_ = length;
  // One editor for the first fields of a record handed over: the whole
  // record when I fields alone follow its leading F fields of values read
  // from a listing, else those F fields, when the layout's shapes have one.
  std::size_t leading = 0;
  while (leading < fields_.size() && fields_[leading].decimal_editor != nullptr) ++leading;
  std::size_t integers = 0;
  for (std::size_t i = leading; i < fields_.size() && fields_[i].descriptor.kind == 'I'; ++i) ++integers;
  if (leading > 0 && leading + integers == fields_.size()) {
    handed_editor_ = handed_fields_editor(descriptors.data(), fields_.size());
    handed_count_ = fields_.size();
  }
  if (handed_editor_ == nullptr && leading > 0) {
    handed_editor_ = handed_fields_editor(descriptors.data(), leading);
    handed_count_ = leading;
  }
  if (handed_editor_ == nullptr) handed_count_ = 0;
  std::vector<RecordItem> record_items;
  for (const Field& f : fields_) {
    if (f.descriptor.kind == 'F' && f.item.decimal() == nullptr) return;
    record_items.push_back(RecordItem{f.item.decimal(), f.item.integer()});
  }
  whole_record_editor_ = whole_record_editor(descriptors.data(), fields_.size());
  if (whole_record_editor_ != nullptr) record_items_ = std::move(record_items);
}

std::size_t FormattedRecord::handed_in_one_call() const {
  std::size_t f = 0;
  while (f < handed_count_ && fields_[f].descriptor.kind == 'F') ++f;
  return f;
}

void FormattedRecord::write_unprepared(int unit) const {
  std::vector<FieldItem> items;
  items.reserve(items_.size());
  for (const BoundItem& it : items_) items.push_back(it.current());
  formatted_write(unit, layout_text_, items.data(), items.size());
}

void FormattedRecord::edit_fields(char* record) const {
  for (const Field& f : fields_) {
    char* const out = record + f.start;
    const BoundItem& it = f.item;
    if (f.decimal_editor != nullptr) f.decimal_editor(*it.decimal(), out);
    else if (f.integer_editor != nullptr) f.integer_editor(*it.integer(), out);
    else edit_item(f.descriptor, it.current(), out);
  }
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

}  // namespace

void FormattedRecord::write_unprepared(int unit, const HandedField* fields) const {
  std::vector<FieldItem> items;
  std::vector<DecimalValue> values(items_.size());
  items.reserve(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) items.push_back(handed_item(items_[i], fields[i], values[i]));
  formatted_write(unit, layout_text_, items.data(), items.size());
}

// The first fields by one editor, when there is one, then the others.
void FormattedRecord::edit_handed_fields(const HandedField* handed, char* record) const {
  std::size_t first = 0;
  if (handed_editor_ != nullptr) {
    handed_editor_(handed, record);
    first = handed_count_;
  }
  if (first < fields_.size()) edit_handed_fields_from(first, handed, record);
}

// The fields from first on: an integer field by its editor, any other
// from the value of its text.  Kept out of line, so that a record whose
// fields one editor makes whole has no more to do than that call.
[[gnu::noinline]] void FormattedRecord::edit_handed_fields_from(std::size_t first, const HandedField* handed,
                                                                char* record) const {
  for (std::size_t i = first; i < fields_.size(); ++i) {
    const Field& f = fields_[i];
    char* const out = record + f.start;
    if (f.integer_editor != nullptr) {
      f.integer_editor(handed[i].integer, out);
      continue;
    }
    DecimalValue value;
    const FieldItem item = handed_item(f.item, handed[i], value);
    if (f.decimal_editor != nullptr) f.decimal_editor(*item.decimal, out);
    else edit_item(f.descriptor, item, out);
  }
}

template <class Edit>
void FormattedRecord::write_prepared(int unit, Edit edit) const {
  begin_statement(unit, Direction::writing, layout_text_);
  if (!unit_last_was_write(unit) && !prepare_writing(unit)) report_failure("write start", code::cannot_write);
  // Made in the unit's buffer when it has the room, else here and copied.
  if (char* const room = record_room(unit, length_)) {
    edit(room);
    hand_over_record_in_room(unit, length_);
  } else {
    char record[most_prepared_length];
    edit(record);
    hand_over_record(unit, record, length_);
  }
  end_statement();
  forget_format();
}

void FormattedRecord::write(int unit) const {
  if (fields_.empty()) {
    write_unprepared(unit);
    return;
  }
  write_prepared(unit, [this](char* record) {
    if (whole_record_editor_ != nullptr) whole_record_editor_(record_items_.data(), record);
    else edit_fields(record);
  });
}

void FormattedRecord::write(int unit, const HandedField* fields) const {
  if (fields_.empty()) {
    write_unprepared(unit, fields);
    return;
  }
  write_prepared(unit, [this, fields](char* record) { edit_handed_fields(fields, record); });
}

}  // namespace recio
