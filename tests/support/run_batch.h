// Runs the built objhist-all as a child process in a case directory with
// run_tool.h's run_program, as objhist is run: default signal dispositions,
// an empty signal mask, no core files, every byte of its output and its exit
// status collected.
// Also runs objhist itself once per object, for the runs that objhist-all
// must match byte for byte.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace testing_support {

struct BatchRunOptions {
  std::vector<std::string> arguments;
  std::string input;               // standard input (a pipe), closed after it
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, -1 for none
  long open_file_limit = -1;       // RLIMIT_NOFILE, -1 for the test's own
  bool unprivileged = false;       // as RunOptions::unprivileged (a copy of the binary it can reach)
  std::vector<int> ignored_signals;  // ignored at the start: only for the cases about such a start
  bool core_files = false;         // RLIMIT_CORE as high as allowed; else 0
  std::map<std::string, std::string> environment;  // added to the environment
  // Called with the child's pid once it has started (for FIFO-fed cases).
  std::function<void(pid_t)> after_start;
  // As in RunOptions: standard output on a file, RLIMIT_AS, the deadline.
  std::string output_file;
  long long address_space_limit = -1;
  long deadline_ms = 0;
  // Words run before the tool (and before the end-to-end wrapper), e.g.
  // {"strace", "-o", LOG, "-e", "inject=..."}.
  std::vector<std::string> wrapper;
};

// Its peak resident memory in peak_kib.
using BatchRunResult = RunResult;

std::string objhist_all_path();

// True when the end-to-end tests run the tools under a wrapper (valgrind),
// which makes each run slow.
bool runs_wrapped();

// The bytes of a file of the source tree, by its path from the top.
std::string source_file(const std::string& path);

// Runs objhist-all (under the end-to-end wrapper, when the build has one)
// with standard input at its end.
BatchRunResult run_objhist_all(const CaseDir& dir, const BatchRunOptions& options = {});

// One run of objhist per object, in order, in dir, each answering the
// prompt with the object's number: what a shell loop over the objects
// does.  The runs go without the wrapper: they are the reference.
std::vector<RunResult> run_objhist_for_each(const CaseDir& dir, const std::vector<int>& objects);

// Any program, its words given whole, in dir as above (for a program that
// runs objhist-all in a terminal of its own, say).
BatchRunResult run_words(const CaseDir& dir, const std::vector<std::string>& words);

}  // namespace testing_support
