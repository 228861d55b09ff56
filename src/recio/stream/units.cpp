#include "recio/stream/units.h"

#include <new>
#include <string>

#include "recio/platform/platform.h"
#include "recio/stream/run_state.h"

namespace recio {
namespace {

struct Unit {
  ByteStream stream;
  bool connected = false;
  bool named = false;
  std::string file_name;
  bool sequential = true;
  bool can_seek = false;
  bool formatted = true;
  bool may_read = false;
  bool may_write = false;
  bool read_only = false;  // opened with Action::read
  bool at_end = false;
  bool last_was_write = false;
};

Unit units[largest_unit + 1];
bool exit_hook_ran = false;

bool valid_unit(int unit) { return unit >= 0 && unit <= largest_unit; }

bool starts_with_letter(const char* word, char lower) {
  return word != nullptr && (word[0] == lower || word[0] == lower - 'a' + 'A');
}

void forget_name(Unit& u) {
  u.named = false;
  u.file_name.clear();
}

// The system refused bytes of the unit: the report names that unit.
[[noreturn]] void report_write_failure(int unit) {
  set_current_unit(unit);
  report_system_error("write", units[unit].stream.write_error());
}

// Closing the unit's stream failed: the buffered records were refused, or
// the system reported an error at the close itself (where a network file
// system may first report a full disk or quota).
[[noreturn]] void report_close_failure(int unit) {
  const ByteStream& stream = units[unit].stream;
  if (stream.write_error() != 0) report_write_failure(unit);
  set_current_unit(unit);
  report_system_error("close", stream.close_error());
}

// Hands the unit's buffered records to the system.  A refusal ends the run
// when report is set; otherwise it is passed over.
void hand_over_buffer(int unit, bool report) {
  Unit& u = units[unit];
  if (!u.connected || u.stream.flush() || !report) return;
  report_write_failure(unit);
}

void connect_console(int unit, platform::Handle handle, bool last_was_write) {
  Unit& u = units[unit];
  u.stream.attach(handle, true);
  u.connected = true;
  forget_name(u);
  u.sequential = true;
  u.formatted = true;
  u.can_seek = !platform::is_terminal(handle);
  u.may_read = false;
  u.may_write = false;
  u.at_end = false;
  u.last_was_write = last_was_write;
}

void close_one(int unit, bool report) {
  if (!valid_unit(unit)) return;
  Unit& u = units[unit];
  if (!u.connected) {
    u.at_end = false;
    forget_name(u);
    return;
  }
  if (u.last_was_write) cut_at_position(unit, report);
  // A named unit's stream is closed, a console unit's stays open.
  const bool closed = u.stream.detach();
  u.connected = false;
  u.at_end = false;
  // An error at closing a file the unit only read loses nothing.
  const bool lost = u.stream.write_error() != 0 || !u.read_only;
  if (!closed && report && lost) report_close_failure(unit);  // the unit line still names the file
  forget_name(u);
}

// One open call, made again after each interruption by a signal (a FIFO's
// open waits for its other end); a recorded signal is acted on first.
platform::Handle open_file(platform::Handle (*open)(const char*), const char* name) {
  for (;;) {
    const platform::Handle h = open(name);
    if (h != platform::no_handle || !platform::interrupted(platform::last_error())) return h;
    act_on_pending_signal();
  }
}

// Waits for the advisory lock of a file the unit may write, acting on a
// recorded signal when the wait is interrupted.  A file system without
// such locks leaves the file unlocked.
void hold_lock(platform::Handle h) {
  while (!platform::lock_exclusively(h)) {
    if (!platform::interrupted(platform::last_error())) return;
    act_on_pending_signal();
  }
}

// Puts the unit's file, opened anew as h, under its stream at byte at.
void reconnect_at(Unit& u, platform::Handle h, std::int64_t at) {
  u.stream.drop_read_ahead();
  u.stream.replace_handle(h);
  if (at > 0) platform::move_to(h, at);
}

// The attempts of an open on a file that exists: update (left out for a
// unit opened for reading only), then read-only.  When the update attempt
// finds no file there is none to read either: the read-only attempt is left
// out, so that a file another run creates in between (a second run for the
// same object) is not taken read-only and later written at a stale place.
platform::Handle open_existing(Unit& u) {
  const char* name = u.file_name.c_str();
  if (!u.read_only) {
    const platform::Handle h = open_file(platform::open_for_update, name);
    if (h != platform::no_handle || platform::last_error() == platform::error_no_such_file()) return h;
  }
  const platform::Handle h = open_file(platform::open_for_reading, name);
  if (h != platform::no_handle) u.may_write = false;
  return h;
}

// The create attempt; a unit opened for reading only has its new file open
// for reading.
platform::Handle create(Unit& u) {
  const char* name = u.file_name.c_str();
  if (u.read_only) return open_file(platform::create_for_reading, name);
  const platform::Handle h = open_file(platform::create_for_writing, name);
  if (h != platform::no_handle) {
    u.may_read = false;
    u.last_was_write = true;
  }
  return h;
}

// The attempts of an open: on the existing file, else the create attempt
// when no file of that name exists.  A file that another process makes
// between the attempts (a second run for the same object) is then opened
// as one that was there.
platform::Handle attempt_open(Unit& u) {
  platform::Handle h = open_existing(u);
  if (h != platform::no_handle || platform::last_error() != platform::error_no_such_file()) return h;
  h = create(u);
  if (h != platform::no_handle || platform::last_error() != platform::error_file_exists()) return h;
  const int create_error = platform::last_error();
  h = open_existing(u);
  if (h == platform::no_handle) platform::set_last_error(create_error);  // a link to no file, say
  return h;
}

}  // namespace

void open_unit(int unit, const char* name, int name_length, const char* status, const char* access,
               Action action) {
  (void)status;  // absent and "unknown" both open what is there and create what is missing
  if (!valid_unit(unit)) report_failure("open", code::illegal_unit);
  set_current_unit(unit);
  Unit& u = units[unit];
  std::size_t length = name_length > 0 ? static_cast<std::size_t>(name_length) : 0;
  while (length > 0 && name[length - 1] == ' ') --length;
  if (u.connected) {
    if (u.named && u.file_name.size() == length && u.file_name.compare(0, length, name, length) == 0) return;
    close_unit(unit);
  }
  if (length == 0) report_failure("open", code::null_file_name);
  u.at_end = false;
  u.last_was_write = false;
  u.read_only = action == Action::read;
  u.may_read = true;
  u.may_write = !u.read_only;
  u.connected = false;
  try {
    u.file_name.assign(name, length);
  } catch (const std::bad_alloc&) {
    report_failure("no space", code::out_of_free_space);
  }
  u.named = true;
  if (platform::names_directory(u.file_name.c_str()))
    report_system_error("open", platform::error_is_a_directory());
  const platform::Handle h = attempt_open(u);
  if (h == platform::no_handle) report_system_error("open", platform::last_error());
  if (platform::handle_is_directory(h)) {
    platform::close_handle(h);
    report_system_error("open", platform::error_is_a_directory());
  }
  // The lock comes before the move to the end, which is then where the run
  // that held the lock left it, and before the unit is connected, so that a
  // run ended while it waits never cuts the file that another run writes.
  if (u.may_write) hold_lock(h);
  u.stream.attach(h, false);
  u.connected = true;
  u.can_seek = !platform::is_terminal(h);
  if (starts_with_letter(access, 'a') && u.can_seek) {
    const std::int64_t end = platform::move_to_end(h);
    if (end < 0) report_failure("open", code::cannot_append);
    // A file whose last line has no line end was left so by a run that
    // ended in the middle of a write: the first record of this run goes on
    // a line of its own.  The byte is read under the lock, as it stands.
    if (u.may_write && !platform::ends_with_line_feed(h, end)) u.stream.begin_with_line_end();
  }
}

void open_unit_on_source(int unit, const char* name, std::unique_ptr<ByteSource> source) {
  if (!valid_unit(unit)) report_failure("open", code::illegal_unit);
  set_current_unit(unit);
  Unit& u = units[unit];
  if (u.connected) close_unit(unit);
  u.at_end = false;
  u.last_was_write = false;
  u.read_only = true;
  u.may_read = true;
  u.may_write = false;
  u.connected = false;
  try {
    u.file_name.assign(name);
  } catch (const std::bad_alloc&) {
    report_failure("no space", code::out_of_free_space);
  }
  u.named = true;
  u.stream.attach_source(std::move(source));
  u.connected = true;
  u.can_seek = true;
}

void close_unit(int unit) {
  if (statement_in_progress()) report_failure("I/O recursion", code::io_recursion);
  close_one(unit, true);
}

void cut_at_position(int unit, bool report) {
  Unit& u = units[unit];
  if (!u.sequential || !u.connected || !u.named) return;
  hand_over_buffer(unit, report);
  const platform::Handle h = u.stream.handle();
  const std::int64_t taken = platform::position(h);
  const std::int64_t length = platform::move_to_end(h);
  if (taken < 0 || length < 0 || taken >= length || !u.can_seek) return;
  if (!platform::cut_to_length(h, taken) && report) report_failure("endfile", code::truncation_failed);
}

bool prepare_reading(int unit) {
  Unit& u = units[unit];
  if (u.may_read) {
    hand_over_buffer(unit, true);
    u.last_was_write = false;
    return true;
  }
  if (!u.named) return false;
  hand_over_buffer(unit, true);
  const std::int64_t at = u.stream.logical_position();
  platform::Handle h = u.read_only ? platform::no_handle : open_file(platform::open_for_update, u.file_name.c_str());
  bool may_write = h != platform::no_handle;
  if (h == platform::no_handle) h = open_file(platform::open_for_reading, u.file_name.c_str());
  if (h == platform::no_handle) return false;
  reconnect_at(u, h, at);  // closes the old handle and so drops its lock
  u.may_read = true;
  u.may_write = may_write;
  u.last_was_write = false;  // nothing is cut if the run ends during the wait below
  if (may_write) hold_lock(h);
  return true;
}

bool prepare_writing(int unit) {
  Unit& u = units[unit];
  if (u.may_write) {
    u.stream.drop_read_ahead();
    u.last_was_write = true;
    return true;
  }
  if (!u.named || u.read_only) return false;
  const std::int64_t at = u.stream.logical_position();
  const platform::Handle h = open_file(platform::open_for_update, u.file_name.c_str());
  if (h == platform::no_handle) {
    u.stream.detach();
    u.connected = false;
    return false;
  }
  reconnect_at(u, h, at);
  hold_lock(h);  // while the unit's last operation is still no write: no cut
  u.may_read = true;
  u.may_write = true;
  u.last_was_write = true;
  return true;
}

void close_all_units() {
  if (exit_hook_ran) return;
  exit_hook_ran = true;
  clear_statement_in_progress();
  for (int unit = 0; unit <= largest_unit; ++unit) close_one(unit, false);
}

void set_up_units() {
  for (Unit& u : units) {
    u.connected = false;
    forget_name(u);
    u.at_end = false;
    u.last_was_write = false;
  }
  connect_console(0, platform::standard_error(), true);
  connect_console(5, platform::standard_input(), false);
  connect_console(6, platform::standard_output(), true);
}

void reset_units_for_tests() {
  for (Unit& u : units) {
    if (u.connected) u.stream.detach();
    u.connected = false;
  }
  exit_hook_ran = false;
  set_up_units();
}

void flush_units_for_signal() {
  for (Unit& u : units)
    if (u.connected && u.named) u.stream.flush_for_signal();
}

bool unit_connected(int unit) { return valid_unit(unit) && units[unit].connected; }
ByteStream& unit_stream(int unit) { return units[unit].stream; }
bool unit_last_was_write(int unit) { return units[unit].last_was_write; }
bool unit_at_end(int unit) { return units[unit].at_end; }
ByteStream* stream_ready_for_reading(int unit) {
  Unit& u = units[unit];
  return u.last_was_write || u.at_end ? nullptr : &u.stream;
}
void note_end_of_stream(int unit, const char* context) {
  Unit& u = units[unit];
  if (const char* text = u.stream.read_failure_text()) report_refusal(context, text);
  if (u.stream.read_failed()) report_system_error(context, u.stream.read_error());
  u.at_end = true;
}

const char* unit_file_name(int unit) {
  if (!valid_unit(unit) || !units[unit].named) return nullptr;
  return units[unit].file_name.c_str();
}

void hand_over_record(int unit, const char* data, std::size_t length) {
  Unit& u = units[unit];
  if (!u.stream.put_record(data, length)) report_write_failure(unit);
  act_on_pending_signal();
}

char* record_room(int unit, std::size_t length) { return units[unit].stream.record_room(length); }

void hand_over_record_in_room(int unit, std::size_t length) {
  units[unit].stream.end_record_in_room(length);
  act_on_pending_signal();
}

}  // namespace recio
