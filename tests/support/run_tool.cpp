#include "support/run_tool.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef OBJHIST_BINARY
#error "OBJHIST_BINARY must name the built tool"
#endif
// Words run before the tool, separated by blanks (e.g. "wine64" for a
// Windows build); empty for a native build.
#ifndef OBJHIST_E2E_WRAPPER
#define OBJHIST_E2E_WRAPPER ""
#endif

namespace testing_support {
namespace {

constexpr uid_t unprivileged_id = 65534;

// Reads errno, so call it straight after the call that failed, before anything else can change the
// value.
void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// lstat does not follow symbolic links, so a link is unlinked and its target left alone. Errors
// are passed over because destructors call this, and an exception leaving a destructor would end
// the test process.
void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  // A case may have taken away the owner's permissions, which listing the directory and unlinking
  // its entries need, so they are given back first.
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        remove_tree(path + "/" + name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// Temporary files go where TMPDIR says, /tmp when it is unset or empty.
std::string temp_root() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::string make_dir_under(const std::string& parent, const char* pattern, unsigned mode) {
  std::string templ = parent + "/" + pattern;
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) fail("mkdtemp");
  ::chmod(buf.data(), mode);
  return buf.data();
}

// The test process's own directory under TMPDIR, which holds its case
// directories and the copies of binaries for the unprivileged user, and goes
// when the process ends.  TMPDIR may be closed to that user (mktemp -d makes
// a directory of mode 0700), and the suite leaves its mode alone: a run as
// that user is started in its case directory and reaches the copies by
// relative names ("../bin-XXXXXX/objhist"), which search only this directory
// (mode 0711) on the way.  "tmp" in it, open to all, is that user's TMPDIR
// (valgrind keeps files of its own there).
class SuiteDir {
 public:
  SuiteDir() : path_(make_dir_under(temp_root(), "objhist-test-XXXXXX", 0711)) {
    if (::mkdir(tmp().c_str(), 0700) != 0 || ::chmod(tmp().c_str(), 01777) != 0) fail("mkdir");
  }
  ~SuiteDir() { remove_tree(path_); }
  SuiteDir(const SuiteDir&) = delete;
  SuiteDir& operator=(const SuiteDir&) = delete;
  const std::string& path() const { return path_; }
  std::string tmp() const { return path_ + "/tmp"; }

 private:
  std::string path_;
};

const SuiteDir& suite_dir() {
  static const SuiteDir dir;
  return dir;
}

std::string make_temp_dir(const char* pattern) { return make_dir_under(suite_dir().path(), pattern, 0755); }

// The name by which a run in the directory dir reaches path, relative when
// both are in the suite's directory.
std::string reached_from(const std::string& dir, const std::string& path) {
  const std::string suite = suite_dir().path() + "/";
  if (dir.rfind(suite, 0) != 0 || path.rfind(suite, 0) != 0) return path;
  std::string up = "../";
  for (std::size_t i = suite.size(); i < dir.size(); ++i) {
    if (dir[i] == '/' && i + 1 < dir.size()) up += "../";
  }
  return up + path.substr(suite.size());
}

// Whether this process may become the unprivileged user (as root), tried
// once in a child that does just that.
bool may_switch_user() {
  static const bool may = [] {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      const bool switched = ::setgroups(0, nullptr) == 0 &&
                            ::setresgid(unprivileged_id, unprivileged_id, unprivileged_id) == 0 &&
                            ::setresuid(unprivileged_id, unprivileged_id, unprivileged_id) == 0;
      ::_exit(switched ? 0 : 1);
    }
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return may;
}

// A copy of a binary that the unprivileged user can reach, in a directory
// of its own that goes when the test process ends, whatever its cases gave.
class ReachableCopy {
 public:
  explicit ReachableCopy(const std::string& binary)
      : dir_(make_temp_dir("bin-XXXXXX")), path_(dir_ + "/" + binary.substr(binary.rfind('/') + 1)) {
    std::ifstream in(binary, std::ios::binary);
    std::ofstream out(path_, std::ios::binary);
    out << in.rdbuf();
    out.close();
    ::chmod(path_.c_str(), 0755);
  }
  ~ReachableCopy() { remove_tree(dir_); }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  // Must stay declared before path_, whose initializer uses it.
  std::string dir_;
  std::string path_;
};

// Runs program in dir; as the unprivileged user when switch_user says so,
// with its TMPDIR at tmpdir.
[[noreturn]] void exec_child(const CaseDir& dir, const std::string& program, const RunOptions& o, bool switch_user,
                             const std::string& tmpdir, int in_fd, int out_fd, int err_fd) {
  // Default dispositions and an empty mask, whatever the test runner has.
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    ::signal(s, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (o.ignore_interrupt) ::signal(SIGINT, SIG_IGN);
  if (o.ignore_hangup) ::signal(SIGHUP, SIG_IGN);
  if (o.ignore_file_size_signal) ::signal(SIGXFSZ, SIG_IGN);
  for (const int s : o.ignored_signals) ::signal(s, SIG_IGN);
  struct rlimit core{0, 0};
  if (o.core_files && ::getrlimit(RLIMIT_CORE, &core) == 0) core.rlim_cur = core.rlim_max;
  ::setrlimit(RLIMIT_CORE, &core);
  if (o.file_size_limit >= 0) {
    struct rlimit fs{static_cast<rlim_t>(o.file_size_limit), static_cast<rlim_t>(o.file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &fs);
  }
  if (!o.output_file.empty()) {
    out_fd = ::open(o.output_file.c_str(), O_WRONLY | O_CLOEXEC);
    if (out_fd < 0) ::_exit(126);
  }
  ::dup2(in_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  for (const int fd : o.closed_descriptors) ::close(fd);
  if (o.open_file_limit >= 0) {
    struct rlimit files{static_cast<rlim_t>(o.open_file_limit), static_cast<rlim_t>(o.open_file_limit)};
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
  if (switch_user) {
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(unprivileged_id, unprivileged_id, unprivileged_id) != 0 ||
        ::setresuid(unprivileged_id, unprivileged_id, unprivileged_id) != 0)
      ::_exit(125);
  }
  for (const auto& [k, v] : o.environment) ::setenv(k.c_str(), v.c_str(), 1);
  std::vector<std::string> words = o.wrapper;
  words.push_back(program);
  words.insert(words.end(), o.arguments.begin(), o.arguments.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Last, so that the test's own code in the child does not meet it.
  if (o.address_space_limit >= 0) {
    struct rlimit as{static_cast<rlim_t>(o.address_space_limit), static_cast<rlim_t>(o.address_space_limit)};
    ::setrlimit(RLIMIT_AS, &as);
  }
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// Whether OBJHIST_BINARY names a Windows build (ends in ".exe", in any case),
// known when this file is compiled so that the constants below are fixed
// before any test's own constants are built from them.
constexpr bool names_windows_build(const char* binary) {
  std::size_t size = 0;
  while (binary[size] != '\0') ++size;
  // Keeps tail from pointing before the string. For "tool.EXE" the size is 8, tail starts at index
  // 4 and ".EXE" matches.
  if (size < 4) return false;
  const char* tail = binary + size - 4;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'e' && lower(tail[2]) == 'x' && lower(tail[3]) == 'e';
}
constexpr bool windows_build = names_windows_build(OBJHIST_BINARY);

}  // namespace

const char* const dialogue = windows_build ? " Este programa lee los archivos orbitas.sal\r\n"
                                             " y encuent.sal\r\n"
                                             "\r\n"
                                             " Ingrese el numero de objeto\r\n"
                                           : " Este programa lee los archivos orbitas.sal\n"
                                             " y encuent.sal\n"
                                             "\n"
                                             " Ingrese el numero de objeto\n";

const char* const orbit_header_text = "         t          a          e      i     nodo  argper anomed  obj";
const char* const encounter_header_text = "        t enc  Dm/R  Vp(K/s)  energ   Pla  Par";

const char* record_end() { return windows_build ? "\r\n" : "\n"; }

std::string records(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + record_end();
  return out;
}

std::string text_records(const std::string& text_with_lf) {
  std::string out;
  // The text must hold bare LFs: a CR already before an LF is copied too, so on a Windows build
  // "\r\n" would become "\r\r\n".
  for (const char c : text_with_lf) {
    if (c == '\n') out += record_end();
    else out += c;
  }
  return out;
}

bool ended_abnormally(const RunResult& r) {
  // Under wine a signal means that wine itself, or the harness's time limit,
  // ended the run, which is not the tool's own end.
  if (windows_build) return r.exited && r.exit_code != 0 && r.exit_code != 1;
  return r.signaled && r.signal == SIGABRT;
}

CaseDir::CaseDir() : path_(make_temp_dir("case-XXXXXX")) {}
CaseDir::~CaseDir() { remove_tree(path_); }

void CaseDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + file(name));
}

std::string CaseDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream s;
  if (in) {
    s << in.rdbuf();
    return s.str();
  }
  // A file of a mode that refuses its owner (000), read as root reads it:
  // with the owner's read right for the reading alone.
  struct stat st;
  if (::stat(file(name).c_str(), &st) != 0 || (st.st_mode & S_IRUSR) != 0 ||
      ::chmod(file(name).c_str(), (st.st_mode & 07777) | S_IRUSR) != 0)
    throw std::runtime_error("cannot read " + file(name));
  in.open(file(name), std::ios::binary);
  if (in) s << in.rdbuf();
  ::chmod(file(name).c_str(), st.st_mode & 07777);
  if (!in) throw std::runtime_error("cannot read " + file(name));
  return s.str();
}

// lstat looks at the entry itself, so a symbolic link whose target is missing still counts as
// existing.
bool CaseDir::exists(const std::string& name) const {
  struct stat st;
  return ::lstat(file(name).c_str(), &st) == 0;
}

std::vector<std::string> CaseDir::names() const {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(path_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting lets a case compare the list directly.
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, std::string> CaseDir::contents() const {
  std::map<std::string, std::string> out;
  for (const auto& name : names()) {
    struct stat st;
    ::lstat(file(name).c_str(), &st);
    // Whatever is neither a link nor a directory is opened and read, so a FIFO here would hold the
    // call until a writer opens it.
    if (S_ISLNK(st.st_mode)) out[name] = "<link>";
    else if (S_ISDIR(st.st_mode)) out[name] = "<dir>";
    else out[name] = read(name);
  }
  return out;
}

void CaseDir::make_directory(const std::string& name) const {
  if (::mkdir(file(name).c_str(), 0755) != 0) fail("mkdir");
}

void CaseDir::symlink(const std::string& target, const std::string& name) const {
  if (::symlink(target.c_str(), file(name).c_str()) != 0) fail("symlink");
}

void CaseDir::chmod(const std::string& name, unsigned mode) const {
  if (::chmod(file(name).c_str(), mode) != 0) fail("chmod");
}

void CaseDir::give_to_unprivileged_user() const {
  if (!runs_switch_user()) return;  // the current user's already
  if (::chown(path_.c_str(), unprivileged_id, unprivileged_id) != 0) fail("chown");
}

RunOptions with_input(const std::string& input) {
  RunOptions o;
  o.input = input;
  return o;
}

std::string objhist_path() { return OBJHIST_BINARY; }

bool running_windows_build() { return windows_build; }

bool running_under_wrapper() { return OBJHIST_E2E_WRAPPER[0] != '\0'; }

bool runs_switch_user() { return may_switch_user(); }

std::string why_permission_cases_cannot_run() {
  if (running_windows_build()) return "file modes and unprivileged runs are POSIX only";
  if (runs_switch_user() || ::geteuid() != 0) return "";
  return "running as root, whom no file mode refuses, without the right to switch to uid " +
         std::to_string(unprivileged_id);
}

bool have_program(const std::string& name) {
  const std::string command = "command -v " + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

namespace {

// Waits until /proc/PID/syscall shows the call, with a first argument of
// first_argument unless that is -1.
// Whether the process sleeps (state S): a process that a write to its pipe
// has woken is runnable (R), though its system call is still the read.
bool sleeping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The process name stands in parentheses and may itself hold blanks or a ')', so the last ')'
  // marks its end. In "42 (a) b) S 1" the state is the character two places after it. An
  // unreadable file leaves line empty and gives false.
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

bool in_call(pid_t pid, long call, long first_argument) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string argument;
  // The file starts with the call number in decimal and its arguments in hexadecimal: "0 0x3 ..."
  // is call 0 with first argument 3. For a process that is not blocked it holds the word
  // "running", which fails to parse as a number and gives false.
  if (!(in >> number >> argument) || number != call) return false;
  return first_argument == -1 || std::strtol(argument.c_str(), nullptr, 16) == first_argument;
}

// The process waits in the call: asleep in it, before and after it is seen.
bool wait_for_call(pid_t pid, long call, long first_argument, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (sleeping(pid) && in_call(pid, call, first_argument) && sleeping(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

namespace {

// The processes that pid started, and theirs, from /proc/PID/task/*/children.
void add_descendants(pid_t pid, std::vector<pid_t>& out) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return;
  std::vector<pid_t> children;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/children");
    for (pid_t child; in >> child;) children.push_back(child);
  }
  ::closedir(d);
  for (const pid_t child : children) {
    // Stopped first, so that it starts no more processes while the rest are found.
    ::kill(child, SIGSTOP);
    out.push_back(child);
    add_descendants(child, out);
  }
}

// Kills the child and everything it started (a wrapper's tool, say), so
// that no process of a run that overran its deadline holds its output open.
void kill_run(pid_t pid) {
  ::kill(pid, SIGSTOP);
  std::vector<pid_t> all;
  add_descendants(pid, all);
  ::kill(pid, SIGKILL);
  for (const pid_t p : all) ::kill(p, SIGKILL);
}

}  // namespace

bool write_all(int fd, const std::string& bytes) {
  // A reader (the tool) that has already ended must not take the test
  // process down with SIGPIPE: it is blocked in this thread for the writes
  // and any that they raised is taken back, so the write fails with EPIPE.
  // The process's dispositions stay as they are.
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // A write may take only part of the bytes, so the next one continues where it stopped.
    done += static_cast<std::size_t>(n);
  }
  const struct timespec no_wait{0, 0};
  // Must come before the old mask is restored, which would deliver a SIGPIPE still pending. The
  // zero timeout makes the call return at once when there is none.
  while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return ok;
}

int open_fifo_for_writing(const std::string& path, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Without a reader, a non-blocking open for writing fails with ENXIO and can be tried again
    // until the deadline, where a blocking one could hang forever. Once open, the flag is cleared
    // so that later writes wait for room in the pipe.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    // Errors other than a missing reader, such as a path that does not exist, end the wait at
    // once.
    if (errno != ENXIO) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

int descriptor_of(pid_t pid, const std::string& path) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  int found = -1;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      char target[PATH_MAX];
      const std::string link = dir + "/" + e->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      // readlink adds no terminating null, so the length comes from n. The comparison is with the
      // path as the kernel reports it, so path must be absolute and free of symbolic links. If
      // several descriptors match, the last one listed wins.
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = std::atoi(e->d_name);
    }
    ::closedir(d);
  }
  return found;
}

bool wait_until_reading(pid_t pid, int fd, int timeout_ms) { return wait_for_call(pid, 0 /* read */, fd, timeout_ms); }

bool wait_until_in_system_call(pid_t pid, long number, int timeout_ms) {
  return wait_for_call(pid, number, -1, timeout_ms);
}

bool waits_in_system_call(pid_t pid, long number, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!wait_until_in_system_call(pid, number, 100)) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (wait_until_in_system_call(pid, number, 1)) return true;
  }
  return false;
}

bool ended_within(pid_t pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size() || line[name_end + 2] == 'Z' ||
        line[name_end + 2] == 'X')
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string why_cores_cannot_be_checked() {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  if (pattern.empty()) return "core_pattern cannot be read or is empty";
  if (pattern[0] == '|') return "core files go to the handler of core_pattern " + pattern + ", not to be fed by tests";
  if (pattern.find('/') != std::string::npos) return "core files go to another directory: core_pattern " + pattern;
  struct rlimit core{};
  if (::getrlimit(RLIMIT_CORE, &core) != 0) return "the limit of core files cannot be read";
  if (core.rlim_max != RLIM_INFINITY && core.rlim_max < (rlim_t{1} << 30))
    return "the hard limit of core files, " + std::to_string(core.rlim_max) + " bytes, may leave no room for one";
  return "";
}

bool take_out_core_files(std::map<std::string, std::string>& files) {
  const std::regex kept(R"((orbitas|encuent)\.sal|(evo|enc)\d{4}\.dat)");
  bool any = false;
  for (auto it = files.begin(); it != files.end();) {
    if (std::regex_match(it->first, kept)) {
      ++it;
    } else {
      any = true;
      it = files.erase(it);
    }
  }
  return any;
}

const std::map<std::string, std::string> core_environment = {{"ASAN_OPTIONS", "disable_coredump=0"}};

const std::vector<RecordedSignal>& recorded_signals() {
  static const std::vector<RecordedSignal> signals = {
      {"Quit", SIGQUIT, "SIGQUIT"},           {"BrokenPipe", SIGPIPE, "SIGPIPE"},
      {"Alarm", SIGALRM, "SIGALRM"},          {"UserSignal1", SIGUSR1, "SIGUSR1"},
      {"UserSignal2", SIGUSR2, "SIGUSR2"},    {"VirtualAlarm", SIGVTALRM, "SIGVTALRM"},
      {"ProfilingAlarm", SIGPROF, "SIGPROF"}, {"CpuTimeLimit", SIGXCPU, "SIGXCPU"},
  };
  return signals;
}

std::ostream& operator<<(std::ostream& os, const RecordedSignal& s) { return os << s.case_name; }

std::vector<std::string> tool_wrapper() {
  std::vector<std::string> words;
  std::istringstream wrapper(OBJHIST_E2E_WRAPPER);
  // Words are split at blanks alone, with no quoting: "valgrind -q" gives two words.
  for (std::string word; wrapper >> word;) words.push_back(word);
  return words;
}

const std::string& reachable_copy(const std::string& binary) {
  // A child only reads the copies, and leaves by exec or _exit, so each is
  // made and removed once, whichever thread of the test runs it first.
  static std::mutex copies_mutex;
  static std::map<std::string, std::unique_ptr<ReachableCopy>> copies;
  const std::lock_guard<std::mutex> lock(copies_mutex);
  // The reference returned below outlives the lock: entries are never erased, and each copy stays
  // in place behind its own pointer until the process ends.
  std::unique_ptr<ReachableCopy>& copy = copies[binary];
  if (!copy) copy = std::make_unique<ReachableCopy>(binary);
  return copy->path();
}

RunResult run_objhist(const CaseDir& dir, const RunOptions& o) {
  RunOptions wrapped = o;
  // The build's words go after those of the case, so {"strace", "-f"} with a build wrapper of
  // "wine64" runs strace -f wine64 and then the tool.
  for (const std::string& word : tool_wrapper()) wrapped.wrapper.push_back(word);
  return run_program(dir, o.unprivileged ? reachable_copy(OBJHIST_BINARY) : std::string(OBJHIST_BINARY), wrapped);
}

RunResult run_program(const CaseDir& dir, const std::string& program, const RunOptions& o) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    fail("pipe");
  const bool switch_user = o.unprivileged && runs_switch_user();
  const std::string path = switch_user ? reached_from(dir.path(), program) : program;
  const std::string tmpdir = switch_user ? reached_from(dir.path(), suite_dir().tmp()) : "";
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) exec_child(dir, path, o, switch_user, tmpdir, in_pipe[0], out_pipe[1], err_pipe[1]);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (o.after_start) o.after_start(pid);

  // Standard input from a thread, so a child that stops reading cannot block us.
  std::mutex input_mutex;
  std::thread feeder([&] {
    const std::lock_guard<std::mutex> lock(input_mutex);
    write_all(in_pipe[1], o.input);
    if (!o.keep_input_open) ::close(in_pipe[1]);
  });
  const std::function<void(const std::string&)> write_input = [&](const std::string& bytes) {
    if (!o.keep_input_open) return;
    const std::lock_guard<std::mutex> lock(input_mutex);
    write_all(in_pipe[1], bytes);
  };
  std::thread signaller;
  if (o.when_waiting_for_input || o.when_waiting_for_input_then_write) {
    signaller = std::thread([&] {
      if (wait_until_reading(pid, 0, 10000)) {
        if (o.when_waiting_for_input) o.when_waiting_for_input(pid);
        if (o.when_waiting_for_input_then_write) o.when_waiting_for_input_then_write(pid, write_input);
      } else {
        ::kill(pid, SIGKILL);
      }
    });
  }

  RunResult r;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  if (!o.output_file.empty()) {
    // The child writes its output elsewhere.
    ::close(out_pipe[0]);
    fds[0].fd = -1;
    --open_count;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.deadline_ms);
  char buf[65536];
  while (open_count > 0) {
    int wait_ms = -1;
    if (o.deadline_ms > 0 && !r.timed_out) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        r.timed_out = true;
        kill_run(pid);
        continue;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX));
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  struct rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  feeder.join();
  if (signaller.joinable()) signaller.join();
  if (o.keep_input_open) ::close(in_pipe[1]);
  r.exited = WIFEXITED(status);
  r.exit_code = r.exited ? WEXITSTATUS(status) : -1;
  r.signaled = WIFSIGNALED(status);
  r.signal = r.signaled ? WTERMSIG(status) : 0;
  r.core_dumped = r.signaled && WCOREDUMP(status);
  r.peak_kib = usage.ru_maxrss;
  if (r.timed_out) {
    r.exited = false;
    r.signaled = false;
  }
  return r;
}

std::string report(const std::string& cause, const std::string& unit_line, const std::string& format,
                   const std::string& direction) {
  // cause and unit_line are whole lines without their ends; format and direction are only the
  // varying parts of theirs.
  std::string out = cause + record_end() + unit_line + record_end();
  if (!format.empty()) out += "last format: " + format + record_end();
  out += "lately " + direction + " sequential formatted external IO" + record_end();
  return out;
}

}  // namespace testing_support
