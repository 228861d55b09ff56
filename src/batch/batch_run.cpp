#include "batch/batch_run.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "batch/batch_passes.h"
#include "batch/file_histories.h"
#include "batch/listings.h"
#include "batch/messages.h"
#include "batch/options.h"
#include "batch/progress.h"
#include "batch/record_io_ends.h"
#include "batch/workers.h"
#include "extract/history_format.h"
#include "recio/stream/byte_stream.h"
#include "recio/platform/platform.h"
#include "recio/platform/platform_process.h"
#include "recio/stream/units.h"
#include "version.h"

namespace batch {
namespace {

// The buffers of one pass's history files share this much memory.
constexpr std::size_t history_buffer_budget = 24u << 20;
constexpr std::size_t most_open_history_files = 1024;

// The system error of the write, or 0.
int write_to(platform::Handle handle, std::string_view text) {
  int error = 0;
  recio::write_fully(handle, text.data(), text.size(), error, false);
  return error;
}
void write_error(std::string_view text) { write_to(platform::standard_error(), text); }

// Standard output takes the platform's record ends, as the history files do.
// What it cannot take is a failure of the run: the list or the summary is
// lost.  A broken pipe ends the run by its signal, which the write recorded.
[[nodiscard]] bool write_out(std::string_view text) {
  std::string records;
  for (const char c : text) {
    if (c == '\n') records += platform::line_end;
    else records += c;
  }
  const int error = write_to(platform::standard_output(), records);
  if (error == 0) return true;
  check_for_signal();
  write_error(std::string("objhist-all: standard output: ") + platform::error_text(error) + "\n");
  return false;
}

// Said without taking memory: there may be none.
void say_out_of_memory() { write_error("objhist-all: out of memory\n"); }

// Standard error: the progress line, erased before each message.
class Messages {
 public:
  explicit Messages(Progress& progress) : progress_(progress) {}

  void say(const std::string& message) {
    progress_.erase();
    write_error(message);
  }
  // A listing failure is told once, even when both the search for the
  // objects and a pass met it.
  void tell(const RecordIoFailure& failure) {
    const std::string message = listing_failure_message(failure, locate_);
    if (std::find(told_.begin(), told_.end(), message) != told_.end()) return;
    told_.push_back(message);
    say(message);
  }
  bool failed() const { return !told_.empty(); }
  // A failure in a listing is placed in the listing's bytes as they were read.
  void place_failures_in(Listings& listings) {
    locate_ = [&listings](const std::string& file, std::int64_t place) -> std::optional<LinePlace> {
      for (Listing* listing : {&listings.orbit, &listings.encounter})
        if (listing->name() == file) return listing->locate(place);
      return locate_line(file, place);
    };
  }

 private:
  Progress& progress_;
  LineLocator locate_ = [](const std::string& file, std::int64_t place) { return locate_line(file, place); };
  std::vector<std::string> told_;
};

int usage_error(const std::string& error) {
  write_error("objhist-all: " + error + "\n" + usage_line + "\n");
  return 2;
}

std::size_t most_open_files() {
  return std::clamp<std::size_t>(platform::open_file_limit() / 2, 1, most_open_history_files);
}

// The run proper, in the chosen directory.
class Run {
 public:
  Run(const Options& options, std::size_t jobs)
      : options_(options),
        jobs_(jobs),
        progress_shown_(!options.quiet && platform::is_terminal(platform::standard_error())),
        progress_(progress_shown_, write_error),
        messages_(progress_) {}

  int go() {
    try {
      listings_.emplace(options_.listings);
      messages_.place_failures_in(*listings_);
      // The objects are found in a first read: a listing that can be
      // read only once is kept for the passes as that read goes.
      if (!options_.objects_given) {
        listings_->orbit.keep_copy();
        listings_->encounter.keep_copy();
      }
    } catch (const ListingRefusal& refusal) {
      messages_.say(refusal.message);
      return 1;
    }
    std::vector<std::int32_t> objects = choose_objects();
    if (!options_.objects_given && objects.empty() && found_->failures.empty())
      messages_.say("objhist-all: the listings name no object\n");
    const std::size_t workers = std::min(jobs_, objects.size());
    if (options_.list) {
      if (workers > 1) return with_workers(objects, workers);
      NoHistories nothing;
      return extract(objects, nothing, nullptr);
    }
    if (const auto shared = find_shared_file(objects, listing_identities())) {
      messages_.say("objhist-all: " + shared->second + " and " + shared->first + " are one file\n");
      return 1;
    }
    if (workers > 1) return with_workers(objects, workers);
    FileHistories files(objects, history_buffer_budget, most_open_files());
    int signal = 0;
    try {
      return extract(objects, files, &files);
    } catch (const HistoryFailure& failure) {
      files.flush_passing_over_failures();
      messages_.say(history_failure_message(failure));
      return 1;
    } catch (const RunInterrupted& interrupted) {
      signal = interrupted.signal;
    } catch (const std::bad_alloc&) {
      // The buffers' records go to their files, which gives their memory
      // back, then the run ends with the words of its own.
      files.flush_passing_over_failures();
      end_out_of_memory();
      return 1;
    }
    files.flush_passing_over_failures();
    end_by(signal);
  }

  // A header record that the record I/O still holds goes to its file.
  void end_out_of_memory() {
    recio::close_all_units();
    progress_.erase();
    say_out_of_memory();
  }

  // Outside any handler, so that nothing thrown is left behind.  A header
  // record that the record I/O still holds goes to its file first, as the
  // record I/O's own end would send it.
  [[noreturn]] void end_by(int signal) {
    recio::close_all_units();
    messages_.say(signal_message(signal));
    platform::end_by_signal(signal);
  }

 private:
  std::vector<std::int32_t> choose_objects() {
    if (options_.objects_given) return options_.objects.numbers();
    found_ = find_objects(progress_, *listings_);
    counts_.passed_over = found_->passed_over;
    counts_.more_passed_over = found_->more_passed_over;
    return found_->objects.numbers();
  }

  // files: the sink when it writes history files.
  int extract(const std::vector<std::int32_t>& objects, HistorySink& sink, const FileHistories* files) {
    BatchPasses passes(objects, sink, progress_, *listings_);
    if (!objects.empty()) {
      if (const auto failure = passes.orbit_pass()) messages_.tell(*failure);
      if (const auto failure = passes.encounter_pass()) messages_.tell(*failure);
    }
    return finish(objects, passes.runs(), files ? files->files() : 0, files ? files->records() : 0);
  }

  // The passes on workers of their own, their reports told as one worker
  // would tell them.
  int with_workers(const std::vector<std::int32_t>& objects, std::size_t workers) {
    check_for_signal();
    const WorkerSetup setup{workers, options_.list, progress_shown_, history_buffer_budget, most_open_files()};
    const WorkersOutcome outcome = run_workers(objects, setup, progress_, *listings_);
    for (const RecordIoFailure& failure : outcome.listing_failures) messages_.tell(failure);
    for (const std::string& failure : outcome.failures) messages_.say(failure);
    if (outcome.signal != 0) throw RunInterrupted{outcome.signal};
    if (!outcome.failures.empty()) return 1;
    return finish(objects, outcome.runs, outcome.files, outcome.records);
  }

  // The end of the passes: the failures of the search for the objects,
  // the list, the summary.
  int finish(const std::vector<std::int32_t>& objects, const std::vector<ObjectRun>& runs, std::size_t files,
             std::uint64_t records) {
    if (found_)
      for (const RecordIoFailure& failure : found_->failures) messages_.tell(failure);
    check_for_signal();
    progress_.erase();
    counts_.objects = objects.size();
    if (options_.list) {
      counts_.files_written = false;
      if (!write_out(object_list(objects, runs))) return 1;
    } else {
      counts_.files = files;
      counts_.records = records;
    }
    if (!write_out(summary(counts_))) return 1;
    return messages_.failed() ? 1 : 0;
  }

  // The names under which the listings are files that a history file may
  // be: standard input has none.
  std::vector<std::string> listing_identities() const {
    std::vector<std::string> names;
    for (const Listing* listing : {&listings_->orbit, &listings_->encounter})
      if (listing->name() != standard_input_name) names.push_back(listing->name());
    return names;
  }

  const Options& options_;
  std::size_t jobs_;
  bool progress_shown_;
  Progress progress_;
  Messages messages_;
  std::optional<Listings> listings_;
  std::optional<FoundObjects> found_;
  RunCounts counts_;
};

}  // namespace

int run_batch(const std::vector<std::string>& arguments) {
  const ParsedOptions parsed = parse_options(arguments);
  if (!parsed.error.empty()) return usage_error(parsed.error);
  const Options& options = parsed.options;
  if (options.help) return write_out(help_text) ? 0 : 1;
  if (options.version) return write_out(std::string("objhist-all ") + OBJHIST_VERSION + "\n") ? 0 : 1;
  if (!options.directory.empty()) {
    std::error_code error;
    std::filesystem::current_path(options.directory, error);
    if (error) {
      write_error("objhist-all: cannot work in " + options.directory + ": " + error.message() + "\n");
      return 1;
    }
  }
  const JobsChoice jobs =
      choose_jobs(options.jobs, {options.listings.orbit, options.listings.encounter});
  if (!jobs.refusal.empty()) return usage_error(jobs.refusal);
  platform::ignore_file_size_signal();
  start_record_io();
  extract::use_history_format();
  try {
    Run run(options, jobs.jobs);
    int signal = 0;
    try {
      return run.go();
    } catch (const RunInterrupted& interrupted) {
      signal = interrupted.signal;
    }
    run.end_by(signal);
  } catch (const std::bad_alloc&) {
    recio::close_all_units();
    say_out_of_memory();
    return 1;
  }
}

}  // namespace batch
