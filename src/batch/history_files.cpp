#include "batch/history_files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "batch/record_io_ends.h"
#include "recio/stream/byte_stream.h"
#include "recio/platform/platform_process.h"
#include "recio/stream/run_state.h"

namespace batch {
namespace {

constexpr std::size_t smallest_buffer = 2048;
constexpr std::size_t largest_buffer = 1 << 20;

std::string system_cause(const char* context, int error) {
  return std::string(context) + ": " + platform::error_text(error);
}

}  // namespace

HistoryFiles::HistoryFiles(std::size_t count, std::size_t buffer_budget, std::size_t most_open)
    : files_(count),
      fills_(count),
      buffer_size_(std::clamp(count ? buffer_budget / count : largest_buffer, smallest_buffer, largest_buffer)),
      line_end_length_(std::min<std::size_t>(platform::line_end_length, sizeof line_end_)),
      most_open_(std::max<std::size_t>(most_open, 1)) {
  std::memcpy(line_end_, platform::line_end, line_end_length_);
}

HistoryFiles::~HistoryFiles() {
  HistoryFailure passed_over;
  for (File& f : files_) close(f, passed_over);
}

void HistoryFiles::set_name(std::size_t file, std::string name) { files_[file].name = std::move(name); }

char* HistoryFiles::make_room(std::size_t file, std::size_t length) {
  const std::size_t whole = length + platform::line_end_length;
  Fill& fill = fills_[file];
  if (!fill.buffer) fill.buffer.reset(new char[buffer_size_]);
  if (fill.used + whole > buffer_size_) {
    HistoryFailure failure;
    if (!flush(file, failure)) {
      flush_all_passing_over_failures();
      check_for_signal();
      throw failure;
    }
  }
  return fill.buffer.get() + fill.used;
}

void HistoryFiles::append(std::size_t file, const char* record, std::size_t length) {
  std::memcpy(record_room(file, length), record, length);
  commit(file, length);
}

// Waits for the file's advisory lock, which objhist holds while it writes
// the file (a file system without such locks leaves the file unlocked).
// No other lock of the run is held during the wait: two runs that each
// waited for a file that the other holds would wait for ever, and a file
// that is another of the run's files under a second name would wait for
// itself.  Once a signal is recorded the run is ending: a file whose lock
// another process holds is passed over, false, and the others take their
// records.
bool HistoryFiles::hold_lock(File& f, HistoryFailure& failure) {
  if (platform::lock_if_free(f.handle)) return true;
  if (recio::recorded_signal() == 0 && !close_all_but(f, failure)) return false;
  for (;;) {
    if (recio::recorded_signal() != 0) {
      if (platform::lock_if_free(f.handle)) return true;
      interrupted_ = true;
      return false;
    }
    if (platform::lock_exclusively(f.handle) || !platform::interrupted(platform::last_error())) return true;
  }
}

bool HistoryFiles::open(File& f, HistoryFailure& failure) {
  if (f.handle != platform::no_handle) return true;
  if (open_in_use_order_.size() >= most_open_ && !close_least_recent(failure)) return false;
  f.handle = platform::open_for_update(f.name.c_str());
  if (f.handle == platform::no_handle && platform::out_of_handles(platform::last_error()) &&
      !open_in_use_order_.empty()) {
    // Handles that other parts of the process hold: make room and try again.
    while (!open_in_use_order_.empty())
      if (!close_least_recent(failure)) return false;
    f.handle = platform::open_for_update(f.name.c_str());
  }
  if (f.handle == platform::no_handle) {
    failure = {f.name, system_cause("open", platform::last_error()), {}};
    return false;
  }
  f.in_use_order = open_in_use_order_.insert(open_in_use_order_.end(), static_cast<std::size_t>(&f - files_.data()));
  if (!hold_lock(f, failure)) {
    HistoryFailure ignored;
    close(f, ignored);
    return false;
  }
  // Appended at the end, under the lock: what another run appended while
  // the file was closed stays before the records that follow.  A last line
  // without its line end (a run killed in the middle of a write) gets one.
  f.cut_back = platform::move_to_end(f.handle);
  f.line_end_first = !platform::ends_with_line_feed(f.handle, f.cut_back);
  return true;
}

bool HistoryFiles::close(File& f, HistoryFailure& failure) {
  if (f.handle == platform::no_handle) return true;
  const bool closed = platform::close_handle(f.handle);
  const int error = platform::last_error();
  f.handle = platform::no_handle;
  open_in_use_order_.erase(f.in_use_order);
  if (closed) return true;
  failure = {f.name, system_cause("close", error), {}};
  return false;
}

bool HistoryFiles::close_least_recent(HistoryFailure& failure) {
  return open_in_use_order_.empty() || close(files_[open_in_use_order_.front()], failure);
}

bool HistoryFiles::close_all_but(const File& kept, HistoryFailure& failure) {
  bool closed = true;
  HistoryFailure later;  // the first failure is the one told
  for (auto at = open_in_use_order_.begin(); at != open_in_use_order_.end();) {
    File& f = files_[*at++];
    if (&f != &kept && !close(f, closed ? failure : later)) closed = false;
  }
  return closed;
}

void HistoryFiles::note_use(File& f) {
  open_in_use_order_.splice(open_in_use_order_.end(), open_in_use_order_, f.in_use_order);
}

bool HistoryFiles::flush(std::size_t file, HistoryFailure& failure) {
  File& f = files_[file];
  Fill& fill = fills_[file];
  if (fill.used == 0) return true;
  if (!open(f, failure)) return false;
  note_use(f);
  int error = 0;
  if (f.line_end_first) {
    recio::write_fully(f.handle, line_end_, line_end_length_, error, false);
    if (error == 0) {
      f.line_end_first = false;
      f.cut_back += static_cast<std::int64_t>(line_end_length_);
    }
  }
  const std::size_t done = error == 0 ? recio::write_fully(f.handle, fill.buffer.get(), fill.used, error, false) : 0;
  const std::size_t length = fill.used;
  fill.used = 0;
  if (error == 0) {
    if (f.cut_back >= 0) f.cut_back += static_cast<std::int64_t>(length);
    return true;
  }
  failure = {f.name, system_cause("write", error), {}};
  // The file keeps the whole records that reached it, and nothing else.
  std::size_t whole = done;
  while (whole > 0 && fill.buffer[whole - 1] != '\n') --whole;
  if (f.cut_back >= 0 && whole < done) {
    const std::int64_t keep = f.cut_back + static_cast<std::int64_t>(whole);
    if (platform::cut_to_length(f.handle, keep))
      platform::move_to(f.handle, keep);
    else
      failure.cut_back = "cut back failed at " + std::to_string(keep) + " bytes: " +
                         platform::error_text(platform::last_error());
    f.cut_back = keep;
  }
  return false;
}

bool HistoryFiles::flush_and_close(std::size_t file, HistoryFailure& failure) {
  bool done = flush(file, failure);
  HistoryFailure at_close;
  if (!close(files_[file], at_close) && done) {
    failure = at_close;
    done = false;
  }
  fills_[file] = Fill{};
  return done;
}

void HistoryFiles::flush_all() {
  std::optional<HistoryFailure> refused;
  for (std::size_t file = 0; file < files_.size(); ++file) {
    HistoryFailure failure;
    if (!flush_and_close(file, failure) && !refused) refused = std::move(failure);
  }
  if (interrupted_) check_for_signal();
  if (refused) throw *refused;
}

void HistoryFiles::flush_all_passing_over_failures() noexcept {
  for (std::size_t file = 0; file < files_.size(); ++file) {
    try {
      HistoryFailure failure;
      flush_and_close(file, failure);
    } catch (const std::bad_alloc&) {
      // The words of a failure that is passed over found no memory.
    }
  }
}

}  // namespace batch
