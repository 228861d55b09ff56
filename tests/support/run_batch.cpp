#include "support/run_batch.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef OBJHIST_ALL_BINARY
#error "OBJHIST_ALL_BINARY must name the built objhist-all"
#endif
#ifndef OBJHIST_E2E_WRAPPER
#define OBJHIST_E2E_WRAPPER ""
#endif
#ifndef OBJHIST_SOURCE_DIR
#error "OBJHIST_SOURCE_DIR must name the top of the source tree"
#endif

namespace testing_support {
namespace {

constexpr uid_t unprivileged_id = 65534;

// A copy of objhist-all that the unprivileged user can reach, whatever the
// permissions of the build tree; removed when the tests end.
class ReachableCopy {
 public:
  ReachableCopy() {
    char dir[] = "/tmp/objhist-all-bin-XXXXXX";
    if (!::mkdtemp(dir)) fail("mkdtemp");
    dir_ = dir;
    ::chmod(dir_.c_str(), 0755);
    path_ = dir_ + "/objhist-all";
    std::ifstream in(OBJHIST_ALL_BINARY, std::ios::binary);
    std::ofstream out(path_, std::ios::binary);
    out << in.rdbuf();
    out.close();
    ::chmod(path_.c_str(), 0755);
  }
  ~ReachableCopy() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  static void fail(const char* what) { throw std::runtime_error(what); }
  std::string dir_;
  std::string path_;
};

struct Child {
  bool unprivileged = false;
  std::string binary;
  std::vector<std::string> wrapper;
  std::vector<std::string> arguments;
  std::string input;
  long long file_size_limit = -1;
  long open_file_limit = -1;
  std::function<void(pid_t)> after_start;
};

void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

[[noreturn]] void exec_child(const CaseDir& dir, const Child& c, int in_fd, int out_fd, int err_fd) {
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    ::signal(s, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (c.file_size_limit >= 0) {
    struct rlimit fs{static_cast<rlim_t>(c.file_size_limit), static_cast<rlim_t>(c.file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &fs);
  }
  ::dup2(in_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  if (c.open_file_limit >= 0) {
    struct rlimit files{static_cast<rlim_t>(c.open_file_limit), static_cast<rlim_t>(c.open_file_limit)};
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
  if (c.unprivileged && (::setgroups(0, nullptr) != 0 ||
                         ::setresgid(unprivileged_id, unprivileged_id, unprivileged_id) != 0 ||
                         ::setresuid(unprivileged_id, unprivileged_id, unprivileged_id) != 0))
    ::_exit(125);
  std::vector<std::string> words = c.wrapper;
  words.push_back(c.binary);
  words.insert(words.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

BatchRunResult run_child(const CaseDir& dir, const Child& c) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    fail("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) exec_child(dir, c, in_pipe[0], out_pipe[1], err_pipe[1]);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (c.after_start) c.after_start(pid);
  // The input is a few bytes: the pipe takes them at once.
  if (!c.input.empty() && ::write(in_pipe[1], c.input.data(), c.input.size()) < 0) {
  }
  ::close(in_pipe[1]);

  BatchRunResult r;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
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
  r.exited = WIFEXITED(status);
  r.exit_code = r.exited ? WEXITSTATUS(status) : -1;
  r.signaled = WIFSIGNALED(status);
  r.signal = r.signaled ? WTERMSIG(status) : 0;
  r.peak_kib = usage.ru_maxrss;
  return r;
}

}  // namespace

std::string objhist_all_path() { return OBJHIST_ALL_BINARY; }

bool runs_wrapped() { return std::string(OBJHIST_E2E_WRAPPER).find_first_not_of(' ') != std::string::npos; }

std::string source_file(const std::string& path) {
  std::ifstream in(std::string(OBJHIST_SOURCE_DIR) + "/" + path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

BatchRunResult run_objhist_all(const CaseDir& dir, const BatchRunOptions& options) {
  Child c;
  c.binary = OBJHIST_ALL_BINARY;
  std::istringstream wrapper(OBJHIST_E2E_WRAPPER);
  for (std::string word; wrapper >> word;) c.wrapper.push_back(word);
  c.arguments = options.arguments;
  c.file_size_limit = options.file_size_limit;
  c.open_file_limit = options.open_file_limit;
  c.after_start = options.after_start;
  if (options.unprivileged) {
    static const ReachableCopy copy;
    c.binary = copy.path();
    c.unprivileged = true;
  }
  return run_child(dir, c);
}

BatchRunResult run_words(const CaseDir& dir, const std::vector<std::string>& words) {
  Child c;
  c.binary = words.at(0);
  c.arguments.assign(words.begin() + 1, words.end());
  return run_child(dir, c);
}

std::vector<RunResult> run_objhist_for_each(const CaseDir& dir, const std::vector<int>& objects) {
  std::vector<RunResult> results;
  for (const int object : objects) {
    Child c;
    c.binary = objhist_path();
    c.input = std::to_string(object) + "\n";
    results.push_back(run_child(dir, c));
  }
  return results;
}

}  // namespace testing_support
