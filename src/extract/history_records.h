// The two listings and the two history files as the passes read and write
// them: the listing names, the lines skipped before their records, the
// record layouts of the history files and the texts of their header records.
// objhist and objhist-all both take them from here.
#pragma once

namespace extract {

constexpr char orbit_listing_name[] = "orbitas.sal";
constexpr char encounter_listing_name[] = "encuent.sal";
constexpr int listing_name_length = 11;

// Each header line of a listing is consumed whole by one read under this
// layout into a text of header_line_room characters that nothing looks at.
constexpr char header_line_layout[] = "(A76)";
constexpr int header_line_room = 50;
constexpr int orbit_header_lines = 2;
constexpr int encounter_header_lines = 1;

// The orbit history file: a header record of one list write of two text
// items, then one record per element record of the object.
constexpr char orbit_record_layout[] = "(F14.3,F12.6,F9.6,4F7.2,I5)";
constexpr char orbit_header_first[] = "        t          a          e      i     nodo  ";
constexpr char orbit_header_second[] = "argper anomed  obj";

// The encounter history file: a header record of one list write of one text
// item, then one record per encounter of the object.
constexpr char encounter_record_layout[] = "(F14.3,F7.1,F6.2,F9.4,2I5)";
constexpr char encounter_header[] = "       t enc  Dm/R  Vp(K/s)  energ   Pla  Par";

}  // namespace extract
