// The run driver: the dialogue, the object number, the two history file
// names built from its digits, and the two passes.
#pragma once

#include <cstdint>
#include <string>

namespace extract {

struct Digits {
  std::int32_t thousands;
  std::int32_t hundreds;
  std::int32_t tens;
  std::int32_t units;
};

constexpr std::int32_t largest_object_number = 9999;
constexpr int history_name_length = 11;

Digits split_digits(std::int32_t object_number);
// "evo" or "enc", the four digit characters, ".dat": 11 characters.
std::string make_history_name(const char* prefix, const Digits& digits);

// The whole run; ends the process.
[[noreturn]] void run_extraction();

}  // namespace extract
