// A double read from a listing, kept as the text of its field until its
// value is asked for: most values of a listing are checked and never seen,
// and a value that is written is edited from the digits it was read from.
#pragma once

#include <cstddef>
#include <cstring>

namespace recio {

class DecimalValue {
 public:
  static constexpr std::size_t text_room = 32;

  DecimalValue() = default;
  explicit DecimalValue(double v) : value_(v) {}
  double value() const {
    if (pending_) convert();
    return value_;
  }
  void set(double v) {
    value_ = v;
    pending_ = false;
    has_text_ = false;
  }
  // Takes the text of a field that parse_number (number_grammar.h) takes,
  // of length below text_room; text_room bytes from text must be readable.
  void set_text(const unsigned char* text, std::size_t length) {
    std::memcpy(text_, text, text_room);
    length_ = static_cast<unsigned char>(length);
    pending_ = true;
    has_text_ = true;
  }
  // The text the value was read from, while it was read from one: length 0
  // when it was not.
  std::size_t text_length() const { return has_text_ ? length_ : 0; }
  const unsigned char* text() const { return text_; }

 private:
  void convert() const;

  alignas(16) unsigned char text_[text_room] = {};
  mutable double value_ = 0.0;
  mutable bool pending_ = false;
  bool has_text_ = false;
  unsigned char length_ = 0;
};

}  // namespace recio
