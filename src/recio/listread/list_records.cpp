#include "recio/listread/list_records.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "recio/listread/fast_records.h"
#include "recio/listread/list_reader.h"
#include "recio/numbers/number_grammar.h"
#include "recio/stream/run_state.h"
#include "recio/stream/units.h"

namespace recio {

// ---------------------------------------------------------------------------
// List reads: each record taken many bytes at a time (fast_records.h) when
// it can be, otherwise read a character at a time (list_reader.h).

namespace {

ReaderStatistics statistics;
// The index's statistics when they were last reset.
IndexStatistics index_at_reset;

ReadStatus read_by_characters_counted(int unit, const ListItem* items, std::size_t count, EndBranch branch) {
  ++statistics.records_by_characters;
  return read_by_characters(unit, items, count, branch);
}

bool fast_records_on = true;
FastRecords fast_records;

// The shape of the records of the items; false when they are too many.
bool shape_of(const ListItem* items, std::size_t count, RecordShape& shape) {
  if (count == 0 || count > most_fast_items) return false;
  shape.count = count;
  shape.integers = 0;
  for (std::size_t i = 0; i < count; ++i) shape.integers |= std::uint32_t{items[i].is_integer()} << i;
  return true;
}

// Takes records of the shape from the unit's window (refilled once when
// the next record runs past it), at most most of them, noting in matches
// (when given) those whose keys hold a wanted value; takes none when the
// next record is to be read a character at a time.  The items get the last
// record's values and the stream goes past it.
void take_from_window(int unit, ByteStream& stream, const ListItem* items, const RecordShape& shape,
                      std::size_t most, TakenRun& run, MatchedRecords* matches) {
  for (int attempt = 0;; ++attempt) {
    const unsigned char* at = stream.window_begin();
    if (at != nullptr && at < stream.window_end()) {
      fast_records.look_at(&stream, at, stream.window_end(), stream.refills());
      fast_records.take(static_cast<std::size_t>(at - fast_records.base()), shape, most, run, matches);
      if (run.records > 0 || !run.ran_out || attempt > 0) break;
    } else if (attempt > 0) {
      run.records = 0;
      return;
    }
    // The record goes on past the window: once more with more bytes.
    if (!stream.refill_window()) {
      run.records = 0;
      return;
    }
  }
  if (run.records == 0) return;
  begin_statement(unit, Direction::reading, "list io");
  const unsigned char* base = fast_records.base();
  fast_records.store_fields_of(run.last_first_field, shape, items);
  stream.consume_to(base + run.end);
  end_statement();
  statistics.records_fast += run.records;
}

// The stream of the unit when its next records may be taken many bytes at
// a time as records of the shape of the items.
ByteStream* fast_stream(int unit, const ListItem* items, std::size_t count, std::size_t most, RecordShape& shape) {
  if (!fast_records_on || most == 0 || !shape_of(items, count, shape)) return nullptr;
  ByteStream* stream = stream_ready_for_reading(unit);
  if (stream == nullptr || stream->has_pushed_byte()) return nullptr;
  return stream;
}

// Takes records of the items from the unit's window, at most most of them
// and through the first whose keys hold a wanted value, storing the last;
// gives how many it took (0 when the next record is to be read a character
// at a time).
std::size_t read_fast(int unit, const ListItem* items, std::size_t count, std::uint32_t keys,
                      const WantedValues* wanted, std::size_t most, bool& matched) {
  matched = false;
  RecordShape shape;
  ByteStream* stream = fast_stream(unit, items, count, most, shape);
  if (stream == nullptr) return 0;
  shape.keys = keys & shape.integers;
  shape.wanted = wanted;
  TakenRun run;
  take_from_window(unit, *stream, items, shape, most, run, nullptr);
  matched = run.matched;
  return run.records;
}

// Whether one of the keys holds a wanted value; a key that is no integer
// item of the list holds none.
bool holds_wanted(const ListItem* items, std::size_t count, std::uint32_t keys, const WantedValues& wanted) {
  for (; keys != 0; keys &= keys - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(keys));
    if (i < count && items[i].integer != nullptr && wanted.holds(*items[i].integer)) return true;
  }
  return false;
}

std::size_t read_until(int unit, const ListItem* items, std::size_t count, EndBranch branch, std::uint32_t keys,
                       const WantedValues& wanted, std::size_t most, ReadStatus& status) {
  status = ReadStatus::ok;
  std::size_t records = 0;
  while (records < most) {
    bool matched = false;
    if (const std::size_t taken = read_fast(unit, items, count, keys, &wanted, most - records, matched)) {
      records += taken;
      if (matched) break;
      continue;
    }
    status = read_by_characters_counted(unit, items, count, branch);
    if (status == ReadStatus::end_of_file) break;
    ++records;
    if (holds_wanted(items, count, keys, wanted)) break;
  }
  return records;
}

// The records noted in matches, handed to taker in order; with no texts,
// the integer items' fields alone.
void hand_over_matches(const MatchedRecords& matches, const RecordShape& shape, bool texts, RecordTaker& taker) {
  // The decimals stay null and the doubles' integers 0 but for a record
  // with a long field.
  HandedField fields[most_fast_items];
  if (!texts) {
    for (std::size_t m = 0; m < matches.count; ++m) {
      fast_records.handed_integers_of(matches.first_fields[m], shape, fields);
      taker.take(fields);
    }
    return;
  }
  for (std::size_t m = 0; m < matches.count; ++m) {
    if (fast_records.handed_fields_of(matches.first_fields[m], shape, fields)) {
      taker.take(fields);
      continue;
    }
    // A double's field too long for its text to be kept: its value, as
    // FastRecords::store_fields_of gives it.
    DecimalValue long_values[most_fast_items];
    for (std::size_t i = 0; i < shape.count; ++i) {
      HandedField& field = fields[i];
      if ((shape.integers >> i & 1) != 0 || field.length < DecimalValue::text_room) continue;
      long_values[i].set(value_of_text(field.text, field.length));
      field.decimal = &long_values[i];
    }
    taker.take(fields);
    for (std::size_t i = 0; i < shape.count; ++i) fields[i].decimal = nullptr;
  }
}

// The items, as a record read a character at a time hands them over; with
// no texts, the doubles' fields are left empty.
void hand_over_items(const ListItem* items, std::size_t count, bool texts, RecordTaker& taker) {
  HandedField few_fields[most_fast_items];
  std::vector<HandedField> many_fields;
  HandedField* fields = few_fields;
  if (count > most_fast_items) {
    many_fields.resize(count);
    fields = many_fields.data();
  }
  // The plain doubles' values, as values kept with no text.
  std::unique_ptr<DecimalValue[]> reals;
  for (std::size_t i = 0; i < count; ++i) {
    const ListItem& it = items[i];
    HandedField& field = fields[i];
    if (it.integer) {
      field.integer = *it.integer;
    } else if (!texts) {
      continue;
    } else if (it.decimal) {
      field.decimal = it.decimal;
    } else {
      if (!reals) reals = std::make_unique<DecimalValue[]>(count);
      reals[i].set(*it.real);
      field.decimal = &reals[i];
    }
  }
  taker.take(fields);
}

}  // namespace

ReadStatus list_read(int unit, const ListItem* items, std::size_t count, EndBranch branch) {
  bool matched = false;
  if (read_fast(unit, items, count, 0, nullptr, 1, matched) == 1) return ReadStatus::ok;
  return read_by_characters_counted(unit, items, count, branch);
}

ReadStatus list_read(int unit, std::initializer_list<ListItem> items, EndBranch branch) {
  return list_read(unit, items.begin(), items.size(), branch);
}

std::size_t list_read_until(int unit, const ListItem* items, std::size_t count, EndBranch branch,
                            const ReadStop& stop, std::size_t most, ReadStatus& status) {
  const WantedValues wanted(stop.wanted);
  return read_until(unit, items, count, branch, stop.keys, wanted, most, status);
}

std::size_t list_read_until(int unit, const ListItem* items, std::size_t count, EndBranch branch,
                            const ReadStopAtAny& stop, std::size_t most, ReadStatus& status) {
  return read_until(unit, items, count, branch, stop.keys, stop.wanted, most, status);
}

namespace {

// Runs of reads that hand over the records at which a run stops: those
// whose keys hold a wanted value, or every record when wanted is null.
std::size_t hand_over_run(int unit, const ListItem* items, std::size_t count, EndBranch branch, std::uint32_t keys,
                          const WantedValues* wanted, std::size_t most, RecordTaker& taker, ReadStatus& status) {
  status = ReadStatus::ok;
  std::size_t records = 0;
  RecordShape shape;
  MatchedRecords matches;
  const bool texts = taker.takes_texts();
  // The reader made for the records of the items, looked up once a run.
  if (shape_of(items, count, shape)) shape.read = handed_fields_reader(shape.count, shape.integers);
  while (records < most) {
    if (ByteStream* stream = fast_stream(unit, items, count, most - records, shape)) {
      shape.keys = keys & shape.integers;
      shape.wanted = wanted;
      shape.every = wanted == nullptr;
      TakenRun run;
      take_from_window(unit, *stream, items, shape, most - records, run, &matches);
      if (run.records > 0) {
        records += run.records;
        hand_over_matches(matches, shape, texts, taker);
        if (matches.count > 0) break;
        continue;
      }
    }
    status = read_by_characters_counted(unit, items, count, branch);
    if (status == ReadStatus::end_of_file) break;
    ++records;
    if (wanted == nullptr || holds_wanted(items, count, keys, *wanted)) {
      hand_over_items(items, count, texts, taker);
      break;
    }
  }
  return records;
}

}  // namespace

std::size_t list_read_handing_over(int unit, const ListItem* items, std::size_t count, EndBranch branch,
                                   const ReadStopAtAny& stop, std::size_t most, RecordTaker& taker,
                                   ReadStatus& status) {
  return hand_over_run(unit, items, count, branch, stop.keys, &stop.wanted, most, taker, status);
}

std::size_t list_read_handing_over(int unit, const ListItem* items, std::size_t count, EndBranch branch,
                                   std::size_t most, RecordTaker& taker, ReadStatus& status) {
  return hand_over_run(unit, items, count, branch, 0, nullptr, most, taker, status);
}

void set_plain_records_fast(bool on) {
  fast_records_on = on;
  fast_records.forget();
}

ReaderStatistics reader_statistics() {
  ReaderStatistics now = statistics;
  const IndexStatistics& index = fast_records.index().statistics();
  now.index.windows = index.windows - index_at_reset.windows;
  now.index.plain_blocks = index.plain_blocks - index_at_reset.plain_blocks;
  now.index.sign_blocks = index.sign_blocks - index_at_reset.sign_blocks;
  now.index.comma_blocks = index.comma_blocks - index_at_reset.comma_blocks;
  now.index.every_blocks = index.every_blocks - index_at_reset.every_blocks;
  return now;
}

void reset_reader_statistics() {
  statistics = ReaderStatistics{};
  index_at_reset = fast_records.index().statistics();
}

// A field's text copy and the index's look past the sentinel fit the room
// kept after the window.
static_assert(DecimalValue::text_room <= ByteStream::window_padding && index_padding < ByteStream::window_padding);


// ---------------------------------------------------------------------------
// List writes.

namespace {
constexpr std::size_t line_length_limit = 80;
}

void list_write(int unit, std::initializer_list<std::string_view> items) {
  begin_statement(unit, Direction::writing, "list io");
  if (!unit_last_was_write(unit) && !prepare_writing(unit))
    report_failure("list output start", code::cannot_write);
  record::start();
  for (const std::string_view text : items) {
    if (record::length() + text.size() >= line_length_limit && record::length() != 0) record::hand_over(unit);
    if (record::length() == 0) *record::extend(1) = ' ';
    std::memcpy(record::extend(text.size()), text.data(), text.size());
  }
  record::hand_over(unit);
  end_statement();
}

}  // namespace recio
