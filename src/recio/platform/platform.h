// The one place where objhist talks to the operating system: files and byte
// positions, truncation, locks, the terminal test, signals, the end of the
// process and the texts of system errors.  Everything else in the tool is
// portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The bytes that end a record in a text file of this platform.
extern const char* const line_end;
extern const std::size_t line_end_length;

// Raw file handles.  -1 is "no file".
using Handle = int;
constexpr Handle no_handle = -1;

Handle standard_input();
Handle standard_output();
Handle standard_error();
// Opens each standard handle that is closed on the null device, so that no
// file the run opens later can take its place.
void occupy_closed_standard_handles();

// The ways of opening a named file.  On failure they return no_handle and
// last_error() tells why; an open interrupted by a signal fails with
// interrupted(last_error()) true (opening a FIFO waits for its other end).
Handle open_for_update(const char* name);
Handle open_for_reading(const char* name);
// A new empty file, only when no file of that name exists.
Handle create_for_writing(const char* name);
Handle create_for_reading(const char* name);
// A new file of no name that the run may write and read back, in the
// directory for temporary files (TMPDIR, else /tmp; on Windows the user's
// temporary directory); it goes when its handle is closed.
Handle create_temporary_file();
bool names_directory(const char* name);       // follows symbolic links
// A text that is the same for two names exactly when they name one file,
// whatever links lead there: for a file that exists, its device and file
// number; for a missing one (or a symbolic link to a missing file), the
// directory where it would be made and its name there.
std::string file_identity(const char* name);
bool handle_is_directory(Handle h);
// False when the system reports an error at closing (a network file system
// may report a quota or disk-full error only there); last_error() tells it.
// The handle is gone either way.
bool close_handle(Handle h);

// Reading and writing.  read_some returns the bytes read, 0 at end of file,
// -1 on error (last_error()); an interrupted call returns -1 with
// interrupted() true.  write_some returns the bytes taken or -1.
std::int64_t read_some(Handle h, void* into, std::size_t size);
std::int64_t write_some(Handle h, const void* from, std::size_t size);
bool interrupted(int error);

// Byte positions; -1 on failure.
std::int64_t position(Handle h);
std::int64_t move_to(Handle h, std::int64_t offset);
std::int64_t move_to_end(Handle h);
bool cut_to_length(Handle h, std::int64_t length);
bool is_terminal(Handle h);
// Whether the last byte of a file of length bytes is a record end (LF); true
// for an empty file, and when the byte cannot be read.  The position of the
// handle is left alone.
bool ends_with_line_feed(Handle h, std::int64_t length);

// An advisory lock on the whole file, held until the handle is closed;
// waits while another process holds one.  False when the wait was
// interrupted by a signal (interrupted(last_error())) or when the file
// system gives no such locks.
bool lock_exclusively(Handle h);
// The same lock without the wait: false only when another process holds
// it (a file system without such locks leaves the file unlocked: true).
bool lock_if_free(Handle h);

int last_error();
void set_last_error(int error);
int error_is_a_directory();
int error_no_space();
int error_no_such_file();
int error_file_exists();
const char* error_text(int error);

// Signals.  The handlers are plain functions taking the signal number.  A
// platform without hangups (Windows) ignores everything asked of that signal.
// ending_quietly names every other signal whose default action ends the
// process and that a handler may catch: quit, broken pipe, the alarms, the
// user signals, the profiling timer, the processor time limit (none on
// Windows).
enum class Signal { floating_point, abort, interrupt, termination, hangup, ending_quietly };
using SignalHandler = void (*)(int);
bool signal_ignored_at_start(Signal s);
void install_handler(Signal s, SignalHandler handler, bool restart_calls);
// The numbers of the signals that Signal::ending_quietly stands for, and the
// same two calls for one of them.
struct SignalNumbers {
  const int* numbers;
  std::size_t count;
};
SignalNumbers quietly_ending_signals();
bool number_ignored_at_start(int number);
void install_handler_for(int number, SignalHandler handler, bool restart_calls);
void restore_default_abort();
// A write past the file size limit then fails with an error instead of
// ending the process.
void ignore_file_size_signal();
Signal signal_of(int number);
int signal_number(Signal s);

// The end of the process.
void register_exit_hook(void (*hook)());
[[noreturn]] void exit_process(int status);
// The abort signal with its default action, without a core file.
[[noreturn]] void abnormal_end();
// The signal with its default action (the hangup: the process ends by it).
[[noreturn]] void end_by_signal(Signal s);
// No core file is written if the process ends by a signal from now on.
void prevent_core_file();

}  // namespace platform
