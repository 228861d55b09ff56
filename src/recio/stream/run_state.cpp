#include "recio/stream/run_state.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "recio/stream/byte_stream.h"
#include "recio/platform/platform.h"
#include "recio/platform/platform_process.h"
#include "recio/stream/units.h"

namespace recio {
namespace {

// Record I/O state read by the failure report.
int current_unit_number = 0;
const char* remembered_format = nullptr;
Direction latest_direction = Direction::reading;
bool in_progress = false;

// Interrupt, termination or hangup recorded by its handler, acted on by the
// run.
volatile std::sig_atomic_t pending_signal = 0;
bool ending = false;

void write_to_standard_error(const char* text, std::size_t length) {
  int ignored = 0;
  write_fully(platform::standard_error(), text, length, ignored, false);
}

void default_abnormal_end() { platform::abnormal_end(); }
void default_exit_with(int status) { platform::exit_process(status); }
void default_end_by_signal(int number) { platform::end_by_signal(number); }

RunEnds run_ends{write_to_standard_error, default_abnormal_end, default_exit_with, default_end_by_signal};

const char* const record_io_messages[] = {
    "error in format",                         // 100
    "illegal unit number",                     // 101
    "formatted io not allowed",                // 102
    "unformatted io not allowed",              // 103
    "direct io not allowed",                   // 104
    "sequential io not allowed",               // 105
    "can't backspace file",                    // 106
    "null file name",                          // 107
    "can't stat file",                         // 108
    "unit not connected",                      // 109
    "off end of record",                       // 110
    "truncation failed in endfile",            // 111
    "incomprehensible list input",             // 112
    "out of free space",                       // 113
    "unit not connected",                      // 114
    "read unexpected character",               // 115
    "bad logical input field",                 // 116
    "bad variable type",                       // 117
    "bad namelist name",                       // 118
    "variable not in namelist",                // 119
    "no end record",                           // 120
    "variable count incorrect",                // 121
    "subscript for scalar variable",           // 122
    "invalid array section",                   // 123
    "substring out of bounds",                 // 124
    "subscript out of bounds",                 // 125
    "can't read file",                         // 126
    "can't write file",                        // 127
    "'new' file exists",                       // 128
    "can't append to file",                    // 129
    "non-positive record number",              // 130
    "I/O started while already doing I/O",     // 131
    "Temporary file name (TMPDIR?) too long",  // 132
};

void write_line(const std::string& line) {
  const std::string with_end = line + "\n";
  run_ends.write_error_text(with_end.data(), with_end.size());
}

[[noreturn]] void report(const char* context, const std::string& message) {
  // A signal recorded as the failure came about (an interrupt as the input
  // ends) ends the run as that signal does, without the report.
  act_on_pending_signal();
  in_progress = false;
  write_line(std::string(context) + ": " + message);
  std::string unit_line = "apparent state: unit " + std::to_string(current_unit_number) + " ";
  const char* name = unit_file_name(current_unit_number);
  unit_line += name ? std::string("named ") + name : std::string("(unnamed)");
  write_line(unit_line);
  if (remembered_format) write_line(std::string("last format: ") + remembered_format);
  write_line(std::string("lately ") + (latest_direction == Direction::reading ? "reading" : "writing") +
             " sequential formatted external IO");
  ending = true;
  close_all_units();
  // Ends that go back to a run that carries on (they throw) leave it acting
  // on later signals again.
  ending = false;
  run_ends.abnormal_end();
  platform::abnormal_end();  // the ends never return; this keeps the promise if one did
}

const char* signal_text(int number) {
  switch (platform::signal_of(number)) {
    case platform::Signal::floating_point: return "Floating Exception\n";
    case platform::Signal::abort: return "IOT Trap\n";
    case platform::Signal::interrupt: return "Interrupt\n";
    case platform::Signal::termination: return "Killed\n";
    case platform::Signal::hangup: return "";
    case platform::Signal::ending_quietly: return "";
  }
  return "Killed\n";
}

extern "C" void on_recorded_signal(int number) {
  if (pending_signal == 0) pending_signal = number;
}

extern "C" void on_fatal_signal(int number) {
  const char* text = signal_text(number);
  run_ends.write_error_text(text, std::strlen(text));
  flush_units_for_signal();
  platform::abnormal_end();
}

extern "C" void exit_hook() { close_all_units(); }

}  // namespace

void begin_statement(int unit, Direction direction, const char* format) {
  current_unit_number = unit;
  latest_direction = direction;
  in_progress = true;
  remembered_format = format;
}

void end_statement() { in_progress = false; }
void forget_format() { remembered_format = nullptr; }
void set_current_unit(int unit) { current_unit_number = unit; }
int current_unit() { return current_unit_number; }
bool statement_in_progress() { return in_progress; }
void clear_statement_in_progress() { in_progress = false; }

std::string failure_message(int code) {
  if (code == code::end_of_file) return "end of file";
  if (code >= 0 && code <= 99) return platform::error_text(code);
  if (code >= 100 && code <= 132) return record_io_messages[code - 100];
  return "illegal error number " + std::to_string(code);
}

void report_failure(const char* context, int code) { report(context, failure_message(code)); }

void report_system_error(const char* context, int error) {
  report(context, platform::error_text(error));
}

void report_refusal(const char* context, const char* message) { report(context, message); }

void act_on_pending_signal() {
  if (pending_signal == 0 || ending) return;
  ending = true;
  const platform::Signal kind = platform::signal_of(pending_signal);
  if (kind == platform::Signal::hangup || kind == platform::Signal::ending_quietly) {
    // Every file gets its whole records, then the process ends by the
    // signal, silently, as it would without the tool's handler: its status,
    // and a core file where the signal makes one, are what the caller
    // expects of it.
    const int number = pending_signal;
    close_all_units();
    run_ends.end_by_signal(number);
    platform::end_by_signal(number);
  }
  const char* text = signal_text(pending_signal);
  run_ends.write_error_text(text, std::strlen(text));
  run_ends.exit_with(1);
  platform::exit_process(1);
}

int recorded_signal() { return pending_signal; }

void start_run() {
  using platform::Signal;
  // Before any file is opened: no file of the run may take the number of a
  // closed standard handle, or the failure report would be written into it.
  platform::occupy_closed_standard_handles();
  platform::install_handler(Signal::floating_point, on_fatal_signal, true);
  platform::install_handler(Signal::abort, on_fatal_signal, true);
  if (!platform::signal_ignored_at_start(Signal::interrupt))
    platform::install_handler(Signal::interrupt, on_recorded_signal, false);
  platform::install_handler(Signal::termination, on_recorded_signal, false);
  // A hangup ignored at start (nohup) stays ignored, and so does every other
  // signal that ends the process.  Caught, they end the run at a record
  // boundary: a signal left to its default action would end it in the middle
  // of a write, which the system may then have cut at a page boundary.
  if (!platform::signal_ignored_at_start(Signal::hangup))
    platform::install_handler(Signal::hangup, on_recorded_signal, false);
  const platform::SignalNumbers quiet = platform::quietly_ending_signals();
  for (std::size_t i = 0; i < quiet.count; ++i)
    if (!platform::number_ignored_at_start(quiet.numbers[i]))
      platform::install_handler_for(quiet.numbers[i], on_recorded_signal, false);
  // A file size limit makes the write fail, so the file is cut back to its
  // last whole record and the failure reported.
  platform::ignore_file_size_signal();
  set_up_units();
  platform::register_exit_hook(exit_hook);
}

void stop_run() {
  act_on_pending_signal();
  ending = true;
  run_ends.exit_with(0);
  platform::exit_process(0);
}

void set_run_ends(const RunEnds& ends) { run_ends = ends; }

void reset_run_state_for_tests() {
  current_unit_number = 0;
  remembered_format = nullptr;
  latest_direction = Direction::reading;
  in_progress = false;
  pending_signal = 0;
  ending = false;
  reset_units_for_tests();
}

}  // namespace recio
