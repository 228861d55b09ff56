// The workers of objhist-all (-j N): copies of the process, each doing the
// two passes for its own share of the objects, reading the listings itself
// and writing its objects' history files, and telling the run what became
// of them over a pipe.  The run merges their reports into what one worker
// would have said: the listing failures once each, in its order, one
// progress line, one summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_passes.h"
#include "batch/listings.h"
#include "batch/progress.h"
#include "batch/record_io_ends.h"

namespace batch {

// The default number of workers: the processors available, at most this.
constexpr std::size_t most_default_jobs = 8;

// The workers of a run, or why it refuses to run.
struct JobsChoice {
  std::size_t jobs = 1;
  std::string refusal;  // non-empty: the message (without "objhist-all: ")
};
// asked: -j N, 0 when not given.  Not given: the processors available, at
// most most_default_jobs.  One worker where the platform starts none, and
// when a listing can be read only once (listing_read_only_once: each worker
// reads the listings itself); -j N above 1 is then refused.
JobsChoice choose_jobs(std::size_t asked, const std::vector<std::string>& listings);

struct WorkerSetup {
  std::size_t workers = 1;
  bool list = false;            // --list: counts only
  bool progress_shown = false;  // the run draws a progress line
  std::size_t buffer_budget = 0;  // the history buffers' memory, of all workers together
  std::size_t most_open = 1;      // history files open at once, of all workers together
};

// What the workers' reports come to, in the words the run tells.
struct WorkersOutcome {
  // The listing failures that some worker met, each once: those of the
  // orbit pass, then those of the encounter pass.
  std::vector<RecordIoFailure> listing_failures;
  // Messages of failures that cut the run short, in the order they came: a
  // history file that refused its records, no memory left, a worker that
  // ended without its report.  The run then fails (status 1).
  std::vector<std::string> failures;
  int signal = 0;  // the signal that ended the run, or 0
  std::vector<ObjectRun> runs;  // by object, for --list
  std::size_t files = 0;
  std::uint64_t records = 0;
};

// objects in ascending order, more of them than setup.workers.  They are
// dealt out to the workers in turn (worker k of N takes the objects at places
// k, k + N, ...).  The process's signal handlers must be
// installed (a signal the run records is sent on to every worker).
// listings: the run's, open; each worker reads them again by name, from a
// handle of its own.
WorkersOutcome run_workers(const std::vector<std::int32_t>& objects, const WorkerSetup& setup, Progress& progress,
                           Listings& listings);

// The objects as runs of consecutive numbers: "5-9, 12".
std::string object_ranges(const std::vector<std::int32_t>& objects);
// "objhist-all: a worker for objects 5-9, 12 ended by SIGKILL" (or "ended
// with status 3", or "ended without its report" when it exited 0).
std::string worker_death_message(const std::vector<std::int32_t>& objects, bool exited, int status, int signal);

}  // namespace batch
