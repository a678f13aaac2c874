// What a batch shows on standard error: its reports, each picture's
// together; on a terminal, one line of progress, rewritten in place while
// the work goes on; and one line of summary at its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/conversion.h"
#include "portable_map/streams.h"

// How a batch's pictures ended; each counts once.
struct batch_counts {
  std::size_t converted = 0;  // cleanly
  std::size_t warned = 0;     // converted, with a warning
  std::size_t skipped = 0;
  std::size_t failed = 0;

  std::size_t done() const { return converted + warned + skipped + failed; }
  void count(picture_result result);
  // The run's exit status: a failure makes it 1.
  int status() const;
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

// "997 converted, 1 warned, 1 skipped, 1 failed".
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

// Standard error, and the progress line on it when `progress` is asked (a
// terminal, without -q). Writes that fail are lost, as every report's are.
class batch_display {
 public:
  batch_display(pm_output& err, std::string_view program_name, bool progress)
      : err_(err), program_name_(program_name), progress_(progress) {}

  void report(std::string_view message) { reports({std::string(message)}); }
  void reports(const std::vector<std::string>& messages);

  // Draws the progress when it is due; returns when it is next due.
  std::optional<std::chrono::steady_clock::time_point> progress(
      const batch_counts& counts, std::size_t total, std::chrono::steady_clock::time_point start,
      std::chrono::steady_clock::time_point now);

  // Clears the progress, and writes the summary when asked.
  void finish(const batch_counts& counts, bool summary);

 private:
  void emit(const std::string& bytes);

  pm_output& err_;
  std::string program_name_;
  bool progress_;
  progress_line line_;
  std::optional<std::string> shown_text_;
  std::chrono::steady_clock::time_point last_drawn_{};
};
