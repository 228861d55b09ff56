// The items of a list read and what a read gives back.
#pragma once

#include <cstdint>

#include "recio/numbers/decimal_value.h"

namespace recio {

// One item of a list read: a variable of kind integer or double.
// When given is set, the read sets it to true once it stores into the item.
struct ListItem {
  std::int32_t* integer = nullptr;
  double* real = nullptr;
  DecimalValue* decimal = nullptr;
  bool* given = nullptr;
  bool is_integer() const { return integer != nullptr; }
};
inline ListItem item(std::int32_t& v) { return ListItem{&v, nullptr, nullptr, nullptr}; }
inline ListItem item(double& v) { return ListItem{nullptr, &v, nullptr, nullptr}; }
inline ListItem item(DecimalValue& v) { return ListItem{nullptr, nullptr, &v, nullptr}; }
inline ListItem item(std::int32_t& v, bool& given) { return ListItem{&v, nullptr, nullptr, &given}; }
inline ListItem item(double& v, bool& given) { return ListItem{nullptr, &v, nullptr, &given}; }

enum class ReadStatus { ok, end_of_file };
enum class EndBranch { none, taken };

}  // namespace recio
