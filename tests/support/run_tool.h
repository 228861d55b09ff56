// Runs the built objhist as a child process in a case directory of its own,
// with real files, a given standard input, and every byte of its output and
// its exit status collected.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/listing_text.h"

namespace testing_support {

// A fresh directory under TMPDIR (/tmp when unset), in one of the test
// process's own, removed with everything in it at the end.
class CaseDir {
 public:
  CaseDir();
  ~CaseDir();
  CaseDir(const CaseDir&) = delete;
  CaseDir& operator=(const CaseDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  // The bytes of the file, also of one of a mode that refuses its owner.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // The names in the directory, sorted.
  std::vector<std::string> names() const;
  // Every file of the directory with its bytes (directories and links are
  // listed with the bytes "<dir>" and "<link>").
  std::map<std::string, std::string> contents() const;
  void make_directory(const std::string& name) const;
  void symlink(const std::string& target, const std::string& name) const;
  void chmod(const std::string& name, unsigned mode) const;
  // Makes the directory usable by the unprivileged user of run_objhist: its
  // owner where runs switch to that user; else the current user has it.
  void give_to_unprivileged_user() const;

 private:
  std::string path_;
};

struct RunOptions {
  std::string input;                  // standard input, closed after it
  bool keep_input_open = false;       // leave standard input open (signal tests)
  std::vector<std::string> arguments; // command-line arguments
  // Run as uid/gid 65534 where this process may switch to it (as root;
  // see runs_switch_user), else as the current user, whom file modes refuse
  // as well.  The permission cases that need it check
  // why_permission_cases_cannot_run first.
  bool unprivileged = false;
  // Start with a signal ignored, as a shell may start the tool (SIGINT for
  // a background job, SIGHUP under nohup): only for the cases about such a
  // start, since every other case runs the tool as a user's shell does, all
  // dispositions at their defaults.
  bool ignore_interrupt = false;
  bool ignore_hangup = false;
  bool ignore_file_size_signal = false;
  // Any other signals ignored at the start, as a parent that ignores them
  // for itself leaves them to its children (SIGPIPE, SIGALRM, ...).
  std::vector<int> ignored_signals;
  long long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, -1 for none
  long open_file_limit = -1;          // RLIMIT_NOFILE, -1 for the test's own
  bool core_files = false;            // RLIMIT_CORE as high as allowed ("ulimit -c unlimited"); else 0
  // Standard descriptors closed when the tool starts: {2} is "2>&-", {1, 2}
  // ">&- 2>&-".  Their output, if any, is then not collected.
  std::vector<int> closed_descriptors;
  std::vector<std::string> wrapper;   // e.g. {"strace", "-f", "-e", "inject=..."}
  std::map<std::string, std::string> environment;  // added to the environment
  // Called with the child's pid once it is blocked reading standard input
  // (needs keep_input_open); the run then waits for the child to end.
  std::function<void(pid_t)> when_waiting_for_input;
  // Like when_waiting_for_input, and also given a function that writes more
  // bytes to the child's standard input (needs keep_input_open), for cases
  // that signal the child and then answer its prompt.
  std::function<void(pid_t, const std::function<void(const std::string&)>& write_input)>
      when_waiting_for_input_then_write;
  // Called with the child's pid once it has started (for FIFO-fed cases).
  std::function<void(pid_t)> after_start;
  // The file that standard output is opened on for writing, as ">FILE"
  // would (e.g. /dev/full); empty for the collected output.  The run's out
  // is then empty.
  std::string output_file;
  long long address_space_limit = -1;  // RLIMIT_AS in bytes ("ulimit -v"), -1 for none
  // Milliseconds the run may take; past them the child and every process it
  // started are killed (SIGKILL) and the result says timed_out.  0 for no
  // limit.  A run that may hang (a deadlock of runs at once, say) needs one,
  // so that the hang fails its case instead of holding the suite.
  long deadline_ms = 0;
};

struct RunResult {
  std::string out;
  std::string err;
  bool exited = false;
  int exit_code = -1;
  bool signaled = false;
  int signal = 0;
  bool core_dumped = false;  // the system wrote a core (file or handler)
  long peak_kib = 0;         // the child's peak resident memory
  bool timed_out = false;    // killed at the deadline of RunOptions
};

// Options with just a standard input (designated initializers would warn
// under -Wextra about the members they leave out).
RunOptions with_input(const std::string& input);

std::string objhist_path();

// True when the tool under test is a Windows build (objhist.exe, run through
// the wrapper of OBJHIST_E2E_WRAPPER, e.g. wine64).  Its records end with
// CR LF, standard error has CR LF line ends, its abnormal end is the C
// runtime's (an exit status of its own; see ended_abnormally), and it
// cannot be reached by cases that only POSIX can run: signals sent by
// another process, file size limits, file modes, unprivileged runs, strace.
// Such cases GTEST_SKIP with a reason.
bool running_windows_build();
// True when OBJHIST_E2E_WRAPPER runs the tool under another program (wine64,
// valgrind), which then shares the tool's standard descriptors.
bool running_under_wrapper();
RunResult run_objhist(const CaseDir& dir, const RunOptions& options = {});

// Whether the runs of RunOptions::unprivileged switch to uid 65534: only
// where this process may (as root).  Elsewhere they run as the current user.
bool runs_switch_user();
// Why a case that needs the file modes to refuse the tool cannot run here,
// or "" when it can: not on a Windows build, nor as root without the right
// to switch to uid 65534 (root passes every file mode).
std::string why_permission_cases_cannot_run();

// What run_objhist is made of, for the harnesses of the other programs.
// The words of OBJHIST_E2E_WRAPPER, which the end-to-end tests run the tools
// under (none for a native build).
std::vector<std::string> tool_wrapper();
// A copy of the binary that the unprivileged user can reach, whatever the
// permissions of the build tree and of TMPDIR, made once (before the first
// unprivileged child starts) and removed when the test process ends; a run
// as that user reaches it by a name relative to its case directory.
const std::string& reachable_copy(const std::string& binary);
// Runs program (its path, or a name looked up in PATH) in dir as
// run_objhist runs the tool, with the arguments, input and conditions of
// options, under options.wrapper alone, and as the unprivileged user when
// options say so (program must then be reachable by it).
RunResult run_program(const CaseDir& dir, const std::string& program, const RunOptions& options);

// True when the child with that pid is blocked in a read of file descriptor
// fd (from /proc/PID/syscall); waits up to timeout_ms for that state.  A
// Windows build under wine is never seen so (wine reads standard input in
// a process of its own), so cases that need it skip on a Windows build.
bool wait_until_reading(pid_t pid, int fd, int timeout_ms);
// The same for any system call, by its number (SYS_flock, SYS_openat, ...).
bool wait_until_in_system_call(pid_t pid, long number, int timeout_ms);
// True once the process has stayed in the system call for a while (not just
// passing through it, as the loader's own opens do); false after timeout_ms.
bool waits_in_system_call(pid_t pid, long number, int timeout_ms);
// True once the process has ended (gone, or a zombie not yet waited for);
// false when it still runs after timeout_ms.
bool ended_within(pid_t pid, int timeout_ms);

// Writes all of bytes to fd; false when a write fails first (EPIPE when
// the reader has gone: the test process takes no SIGPIPE).
bool write_all(int fd, const std::string& bytes);
// Opens the FIFO for writing once a reader (the tool) has opened it; -1
// after timeout_ms.
int open_fifo_for_writing(const std::string& path, int timeout_ms);
// The child's file descriptor open on path, or -1.
int descriptor_of(pid_t pid, const std::string& path);

bool have_program(const std::string& name);

// Why a core file that the system writes for a tool run with core files
// allowed (RunOptions::core_files) cannot be checked here, or "" when it can:
// the core then goes to the run's working directory, under a name that
// core_pattern gives, and the wait status tells it.  Not so when
// core_pattern hands cores to a program or to another directory, or when
// the hard limit of core files leaves no room for one.
std::string why_cores_cannot_be_checked();
// Takes out of a directory's files (CaseDir::contents) those that are
// neither a listing nor a history file: the core files of a run, named as
// core_pattern says, or valgrind's vgcore.PID.  Whether there were any.
bool take_out_core_files(std::map<std::string, std::string>& files);
// The environment that lets a core be written under AddressSanitizer,
// which otherwise allows none (and is ignored by a build without it).
extern const std::map<std::string, std::string> core_environment;

// The signals that the tools record and act on at the next record boundary
// besides the interrupt, the termination request and the hangup: each ends
// a run by itself, with its default action.  case_name names the cases
// about it; name is the signal's name as objhist-all's last message gives
// it ("objhist-all: ended by SIGQUIT").
struct RecordedSignal {
  const char* case_name;
  int number;
  const char* name;
};
const std::vector<RecordedSignal>& recorded_signals();
std::ostream& operator<<(std::ostream& os, const RecordedSignal& s);

// The record end of the tool under test: LF natively, CR LF on a Windows
// build.  It ends every record the tool writes (the dialogue, the history
// files) and every line of standard error.
const char* record_end();

// Each line with the tool's record end.
std::string records(const std::vector<std::string>& lines);
// The text with each LF turned into the tool's record end, for expected
// bytes written as "record\nrecord\n".
std::string text_records(const std::string& text_with_lf);

// True when the run ended with the failure report's abnormal end: the abort
// signal natively; on a Windows build the C runtime's abnormal termination,
// whose exit status is its own, so any end other than the statuses 0 and 1.
bool ended_abnormally(const RunResult& r);

// The failure report's four lines, each with the tool's line end; format may
// be empty for a report without the format line.
std::string report(const std::string& cause, const std::string& unit_line, const std::string& format,
                   const std::string& direction);

// The dialogue that every run writes to standard output, its records ended
// with the tool's record end.
extern const char* const dialogue;

// The header records that each pass writes first to its history file, without
// their record end: one blank and the header texts, 68 characters for the
// orbit history file and 46 for the encounter history file, each word over
// the field it names except the encounter header's "Vp(K/s)", which runs one
// column past its field.
extern const char* const orbit_header_text;
extern const char* const encounter_header_text;
// Those header records with the tool's record end.
inline const std::string orbit_header = records({orbit_header_text});
inline const std::string encounter_header = records({encounter_header_text});

// The object of most cases, and the history files that a run for it writes
// under the passes' record layouts.
inline constexpr const char* object_input = "17\n";
inline constexpr const char* orbit_file = "evo0017.dat";
inline constexpr const char* encounter_file = "enc0017.dat";
inline const std::string orbit_layout = "(F14.3,F12.6,F9.6,4F7.2,I5)";
inline const std::string encounter_layout = "(F14.3,F7.1,F6.2,F9.4,2I5)";

using listing_text::with_crlf;

}  // namespace testing_support
