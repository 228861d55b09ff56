// The two passes of objhist-all: one read of each listing for every object
// of the run, handing each object the records that its own objhist run
// would copy, up to the point where that run would stop or fail.  Also the
// read that finds the objects that the listings name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "batch/history_sink.h"
#include "batch/listings.h"
#include "batch/object_set.h"
#include "batch/progress.h"
#include "batch/record_io_ends.h"
#include "recio/listread/wanted_values.h"

namespace batch {

// What became of one object's run.
struct ObjectRun {
  std::uint64_t orbit_records = 0;
  std::uint64_t encounter_records = 0;
  bool orbit_failed = false;  // its orbit pass met the orbit listing's failure: no encounter pass
};

class BatchPasses {
 public:
  // objects in ascending order, each once; the listings opened.
  BatchPasses(std::vector<std::int32_t> objects, HistorySink& sink, Progress& progress, Listings& listings);

  // The orbit pass of every object; gives the failure of the orbit listing
  // that some runs met.
  std::optional<RecordIoFailure> orbit_pass();
  // The encounter pass of every object whose orbit pass completed.
  std::optional<RecordIoFailure> encounter_pass();

  const std::vector<std::int32_t>& objects() const { return objects_; }
  const std::vector<ObjectRun>& runs() const { return runs_; }

 private:
  static constexpr std::int32_t no_place = -1;

  // The place of the object's run while it reads, otherwise no_place.
  std::int32_t reading_place_of(std::int32_t object) const {
    return is_object_number(object) ? reading_places_[static_cast<std::size_t>(object)] : no_place;
  }
  void set_reading(std::size_t place, bool reading) {
    reading_places_[static_cast<std::size_t>(objects_[place])] = reading ? static_cast<std::int32_t>(place) : no_place;
  }
  class OrbitTaker;
  class EncounterTaker;

  // The object numbers of the runs at places, as a run of reads looks for them.
  recio::WantedValues numbers_of(const std::vector<std::size_t>& places) const;
  void read_snapshots();
  void read_elements(const SnapshotHead& head, ElementRecord& element);
  // Ends the runs whose objects the snapshot just read lacks.
  void end_runs_without_their_objects();
  void read_encounters(const std::vector<std::size_t>& participants);
  void open_listing(Listing& listing);

  std::vector<std::int32_t> objects_;
  HistorySink& sink_;
  Progress& progress_;
  Listings& listings_;
  std::vector<ObjectRun> runs_;
  std::vector<std::size_t> alive_;     // places of the orbit runs still reading
  recio::WantedValues alive_numbers_;  // their object numbers
  // By object number: the place of its run while the run is in alive_,
  // then while it is in the encounter pass; otherwise no_place.
  std::vector<std::int32_t> reading_places_;
  // By place: the records handed to the run in the pass so far (they go
  // to runs_ as the pass ends), and in the orbit pass, up to the end of
  // the last snapshot: a run whose count has not moved since then lacked
  // its object in the snapshot.
  std::vector<std::uint64_t> handed_;
  std::vector<std::uint64_t> handed_by_last_snapshot_;
};

// The objects that the listings name: every object number of an element
// record of the orbit listing and every planet and particle of the
// encounter listing, 0 to 9999.
struct FoundObjects {
  ObjectSet objects;
  std::uint64_t passed_over = 0;       // other numbers, each counted once
  bool more_passed_over = false;       // too many of them to count
  std::vector<RecordIoFailure> failures;  // of listings that could not be read to their end
};
FoundObjects find_objects(Progress& progress, Listings& listings);

}  // namespace batch
