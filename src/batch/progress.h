// The progress line of objhist-all on standard error: the pass and the share
// of its listing read, redrawn at most ten times a second, and erased before
// anything else is written there.  Drawn only when asked for (standard
// error a terminal, no --quiet).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace batch {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using Writer = std::function<void(std::string_view)>;
  // Told, instead of a drawn line, the pass, its listing and the share of
  // it read (percent, -1 when unknown): a worker's progress for the line of
  // the whole run.
  using Observer = std::function<void(const std::string& pass, const std::string& listing, std::int64_t percent)>;

  static constexpr std::chrono::milliseconds least_interval{100};
  // Records read between two looks at the clock.
  static constexpr std::size_t records_per_look = 4096;

  Progress(bool shown, Writer write, std::function<Clock::time_point()> now = Clock::now);

  // A pass starts on a listing of size bytes (-1 when unknown); position
  // gives the bytes read so far (-1 when unknown).
  void begin(std::string pass, std::string listing, std::int64_t size, std::function<std::int64_t()> position);
  // n more records read.
  void records(std::size_t n) {
    if (shown_ && (records_ += n) >= records_per_look) look();
  }
  // Takes the line away, if one is drawn.
  void erase();
  // Hands each look to the observer instead of drawing it.
  void observe(Observer observer) { observer_ = std::move(observer); }
  // Draws the line of a pass with the share read, when the clock allows.
  void show(const std::string& pass, const std::string& listing, std::int64_t percent);

 private:
  void look();
  bool clock_allows();
  void draw(const std::string& line);

  bool shown_;
  Writer write_;
  std::function<Clock::time_point()> now_;
  std::string pass_;
  std::string listing_;
  std::int64_t size_ = -1;
  std::function<std::int64_t()> position_;
  std::size_t records_ = 0;
  Clock::time_point last_draw_{};
  bool drawn_once_ = false;
  std::size_t drawn_length_ = 0;
  Observer observer_;
};

}  // namespace batch
