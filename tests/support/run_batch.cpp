/*
 * Turns requests to run objhist-all, objhist or another program into calls of run_program, which
 * starts the child in the case directory and collects its output. Only run_objhist_all adds the
 * words of tool_wrapper(); the other runs start their program directly.
 */
#include "support/run_batch.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef OBJHIST_ALL_BINARY
#error "OBJHIST_ALL_BINARY must name the built objhist-all"
#endif
#ifndef OBJHIST_SOURCE_DIR
#error "OBJHIST_SOURCE_DIR must name the top of the source tree"
#endif

namespace testing_support {

std::string objhist_all_path() { return OBJHIST_ALL_BINARY; }

bool runs_wrapped() { return !tool_wrapper().empty(); }

std::string source_file(const std::string& path) {
  std::ifstream in(std::string(OBJHIST_SOURCE_DIR) + "/" + path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // An empty file gives an empty string: inserting nothing sets failbit on s alone, which str()
  // ignores.
  s << in.rdbuf();
  return s.str();
}

BatchRunResult run_objhist_all(const CaseDir& dir, const BatchRunOptions& options) {
  RunOptions o;
  o.arguments = options.arguments;
  o.input = options.input;
  o.file_size_limit = options.file_size_limit;
  o.open_file_limit = options.open_file_limit;
  o.unprivileged = options.unprivileged;
  o.ignored_signals = options.ignored_signals;
  o.core_files = options.core_files;
  o.environment = options.environment;
  o.after_start = options.after_start;
  o.output_file = options.output_file;
  o.address_space_limit = options.address_space_limit;
  o.deadline_ms = options.deadline_ms;
  o.wrapper = options.wrapper;
  // Appended after the caller's words, which thus run outermost: strace, then valgrind, then the
  // tool.
  for (const std::string& word : tool_wrapper()) o.wrapper.push_back(word);
  const std::string binary = OBJHIST_ALL_BINARY;
  // run_program may switch the user but makes no copy, so the reachable one is chosen here.
  return run_program(dir, options.unprivileged ? reachable_copy(binary) : binary, o);
}

BatchRunResult run_words(const CaseDir& dir, const std::vector<std::string>& words) {
  RunOptions o;
  // Needs at least one word, the program itself.
  o.arguments.assign(words.begin() + 1, words.end());
  return run_program(dir, words.at(0), o);
}

std::vector<RunResult> run_objhist_for_each(const CaseDir& dir, const std::vector<int>& objects) {
  std::vector<RunResult> results;
  // Each run ends before the next starts; a repeated number runs again.
  for (const int object : objects)
    results.push_back(run_program(dir, objhist_path(), with_input(std::to_string(object) + "\n")));
  return results;
}

}  // namespace testing_support
