// Scanning of plain numeric records many bytes at a time.  A plain record
// holds only numbers of the common forms (a sign, digits with at most one
// point, an E or D exponent with its sign and up to 7 digits; at most 31
// characters) parted by blanks and record ends.  Anything else (commas,
// slashes, repetitions, bare-sign exponents, long fields, stray characters)
// is left to the character-at-a-time list read, which gives the same values
// or the failure.
//
// The bytes of a stream's window are sorted into classes once, 64 at a time
// and one bit per byte, as records first reach them; a record is then taken
// by counting bits rather than by looking at its bytes.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <memory>

namespace recio {

// Where a field stands, counted from the start of the scan; for an integer
// item also the value of its digits (without the sign).
struct PlainField {
  std::uint32_t start;
  std::uint32_t length;
  std::uint64_t magnitude;
};

// What a field of plain digits stores into an integer item: its value, or
// the most negative 32-bit integer when the value is out of range.
inline std::int32_t whole_number_value(bool negative, std::uint64_t magnitude) {
  if (magnitude > (negative ? std::uint64_t{2147483648} : std::uint64_t{2147483647})) return INT32_MIN;
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

// What records are scanned for: count fields, the i-th for an integer item
// when bit i of integers is set (no point, no exponent).  A run of records
// stops after one in which an integer item marked in keys holds wanted.
struct RecordShape {
  std::size_t count;
  std::uint32_t integers = 0;
  std::uint32_t keys = 0;
  std::int32_t wanted = 0;
  unsigned char last_digit = 0;  // of every key value that can match; 0: any
};

// A run of records taken at once.
struct PlainRun {
  std::size_t records = 0;
  std::size_t taken = 0;  // the bytes of the whole run
  std::size_t last = 0;   // where its last record starts, from the run's start
  bool matched = false;   // the keys of the last record hold the wanted value
};

// The most fields a record is scanned for.
constexpr std::size_t most_plain_fields = 8;

// The longest field the field-by-field scan takes.
constexpr std::size_t plain_field_limit = 31;
// Bytes a scan, or a copy of a field's text, may look at past the end of
// the bytes it is given; the buffer must have that many readable bytes there.
constexpr std::size_t scan_padding = 128;

// How bytes are sorted into classes: the fastest way the processor allows
// (the default), or one of the others, for tests that compare them.  False,
// and nothing changed, when the processor lacks the instructions.
enum class Classifier { best, avx2, sse2, bytewise };
bool use_classifier(Classifier choice);

// The byte classes of one window: the bytes from a base up to a record end
// (LF) that closes the window (a sentinel), with scan_padding readable bytes
// after it.
class ByteClasses {
 public:
  ByteClasses();
  ~ByteClasses();
  ByteClasses(const ByteClasses&) = delete;
  ByteClasses& operator=(const ByteClasses&) = delete;

  // The window now holds the bytes from base to its sentinel at end, at most
  // capacity bytes; nothing of an earlier window is kept.
  void reset(const unsigned char* base, const unsigned char* end, std::size_t capacity);
  void forget() { base_ = nullptr; }

  // Scans one record of the shape from p, a place in the window.  Gives the
  // number of bytes the record takes, through the record end of the line
  // that holds its last field, or 0 when the record is not taken; ran_out is
  // set when the record runs into the sentinel, so the caller may read more
  // and try again.
  std::size_t scan_plain_record(const unsigned char* p, const RecordShape& shape, PlainField* fields,
                                bool& ran_out);
  // Takes the records of the shape from p that are common ones (see
  // fast_scan.cpp), one after another and at most most of them: the run
  // stops before any other record, at the sentinel, or after a record whose
  // keys hold the wanted value.  fields: those of the run's last record,
  // from its start.
  PlainRun scan_common_records(const unsigned char* p, const RecordShape& shape, std::size_t most,
                               PlainField* fields);

  // The classes of 64 bytes, the first byte in bit 0.  A number byte is a
  // digit, point, sign, E, e, D or d; a separator is a space, tab, LF or a
  // CR before an LF.
  struct Word {
    std::uint64_t number;
    std::uint64_t point;
    std::uint64_t sign;
    std::uint64_t letter;  // E, e, D, d
    std::uint64_t stray;   // neither a number byte nor a separator
  };

 private:
  // Makes sure the words from first to last are classified.
  void classify_words_between(std::size_t first, std::size_t last) {
    if (first < classified_from_ || last >= classified_to_) classify_more(first, last);
  }
  void classify_more(std::size_t first, std::size_t last);
  std::size_t scan_any(std::size_t first, const RecordShape& shape, PlainField* fields, bool& ran_out);
  bool plain_field(std::size_t at, unsigned length, bool integer_mode) const;
  std::uint64_t odd_bits(std::size_t at, unsigned length) const;

  std::unique_ptr<Word[]> words_;
  std::size_t word_room_ = 0;
  const unsigned char* base_ = nullptr;
  std::size_t sentinel_ = 0;    // the bit of the sentinel
  std::size_t classified_from_ = 0;  // the words classified, a run
  std::size_t classified_to_ = 0;
};

// The first record end (LF) from p on, looked for before stop; gives stop
// when there is none.  A 0x1A before it ends the file there: end_mark is
// then set and the place of the 0x1A given.
const unsigned char* find_record_end(const unsigned char* p, const unsigned char* stop, bool& end_mark);

}  // namespace recio
