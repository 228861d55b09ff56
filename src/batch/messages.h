// What objhist-all tells its user: the failure messages on standard error,
// the list of --list and the summary on standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_passes.h"
#include "batch/failure_place.h"
#include "batch/history_files.h"
#include "batch/record_io_ends.h"

namespace batch {

// "objhist-all: FILE, line N: CAUSE", and the text of that line between
// double quotes on a line of its own; without the line when the file has
// no byte positions (a pipe) or the failure was not in its bytes (an open).
std::string listing_failure_message(const RecordIoFailure& failure);
// The same with the line found by locate (a listing read through its
// decompressor, or one that cannot be read again).
using LineLocator = std::function<std::optional<LinePlace>(const std::string& file, std::int64_t place)>;
std::string listing_failure_message(const RecordIoFailure& failure, const LineLocator& locate);
// "objhist-all: FILE: CAUSE", and a second line "objhist-all: FILE: cut
// back failed at N bytes: ..." when the file could not be cut back.
std::string history_failure_message(const HistoryFailure& failure);
// The message before a run ends by a signal: "interrupted" for an
// interrupt, "terminated" for a termination request or a hangup, "ended by
// SIGQUIT" and the like for the other signals that end a process.
std::string signal_message(int signal);

// One line per object: its number and the records its orbit history and its
// encounter history get (header records not counted), under a title line.
std::string object_list(const std::vector<std::int32_t>& objects, const std::vector<ObjectRun>& runs);

struct RunCounts {
  std::size_t objects = 0;
  std::uint64_t passed_over = 0;  // numbers outside 0 to 9999 (objects found in the listings)
  bool more_passed_over = false;
  bool files_written = true;      // false for --list
  std::size_t files = 0;
  std::uint64_t records = 0;
};
std::string summary(const RunCounts& counts);

}  // namespace batch
