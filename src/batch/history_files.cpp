#include "batch/history_files.h"

#include <algorithm>
#include <cstring>

#include "batch/record_io_ends.h"
#include "recio/byte_stream.h"
#include "recio/platform_process.h"
#include "recio/run_state.h"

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
  for (File& f : files_) close(f);
}

void HistoryFiles::set_name(std::size_t file, std::string name) { files_[file].name = std::move(name); }

char* HistoryFiles::make_room(std::size_t file, std::size_t length) {
  const std::size_t whole = length + platform::line_end_length;
  File& f = files_[file];
  Fill& fill = fills_[file];
  if (!fill.buffer) fill.buffer.reset(new char[buffer_size_]);
  if (fill.used + whole > buffer_size_) {
    std::string cause;
    if (!flush(file, cause)) {
      flush_all_passing_over_failures();
      check_for_signal();
      throw HistoryFailure{f.name, cause};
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
// Once a signal is recorded the run is ending: a file whose lock another
// process holds is passed over, false, and the others take their records.
bool HistoryFiles::hold_lock(platform::Handle h) {
  for (;;) {
    if (recio::recorded_signal() != 0) {
      if (platform::lock_if_free(h)) return true;
      interrupted_ = true;
      return false;
    }
    if (platform::lock_exclusively(h) || !platform::interrupted(platform::last_error())) return true;
  }
}

bool HistoryFiles::open(File& f, std::string& cause) {
  if (f.handle != platform::no_handle) return true;
  if (open_in_use_order_.size() >= most_open_) close_least_recent();
  f.handle = platform::open_for_update(f.name.c_str());
  if (f.handle == platform::no_handle && platform::out_of_handles(platform::last_error()) &&
      !open_in_use_order_.empty()) {
    // Handles that other parts of the process hold: make room and try again.
    while (!open_in_use_order_.empty()) close_least_recent();
    f.handle = platform::open_for_update(f.name.c_str());
  }
  if (f.handle == platform::no_handle) {
    cause = system_cause("open", platform::last_error());
    return false;
  }
  f.in_use_order = open_in_use_order_.insert(open_in_use_order_.end(), static_cast<std::size_t>(&f - files_.data()));
  if (!hold_lock(f.handle)) {
    close(f);
    return false;
  }
  // Appended at the end, under the lock: what another run appended while
  // the file was closed stays before the records that follow.
  f.cut_back = platform::move_to_end(f.handle);
  return true;
}

void HistoryFiles::close(File& f) {
  if (f.handle == platform::no_handle) return;
  platform::close_handle(f.handle);
  f.handle = platform::no_handle;
  open_in_use_order_.erase(f.in_use_order);
}

void HistoryFiles::close_least_recent() {
  if (!open_in_use_order_.empty()) close(files_[open_in_use_order_.front()]);
}

void HistoryFiles::note_use(File& f) {
  open_in_use_order_.splice(open_in_use_order_.end(), open_in_use_order_, f.in_use_order);
}

bool HistoryFiles::flush(std::size_t file, std::string& cause) {
  File& f = files_[file];
  Fill& fill = fills_[file];
  if (fill.used == 0) return true;
  if (!open(f, cause)) return false;
  note_use(f);
  int error = 0;
  const std::size_t done = recio::write_fully(f.handle, fill.buffer.get(), fill.used, error, false);
  const std::size_t length = fill.used;
  fill.used = 0;
  if (error == 0) {
    if (f.cut_back >= 0) f.cut_back += static_cast<std::int64_t>(length);
    return true;
  }
  // The file keeps the whole records that reached it, and nothing else.
  std::size_t whole = done;
  while (whole > 0 && fill.buffer[whole - 1] != '\n') --whole;
  if (f.cut_back >= 0) {
    const std::int64_t keep = f.cut_back + static_cast<std::int64_t>(whole);
    if (platform::cut_to_length(f.handle, keep)) platform::move_to(f.handle, keep);
    f.cut_back = keep;
  }
  cause = system_cause("write", error);
  return false;
}

bool HistoryFiles::flush_and_close(std::size_t file, std::string& cause) {
  const bool flushed = flush(file, cause);
  close(files_[file]);
  fills_[file] = Fill{};
  return flushed;
}

void HistoryFiles::flush_all() {
  const File* refused = nullptr;
  std::string refusal;
  for (std::size_t file = 0; file < files_.size(); ++file) {
    std::string cause;
    if (!flush_and_close(file, cause) && !refused) {
      refused = &files_[file];
      refusal = cause;
    }
  }
  if (interrupted_) check_for_signal();
  if (refused) throw HistoryFailure{refused->name, refusal};
}

void HistoryFiles::flush_all_passing_over_failures() noexcept {
  for (std::size_t file = 0; file < files_.size(); ++file) {
    std::string cause;
    flush_and_close(file, cause);
  }
}

}  // namespace batch
