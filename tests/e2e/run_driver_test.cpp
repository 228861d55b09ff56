// The run driver seen from outside: the console dialogue, the object number
// read from standard input, the history file names built from its digits,
// the failure report when the number is missing or refused, the signals, and
// the command line that the tool ignores.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.h"

using namespace testing_support;

namespace {

// The four dialogue lines: a blank and 42 characters, a blank and 13, an
// empty line (not even a blank), a blank and 27.
const std::vector<std::string> dialogue_lines = {
    " Este programa lee los archivos orbitas.sal",
    " y encuent.sal",
    "",
    " Ingrese el numero de objeto",
};

std::string dialogue_bytes() { return records(dialogue_lines); }

const std::string orbit_listing = "orbit listing, first header line\n  second header line\n";
const std::string encounter_listing = "encounter listing header\n";

// The header records that each pass writes at the start of its history file.

// A case directory with two valid listings that hold no snapshot and no
// encounter, so a run that gets past the number ends normally and leaves
// each history file with its header record alone.
struct ListingsDir : CaseDir {
  ListingsDir() {
    write("orbitas.sal", orbit_listing);
    write("encuent.sal", encounter_listing);
  }
};

std::map<std::string, std::string> listings_only() {
  return {{"encuent.sal", encounter_listing}, {"orbitas.sal", orbit_listing}};
}

std::map<std::string, std::string> after_normal_run(const std::string& digits) {
  auto files = listings_only();
  files["evo" + digits + ".dat"] = orbit_header;
  files["enc" + digits + ".dat"] = encounter_header;
  return files;
}

// The report of a failure of the object number read.
std::string number_report(const std::string& cause) {
  return report(cause, "apparent state: unit 5 (unnamed)", "list io", "reading");
}

// Standard error joined to standard output on the one pipe, so that the
// bytes arrive in the order the tool hands them to the system.
RunOptions joined(RunOptions o) {
  o.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  return o;
}

// Standard output and standard error both go to the file "console" in the
// case directory.
RunOptions into_console_file(RunOptions o) {
  o.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >console 2>&1"};
  return o;
}

bool exited_with(const RunResult& r, int status) { return r.exited && r.exit_code == status; }

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// True once the process has ended (gone, or a zombie not yet waited for).
bool has_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' || stat[paren + 2] == 'X';
}

// A signalled tool that goes on waiting would hold the test forever: it is
// killed after a while, so the case fails on its end instead.
void kill_unless_ended_soon(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!has_ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ---------------------------------------------------------------------------
// The dialogue and a valid number.

TEST(Dialogue, FourLinesOfFortyThreeFourteenZeroAndTwentyEightCharacters) {
  ListingsDir dir;
  const RunResult r = run_objhist(dir, with_input("7\n"));
  EXPECT_EQ(r.out, dialogue_bytes());
  ASSERT_EQ(dialogue_lines.size(), 4u);
  EXPECT_EQ(dialogue_lines[0].size(), 43u);
  EXPECT_EQ(dialogue_lines[1].size(), 14u);
  EXPECT_EQ(dialogue_lines[2].size(), 0u);
  EXPECT_EQ(dialogue_lines[3].size(), 28u);
  EXPECT_EQ(std::string(dialogue), dialogue_bytes());
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exited_with(r, 0));
  EXPECT_EQ(dir.contents(), after_normal_run("0007"));
}

struct NumberCase {
  const char* input;
  const char* digits;  // of the history file names
};

TEST(ObjectNumber, NamesTheHistoryFilesWithFourDigits) {
  const std::vector<NumberCase> cases = {
      {"0\n", "0000"},
      {"7\n", "0007"},
      {"40\n", "0040"},
      {"305\n", "0305"},
      {"999\n", "0999"},
      {"1000\n", "1000"},
      {"1001\n", "1001"},
      {"9090\n", "9090"},
      {"9999\n", "9999"},
      // Empty lines and lines of blanks before the number are passed over.
      {"\n\n   \n\t\n42\n", "0042"},
      // The rest of the line after the number is never looked at, nor are
      // later lines.
      {"  17  23 abc, / 2*\nnot read\n", "0017"},
      {"+7\n", "0007"},
      {"0042\n", "0042"},
      // The last line may lack its line end, and may end in CR LF.
      {"12", "0012"},
      {"5\r\n", "0005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("input '") + c.input + "'");
    ListingsDir dir;
    const RunResult r = run_objhist(dir, with_input(c.input));
    EXPECT_EQ(r.out, dialogue_bytes());
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exited_with(r, 0)) << "exited " << r.exited << " status " << r.exit_code << " signal " << r.signal;
    EXPECT_EQ(dir.contents(), after_normal_run(c.digits));
  }
}

TEST(CommandLine, ArgumentsAreIgnored) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {"--help"},
      {"-v", "orbitas.sal", "9999"},
  };
  for (const auto& arguments : argument_lists) {
    SCOPED_TRACE("first argument " + arguments.front());
    ListingsDir dir;
    RunOptions o = with_input("7\n");
    o.arguments = arguments;
    const RunResult r = run_objhist(dir, o);
    EXPECT_EQ(r.out, dialogue_bytes());
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exited_with(r, 0));
    EXPECT_EQ(dir.contents(), after_normal_run("0007"));
  }
}

// ---------------------------------------------------------------------------
// No number, or one that is refused: the failure report after the whole
// dialogue, the abnormal end, and no file opened or created (the case
// directory starts empty, so an open of a listing would create it).

struct RefusedCase {
  const char* input;
  const char* cause;
};

TEST(ObjectNumber, MissingOrRefusedNumberEndsWithTheFailureReport) {
  const std::vector<RefusedCase> cases = {
      {"", "list in: end of file"},
      {"\n   \n\t\n", "list in: end of file"},
      {"abc\n", "invalid number: incomprehensible list input"},
      {"12.0\n", "invalid integer: read unexpected character"},
      {"1e3\n", "invalid integer: read unexpected character"},
      {"0*5\n", "bad repetition count: incomprehensible list input"},
      {"-1\n", "object number: out of range 0 to 9999"},
      {"10000\n", "object number: out of range 0 to 9999"},
      {"2147483647\n", "object number: out of range 0 to 9999"},
      {"2147483648\n", "object number: out of range 0 to 9999"},
      {",\n", "object number: no value given"},
      {"/\n", "object number: no value given"},
      {"2*\n", "object number: no value given"},
      // The comma gives the one item its null field; the 7 after it is in
      // the rest of the line, which the read discards.
      {",7\n", "object number: no value given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("input '") + c.input + "'");
    {
      CaseDir dir;
      const RunResult r = run_objhist(dir, with_input(c.input));
      EXPECT_EQ(r.out, dialogue_bytes());
      EXPECT_EQ(r.err, number_report(c.cause));
      EXPECT_TRUE(ended_abnormally(r)) << "exited " << r.exited << " status " << r.exit_code << " signal "
                                       << r.signal;
      EXPECT_TRUE(dir.contents().empty());
    }
    {
      // The whole dialogue reaches the pipe before the first byte of the report.
      CaseDir dir;
      const RunResult r = run_objhist(dir, joined(with_input(c.input)));
      EXPECT_EQ(r.out, dialogue_bytes() + number_report(c.cause));
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(ended_abnormally(r));
      EXPECT_TRUE(dir.contents().empty());
    }
  }
}

TEST(ObjectNumber, ListingsAreLeftAsTheyWereWhenTheNumberIsRefused) {
  ListingsDir dir;
  const RunResult r = run_objhist(dir, with_input("10000\n"));
  EXPECT_EQ(r.out, dialogue_bytes());
  EXPECT_EQ(r.err, number_report("object number: out of range 0 to 9999"));
  EXPECT_TRUE(ended_abnormally(r));
  EXPECT_EQ(dir.contents(), listings_only());
}

// Standard output a file rather than a pipe: the dialogue still comes
// whole, ahead of the report.
TEST(ConsoleOutput, DialogueIsDeliveredWholeWhenOutputIsAFile) {
  {
    CaseDir dir;
    const RunResult r = run_objhist(dir, into_console_file(with_input("")));
    EXPECT_TRUE(ended_abnormally(r));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.contents(),
              (std::map<std::string, std::string>{{"console", dialogue_bytes() + number_report("list in: end of file")}}));
  }
  {
    ListingsDir dir;
    const RunResult r = run_objhist(dir, into_console_file(with_input("7\n")));
    EXPECT_TRUE(exited_with(r, 0));
    auto expected = after_normal_run("0007");
    expected["console"] = dialogue_bytes();
    EXPECT_EQ(dir.contents(), expected);
  }
}

// ---------------------------------------------------------------------------
// Signals while the tool waits for the number.

struct SignalCase {
  const char* name;
  int signal;
  const char* typed;  // written to standard input before the signal
  const char* text;
  bool abnormal;      // abnormal end, else exit status 1
};

RunOptions signalled_while_waiting(const SignalCase& c, RunOptions o) {
  o.keep_input_open = true;
  const std::string typed = c.typed;
  const int signal = c.signal;
  o.when_waiting_for_input_then_write = [typed, signal](pid_t pid, const auto& write_input) {
    if (!typed.empty()) {
      // Part of the number has been typed: wait until the tool has taken it
      // and blocks for more.
      write_input(typed);
      pause_briefly();
      if (!wait_until_reading(pid, 0, 10000)) return;
    }
    ::kill(pid, signal);
    kill_unless_ended_soon(pid);
  };
  return o;
}

TEST(Signals, SignalWhileWaitingForTheNumberEndsTheRun) {
  if (running_windows_build()) GTEST_SKIP() << "signals sent by another process reach only a POSIX build";
  const std::vector<SignalCase> cases = {
      {"interrupt", SIGINT, "", "Interrupt\n", false},
      {"interrupt within the number", SIGINT, "\n  4", "Interrupt\n", false},
      {"termination", SIGTERM, "", "Killed\n", false},
      {"termination within the number", SIGTERM, "4", "Killed\n", false},
      {"floating-point exception", SIGFPE, "", "Floating Exception\n", true},
      {"abort", SIGABRT, "", "IOT Trap\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto check_end = [&](const RunResult& r) {
      if (c.abnormal) {
        EXPECT_TRUE(ended_abnormally(r)) << "exited " << r.exited << " status " << r.exit_code << " signal "
                                         << r.signal;
      } else {
        EXPECT_TRUE(exited_with(r, 1)) << "exited " << r.exited << " status " << r.exit_code << " signal "
                                       << r.signal;
      }
    };
    {
      CaseDir dir;
      const RunResult r = run_objhist(dir, signalled_while_waiting(c, RunOptions{}));
      EXPECT_EQ(r.out, dialogue_bytes());
      EXPECT_EQ(r.err, text_records(c.text));
      check_end(r);
      EXPECT_TRUE(dir.contents().empty());
    }
    {
      // The whole dialogue reaches the pipe before the signal's text.
      CaseDir dir;
      const RunResult r = run_objhist(dir, joined(signalled_while_waiting(c, RunOptions{})));
      EXPECT_EQ(r.out, dialogue_bytes() + text_records(c.text));
      check_end(r);
      EXPECT_TRUE(dir.contents().empty());
    }
  }
}

// A hangup (a closed terminal) ends the run silently, by the hangup itself,
// as for a program without a handler of its own.
TEST(Signals, HangupWhileWaitingForTheNumberEndsByTheHangup) {
  if (running_windows_build()) GTEST_SKIP() << "signals sent by another process reach only a POSIX build";
  ListingsDir dir;
  RunOptions o;
  o.keep_input_open = true;
  o.when_waiting_for_input = [](pid_t pid) {
    ::kill(pid, SIGHUP);
    kill_unless_ended_soon(pid);
  };
  const RunResult r = run_objhist(dir, o);
  EXPECT_EQ(r.out, dialogue_bytes());
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.signaled && r.signal == SIGHUP) << "exited " << r.exited << " status " << r.exit_code << " signal "
                                                << r.signal;
  EXPECT_EQ(dir.contents(), listings_only());
}

// Each of the other signals that the tool records (a quit from the
// terminal, a broken pipe, the alarms, the user signals, the CPU time
// limit) ends the run at once while it waits for the number, as a hangup
// does: silently, by the signal itself, with no core file (none is allowed),
// and before any file is opened.
TEST(Signals, RecordedSignalWhileWaitingForTheNumberEndsByTheSignal) {
  if (running_windows_build()) GTEST_SKIP() << "signals sent by another process reach only a POSIX build";
  for (const RecordedSignal& s : recorded_signals()) {
    for (const char* typed : {"", "\n  4"}) {
      SCOPED_TRACE(std::string(s.case_name) + (*typed ? " within the number" : ""));
      ListingsDir dir;
      const RunResult r = run_objhist(dir, signalled_while_waiting({s.case_name, s.number, typed, "", false}, {}));
      EXPECT_EQ(r.out, dialogue_bytes());
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.signaled && r.signal == s.number) << "exited " << r.exited << " status " << r.exit_code
                                                      << " signal " << r.signal;
      EXPECT_FALSE(r.core_dumped);
      EXPECT_EQ(dir.contents(), listings_only());
    }
  }
}

// Started under nohup: the hangup stays ignored and the run goes on.
TEST(Signals, HangupIgnoredAtStartStaysIgnored) {
  if (running_windows_build()) GTEST_SKIP() << "signals sent by another process reach only a POSIX build";
  ListingsDir dir;
  RunOptions o;
  o.ignore_hangup = true;
  o.keep_input_open = true;
  bool still_waiting_after_hangup = false;
  o.when_waiting_for_input_then_write = [&](pid_t pid, const auto& write_input) {
    ::kill(pid, SIGHUP);
    pause_briefly();
    still_waiting_after_hangup = wait_until_reading(pid, 0, 2000);
    if (still_waiting_after_hangup) write_input("7\n");
  };
  const RunResult r = run_objhist(dir, o);
  EXPECT_TRUE(still_waiting_after_hangup);
  EXPECT_EQ(r.out, dialogue_bytes());
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exited_with(r, 0)) << "exited " << r.exited << " status " << r.exit_code << " signal " << r.signal;
  EXPECT_EQ(dir.contents(), after_normal_run("0007"));
}

TEST(Signals, InterruptIgnoredAtStartStaysIgnored) {
  if (running_windows_build()) GTEST_SKIP() << "signals sent by another process reach only a POSIX build";
  ListingsDir dir;
  RunOptions o;
  o.ignore_interrupt = true;
  o.keep_input_open = true;
  bool still_waiting_after_interrupt = false;
  o.when_waiting_for_input_then_write = [&](pid_t pid, const auto& write_input) {
    ::kill(pid, SIGINT);
    pause_briefly();
    still_waiting_after_interrupt = wait_until_reading(pid, 0, 2000);
    if (still_waiting_after_interrupt) write_input("7\n");
  };
  const RunResult r = run_objhist(dir, o);
  EXPECT_TRUE(still_waiting_after_interrupt);
  EXPECT_EQ(r.out, dialogue_bytes());
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exited_with(r, 0)) << "exited " << r.exited << " status " << r.exit_code << " signal " << r.signal;
  EXPECT_EQ(dir.contents(), after_normal_run("0007"));
}

}  // namespace
