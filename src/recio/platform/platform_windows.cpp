// Windows side of the platform layer, on the C runtime's low-level I/O
// (MinGW-w64 or MSVC).
//
// Files are opened in binary mode: the tool's own buffering assembles the
// records, writes the CR LF record end itself and folds CR LF and 0x1A on
// reading, so the runtime must not translate anything.  Standard input and
// standard output are switched to binary mode for the same reason.  Standard
// error stays in the runtime's text mode: the failure report and the signal
// texts end their lines with LF, which the runtime writes as CR LF there.
#include "recio/platform/platform.h"
#include "recio/platform/platform_process.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cctype>
#include <string>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

const char* const line_end = "\r\n";
const std::size_t line_end_length = 2;

Handle standard_input() {
  _setmode(0, _O_BINARY);
  return 0;
}

Handle standard_output() {
  _setmode(1, _O_BINARY);
  return 1;
}

Handle standard_error() { return 2; }

// A standard handle that the process was started without is put on the null
// device, so that it reads an empty input and takes whatever is written.
void occupy_closed_standard_handles() {
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    const HANDLE given = ::GetStdHandle(which[fd]);
    if (given != nullptr && given != INVALID_HANDLE_VALUE) continue;
    const int opened = ::_open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (opened >= 0 && opened != fd) {
      ::_dup2(opened, fd);
      ::_close(opened);
    }
  }
}

static Handle open_with(const char* name, int flags) {
  return ::_open(name, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

Handle open_for_update(const char* name) { return open_with(name, _O_RDWR); }
Handle open_for_reading(const char* name) { return open_with(name, _O_RDONLY); }
Handle create_for_writing(const char* name) {
  return open_with(name, _O_WRONLY | _O_CREAT | _O_EXCL);
}
Handle create_for_reading(const char* name) {
  return open_with(name, _O_RDONLY | _O_CREAT | _O_EXCL);
}

Handle create_temporary_file() {
  char dir[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD length = ::GetTempPathA(sizeof dir, dir);
  if (length == 0 || length > MAX_PATH || ::GetTempFileNameA(dir, "obj", 0, name) == 0) {
    errno = ENOENT;
    return no_handle;
  }
  return ::_open(name, _O_RDWR | _O_TRUNC | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
}

bool names_directory(const char* name) {
  struct _stat64 st;
  return ::_stat64(name, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

bool handle_is_directory(Handle h) {
  struct _stat64 st;
  return ::_fstat64(h, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

// The lock of lock_exclusively: one byte far past any end of file.  A lock
// on Windows keeps every other process from the bytes it covers, so the
// lock of a run covers none that a file holds: other programs still read
// a history file while a run appends to it.
static OVERLAPPED lock_place() {
  OVERLAPPED at;
  std::memset(&at, 0, sizeof at);
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  return at;
}

// The volume and file index of a file that exists; the name, made whole,
// of one that is missing.
std::string file_identity(const char* name) {
  const HANDLE h = ::CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (known)
      return "file " + std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
             std::to_string(info.nFileIndexLow);
  }
  char whole[MAX_PATH];
  const DWORD n = ::GetFullPathNameA(name, MAX_PATH, whole, nullptr);
  std::string path = n > 0 && n < MAX_PATH ? std::string(whole, n) : std::string(name);
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "missing " + path;
}

bool close_handle(Handle h) {
  if (h < 0) return true;
  // The system drops a closed file's locks only in its own time: a waiting
  // run goes on at once.
  OVERLAPPED at = lock_place();
  const auto os_handle = reinterpret_cast<HANDLE>(::_get_osfhandle(h));
  if (os_handle != INVALID_HANDLE_VALUE) ::UnlockFileEx(os_handle, 0, 1, 0, &at);
  return ::_close(h) == 0;
}

// The low-level calls take an unsigned int count.
static unsigned int clamp_count(std::size_t size) {
  return size > static_cast<std::size_t>(INT_MAX) ? static_cast<unsigned int>(INT_MAX)
                                                   : static_cast<unsigned int>(size);
}

// Windows has no interrupted system calls.  The console delivers an
// interrupt (Ctrl-C) or a break (Ctrl-Break) on a thread of its own while the
// run may be blocked in a read; the handler wrapper below counts each signal
// and cancels that read, and a read that comes back empty or failed after a
// signal is reported as interrupted, so the run acts on the recorded signal
// before it reads again.
static std::atomic<unsigned> signals_seen{0};
static HANDLE signal_event = nullptr;  // set by every recorded signal
static DWORD main_thread_id = 0;
static HANDLE main_thread = nullptr;

std::int64_t read_some(Handle h, void* into, std::size_t size) {
  const unsigned before = signals_seen.load();
  const int n = ::_read(h, into, clamp_count(size));
  if (n > 0) return n;
  const int error = errno;
  if (signal_event != nullptr && signals_seen.load() == before && ::_isatty(h)) {
    // A console read broken by Ctrl-C returns before the handler thread has
    // run: give the handler a moment to record the signal.
    ::WaitForSingleObject(signal_event, 100);
  }
  if (signals_seen.load() != before) {
    errno = EINTR;
    return -1;
  }
  errno = error;
  return n;
}

std::int64_t write_some(Handle h, const void* from, std::size_t size) {
  return ::_write(h, from, clamp_count(size));
}

bool interrupted(int error) { return error == EINTR; }

std::int64_t position(Handle h) { return ::_lseeki64(h, 0, SEEK_CUR); }
std::int64_t move_to(Handle h, std::int64_t offset) { return ::_lseeki64(h, offset, SEEK_SET); }
std::int64_t move_to_end(Handle h) { return ::_lseeki64(h, 0, SEEK_END); }

bool cut_to_length(Handle h, std::int64_t length) { return ::_chsize_s(h, length) == 0; }

bool is_terminal(Handle h) { return ::_isatty(h) != 0; }

bool ends_with_line_feed(Handle h, std::int64_t length) {
  if (length <= 0) return true;
  const auto os_handle = reinterpret_cast<HANDLE>(::_get_osfhandle(h));
  if (os_handle == INVALID_HANDLE_VALUE) return true;
  // An overlapped read at the byte's offset leaves the handle's position
  // alone only on a handle opened for overlapped I/O: the position is kept
  // and set back instead.
  const std::int64_t at = ::_lseeki64(h, 0, SEEK_CUR);
  char last = '\n';
  OVERLAPPED place = {};
  place.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(length - 1) & 0xFFFFFFFFu);
  place.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(length - 1) >> 32);
  DWORD got = 0;
  const bool read = ::ReadFile(os_handle, &last, 1, &got, &place) && got == 1;
  if (at >= 0) ::_lseeki64(h, at, SEEK_SET);
  return !read || last == '\n';
}

bool lock_exclusively(Handle h) {
  const auto os_handle = reinterpret_cast<HANDLE>(::_get_osfhandle(h));
  if (os_handle == INVALID_HANDLE_VALUE) return false;
  const unsigned before = signals_seen.load();
  OVERLAPPED at = lock_place();
  if (::LockFileEx(os_handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return true;
  // The signal wrapper cancels the wait of a recorded signal.
  if (signals_seen.load() != before) errno = EINTR;
  return false;
}

bool lock_if_free(Handle h) {
  const auto os_handle = reinterpret_cast<HANDLE>(::_get_osfhandle(h));
  if (os_handle == INVALID_HANDLE_VALUE) return true;
  OVERLAPPED at = lock_place();
  if (::LockFileEx(os_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  return ::GetLastError() != ERROR_LOCK_VIOLATION;
}

// The tool's handler of each signal number the wrapper serves.
static SignalHandler handlers[NSIG] = {};

static void recording_wrapper(int number) {
  // The runtime resets a signal to its default action before calling the
  // handler: install the wrapper again so that a second signal is recorded
  // as well.
  ::signal(number, recording_wrapper);
  if (number > 0 && number < NSIG && handlers[number] != nullptr) handlers[number](number);
  signals_seen.fetch_add(1);
  if (signal_event != nullptr) ::SetEvent(signal_event);
  if (main_thread != nullptr && ::GetCurrentThreadId() != main_thread_id) ::CancelSynchronousIo(main_thread);
}

static void prepare_signal_delivery() {
  if (signal_event != nullptr) return;
  signal_event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  main_thread_id = ::GetCurrentThreadId();
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &main_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
}

// The runtime knows no disposition inherited from the parent: a process
// starts with every signal at its default action.  A console whose parent
// made it ignore Ctrl-C (SetConsoleCtrlHandler(NULL, TRUE), inherited by
// child processes) never passes the interrupt to any handler, so an
// interrupt ignored at start stays ignored without the tool's help.  What is
// left to test is the runtime's own disposition.
bool signal_ignored_at_start(Signal s) {
  const int number = signal_number(s);
  if (number < 0) return false;
  const auto old = ::signal(number, SIG_IGN);
  ::signal(number, old);
  return old == SIG_IGN;
}

// There is no SA_RESTART question here: the runtime has no interrupted system
// calls, so every handler goes through the wrapper, and the wrapper's read
// cancellation gives the recorded signals the effect of a call that is not
// restarted.
void install_handler(Signal s, SignalHandler handler, bool /*restart_calls*/) {
  const int number = signal_number(s);
  if (number < 0) return;
  prepare_signal_delivery();
  handlers[number] = handler;
  ::signal(number, recording_wrapper);
  if (s == Signal::termination) {
    // Ctrl-Break, and the request that another process sends a console
    // group with GenerateConsoleCtrlEvent, is the termination request here.
    handlers[SIGBREAK] = handler;
    ::signal(SIGBREAK, recording_wrapper);
  }
}

SignalNumbers quietly_ending_signals() { return {nullptr, 0}; }
bool number_ignored_at_start(int) { return false; }
void install_handler_for(int, SignalHandler, bool) {}

void restore_default_abort() { ::signal(SIGABRT, SIG_DFL); }

// No file size limit here, and no hangup signal.
void ignore_file_size_signal() {}

void end_by_signal(Signal s) {
  const int number = signal_number(s);
  if (number > 0) end_by_signal(number);
  std::_Exit(1);
}

// The runtime's abort writes no core file.
void prevent_core_file() {}

}  // namespace platform
