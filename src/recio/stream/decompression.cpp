/*
 * Gives a reader the bytes of a handle, either straight through or unpacked by zlib, libzstd or
 * liblzma. The unpacking source pulls blocks from a plain source, runs them through one decoder
 * and restarts that decoder when another compressed stream follows. The decoders hide the
 * libraries behind one step result, so the read loop alone decides what the end of the input
 * means. A fault found in the data is kept and answers every later read.
 */
#include "recio/stream/decompression.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#if OBJHIST_HAVE_ZLIB
#include <zlib.h>
#endif
#if OBJHIST_HAVE_ZSTD
#include <zstd.h>
#endif
#if OBJHIST_HAVE_LZMA
#include <lzma.h>
#endif

namespace recio {
namespace {

// The name must be longer than the ending: "a.gz" matches ".gz", but a file called just ".gz" does
// not.
bool ends_with(std::string_view name, std::string_view ending) {
  return name.size() > ending.size() && name.substr(name.size() - ending.size()) == ending;
}

// The handle's bytes as they are.
class PlainSource final : public ByteSource {
 public:
  PlainSource(platform::Handle handle, bool owns) : handle_(handle), owns_(owns) {}
  ~PlainSource() override {
    if (owns_) platform::close_handle(handle_);
  }
  std::int64_t read_some(void* into, std::size_t size) override { return platform::read_some(handle_, into, size); }
  std::int64_t position() const override { return platform::position(handle_); }

 private:
  platform::Handle handle_;
  bool owns_;
};

// One decompressor's steps over the bytes of its input.
class Decoder {
 public:
  // going also covers a call that made no progress; the caller tells that from the unmoved counts.
  enum class Step { going, stream_end, corrupt };
  virtual ~Decoder() = default;
  // Decodes from in into out, moving both; stream_end after the last byte
  // of one compressed stream (a gzip member, a zstd frame, an xz stream).
  virtual Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
                      std::size_t& out_left) = 0;
  // Ready for a stream that follows the one that ended.
  virtual bool restart() = 0;
  virtual bool ready() const = 0;
};

#if OBJHIST_HAVE_ZLIB
class GzipDecoder final : public Decoder {
 public:
  GzipDecoder() {
    std::memset(&z_, 0, sizeof z_);
    ready_ = inflateInit2(&z_, 15 + 16) == Z_OK;  // gzip members only
  }
  ~GzipDecoder() override {
    if (ready_) inflateEnd(&z_);
  }
  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left) override {
    z_.next_in = const_cast<unsigned char*>(in);
    // uInt can be narrower than size_t, so a larger buffer is clamped and the rest waits for
    // another call. Given less left is what was used: 100 given with 30 left moves in by 70.
    z_.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, UINT32_MAX));
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out_left, UINT32_MAX));
    const uInt in_given = z_.avail_in, out_given = z_.avail_out;
    const int status = inflate(&z_, Z_NO_FLUSH);
    in += in_given - z_.avail_in;
    in_left -= in_given - z_.avail_in;
    out += out_given - z_.avail_out;
    out_left -= out_given - z_.avail_out;
    if (status == Z_STREAM_END) return Step::stream_end;
    // Z_BUF_ERROR only means that no progress was possible, for want of input or room; the stream
    // can still go on.
    if (status == Z_OK || status == Z_BUF_ERROR) return Step::going;
    return Step::corrupt;
  }
  bool restart() override { return inflateReset(&z_) == Z_OK; }
  bool ready() const override { return ready_; }

 private:
  z_stream z_;
  bool ready_ = false;
};
#endif

#if OBJHIST_HAVE_ZSTD
class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder() : stream_(ZSTD_createDStream()) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left) override {
    ZSTD_inBuffer input{in, in_left, 0};
    ZSTD_outBuffer output{out, out_left, 0};
    const std::size_t status = ZSTD_decompressStream(stream_, &output, &input);
    in += input.pos;
    in_left -= input.pos;
    out += output.pos;
    out_left -= output.pos;
    if (ZSTD_isError(status)) return Step::corrupt;
    // Zero means a frame fully decoded and flushed; any other value that is no error hints at the
    // input wanted next.
    return status == 0 ? Step::stream_end : Step::going;
  }
  bool restart() override { return !ZSTD_isError(ZSTD_DCtx_reset(stream_, ZSTD_reset_session_only)); }
  bool ready() const override { return stream_ != nullptr; }

 private:
  ZSTD_DStream* stream_;
};
#endif

#if OBJHIST_HAVE_LZMA
class XzDecoder final : public Decoder {
 public:
  XzDecoder() { ready_ = start(); }
  ~XzDecoder() override { lzma_end(&stream_); }
  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left) override {
    stream_.next_in = in;
    stream_.avail_in = in_left;
    stream_.next_out = out;
    stream_.avail_out = out_left;
    const lzma_ret status = lzma_code(&stream_, LZMA_RUN);
    in = stream_.next_in;
    in_left = stream_.avail_in;
    out = stream_.next_out;
    out_left = stream_.avail_out;
    if (status == LZMA_STREAM_END) return Step::stream_end;
    if (status == LZMA_OK || status == LZMA_BUF_ERROR) return Step::going;
    return Step::corrupt;
  }
  bool restart() override {
    // A finished coder takes no further stream, so a fresh one is built. The old one is freed
    // first, as start() overwrites the structure that holds it.
    lzma_end(&stream_);
    return ready_ = start();
  }
  bool ready() const override { return ready_; }

 private:
  bool start() {
    stream_ = LZMA_STREAM_INIT;
    // UINT64_MAX sets no memory limit. Without the concatenated flag the decoder stops at the end
    // of each xz stream, as stream_end requires.
    return lzma_stream_decoder(&stream_, UINT64_MAX, 0) == LZMA_OK;
  }
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ready_ = false;
};
#endif

std::unique_ptr<Decoder> decoder_for(Compression compression) {
  switch (compression) {
#if OBJHIST_HAVE_ZLIB
    case Compression::gzip: return std::make_unique<GzipDecoder>();
#endif
#if OBJHIST_HAVE_ZSTD
    case Compression::zstd: return std::make_unique<ZstdDecoder>();
#endif
#if OBJHIST_HAVE_LZMA
    case Compression::xz: return std::make_unique<XzDecoder>();
#endif
    default: return nullptr;
  }
}

// The handle's bytes decompressed: one compressed stream after another up
// to the end of the file, which must come at the end of a stream.
class DecompressingSource final : public ByteSource {
 public:
  static constexpr std::size_t input_size = 128 * 1024;

  DecompressingSource(Compression compression, platform::Handle handle, bool owns)
      : plain_(handle, owns),
        decoder_(decoder_for(compression)),
        input_(new unsigned char[input_size]),
        corrupt_text_(std::string("corrupt ") + compression_word(compression) + " data"),
        cut_text_(std::string(compression_word(compression)) + " data cut short") {}

  // Returns as soon as some bytes are decoded, so a call may give fewer than size; 0 is the end
  // and -1 a failure. It loops while the decoder takes input, such as a header, without yielding
  // output.
  std::int64_t read_some(void* into, std::size_t size) override {
    if (failure_) return -1;
    if (corrupt_) return fail(corrupt_text_.c_str());
    if (!decoder_ || !decoder_->ready()) return fail("out of memory");
    auto* out = static_cast<unsigned char*>(into);
    std::size_t out_left = size;
    for (;;) {
      // Refills only once the block is used up, since the read overwrites it from the start. A
      // failed read changes no state here, so the call can be repeated.
      if (in_left_ == 0 && !input_ended_) {
        const std::int64_t n = plain_.read_some(input_.get(), input_size);
        if (n < 0) return -1;  // the system error; an interruption is tried again by the stream
        if (n == 0) input_ended_ = true;
        next_in_ = input_.get();
        in_left_ = static_cast<std::size_t>(n);
      }
      if (between_streams_) {
        // The file may end between two streams, and only there.
        if (in_left_ == 0) {
          if (input_ended_) return 0;
          continue;
        }
        // The restart waits until more input is seen, so the last stream of a file needs none.
        if (!decoder_->restart()) return fail("out of memory");
        between_streams_ = false;
      }
      const std::size_t in_before = in_left_;
      const Decoder::Step step = decoder_->decode(next_in_, in_left_, out, out_left);
      const std::size_t given = size - out_left;
      if (step == Decoder::Step::corrupt) {
        // The bytes decoded before the fault are given first.
        if (given == 0) return fail(corrupt_text_.c_str());
        // The next call reports the fault from this flag without running the decoder again.
        corrupt_ = true;
      }
      if (step == Decoder::Step::stream_end) between_streams_ = true;
      if (given > 0) {
        position_ += static_cast<std::int64_t>(given);
        return static_cast<std::int64_t>(given);
      }
      // With the input over, a step that yields nothing and takes nothing means the file stops
      // inside a stream. An empty file ends here too, since between_streams_ starts false.
      if (step == Decoder::Step::going && in_left_ == in_before && input_ended_)
        return fail(cut_text_.c_str());
    }
  }
  const char* failure_text() const override { return failure_; }
  std::int64_t position() const override { return position_; }
  // Counts what was read from the handle, so it can run ahead of the decoding by the part of the
  // block still waiting.
  std::int64_t compressed_position() const override { return plain_.position(); }

 private:
  // Keeps only the pointer, so the text must live as long as the source: callers pass literals or
  // the member strings.
  std::int64_t fail(const char* text) {
    failure_ = text;
    return -1;
  }

  // Declared first, so an owned handle is still closed if constructing a later member throws.
  PlainSource plain_;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<unsigned char[]> input_;
  const unsigned char* next_in_ = nullptr;
  std::size_t in_left_ = 0;
  bool input_ended_ = false;
  bool between_streams_ = false;
  std::int64_t position_ = 0;
  std::string corrupt_text_;
  std::string cut_text_;
  const char* failure_ = nullptr;
  bool corrupt_ = false;
};

}  // namespace

Compression compression_of(std::string_view name) {
  if (ends_with(name, ".gz")) return Compression::gzip;
  if (ends_with(name, ".zst")) return Compression::zstd;
  if (ends_with(name, ".xz")) return Compression::xz;
  return Compression::none;
}

const char* compression_word(Compression compression) {
  switch (compression) {
    case Compression::gzip: return "gzip";
    case Compression::zstd: return "zstd";
    case Compression::xz: return "xz";
    case Compression::none: break;
  }
  return "";
}

bool compression_built_in(Compression compression) {
  switch (compression) {
    case Compression::none: return true;
    // The macros serve as values here, so the build must define each one, as 0 when absent; #if
    // alone would accept an undefined one.
    case Compression::gzip: return OBJHIST_HAVE_ZLIB != 0;
    case Compression::zstd: return OBJHIST_HAVE_ZSTD != 0;
    case Compression::xz: return OBJHIST_HAVE_LZMA != 0;
  }
  return false;
}

std::unique_ptr<ByteSource> listing_source(Compression compression, platform::Handle handle, bool owns_handle) {
  if (compression == Compression::none) return std::make_unique<PlainSource>(handle, owns_handle);
  return std::make_unique<DecompressingSource>(compression, handle, owns_handle);
}

}  // namespace recio
