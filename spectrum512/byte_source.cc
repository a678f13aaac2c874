#include "spectrum512/byte_source.h"

#include <algorithm>
#include <cstring>

namespace spectrum512 {

std::size_t byte_source::read(std::uint8_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (next_ == end_ && !next_chunk()) {
      ended_early_ = true;
      break;
    }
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
  if (resume_next_ == resume_end_) {
    resume_next_ = next_;
    resume_end_ = end_;
  }
  next_ = put_back_.data();
  end_ = put_back_.data() + count;
  ended_early_ = false;
}

namespace {

// Reads sizeof(Unsigned) bytes most significant first; a short read gives 0.
template <typename Unsigned>
int read_big_endian(byte_source& source, Unsigned* value) {
  Unsigned result = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    const int byte = source.getc();
    if (byte == byte_source::kEnd) {
      *value = 0;
      return -1;
    }
    result = static_cast<Unsigned>((result << 8) | static_cast<Unsigned>(byte));
  }
  *value = result;
  return 0;
}

}  // namespace

int pm_readbiglong(byte_source& source, std::int32_t* value) {
  std::uint32_t bits = 0;
  const int status = read_big_endian(source, &bits);
  *value = static_cast<std::int32_t>(bits);  // two's complement, as stored in the file
  return status;
}

int pm_readbigshort(byte_source& source, std::uint16_t* value) {
  return read_big_endian(source, value);
}

}  // namespace spectrum512
