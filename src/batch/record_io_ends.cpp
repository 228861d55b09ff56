#include "batch/record_io_ends.h"

#include <csignal>

#include "recio/stream/run_state.h"
#include "recio/stream/units.h"

namespace batch {
namespace {

// What the record I/O wrote of its report, and where its unit stood when it
// began; one report at a time, handed over when the run ends.
struct Capture {
  std::string text;
  bool noted = false;
  RecordIoFailure failure;
};
Capture capture;

// The place of the failure: a reader that pushed back the byte it refused
// stands on it; one that took it stands after it; at the end of the file,
// the end itself.
std::int64_t failure_place(int unit) {
  if (!recio::unit_connected(unit) || recio::unit_file_name(unit) == nullptr) return -1;
  const recio::ByteStream& stream = recio::unit_stream(unit);
  const std::int64_t next = stream.logical_position();
  if (next <= 0 || recio::unit_at_end(unit) || stream.has_pushed_byte()) return next;
  return next - 1;
}

void note_unit() {
  RecordIoFailure& f = capture.failure;
  f.unit = recio::current_unit();
  const char* name = recio::unit_file_name(f.unit);
  f.file = name ? name : "";
  f.place = failure_place(f.unit);
}

void collect(const char* text, std::size_t length) {
  if (!capture.noted) {
    note_unit();
    capture.noted = true;
  }
  capture.text.append(text, length);
}

[[noreturn]] void end_with_failure() {
  RecordIoFailure failure = capture.failure;
  failure.cause = capture.text.substr(0, capture.text.find('\n'));
  capture = Capture{};
  throw failure;
}

[[noreturn]] void end_with_status(int) {
  capture = Capture{};
  const int signal = recio::recorded_signal();
  throw RunInterrupted{signal != 0 ? signal : SIGTERM};
}

// A hangup or another signal that ends the process, met by a read or a
// hand-over of the record I/O, ends the run as one that the passes meet
// does: the history files get every record read before it.
[[noreturn]] void end_by_signal(int number) { throw RunInterrupted{number}; }

}  // namespace

void start_record_io() {
  recio::start_run();
  recio::set_run_ends({collect, end_with_failure, end_with_status, end_by_signal});
}

void check_for_signal() {
  if (const int signal = recio::recorded_signal()) throw RunInterrupted{signal};
}

}  // namespace batch
