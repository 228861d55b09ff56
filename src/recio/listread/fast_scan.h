// The first stage of the many-bytes-at-a-time list reader: an index of the
// bytes of one window of a stream, made once per window.  The bytes are
// sorted into classes 64 at a time by a Classifier (with AVX-512, AVX2 or
// SSE2, the best the processor has, chosen at run time, or one byte at a
// time), and from the classes, carried from one block of 64 to the next, come
//   - the fields: the runs of bytes that are no separators (separators are
//     blanks, tabs, commas, record ends and a CR before a record end),
//     given as an array of where each starts;
//   - the record ends;
//   - the places where a record cannot be taken many bytes at a time: a byte
//     of no number in a field (letters other than an exponent's, slashes,
//     asterisks, quotes, a CR not before a record end, 0x1A, ...), a field
//     that is not of the forms [sign] digits [. digits] or [sign] . digits
//     with an optional exponent of E, e, D or d, a sign and 1 to 8 digits,
//     and a comma that is not the first of its run of separators or comes
//     after a record end in it (a null field).
// Nothing here depends on where reads stand in the window: the index holds
// for any record that starts after a record end, or at the window's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace recio {

// One way of sorting bytes into classes, each with the same result: a
// name, the instruction sets it needs (as the compiler names them) and
// whether this processor has them, asked on first use and kept.  The index
// uses the fastest the processor has, unless one is set: by a test that
// compares them, or by the benchmark's and the tests' builds of the tools
// that take a classifier's name (bench/classifier_main.cpp).
struct Classifier {
  const char* name;
  const char* needs;
  bool available() const;
};
// Every classifier built in, the fastest first (the one a byte at a time,
// which every processor has, last).
const Classifier* classifiers_begin();
const Classifier* classifiers_end();
// The classifier of the name, or null.
const Classifier* classifier_named(const char* name);
// The fastest classifier this processor has.
const Classifier& best_classifier();
// The classifier the index uses.
const Classifier& classifier_in_use();
// Sets the classifier the index uses; false, and nothing changed, when the
// processor lacks its instructions.
bool use_classifier(const Classifier& classifier);

// What the index did, counted once per window: the windows indexed and the
// blocks of 64 bytes that each loop of the index took: the loop for blocks
// without exponent letters, signs and commas; the one for blocks without
// letters and commas from the first with a sign on; the one for blocks
// without letters from the first with a comma on; and the one for every
// block (the last block of a window among them).
struct IndexStatistics {
  std::uint64_t windows = 0;
  std::uint64_t plain_blocks = 0;
  std::uint64_t sign_blocks = 0;
  std::uint64_t comma_blocks = 0;
  std::uint64_t every_blocks = 0;
};

// Readable bytes that the index needs after a window's sentinel.
constexpr std::size_t index_padding = 64;

class WindowIndex {
 public:
  static constexpr std::size_t nowhere = ~std::size_t{0};

  WindowIndex();
  ~WindowIndex();
  WindowIndex(const WindowIndex&) = delete;
  WindowIndex& operator=(const WindowIndex&) = delete;

  // Indexes the bytes from base up to a record end at end (the window's
  // sentinel), which index_padding readable bytes follow.
  void index(const unsigned char* base, const unsigned char* end);
  const unsigned char* base() const { return base_; }
  // The place of the sentinel, from base.
  std::size_t sentinel() const { return sentinel_; }

  // Where the fields start, in order; each ends at the first separator
  // after its start, the sentinel at the latest.
  const std::uint32_t* field_starts() const { return starts_.get(); }
  std::size_t field_count() const { return fields_; }

  // The first place at or after at where a record cannot be taken, or
  // nowhere.
  std::size_t first_refusal_from(std::size_t at) const;
  // The record ends as bits, 64 bytes a word, the first byte in bit 0.
  const std::uint64_t* record_end_words() const { return record_ends_.get(); }
  // The first record end at or after at (the sentinel at the latest).
  std::size_t first_record_end_from(std::size_t at) const {
    return at > sentinel_ ? nowhere : record_end_in(record_ends_.get(), at);
  }
  // The same from the record-end words, for at no later than the sentinel:
  // the sentinel is a record end, so the search stops there at the latest.
  static std::size_t record_end_in(const std::uint64_t* words, std::size_t at) {
    std::size_t w = at / 64;
    std::uint64_t bits = words[w] & (~std::uint64_t{0} << (at % 64));
    while (bits == 0) [[unlikely]] bits = words[++w];
    return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  // What this index did since it was made.
  const IndexStatistics& statistics() const { return statistics_; }

 private:
  std::size_t first_bit_from(const std::uint64_t* words, std::size_t at) const {
    std::size_t w = at / 64;
    if (w >= words_) return nowhere;
    std::uint64_t bits = words[w] & (~std::uint64_t{0} << (at % 64));
    if (bits == 0) {
      // Most windows hold few bits, if any: four words are looked at
      // together.
      ++w;
      while (w + 4 <= words_ && (words[w] | words[w + 1] | words[w + 2] | words[w + 3]) == 0) w += 4;
      for (;; ++w) {
        if (w == words_) return nowhere;
        if ((bits = words[w]) != 0) break;
      }
    }
    return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  const unsigned char* base_ = nullptr;
  std::size_t sentinel_ = 0;
  std::size_t words_ = 0;
  std::size_t room_ = 0;  // words the arrays hold
  std::unique_ptr<std::uint64_t[]> refusals_;
  std::unique_ptr<std::uint64_t[]> record_ends_;
  std::unique_ptr<std::uint32_t[]> starts_;
  std::size_t fields_ = 0;
  IndexStatistics statistics_;
  // The last refusal asked for: from where, and what was found.
  mutable std::size_t asked_from_ = 0;
  mutable std::size_t found_ = 0;
  mutable bool asked_ = false;
};

}  // namespace recio
