// The process-wide settings that a program sees by number: the end of the
// process by a signal number, and how many files the process may hold open
// (for objhist-all, which writes many history files at once).
#pragma once

#include <cstddef>

#include "recio/platform/platform.h"

namespace platform {

// Ends the process by the signal number with the signal's default action,
// as if the signal had not been handled.
[[noreturn]] void end_by_signal(int number);

// The signal's usual name ("SIGQUIT"), or null for a number without one.
const char* signal_name(int number);

// The number of files the process may hold open at once.
std::size_t open_file_limit();

// Whether an open failed only for want of a free handle.
bool out_of_handles(int error);

// Workers: copies of this process that each do a share of a run and report
// to it over a pipe (POSIX: fork).  Where the platform has no such means
// (Windows), can_start_workers() is false and a run keeps one worker.
bool can_start_workers();
// The processors this process may run on (its affinity on Linux), at least 1.
std::size_t processors_available();

struct Worker {
  long id = -1;                   // -1: not started (last_error() tells why); 0: this is the worker
  Handle reports = no_handle;     // the parent's end of the pipe, or the worker's
};
// Starts a worker.  In the parent, the worker's id and the end its reports
// arrive on; in the worker, id 0 and the end it writes them to.
Worker start_worker();
// Waits up to timeout_ms for one of the handles to have bytes to read or its
// end; ready[i] tells which.  False when the wait was interrupted by a signal
// or failed.
bool wait_for_reports(const Handle* handles, std::size_t count, int timeout_ms, bool* ready);
// How a worker ended, once it has ended (waits for it).
struct WorkerEnd {
  bool exited = false;
  int status = 0;   // when exited
  int signal = 0;   // the signal that ended it, when it did not exit
};
WorkerEnd wait_for_worker(long id);
// Sends the signal to the worker; false when it is gone.
bool signal_worker(long id, int number);
// Ends a worker at once with the status, running no exit hook.
[[noreturn]] void end_worker(int status);

}  // namespace platform
