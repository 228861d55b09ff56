// Where in a listing a failure was found: the line number of a byte and the
// text of that line, for objhist-all's failure message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace batch {

struct LinePlace {
  std::int64_t line = 1;  // from 1
  bool has_text = false;  // false when the place is past the last line
  std::string text;       // at most line_text_limit bytes, without the record end
};

constexpr std::size_t line_text_limit = 80;

// The line of the file that holds the byte at place: one more than the record
// ends before it (a record end being LF, or CR LF).  A place at the end of a
// file whose last line has its record end is on the line after it, which has
// no text.  The file ends at its first 0x1A byte, as its readers take it.
// nullopt when the file cannot be read.
std::optional<LinePlace> locate_line(const std::string& file, std::int64_t place);
// The same for bytes that next_bytes gives one piece after another from the
// start (an empty piece at their end or on an error).
std::optional<LinePlace> locate_line(std::int64_t place, const std::function<std::string_view()>& next_bytes);

// The text with control characters, bytes above 0x7E, backslashes and double
// quotes written as escapes (\t, \r, \xNN, \\, \"), for a line shown between
// double quotes.
std::string escaped(std::string_view text);

}  // namespace batch
