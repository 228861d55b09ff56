#include "batch/batch_passes.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>

#include "extract/history_records.h"
#include "recio/listread/list_records.h"
#include "recio/format/formatted_records.h"
#include "recio/platform/platform.h"
#include "recio/stream/units.h"

namespace batch {
namespace {

constexpr int listing_unit = 1;
constexpr std::size_t most_passed_over_counted = 1 << 16;
// The most records of one run of reads: between two runs the passes look
// for signals and show their progress, also over long stretches of a
// listing without a record to hand over.
constexpr std::size_t most_records_a_run = 1 << 16;

std::size_t records_of_a_run(std::int64_t left) {
  return static_cast<std::size_t>(std::min<std::int64_t>(left, most_records_a_run));
}

using recio::EndBranch;
using recio::ReadStatus;

void skip_header_lines(int lines) {
  char apesos[extract::header_line_room];
  for (int line = 0; line < lines; ++line)
    recio::formatted_read(listing_unit, extract::header_line_layout, apesos, sizeof apesos);
}

void begin_progress(Progress& progress, const char* pass, const Listing& listing) {
  progress.begin(pass, listing.name(), listing.size(), [] {
    return recio::unit_connected(listing_unit) ? recio::unit_stream(listing_unit).file_position() : -1;
  });
}

// Also after a failure: the failure report closes the units only the first
// time, and a later open of the same listing must start at its beginning.
void close_listing() { recio::close_unit(listing_unit); }

}  // namespace

BatchPasses::BatchPasses(std::vector<std::int32_t> objects, HistorySink& sink, Progress& progress,
                         Listings& listings)
    : objects_(std::move(objects)),
      sink_(sink),
      progress_(progress),
      listings_(listings),
      runs_(objects_.size()),
      alive_numbers_(0, 0),
      reading_places_(object_numbers, no_place),
      handed_(objects_.size(), 0),
      handed_by_last_snapshot_(objects_.size(), 0) {}

recio::WantedValues BatchPasses::numbers_of(const std::vector<std::size_t>& places) const {
  recio::WantedValues numbers(smallest_object, static_cast<std::uint32_t>(object_numbers));
  for (const std::size_t i : places) numbers.add(objects_[i]);
  return numbers;
}

void BatchPasses::open_listing(Listing& listing) { listing.connect(listing_unit); }

// ---------------------------------------------------------------------------
// The orbit pass.  Every run reads the listing from its start, so up to the
// point where a run stops all runs have read the same records into the same
// items: one read serves them all.  A run stops after the first snapshot
// without its object (a snapshot of count 0 included); once every run has
// stopped, the rest of the listing is not read.

std::optional<RecordIoFailure> BatchPasses::orbit_pass() {
  alive_.clear();
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    alive_.push_back(i);
    set_reading(i, true);
  }
  alive_numbers_ = numbers_of(alive_);
  std::fill(handed_.begin(), handed_.end(), 0);
  std::fill(handed_by_last_snapshot_.begin(), handed_by_last_snapshot_.end(), 0);
  std::optional<RecordIoFailure> failure;
  try {
    open_listing(listings_.orbit);
    begin_progress(progress_, "orbit pass", listings_.orbit);
    for (std::size_t i = 0; i < objects_.size(); ++i) sink_.start_orbit_history(i);
    skip_header_lines(extract::orbit_header_lines);
    read_snapshots();
    close_listing();
    listings_.orbit.release();
  } catch (const RecordIoFailure& f) {
    close_listing();
    listings_.orbit.release();
    // The runs still reading meet the failure and end there.
    for (const std::size_t i : alive_) runs_[i].orbit_failed = true;
    failure = f;
  }
  for (const std::size_t i : alive_) set_reading(i, false);
  alive_.clear();
  for (std::size_t i = 0; i < objects_.size(); ++i) runs_[i].orbit_records += handed_[i];
  sink_.end_orbit_pass();
  return failure;
}

void BatchPasses::read_snapshots() {
  SnapshotHead head;
  ElementRecord element;
  while (!alive_.empty()) {
    check_for_signal();
    if (recio::list_read(listing_unit, head.items, 2, EndBranch::taken) == ReadStatus::end_of_file) return;
    progress_.records(1);
    sink_.begin_snapshot(head);
    read_elements(head, element);
    // A count of 0 or more ends every run whose object the snapshot lacks;
    // a negative count reads no record and ends none.
    if (head.nx >= 0) end_runs_without_their_objects();
  }
}

// The element records of the runs still reading, each handed to its run as
// it is read.
class BatchPasses::OrbitTaker final : public recio::RecordTaker {
 public:
  explicit OrbitTaker(BatchPasses& passes) : passes_(passes) {}

  void take(const recio::HandedField* element) override {
    const std::int32_t place = passes_.reading_place_of(element[element_item::object].integer);
    if (place == no_place) return;
    const auto i = static_cast<std::size_t>(place);
    passes_.sink_.orbit_record(i, element);
    ++passes_.handed_[i];
  }

 private:
  BatchPasses& passes_;
};

void BatchPasses::read_elements(const SnapshotHead& head, ElementRecord& element) {
  OrbitTaker taker(*this);
  const recio::ReadStopAtAny of_runs{ElementRecord::object_key, alive_numbers_};
  for (std::int32_t k = 0; k < head.nx;) {
    check_for_signal();
    ReadStatus status = ReadStatus::ok;
    const std::size_t read = recio::list_read_handing_over(listing_unit, element.items, 7, EndBranch::none, of_runs,
                                                           records_of_a_run(head.nx - k), taker, status);
    k += static_cast<std::int32_t>(read);
    progress_.records(read);
  }
}

void BatchPasses::end_runs_without_their_objects() {
  std::size_t kept = 0;
  for (const std::size_t i : alive_) {
    if (handed_[i] != handed_by_last_snapshot_[i]) {
      alive_[kept++] = i;
      handed_by_last_snapshot_[i] = handed_[i];
    } else {
      set_reading(i, false);
    }
  }
  if (kept == alive_.size()) return;
  alive_.resize(kept);
  alive_numbers_ = numbers_of(alive_);
}

// ---------------------------------------------------------------------------
// The encounter pass, for the runs whose orbit pass completed: each reads
// the whole listing; a record goes to its planet and to its particle, once
// when they are the same object.

std::optional<RecordIoFailure> BatchPasses::encounter_pass() {
  // A signal that came as the orbit pass ended is acted on before any
  // encounter history is made.
  check_for_signal();
  std::vector<std::size_t> participants;
  for (std::size_t i = 0; i < objects_.size(); ++i)
    if (!runs_[i].orbit_failed) participants.push_back(i);
  if (participants.empty()) return std::nullopt;
  std::fill(handed_.begin(), handed_.end(), 0);
  std::optional<RecordIoFailure> failure;
  try {
    open_listing(listings_.encounter);
    begin_progress(progress_, "encounter pass", listings_.encounter);
    for (const std::size_t i : participants) sink_.open_encounter_history(i);
    skip_header_lines(extract::encounter_header_lines);
    for (const std::size_t i : participants) sink_.start_encounter_history(i);
    read_encounters(participants);
    close_listing();
    listings_.encounter.release();
  } catch (const RecordIoFailure& f) {
    // Every run of the pass reads the whole listing: all of them meet it.
    close_listing();
    listings_.encounter.release();
    failure = f;
  }
  for (const std::size_t i : participants) {
    set_reading(i, false);
    runs_[i].encounter_records += handed_[i];
  }
  sink_.end_encounter_pass();
  return failure;
}

// Each encounter record of the runs, handed to its particle and its planet.
class BatchPasses::EncounterTaker final : public recio::RecordTaker {
 public:
  explicit EncounterTaker(BatchPasses& passes) : passes_(passes) {}

  void take(const recio::HandedField* r) override {
    std::size_t to[2];
    std::size_t count = 0;
    const std::int32_t particle = passes_.reading_place_of(r[encounter_item::particle].integer);
    const std::int32_t planet = passes_.reading_place_of(r[encounter_item::planet].integer);
    if (particle != no_place) to[count++] = static_cast<std::size_t>(particle);
    if (planet != no_place && planet != particle) to[count++] = static_cast<std::size_t>(planet);
    if (count == 0) return;
    passes_.sink_.encounter_record(to, count, r);
    for (std::size_t k = 0; k < count; ++k) ++passes_.handed_[to[k]];
  }

 private:
  BatchPasses& passes_;
};

void BatchPasses::read_encounters(const std::vector<std::size_t>& participants) {
  for (const std::size_t i : participants) set_reading(i, true);
  const recio::WantedValues numbers = numbers_of(participants);
  const recio::ReadStopAtAny of_runs{EncounterRecord::object_keys, numbers};
  EncounterRecord r;
  EncounterTaker taker(*this);
  for (;;) {
    check_for_signal();
    ReadStatus status = ReadStatus::ok;
    const std::size_t read =
        recio::list_read_handing_over(listing_unit, r.items, 6, EndBranch::taken, of_runs, most_records_a_run, taker,
                                      status);
    progress_.records(read);
    if (status == ReadStatus::end_of_file) return;
  }
}

// ---------------------------------------------------------------------------
// Finding the objects: both listings read whole, as the passes read them.

namespace {

class Finder {
 public:
  explicit Finder(FoundObjects& found) : found_(found) {}

  void note(std::int32_t n) {
    if (is_object_number(n)) {
      found_.objects.add(n);
    } else if (!found_.more_passed_over && others_.insert(n).second) {
      if (others_.size() > most_passed_over_counted) found_.more_passed_over = true;
      else ++found_.passed_over;
    }
  }

  void read_orbit_listing(Progress& progress) {
    SnapshotHead head;
    ElementRecord element;
    Noter objects(*this, {element_item::object});
    skip_header_lines(extract::orbit_header_lines);
    for (;;) {
      check_for_signal();
      if (recio::list_read(listing_unit, head.items, 2, EndBranch::taken) == ReadStatus::end_of_file) return;
      progress.records(1);
      for (std::int32_t k = 0; k < head.nx;) {
        check_for_signal();
        ReadStatus status = ReadStatus::ok;
        const std::size_t read = recio::list_read_handing_over(listing_unit, element.items, 7, EndBranch::none,
                                                               records_of_a_run(head.nx - k), objects, status);
        k += static_cast<std::int32_t>(read);
        progress.records(read);
      }
    }
  }

  void read_encounter_listing(Progress& progress) {
    EncounterRecord r;
    Noter objects(*this, {encounter_item::planet, encounter_item::particle});
    skip_header_lines(extract::encounter_header_lines);
    for (;;) {
      check_for_signal();
      ReadStatus status = ReadStatus::ok;
      const std::size_t read =
          recio::list_read_handing_over(listing_unit, r.items, 6, EndBranch::taken, most_records_a_run, objects, status);
      progress.records(read);
      if (status == ReadStatus::end_of_file) return;
    }
  }

 private:
  // Notes the numbers of the items at the places of every record read.
  class Noter final : public recio::RecordTaker {
   public:
    Noter(Finder& finder, std::initializer_list<std::size_t> places) : finder_(finder), places_(places) {}
    void take(const recio::HandedField* fields) override {
      for (const std::size_t i : places_) finder_.note(fields[i].integer);
    }
    bool takes_texts() const override { return false; }

   private:
    Finder& finder_;
    std::vector<std::size_t> places_;
  };

  FoundObjects& found_;
  std::unordered_set<std::int32_t> others_;
};

}  // namespace

FoundObjects find_objects(Progress& progress, Listings& listings) {
  FoundObjects found;
  Finder finder(found);
  const auto read = [&](Listing& listing, void (Finder::*read_records)(Progress&)) {
    try {
      listing.connect(listing_unit);
      begin_progress(progress, "finding the objects", listing);
      (finder.*read_records)(progress);
      close_listing();
    } catch (const RecordIoFailure& f) {
      close_listing();
      found.failures.push_back(f);
    }
  };
  read(listings.orbit, &Finder::read_orbit_listing);
  read(listings.encounter, &Finder::read_encounter_listing);
  return found;
}

}  // namespace batch
