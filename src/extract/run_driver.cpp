/*
 * Asks on the console for an object number, checks it, and builds from its four digits the names
 * of two output files. The range check has to come first, because the digit split and the table
 * lookup rely on it. The two passes then run in turn, and the process ends.
 */
#include "extract/run_driver.h"

#include "extract/encounter_pass.h"
#include "extract/history_format.h"
#include "extract/orbit_pass.h"
#include "recio/listread/list_records.h"
#include "recio/stream/run_state.h"

namespace extract {
namespace {

constexpr int console_input = 5;
constexpr int console_output = 6;

// The digit table, "0" to "9": the digit with value d is the character at d.
const char digit_table[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

void write_dialogue() {
  recio::list_write(console_output, {"Este programa lee los archivos orbitas.sal"});
  recio::list_write(console_output, {"y encuent.sal"});
  recio::list_write(console_output, {});
  recio::list_write(console_output, {"Ingrese el numero de objeto"});
}

// The object number: one list read of one integer.  A read that gives it
// no value, or a value outside 0 to 9999, is refused before any file is
// opened.
std::int32_t read_object_number() {
  std::int32_t icuerpo = 0;
  // Tells a missing value from an entered 0, which is a valid object number.
  bool given = false;
  recio::list_read(console_input, {recio::item(icuerpo, given)}, recio::EndBranch::none);
  if (!given) recio::report_refusal("object number", "no value given");
  if (icuerpo < 0 || icuerpo > largest_object_number)
    recio::report_refusal("object number", "out of range 0 to 9999");
  return icuerpo;
}

}  // namespace

// Truncating divisions peel the digits off from the left: 4027 gives 4 and leaves 27, then 0, 2
// and 7. Above 9999 thousands would exceed 9 and index past digit_table.
Digits split_digits(std::int32_t object_number) {
  const double cuerpo = object_number;
  const auto thousands = static_cast<std::int32_t>(cuerpo / 1000.0);
  const double below_thousands = cuerpo - 1000.0f * thousands;
  const auto hundreds = static_cast<std::int32_t>(below_thousands / 100.0);
  const double below_hundreds = below_thousands - 100.0f * hundreds;
  const auto tens = static_cast<std::int32_t>(below_hundreds / 10.0);
  const auto units = static_cast<std::int32_t>(below_hundreds - 10.0f * tens);
  return Digits{thousands, hundreds, tens, units};
}

// Reads exactly three characters of prefix; object 7 with "evo" gives "evo0007.dat".
std::string make_history_name(const char* prefix, const Digits& digits) {
  std::string name(prefix, 3);
  for (const std::int32_t d : {digits.thousands, digits.hundreds, digits.tens, digits.units})
    name += digit_table[d];
  name += ".dat";
  return name;
}

void run_extraction() {
  // Comes before the passes because only records prepared afterwards use these shapes.
  use_history_format();
  write_dialogue();
  const std::int32_t icuerpo = read_object_number();
  const Digits digits = split_digits(icuerpo);
  const std::string zobj = make_history_name("evo", digits);
  const std::string zenc = make_history_name("enc", digits);
  // Both passes use units 1 and 2, so this one must close them before the next opens them.
  extract_orbit_history(icuerpo, zobj);
  extract_encounters(icuerpo, zenc);
  recio::stop_run();
}

}  // namespace extract
