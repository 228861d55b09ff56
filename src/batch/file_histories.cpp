#include "batch/file_histories.h"

#include "batch/record_io_ends.h"
#include "extract/history_records.h"
#include "extract/run_driver.h"
#include "recio/units.h"

namespace batch {
namespace {

constexpr int history_unit = 2;

std::string history_name(const char* prefix, std::int32_t object) {
  return extract::make_history_name(prefix, extract::split_digits(object));
}

}  // namespace

FileHistories::FileHistories(const std::vector<std::int32_t>& objects, std::size_t buffer_budget,
                             std::size_t most_open)
    : objects_(objects),
      buffer_budget_(buffer_budget),
      most_open_(most_open),
      orbit_editor_(extract::orbit_record_layout),
      encounter_editor_(extract::encounter_record_layout),
      encounter_text_(encounter_editor_.width(), ' ') {}

HistoryFiles& FileHistories::pass_files(const char* prefix) {
  if (!pass_) {
    pass_ = std::make_unique<HistoryFiles>(objects_.size(), buffer_budget_, most_open_);
    for (std::size_t i = 0; i < objects_.size(); ++i) pass_->set_name(i, history_name(prefix, objects_[i]));
  }
  return *pass_;
}

void FileHistories::through_record_io(const std::string& name, std::initializer_list<std::string_view> items) {
  try {
    recio::open_unit(history_unit, name.data(), static_cast<int>(name.size()), "unknown", "append");
    if (items.size() != 0) recio::list_write(history_unit, items);
    recio::close_unit(history_unit);
  } catch (const RecordIoFailure& failure) {
    throw HistoryFailure{name, failure.cause};
  }
}

void FileHistories::start_orbit_history(std::size_t object) {
  HistoryFiles& files = pass_files("evo");
  through_record_io(files.name(object), {extract::orbit_header_first, extract::orbit_header_second});
  ++files_;
  ++header_records_;
}

void FileHistories::orbit_record(std::size_t object, const SnapshotHead& head, const ElementRecord& e) {
  // The values are edited from the digits they were read from.
  const recio::FieldItem items[] = {head.xt, e.xa, e.xe, e.xi, e.xo, e.xw, e.xm, e.nn};
  const std::size_t width = orbit_editor_.width();
  orbit_editor_.edit(items, 8, pass_->record_room(object, width));
  pass_->commit(object, width);
}

void FileHistories::end_pass() {
  if (!pass_) return;
  HistoryFiles& files = *pass_;
  files.flush_all();
  data_records_ += files.records();
  pass_.reset();
}

void FileHistories::end_orbit_pass() { end_pass(); }

void FileHistories::open_encounter_history(std::size_t object) {
  through_record_io(pass_files("enc").name(object), {});
  ++files_;
}

void FileHistories::start_encounter_history(std::size_t object) {
  through_record_io(pass_->name(object), {extract::encounter_header});
  ++header_records_;
}

void FileHistories::encounter_record(const std::size_t* objects, std::size_t count, const EncounterRecord& r) {
  const recio::FieldItem items[] = {r.t, r.d, r.v, r.e, r.ipla, r.ipar};
  encounter_editor_.edit(items, 6, encounter_text_.data());
  for (std::size_t i = 0; i < count; ++i) pass_->append(objects[i], encounter_text_.data(), encounter_text_.size());
}

void FileHistories::end_encounter_pass() { end_pass(); }

void FileHistories::flush_passing_over_failures() noexcept {
  if (!pass_) return;
  pass_->flush_all_passing_over_failures();
  data_records_ += pass_->records();
  pass_.reset();
}

std::uint64_t FileHistories::records() const {
  return header_records_ + data_records_ + (pass_ ? pass_->records() : 0);
}

}  // namespace batch
