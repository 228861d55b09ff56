// Whole runs of the built objhist over arbitrary listings: one child process
// per input, in a fresh case directory.
//
// Input: parts parted by NUL bytes: standard input, the orbit listing
// orbitas.sal, the encounter listing encuent.sal, and the earlier bytes of
// both history files of the object that standard input names.  A part that
// is missing leaves its file absent; the rest after a fourth NUL is unused.
//
// Properties:
// - the run ends in one of the tool's four ways: status 0 with nothing on
//   standard error; status 1 with "Interrupt" or "Killed"; the abnormal end
//   (SIGABRT) with a well-formed failure report of 3 or 4 lines; never a
//   hang, another status or another signal (a sanitizer's report included);
// - standard output is the dialogue, whole, whatever the end;
// - a history file keeps its earlier bytes and grows only by whole records
//   (after a line end of its own when its last line had none):
//   the pass's header record, then records of 68 (orbit) or 46 (encounter)
//   characters and a line end, each of the field characters, naming the
//   object; after status 0 both history files have their header record;
// - the listings are never changed (a missing one may be created empty), and
//   no other file appears;
// - the values are those of the listings: the same run of the tool built to
//   take every list read a character at a time (objhist_reference), in a
//   directory of its own laid out alike, ends the same way and leaves the
//   same bytes on standard output, standard error and in every file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"

#if !defined(OBJHIST_BINARY) || !defined(OBJHIST_REFERENCE_BINARY)
#error "OBJHIST_BINARY and OBJHIST_REFERENCE_BINARY must name the built tool and its reference build"
#endif

extern char** environ;

using namespace fuzz_support;

namespace {

constexpr int child_seconds = 20;

const char* const dialogue =
    " Este programa lee los archivos orbitas.sal\n"
    " y encuent.sal\n"
    "\n"
    " Ingrese el numero de objeto\n";
const std::string orbit_header =
    std::string(" ") + "        t          a          e      i     nodo  " + "argper anomed  obj";
const std::string encounter_header = std::string(" ") + "       t enc  Dm/R  Vp(K/s)  energ   Pla  Par";

struct Parts {
  std::string input;
  std::optional<std::string> orbits;
  std::optional<std::string> encounters;
  std::optional<std::string> earlier;
};

Parts split(const std::string& bytes) {
  Parts p;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = bytes.find('\0', start);
    pieces.push_back(bytes.substr(start, nul - start));
    if (nul == std::string::npos || pieces.size() == 4) break;
    start = nul + 1;
  }
  p.input = pieces[0];
  if (pieces.size() > 1) p.orbits = pieces[1];
  if (pieces.size() > 2) p.encounters = pieces[2];
  if (pieces.size() > 3) p.earlier = pieces[3];
  return p;
}

// The object number as a plain reading of the first field gives it, for
// the earlier bytes of its history files; -1 when it is none of 0 to 9999.
int plain_object_number(const std::string& input) {
  std::size_t at = input.find_first_not_of(" \t\r\n");
  if (at == std::string::npos) return -1;
  long v = 0;
  std::size_t digits = 0;
  while (at < input.size() && input[at] >= '0' && input[at] <= '9' && digits < 6) {
    v = v * 10 + (input[at++] - '0');
    ++digits;
  }
  if (digits == 0 || v > 9999) return -1;
  return static_cast<int>(v);
}

std::string four_digits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04d", n);
  return buf;
}

std::string i5(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%5d", n);
  return buf;
}

struct Child {
  bool exited = false;
  int status = -1;
  bool signaled = false;
  int signal = 0;
  bool hung = false;
  std::string out;
  std::string err;
};

void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
  }
  return out;
}

Child run_tool(const char* tool, const std::string& case_dir, const std::string& input) {
  const std::string base = scratch_dir();
  write_file(base + "/stdin", input);
  const int in = ::open((base + "/stdin").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((base + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open((base + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || err < 0) finding("the child's files do not open", std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addchdir_np(&actions, case_dir.c_str());
  // Default dispositions and an empty mask, whatever libFuzzer has set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The child's own sanitizers end it with statuses of their own, never the
  // tool's 0 or 1 or its abort.
  std::vector<std::string> env_strings = {
      "ASAN_OPTIONS=exitcode=97:abort_on_error=0:detect_leaks=1",
      "UBSAN_OPTIONS=exitcode=98:halt_on_error=1:abort_on_error=0:print_stacktrace=1",
      "PATH=/usr/bin:/bin",
  };
  std::vector<char*> env;
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::string binary = tool;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, &attr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in);
  ::close(out);
  ::close(err);
  if (spawned != 0) finding("objhist does not start", std::strerror(spawned));

  Child c;
  int status = 0;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    struct pollfd p{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, child_seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      c.hung = true;
      ::kill(pid, SIGKILL);
    }
    ::close(pidfd);
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  c.exited = WIFEXITED(status);
  c.status = c.exited ? WEXITSTATUS(status) : -1;
  c.signaled = WIFSIGNALED(status);
  c.signal = c.signaled ? WTERMSIG(status) : 0;
  c.out = read_file(base + "/stdout");
  c.err = read_file(base + "/stderr");
  return c;
}

bool field_characters(const std::string& record) {
  for (const char ch : record)
    if (!(ch == ' ' || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '*' || ch == 'i' || ch == 'n' ||
          ch == 'f' || ch == 'a'))
      return false;
  return true;
}

// The bytes a run added to a history file: the header record, then whole
// records of the layout's width.  Gives what is wrong, or nothing.
std::string check_growth(const std::string& added, const std::string& header, std::size_t width, int object,
                         bool orbit) {
  if (added.empty()) return {};
  if (added.compare(0, header.size() + 1, header + "\n") != 0) return "the added bytes do not begin with the header record";
  std::size_t at = header.size() + 1;
  const std::string number = i5(object);
  while (at < added.size()) {
    if (added.size() - at < width + 1 || added[at + width] != '\n')
      return "a record that is not " + std::to_string(width) + " characters and a line end at byte " + std::to_string(at);
    const std::string record = added.substr(at, width);
    if (!field_characters(record)) return "a record with a character outside the fields at byte " + std::to_string(at);
    const bool names_object = orbit ? record.substr(63, 5) == number
                                    : (record.substr(36, 5) == number || record.substr(41, 5) == number);
    if (!names_object) return "a record that does not name the object, at byte " + std::to_string(at);
    at += width + 1;
  }
  return {};
}

// Every file of a directory with its bytes.
std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : names_in(dir)) files[name] = read_file(dir + "/" + name);
  return files;
}

// How a run ended, in words.
std::string ending(const Child& c) {
  if (c.hung) return "did not end within " + std::to_string(child_seconds) + " s (killed)";
  if (c.exited) return "exited with status " + std::to_string(c.status);
  if (c.signaled) return "ended by signal " + std::to_string(c.signal);
  return "ended in no known way";
}

// The place of the first byte where two texts differ, with the line of each
// that holds it; empty when they are the same.
std::string difference(const std::string& a, const std::string& b) {
  if (a == b) return {};
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // The start of the line that holds it (npos + 1 is 0: the first line).
  const std::size_t line = at == 0 ? 0 : a.rfind('\n', at - 1) + 1;
  const auto line_of = [&](const std::string& s) {
    const std::size_t end = s.find('\n', at);
    return visible(s.substr(line, end == std::string::npos ? std::string::npos : end + 1 - line));
  };
  return "first difference at byte " + std::to_string(at) + " (" + std::to_string(a.size()) + " and " +
         std::to_string(b.size()) + " bytes):\n  \"" + line_of(a) + "\"\n  \"" + line_of(b) + "\"\n";
}

std::string describe(const Parts& p, const Child& c) {
  std::string s = "stdin: \"" + visible(p.input) + "\"\n";
  if (p.orbits) s += "orbitas.sal: \"" + visible(*p.orbits) + "\"\n";
  if (p.encounters) s += "encuent.sal: \"" + visible(*p.encounters) + "\"\n";
  if (p.earlier) s += "earlier history: \"" + visible(*p.earlier) + "\"\n";
  s += ending(c) + "\n";
  s += "stdout: \"" + visible(c.out) + "\"\nstderr:\n" + c.err;
  return s;
}

// A fresh case directory with the listings and earlier history files of the
// input; gives the history files laid out, with their bytes.
std::map<std::string, std::string> lay_out(const std::string& case_dir, const Parts& parts) {
  remove_tree(case_dir);
  if (::mkdir(case_dir.c_str(), 0755) != 0) finding("case directory", std::strerror(errno));
  if (parts.orbits) write_file(case_dir + "/orbitas.sal", *parts.orbits);
  if (parts.encounters) write_file(case_dir + "/encuent.sal", *parts.encounters);
  std::map<std::string, std::string> earlier;
  const int plain = plain_object_number(parts.input);
  if (parts.earlier && plain >= 0) {
    for (const char* prefix : {"evo", "enc"}) {
      const std::string name = prefix + four_digits(plain) + ".dat";
      write_file(case_dir + "/" + name, *parts.earlier);
      earlier[name] = *parts.earlier;
    }
  }
  return earlier;
}

// The run of the tool and that of its reference build must agree byte for
// byte: a fast read that took a value from the wrong bytes shows here even
// when the records it wrote are well formed.
void compare_with_reference(const Parts& parts, const Child& c, const std::string& case_dir) {
  const std::string reference_dir = scratch_dir() + "/reference";
  lay_out(reference_dir, parts);
  const Child ref = run_tool(OBJHIST_REFERENCE_BINARY, reference_dir, parts.input);
  std::string differences;
  if (ending(c) != ending(ref)) differences += "the tool " + ending(c) + ", the reference " + ending(ref) + "\n";
  if (const std::string d = difference(c.out, ref.out); !d.empty()) differences += "standard output: " + d;
  if (const std::string d = difference(c.err, ref.err); !d.empty()) differences += "standard error: " + d;
  const std::map<std::string, std::string> files = files_in(case_dir);
  const std::map<std::string, std::string> reference_files = files_in(reference_dir);
  for (const auto& [name, bytes] : files) {
    const auto other = reference_files.find(name);
    if (other == reference_files.end()) differences += name + ": left by the tool only\n";
    else if (const std::string d = difference(bytes, other->second); !d.empty()) differences += name + ": " + d;
  }
  for (const auto& [name, bytes] : reference_files)
    if (files.count(name) == 0) differences += name + ": left by the reference only\n";
  remove_tree(reference_dir);
  if (!differences.empty())
    finding("the run differs from the same run with every list read taken a character at a time",
            describe(parts, c) + "\nthe tool and the reference (character at a time):\n" + differences);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Parts parts = split(std::string(reinterpret_cast<const char*>(data), size));
  const std::string case_dir = scratch_dir() + "/case";
  // history file name -> its bytes before the run
  std::map<std::string, std::string> earlier = lay_out(case_dir, parts);

  const Child c = run_tool(OBJHIST_BINARY, case_dir, parts.input);
  const std::string what = describe(parts, c);

  if (c.hung) finding("the run does not end", what);
  bool ended_well = false;
  if (c.exited && c.status == 0) {
    ended_well = c.err.empty();
  } else if (c.exited && c.status == 1) {
    ended_well = c.err == "Interrupt\n" || c.err == "Killed\n";
  } else if (c.signaled && c.signal == SIGABRT) {
    std::string why;
    if (!well_formed_report(c.err, why)) finding("the abnormal end without a well-formed report: " + why, what);
    ended_well = true;
  }
  if (!ended_well) finding("the run ends in none of the tool's four ways", what);
  if (c.out != dialogue) finding("standard output is not the dialogue", what);

  // The files left behind.  A history file that the run touched names the
  // object; earlier files of another number must stay as they were.
  int object = -1;
  for (const std::string& name : names_in(case_dir)) {
    if (name == "orbitas.sal" || name == "encuent.sal") continue;
    const bool history = name.size() == 11 && (name.compare(0, 3, "evo") == 0 || name.compare(0, 3, "enc") == 0) &&
                         name.compare(7, 4, ".dat") == 0 &&
                         name.find_first_not_of("0123456789", 3) == 7;
    if (!history) finding("a file that is no history file: " + name, what);
    if (earlier.count(name) && read_file(case_dir + "/" + name) == earlier[name]) continue;
    const int n = std::atoi(name.substr(3, 4).c_str());
    if (object >= 0 && n != object) finding("history files of two objects", what);
    object = n;
  }
  for (const auto& [name, bytes] : earlier)
    if (!file_exists(case_dir + "/" + name)) finding("a history file vanished: " + name, what);
  for (const char* listing : {"orbitas.sal", "encuent.sal"}) {
    const std::optional<std::string>& given = std::string(listing) == "orbitas.sal" ? parts.orbits : parts.encounters;
    const std::string path = case_dir + "/" + listing;
    if (!file_exists(path)) {
      if (given) finding(std::string("the listing vanished: ") + listing, what);
      continue;
    }
    const std::string now = read_file(path);
    if (given ? now != *given : !now.empty()) finding(std::string("the listing changed: ") + listing, what);
  }
  if (object >= 0) {
    for (const bool orbit : {true, false}) {
      const std::string name = (orbit ? "evo" : "enc") + four_digits(object) + ".dat";
      const std::string path = case_dir + "/" + name;
      const bool present = file_exists(path);
      if (!present) {
        if (c.exited && c.status == 0) finding("a normal end without history file " + name, what);
        continue;
      }
      const std::string now = read_file(path);
      const std::string before = earlier.count(name) ? earlier[name] : std::string();
      if (now.compare(0, before.size(), before) != 0 || now.size() < before.size())
        finding("a history file lost or changed earlier bytes: " + name, what + "\n" + name + ": \"" + visible(now) + "\"");
      std::string added = now.substr(before.size());
      // Earlier bytes whose last line has no line end get one first.
      if (!before.empty() && before.back() != '\n' && !added.empty()) {
        if (added[0] != '\n') finding("a record joined the unended last line of " + name, what + "\n" + name + ": \"" + visible(now) + "\"");
        added.erase(0, 1);
      }
      const std::string wrong = check_growth(added, orbit ? orbit_header : encounter_header, orbit ? 68 : 46, object, orbit);
      if (!wrong.empty()) finding(name + ": " + wrong, what + "\n" + name + ": \"" + visible(now) + "\"");
      if (c.exited && c.status == 0 && added.empty()) finding("a normal end without header record in " + name, what);
    }
  } else if (c.exited && c.status == 0) {
    finding("a normal end without history files", what);
  }
  compare_with_reference(parts, c, case_dir);
  remove_tree(case_dir);
  return 0;
}
