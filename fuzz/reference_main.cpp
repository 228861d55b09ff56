// objhist with the plain-record scans turned off: every list read takes the
// character-at-a-time path.  The whole-run fuzz target runs it beside the
// tool on the same files; the two must leave the same bytes everywhere.
#include "extract/run_driver.h"
#include "recio/listread/list_records.h"
#include "recio/stream/run_state.h"

int main() {
  recio::set_plain_records_fast(false);
  recio::start_run();
  extract::run_extraction();
}
