#include "recio/fast_records.h"

#include <bit>
#include <cstring>

#include "recio/list_records.h"
#include "recio/number_grammar.h"

namespace recio {
namespace {

static_assert(std::has_single_bit(DecimalValue::text_room));

constexpr std::size_t most_integer_digits = 18;
static_assert(most_integer_digits + 1 < DecimalValue::text_room);

// The bytes that fields of numbers are made of.
struct NumberBytes {
  bool of[256] = {};
  constexpr NumberBytes() {
    for (int c = '0'; c <= '9'; ++c) of[c] = true;
    for (const char c : {'.', '+', '-', 'E', 'e', 'D', 'd'}) of[static_cast<unsigned char>(c)] = true;
  }
};
constexpr NumberBytes number_bytes;

// The sign and digits at the start of t: the digits' value, and where
// they start (after a sign) and end.
struct IntegerDigits {
  bool negative;
  std::size_t first, end;
  std::uint64_t magnitude;
};
inline IntegerDigits integer_digits(const unsigned char* t) {
  IntegerDigits n{t[0] == '-', is_sign_byte(t[0]) ? std::size_t{1} : std::size_t{0}, 0, 0};
  std::size_t i = n.first;
  for (unsigned d; (d = static_cast<unsigned>(t[i]) - '0') <= 9; ++i) n.magnitude = n.magnitude * 10 + d;
  n.end = i;
  return n;
}

// The value of an integer item's field from t, a field of number bytes
// (digits, points, signs, exponent letters) up to a separator, and its
// length; false when it is not an optional sign and 1 to 18 digits.
inline bool integer_field(const unsigned char* t, std::int32_t& value, std::uint32_t& length) {
  const IntegerDigits n = integer_digits(t);
  if (n.end == n.first || n.end - n.first > most_integer_digits || number_bytes.of[t[n.end]]) return false;
  value = whole_number_value(n.negative, n.magnitude);
  length = static_cast<std::uint32_t>(n.end);
  return true;
}

// The value and length of an integer item's field of a record taken, which
// integer_field has found an optional sign and 1 to 18 digits: the checks
// are not made again.
inline void taken_integer_field(const unsigned char* t, std::int32_t& value, std::uint32_t& length) {
  const IntegerDigits n = integer_digits(t);
  value = whole_number_value(n.negative, n.magnitude);
  length = static_cast<std::uint32_t>(n.end);
}

// The length of a field of number bytes of a record taken: it ends at its
// first separator (a blank, tab, comma, record end or the CR before one),
// the only bytes of the record below '-' but for the '+' of a sign or an
// exponent.  Eight bytes are looked at once: the window has room after its
// last field.
inline std::uint32_t field_length(const unsigned char* t) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101, high = 0x8080808080808080;
    for (std::uint32_t n = 0;; n += 8) {
      std::uint64_t word;
      std::memcpy(&word, t + n, sizeof word);
      // The high bit of each byte below '-' (no byte here has its own high
      // bit set, so no sum carries into the next).
      for (std::uint64_t below_minus = ~(word + (0x80 - '-') * ones) & high; below_minus != 0;
           below_minus &= below_minus - 1) {
        const std::uint32_t at = n + static_cast<std::uint32_t>(std::countr_zero(below_minus)) / 8;
        if (t[at] != '+') return at;
      }
    }
  }
  std::uint32_t n = 0;
  while (number_bytes.of[t[n]]) ++n;
  return n;
}

// The length of a field of a record taken, and its value for an integer
// item (0 for any other).
inline void taken_field(const unsigned char* t, bool integer_item, std::uint32_t& length, std::int32_t& integer) {
  if (integer_item) {
    taken_integer_field(t, integer, length);
  } else {
    length = field_length(t);
    integer = 0;
  }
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

// Takes records from at; the refusals looked at run through each record's
// record end, so a record with anything unusual after its last field is
// left to the character-at-a-time read as well.
void FastRecords::take(std::size_t at, const RecordShape& shape, std::size_t most, TakenRun& run,
                       MatchedRecords* matches) {
  if (matches != nullptr) matches->count = 0;
  run.records = 0;
  run.end = at;
  run.matched = false;
  run.ran_out = false;
  if (stream_ == nullptr || shape.count == 0 || shape.count > most_fast_items) return;
  find_fields_from(at);
  const std::uint32_t* const starts = index_.field_starts();
  const std::size_t fields = index_.field_count();
  const std::size_t sentinel = index_.sentinel();
  const unsigned char* const base = index_.base();
  const std::size_t count = shape.count;
  const std::uint32_t integers = shape.integers;
  const std::uint32_t keys = shape.wanted == nullptr ? 0 : shape.keys;
  const bool every = shape.every;
  const std::size_t refusal = index_.first_refusal_from(at);
  const WantedValues::View wanted = shape.wanted != nullptr ? shape.wanted->view() : WantedValues::View{0, 0, nullptr};
  std::size_t k = next_field_, last = k, pos = at, records = 0;
  bool matched = false, ran_out = false;
  while (records < most) {
    // Fields after the last value of the record before are passed over.
    while (k < fields && starts[k] < pos) ++k;
    if (k + count > fields) {
      ran_out = true;
      break;
    }
    const std::size_t record_end = index_.first_record_end_from(starts[k + count - 1]);
    if (record_end >= sentinel) {
      ran_out = true;
      break;
    }
    if (refusal <= record_end) break;
    bool taken = true, keys_hold = every;
    for (std::uint32_t ints = integers; ints != 0; ints &= ints - 1) {
      const unsigned i = static_cast<unsigned>(std::countr_zero(ints));
      std::int32_t value = 0;
      std::uint32_t length = 0;
      if (!integer_field(base + starts[k + i], value, length)) {
        taken = false;
        break;
      }
      if ((keys >> i & 1) != 0 && wanted.holds(value)) keys_hold = true;
    }
    if (!taken) break;
    last = k;
    k += count;
    pos = record_end + 1;
    ++records;
    if (keys_hold) {
      if (matches == nullptr) {
        matched = true;
        break;
      }
      matches->first_fields[matches->count++] = static_cast<std::uint32_t>(last);
      if (matches->count == MatchedRecords::room) break;
    }
  }
  next_field_ = k;
  run.records = records;
  run.end = pos;
  run.matched = matched;
  run.ran_out = ran_out;
  if (records > 0) fields_of(last, shape, run.fields);
}

void FastRecords::fields_of(std::size_t first_field, const RecordShape& shape, FieldPlace* fields) const {
  const std::uint32_t* const starts = index_.field_starts() + first_field;
  const unsigned char* const base = index_.base();
  for (std::size_t i = 0; i < shape.count; ++i) {
    FieldPlace& field = fields[i];
    field.start = starts[i];
    taken_field(base + field.start, (shape.integers >> i & 1) != 0, field.length, field.integer);
  }
}

bool FastRecords::handed_fields_of(std::size_t first_field, const RecordShape& shape, HandedField* fields) const {
  const std::uint32_t* const starts = index_.field_starts() + first_field;
  const unsigned char* const base = index_.base();
  // The lengths of the doubles' fields, or-ed: below the text room (a power
  // of two) when each of them is.
  std::uint32_t lengths = 0;
  for (std::size_t i = 0; i < shape.count; ++i) {
    const unsigned char* const text = base + starts[i];
    HandedField& field = fields[i];
    field.text = text;
    if ((shape.integers >> i & 1) != 0) {
      taken_integer_field(text, field.integer, field.length);
    } else {
      field.length = field_length(text);
      lengths |= field.length;
    }
  }
  return lengths < DecimalValue::text_room;
}

}  // namespace recio
