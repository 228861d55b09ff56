/*
 * Shares the objects out among workers and merges what they report. Workers::start starts one
 * worker for each share; there work_on runs the passes, sends tagged reports through a pipe and
 * does not return. The run's side repeats watch, which collects bytes for each worker and lets
 * take act on every whole report, until no pipe is open. outcome then joins the workers' states
 * into one result. A worker has ended well only if its done report came and its exit status is 0.
 */
#include "batch/workers.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>

#include "batch/file_histories.h"
#include "batch/messages.h"
#include "recio/stream/byte_stream.h"
#include "recio/platform/platform.h"
#include "recio/platform/platform_process.h"
#include "recio/stream/run_state.h"
#include "recio/stream/units.h"

namespace batch {

JobsChoice choose_jobs(std::size_t asked, const std::vector<std::string>& listings) {
  JobsChoice choice;
  // Leaves before the listings are looked at, so no refusal is given here even when several
  // workers were asked for.
  if (!platform::can_start_workers()) return choice;
  for (const std::string& listing : listings) {
    // One listing that can be read only once is enough to rule out several workers. That is a
    // refusal only when more than one was asked for; with 0 or 1 the choice is returned without a
    // message.
    if (!listing_read_only_once(listing)) continue;
    const std::string shown = listing == standard_input_name ? "standard input" : listing;
    if (asked > 1)
      choice.refusal = "-j " + std::to_string(asked) + ": " + shown +
                       " can be read only once (it is no regular file), and each worker reads it; use -j 1";
    return choice;
  }
  // A number that was asked for is taken even above the processors available; the limit
  // most_default_jobs holds only for the default.
  choice.jobs = asked != 0 ? asked : std::min(platform::processors_available(), most_default_jobs);
  return choice;
}

std::string object_ranges(const std::vector<std::int32_t>& objects) {
  std::string text;
  for (std::size_t i = 0; i < objects.size();) {
    // j runs to the last of the neighbouring numbers that start at i: 3, 4, 5, 9 gives "3-5, 9".
    // The numbers must ascend for the runs to be found.
    std::size_t j = i;
    while (j + 1 < objects.size() && objects[j + 1] == objects[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(objects[i]);
    if (j > i) text += "-" + std::to_string(objects[j]);
    i = j + 1;
  }
  return text;
}

std::string worker_death_message(const std::vector<std::int32_t>& objects, bool exited, int status, int signal) {
  std::string message = "objhist-all: a worker for object";
  if (objects.size() != 1) message += "s";
  message += " " + object_ranges(objects) + " ended ";
  // The signal is looked at only for a worker that did not exit by itself, and the status only for
  // one that did.
  if (!exited) {
    const char* name = platform::signal_name(signal);
    message += "by " + (name ? std::string(name) : "signal " + std::to_string(signal));
  } else if (status != 0) {
    message += "with status " + std::to_string(status);
  } else {
    // end_of comes here with status 0 only when the done report is missing.
    message += "without its report";
  }
  return message + "\n";
}

namespace {

// ---------------------------------------------------------------------------
// The reports: a tag byte, the length of the fields, the fields (numbers of
// 8 bytes, texts as their length and bytes).  Both ends are one program on
// one machine.

enum Tag : char {
  // The tag is the first byte of a message, and take_reports casts it back. A byte that matches no
  // case in take is dropped together with its fields.
  progress_tag = 'P',
  orbit_failure_tag = 'O',
  encounter_failure_tag = 'E',
  history_failure_tag = 'H',
  out_of_memory_tag = 'M',
  signal_tag = 'S',
  runs_tag = 'R',
  counts_tag = 'C',
  done_tag = 'D',
};

// Builds the fields of a report. They carry no names or types, so the order of the calls is the
// format, and take must read them in the same order.
class Fields {
 public:
  Fields& number(std::int64_t n) {
    char bytes[sizeof n];
    std::memcpy(bytes, &n, sizeof n);
    bytes_.append(bytes, sizeof n);
    return *this;
  }
  Fields& text(const std::string& t) {
    // The length goes first, so a text may hold any byte, a newline or a zero included; "ab" takes
    // 8 + 2 bytes.
    number(static_cast<std::int64_t>(t.size()));
    bytes_ += t;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads the fields of one report back, in their order.
class FieldReader {
 public:
  // Holds a view, not a copy: the bytes must stay in place until the last field is read.
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}
  std::int64_t number() {
    std::int64_t n = 0;
    // With fewer than 8 bytes left the number is 0 and nothing is consumed.
    if (bytes_.size() >= sizeof n) {
      std::memcpy(&n, bytes_.data(), sizeof n);
      bytes_.remove_prefix(sizeof n);
    }
    return n;
  }
  std::string text() {
    const auto length = static_cast<std::size_t>(std::clamp<std::int64_t>(number(), 0, bytes_.size()));
    std::string t(bytes_.substr(0, length));
    bytes_.remove_prefix(length);
    return t;
  }

 private:
  std::string_view bytes_;
};

// The order here must match the reads in failure_from.
Fields failure_fields(const RecordIoFailure& f) {
  Fields fields;
  fields.text(f.cause).number(f.unit).text(f.file).number(f.place);
  return fields;
}

RecordIoFailure failure_from(FieldReader& in) {
  RecordIoFailure f;
  // One statement for each field keeps the reads in order; as arguments of one call they could run
  // in any order.
  f.cause = in.text();
  f.unit = static_cast<int>(in.number());
  f.file = in.text();
  f.place = in.number();
  return f;
}

// The worker's end of its pipe.
class Reporter {
 public:
  explicit Reporter(platform::Handle handle) : handle_(handle) {}

  // A report without fields, such as done, is 9 bytes: the tag and a length of 0. The length
  // counts the fields only, not these 9 bytes.
  void send(Tag tag, const Fields& fields = Fields{}) {
    std::string message(1, static_cast<char>(tag));
    Fields length;
    length.number(static_cast<std::int64_t>(fields.bytes().size()));
    message += length.bytes() + fields.bytes();
    int error = 0;
    recio::write_fully(handle_, message.data(), message.size(), error, false);
  }
  void failure(Tag tag, const std::optional<RecordIoFailure>& f) {
    // No failure sends nothing, and the optional on the run's side stays empty.
    if (f) send(tag, failure_fields(*f));
  }

 private:
  platform::Handle handle_;
};

// ---------------------------------------------------------------------------
// A worker: the passes of -j 1 for its share, told instead of printed.

std::size_t at_least_one(std::size_t n) { return std::max<std::size_t>(n, 1); }

// The count, then three numbers for each object in the order of the share: two objects make 8 + 2
// * 24 = 56 bytes of fields. take reads them back in the same order.
void report_runs(Reporter& report, const std::vector<ObjectRun>& runs) {
  Fields fields;
  fields.number(static_cast<std::int64_t>(runs.size()));
  for (const ObjectRun& run : runs)
    fields.number(static_cast<std::int64_t>(run.orbit_records))
        .number(static_cast<std::int64_t>(run.encounter_records))
        .number(run.orbit_failed ? 1 : 0);
  report.send(runs_tag, fields);
}

// Both passes run even if the orbit listing failed: a listing failure is a returned value that is
// reported, while a history failure, a signal or a lack of memory is an exception that ends the
// share.
void passes_of_share(const std::vector<std::int32_t>& share, const WorkerSetup& setup, Reporter& report,
                     Progress& progress, Listings& listings) {
  if (setup.list) {
    NoHistories nothing;
    BatchPasses passes(share, nothing, progress, listings);
    try {
      report.failure(orbit_failure_tag, passes.orbit_pass());
      report.failure(encounter_failure_tag, passes.encounter_pass());
      // A signal recorded after the last read is met here, so that the share ends with a signal
      // report and not with its records as if it were complete.
      check_for_signal();
      report_runs(report, passes.runs());
    } catch (const RunInterrupted& interrupted) {
      report.send(signal_tag, Fields{}.number(interrupted.signal));
    }
    return;
  }
  // The limits on buffers and open files are for the whole run, so each worker takes its part: 100
  // open files among 8 workers are 12 each. A part that rounds down to 0 becomes 1.
  FileHistories files(share, at_least_one(setup.buffer_budget / setup.workers),
                      at_least_one(setup.most_open / setup.workers));
  // files is declared outside the try block so that it still exists in the handlers, which flush
  // it.
  try {
    BatchPasses passes(share, files, progress, listings);
    report.failure(orbit_failure_tag, passes.orbit_pass());
    report.failure(encounter_failure_tag, passes.encounter_pass());
    check_for_signal();
    report.send(counts_tag,
                Fields{}.number(static_cast<std::int64_t>(files.files())).number(static_cast<std::int64_t>(files.records())));
  } catch (const HistoryFailure& failure) {
    // Flushes before reporting, here and in the handlers below, so that the other histories get
    // the records still held when the share is cut short.
    files.flush_passing_over_failures();
    report.send(history_failure_tag, Fields{}.text(failure.file).text(failure.cause).text(failure.cut_back));
  } catch (const RunInterrupted& interrupted) {
    files.flush_passing_over_failures();
    report.send(signal_tag, Fields{}.number(interrupted.signal));
  } catch (const std::bad_alloc&) {
    files.flush_passing_over_failures();
    recio::close_all_units();
    report.send(out_of_memory_tag);
  }
}

// Runs in the worker only, and ends it: a return would let the worker go on in Workers::start and
// start workers of its own.
[[noreturn]] void work_on(const std::vector<std::int32_t>& share, const WorkerSetup& setup,
                          platform::Handle reports, Listings& listings) {
  Reporter report(reports);
  // The run's handles of the listings share their place with every other
  // worker's: the listings are opened again by name.
  listings.orbit.release();
  // Both must be released before passes_of_share reads, or workers would move each other's place
  // in the file.
  listings.encounter.release();
  try {
    // The writer does nothing, as the observer set next takes every look. The clock in Progress
    // still limits how often a progress report is sent.
    Progress progress(setup.progress_shown, [](std::string_view) {});
    progress.observe([&report](const std::string& pass, const std::string& listing, std::int64_t percent) {
      report.send(progress_tag, Fields{}.text(pass).text(listing).number(percent));
    });
    passes_of_share(share, setup, report, progress, listings);
  } catch (const std::bad_alloc&) {
    // Takes the allocation failures that passes_of_share does not handle itself, such as one under
    // --list or in setting up FileHistories.
    report.send(out_of_memory_tag);
  }
  recio::close_all_units();
  // Sent after a failure too: done means that the worker has told all it had to tell, not that its
  // share succeeded. It must be the last report, sent before the pipe is closed.
  report.send(done_tag);
  platform::close_handle(reports);
  platform::end_worker(0);
}

// ---------------------------------------------------------------------------
// The run's side: the workers as they report and end.

constexpr std::int64_t last_order = 1 << 20;

// Where one worker would have met a failure of the history file of that
// name: the orbit pass before the encounter pass, and in a pass the files by
// object, as their header records are written; a name of no object last.
std::int64_t order_of_history_file(const std::string& name) {
  // A history name has 11 characters with the object's four digits after the first three:
  // evo0042.dat gives "0042". A name of another length leaves digits empty and comes last.
  const std::string_view digits = name.size() == 11 ? std::string_view(name).substr(3, 4) : std::string_view();
  std::int64_t object = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return last_order;
    object = object * 10 + (c - '0');
  }
  if (digits.empty()) return last_order;
  // The encounter files come after all 10000 orbit files: evo0042.dat is 42, enc0042.dat is 10042.
  // The largest order, 19999, stays below last_order.
  return (name.rfind("enc", 0) == 0 ? static_cast<std::int64_t>(object_numbers) : 0) + object;
}

// What the run knows of one worker. id is -1 until the worker has started, and reports is
// no_handle both before the start and after the pipe's end, which is how watch tells the pipes
// still to be read.
struct WorkerState {
  std::vector<std::int32_t> share;
  long id = -1;
  platform::Handle reports = platform::no_handle;
  std::string pending;  // bytes of a report not yet whole
  bool done = false;    // its last report came
  // Set when the worker has been waited for or was never started; stop_all then sends it no
  // signal, since its id may no longer be its own.
  bool ended = false;
  std::optional<RecordIoFailure> orbit_failure, encounter_failure;
  std::string cut_short;  // the message of a history failure or of no memory left
  std::int64_t cut_short_order = 0;  // where -j 1 would have met it: see order_of_history_file
  // In the order of share, and empty unless the worker sent a runs report, which it does only
  // under --list.
  std::vector<ObjectRun> runs;
  std::size_t files = 0;
  std::uint64_t records = 0;
  // Its latest progress.
  bool in_encounter_pass = false;
  std::string pass, listing;
  std::int64_t percent = -1;
  bool progressed = false;
};

// One run, used once: the constructor deals the shares, and run starts the workers, watches them
// and merges the results. It keeps references to the setup, the progress and the listings, which
// must outlive it.
class Workers {
 public:
  Workers(const std::vector<std::int32_t>& objects, const WorkerSetup& setup, Progress& progress,
          Listings& listings)
      : setup_(setup), progress_(progress), listings_(listings) {
    // The objects dealt out in turn: the heavy histories of neighbouring
    // numbers (the planets, in every encounter) go to different workers.
    const std::size_t n = setup.workers;
    workers_.resize(n);
    // With 3 workers the first gets objects 0, 3, 6 and so on by index, and outcome undoes this by
    // the same rule. Ascending objects give ascending shares, which object_ranges relies on.
    for (std::size_t i = 0; i < objects.size(); ++i) workers_[i % n].share.push_back(objects[i]);
    object_count_ = objects.size();
  }

  WorkersOutcome run() {
    start();
    while (watch()) {
    }
    return outcome();
  }

 private:
  // Each worker, in turn; one that cannot be started stops those before it.
  void start() {
    for (WorkerState& w : workers_) {
      const platform::Worker started = platform::start_worker();
      if (started.id == 0) {
        // The worker also has the handles of the pipes of workers started before it, which only
        // the run reads. Its own entry and the later ones still hold no_handle and are passed
        // over.
        for (const WorkerState& before : workers_)
          if (before.reports != platform::no_handle) platform::close_handle(before.reports);
        work_on(w.share, setup_, started.reports, listings_);
      }
      if (started.id < 0) {
        failures_.push_back(std::string("objhist-all: cannot start a worker: ") +
                            platform::error_text(platform::last_error()) + "\n");
        // This worker and those after it have no pipe and no id, so they count as ended at once.
        // Those already started are asked to stop, and watch still reads them to their end.
        w.ended = true;
        stop_all(SIGTERM);
        // Makes take ignore the SIGTERM that the stopped workers report. Setting it after stop_all
        // is early enough, because reports are read only later, in watch.
        stop_asked_ = true;
        for (WorkerState& later : workers_)
          if (later.id < 0) later.ended = true;
        return;
      }
      w.id = started.id;
      w.reports = started.reports;
    }
  }

  // One wait for reports; false once every worker has ended.
  bool watch() {
    // Looked at in every round, so a signal recorded during one wait is passed on to the workers
    // before the next.
    if (const int signal = recio::recorded_signal()) note_signal(signal);
    std::vector<platform::Handle> handles;
    std::vector<WorkerState*> open;
    for (WorkerState& w : workers_)
      if (w.reports != platform::no_handle) {
        // The two lists grow together: ready[i] speaks of both handles[i] and open[i].
        handles.push_back(w.reports);
        open.push_back(&w);
      }
    if (open.empty()) return false;
    // An array and not a std::vector<bool>, which has no bool elements to point to.
    std::unique_ptr<bool[]> ready(new bool[open.size()]);
    // A wait that brings nothing does not end the run; the next round looks for a signal and waits
    // again.
    if (!platform::wait_for_reports(handles.data(), handles.size(), 100, ready.get())) return true;
    for (std::size_t i = 0; i < open.size(); ++i)
      if (ready[i]) take_reports(*open[i]);
    show_progress();
    return true;
  }

  // One read may bring part of a report or several, so the bytes gather in pending and only whole
  // reports are taken from it.
  void take_reports(WorkerState& w) {
    char bytes[1 << 16];
    const std::int64_t n = platform::read_some(w.reports, bytes, sizeof bytes);
    // An interrupted read leaves the pipe open for the next round.
    if (n < 0 && platform::interrupted(platform::last_error())) return;
    // The end of the pipe and any other read error both mean that no more reports will come.
    if (n <= 0) {
      end_of(w);
      return;
    }
    w.pending.append(bytes, static_cast<std::size_t>(n));
    constexpr std::size_t head = 1 + sizeof(std::int64_t);
    while (w.pending.size() >= head) {
      FieldReader length(std::string_view(w.pending).substr(1, sizeof(std::int64_t)));
      const auto size = static_cast<std::size_t>(length.number());
      // The head is 9 bytes, so a report with 24 bytes of fields waits until 33 are there.
      if (w.pending.size() < head + size) break;
      FieldReader fields(std::string_view(w.pending).substr(head, size));
      take(w, static_cast<Tag>(w.pending[0]), fields);
      // Erased only after take returns, because fields looks into pending.
      w.pending.erase(0, head + size);
    }
  }

  void take(WorkerState& w, Tag tag, FieldReader& in) {
    switch (tag) {
      case progress_tag:
        w.pass = in.text();
        w.listing = in.text();
        w.percent = in.number();
        // The pass is known by its text alone, so this must stay the name that the encounter pass
        // reports; show_progress orders the workers by it.
        w.in_encounter_pass = w.pass == "encounter pass";
        w.progressed = true;
        break;
      case orbit_failure_tag: w.orbit_failure = failure_from(in); break;
      case encounter_failure_tag: w.encounter_failure = failure_from(in); break;
      case history_failure_tag: {
        HistoryFailure f;
        f.file = in.text();
        f.cause = in.text();
        f.cut_back = in.text();
        w.cut_short = history_failure_message(f);
        w.cut_short_order = order_of_history_file(f.file);
        break;
      }
      case out_of_memory_tag:
        w.cut_short = "objhist-all: out of memory\n";
        // Belongs to no object, so any history failure with an object in its file name is told
        // before it.
        w.cut_short_order = last_order;
        break;
      case signal_tag: {
        const int signal = static_cast<int>(in.number());
        // The stop that the run asked for is no signal of the run's.
        if (!(stop_asked_ && signal == SIGTERM)) note_signal(signal);
        break;
      }
      case runs_tag: {
        const auto count = static_cast<std::size_t>(std::max<std::int64_t>(in.number(), 0));
        // Never more runs than the share has objects, which keeps the indexes that outcome
        // computes inside the result.
        w.runs.assign(std::min(count, w.share.size()), ObjectRun{});
        for (ObjectRun& run : w.runs) {
          run.orbit_records = static_cast<std::uint64_t>(in.number());
          run.encounter_records = static_cast<std::uint64_t>(in.number());
          run.orbit_failed = in.number() != 0;
        }
        break;
      }
      case counts_tag:
        w.files = static_cast<std::size_t>(in.number());
        w.records = static_cast<std::uint64_t>(in.number());
        break;
      case done_tag: w.done = true; break;
    }
  }

  // The run ends by the signal: every worker stops at a record boundary.
  void note_signal(int signal) {
    // The first signal counts. The workers report the same signal back when they stop, and without
    // this test each report would signal them all again.
    if (signal_ != 0) return;
    signal_ = signal;
    stop_all(signal);
  }

  void stop_all(int signal) {
    for (const WorkerState& w : workers_)
      if (w.id > 0 && !w.ended) platform::signal_worker(w.id, signal);
  }

  void end_of(WorkerState& w) {
    platform::close_handle(w.reports);
    // Takes the worker out of the next watch, and once no worker has a handle the run is over.
    w.reports = platform::no_handle;
    const platform::WorkerEnd end = platform::wait_for_worker(w.id);
    w.ended = true;
    // Both are needed: a worker may be ended by a signal after its done report, or exit with 0
    // without having sent one.
    if (w.done && end.exited && end.status == 0) return;
    // Its files may lack records: the run fails, whatever else happens.
    deaths_.push_back(worker_death_message(w.share, end.exited, end.status, end.signal));
  }

  // The least advanced worker's place: the whole run is at least that far.
  void show_progress() {
    const WorkerState* least = nullptr;
    for (const WorkerState& w : workers_) {
      // A worker that has not yet reported progress is left out rather than counted as the least
      // advanced.
      if (w.ended || w.done || !w.progressed) continue;
      // The pass weighs more than the share: a worker at 90% of the orbit pass is behind one at
      // 10% of the encounter pass. Within a pass an unknown share, -1, counts as least.
      if (!least || w.in_encounter_pass < least->in_encounter_pass ||
          (w.in_encounter_pass == least->in_encounter_pass && w.percent < least->percent))
        least = &w;
    }
    if (least) progress_.show(least->pass, least->listing, least->percent);
  }

  // Each listing failure once, those of the orbit pass first, as -j 1
  // tells them.
  WorkersOutcome outcome() {
    WorkersOutcome out;
    const auto tell = [&out](const std::optional<RecordIoFailure>& f) {
      if (!f) return;
      // Workers read the same listings and so can meet the same failure; equal cause, file and
      // place make it one.
      for (const RecordIoFailure& told : out.listing_failures)
        if (told.cause == f->cause && told.file == f->file && told.place == f->place) return;
      out.listing_failures.push_back(*f);
    };
    for (const WorkerState& w : workers_) tell(w.orbit_failure);
    for (const WorkerState& w : workers_) tell(w.encounter_failure);
    // One worker's failure that cut its share short is told, as -j 1 tells
    // the first it meets: that of the first objects.
    out.failures = failures_;
    // Picks the lowest order, not the first to report: evo0042.dat (42) goes before enc0003.dat
    // (10003). Among equals the earlier worker stays.
    const WorkerState* first = nullptr;
    for (const WorkerState& w : workers_)
      if (!w.cut_short.empty() && (!first || w.cut_short_order < first->cut_short_order)) first = &w;
    if (first) out.failures.push_back(first->cut_short);
    // Deaths are all told, after the failure to start and the one that cut a share short.
    out.failures.insert(out.failures.end(), deaths_.begin(), deaths_.end());
    out.signal = signal_;
    // Objects whose worker sent no runs keep an empty ObjectRun.
    out.runs.assign(object_count_, ObjectRun{});
    for (std::size_t k = 0; k < workers_.size(); ++k) {
      const WorkerState& w = workers_[k];
      // The reverse of the dealing: with 3 workers, entry 2 of worker 1 is object 1 + 2 * 3 = 7 by
      // index, and 7 % 3 is 1 again.
      for (std::size_t j = 0; j < w.runs.size(); ++j) out.runs[k + j * workers_.size()] = w.runs[j];
      out.files += w.files;
      out.records += w.records;
    }
    return out;
  }

  const WorkerSetup& setup_;
  Progress& progress_;
  Listings& listings_;
  std::vector<WorkerState> workers_;
  std::size_t object_count_ = 0;
  std::vector<std::string> failures_;
  std::vector<std::string> deaths_;
  // 0 while no signal has been noted.
  int signal_ = 0;
  bool stop_asked_ = false;
};

}  // namespace

// setup.workers must be at least 1, as the objects are dealt by a remainder of it. The call
// returns in the run only; a started worker ends inside it.
WorkersOutcome run_workers(const std::vector<std::int32_t>& objects, const WorkerSetup& setup, Progress& progress,
                           Listings& listings) {
  Workers workers(objects, setup, progress, listings);
  return workers.run();
}

}  // namespace batch
