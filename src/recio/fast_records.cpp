#include "recio/fast_records.h"

#include "recio/number_grammar.h"

namespace recio {
namespace {

constexpr std::size_t most_integer_digits = 18;

// The value an integer item's field stores; false when the field is not an
// optional sign and 1 to 18 digits.
inline bool integer_field(const unsigned char* t, std::size_t length, std::int32_t& value) {
  const bool negative = t[0] == '-';
  const std::size_t sign = is_sign_byte(t[0]) ? 1 : 0;
  if (length <= sign || length - sign > most_integer_digits) return false;
  std::uint64_t magnitude = 0;
  for (std::size_t i = sign; i < length; ++i) {
    const unsigned d = static_cast<unsigned>(t[i]) - '0';
    if (d > 9) return false;
    magnitude = magnitude * 10 + d;
  }
  value = whole_number_value(negative, magnitude);
  return true;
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
  const std::uint32_t* bounds = index_.field_bounds();
  const std::size_t count = index_.field_count();
  if (next_field_ > 0 && bounds[2 * (next_field_ - 1)] >= at) {
    std::size_t low = 0, high = next_field_;
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      if (bounds[2 * mid] < at) low = mid + 1;
      else high = mid;
    }
    next_field_ = low;
  }
  while (next_field_ < count && bounds[2 * next_field_] < at) ++next_field_;
}

bool FastRecords::take_one(std::size_t at, const RecordShape& shape, std::size_t& next, bool& matched,
                           bool& ran_out, FieldPlace* fields) {
  find_fields_from(at);
  const std::size_t count = shape.count;
  if (next_field_ + count > index_.field_count()) {
    ran_out = true;
    return false;
  }
  const std::uint32_t* b = index_.field_bounds() + 2 * next_field_;
  const std::size_t last_end = b[2 * count - 1];
  if (last_end >= index_.sentinel()) {
    ran_out = true;
    return false;
  }
  if (index_.first_refusal_from(at) <= last_end) return false;
  const std::size_t record_end = index_.first_record_end_from(last_end);
  if (record_end >= index_.sentinel()) {
    ran_out = true;
    return false;
  }
  if (index_.end_mark_between(last_end, record_end)) return false;
  const unsigned char* base = index_.base();
  bool keys_hold = false;
  std::int32_t values[most_fast_items];
  for (std::uint32_t ints = shape.integers; ints != 0; ints &= ints - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(ints));
    const std::size_t start = b[2 * i];
    if (!integer_field(base + start, b[2 * i + 1] - start, values[i])) return false;
    if ((shape.keys >> i & 1) != 0 && shape.wanted != nullptr && shape.wanted->holds(values[i])) keys_hold = true;
  }
  // Only a record taken whole replaces the fields of the one before.
  for (std::size_t i = 0; i < count; ++i) {
    fields[i].start = b[2 * i];
    fields[i].length = b[2 * i + 1] - b[2 * i];
    fields[i].integer = (shape.integers >> i & 1) != 0 ? values[i] : 0;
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
  while (run.records < most) {
    std::size_t next = 0;
    bool matched = false;
    if (!take_one(run.end, shape, next, matched, run.ran_out, run.fields)) return;
    ++run.records;
    run.end = next;
    if (matched) {
      run.matched = true;
      return;
    }
  }
}

}  // namespace recio
