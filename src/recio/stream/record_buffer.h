// The record buffer in which every written record is assembled, shared by
// the list writes and the formatted writes.
#pragma once

#include <cstddef>

namespace recio {

namespace record {
void start();
// Room for n more characters at the end of the record; the caller fills them.
char* extend(std::size_t n);
std::size_t length();
// Hands the record, with its record end, to the unit and starts a new one.
void hand_over(int unit);
}  // namespace record

}  // namespace recio
