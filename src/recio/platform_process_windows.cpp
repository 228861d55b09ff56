// Windows side of platform_process.h: there is no file size signal, and the
// C runtime holds up to 512 low-level handles by default.
#include "recio/platform_process.h"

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

}  // namespace platform
