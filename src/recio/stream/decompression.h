// Listings kept compressed: the sources that a byte stream reads a listing
// through, decompressing it as it is read (zlib for gzip, libzstd, liblzma
// for xz, each present only when the build found its library), and the
// plain source on a handle.
#pragma once

#include <memory>
#include <string_view>

#include "recio/stream/byte_stream.h"
#include "recio/platform/platform.h"

namespace recio {

enum class Compression { none, gzip, zstd, xz };

// By the name's ending: .gz, .zst, .xz; none for any other name.
Compression compression_of(std::string_view name);
// "gzip", "zstd", "xz" (for the messages); "" for none.
const char* compression_word(Compression compression);
// Whether this build has the decompressor (none: always).
bool compression_built_in(Compression compression);

// A source of the handle's bytes as they are, or decompressed; the handle
// is closed with the source when owns_handle is set.  A decompressing source
// fails on data that is not a whole stream of its format ("corrupt gzip
// data", "gzip data cut short", and the same with zstd and xz).  The
// compression must be built in.
std::unique_ptr<ByteSource> listing_source(Compression compression, platform::Handle handle, bool owns_handle);

}  // namespace recio
