#include "extract/encounter_pass.h"

#include <cstdint>

#include "extract/history_records.h"
#include "recio/formatted_records.h"
#include "recio/list_records.h"
#include "recio/units.h"

namespace extract {
namespace {

constexpr int listing = 1;
constexpr int history = 2;

using recio::EndBranch;
using recio::ReadStatus;
using recio::item;

}  // namespace

void extract_encounters(std::int32_t object_number, const std::string& history_name) {
  recio::open_unit(listing, encounter_listing_name, listing_name_length, nullptr, nullptr, recio::Action::read);
  recio::open_unit(history, history_name.data(), static_cast<int>(history_name.size()), "unknown", "append");
  char apesos[header_line_room];
  for (int line = 0; line < encounter_header_lines; ++line)
    recio::formatted_read(listing, header_line_layout, apesos, sizeof apesos);
  recio::list_write(history, {encounter_header});

  // The doubles keep their digits until a record of the object shows them.
  recio::DecimalValue t, d, v, e;
  std::int32_t ipla = 0, ipar = 0;
  const recio::ListItem encounter[] = {item(t), item(d), item(v), item(e), item(ipla), item(ipar)};
  // Each read stops at the next record of the object, as planet or particle.
  const recio::ReadStop of_object{(1u << 4) | (1u << 5), object_number};
  const recio::FormattedRecord record(encounter_record_layout, {t, d, v, e, ipla, ipar});
  for (;;) {
    ReadStatus status = ReadStatus::ok;
    recio::list_read_until(listing, encounter, 6, EndBranch::taken, of_object, SIZE_MAX, status);
    if (status == ReadStatus::end_of_file) break;
    record.write(history);
  }
  recio::close_unit(listing);
  recio::close_unit(history);
}

}  // namespace extract
