// The records of the two listings as the passes read them: the items of
// each list read, in the order of the listing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recio/listread/list_records.h"

namespace batch {

// The items keep their values from one read to the next (a read that gives
// an item no value leaves it as it was), as those of objhist's passes do.
struct SnapshotHead {
  recio::DecimalValue xt;
  std::int32_t nx = 0;
  recio::ListItem items[2] = {recio::item(xt), recio::item(nx)};
  SnapshotHead() = default;
  SnapshotHead(const SnapshotHead&) = delete;
  SnapshotHead& operator=(const SnapshotHead&) = delete;
};

// The places of the items of an element record and of an encounter record,
// in their lists.
namespace element_item {
constexpr std::size_t object = 0, first_element = 1;
}
namespace encounter_item {
constexpr std::size_t time = 0, distance = 1, speed = 2, energy = 3, planet = 4, particle = 5;
}

struct ElementRecord {
  std::int32_t nn = 0;
  recio::DecimalValue xa, xe, xi, xo, xw, xm;
  recio::ListItem items[7] = {recio::item(nn), recio::item(xa), recio::item(xe), recio::item(xi),
                              recio::item(xo), recio::item(xw), recio::item(xm)};
  static constexpr std::uint32_t object_key = 1u << 0;
  ElementRecord() = default;
  ElementRecord(const ElementRecord&) = delete;
  ElementRecord& operator=(const ElementRecord&) = delete;
};

struct EncounterRecord {
  recio::DecimalValue t, d, v, e;
  std::int32_t ipla = 0, ipar = 0;
  recio::ListItem items[6] = {recio::item(t), recio::item(d), recio::item(v),
                              recio::item(e), recio::item(ipla), recio::item(ipar)};
  static constexpr std::uint32_t object_keys = (1u << 4) | (1u << 5);
  EncounterRecord() = default;
  EncounterRecord(const EncounterRecord&) = delete;
  EncounterRecord& operator=(const EncounterRecord&) = delete;
};

}  // namespace batch
