#include "batch/failure_place.h"

#include <algorithm>
#include <memory>

#include "recio/platform/platform.h"

namespace batch {
namespace {

constexpr std::size_t chunk_size = 1 << 20;
constexpr unsigned char end_mark = 0x1A;

// A file read from its start, one chunk at a time; closes its handle.
class FileReader {
 public:
  explicit FileReader(const std::string& file) : handle_(platform::open_for_reading(file.c_str())) {}
  ~FileReader() { platform::close_handle(handle_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool opened() const { return handle_ != platform::no_handle; }
  // The next bytes of the file; empty at its end or on an error.
  std::string_view next() {
    if (!buffer_) buffer_.reset(new char[chunk_size]);
    for (;;) {
      const std::int64_t n = platform::read_some(handle_, buffer_.get(), chunk_size);
      if (n > 0) return {buffer_.get(), static_cast<std::size_t>(n)};
      if (n < 0 && platform::interrupted(platform::last_error())) continue;
      return {};
    }
  }

 private:
  platform::Handle handle_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

// The line's first bytes, kept up to the limit and the CR LF after it.
void keep(std::string& text, std::string_view bytes) {
  constexpr std::size_t room = line_text_limit + 2;
  if (text.size() < room) text.append(bytes.substr(0, room - text.size()));
}

std::optional<LinePlace> locate_line(const std::string& file, std::int64_t place) {
  FileReader reader(file);
  if (!reader.opened() || place < 0) return std::nullopt;
  return locate_line(place, [&reader] { return reader.next(); });
}

std::optional<LinePlace> locate_line(std::int64_t place, const std::function<std::string_view()>& next_bytes) {
  if (place < 0) return std::nullopt;
  LinePlace at;
  std::string text;
  std::int64_t offset = 0;      // of the chunk
  std::int64_t line_start = 0;  // of the line that holds place
  std::int64_t stop = -1;       // where the data or the line ended
  bool ended_by_record_end = false;
  for (std::string_view chunk = next_bytes(); stop < 0 && !chunk.empty(); chunk = next_bytes()) {
    // The data end at a 0x1A.
    const std::size_t mark = chunk.find(static_cast<char>(end_mark));
    if (mark != std::string_view::npos) chunk = chunk.substr(0, mark);
    // Up to place: the record ends before it.
    const std::size_t before = static_cast<std::size_t>(std::clamp<std::int64_t>(place - offset, 0, chunk.size()));
    for (std::size_t i = chunk.find('\n'); i < before; i = chunk.find('\n', i + 1)) {
      ++at.line;
      line_start = offset + static_cast<std::int64_t>(i) + 1;
      text.clear();
    }
    const std::size_t from = static_cast<std::size_t>(std::max<std::int64_t>(line_start - offset, 0));
    keep(text, chunk.substr(from, before - std::min(from, before)));
    // From place on: the rest of its line.
    if (before < chunk.size() || (mark != std::string_view::npos && before == chunk.size())) {
      const std::size_t end = chunk.find('\n', before);
      ended_by_record_end = end != std::string_view::npos;
      keep(text, chunk.substr(before, (ended_by_record_end ? end : chunk.size()) - before));
      if (ended_by_record_end || mark != std::string_view::npos)
        stop = offset + static_cast<std::int64_t>(ended_by_record_end ? end : chunk.size());
    }
    offset += static_cast<std::int64_t>(chunk.size());
  }
  if (stop < 0) stop = offset;
  at.has_text = ended_by_record_end || stop > line_start;
  if (ended_by_record_end && !text.empty() && text.back() == '\r' && text.size() <= line_text_limit + 1)
    text.pop_back();
  if (text.size() > line_text_limit) text.resize(line_text_limit);
  if (at.has_text) at.text = text;
  return at;
}

std::string escaped(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c > 0x7E) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace batch
