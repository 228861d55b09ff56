/*
 * Turns the words after the program name into a ParsedOptions, and holds the usage and help texts.
 * parse_options walks the words once from left to right, passes object words to add_objects and
 * worker counts to take_jobs, and returns at the first word that gives an error. Object words add
 * up in one set, while a repeated option replaces the value it had before. The check that needs
 * both listing names comes after the last word.
 */
#include "batch/options.h"

#include <cstdint>
#include <optional>

namespace batch {

const char* const usage_line =
    "usage: objhist-all [-C DIR] [-j N] [--orbit-listing FILE] [--encounter-listing FILE] [--list] [-q] "
    "[OBJECT | FIRST-LAST]...";

const char* const help_text =
    "usage: objhist-all [-C DIR] [-j N] [--orbit-listing FILE] [--encounter-listing FILE] [--list] [-q] "
    "[OBJECT | FIRST-LAST]...\n"
    "\n"
    "Appends the orbit history and the encounters of many objects to their\n"
    "history files evoNNNN.dat and encNNNN.dat, exactly as one run of objhist\n"
    "per object would, reading orbitas.sal and encuent.sal once for all of them.\n"
    "\n"
    "Objects are numbers from 0 to 9999 or ranges FIRST-LAST of them; with none\n"
    "given, every object that an element record of orbitas.sal or an encounter\n"
    "record of encuent.sal names.\n"
    "\n"
    "  -C DIR       work on the listings and history files in DIR\n"
#ifdef _WIN32
    "  -j, --jobs N the number of workers: this build has one worker only\n"
#else
    "  -j, --jobs N run on N workers (1 to 64) that share the objects out;\n"
    "               by default as many as the processors available (at most 8)\n"
#endif
    "  --orbit-listing FILE\n"
    "               read the orbit listing from FILE (default orbitas.sal)\n"
    "  --encounter-listing FILE\n"
    "               read the encounter listing from FILE (default encuent.sal)\n"
    "  --list       write no file; show the records each object would receive\n"
    "  -q, --quiet  show no progress line\n"
    "  -h, --help   show this help and end\n"
    "  --version    show the version and end\n"
    "\n"
    "A relative FILE is taken in DIR; - is standard input.  A FILE ending in .gz,\n"
    ".zst or .xz is decompressed as it is read.  A FIFO or a pipe is read once,\n"
    "by one worker.  A missing listing is a failure: no history file is touched.\n"
    "\n"
    "Exit status: 0 success, 1 a failure, 2 a usage error.\n";

namespace {

// A whole number of decimal digits, no sign; nullopt for anything else or a
// value above 9999 written with more than a few digits.
std::optional<std::int32_t> decimal_number(const std::string& text) {
  // Nine digits at most keep the value at or below 999999999, which fits 32 bits, so the loop
  // cannot overflow. Leading zeros count as digits: "0042" gives 42, but ten characters are
  // refused whatever their value.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A minus sign and a digit: a negative object number, or a range from one,
// which no option word looks like.
bool negative_number_word(const std::string& word) {
  // So "-5" and "-1-5" are number words, while "-" alone and "-j" are not.
  return word.size() > 1 && word[0] == '-' && word[1] >= '0' && word[1] <= '9';
}

// Adds an OBJECT or FIRST-LAST word to the set; gives the error, or "".  A
// first number with a minus sign is out of range like 10000 (-1, -0, -1-5).
std::string add_objects(const std::string& word, ObjectSet& objects) {
  const bool negative = !word.empty() && word[0] == '-';
  // Without its minus sign the rest is still checked for form: "-1-5" is read as "1-5" and then
  // refused as out of range, while "-1x" is refused as no number at all.
  const std::string numbers = negative ? word.substr(1) : word;
  const std::size_t dash = numbers.find('-');
  const auto first = decimal_number(numbers.substr(0, dash));
  // A single number is a range of one: "7" becomes 7 to 7. "5-" leaves an empty last number and
  // "3-8-9" leaves "8-9", and decimal_number refuses both.
  const auto last = dash == std::string::npos ? first : decimal_number(numbers.substr(dash + 1));
  if (!first || !last) return "'" + word + "' is neither an object number nor a range FIRST-LAST";
  if (negative || !is_object_number(*first) || !is_object_number(*last))
    return "'" + word + "': object numbers go from 0 to 9999";
  // Tested last, so add_range gets only ends that lie in 0 to 9999 and ascend; "10000-5" has
  // already been refused for its first number.
  if (*first > *last) return "'" + word + "': the range ends before it starts";
  objects.add_range(*first, *last);
  return "";
}

// The N of -j N: a whole number from 1 to most_jobs.
std::string take_jobs(const std::string& word, std::size_t& jobs) {
  const auto n = decimal_number(word);
  // 0 is refused because Options::jobs uses it for "not given". On an error jobs keeps the value
  // it had.
  if (!n || *n < 1 || static_cast<std::size_t>(*n) > most_jobs)
    return "option -j needs a number of workers from 1 to " + std::to_string(most_jobs) + ", not '" + word + "'";
  jobs = static_cast<std::size_t>(*n);
  return "";
}

// listing_option returns the address of one of these two arrays, and parse_options compares that
// address to choose the name to set.
const char orbit_listing_option[] = "--orbit-listing";
const char encounter_listing_option[] = "--encounter-listing";

// The listing option that the word is (alone, or with =FILE), or null.
const char* listing_option(const std::string& word) {
  for (const char* option : {orbit_listing_option, encounter_listing_option}) {
    const std::string name = option;
    // The equals sign is part of the match, so a longer word such as "--orbit-listings" is not
    // taken for the option.
    if (word == name || word.rfind(name + "=", 0) == 0) return option;
  }
  return nullptr;
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  bool options_end = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // Number words are tested before the options, so that "-5" is told the range of object numbers
    // instead of being an unknown option. After "--" even "-j" is read as an object, and an empty
    // word comes here to be refused.
    if (options_end || word.empty() || word[0] != '-' || negative_number_word(word)) {
      parsed.error = add_objects(word, o.objects);
      o.objects_given = true;
    } else if (word == "--") {
      options_end = true;
    } else if (word == "-C") {
      if (i + 1 == arguments.size()) parsed.error = "option -C needs a directory";
      else o.directory = arguments[++i];
      // An empty name is refused here because an empty directory stands for the working directory,
      // as when no -C is given.
      if (parsed.error.empty() && o.directory.empty()) parsed.error = "option -C needs a directory";
    } else if (word.rfind("-C", 0) == 0) {
      // Not empty: the branch before has taken "-C" alone.
      o.directory = word.substr(2);
    } else if (word == "-j" || word == "--jobs") {
      if (i + 1 == arguments.size()) parsed.error = "option " + word + " needs a number of workers";
      else parsed.error = take_jobs(arguments[++i], o.jobs);
    } else if (word.rfind("--jobs=", 0) == 0) {
      parsed.error = take_jobs(word.substr(7), o.jobs);
    } else if (word.rfind("-j", 0) == 0 && word.rfind("--", 0) != 0) {
      // "-j8" passes "8" on; "-j=8" passes "=8", which take_jobs refuses.
      parsed.error = take_jobs(word.substr(2), o.jobs);
    } else if (const char* listing = listing_option(word)) {
      std::string& name = listing == orbit_listing_option ? o.listings.orbit : o.listings.encounter;
      const std::size_t equals = word.find('=');
      // The name starts after the first equals sign and may hold others: "--orbit-listing=a=b"
      // names "a=b". Without one the next word is taken as it stands, even with a leading minus
      // sign, which lets "-" name standard input.
      if (equals != std::string::npos) name = word.substr(equals + 1);
      else if (i + 1 < arguments.size()) name = arguments[++i];
      else name.clear();
      // One test for three cases: nothing after the equals sign, no next word, or an empty next
      // word.
      if (name.empty()) parsed.error = std::string("option ") + listing + " needs a file name";
    } else if (word == "--list") {
      o.list = true;
    } else if (word == "-q" || word == "--quiet") {
      o.quiet = true;
    } else if (word == "-h" || word == "--help") {
      o.help = true;
    } else if (word == "--version") {
      o.version = true;
    } else {
      parsed.error = "unknown option '" + word + "'";
    }
    // Must follow each word, since the next one could overwrite the error with an empty string.
    // Options after the bad word, -h among them, are not seen.
    if (!parsed.error.empty()) return parsed;
  }
  // Waits for the end of the loop, because a later option may still replace a "-" given earlier.
  if (o.listings.orbit == "-" && o.listings.encounter == "-")
    parsed.error = "standard input (-) can be only one of the listings";
  return parsed;
}

}  // namespace batch
