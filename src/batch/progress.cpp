/*
 * Keeps one terminal line up to date by writing over it after a carriage return. After begin,
 * counted records lead to look, which asks the clock first and then sends the share read to the
 * observer, if there is one, or to draw.
 */
#include "batch/progress.h"

#include <utility>

namespace batch {
namespace {

std::string line_of(const std::string& pass, const std::string& listing, std::int64_t percent) {
  std::string line = "objhist-all: " + pass + ", " + listing;
  if (percent >= 0) line += " " + std::to_string(percent) + "% read";
  return line;
}

}  // namespace

Progress::Progress(bool shown, Writer write, std::function<Clock::time_point()> now)
    : shown_(shown), write_(std::move(write)), now_(std::move(now)) {}

void Progress::begin(std::string pass, std::string listing, std::int64_t size,
                     std::function<std::int64_t()> position) {
  pass_ = std::move(pass);
  listing_ = std::move(listing);
  size_ = size;
  position_ = std::move(position);
  records_ = records_per_look;  // the first record draws the line when the clock allows
}

bool Progress::clock_allows() {
  const Clock::time_point now = now_();
  // The first draw does not wait, whatever the clock reads.
  if (drawn_once_ && now - last_draw_ < least_interval) return false;
  last_draw_ = now;
  drawn_once_ = true;
  return true;
}

void Progress::look() {
  records_ = 0;
  if (!clock_allows()) return;
  const std::int64_t at = position_ ? position_() : -1;
  // 100 bytes of 300 give 33; a position past the size, as in a file that has grown, stays at 100.
  const std::int64_t percent = size_ > 0 && at >= 0 ? (at >= size_ ? 100 : at * 100 / size_) : -1;
  if (observer_) {
    observer_(pass_, listing_, percent);
    return;
  }
  draw(line_of(pass_, listing_, percent));
}

void Progress::show(const std::string& pass, const std::string& listing, std::int64_t percent) {
  if (shown_ && clock_allows()) draw(line_of(pass, listing, percent));
}

void Progress::draw(const std::string& line) {
  std::string text = "\r" + line;
  if (line.size() < drawn_length_) text += std::string(drawn_length_ - line.size(), ' ') + "\r" + line;
  drawn_length_ = line.size();
  write_(text);
}

void Progress::erase() {
  if (drawn_length_ == 0) return;
  write_("\r" + std::string(drawn_length_, ' ') + "\r");
  drawn_length_ = 0;
}

}  // namespace batch
