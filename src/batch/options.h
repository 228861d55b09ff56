// The command line of objhist-all: options, objects and ranges of objects.
#pragma once

#include <string>
#include <vector>

#include "batch/object_set.h"

namespace batch {

// --orbit-listing FILE, --encounter-listing FILE: relative names are
// taken in the -C directory, "-" is standard input.
struct ListingNames {
  std::string orbit = "orbitas.sal";
  std::string encounter = "encuent.sal";
};

struct Options {
  std::string directory;       // -C DIR; empty for the working directory
  bool list = false;           // --list: counts only, no file written
  bool quiet = false;          // -q: no progress line
  bool help = false;           // -h, --help
  bool version = false;        // --version
  bool objects_given = false;  // false: every object the listings name
  std::size_t jobs = 0;        // -j N, --jobs N: workers; 0 when not given
  ObjectSet objects;
  ListingNames listings;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is sound
};

// arguments are the words after the program name.
ParsedOptions parse_options(const std::vector<std::string>& arguments);

// The most workers that -j takes.
constexpr std::size_t most_jobs = 64;

extern const char* const usage_line;
extern const char* const help_text;

}  // namespace batch
