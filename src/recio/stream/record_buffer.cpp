/*
 * Assembles one record at a time in shared storage that starts static, moves to the heap once
 * outgrown and keeps its size for later records.
 */
#include "recio/stream/record_buffer.h"

#include <cstdlib>
#include <cstring>

#include "recio/stream/run_state.h"
#include "recio/stream/units.h"

namespace recio {

namespace record {
namespace {

constexpr std::size_t first_capacity = 400;  // the record end included
constexpr std::size_t first_enlargement = 1024;

char first_buffer[first_capacity];
char* buffer = first_buffer;
std::size_t capacity = first_capacity;
std::size_t used = 0;

void enlarge(std::size_t needed) {
  // From 400, a need of 3000 goes 1024, 2048, 4096.
  std::size_t larger = capacity == first_capacity ? first_enlargement : capacity * 2;
  while (larger < needed) larger *= 2;
  char* bigger = static_cast<char*>(std::malloc(larger));
  if (bigger == nullptr) report_failure("malloc failure", code::out_of_free_space);
  std::memcpy(bigger, buffer, used);
  if (buffer != first_buffer) std::free(buffer);
  buffer = bigger;
  capacity = larger;
}

}  // namespace

void start() { used = 0; }

// A later call may move the buffer, so fill the returned room before extending again.
char* extend(std::size_t n) {
  if (used + n + 1 > capacity) enlarge(used + n + 1);
  char* at = buffer + used;
  used += n;
  return at;
}

std::size_t length() { return used; }

void hand_over(int unit) {
  const std::size_t n = used;
  // Emptied first, so a hand-over that doesn't return leaves no stale record.
  used = 0;
  hand_over_record(unit, buffer, n);
}

}  // namespace record

}  // namespace recio
