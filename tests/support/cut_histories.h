// The history files that a case of the run after a cut starts from: a run
// that was killed, or a machine that stopped, can leave a history file whose
// last line has no line end.
#pragma once

#include <map>
#include <string>

namespace testing_support {

struct Start {
  std::string bytes;  // the history file before the run
  bool cut;           // its last line lacks its line end
};

struct CutCase {
  std::string name;
  std::map<std::string, Start> histories;  // the history files there before the run
};

}  // namespace testing_support
