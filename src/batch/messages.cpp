/*
 * Words the texts that objhist-all shows: failures, signals, the object table and the closing
 * summary. Each function returns a finished string with its line ends and prints nothing itself.
 * The two forms of listing_failure_message share one wording; the shorter only supplies a locator
 * that finds the line through the file's name.
 */
#include "batch/messages.h"

#include <csignal>
#include <cstdio>

#include "batch/failure_place.h"
#include "recio/platform/platform.h"
#include "recio/platform/platform_process.h"

namespace batch {
namespace {

const std::string program = "objhist-all: ";

// n with its noun, the noun given for one and for more.
std::string counted(std::uint64_t n, const char* one, const char* more) {
  return std::to_string(n) + " " + (n == 1 ? one : more);
}

// Pads but never cuts: at width 6, 42 gets four spaces before it, while 1234567 stays whole and
// pushes its row to the right.
std::string right_justified(std::uint64_t n, std::size_t width) {
  std::string text = std::to_string(n);
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

}  // namespace

std::string listing_failure_message(const RecordIoFailure& failure) {
  return listing_failure_message(failure, [](const std::string& file, std::int64_t place) {
    return locate_line(file, place);
  });
}

std::string listing_failure_message(const RecordIoFailure& failure, const LineLocator& locate) {
  std::string message = program + failure.file;
  std::optional<LinePlace> place;
  // A negative place means that none is known, and the locator is not called. When it finds no
  // line either, the message holds just the file and the cause.
  if (failure.place >= 0) place = locate(failure.file, failure.place);
  if (place) message += ", line " + std::to_string(place->line);
  message += ": " + failure.cause + "\n";
  if (place && place->has_text) message += "  \"" + escaped(place->text) + "\"\n";
  return message;
}

std::string history_failure_message(const HistoryFailure& failure) {
  std::string message = program + failure.file + ": " + failure.cause + "\n";
  if (!failure.cut_back.empty()) message += program + failure.file + ": " + failure.cut_back + "\n";
  return message;
}

std::string signal_message(int signal) {
  if (signal == SIGINT) return program + "interrupted\n";
  if (platform::signal_of(signal) != platform::Signal::ending_quietly) return program + "terminated\n";
  const char* name = platform::signal_name(signal);
  return program + "ended by " + (name ? std::string(name) : "signal " + std::to_string(signal)) + "\n";
}

std::string object_list(const std::vector<std::int32_t>& objects, const std::vector<ObjectRun>& runs) {
  std::string out = "object      orbit  encounter\n";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // runs is read by the same index as objects, so it needs at least as many entries. The cast
    // expects object numbers of 0 or more. Widths 6 and 10 match the heading.
    out += right_justified(static_cast<std::uint64_t>(objects[i]), 6) + " " +
           right_justified(runs[i].orbit_records, 10) + " " + right_justified(runs[i].encounter_records, 10) + "\n";
  }
  return out;
}

std::string summary(const RunCounts& counts) {
  std::string out = counted(counts.objects, "object", "objects");
  // With more_passed_over set, passed_over is only a lower bound, hence "more than".
  if (counts.more_passed_over)
    out += " (more than " + std::to_string(counts.passed_over) + " numbers outside 0 to 9999 passed over)";
  else if (counts.passed_over > 0)
    out += " (" + counted(counts.passed_over, "number", "numbers") + " outside 0 to 9999 passed over)";
  if (counts.files_written) {
    out += ", " + counted(counts.files, "history file", "history files") + ", " +
           counted(counts.records, "record", "records") + " written";
  }
  return out + "\n";
}

}  // namespace batch
