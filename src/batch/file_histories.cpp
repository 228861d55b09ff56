/*
 * Writes the history files of a run, one orbit and one encounter file for an object that has such
 * records. Header records go through the record I/O, which opens, appends and closes a file in one
 * call, while data records are edited straight into the buffers of the pass's HistoryFiles. Those
 * buffers live from the first history opened in a pass until the pass ends or is flushed after a
 * failure, so a history must be started before records are handed to it. Objects are named by
 * their place in the run's list, not by their number.
 */
#include "batch/file_histories.h"

#include <cstring>
#include <unordered_map>

#include "batch/record_io_ends.h"
#include "extract/history_records.h"
#include "extract/run_driver.h"
#include "recio/platform/platform.h"
#include "recio/stream/units.h"

namespace batch {
namespace {

// One unit number serves every file, since through_record_io closes it before the next file is
// opened.
constexpr int history_unit = 2;

// The places of the fields of the history records in their layouts.
namespace orbit_field {
constexpr std::size_t time = 0, first_element = 1, elements = 6, object = 7;
}
namespace encounter_field {
constexpr std::size_t fields = 6;
}

std::string history_name(const char* prefix, std::int32_t object) {
  return extract::make_history_name(prefix, extract::split_digits(object));
}

}  // namespace

// Compares files by platform identity, so two different names for one file still meet. In the
// result the history's name comes first, then the name met earlier.
std::optional<SharedFile> find_shared_file(const std::vector<std::int32_t>& objects,
                                           const std::vector<std::string>& listings) {
  std::unordered_map<std::string, std::string> named;  // by identity: the first name met
  const auto meet = [&](const std::string& name, bool listing) -> std::optional<SharedFile> {
    const auto [at, first] = named.try_emplace(platform::file_identity(name.c_str()), name);
    if (first || listing) return std::nullopt;
    return SharedFile{name, at->second};
  };
  // Listings go in first, so a history that shares a file with one is reported against the
  // listing. Two listings that are one file are let through.
  for (const std::string& listing : listings) meet(listing, true);
  for (const char* prefix : {"evo", "enc"})
    for (const std::int32_t object : objects)
      if (auto shared = meet(history_name(prefix, object), false)) return shared;
  return std::nullopt;
}

FileHistories::FileHistories(const std::vector<std::int32_t>& objects, std::size_t buffer_budget,
                             std::size_t most_open)
    : objects_(objects),
      buffer_budget_(buffer_budget),
      most_open_(most_open),
      orbit_format_(extract::orbit_record_layout),
      encounter_format_(extract::encounter_record_layout),
      orbit_elements_(orbit_format_.run(orbit_field::first_element, orbit_field::elements)),
      orbit_object_(orbit_format_.run(orbit_field::object, 1)),
      encounter_fields_(encounter_format_.run(0, encounter_field::fields)),
      snapshot_time_(orbit_format_, orbit_field::time),
      object_fields_(objects.size() * orbit_format_.width(orbit_field::object)) {
  const std::size_t width = orbit_format_.width(orbit_field::object);
  std::vector<char> record(orbit_format_.length());
  // Each number is edited at its place in a scratch record, then only that field is kept: the
  // object at place i has its characters at i * width.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    recio::HandedField object;
    object.integer = objects[i];
    orbit_object_.edit(&object, record.data());
    std::memcpy(&object_fields_[i * width], record.data() + orbit_format_.start(orbit_field::object), width);
  }
}

HistoryFiles& FileHistories::pass_files(const char* prefix) {
  // The prefix counts only on the first call of a pass. end_pass must drop the old files before
  // the next pass can take its own names.
  if (!pass_) {
    pass_ = std::make_unique<HistoryFiles>(objects_.size(), buffer_budget_, most_open_);
    for (std::size_t i = 0; i < objects_.size(); ++i) pass_->set_name(i, history_name(prefix, objects_[i]));
  }
  return *pass_;
}

// With no items the file is opened and closed with nothing written. A record I/O failure is thrown
// on as a HistoryFailure that carries the file's name.
void FileHistories::through_record_io(const std::string& name, std::initializer_list<std::string_view> items) {
  try {
    recio::open_unit(history_unit, name.data(), static_cast<int>(name.size()), "unknown", "append");
    if (items.size() != 0) recio::list_write(history_unit, items);
    recio::close_unit(history_unit);
  } catch (const RecordIoFailure& failure) {
    throw HistoryFailure{name, failure.cause, {}};
  }
}

void FileHistories::start_orbit_history(std::size_t object) {
  HistoryFiles& files = pass_files("evo");
  through_record_io(files.name(object), {extract::orbit_header_first, extract::orbit_header_second});
  ++files_;
  ++header_records_;
}

// Must come before the snapshot's first orbit_record, which copies the field kept here.
void FileHistories::begin_snapshot(const SnapshotHead& head) { snapshot_time_field_ = snapshot_time_.edit(head.xt); }

void FileHistories::orbit_record(std::size_t object, const recio::HandedField* e) {
  // The values are edited from the digits they were read from; the time
  // once for the snapshot, the object number once for the run.
  const recio::FormattedRecord& format = orbit_format_;
  const std::size_t width = format.length();
  char* const record = pass_->record_room(object, width);
  recio::copy_field(record + format.start(orbit_field::time), snapshot_time_field_,
                    static_cast<int>(format.width(orbit_field::time)));
  orbit_elements_.edit(e + element_item::first_element, record);
  const std::size_t object_width = format.width(orbit_field::object);
  // The stored characters serve only when the record holds the run's own number; otherwise the
  // number is edited from the record itself.
  if (e[element_item::object].integer == objects_[object])
    recio::copy_field(record + format.start(orbit_field::object), &object_fields_[object * object_width],
                      static_cast<int>(object_width));
  else
    orbit_object_.edit(e + element_item::object, record);
  pass_->commit(object, width);
}

void FileHistories::end_pass() {
  if (!pass_) return;
  HistoryFiles& files = *pass_;
  // Flushing comes first: if it throws, pass_ is still there for flush_passing_over_failures and
  // for records().
  files.flush_all();
  data_records_ += files.records();
  pass_.reset();
}

void FileHistories::end_orbit_pass() { end_pass(); }

void FileHistories::open_encounter_history(std::size_t object) {
  through_record_io(pass_files("enc").name(object), {});
  // The file is counted here and its header in start_encounter_history, so a history opened but
  // never started adds one file and no record.
  ++files_;
}

void FileHistories::start_encounter_history(std::size_t object) {
  // Uses pass_ directly, so open_encounter_history must have come earlier in the pass.
  through_record_io(pass_->name(object), {extract::encounter_header});
  ++header_records_;
}

// count must be at least 1, as objects[0] is used unconditionally.
void FileHistories::encounter_record(const std::size_t* objects, std::size_t count, const recio::HandedField* r) {
  // Edited once, in the first object's buffer, and copied from there to
  // the second's: handing the second buffer to its file leaves the first
  // as it is (a refusal hands every buffer over and ends the run).
  const std::size_t width = encounter_format_.length();
  char* const record = pass_->record_room(objects[0], width);
  // The record's fields are the items handed over, in their order.
  static_assert(encounter_item::time == 0 && encounter_item::particle + 1 == encounter_field::fields);
  encounter_fields_.edit(r, record);
  pass_->commit(objects[0], width);
  for (std::size_t i = 1; i < count; ++i) pass_->append(objects[i], record, width);
}

void FileHistories::end_encounter_pass() { end_pass(); }

// Resetting pass_ makes a second call do nothing, and the records are added to the total before
// their counter goes.
void FileHistories::flush_passing_over_failures() noexcept {
  if (!pass_) return;
  pass_->flush_all_passing_over_failures();
  data_records_ += pass_->records();
  pass_.reset();
}

std::uint64_t FileHistories::records() const {
  // A pass is counted either in data_records_ or through pass_, not both: 3 headers, 10 records of
  // an ended pass and 4 of the current one give 17.
  return header_records_ + data_records_ + (pass_ ? pass_->records() : 0);
}

}  // namespace batch
