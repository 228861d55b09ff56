// The record I/O of objhist ends its run with the failure report, or with a
// signal's text when an interrupt or termination was recorded.  objhist-all
// runs the same record I/O for many objects at once: here those ends become
// exceptions that it catches, and the report is kept instead of printed.
#pragma once

#include <cstdint>
#include <string>

namespace batch {

// A failure that the record I/O reported.
struct RecordIoFailure {
  std::string cause;      // the report's cause line, as objhist prints it
  int unit = 0;           // the report's unit
  std::string file;       // that unit's file; empty for a console unit
  // The byte of the unit's file at which the failure was found: the byte
  // that showed it, or the end of the file for an end of file; -1 when the
  // file has no byte positions or was not open.
  std::int64_t place = -1;
};

// A signal that ends the run (an interrupt, a termination request, a hangup
// or another signal that ends a process), recorded by the record I/O's
// handlers.
struct RunInterrupted {
  int signal;
};

// Starts the record I/O as objhist starts it (signal handlers, unit table),
// with its ends turned into the exceptions above.
void start_record_io();

// Throws RunInterrupted when a signal that ends the run has been
// recorded.
void check_for_signal();

}  // namespace batch
