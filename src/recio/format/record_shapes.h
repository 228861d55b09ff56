// The editors and readers made for the shapes of a program's own record
// layouts (shaped_edit.h; the readers of handed_fields.h, read_shapes.h), handed to the record layer by
// the program at the start of a run.  The record layer knows no layout of
// its own: where it prepares the writes of a layout or a run of reads, it
// looks here once for what was made for that layout's shapes, and takes its
// general editors and readers for any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recio/format/field_edit.h"
#include "recio/listread/read_shapes.h"

namespace recio {

struct HandedField;

// The editors of the fields of one shape Fw.d: text as padded_text_editor
// and kept as shaped_kept_editor give them.
struct ShapedField {
  int width;
  int digits;
  PaddedTextEditor text;
  KeptTextEditor kept;
};

// The editor of a run of fields handed over, for one list of fields.
struct ShapedRecord {
  std::vector<FieldDescriptor> fields;
  HandedFieldsEditor handed;
};

struct RecordShapes {
  std::vector<ShapedField> fields;
  std::vector<ShapedRecord> records;
  std::vector<ShapedListRecord> list_records;
};

// The shapes the record layer looks up from now on (a copy is kept; the
// readers go to the list reader, read_shapes.h); none at first.  Writes and reads prepared before keep what they found.
void use_record_shapes(const RecordShapes& shapes);

// The lookups.  An editor that gives the fields of edit_fixed_padded_text
// in the shape Fw.d: the one made for that shape, edit_fixed_padded_text
// itself for the others.  Its w and d must be the shape's.
PaddedTextEditor padded_text_editor(int w, int d);
// The algorithm's step from the digits of a plain text made for the shape
// Fw.d; null for a shape with none.
KeptTextEditor shaped_kept_editor(int w, int d);
// The editor of the fields of a run of reads made for the list of fields;
// null for a list with none.
HandedFieldsEditor handed_fields_editor(const FieldDescriptor* fields, std::size_t count);

}  // namespace recio
