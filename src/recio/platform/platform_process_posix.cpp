// POSIX side of platform_process.h.
#include "recio/platform/platform_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace platform {

// Lets a run split its work over forked copies of the process, and answers what a caller asks
// about signals, processors and open files. start_worker pairs each child with a pipe; the
// returned read ends go to wait_for_reports, the ids to signal_worker and wait_for_worker. The
// child leaves through end_worker, which skips exit hooks and so leaves stdio buffers copied by
// fork unflushed.
void end_by_signal(int number) {
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = SIG_DFL;
  sigemptyset(&act.sa_mask);
  ::sigaction(number, &act, nullptr);
  // While blocked, the raised signal would only stay pending and _exit would give a plain status
  // instead.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  ::_exit(128 + number);  // a signal whose default action is not to end the process
}

const char* signal_name(int number) {
  switch (number) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    default: return nullptr;
  }
}

std::size_t open_file_limit() {
  struct rlimit limit;
  // The soft limit counts; unlimited or unreadable becomes 1024, so the result stays finite.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool out_of_handles(int error) { return error == EMFILE || error == ENFILE; }

bool can_start_workers() { return true; }

std::size_t processors_available() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pinned to 2 of 8 processors, the process gets 2, not 8.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

Worker start_worker() {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    // The closes may overwrite errno, which must still tell why fork failed.
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    errno = error;
    return {};
  }
  // Each side closes the end it does not use: a reader sees the end of the reports only once no
  // write end is open.
  if (pid == 0) {
    ::close(ends[0]);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return {0, ends[1]};
  }
  ::close(ends[1]);
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  return {static_cast<long>(pid), ends[0]};
}

bool wait_for_reports(const Handle* handles, std::size_t count, int timeout_ms, bool* ready) {
  std::vector<pollfd> polled(count);
  for (std::size_t i = 0; i < count; ++i) polled[i] = {handles[i], POLLIN, 0};
  const int n = ::poll(polled.data(), static_cast<nfds_t>(count), timeout_ms);
  // Any event counts, not just POLLIN: a closed write end may show only as POLLHUP. On a timeout n
  // is 0 and every entry is false.
  for (std::size_t i = 0; i < count; ++i) ready[i] = n > 0 && polled[i].revents != 0;
  return n >= 0;
}

WorkerEnd wait_for_worker(long id) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(static_cast<pid_t>(id), &status, 0);
  } while (got < 0 && errno == EINTR);
  WorkerEnd end;
  if (got < 0) {
    // No status could be collected, for instance for an id already waited for; 255 keeps this from
    // looking like success.
    end.exited = true;
    end.status = 255;
  } else if (WIFEXITED(status)) {
    end.exited = true;
    end.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

bool signal_worker(long id, int number) { return ::kill(static_cast<pid_t>(id), number) == 0; }

void end_worker(int status) { ::_exit(status); }

}  // namespace platform
