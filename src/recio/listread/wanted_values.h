// A set of integer values that a run of reads looks for, held as one bit
// for each value of a range (for example 0 to 9999).
#pragma once

#include <cstdint>
#include <vector>

namespace recio {

class WantedValues {
 public:
  // The empty set over the count values from first on.
  WantedValues(std::int32_t first, std::uint32_t count)
      : first_(first), count_(count), bits_(count > 64 ? (static_cast<std::size_t>(count) + 63) / 64 : 0, 0) {}
  // The set of one value.
  explicit WantedValues(std::int32_t one) : WantedValues(one, 1) { add(one); }

  // Adds a value of the range; a value outside it is not added.
  void add(std::int32_t v) {
    const std::uint32_t i = offset(v);
    if (i < count_) word(i) |= std::uint64_t{1} << (i % 64);
  }
  bool holds(std::int32_t v) const {
    const std::uint32_t i = offset(v);
    return i < count_ && (word(i) >> (i % 64) & 1) != 0;
  }

  // The set as a reader looks at it many times: valid while the set lives
  // unchanged.
  struct View {
    std::uint32_t first;
    std::uint32_t count;
    const std::uint64_t* words;
    bool holds(std::int32_t v) const {
      const std::uint32_t i = static_cast<std::uint32_t>(v) - first;
      return i < count && (words[i / 64] >> (i % 64) & 1) != 0;
    }
  };
  View view() const {
    return View{static_cast<std::uint32_t>(first_), count_, count_ <= 64 ? &small_ : bits_.data()};
  }

 private:
  // A range of up to 64 values keeps its bits in one word, without
  // allocation.
  std::uint64_t& word(std::uint32_t i) { return count_ <= 64 ? small_ : bits_[i / 64]; }
  std::uint64_t word(std::uint32_t i) const { return count_ <= 64 ? small_ : bits_[i / 64]; }
  std::uint32_t offset(std::int32_t v) const {
    return static_cast<std::uint32_t>(v) - static_cast<std::uint32_t>(first_);
  }

  std::int32_t first_;
  std::uint32_t count_;
  std::uint64_t small_ = 0;
  std::vector<std::uint64_t> bits_;
};

}  // namespace recio
