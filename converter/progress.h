// What a batch shows on a terminal: one line of progress, rewritten in place
// while the work goes on, and one line of summary at its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// How a batch's pictures ended.
struct batch_counts {
  std::size_t converted = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;

  std::size_t done() const { return converted + skipped + failed; }
};

// Progress is shown from the start of a batch of more than kHandful
// pictures, and from kLongWork on for a smaller one that takes that long; it
// is redrawn every kRedrawInterval at most.
inline constexpr std::size_t kHandful = 5;
inline constexpr std::chrono::milliseconds kLongWork{1000};
inline constexpr std::chrono::milliseconds kRedrawInterval{100};

// "412 of 10000 pictures, 2 failed, 830/s, 12 s left": how many are done,
// the failures if any, and once one is done, the rate and the time the rest
// will take at that rate.
std::string progress_text(const batch_counts& counts, std::size_t total,
                          std::chrono::steady_clock::duration elapsed);

// "998 converted, 1 skipped, 1 failed".
std::string summary_text(const batch_counts& counts);

// The line on the terminal: the bytes that draw a text in its place, over
// what was there, and that clear it again, leaving the cursor at its start.
class progress_line {
 public:
  std::string draw(std::string_view text);
  std::string clear();
  bool shown() const { return shown_ > 0; }

 private:
  std::size_t shown_ = 0;  // the bytes on the line now
};
