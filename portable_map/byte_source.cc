/*
 * Bulk reading and putting back for byte_source: both work on the span next_ to end_, and unread
 * points it at put_back_ while remembering the interrupted chunk, which next_chunk resumes.
 */
#include "portable_map/byte_source.h"

#include <algorithm>
#include <cstring>

std::size_t byte_source::read(std::uint8_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (next_ == end_ && !next_chunk()) {
      ended_early_ = true;
      break;
    }
    // Takes as much as the current span holds, so one read can cross chunks.
    const std::size_t take = std::min(count - done, static_cast<std::size_t>(end_ - next_));
    std::memcpy(into + done, next_, take);
    next_ += take;
    done += take;
  }
  return done;
}

void byte_source::unread(std::span<const std::uint8_t> bytes) {
  // Only one put-back at a time, and only of a few bytes: the caller's own.
  const std::size_t count = std::min(bytes.size(), put_back_.size());
  std::copy_n(bytes.begin(), count, put_back_.begin());
  // Saves the chunk only if none is saved yet, so an unread during put-back bytes keeps the real
  // chunk.
  if (resume_next_ == resume_end_) {
    resume_next_ = next_;
    resume_end_ = end_;
  }
  next_ = put_back_.data();
  end_ = put_back_.data() + count;
  ended_early_ = false;
}
