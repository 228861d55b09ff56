// objhist, or objhist-all with OBJHIST_CLASSIFIER_OF_ALL defined, sorting
// the listings' bytes into classes with the classifier named by the first
// argument, which the shipped tools take from no argument and no variable:
//   objhist_classifier NAME             (then as objhist)
//   objhist-all_classifier NAME [ARG...] (then as objhist-all with the ARGs)
// For the benchmark's --classifier and the end-to-end test that every
// classifier leaves the tools' bytes unchanged; neither is installed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recio/listread/fast_scan.h"
#if defined(OBJHIST_CLASSIFIER_OF_ALL)
#include "batch/batch_run.h"
#else
#include "extract/run_driver.h"
#include "recio/stream/run_state.h"
#endif

int main(int argc, char** argv) {
  const recio::Classifier* classifier = argc < 2 ? nullptr : recio::classifier_named(argv[1]);
  if (classifier == nullptr || !recio::use_classifier(*classifier)) {
    std::string names;
    for (const recio::Classifier* c = recio::classifiers_begin(); c != recio::classifiers_end(); ++c)
      if (c->available()) names += std::string(names.empty() ? "" : ", ") + c->name;
    std::fprintf(stderr, "%s: %s; this processor has %s\n", argv[0],
                 argc < 2 ? "the first argument must name a classifier" : "no such classifier here", names.c_str());
    return 2;
  }
#if defined(OBJHIST_CLASSIFIER_OF_ALL)
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  return batch::run_batch(arguments);
#else
  recio::start_run();
  extract::run_extraction();
#endif
}
