// What the tests of the list reads share: the item lists of the tool, items
// that keep what each read gave, and the classifiers of this processor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "recio/listread/fast_scan.h"
#include "recio/listread/list_records.h"

namespace testing_support {

// The item lists the tool reads: 'i' an integer, 'd' a double kept as
// digits, 'r' a plain double.
inline const std::vector<std::string> tool_shapes = {"i", "di", "idddddd", "ddddii", "rrrrii", "irrrrrr"};

// The bits of a double, as text: two values compare equal only when they are
// the same to the bit.
inline std::string bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return std::to_string(b);
}

// The ways of sorting bytes into classes that this processor has; each one
// must give what the character-at-a-time read gives.
inline std::vector<const recio::Classifier*> classifiers_here() {
  std::vector<const recio::Classifier*> here;
  for (const recio::Classifier* c = recio::classifiers_begin(); c != recio::classifiers_end(); ++c)
    if (c->available()) here.push_back(c);
  return here;
}

// Runs check under every classifier, then goes back to the best one.
template <typename Check>
void with_each_classifier(Check check) {
  for (const recio::Classifier* c : classifiers_here()) {
    SCOPED_TRACE(std::string("classifier ") + c->name);
    recio::use_classifier(*c);
    check();
  }
  recio::use_classifier(recio::best_classifier());
}

// Items of a shape: 'i' an integer, 'd' a double kept as digits, 'r' a
// plain double, each with a value of its own before the reads.
struct Items {
  // Whether the integer and plain double items are told if a read gave them
  // a value (values() then marks each "+" or "-"), or are read as the tool
  // reads its listings.
  enum class Given { told, not_told };

  explicit Items(const std::string& shape, Given given_told = Given::told)
      : kinds(shape), told(given_told == Given::told), integers(shape.size(), 7),
        decimals(shape.size(), recio::DecimalValue(-3.25)), reals(shape.size(), 11.5), given(shape.size(), false) {
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] == 'd') list.push_back(recio::item(decimals[i]));
      else if (!told) list.push_back(shape[i] == 'i' ? recio::item(integers[i]) : recio::item(reals[i]));
      else list.push_back(shape[i] == 'i' ? recio::item(integers[i], given[i]) : recio::item(reals[i], given[i]));
    }
  }
  // The values of the items, each after a blank.
  std::string values() const {
    std::string out;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      out += ' ';
      if (kinds[i] == 'i') out += std::to_string(integers[i]);
      else if (kinds[i] == 'd') out += bits_of(decimals[i].value());
      else out += bits_of(reals[i]);
      if (told && kinds[i] != 'd') out += given[i] ? "+" : "-";
    }
    return out;
  }
  std::string kinds;
  bool told;
  std::vector<std::int32_t> integers;
  std::vector<recio::DecimalValue> decimals;
  std::vector<double> reals;
  std::deque<bool> given;
  std::vector<recio::ListItem> list;
};

}  // namespace testing_support
