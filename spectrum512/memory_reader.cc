/*
 * memory_reader hands out the bytes of a span one at a time or in blocks and never reads past
 * their end; read_big32 and read_big16 build big-endian values from its getc.
 */
#include "spectrum512/memory_reader.h"

#include <algorithm>

namespace spectrum512 {

std::size_t memory_reader::read(std::uint8_t* into, std::size_t count) {
  // at_ never passes the span's size, so this difference never wraps.
  const std::size_t take = std::min(count, bytes_.size() - at_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), take, into);
  at_ += take;
  // A short copy marks the reader in the same way that getc does at the end.
  if (take < count) ended_early_ = true;
  return take;
}

namespace {

// Reads sizeof(Unsigned) bytes most significant first; a short read gives 0.
template <typename Unsigned>
bool read_big_endian(memory_reader& input, Unsigned* value) {
  Unsigned result = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    const int byte = input.getc();
    if (byte == memory_reader::kEnd) {
      *value = 0;
      return false;
    }
    // For example, bytes 0x12 then 0x34 give 0x1234.
    result = static_cast<Unsigned>((result << 8) | static_cast<Unsigned>(byte));
  }
  *value = result;
  return true;
}

}  // namespace

bool read_big32(memory_reader& input, std::int32_t* value) {
  std::uint32_t bits = 0;
  const bool whole = read_big_endian(input, &bits);
  *value = static_cast<std::int32_t>(bits);  // two's complement, as stored in the file
  return whole;
}

bool read_big16(memory_reader& input, std::uint16_t* value) {
  return read_big_endian(input, value);
}

}  // namespace spectrum512
