// Random listings and object sets for the end-to-end tests of objhist-all:
// listings of several layouts (tabs, commas, records over two lines, CR LF,
// trailing words), objects lost and found again, bad values, listings cut
// inside a snapshot or missing, earlier history files with and without a
// last line end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace testing_support {
namespace random_batch_cases {

using Files = std::map<std::string, std::string>;

inline std::string four_digits(int object) {
  std::string digits = std::to_string(object);
  return std::string(4 - digits.size(), '0') + digits;
}
inline std::string evo(int object) { return "evo" + four_digits(object) + ".dat"; }
inline std::string enc(int object) { return "enc" + four_digits(object) + ".dat"; }

// A listing built line by line, with the line of a planted fault.
struct Listing {
  std::vector<std::string> lines;
  bool last_line_ended = true;
  bool crlf = false;
  bool missing = false;
  std::string text() const {
    std::string s;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      s += lines[i];
      if (i + 1 < lines.size() || last_line_ended) s += crlf ? "\r\n" : "\n";
    }
    return s;
  }
};

class ListingMaker {
 public:
  explicit ListingMaker(std::uint32_t seed) : random_(seed) {}

  int below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(below(static_cast<int>(v.size())))]; }

  // A real in one of the forms integrators write, now and then too wide for
  // its history field or a negative zero.
  std::string real() {
    switch (below(9)) {
      case 0: return "-0.0";
      case 1: return std::to_string(below(100000)) + "." + std::to_string(below(1000)) + "E" +
                     std::to_string(below(9));
      case 2: return std::to_string(below(3) - 1) + "." + std::to_string(below(1000000)) + "D-" +
                     std::to_string(below(4));
      case 3: return "." + std::to_string(below(1000));
      case 4: return "12345678901.5";
      case 5: return std::to_string(below(400) - 200);
      default: return std::to_string(below(2000) - 1000) + "." + std::to_string(below(100000));
    }
  }

  std::string separator() {
    switch (below(6)) {
      case 0: return "\t";
      case 1: return ", ";
      case 2: return "   ";
      default: return " ";
    }
  }

  // The values of one record as its lines: usually one, now and then split
  // over two.
  std::vector<std::string> record(const std::vector<std::string>& values) {
    std::vector<std::string> lines(1, " ");
    std::size_t split = values.size();
    if (chance(8) && values.size() > 1) split = 1 + static_cast<std::size_t>(below(static_cast<int>(values.size()) - 1));
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i == split) lines.push_back(" ");
      else if (i > 0) lines.back() += separator();
      lines.back() += values[i];
    }
    if (chance(5)) lines.back() += "   trailing words";
    return lines;
  }

 private:
  std::mt19937 random_;
};

struct RandomCase {
  Listing orbit;
  Listing encounter;
  Files earlier;                  // history files there before the runs
  std::vector<int> objects;       // given on the command line, or found
  std::vector<std::string> arguments;
  bool objects_found = false;     // none given: every object the listings name
  int orbit_fault_line = 0;       // a planted bad value, or 0
  int encounter_fault_line = 0;
};

inline RandomCase make_case(std::uint32_t seed) {
  ListingMaker m(seed);
  RandomCase c;
  const std::vector<int> numbers = {0, 1, 2, 3, 5, 7, 12, 17, 100, 999, 1000, 4321, 9999};
  std::vector<int> pool;
  for (const int n : numbers)
    if (m.chance(45)) pool.push_back(n);
  if (pool.empty()) pool.push_back(17);
  std::set<int> named;  // the numbers 0 to 9999 that element and encounter records name

  // The orbit listing: objects lost at different snapshots, some back
  // later, some twice in a snapshot, counts of 0 and negative counts.
  Listing& o = c.orbit;
  o.crlf = m.chance(15);
  // A listing too short for its header lines holds nothing else.
  const int header_lines = m.chance(5) ? m.below(2) : 2;
  for (int k = 0; k < header_lines; ++k) o.lines.push_back(k == 0 ? " Evolucion orbital" : "   obj    a    e");
  std::map<int, int> lost_at;
  for (const int n : pool) lost_at[n] = m.below(8);
  const int snapshots = header_lines == 2 ? m.below(8) : 0;
  for (int s = 0; s < snapshots; ++s) {
    std::vector<std::vector<std::string>> elements;
    if (!m.chance(10)) {
      for (const int n : pool) {
        if (s >= lost_at[n] && !m.chance(15)) continue;
        const int copies = m.chance(8) ? 2 : 1;
        for (int k = 0; k < copies; ++k) elements.push_back({std::to_string(n)});
      }
      for (const int other : {42, 77, 10000, -3})
        if (m.chance(20)) elements.push_back({std::to_string(other)});
    }
    for (auto& e : elements) {
      for (int k = 0; k < 6; ++k) e.push_back(m.real());
      const int n = std::stoi(e[0]);
      if (n >= 0 && n <= 9999) named.insert(n);
    }
    std::shuffle(elements.begin(), elements.end(), std::mt19937(seed + static_cast<unsigned>(s)));
    const bool negative = m.chance(8);
    for (const auto& line : m.record({m.real(), negative ? "-3" : std::to_string(elements.size())}))
      o.lines.push_back(line);
    if (negative) continue;
    for (const auto& e : elements)
      for (const auto& line : m.record(e)) o.lines.push_back(line);
    if (m.chance(5)) o.lines.push_back("");
  }
  // A bad value on a line after the header lines, or the listing cut short
  // inside a snapshot.
  if (m.chance(25) && static_cast<int>(o.lines.size()) > header_lines) {
    const int line = header_lines + m.below(static_cast<int>(o.lines.size()) - header_lines);
    // The line's first value is bad.
    o.lines[static_cast<std::size_t>(line)].insert(0, m.pick(std::vector<std::string>{" x1", " --2"}));
    c.orbit_fault_line = line + 1;
  } else if (m.chance(10) && snapshots > 0) {
    o.lines.push_back(" 5.0 4");
    o.lines.push_back(" 17 1 2 3 4 5 6");
  }
  // (An unended last line that is empty would be no line at all.)
  o.last_line_ended = !m.chance(10) || o.lines.empty() || o.lines.back().empty();
  o.missing = m.chance(4);

  // The encounter listing: the objects as planet, as particle and as both.
  Listing& e = c.encounter;
  e.crlf = m.chance(15);
  if (!m.chance(5)) e.lines.push_back("      t enc  Dm/R  Vp(K/s)  energ  Pla  Par");
  std::vector<int> participants = pool;
  participants.push_back(42);
  participants.push_back(10001);
  const int encounters = e.lines.empty() ? 0 : m.below(15);
  for (int k = 0; k < encounters; ++k) {
    const int planet = m.pick(participants);
    const int particle = m.chance(15) ? planet : m.pick(participants);
    for (const int n : {planet, particle})
      if (n >= 0 && n <= 9999) named.insert(n);
    for (const auto& line :
         m.record({m.real(), m.real(), m.real(), m.real(), std::to_string(planet), std::to_string(particle)}))
      e.lines.push_back(line);
  }
  if (m.chance(20) && e.lines.size() > 1) {
    const int line = 1 + m.below(static_cast<int>(e.lines.size()) - 1);
    e.lines[static_cast<std::size_t>(line)].insert(0, m.pick(std::vector<std::string>{" x1", " .e", " --2"}));
    c.encounter_fault_line = line + 1;
  }
  e.last_line_ended = !m.chance(10) || e.lines.empty() || e.lines.back().empty();
  e.missing = m.chance(4);

  // Earlier history files, some without a last record end.
  for (const int n : pool) {
    if (m.chance(15)) c.earlier[evo(n)] = m.chance(50) ? "corrida anterior\n" : "sin fin de linea";
    if (m.chance(15)) c.earlier[enc(n)] = "encuentros anteriores\n";
  }

  // The objects: some of the pool, an absent one, given as numbers and
  // ranges; or, for listings that read to their end, every object named.
  c.objects_found = m.chance(20) && !o.missing && !e.missing && c.orbit_fault_line == 0 &&
                    c.encounter_fault_line == 0 && header_lines == 2 && !e.lines.empty() &&
                    o.text().find(" 5.0 4") == std::string::npos;
  if (c.objects_found) {
    c.objects.assign(named.begin(), named.end());
    return c;
  }
  std::set<int> chosen;
  for (const int n : pool)
    if (m.chance(70)) chosen.insert(n);
  if (m.chance(20)) chosen.insert(4444);
  if (chosen.empty()) chosen.insert(pool.front());
  for (const int n : chosen) c.arguments.push_back(std::to_string(n));
  if (chosen.count(1) && chosen.count(2) && chosen.count(3)) {
    c.arguments.erase(std::remove_if(c.arguments.begin(), c.arguments.end(),
                                     [](const std::string& a) { return a == "1" || a == "2" || a == "3"; }),
                      c.arguments.end());
    c.arguments.push_back("1-3");
  }
  if (m.chance(10)) c.arguments.push_back(c.arguments.front());  // named twice: one run
  std::shuffle(c.arguments.begin(), c.arguments.end(), std::mt19937(seed));
  c.objects.assign(chosen.begin(), chosen.end());
  return c;
}

inline void lay_out(const CaseDir& dir, const RandomCase& c) {
  if (!c.orbit.missing) dir.write("orbitas.sal", c.orbit.text());
  if (!c.encounter.missing) dir.write("encuent.sal", c.encounter.text());
  for (const auto& [name, bytes] : c.earlier) dir.write(name, bytes);
}

}  // namespace random_batch_cases
}  // namespace testing_support
