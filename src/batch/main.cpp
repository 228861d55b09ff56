// objhist-all: the orbit histories and encounters of many objects of an
// orbital-evolution run, in one read of its listings, each object's history
// files exactly as one objhist run for it leaves them.
#include <string>
#include <vector>

#include "batch/batch_run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return batch::run_batch(arguments);
}
