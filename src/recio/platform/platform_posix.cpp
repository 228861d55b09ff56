// POSIX side of the platform layer.
#include "recio/platform/platform.h"
#include "recio/platform/platform_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform {

const char* const line_end = "\n";
const std::size_t line_end_length = 1;

Handle standard_input() { return STDIN_FILENO; }
Handle standard_output() { return STDOUT_FILENO; }
Handle standard_error() { return STDERR_FILENO; }

// Standard input is read from the null device, standard output and standard
// error are written to it.  Where there is no null device the root directory
// holds the number: nothing can be written through it.
void occupy_closed_standard_handles() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) opened = ::open("/", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

static Handle open_with(const char* name, int flags) { return ::open(name, flags | O_CLOEXEC, 0666); }

Handle open_for_update(const char* name) { return open_with(name, O_RDWR); }
Handle open_for_reading(const char* name) { return open_with(name, O_RDONLY); }
Handle create_for_writing(const char* name) {
  return open_with(name, O_WRONLY | O_CREAT | O_EXCL);
}
Handle create_for_reading(const char* name) {
  return open_with(name, O_RDONLY | O_CREAT | O_EXCL);
}

Handle create_temporary_file() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/objhist-all-XXXXXX";
  const int h = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (h < 0) return no_handle;
  ::unlink(pattern.c_str());
  return h;
}

bool names_directory(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

static std::string device_and_number(const struct stat& st) {
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

std::string file_identity(const char* name) {
  std::string path = name;
  struct stat st;
  // A symbolic link to a missing file makes that file when it is opened:
  // follow such links to the name that would be made.
  for (int hops = 0; hops < 40; ++hops) {
    if (::stat(path.c_str(), &st) == 0) return "file " + device_and_number(st);
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) break;
    std::string next(target, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = next;
  }
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (::stat(directory.c_str(), &st) == 0) return "missing " + device_and_number(st) + " " + base;
  return "missing " + path;
}

bool handle_is_directory(Handle h) {
  struct stat st;
  return ::fstat(h, &st) == 0 && S_ISDIR(st.st_mode);
}

// A close interrupted by a signal has closed the handle on Linux and on the
// BSDs; it is not made again, and the interruption is no error of the file.
bool close_handle(Handle h) {
  if (h < 0) return true;
  return ::close(h) == 0 || errno == EINTR;
}

std::int64_t read_some(Handle h, void* into, std::size_t size) {
  return ::read(h, into, size);
}

std::int64_t write_some(Handle h, const void* from, std::size_t size) {
  return ::write(h, from, size);
}

bool interrupted(int error) { return error == EINTR; }

std::int64_t position(Handle h) { return ::lseek(h, 0, SEEK_CUR); }
std::int64_t move_to(Handle h, std::int64_t offset) { return ::lseek(h, offset, SEEK_SET); }
std::int64_t move_to_end(Handle h) { return ::lseek(h, 0, SEEK_END); }

bool cut_to_length(Handle h, std::int64_t length) {
  int rc;
  do {
    rc = ::ftruncate(h, length);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool is_terminal(Handle h) { return ::isatty(h) == 1; }

bool ends_with_line_feed(Handle h, std::int64_t length) {
  if (length <= 0) return true;
  char last = '\n';
  ssize_t n;
  do {
    n = ::pread(h, &last, 1, static_cast<off_t>(length - 1));
  } while (n < 0 && errno == EINTR);
  return n != 1 || last == '\n';
}

// flock: the lock belongs to the open file, whatever name (or link) it was
// opened by, and ends with its last handle, or with the process.
bool lock_exclusively(Handle h) { return ::flock(h, LOCK_EX) == 0; }
bool lock_if_free(Handle h) { return ::flock(h, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

static void set_disposition(int number, void (*disposition)(int)) {
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = disposition;
  sigemptyset(&act.sa_mask);
  ::sigaction(number, &act, nullptr);
}

bool signal_ignored_at_start(Signal s) { return number_ignored_at_start(signal_number(s)); }

void install_handler(Signal s, SignalHandler handler, bool restart_calls) {
  install_handler_for(signal_number(s), handler, restart_calls);
}

static const int quiet_ends[] = {SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

SignalNumbers quietly_ending_signals() { return {quiet_ends, sizeof quiet_ends / sizeof quiet_ends[0]}; }

bool number_ignored_at_start(int number) {
  struct sigaction old;
  if (::sigaction(number, nullptr, &old) != 0) return false;
  return old.sa_handler == SIG_IGN;
}

void install_handler_for(int number, SignalHandler handler, bool restart_calls) {
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  act.sa_flags = restart_calls ? SA_RESTART : 0;
  ::sigaction(number, &act, nullptr);
}

void restore_default_abort() { set_disposition(SIGABRT, SIG_DFL); }

void ignore_file_size_signal() { set_disposition(SIGXFSZ, SIG_IGN); }

void end_by_signal(Signal s) { end_by_signal(signal_number(s)); }

// A limit of 0 keeps the core file away; on Linux a process that may not be
// dumped gives none to a core handler (core_pattern "|...") either.
void prevent_core_file() {
  struct rlimit core;
  if (::getrlimit(RLIMIT_CORE, &core) == 0) {
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
  }
#ifdef __linux__
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace platform
