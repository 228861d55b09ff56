// The unit table: numbered record streams bound to the console or to named
// files, opened, switched between reading and writing, and closed.
#pragma once

#include <cstddef>
#include <memory>

#include "recio/stream/byte_stream.h"

namespace recio {

constexpr int largest_unit = 99;

// What a unit is opened for.  A unit opened for reading only holds no write
// end of its file at any time and is never switched to writing; one opened
// for reading and writing holds an advisory lock on its file while it may
// write, so that two runs never write one file at once.
enum class Action { read_write, read };

// Opening and closing.  status and access may be null; only their first
// letters count.  Every failure ends the run through the failure report.
void open_unit(int unit, const char* name, int name_length, const char* status, const char* access,
               Action action = Action::read_write);
void close_unit(int unit);
// Connects the unit, for reading only, to a source (a listing opened by its
// caller, or read through its decompressor) under the file name given, which
// the failure report shows.
void open_unit_on_source(int unit, const char* name, std::unique_ptr<ByteSource> source);

// Switching a unit's direction; false when the switch fails (the callers
// report code 126 or 127 with their own failure context).
bool prepare_reading(int unit);
bool prepare_writing(int unit);

// Cuts the unit's file at its current position when that lies before the
// end.  With report, a failed cut ends the run; without, it is passed over.
void cut_at_position(int unit, bool report);

// The exit hook: closes every unit, at most once per run.
void close_all_units();
// Sets up the table with the three console units.
void set_up_units();
void reset_units_for_tests();
// For the floating-point-exception and abort handlers: hands every named
// unit's buffered records to the system.
void flush_units_for_signal();

// What the readers and writers need of a unit.
bool unit_connected(int unit);
ByteStream& unit_stream(int unit);
bool unit_last_was_write(int unit);
bool unit_at_end(int unit);
// The unit's stream when the unit may be read at once (its last transfer
// was no write and it is not at its end); null otherwise.
ByteStream* stream_ready_for_reading(int unit);
// The unit's stream gave end of file: when that was a read error, the run
// ends with the failure report (context, the system's text); otherwise the
// unit's end-of-file flag is set.  A failure of the source's data is
// reported with the source's text.
void note_end_of_stream(int unit, const char* context);
const char* unit_file_name(int unit);  // null for a console unit or no unit
// Hands one whole record to the unit's stream; a failure of the system to
// take it ends the run.
void hand_over_record(int unit, const char* data, std::size_t length);
// The same for a record made in place: room for it in the unit's buffer
// (null when there is none, ByteStream::record_room), and the hand-over of
// the length bytes made there, which cannot fail.
char* record_room(int unit, std::size_t length);
void hand_over_record_in_room(int unit, std::size_t length);

}  // namespace recio
