#include "extract/encounter_pass.h"

#include <cstdint>

#include "extract/history_records.h"
#include "recio/format/formatted_records.h"
#include "recio/listread/list_records.h"
#include "recio/stream/units.h"
#include "recio/listread/wanted_values.h"

namespace extract {
namespace {

constexpr int listing = 1;
constexpr int history = 2;

using recio::EndBranch;
using recio::ReadStatus;
using recio::item;

// Writes each record of the object that a run of reads hands over, in the
// order of the listing, as its history record.
class HistoryWriter final : public recio::RecordTaker {
 public:
  HistoryWriter(const recio::FormattedRecord& record, int unit) : record_(record), unit_(unit) {}
  void take(const recio::HandedField* fields) override { record_.write(unit_, fields); }

 private:
  const recio::FormattedRecord& record_;
  int unit_;
};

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
  // The records of the object, as planet or particle, are handed over as
  // the reads come to them, each written before any later record is read
  // a character at a time or the window refilled.
  const recio::WantedValues object(object_number);
  const recio::ReadStopAtAny of_object{(1u << 4) | (1u << 5), object};
  const recio::FormattedRecord record(encounter_record_layout, {t, d, v, e, ipla, ipar});
  HistoryWriter writer(record, history);
  for (;;) {
    ReadStatus status = ReadStatus::ok;
    recio::list_read_handing_over(listing, encounter, 6, EndBranch::taken, of_object, SIZE_MAX, writer, status);
    if (status == ReadStatus::end_of_file) break;
  }
  recio::close_unit(listing);
  recio::close_unit(history);
}

}  // namespace extract
