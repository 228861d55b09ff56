// The line skip (a formatted read under "(A76)") over arbitrary bytes: a
// listing in a scratch directory on unit 1, skipped line after line until
// the failure report.
//
// Input: byte 0 places a read-buffer boundary inside the listing; the rest
// is the listing.
//
// Property: each skip does exactly what a model of the line skip says: it
// consumes one line and its record end (a CR LF pair is one record end); a
// last line without record end is consumed when it holds 76 characters or
// more, and then the next skip reports end of file in its start phase
// ("read start"), and otherwise the skip reports end of file in its field
// ("fmt"); a 0x1A ends the file.  The failure report has the line skip's
// words and its format line "(A76)".  The model is checked on the listing,
// on the listing with CR LF record ends, and on the listing after one long
// line that puts the end of the stream's read buffer inside the listing.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "recio/stream/byte_stream.h"
#include "recio/format/formatted_records.h"
#include "recio/stream/run_state.h"
#include "recio/stream/units.h"

using namespace fuzz_support;

namespace {

const std::string& listing_path() {
  static const std::string path = scratch_dir() + "/listing.sal";
  return path;
}

std::string report_of(const char* cause) {
  return std::string(cause) + "\napparent state: unit 1 named " + listing_path() +
         "\nlast format: (A76)\nlately reading sequential formatted external IO\n";
}

// What the skips give: the position after each skip that succeeds, then the
// report that ends the run.
struct Outcome {
  std::vector<long long> positions;
  std::string report;
  bool operator==(const Outcome&) const = default;
};

Outcome model(const std::string& listing) {
  const std::string file = listing.substr(0, listing.find('\x1a'));
  Outcome out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t lf = file.find('\n', at);
    if (lf != std::string::npos) {
      at = lf + 1;
      out.positions.push_back(static_cast<long long>(at));
      continue;
    }
    if (file.size() - at >= 76) {
      // The field is complete; the end phase meets the end of the file,
      // and the next skip finds the unit's flag set.
      out.positions.push_back(static_cast<long long>(listing.find('\x1a') == std::string::npos ? file.size() : -1));
      out.report = report_of("read start: end of file");
    } else {
      out.report = report_of("fmt: end of file");
    }
    return out;
  }
}

Outcome skip_all(const std::string& listing) {
  write_file(listing_path(), listing);
  begin_input();
  Outcome out;
  try {
    recio::open_unit(1, listing_path().c_str(), static_cast<int>(listing_path().size()), nullptr, nullptr);
  } catch (const RunEnded&) {
    finding("the listing does not open", report_text());
  }
  const std::size_t line_ends = count_line_ends(listing);
  char apesos[50];
  for (std::size_t skips = 0; skips <= line_ends + 2; ++skips) {
    try {
      recio::formatted_read(1, "(A76)", apesos, sizeof apesos);
    } catch (const RunEnded& e) {
      out.report = report_text();
      if (!e.abnormal) finding("a line skip ended the run with an exit", out.report);
      return out;
    }
    if (recio::statement_in_progress()) finding("a line skip returned with its statement in progress", "");
    long long position = recio::unit_stream(1).logical_position();
    // Where the file's end was met inside a line that holds 0x1A, the
    // position is the stream's business; the model does not fix it.
    if (recio::unit_at_end(1) && listing.find('\x1a') != std::string::npos) position = -1;
    out.positions.push_back(position);
  }
  finding("line skips do not progress: more skips than lines", "listing: \"" + visible(listing) + "\"");
}

std::string describe(const Outcome& o) {
  std::string s = "positions:";
  for (const long long p : o.positions) s += " " + std::to_string(p);
  return s + "\nreport:\n" + o.report;
}

void check(const std::string& listing, const std::string& shown) {
  const Outcome expected = model(listing);
  const Outcome actual = skip_all(listing);
  if (expected == actual) return;
  finding("the line skip departs from its rules", "listing: " + shown + "\nexpected " + describe(expected) +
                                                      "\nactual " + describe(actual));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t boundary = data[0];
  const std::string listing(reinterpret_cast<const char*>(data) + 1, size - 1);
  check(listing, "\"" + visible(listing) + "\"");

  if (listing.find('\r') == std::string::npos && listing.find('\n') != std::string::npos) {
    const std::string crlf = with_crlf(listing);
    check(crlf, "\"" + visible(crlf) + "\"");
  }
  // One long first line (and its record end) before the listing; the end of
  // the first read buffer then lies inside the listing.
  const std::size_t at = boundary_offset(listing, boundary);
  const std::size_t long_line = recio::ByteStream::read_buffer_size - at - 1;
  check(std::string(long_line, 'x') + "\n" + listing,
        "a line of " + std::to_string(long_line) + " x and a line end, then \"" + visible(listing) + "\"");
  return 0;
}
