// Listings of a known shape for the end-to-end tests of objhist-all, and
// checks of the history files it leaves: whole records only, and the
// records of runs that shared a file.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace testing_support {
namespace batch_listings {

inline std::string four_digits(int object) {
  std::string digits = std::to_string(object);
  return std::string(4 - digits.size(), '0') + digits;
}
inline std::string evo(int object) { return "evo" + four_digits(object) + ".dat"; }
inline std::string enc(int object) { return "enc" + four_digits(object) + ".dat"; }

inline const std::string orbit_head = " Evolucion orbital de prueba\n   obj     a     e\n";
inline const std::string encounter_head = "      t enc  Dm/R  Vp(K/s)  energ  Pla  Par\n";

// Snapshot k holding the objects given, each with elements that tell k
// apart: every record of an object's history is a line of its own.
inline std::string snapshot(int k, const std::vector<int>& objects) {
  std::string s = " " + std::to_string(1000 + k) + ".5 " + std::to_string(objects.size()) + "\n";
  const std::string elements = " 2." + std::to_string(k % 100) + " 0.125 10.5 90.25 180.75 45.0\n";
  for (const int n : objects) s += " " + std::to_string(n) + elements;
  return s;
}

// Encounter k, of a planet and a particle.
inline std::string encounter_record(int k, int planet, int particle) {
  return " " + std::to_string(2000 + k) + ".25 3.5 12.5 -0.0625 " + std::to_string(planet) + " " +
         std::to_string(particle) + "\n";
}

// The orbit listing of snapshots snapshots, each of the objects given.
inline std::string orbit_listing(int snapshots, const std::vector<int>& objects) {
  std::string s = orbit_head;
  for (int k = 0; k < snapshots; ++k) s += snapshot(k, objects);
  return s;
}

// The lines of a text, each without its line end; a last line without one
// is a line too.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The file, now, holds the first whole records of whole (what it holds
// when nothing goes wrong): none cut, nothing else.
inline ::testing::AssertionResult at_a_whole_record(const std::string& now, const std::string& whole) {
  if (now.size() > whole.size() || whole.compare(0, now.size(), now) != 0) {
    std::size_t at = 0;
    while (at < now.size() && at < whole.size() && now[at] == whole[at]) ++at;
    return ::testing::AssertionFailure() << "not the start of the whole history: from byte " << at << " \""
                                         << now.substr(at, 60) << "\" where it has \"" << whole.substr(at, 60)
                                         << "\" (" << now.size() << " bytes of " << whole.size() << ")";
  }
  if (!now.empty() && now.back() != '\n')
    return ::testing::AssertionFailure() << "ends inside a record, at byte " << now.size() << ": \""
                                         << now.substr(now.rfind('\n') == std::string::npos ? 0 : now.rfind('\n') + 1)
                                         << "\"";
  return ::testing::AssertionSuccess();
}

// A file that copies runs shared, each of which alone writes alone (its
// lines all different, as the listings above make them): it holds every
// record of every run, whole, and nothing else, and each run's records in
// their order; the runs' records may alternate in chunks.  Since the runs
// write the same lines, the k-th copies of the lines, taken in the file's
// order, are then alone's lines in their order, for every k.
inline ::testing::AssertionResult shares_of(const std::string& shared, const std::string& alone, int copies) {
  if (!shared.empty() && shared.back() != '\n')
    return ::testing::AssertionFailure() << "the last line has no end: \""
                                         << shared.substr(shared.rfind('\n') == std::string::npos
                                                              ? 0
                                                              : shared.rfind('\n') + 1)
                                         << "\"";
  const std::vector<std::string> own = lines_of(alone);
  std::unordered_map<std::string, std::size_t> place;
  for (std::size_t i = 0; i < own.size(); ++i)
    if (!place.emplace(own[i], i).second)
      return ::testing::AssertionFailure() << "a run alone writes line \"" << own[i] << "\" twice";
  std::vector<int> seen(own.size(), 0);
  std::vector<std::size_t> next(static_cast<std::size_t>(copies), 0);  // by copy: the place of its next line
  const std::vector<std::string> lines = lines_of(shared);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const auto found = place.find(lines[n]);
    if (found == place.end())
      return ::testing::AssertionFailure() << "line " << n + 1 << " \"" << lines[n] << "\" is no record of the runs";
    const std::size_t i = found->second;
    const int copy = seen[i]++;
    if (copy >= copies)
      return ::testing::AssertionFailure() << "line " << n + 1 << " \"" << lines[n] << "\" comes " << copy + 1
                                           << " times, from " << copies << " runs";
    if (next[static_cast<std::size_t>(copy)] != i)
      return ::testing::AssertionFailure() << "line " << n + 1 << " \"" << lines[n] << "\" out of its run's order: copy "
                                           << copy + 1 << " of it comes where line " << next[static_cast<std::size_t>(copy)] + 1
                                           << " of a run's own records was due";
    ++next[static_cast<std::size_t>(copy)];
  }
  for (std::size_t i = 0; i < own.size(); ++i)
    if (seen[i] != copies)
      return ::testing::AssertionFailure() << "line \"" << own[i] << "\" comes " << seen[i] << " times, from " << copies
                                           << " runs";
  return ::testing::AssertionSuccess();
}

}  // namespace batch_listings
}  // namespace testing_support
