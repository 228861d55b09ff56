// The whole run of objhist-all: the command line, the objects, the two
// passes, the messages and the exit status.
#pragma once

#include <string>
#include <vector>

namespace batch {

// arguments are the words after the program name.  Gives the exit status
// (0 success, 1 a failure, 2 a usage error), or ends the process by the
// interrupt or termination signal that ended the run.
int run_batch(const std::vector<std::string>& arguments);

}  // namespace batch
