// Where the command line reads an input from: a whole file in memory, or a
// stream that hands over one chunk at a time. The image readers read it a
// byte or many at a time, and a picture's bytes are read from it into
// memory for the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class byte_source {
 public:
  static constexpr int kEnd = -1;

  // The bytes of a whole file; they must outlive the source.
  explicit byte_source(std::span<const std::uint8_t> bytes = {})
      : next_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  virtual ~byte_source() = default;
  byte_source(const byte_source&) = delete;
  byte_source& operator=(const byte_source&) = delete;

  // The next byte (0 to 255), or kEnd.
  int getc() {
    if (next_ == end_ && !next_chunk()) {
      ended_early_ = true;
      return kEnd;
    }
    return *next_++;
  }

  // Copies up to `count` bytes into `into`; returns how many there were.
  std::size_t read(std::uint8_t* into, std::size_t count);

  // True when some read asked for a byte past the end.
  bool ended_early() const { return ended_early_; }

  // Puts back the bytes a caller has just read (at most kLongestUnread), so
  // that they come again before the rest: a file's first bytes may be looked
  // at before the file is handed to a decoder. What was read only to look
  // does not count as having asked past the end.
  static constexpr std::size_t kLongestUnread = 16;
  void unread(std::span<const std::uint8_t> bytes);

 protected:
  // A stream's next chunk, which must stay valid until the one after is
  // asked for; false at its end. Bytes in memory have no more.
  virtual std::span<const std::uint8_t> more() { return {}; }
  // The bytes the source holds that were not used yet.
  std::size_t unused() const {
    return static_cast<std::size_t>((end_ - next_) + (resume_end_ - resume_next_));
  }
  // Forgets what the source holds.
  void drop_chunk() { next_ = end_ = resume_next_ = resume_end_ = nullptr; }

 private:
  bool next_chunk() {
    // After bytes put back, the chunk they were put in front of.
    if (resume_next_ != resume_end_) {
      next_ = resume_next_;
      end_ = resume_end_;
      resume_next_ = resume_end_ = nullptr;
      return true;
    }
    const std::span<const std::uint8_t> chunk = more();
    next_ = chunk.data();
    end_ = chunk.data() + chunk.size();
    return !chunk.empty();
  }

  const std::uint8_t* next_;
  const std::uint8_t* end_;
  const std::uint8_t* resume_next_ = nullptr;
  const std::uint8_t* resume_end_ = nullptr;
  std::array<std::uint8_t, kLongestUnread> put_back_{};
  bool ended_early_ = false;
};
