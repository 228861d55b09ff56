// A set of object numbers, 0 to 9999: the objects of one run of objhist-all.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace batch {

constexpr std::int32_t smallest_object = 0;
constexpr std::int32_t largest_object = 9999;
constexpr std::size_t object_numbers = largest_object + 1;

inline bool is_object_number(std::int64_t n) { return n >= smallest_object && n <= largest_object; }

class ObjectSet {
 public:
  // Numbers outside 0 to 9999 are passed over.
  void add(std::int32_t n) {
    if (is_object_number(n)) members_.set(static_cast<std::size_t>(n));
  }
  void add_range(std::int32_t first, std::int32_t last);
  std::size_t size() const { return members_.count(); }
  bool empty() const { return members_.none(); }
  // The members in ascending order.
  std::vector<std::int32_t> numbers() const;

 private:
  std::bitset<object_numbers> members_;
};

}  // namespace batch
