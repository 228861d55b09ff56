#include "recio/listread/fast_records.h"

#include <bit>
#include <climits>
#include <cstring>
#include <utility>

#include "recio/listread/handed_fields.h"
#include "recio/listread/list_records.h"
#include "recio/numbers/number_grammar.h"


namespace recio {

using namespace taken;

namespace {

static_assert(std::has_single_bit(DecimalValue::text_room));

constexpr std::size_t most_integer_digits = 18;
static_assert(most_integer_digits + 1 < DecimalValue::text_room);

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

// The number of digits of a magnitude.
inline std::uint32_t digits_of(std::uint64_t magnitude) {
  std::uint32_t digits = 1;
  for (; magnitude >= 10; magnitude /= 10) ++digits;
  return digits;
}

// The integer items' fields of the records of a run: whether each is of
// the form taken many bytes at a time, and whether a key holds a wanted
// value.
class IntegerTest {
 public:
  enum class Result { refused, taken, wanted };

  // For the wanted values of the view, with the digit counts of their
  // range.
  IntegerTest(const WantedValues::View& wanted, const WantedDigits& digits) : wanted_(wanted), digits_(digits) {}

  // The field at t, a field of number bytes up to a separator with no
  // refusal in it (fast_scan.h), of an integer item, a key when key is set:
  // refused when it is not an optional sign and 1 to 18 digits.
  Result of_field(const unsigned char* t, bool key) const {
    if constexpr (std::endian::native == std::endian::little) {
      // Eight bytes at once (the window has room after its last field).
      // With no refusal, the first byte of the field is a digit, a sign or
      // a point, and the first byte after its digits that is no digit is a
      // separator, a point or an exponent letter: of those the separators
      // alone, and the signs, are below '.'.  The field is an integer's
      // when its first byte is no point and the first byte after its
      // digits is below '.'.  (A sum that carries out of a byte does so
      // from a byte past the digits, and changes later bytes only.)
      constexpr std::uint64_t ones = 0x0101010101010101, high = 0x8080808080808080;
      std::uint64_t word;
      std::memcpy(&word, t, sizeof word);
      const std::uint64_t from_zero = word ^ ('0' * ones);
      const std::uint64_t no_digit = ((from_zero + (0x80 - 10) * ones) | from_zero) & high;
      const std::uint64_t below_point = ~(word + (0x80 - '.') * ones) & high;
      const std::uint64_t sign = below_point & 0x80;
      const std::uint64_t after_sign = no_digit ^ sign;
      const std::uint64_t first_no_digit = after_sign & (0 - after_sign);
      // (A first byte that is no digit and no sign is a point, not below
      // '.'.)
      if ((first_no_digit & below_point) != 0) [[likely]] {
        if (!key) return Result::taken;
        // Most keys are told from the wanted values by where their digits
        // end alone (a field whose first byte is 1 to 9 has no sign, and no
        // 0 first; the first byte of from_zero is 1 to 9 for those alone).
        if (first_no_digit > digits_.most_end) {
          if (static_cast<std::uint8_t>(from_zero - 1) < 9) return Result::taken;
        } else if (first_no_digit < digits_.fewest_end) {
          return Result::taken;
        } else if (digits_.single_bytes != 0) {
          // The one wanted value's count of digits: its digits or not.
          return ((word ^ digits_.single_text) & digits_.single_bytes) == 0 ? Result::wanted : Result::taken;
        }
        const std::uint32_t first = static_cast<std::uint32_t>(sign >> 7);
        const std::uint32_t end = static_cast<std::uint32_t>(std::countr_zero(first_no_digit)) / 8;
        // At most 7 digits here: the value is in range.
        std::int32_t magnitude = 0;
        for (std::uint32_t d = first; d < end; ++d) magnitude = magnitude * 10 + (t[d] - '0');
        return wanted_.holds(t[0] == '-' ? -magnitude : magnitude) ? Result::wanted : Result::taken;
      }
      // A point first, or a point or a letter after the digits: no
      // integer's field.  Only a sign and digits in all eight: the test
      // byte by byte tells.
      if (after_sign != 0) return Result::refused;
    }
    std::int32_t value = 0;
    std::uint32_t length = 0;
    if (!integer_field(t, value, length)) return Result::refused;
    return key && wanted_.holds(value) ? Result::wanted : Result::taken;
  }

 private:
  WantedValues::View wanted_;
  WantedDigits digits_;
};

// What a run of records is taken from, and what it stops at.
struct RunWindow {
  const std::uint32_t* starts;
  const std::uint64_t* record_ends;
  std::size_t fields;
  const unsigned char* base;
  std::size_t sentinel;
  std::size_t stop;  // the first refusal or the sentinel, whichever comes first
};

// Where a run of records stands.
struct RunPlace {
  std::size_t field;  // the first field after the last record taken
  std::size_t pos;    // after the last record end taken
  std::size_t records = 0;
  bool matched = false, ran_out = false;
};

// Which of the integer items of a shape are keys: none, all, or those
// marked in its IntegerItems.
enum class KeyItems { none, all, marked };

// Takes records of count fields, whose integer items are those of
// integers (Fixed of them, when Fixed is not 0) with the keys of Keys, as
// FastRecords::take does.
template <std::size_t Fixed, KeyItems Keys>
void take_records(const RunWindow& window, std::size_t count, const IntegerItems& integers, const IntegerTest& test,
                  bool every, std::size_t most, MatchedRecords* matches, RunPlace& place) {
  const std::size_t integer_count = Fixed != 0 ? Fixed : integers.count;
  if (window.fields < count) {
    place.ran_out = most > 0;
    return;
  }
  // What each record is taken from, in the loop's own locals.
  const std::uint32_t* const starts = window.starts;
  const std::uint32_t* const last_first = starts + (window.fields - count);  // the last a record can start at
  const std::uint64_t* const record_ends = window.record_ends;
  const unsigned char* const base = window.base;
  const std::size_t stop = window.stop;
  const std::size_t last = count - 1;
  const std::uint32_t* next = starts + place.field;
  std::size_t pos = place.pos, left = most;
  // The record loop leaves at each record to be noted: with matches it is
  // noted here, out of the loop's way, and the loop goes on.
  for (;;) {
    bool at_noted = false;
    while (left != 0) {
      // Fields after the last value of the record before are passed over
      // (seldom any).
      const std::uint32_t* first = next;
      if (first > last_first) {
        place.ran_out = true;
        break;
      }
      if (*first < pos) [[unlikely]] {
        do ++first;
        while (first <= last_first && *first < pos);
        if (first > last_first) {
          place.ran_out = true;
          break;
        }
      }
      const std::size_t record_end = WindowIndex::record_end_in(record_ends, first[last]);
      if (record_end >= stop) [[unlikely]] {
        place.ran_out = record_end >= window.sentinel;
        break;
      }
      // (Every record is noted as if its keys held a wanted value.)
      bool taken = true, noted = every;
      // Without the pragma a pass of encounters took up to 7.4 % more
      // instructions (callgrind, 10^5 records of tabs, AVX2).
#pragma GCC unroll 2
      for (std::size_t j = 0; j < integer_count; ++j) {
        const bool key = Keys == KeyItems::all || (Keys == KeyItems::marked && integers.key[j]);
        const IntegerTest::Result r = test.of_field(base + first[integers.place[j]], key);
        taken = r != IntegerTest::Result::refused;
        if (!taken) break;
        if (r == IntegerTest::Result::wanted) noted = true;
      }
      if (!taken) break;
      next = first + last + 1;
      pos = record_end + 1;
      --left;
      if (noted) [[unlikely]] {
        at_noted = true;
        break;
      }
    }
    if (!at_noted) break;
    if (matches == nullptr) {
      place.matched = true;
      break;
    }
    matches->first_fields[matches->count++] = static_cast<std::uint32_t>(next - count - starts);
    if (matches->count == MatchedRecords::room) break;
  }
  place.field = static_cast<std::size_t>(next - starts);
  place.pos = pos;
  place.records = most - left;
}

}  // namespace

WantedDigits::WantedDigits(const WantedValues::View& wanted) {
  if (wanted.count == 0) return;
  const std::int64_t first = static_cast<std::int32_t>(wanted.first);
  const std::int64_t last = first + static_cast<std::int64_t>(wanted.count) - 1;
  const std::uint64_t first_magnitude = static_cast<std::uint64_t>(first < 0 ? -first : first);
  const std::uint64_t last_magnitude = static_cast<std::uint64_t>(last < 0 ? -last : last);
  most = digits_of(first_magnitude > last_magnitude ? first_magnitude : last_magnitude);
  const bool through_zero = first <= 0 && last >= 0;
  const bool past_largest = last > INT32_MAX;
  fewest = through_zero || past_largest
               ? 1
               : digits_of(first_magnitude < last_magnitude ? first_magnitude : last_magnitude);
  fewest_end = end_bit(fewest);
  most_end = end_bit(most);
  if (wanted.count == 1 && (wanted.words[0] & 1) != 0 && first >= 0 && most <= 7) {
    std::uint64_t magnitude = first_magnitude;
    for (std::uint32_t i = most; i-- > 0; magnitude /= 10)
      single_text |= static_cast<std::uint64_t>('0' + magnitude % 10) << (8 * i);
    single_bytes = ~std::uint64_t{0} >> (64 - 8 * most);
  }
}

IntegerItems::IntegerItems(const RecordShape& shape) {
  const std::uint32_t keys = shape.wanted == nullptr ? 0 : shape.keys;
  for (std::uint32_t ints = shape.integers; ints != 0; ints &= ints - 1, ++count) {
    const int i = std::countr_zero(ints);
    place[count] = static_cast<std::uint8_t>(i);
    key[count] = (keys >> i & 1) != 0;
  }
}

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
  // A record whose record end reaches the sentinel runs out of the window;
  // one whose record end reaches the first refusal is left.
  const std::size_t refusal = index_.first_refusal_from(at);
  const RunWindow window{index_.field_starts(), index_.record_end_words(), index_.field_count(), index_.base(),
                         index_.sentinel(),     refusal < index_.sentinel() ? refusal : index_.sentinel()};
  // The set-up of the shape, kept from the last run when it was of the
  // same integer items and keys and the same range of wanted values.
  const WantedValues::View wanted =
      shape.wanted != nullptr ? shape.wanted->view() : WantedValues::View{0, 0, nullptr};
  const std::uint32_t keys = shape.wanted == nullptr ? 0 : shape.keys;
  if (shape.integers != set_up_.integer_bits || keys != set_up_.keys || wanted.first != set_up_.wanted_first ||
      wanted.count != set_up_.wanted_count) [[unlikely]] {
    set_up_ = ShapeSetUp{shape.integers, keys, wanted.first, wanted.count, IntegerItems(shape), WantedDigits(wanted)};
  }
  // (A copy of the items, which the record loop keeps in registers.)
  const IntegerItems integers = set_up_.integers;
  const IntegerTest test(wanted, set_up_.digits);
  RunPlace place{next_field_, at};
  // The common shapes, of one and of two integer items, all of them keys or
  // none, with loops of their own.
  const std::uint32_t key_bits = set_up_.keys & set_up_.integer_bits;
  const bool all_keys = key_bits == set_up_.integer_bits;
  if (integers.count == 1 && key_bits == 0) {
    take_records<1, KeyItems::none>(window, shape.count, integers, test, shape.every, most, matches, place);
  } else if (integers.count == 1) {
    take_records<1, KeyItems::all>(window, shape.count, integers, test, shape.every, most, matches, place);
  } else if (integers.count == 2 && key_bits == 0) {
    take_records<2, KeyItems::none>(window, shape.count, integers, test, shape.every, most, matches, place);
  } else if (integers.count == 2 && all_keys) {
    take_records<2, KeyItems::all>(window, shape.count, integers, test, shape.every, most, matches, place);
  } else {
    take_records<0, KeyItems::marked>(window, shape.count, integers, test, shape.every, most, matches, place);
  }
  next_field_ = place.field;
  run.records = place.records;
  run.end = place.pos;
  run.matched = place.matched;
  run.ran_out = place.ran_out;
  run.last_first_field = place.field - shape.count;
}

void FastRecords::store_fields_of(std::size_t first_field, const RecordShape& shape, const ListItem* items) const {
  const std::uint32_t* const starts = index_.field_starts() + first_field;
  const unsigned char* const base = index_.base();
  for (std::size_t i = 0; i < shape.count; ++i) {
    const ListItem& it = items[i];
    const unsigned char* const text = base + starts[i];
    if (it.integer) {
      std::uint32_t length;
      taken_integer_field(text, *it.integer, length);
    } else if (const std::uint32_t length = field_length(text); it.decimal && length < DecimalValue::text_room) {
      it.decimal->set_text(text, length);
    } else {
      const double v = value_of_text(text, length);
      if (it.decimal) it.decimal->set(v);
      else *it.real = v;
    }
    if (it.given) *it.given = true;
  }
}

bool FastRecords::handed_fields_of(std::size_t first_field, const RecordShape& shape, HandedField* fields) const {
  const std::uint32_t* const starts = index_.field_starts() + first_field;
  const unsigned char* const base = index_.base();
  // The reader made for the shape, when the program made one.
  if (shape.read != nullptr) return shape.read(starts, base, fields);
  // The lengths of the doubles' fields, or-ed: below the text room (a power
  // of two) when each of them is.
  std::uint32_t lengths = 0;
  for (std::size_t i = 0; i < shape.count; ++i) {
    if ((shape.integers >> i & 1) != 0) handed_field<true>(base + starts[i], fields[i], lengths);
    else handed_field<false>(base + starts[i], fields[i], lengths);
  }
  return lengths < DecimalValue::text_room;
}

void FastRecords::handed_integers_of(std::size_t first_field, const RecordShape& shape, HandedField* fields) const {
  const std::uint32_t* const starts = index_.field_starts() + first_field;
  const unsigned char* const base = index_.base();
  for (std::uint32_t bits = shape.integers; bits != 0; bits &= bits - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(bits));
    HandedField& field = fields[i];
    field.text = base + starts[i];
    taken_integer_field(field.text, field.integer, field.length);
  }
}

}  // namespace recio
