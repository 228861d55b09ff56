// Listing text as other platforms write it, for the end-to-end tests and the
// fuzz targets alike.
#pragma once

#include <string>

namespace listing_text {

// The text with each LF turned into CR LF: a listing as Windows writes it.
inline std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace listing_text
