// The process-wide settings that a program sees by number: the end of the
// process by a signal number, and how many files the process may hold open
// (for objhist-all, which writes many history files at once).
#pragma once

#include <cstddef>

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

}  // namespace platform
