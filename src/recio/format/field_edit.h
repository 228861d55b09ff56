// Editing of numeric fields: Fw.d for doubles and Iw for integers, each
// giving exactly w characters, w asterisks when the value does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "recio/numbers/decimal_value.h"

namespace recio {

// One data descriptor of an expanded field layout (formatted_records.h).
struct FieldDescriptor {
  char kind;  // 'F', 'I' or 'A'
  int width;
  int digits;  // after the point, for 'F'
};

// Copies the n characters (at most 32) of a field by two copies of fixed
// length, which may overlap, or byte by byte when they are fewer than four.
[[gnu::always_inline]] inline void copy_field(char* to, const char* from, int n) {
  if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (int i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Writes exactly w characters to out: the reference of every F field, and
// the exact conversion the field algorithm falls back on (shaped_edit.h).
void edit_fixed(double x, int w, int d, char* out);
// The same for the value of a number's text (of the forms parse_number
// takes, number_grammar.h), edited by the field algorithm from its decimal
// digits where they decide the rounded field, and otherwise from the
// nearest double.  The characters are those of edit_fixed of that double.
void edit_fixed_text(const unsigned char* text, std::size_t length, int w, int d, char* out);
// The algorithm's step from the digits of a text of the plain form
// [sign] digits . digits, which it takes first: false for any other text
// (out then untouched).
bool edit_kept_text(const unsigned char* text, std::size_t length, int w, int d, char* out);

// The same two for a text of at most kept_text_room bytes from which
// kept_text_room bytes can be read (a DecimalValue's text): the bytes after
// the text are looked at, 8 at a time, and change nothing.
constexpr std::size_t kept_text_room = 32;
void edit_fixed_padded_text(const unsigned char* text, std::size_t length, int w, int d, char* out);
bool edit_kept_padded_text(const unsigned char* text, std::size_t length, int w, int d, char* out);
// The editors made for one shape Fw.d of a program's layouts
// (shaped_edit.h), which the record layer looks up for a layout's fields
// (record_shapes.h).  An editor of a text gives the characters of
// edit_fixed_padded_text in its shape; its w and d must be the shape's.
using PaddedTextEditor = void (*)(const unsigned char* text, std::size_t length, int w, int d, char* out);
// The field of a value read from a listing under an Fw.d field, by the
// editor of its text given (edit_fixed_padded_text, or one made for the
// field's shape), or from its double when it was read from no text.
inline void edit_decimal(const DecimalValue& value, int w, int d, PaddedTextEditor text_editor, char* out) {
  if (value.text_length() > 0) text_editor(value.text(), value.text_length(), w, d, out);
  else edit_fixed(value.value(), w, d, out);
}
// The step from the digits of a text of the plain form, made for a shape:
// edit_kept_padded_text in that shape.
using KeptTextEditor = bool (*)(const unsigned char* text, std::size_t length, char* out);
void edit_integer(std::int32_t v, int w, char* out);
// An editor of Iw fields of one width, chosen once for the fields of a
// record layout: it gives the w characters of edit_integer(v, w, out).
// Null for a width above 16, whose fields edit_integer edits.
using IntegerEditor = void (*)(std::int32_t v, char* out);
IntegerEditor integer_editor(int w);

// The editor of a run of fields made for their shapes: it takes the fields
// that a run of reads hands over (list_records.h), one for each field, and
// gives the characters of padded_text_editor of each F field's text (of
// edit_decimal for a field handed over as a value) and of integer_editor
// of each I field's integer, one field after the other from out.
struct HandedField;
using HandedFieldsEditor = void (*)(const HandedField* fields, char* out);

}  // namespace recio
