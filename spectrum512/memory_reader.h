// How the decoder reads a file's bytes: in memory, a byte or many at a time,
// never past their end. A read past the end gives nothing and is
// remembered, for a picture whose input ended before it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace spectrum512 {

class memory_reader {
 public:
  static constexpr int kEnd = -1;

  // The bytes of a whole file; they must outlive the reader.
  explicit memory_reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The next byte (0 to 255), or kEnd.
  int getc() {
    if (at_ == bytes_.size()) {
      ended_early_ = true;
      return kEnd;
    }
    return bytes_[at_++];
  }

  // Copies up to `count` bytes into `into`; returns how many there were.
  std::size_t read(std::uint8_t* into, std::size_t count);

  // How many bytes have been read.
  std::size_t position() const { return at_; }

  // True when some read asked for a byte past the end.
  bool ended_early() const { return ended_early_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ended_early_ = false;
};

// Big-endian reads of a signed 32-bit and an unsigned 16-bit value. A read
// that meets the end of input before it has all its bytes stores 0 and
// returns false.
bool read_big32(memory_reader& input, std::int32_t* value);
bool read_big16(memory_reader& input, std::uint16_t* value);

}  // namespace spectrum512
