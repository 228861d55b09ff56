// The history files that one pass of objhist-all appends to, many at a time:
// each a name, a buffer of whole records and a cut-back point; the files are
// opened in turn, a bounded number of them at once, and appended to when a
// buffer fills or the pass ends, each under its advisory lock and at its
// end as it is then (another run may have appended to it in between).  No
// lock is waited for while another is held, so runs at once never wait for
// each other for ever.  The files exist before their first
// records: the pass writes their header records through the record I/O,
// which makes them; a file that has gone since is not made anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "recio/platform/platform.h"

namespace batch {

// A history file that refused its records, or whose close failed: the run
// ends with this.
struct HistoryFailure {
  std::string file;
  std::string cause;  // a cause line as objhist gives it, e.g. "write: No space left on device"
  // When cutting the file back to its last whole record failed too: "cut
  // back failed at 123456 bytes: <system error text>"; empty otherwise.
  std::string cut_back = {};
};

class HistoryFiles {
 public:
  // Room for count files; the buffers share buffer_budget bytes (each gets
  // at least a few records' worth), and at most most_open files are open at
  // once.
  HistoryFiles(std::size_t count, std::size_t buffer_budget, std::size_t most_open);
  ~HistoryFiles();
  HistoryFiles(const HistoryFiles&) = delete;
  HistoryFiles& operator=(const HistoryFiles&) = delete;

  void set_name(std::size_t file, std::string name);
  const std::string& name(std::size_t file) const { return files_[file].name; }

  // Room for one record of length characters at the end of the file's
  // buffer (handing the buffer to the file first when it is full); the
  // caller fills it, then commit() adds the record end.
  char* record_room(std::size_t file, std::size_t length) {
    const Fill& f = fills_[file];
    if (f.buffer && f.used + length + line_end_length_ <= buffer_size_) return f.buffer.get() + f.used;
    return make_room(file, length);
  }
  void commit(std::size_t file, std::size_t length) {
    Fill& f = fills_[file];
    char* const end = f.buffer.get() + f.used + length;
    end[0] = line_end_[0];
    if (line_end_length_ > 1) end[1] = line_end_[1];
    f.used += length + line_end_length_;
    ++records_;
  }
  void append(std::size_t file, const char* record, std::size_t length);

  // Hands every buffer to its file and closes every file; the buffers are
  // given back.  A refusal throws HistoryFailure, after the other files
  // have taken their buffers.
  void flush_all();
  // The same, passing every refusal over: for the end of a run that fails.
  void flush_all_passing_over_failures() noexcept;

  std::uint64_t records() const { return records_; }

 private:
  struct File {
    std::string name;
    std::int64_t cut_back = -1;     // the file's length after its last whole record; -1 before its first flush
    bool line_end_first = false;    // its last line, as opened, has no line end
    platform::Handle handle = platform::no_handle;
    std::list<std::size_t>::iterator in_use_order;  // while open: its place among the open files
  };

  // A file's buffer and how far it is filled: apart from the file's name,
  // handle and cut-back point, in a small entry of its own, as each record
  // looks at it.
  struct Fill {
    std::unique_ptr<char[]> buffer;  // the file's buffer, null while it has none
    std::size_t used = 0;            // bytes of whole records in buffer
  };

  // record_room() when the buffer is missing or full.
  char* make_room(std::size_t file, std::size_t length);
  // Hands the file's buffer to the file; false with failure set when that
  // file, or another that had to be closed first, refuses.
  bool flush(std::size_t file, HistoryFailure& failure);
  // Flushes the file, closes it and gives its buffer back.
  bool flush_and_close(std::size_t file, HistoryFailure& failure);
  bool open(File& f, HistoryFailure& failure);
  bool hold_lock(File& f, HistoryFailure& failure);
  // Closes the file; false with failure set when the system reports an
  // error at closing it.
  bool close(File& f, HistoryFailure& failure);
  bool close_least_recent(HistoryFailure& failure);
  // Closes every open file but the one given, so that its lock can be
  // waited for with no other lock held.
  bool close_all_but(const File& kept, HistoryFailure& failure);
  void note_use(File& f);

  std::vector<File> files_;
  std::vector<Fill> fills_;  // by file
  std::size_t buffer_size_;
  char line_end_[2];  // the platform's record end, of line_end_length_ characters
  std::size_t line_end_length_;
  std::size_t most_open_;
  // The open files, the least recently used first.
  std::list<std::size_t> open_in_use_order_;
  std::uint64_t records_ = 0;
  bool interrupted_ = false;  // a lock wait given up for a recorded signal
};

}  // namespace batch
