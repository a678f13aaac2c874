/*
 * Builds the text a batch shows on standard error and writes it. progress_text and summary_text
 * turn batch_counts into lines, and progress_line gives the bytes that draw or erase one line in
 * place. batch_display keeps the last progress text, so that reports, which clear the line first,
 * can draw it again beneath them; finish clears it for good.
 */
#include "converter/progress.h"

#include <cstdint>
#include <string>

#include "portable_map/reports.h"

namespace {

constexpr std::uint64_t kSecondsInAMinute = 60;
constexpr std::uint64_t kSecondsInAnHour = 60 * kSecondsInAMinute;

// "45 s", "12 min", "3 h 5 min": as precise as a wait needs.
std::string duration_text(std::uint64_t seconds) {
  if (seconds < kSecondsInAMinute) return std::to_string(seconds) + " s";
  if (seconds < kSecondsInAnHour) {
    // Rounded to the nearest minute, halves up: 89 s is (89 + 30) / 60 = 1 min, and 90 s is 2 min.
    return std::to_string((seconds + kSecondsInAMinute / 2) / kSecondsInAMinute) + " min";
  }
  // Hours are split off the rounded minutes, so 7470 s becomes 125 min, shown as 2 h 5 min.
  const std::uint64_t minutes = (seconds + kSecondsInAMinute / 2) / kSecondsInAMinute;
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace

std::string progress_text(const batch_counts& counts, std::size_t total,
                          std::chrono::steady_clock::duration elapsed) {
  const std::size_t done = counts.done();
  std::string text = std::to_string(done) + " of " + std::to_string(total) + " pictures";
  if (counts.failed > 0) text += ", " + std::to_string(counts.failed) + " failed";
  const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  // Without a finished picture or elapsed time there is no rate to divide by.
  if (done == 0 || microseconds <= 0) return text;
  const double seconds = static_cast<double>(microseconds) / 1e6;
  const double rate = static_cast<double>(done) / seconds;
  text += ", " + std::to_string(static_cast<std::uint64_t>(rate + 0.5)) + "/s";
  if (done < total) {
    // Assumes the rate so far holds: 9588 left at 824/s is 11.6 s, shown as 12 s.
    const double left = static_cast<double>(total - done) / rate;
    text += ", " + duration_text(static_cast<std::uint64_t>(left + 0.5)) + " left";
  }
  return text;
}

void batch_counts::count(picture_result result) {
  switch (result) {
    case picture_result::converted:
      ++converted;
      break;
    case picture_result::warned:
      ++warned;
      break;
    case picture_result::skipped:
      ++skipped;
      break;
    case picture_result::failed:
      ++failed;
      break;
  }
}

int batch_counts::status() const {
  return failed > 0 ? kFailureStatus : kSuccessStatus;
}

std::string summary_text(const batch_counts& counts) {
  return std::to_string(counts.converted) + " converted, " + std::to_string(counts.warned) +
         " warned, " + std::to_string(counts.skipped) + " skipped, " +
         std::to_string(counts.failed) + " failed";
}

std::string progress_line::draw(std::string_view text) {
  // Spaces, not a terminal's escape, wipe what is left of a longer line.
  std::string bytes = "\r";
  bytes.append(text);
  // A shorter text leaves the old tail, which spaces blank; a second carriage return and the text
  // then put the cursor right after the text.
  if (text.size() < shown_) bytes.append(shown_ - text.size(), ' ');
  if (text.size() < shown_) bytes.append("\r").append(text);
  shown_ = text.size();
  return bytes;
}

std::string progress_line::clear() {
  if (shown_ == 0) return {};
  std::string bytes = "\r";
  bytes.append(shown_, ' ').append("\r");
  shown_ = 0;
  return bytes;
}

void batch_display::reports(const std::vector<std::string>& messages) {
  if (messages.empty()) return;
  // The messages go on lines of their own, between clearing the progress line and drawing it
  // again, all in one write.
  std::string bytes = line_.clear();
  for (const std::string& message : messages) {
    bytes.append(program_name_).append(": ").append(message).append("\n");
  }
  if (shown_text_) bytes += line_.draw(*shown_text_);
  emit(bytes);
}

std::optional<std::chrono::steady_clock::time_point> batch_display::progress(
    const batch_counts& counts, std::size_t total, std::chrono::steady_clock::time_point start,
    std::chrono::steady_clock::time_point now) {
  if (!progress_) return std::nullopt;
  // A small batch stays quiet until kLongWork has passed; the caller is told when to ask again.
  if (!line_.shown() && total <= kHandful && now - start < kLongWork) return start + kLongWork;
  // Between redraws nothing is drawn, and the time the next one is due is returned.
  if (line_.shown() && now < last_drawn_ + kRedrawInterval) return last_drawn_ + kRedrawInterval;
  shown_text_ = program_name_ + ": " + progress_text(counts, total, now - start);
  emit(line_.draw(*shown_text_));
  last_drawn_ = now;
  return now + kRedrawInterval;
}

void batch_display::finish(const batch_counts& counts, bool summary) {
  std::string bytes = line_.clear();
  shown_text_.reset();
  if (summary) bytes.append(program_name_).append(": ").append(summary_text(counts)).append("\n");
  emit(bytes);
}

void batch_display::emit(const std::string& bytes) {
  if (bytes.empty()) return;
  try {
    err_.write(bytes);
    err_.flush();
  } catch (...) {
    // Nowhere is left to say so.
  }
}
