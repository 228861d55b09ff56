// The start and the end of a run, the failure report and the record I/O
// state that the report reads.
#pragma once

#include <cstddef>
#include <string>

namespace recio {

// Codes of the failure report.  0 to 99 are system error numbers (see also
// report_system_error, which takes any system error number); -1 is end of
// file; 100 to 132 are the record I/O's own failures.
namespace code {
constexpr int end_of_file = -1;
constexpr int error_in_format = 100;
constexpr int illegal_unit = 101;
constexpr int null_file_name = 107;
constexpr int out_of_free_space = 113;
constexpr int incomprehensible_input = 112;
constexpr int unexpected_character = 115;
constexpr int bad_variable_type = 117;
constexpr int truncation_failed = 111;
constexpr int cannot_read = 126;
constexpr int cannot_write = 127;
constexpr int cannot_append = 129;
constexpr int io_recursion = 131;
}  // namespace code

enum class Direction { reading, writing };

// Record I/O state.
void begin_statement(int unit, Direction direction, const char* format);
void end_statement();
void forget_format();
void set_current_unit(int unit);
int current_unit();
bool statement_in_progress();
void clear_statement_in_progress();

// The failure report: writes its lines to standard error, runs the exit hook
// and ends the process abnormally.
[[noreturn]] void report_failure(const char* context, int code);
[[noreturn]] void report_system_error(const char* context, int error);
// A failure report whose cause line carries a message of the caller's.
[[noreturn]] void report_refusal(const char* context, const char* message);
// The message of the cause line for a code, as report_failure gives it.
std::string failure_message(int code);

// Start and normal end of the run.
void start_run();
[[noreturn]] void stop_run();

// Interrupt, termination, hangup and the other signals that end a process
// (quit, broken pipe, alarms, user signals, the processor time limit) are
// recorded by their handlers and acted on here: for an interrupt or a
// termination the signal's text, then exit with status 1; for the others, no
// text: every unit is closed and the process ends by that signal.  Called before
// every read from the system, after an interrupted read or open or lock
// wait, after a read that gives the end of the file or fails, after every
// record hand-over, before a failure report and before the normal end.
void act_on_pending_signal();

// The number of the signal that a handler has recorded, or 0 when none has been; acting on it does not clear it.
int recorded_signal();

// Seams for tests that run the record I/O inside the test process, and for
// objhist-all: where the report's bytes go and what ends the run.  The end
// functions must not return (a test's version throws).
struct RunEnds {
  void (*write_error_text)(const char* text, std::size_t length);
  void (*abnormal_end)();
  void (*exit_with)(int status);
  void (*end_by_signal)(int number);  // a hangup or a quiet end, after every unit is closed
};
void set_run_ends(const RunEnds& ends);
void reset_run_state_for_tests();

}  // namespace recio
