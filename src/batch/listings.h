// The two listings of objhist-all: given by name (orbitas.sal and
// encuent.sal by default, "-" for standard input), opened before any
// history file is touched, read as they are or through their decompressor,
// and, when the run must read a listing that can be read only once twice (to
// find its objects, then for the passes), copied into a temporary file as
// it is read the first time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "batch/failure_place.h"
#include "batch/options.h"
#include "recio/stream/decompression.h"
#include "recio/platform/platform.h"

namespace batch {

// The name that stands for standard input.
constexpr char standard_input_name[] = "-";

// Whether the listing of that name can be read only once: standard input,
// a FIFO, a pipe (a name such as /dev/fd/63 that <(...) gives), a terminal,
// any file that is neither a regular file nor a directory.  A name of no
// file gives false.
bool listing_read_only_once(const std::string& name);

// A listing that cannot be used: the message to show ("objhist-all: NAME:
// CAUSE" and a line end).
struct ListingRefusal {
  std::string message;
};

class Listing {
 public:
  // Opens the listing (a FIFO's open waits for its writer); throws
  // ListingRefusal when it is missing or cannot be opened, is a directory,
  // or is compressed in a format this build does not read.
  explicit Listing(std::string name);
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  const std::string& name() const { return name_; }
  // Can be read only once and has not been copied.
  bool read_only_once() const { return read_once_ && copy_ == platform::no_handle; }
  // Copies every byte of a listing that can be read only once into a
  // temporary file, which every read then reads; throws ListingRefusal when
  // the listing cannot be read or the copy cannot be written.
  void keep_copy();
  // Connects the unit for reading the listing from its start (the failure
  // report names the listing).  A listing that can be read only once is
  // read so once.
  void connect(int unit);
  // After the listing's last read: its file is closed (a copy is kept
  // for locate).
  void release();
  // The size of the file read (compressed, when it is), -1 when unknown.
  std::int64_t size() const { return size_; }
  // The line of the listing (its bytes as the passes read them) that holds
  // the byte at place; nullopt when it cannot be read again.
  std::optional<LinePlace> locate(std::int64_t place);

 private:
  platform::Handle readable_handle() const { return copy_ != platform::no_handle ? copy_ : handle_; }
  std::unique_ptr<recio::ByteSource> source_from_start();

  std::string name_;
  recio::Compression compression_;
  bool read_once_ = false;
  bool standard_input_ = false;
  platform::Handle handle_ = platform::no_handle;
  platform::Handle copy_ = platform::no_handle;
  std::int64_t size_ = -1;
};

// Both listings, the orbit listing opened first.
struct Listings {
  explicit Listings(const ListingNames& names) : orbit(names.orbit), encounter(names.encounter) {}
  Listing orbit;
  Listing encounter;
};

}  // namespace batch
