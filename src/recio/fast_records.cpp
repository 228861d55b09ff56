#include "recio/fast_records.h"

#include "recio/number_grammar.h"

namespace recio {
namespace {

constexpr std::size_t most_integer_digits = 18;

// The value of an integer item's field from t, a field of number bytes
// (digits, points, signs, exponent letters) up to a separator; false when
// it is not an optional sign and 1 to 18 digits.
inline bool integer_field(const unsigned char* t, std::int32_t& value) {
  const bool negative = t[0] == '-';
  const std::size_t sign = is_sign_byte(t[0]) ? 1 : 0;
  std::uint64_t magnitude = 0;
  std::size_t i = sign;
  for (unsigned d; (d = static_cast<unsigned>(t[i]) - '0') <= 9; ++i) magnitude = magnitude * 10 + d;
  const unsigned char after = t[i];
  if (i == sign || i - sign > most_integer_digits || after == '.' || is_sign_byte(after) || is_exponent_letter(after))
    return false;
  value = whole_number_value(negative, magnitude);
  return true;
}

// The length of a field of number bytes.
inline std::uint32_t field_length(const unsigned char* t) {
  std::uint32_t n = 0;
  while (is_digit_byte(t[n]) || t[n] == '.' || is_sign_byte(t[n]) || is_exponent_letter(t[n])) ++n;
  return n;
}

}  // namespace

void FastRecords::look_at(const void* stream, const unsigned char* base, const unsigned char* end,
                          std::uint64_t refills) {
  if (stream == stream_ && refills == refills_) return;
  index_.index(base, end);
  stream_ = stream;
  refills_ = refills;
  next_field_ = 0;
}

// Moves the field cursor to the first field that starts at or after at.
void FastRecords::find_fields_from(std::size_t at) {
  const std::uint32_t* starts = index_.field_starts();
  const std::size_t count = index_.field_count();
  if (next_field_ > 0 && starts[next_field_ - 1] >= at) {
    std::size_t low = 0, high = next_field_;
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      if (starts[mid] < at) low = mid + 1;
      else high = mid;
    }
    next_field_ = low;
  }
  while (next_field_ < count && starts[next_field_] < at) ++next_field_;
}

// Takes the record from at; the refusals looked at run through its record
// end, so a record with anything unusual after its last field is left to
// the character-at-a-time read as well.
bool FastRecords::take_one(std::size_t at, const RecordShape& shape, std::size_t& next, bool& matched,
                           bool& ran_out) {
  find_fields_from(at);
  const std::size_t count = shape.count;
  if (next_field_ + count > index_.field_count()) {
    ran_out = true;
    return false;
  }
  const std::uint32_t* starts = index_.field_starts() + next_field_;
  const std::size_t record_end = index_.first_record_end_from(starts[count - 1]);
  if (record_end >= index_.sentinel()) {
    ran_out = true;
    return false;
  }
  if (index_.first_refusal_from(at) <= record_end) return false;
  const unsigned char* base = index_.base();
  bool keys_hold = false;
  for (std::uint32_t ints = shape.integers; ints != 0; ints &= ints - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(ints));
    std::int32_t value = 0;
    if (!integer_field(base + starts[i], value)) return false;
    if ((shape.keys >> i & 1) != 0 && shape.wanted->holds(value)) keys_hold = true;
  }
  matched = keys_hold;
  next = record_end + 1;
  next_field_ += count;
  return true;
}

void FastRecords::take(std::size_t at, const RecordShape& shape, std::size_t most, TakenRun& run) {
  run.records = 0;
  run.end = at;
  run.matched = false;
  run.ran_out = false;
  if (stream_ == nullptr || shape.count == 0 || shape.count > most_fast_items) return;
  RecordShape tested = shape;
  if (tested.wanted == nullptr) tested.keys = 0;
  std::size_t last_fields = 0;
  while (run.records < most) {
    std::size_t next = 0;
    bool matched = false;
    if (!take_one(run.end, tested, next, matched, run.ran_out)) break;
    last_fields = next_field_ - shape.count;
    ++run.records;
    run.end = next;
    if (matched) {
      run.matched = true;
      break;
    }
  }
  if (run.records == 0) return;
  // The fields of the last record taken.
  const std::uint32_t* starts = index_.field_starts() + last_fields;
  for (std::size_t i = 0; i < shape.count; ++i) {
    const unsigned char* t = index_.base() + starts[i];
    run.fields[i].start = starts[i];
    run.fields[i].length = field_length(t);
    run.fields[i].integer = 0;
    if ((shape.integers >> i & 1) != 0) integer_field(t, run.fields[i].integer);
  }
}

}  // namespace recio
