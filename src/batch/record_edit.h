// The history records of objhist-all, edited under objhist's record layouts
// by its field editors into a caller's buffer.
#pragma once

#include <cstddef>

#include "recio/formatted_records.h"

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

 private:
  const recio::FieldLayout& layout_;
  std::size_t width_ = 0;
};

}  // namespace batch
