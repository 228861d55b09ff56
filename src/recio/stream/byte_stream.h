// A buffered byte stream on one file handle: the character source of every
// read (one byte at a time, one byte of push-back, CR LF handed over as LF,
// 0x1A as end of file) and the sink of every written record (whole records
// only, handed to the system at record boundaries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "recio/platform/platform.h"

namespace recio {

// Hands length bytes to the system, again after each interruption (acting on
// a recorded signal first when act_on_signals is set).  Gives the bytes
// taken; error is 0 when all were, otherwise the system error.
std::size_t write_fully(platform::Handle handle, const char* data, std::size_t length, int& error,
                        bool act_on_signals);

// What a stream reads through instead of its handle: a listing decompressed
// as it is read, say.  The stream sees the bytes it gives exactly as it
// would see them in a file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // At most size bytes put at into: their count, 0 at the end, -1 on a
  // failure: failure_text() then tells a failure of the data, or is null
  // and platform::last_error() tells the system error (an interrupted call
  // is made again).
  virtual std::int64_t read_some(void* into, std::size_t size) = 0;
  virtual const char* failure_text() const { return nullptr; }
  // The bytes given so far.
  virtual std::int64_t position() const = 0;
  // For a source that decompresses: how far its reads have gone in the
  // compressed file, for a progress line; -1 for a source that gives the
  // file's bytes as they are.
  virtual std::int64_t compressed_position() const { return -1; }
};

class ByteStream {
 public:
  static constexpr int end_of_file = -1;
  static constexpr std::size_t read_buffer_size = 256 * 1024;
  static constexpr std::size_t write_buffer_size = 64 * 1024;

  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Binds the stream to a handle.  A console stream hands each record to the
  // system at once; a file stream keeps whole records in its buffer.
  void attach(platform::Handle handle, bool console);
  // Binds the stream, for reading only, to a source instead of a handle;
  // detach then drops the source, which closes what it owns.
  void attach_source(std::unique_ptr<ByteSource> source);
  // Hands over what is buffered (see flush) and forgets the handle; a file
  // handle is closed, a console handle stays open.  False when the system
  // refused the buffered bytes (write_error()) or reported an error at
  // closing the file (close_error()).
  bool detach();
  // Swaps the handle under an open stream (a reopen in another mode), keeping
  // the buffers; the old file handle is closed.
  void replace_handle(platform::Handle handle);
  platform::Handle handle() const { return handle_; }

  // Reading.
  int get() {
    if (pushed_ != end_of_file) {
      const int c = pushed_;
      pushed_ = end_of_file;
      return c;
    }
    if (next_ < end_) {
      const unsigned char c = *next_++;
      if (c > 0x1A) return c;
      return special_byte(c);
    }
    return get_after_refill();
  }
  void unget(int c) {
    if (c != end_of_file) pushed_ = c;
  }
  // Discards bytes up to and including the next record end; false when the
  // end of the file (or a read error) comes first.
  bool skip_line();
  bool read_failed() const { return read_error_ != 0; }
  int read_error() const { return read_error_; }
  // The source's text for a read that failed on its data (a corrupt
  // compressed listing), null for a system error.
  const char* read_failure_text() const { return read_failure_text_; }

  // The buffered bytes not yet handed to a reader, for readers that look at
  // many bytes at a time; consume_to(p) takes those before p.  Only valid
  // while no byte is pushed back.  The window is always followed by a record
  // end (a sentinel at window_end()) and window_padding readable bytes.
  static constexpr std::size_t window_padding = 128;
  bool has_pushed_byte() const { return pushed_ != end_of_file; }
  const unsigned char* window_begin() const { return next_; }
  const unsigned char* window_end() const { return end_; }
  void consume_to(const unsigned char* p) { next_ = p; }
  // Counts the times the window's bytes were replaced, so that a reader can
  // tell the window it looked at last from a new one.
  std::uint64_t refills() const { return refills_; }
  // Reads more bytes into the window, keeping the unread ones.  False at end
  // of file or on an error (see read_failed).
  bool refill_window();

  // Writing.  The record and the platform's line end are appended as one
  // piece.  Returns false when the system refused bytes; write_error() then
  // tells why and the file has been cut back to its last whole record.
  bool put_record(const char* data, std::size_t length);
  // Room in the buffer for a record of length bytes and its line end, for a
  // record made in place instead of handed to put_record: null for a
  // console stream and when the buffer lacks the room (put_record would
  // first hand the buffer to the system).  end_record_in_room(length) then
  // appends the line end and takes the record, as put_record would have.
  char* record_room(std::size_t length) {
    if (console_ || !write_buffer_ || line_end_first_ ||
        length + platform::line_end_length > write_buffer_size - written_)
      return nullptr;
    return write_buffer_.get() + written_;
  }
  void end_record_in_room(std::size_t length);
  bool flush();
  int write_error() const { return write_error_; }
  int close_error() const { return close_error_; }
  // The first record written from now on goes after a line end of its own:
  // for a file whose last line was left without one (a run that was killed
  // in the middle of a write), so that no record joins that line.
  void begin_with_line_end() { line_end_first_ = !console_; }
  // For the signal handlers: hands buffered whole records to the system with
  // plain write calls only.
  void flush_for_signal();

  // The byte position of the next byte a reader would get, or where the next
  // record would go; -1 when the handle has no position.
  std::int64_t logical_position() const;
  // How far the reads have gone in the file, for a progress line: the
  // logical position, or in a compressed file, the compressed bytes read.
  std::int64_t file_position() const;
  // Drops the bytes read ahead, moving the handle back to the logical
  // position, before the stream is written.
  void drop_read_ahead();

 private:
  int special_byte(unsigned char c);
  int get_after_refill();
  bool fill();
  bool read_into_window(std::size_t kept);
  unsigned char* buffer();
  bool write_out(const char* data, std::size_t length);
  bool readable() const { return handle_ != platform::no_handle || source_ != nullptr; }
  std::int64_t read_from_system(unsigned char* into, std::size_t size);

  platform::Handle handle_ = platform::no_handle;
  std::unique_ptr<ByteSource> source_;
  const char* read_failure_text_ = nullptr;
  bool console_ = false;
  bool at_end_ = false;
  int read_error_ = 0;
  int write_error_ = 0;
  int close_error_ = 0;
  bool line_end_first_ = false;
  int pushed_ = end_of_file;
  std::unique_ptr<unsigned char[]> read_buffer_;
  const unsigned char* next_ = nullptr;
  const unsigned char* end_ = nullptr;
  std::uint64_t refills_ = 0;
  std::unique_ptr<char[]> write_buffer_;
  std::size_t written_ = 0;  // whole records waiting in write_buffer_
};

}  // namespace recio
