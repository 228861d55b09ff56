#include "extract/orbit_pass.h"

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

// Writes each element record of the object that a run of reads hands over
// as its history record: the snapshot's time, the elements, the object.
class HistoryWriter final : public recio::RecordTaker {
 public:
  HistoryWriter(const recio::FormattedRecord& record, int unit, const recio::DecimalValue& time)
      : record_(record), unit_(unit) {
    fields_[0].decimal = &time;
  }
  void take(const recio::HandedField* element) override {
    for (std::size_t i = 1; i <= 6; ++i) fields_[i] = element[i];
    fields_[7] = element[0];
    record_.write(unit_, fields_);
    ++written_;
  }
  std::int32_t written() const { return written_; }

 private:
  const recio::FormattedRecord& record_;
  int unit_;
  recio::HandedField fields_[8];
  std::int32_t written_ = 0;
};

}  // namespace

void extract_orbit_history(std::int32_t object_number, const std::string& history_name) {
  recio::open_unit(listing, orbit_listing_name, listing_name_length, nullptr, nullptr, recio::Action::read);
  recio::open_unit(history, history_name.data(), static_cast<int>(history_name.size()), "unknown", "append");
  recio::list_write(history, {orbit_header_first, orbit_header_second});
  char apesos[header_line_room];
  for (int line = 0; line < orbit_header_lines; ++line)
    recio::formatted_read(listing, header_line_layout, apesos, sizeof apesos);

  // The doubles keep their digits until a record of the object shows them.
  recio::DecimalValue xt;
  std::int32_t nx = 0;
  std::int32_t nn = 0;
  recio::DecimalValue xa, xe, xi, xo, xw, xm;
  const recio::ListItem head[] = {item(xt), item(nx)};
  const recio::ListItem element[] = {item(nn), item(xa), item(xe), item(xi), item(xo), item(xw), item(xm)};
  const recio::WantedValues object(object_number);
  const recio::ReadStopAtAny of_object{1u << 0, object};
  const recio::FormattedRecord record(orbit_record_layout, {xt, xa, xe, xi, xo, xw, xm, nn});
  HistoryWriter writer(record, history, xt);
  for (;;) {
    if (recio::list_read(listing, head, 2, EndBranch::taken) == ReadStatus::end_of_file) break;
    // The element records of the snapshot are read, those of the object
    // handed over as the reads come to them; those passed over count as
    // records without it.
    const std::int32_t before = writer.written();
    std::int32_t read = 0;
    while (read < nx) {
      ReadStatus status = ReadStatus::ok;
      read += static_cast<std::int32_t>(recio::list_read_handing_over(
          listing, element, 7, EndBranch::none, of_object, static_cast<std::size_t>(nx - read), writer, status));
    }
    if (read - (writer.written() - before) == nx) break;
  }
  recio::close_unit(listing);
  recio::close_unit(history);
}

}  // namespace extract
