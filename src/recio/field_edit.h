// Editing of numeric fields: Fw.d for doubles and Iw for integers, each
// giving exactly w characters, w asterisks when the value does not fit.
#pragma once

#include <cstdint>

namespace recio {

// Writes exactly w characters to out.
void edit_fixed(double x, int w, int d, char* out);
void edit_integer(std::int32_t v, int w, char* out);

}  // namespace recio
