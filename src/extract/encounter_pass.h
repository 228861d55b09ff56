// The encounter pass: every encounter of the object, as planet or particle,
// from the encounter listing to its encounter history file.
#pragma once

#include <cstdint>
#include <string>

namespace extract {

void extract_encounters(std::int32_t object_number, const std::string& history_name);

}  // namespace extract
