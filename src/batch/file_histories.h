// The history files of objhist-all's objects: the header records written as
// objhist writes them, through its record I/O, and the data records edited
// under objhist's layouts into the buffers of the pass's history files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/history_files.h"
#include "batch/history_sink.h"
#include "batch/record_edit.h"

namespace batch {

// Two of the run's files that are one file under two names (a symbolic or
// hard link): the name met second, then the first, in the order of the
// listings, the orbit history files by object, the encounter history files
// by object.  Two runs of objhist-all's own would otherwise mix the objects'
// records in one file, or wait for ever for the file's lock that the run
// itself holds.  The two listings (their names given) may be one file.
struct SharedFile {
  std::string second;
  std::string first;
};
std::optional<SharedFile> find_shared_file(const std::vector<std::int32_t>& objects,
                                           const std::vector<std::string>& listings);

class FileHistories : public HistorySink {
 public:
  // objects: the object numbers, by their places in the run.
  FileHistories(const std::vector<std::int32_t>& objects, std::size_t buffer_budget, std::size_t most_open);
  // Its runs and shared field refer to its own formats.
  FileHistories(const FileHistories&) = delete;
  FileHistories& operator=(const FileHistories&) = delete;

  void start_orbit_history(std::size_t object) override;
  void begin_snapshot(const SnapshotHead& head) override;
  void orbit_record(std::size_t object, const recio::HandedField* element) override;
  void end_orbit_pass() override;
  void open_encounter_history(std::size_t object) override;
  void start_encounter_history(std::size_t object) override;
  void encounter_record(const std::size_t* objects, std::size_t count, const recio::HandedField* encounter) override;
  void end_encounter_pass() override;

  // For a run that ends early: every buffered record goes to its file.
  void flush_passing_over_failures() noexcept;

  std::size_t files() const { return files_; }
  std::uint64_t records() const;

 private:
  HistoryFiles& pass_files(const char* prefix);
  void end_pass();
  // Opens the history file as objhist does (making it when missing), writes
  // the items as one list write when there are any, and closes it; a
  // refusal throws HistoryFailure.
  void through_record_io(const std::string& name, std::initializer_list<std::string_view> items);

  const std::vector<std::int32_t>& objects_;
  std::size_t buffer_budget_;
  std::size_t most_open_;
  recio::FormattedRecord orbit_format_;
  recio::FormattedRecord encounter_format_;
  // An orbit record's elements, its object number, and the whole encounter
  // record.
  recio::FieldRun orbit_elements_;
  recio::FieldRun orbit_object_;
  recio::FieldRun encounter_fields_;
  SharedField snapshot_time_;   // the time field of the orbit records of one snapshot
  const char* snapshot_time_field_ = nullptr;  // its characters for the snapshot begun last
  std::vector<char> object_fields_;  // by place: the object number field of its orbit records
  std::unique_ptr<HistoryFiles> pass_;
  std::size_t files_ = 0;
  std::uint64_t header_records_ = 0;
  std::uint64_t data_records_ = 0;
};

}  // namespace batch
