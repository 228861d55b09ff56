// What the fuzz targets share: a scratch directory, the record I/O run
// inside the fuzzer with its ends caught, the failure report's shape, and
// the way a target stops on a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/listing_text.h"

namespace fuzz_support {

// Thrown where the tool would end the process.
struct RunEnded {
  bool abnormal;
  int status;
};

// A directory made on first use (in /dev/shm when there is one, so that the
// many files written cost no disk) and removed when the fuzzer exits.
const std::string& scratch_dir();
void write_file(const std::string& path, const std::string& bytes);
// Writes the first head_length bytes of head, then bytes.
void write_file(const std::string& path, const std::string& head, std::size_t head_length, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The number of line feeds in bytes (memchr, not a loop the fuzzer watches).
std::size_t count_line_ends(const std::string& bytes);

// Starts one input: a fresh unit table and run state, the failure report
// collected (report_text) and the run's ends thrown as RunEnded.
void begin_input();
const std::string& report_text();

// The lines of a text that ends with a line feed; false when it does not.
bool split_lines(const std::string& text, std::vector<std::string>& lines);

// True when text is a failure report: a cause line "context: message", the
// unit line, an optional format line naming one of the tool's layouts or
// "list io", and the state line.  why tells what is wrong otherwise.
bool well_formed_report(const std::string& text, std::string& why);

// Prints what was found and ends the process, so that libFuzzer keeps the
// input that shows it.
[[noreturn]] void finding(const std::string& what, const std::string& detail);

// The bytes of a text made visible (C escapes), for finding reports.
std::string visible(const std::string& bytes);

using listing_text::with_crlf;

// Where byte b puts the end of the read buffer in the listing: with its
// high bit set, right after one of the listing's CRs (a CR LF pair then
// straddles the boundary), otherwise at offset b.
std::size_t boundary_offset(const std::string& listing, std::size_t b);

}  // namespace fuzz_support
