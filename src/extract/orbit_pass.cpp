/*
 * Appends a header and then the object's element records to its history file. The orbit listing is
 * read as snapshots: a head with a time and a record count, then that many element records. The
 * pass ends with the listing, or after a snapshot without the object.
 */
#include "extract/orbit_pass.h"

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
  const recio::ReadStop of_object{1u << 0, object_number};
  // Bound to the variables themselves, so each write shows what the latest reads left there; nn is
  // read first but written last.
  const recio::FormattedRecord record(orbit_record_layout, {xt, xa, xe, xi, xo, xw, xm, nn});
  for (;;) {
    if (recio::list_read(listing, head, 2, EndBranch::taken) == ReadStatus::end_of_file) break;
    // The element records are read up to the next one of the object; those
    // passed over count as records without it.
    std::int32_t nones = 0;
    for (std::int32_t k = 0; k < nx;) {
      ReadStatus status = ReadStatus::ok;
      const auto read = static_cast<std::int32_t>(recio::list_read_until(
          listing, element, 7, EndBranch::none, of_object, static_cast<std::size_t>(nx - k), status));
      k += read;
      nones += read;
      // A run stops at the object's record or at the snapshot's last, so only the last record read
      // needs this test. With nx 5 and the object third, nones goes 3, 2, then 4.
      if (nn == object_number) {
        --nones;
        record.write(history);
      }
    }
    // A count of 0 ends the pass too.
    if (nones == nx) break;
  }
  recio::close_unit(listing);
  recio::close_unit(history);
}

}  // namespace extract
