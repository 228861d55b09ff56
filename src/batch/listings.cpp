/*
 * Opens a listing, settles whether its bytes can be read more than once, and hands them out as
 * byte sources. The constructor fixes the compression, the handle and read_once_ for the object's
 * life. A read-once listing that is needed twice must go through keep_copy() before its first
 * read, because the copy drains handle_ and takes its place. connect() and locate() then both draw
 * on source_from_start(), which picks the copy, the open handle or a new open of the name.
 */
#include "batch/listings.h"

#include <filesystem>
#include <system_error>

#include "batch/record_io_ends.h"
#include "recio/stream/byte_stream.h"
#include "recio/stream/run_state.h"
#include "recio/stream/units.h"

namespace batch {
namespace {

constexpr std::size_t copy_chunk = 1 << 20;

[[noreturn]] void refuse(const std::string& name, const std::string& cause) {
  throw ListingRefusal{"objhist-all: " + name + ": " + cause + "\n"};
}

// An open made again after each interruption by a signal (a FIFO's open
// waits for its writer); a recorded signal ends the run first.
platform::Handle open_listing_file(const std::string& name) {
  for (;;) {
    const platform::Handle h = platform::open_for_reading(name.c_str());
    if (h != platform::no_handle || !platform::interrupted(platform::last_error())) return h;
    recio::act_on_pending_signal();
    check_for_signal();
  }
}

// A read made again after each interruption by a signal.
std::int64_t read_listing(recio::ByteSource& source, char* into, std::size_t size) {
  for (;;) {
    const std::int64_t n = source.read_some(into, size);
    // A source that gives a failure text of its own is not read again, whatever the system's last
    // error says.
    if (n >= 0 || source.failure_text() || !platform::interrupted(platform::last_error())) return n;
    recio::act_on_pending_signal();
    check_for_signal();
  }
}

}  // namespace

bool listing_read_only_once(const std::string& name) {
  if (name == standard_input_name) return true;
  std::error_code error;
  // status() follows symbolic links, so a link to a FIFO is judged by the FIFO.
  const std::filesystem::file_status status = std::filesystem::status(name, error);
  if (error || !std::filesystem::exists(status)) return false;
  return !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status);
}

Listing::Listing(std::string name) : name_(std::move(name)) {
  standard_input_ = name_ == standard_input_name;
  compression_ = standard_input_ ? recio::Compression::none : recio::compression_of(name_);
  // Refused before the open, so that a FIFO with an unreadable format is not waited for.
  if (!recio::compression_built_in(compression_))
    refuse(name_, std::string("this build reads no ") + recio::compression_word(compression_) +
                      "-compressed listing");
  if (standard_input_) {
    handle_ = platform::standard_input();
    read_once_ = true;
    return;
  }
  handle_ = open_listing_file(name_);
  if (handle_ == platform::no_handle) refuse(name_, platform::error_text(platform::last_error()));
  if (platform::handle_is_directory(handle_)) {
    // The destructor does not run when the constructor throws, so the handle is closed here.
    platform::close_handle(handle_);
    handle_ = platform::no_handle;
    refuse(name_, platform::error_text(platform::error_is_a_directory()));
  }
  read_once_ = listing_read_only_once(name_);
  if (!read_once_) {
    // Measuring leaves the position at the end; without the move back the first read would find
    // nothing. A read-once listing keeps size -1 until it is copied.
    size_ = platform::move_to_end(handle_);
    platform::move_to(handle_, 0);
  }
}

Listing::~Listing() {
  if (copy_ != platform::no_handle) platform::close_handle(copy_);
  if (handle_ != platform::no_handle && !standard_input_) platform::close_handle(handle_);
}

void Listing::keep_copy() {
  if (!read_once_ || copy_ != platform::no_handle) return;
  copy_ = platform::create_temporary_file();
  if (copy_ == platform::no_handle)
    refuse(name_, std::string("temporary copy: ") + platform::error_text(platform::last_error()));
  std::unique_ptr<char[]> chunk(new char[copy_chunk]);
  // The bytes are copied undecoded: a compressed FIFO stays compressed in the copy, and
  // source_from_start() applies compression_ when the copy is read. So size_ counts compressed
  // bytes here too.
  const std::unique_ptr<recio::ByteSource> source = recio::listing_source(recio::Compression::none, handle_, false);
  std::int64_t copied = 0;
  for (;;) {
    check_for_signal();
    const std::int64_t n = read_listing(*source, chunk.get(), copy_chunk);
    if (n == 0) break;
    if (n < 0) refuse(name_, platform::error_text(platform::last_error()));
    int error = 0;
    recio::write_fully(copy_, chunk.get(), static_cast<std::size_t>(n), error, true);
    if (error != 0) refuse(name_, std::string("temporary copy: ") + platform::error_text(error));
    copied += n;
  }
  if (!standard_input_) platform::close_handle(handle_);
  handle_ = platform::no_handle;
  size_ = copied;
  platform::move_to(copy_, 0);
}

std::unique_ptr<recio::ByteSource> Listing::source_from_start() {
  platform::Handle h = readable_handle();
  if (h == platform::no_handle) {
    // Released: the file is opened again (one that can be read again).
    h = platform::open_for_reading(name_.c_str());
    if (h == platform::no_handle) return nullptr;
    return recio::listing_source(compression_, h, true);
  }
  // An earlier read may have left the position anywhere, so a handle that can be moved goes back
  // to byte 0. A read-once handle without a copy is read from where it stands.
  if (!read_once_ || copy_ != platform::no_handle) platform::move_to(h, 0);
  return recio::listing_source(compression_, h, false);
}

void Listing::release() {
  if (handle_ != platform::no_handle && !standard_input_) platform::close_handle(handle_);
  handle_ = platform::no_handle;
}

void Listing::connect(int unit) {
  recio::open_unit_on_source(unit, name_.c_str(), source_from_start());
}

std::optional<LinePlace> Listing::locate(std::int64_t place) {
  if (read_only_once() || place < 0) return std::nullopt;
  const std::unique_ptr<recio::ByteSource> source = source_from_start();
  if (!source) return std::nullopt;
  std::unique_ptr<char[]> chunk(new char[copy_chunk]);
  // Each view points into the one chunk and holds only until the next call overwrites it. With
  // full chunks of 1048576 bytes, place 3000000 lies in the third. The end of the data and a
  // failed read both give an empty view.
  return locate_line(place, [&]() -> std::string_view {
    const std::int64_t n = read_listing(*source, chunk.get(), copy_chunk);
    if (n <= 0) return {};
    return {chunk.get(), static_cast<std::size_t>(n)};
  });
}

}  // namespace batch
