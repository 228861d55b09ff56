// Windows side of platform_process.h: there is no file size signal, and the
// C runtime holds up to 512 low-level handles by default.
#include "recio/platform/platform_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace platform {

void end_by_signal(int number) {
  std::signal(number, SIG_DFL);
  std::raise(number);
  std::_Exit(3);
}

const char* signal_name(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGTERM: return "SIGTERM";
    case SIGBREAK: return "SIGBREAK";
    default: return nullptr;
  }
}

std::size_t open_file_limit() { return 512; }

bool out_of_handles(int error) { return error == EMFILE || error == ENFILE; }

// No means here to start a copy of the process: one worker does the run.
bool can_start_workers() { return false; }
std::size_t processors_available() { return 1; }
Worker start_worker() {
  errno = ENOSYS;
  return {};
}
bool wait_for_reports(const Handle*, std::size_t count, int, bool* ready) {
  for (std::size_t i = 0; i < count; ++i) ready[i] = false;
  return false;
}
WorkerEnd wait_for_worker(long) { return {true, 255, 0}; }
bool signal_worker(long, int) { return false; }
void end_worker(int status) { std::_Exit(status); }

}  // namespace platform
