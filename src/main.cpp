// objhist: picks one object's records out of an orbital-evolution run's
// orbit and encounter listings and appends them to its history files.
#include "extract/run_driver.h"
#include "recio/stream/run_state.h"

int main() {
  recio::start_run();
  extract::run_extraction();
}
