// The part of the platform layer that standard C gives both sides alike:
// system error numbers and their texts, signal numbers, the exit hook and
// the two ends of the process.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "recio/platform/platform.h"

namespace platform {

int last_error() { return errno; }
void set_last_error(int error) { errno = error; }
int error_is_a_directory() { return EISDIR; }
int error_no_space() { return ENOSPC; }
int error_no_such_file() { return ENOENT; }
int error_file_exists() { return EEXIST; }
const char* error_text(int error) { return std::strerror(error); }

int signal_number(Signal s) {
  switch (s) {
    case Signal::floating_point: return SIGFPE;
    case Signal::abort: return SIGABRT;
    case Signal::interrupt: return SIGINT;
    case Signal::termination: return SIGTERM;
    case Signal::hangup:
#ifdef SIGHUP
      return SIGHUP;
#else
      return -1;  // no such signal here
#endif
    case Signal::ending_quietly: return -1;  // a kind of signals, not one
  }
  return SIGTERM;
}

Signal signal_of(int number) {
  switch (number) {
    case SIGFPE: return Signal::floating_point;
    case SIGABRT: return Signal::abort;
    case SIGINT: return Signal::interrupt;
#ifdef SIGHUP
    case SIGHUP: return Signal::hangup;
#endif
    default: {
      const SignalNumbers quiet = quietly_ending_signals();
      for (std::size_t i = 0; i < quiet.count; ++i)
        if (quiet.numbers[i] == number) return Signal::ending_quietly;
      return Signal::termination;  // SIGTERM, and SIGBREAK on Windows
    }
  }
}

void register_exit_hook(void (*hook)()) { std::atexit(hook); }

void exit_process(int status) { std::exit(status); }

void abnormal_end() {
  prevent_core_file();
  restore_default_abort();
  std::abort();
}

}  // namespace platform
