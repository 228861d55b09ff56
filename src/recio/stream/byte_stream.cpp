#include "recio/stream/byte_stream.h"

#include <atomic>
#include <cstring>

#include "recio/stream/run_state.h"

namespace recio {
namespace {

// The first record end (LF) from p on, looked for before stop; gives stop
// when there is none.  A 0x1A before it ends the file there: end_mark is
// then set and the place of the 0x1A given.
const unsigned char* find_record_end(const unsigned char* p, const unsigned char* stop, bool& end_mark) {
  const auto left = static_cast<std::size_t>(stop - p);
  const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', left));
  const std::size_t span = lf ? static_cast<std::size_t>(lf - p) : left;
  const auto* sub = static_cast<const unsigned char*>(std::memchr(p, 0x1A, span));
  end_mark = sub != nullptr;
  if (end_mark) return sub;
  return lf ? lf : stop;
}

}  // namespace

void ByteStream::attach(platform::Handle handle, bool console) {
  source_.reset();
  read_failure_text_ = nullptr;
  handle_ = handle;
  console_ = console;
  at_end_ = false;
  read_error_ = 0;
  write_error_ = 0;
  close_error_ = 0;
  line_end_first_ = false;
  pushed_ = end_of_file;
  next_ = end_ = nullptr;
  ++refills_;
  written_ = 0;
}

void ByteStream::attach_source(std::unique_ptr<ByteSource> source) {
  attach(platform::no_handle, false);
  source_ = std::move(source);
  read_failure_text_ = nullptr;
}

bool ByteStream::detach() {
  const bool handed_over = flush();
  bool closed = true;
  source_.reset();
  read_failure_text_ = nullptr;
  if (!console_ && handle_ != platform::no_handle && !platform::close_handle(handle_)) {
    closed = false;
    close_error_ = platform::last_error();
  }
  handle_ = platform::no_handle;
  line_end_first_ = false;
  next_ = end_ = nullptr;
  ++refills_;
  pushed_ = end_of_file;
  at_end_ = false;
  read_error_ = 0;
  written_ = 0;
  return handed_over && closed;
}

void ByteStream::replace_handle(platform::Handle handle) {
  if (!console_) platform::close_handle(handle_);
  handle_ = handle;
  at_end_ = false;
  read_error_ = 0;
}

int ByteStream::special_byte(unsigned char c) {
  if (c == '\r') {
    if ((next_ < end_ || fill()) && *next_ == '\n') {
      ++next_;
      return '\n';
    }
    return '\r';
  }
  if (c == 0x1A) {
    at_end_ = true;
    next_ = end_;
    return end_of_file;
  }
  return c;
}

int ByteStream::get_after_refill() {
  if (!fill()) return end_of_file;
  return get();
}

unsigned char* ByteStream::buffer() {
  if (!read_buffer_) {
    read_buffer_.reset(new unsigned char[read_buffer_size + 1 + window_padding]);
    std::memset(read_buffer_.get(), 0, read_buffer_size + 1 + window_padding);
  }
  return read_buffer_.get();
}

// Reads after the first kept bytes of the buffer, which the window then
// holds with the new bytes.
bool ByteStream::read_into_window(std::size_t kept) {
  unsigned char* base = buffer();
  for (;;) {
    act_on_pending_signal();
    const std::int64_t n = read_from_system(base + kept, read_buffer_size - kept);
    if (n > 0) {
      const std::size_t total = kept + static_cast<std::size_t>(n);
      next_ = base;
      end_ = base + total;
      base[total] = '\n';  // the sentinel
      ++refills_;
      return true;
    }
    // A signal that came while the read waited is acted on before the end of
    // the file or the error is taken: the system may give the end of a FIFO
    // whose writer went just after the signal, instead of the interruption.
    if (n == 0) {
      act_on_pending_signal();
      at_end_ = true;
      return false;
    }
    if (source_ && source_->failure_text()) {
      act_on_pending_signal();
      read_failure_text_ = source_->failure_text();
      read_error_ = -1;
      return false;
    }
    const int error = platform::last_error();
    if (platform::interrupted(error)) continue;
    act_on_pending_signal();
    read_error_ = error;
    return false;
  }
}

std::int64_t ByteStream::read_from_system(unsigned char* into, std::size_t size) {
  if (source_) return source_->read_some(into, size);
  return platform::read_some(handle_, into, size);
}

bool ByteStream::fill() {
  if (at_end_ || read_error_ != 0 || !readable()) return false;
  return read_into_window(0);
}

bool ByteStream::skip_line() {
  int c = get();
  for (;;) {
    if (c == '\n') return true;
    if (c == end_of_file) return false;
    if (next_ != nullptr && next_ < end_) {
      // Look for the record end many bytes at a time; a 0x1A before it ends
      // the file, so it goes through get().
      bool end_mark = false;
      const unsigned char* at = find_record_end(next_, end_, end_mark);
      if (!end_mark && at < end_) {
        next_ = at + 1;
        return true;
      }
      next_ = at;
    }
    c = get();
  }
}

bool ByteStream::refill_window() {
  if (at_end_ || read_error_ != 0 || !readable()) return false;
  unsigned char* base = buffer();
  const std::size_t kept = next_ ? static_cast<std::size_t>(end_ - next_) : 0;
  if (kept == read_buffer_size) return false;
  if (kept > 0 && next_ != base) std::memmove(base, next_, kept);
  next_ = base;
  end_ = base + kept;
  base[kept] = '\n';
  if (read_into_window(kept)) return true;
  // The kept bytes moved.
  ++refills_;
  return false;
}

std::size_t write_fully(platform::Handle handle, const char* data, std::size_t length, int& error,
                        bool act_on_signals) {
  std::size_t done = 0;
  error = 0;
  while (done < length) {
    const std::int64_t n = platform::write_some(handle, data + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    error = n < 0 ? platform::last_error() : platform::error_no_space();  // nothing taken: full
    if (n < 0 && platform::interrupted(error)) {
      error = 0;
      if (act_on_signals) act_on_pending_signal();
      continue;
    }
    break;
  }
  return done;
}

bool ByteStream::write_out(const char* data, std::size_t length) {
  const std::int64_t base = platform::position(handle_);
  int error = 0;
  const std::size_t done = write_fully(handle_, data, length, error, false);
  if (error == 0) return true;
  write_error_ = error;
  if (base >= 0) {
    // Cut back to the end of the last whole record that reached the file.
    std::size_t whole = done;
    while (whole > 0 && data[whole - 1] != '\n') --whole;
    const std::int64_t keep = base + static_cast<std::int64_t>(whole);
    if (platform::cut_to_length(handle_, keep)) platform::move_to(handle_, keep);
  }
  return false;
}

bool ByteStream::put_record(const char* data, std::size_t length) {
  const std::size_t le = platform::line_end_length;
  if (!write_buffer_) write_buffer_.reset(new char[write_buffer_size]);
  if (console_) {
    // A console record goes to the system at once; what the console does with
    // it is not the tool's concern.
    int ignored = 0;
    if (length + le <= write_buffer_size) {
      std::memcpy(write_buffer_.get(), data, length);
      std::memcpy(write_buffer_.get() + length, platform::line_end, le);
      write_fully(handle_, write_buffer_.get(), length + le, ignored, true);
    } else {
      write_fully(handle_, data, length, ignored, true);
      write_fully(handle_, platform::line_end, le, ignored, true);
    }
    return true;
  }
  if (line_end_first_) {
    line_end_first_ = false;
    if (written_ + le > write_buffer_size && !flush()) return false;
    std::memcpy(write_buffer_.get() + written_, platform::line_end, le);
    written_ += le;
  }
  if (written_ + length + le > write_buffer_size && !flush()) return false;
  if (length + le > write_buffer_size) {
    // A record larger than the buffer goes out on its own, with its end.
    std::unique_ptr<char[]> whole(new char[length + le]);
    std::memcpy(whole.get(), data, length);
    std::memcpy(whole.get() + length, platform::line_end, le);
    return write_out(whole.get(), length + le);
  }
  std::memcpy(write_buffer_.get() + written_, data, length);
  end_record_in_room(length);
  return true;
}

void ByteStream::end_record_in_room(std::size_t length) {
  const std::size_t le = platform::line_end_length;
  std::memcpy(write_buffer_.get() + written_ + length, platform::line_end, le);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  written_ += length + le;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool ByteStream::flush() {
  if (written_ == 0 || handle_ == platform::no_handle) return true;
  const std::size_t length = written_;
  written_ = 0;
  return write_out(write_buffer_.get(), length);
}

void ByteStream::flush_for_signal() {
  if (console_ || written_ == 0 || handle_ == platform::no_handle) return;
  const std::size_t length = written_;
  written_ = 0;
  int ignored = 0;
  write_fully(handle_, write_buffer_.get(), length, ignored, false);
}

std::int64_t ByteStream::logical_position() const {
  const std::int64_t at = source_ ? source_->position() : platform::position(handle_);
  if (at < 0) return at;
  const std::int64_t ahead = next_ ? end_ - next_ : 0;
  return at - ahead - (pushed_ != end_of_file ? 1 : 0) + static_cast<std::int64_t>(written_);
}

std::int64_t ByteStream::file_position() const {
  const std::int64_t compressed = source_ ? source_->compressed_position() : -1;
  return compressed >= 0 ? compressed : logical_position();
}

void ByteStream::drop_read_ahead() {
  if ((next_ && next_ < end_) || pushed_ != end_of_file) {
    const std::int64_t at = logical_position();
    if (at >= 0) platform::move_to(handle_, at);
  }
  next_ = end_ = nullptr;
  ++refills_;
  pushed_ = end_of_file;
  at_end_ = false;
}

}  // namespace recio
