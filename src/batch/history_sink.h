// Where the batch passes hand the history of each object of the run, in the
// order in which an objhist run for that object writes it.  Objects are
// given by their place in the run's list of objects.
#pragma once

#include <cstddef>

#include "batch/listing_records.h"

namespace batch {

class HistorySink {
 public:
  virtual ~HistorySink() = default;

  // The orbit pass, once the orbit listing is open: the object's orbit
  // history file is opened and gets its header record.
  virtual void start_orbit_history(std::size_t object) = 0;
  // The head of a snapshot, once it is read: the element records that
  // follow are of that snapshot.
  virtual void begin_snapshot(const SnapshotHead& head) = 0;
  // The fields of an element record, and below of an encounter record, as
  // a run of reads hands them over, one for each item of the record.
  virtual void orbit_record(std::size_t object, const recio::HandedField* element) = 0;
  // Every orbit record is handed over (also when the pass failed).
  virtual void end_orbit_pass() = 0;

  // The encounter pass, once the encounter listing is open: the object's
  // encounter history file is opened; after the listing's header line, it
  // gets its header record.
  virtual void open_encounter_history(std::size_t object) = 0;
  virtual void start_encounter_history(std::size_t object) = 0;
  // One encounter record for one or two objects (planet and particle).
  virtual void encounter_record(const std::size_t* objects, std::size_t count,
                                const recio::HandedField* encounter) = 0;
  virtual void end_encounter_pass() = 0;
};

// A sink that keeps nothing, for a run that only counts records (--list).
class NoHistories : public HistorySink {
 public:
  void start_orbit_history(std::size_t) override {}
  void begin_snapshot(const SnapshotHead&) override {}
  void orbit_record(std::size_t, const recio::HandedField*) override {}
  void end_orbit_pass() override {}
  void open_encounter_history(std::size_t) override {}
  void start_encounter_history(std::size_t) override {}
  void encounter_record(const std::size_t*, std::size_t, const recio::HandedField*) override {}
  void end_encounter_pass() override {}
};

}  // namespace batch
