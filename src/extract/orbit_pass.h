// The orbit pass: the object's element records, snapshot by snapshot, from
// the orbit listing to its orbit history file.
#pragma once

#include <cstdint>
#include <string>

namespace extract {

void extract_orbit_history(std::int32_t object_number, const std::string& history_name);

}  // namespace extract
