#include "portable_map/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "portable_map/reports.h"

pm_system_calls pm_real_system_calls() {
  return {::read, ::write, ::close, ::poll};
}

namespace {

std::string system_reason(int error) {
  return std::strerror(error);
}

// Waits until `fd` is ready for `events`: a descriptor in non-blocking mode
// (which the process may share with a parent that set it) answers EAGAIN
// instead of waiting itself. Returns 0, or the errno of a failed poll.
int wait_until_ready(const pm_system_calls& calls, int fd, short events) {
  for (;;) {
    pollfd ready{fd, events, 0};
    if (calls.poll(&ready, 1, -1) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool not_ready(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

[[noreturn]] void write_failed(int error) {
  pm_error("error writing output: " + system_reason(error));
}

}  // namespace

pm_input::pm_input(int fd, std::string_view path, bool owns_fd, const pm_system_calls& calls)
    : calls_(calls), fd_(fd), owns_fd_(owns_fd), path_(path) {}

pm_input::pm_input(std::span<const std::uint8_t> bytes)
    : calls_(pm_real_system_calls()),
      fd_(-1),
      owns_fd_(false),
      eof_(true),
      next_(bytes.data()),
      end_(bytes.data() + bytes.size()) {}

pm_input::~pm_input() {
  close();
}

std::string pm_input::name() const {
  return path_.empty() ? "standard input" : pm_quote(path_);
}

bool pm_input::refill() {
  if (eof_) return false;
  if (!buffer_) {
    buffer_.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
    if (!buffer_) pm_error("out of memory");
  }
  for (;;) {
    const ssize_t got = calls_.read(fd_, buffer_.get(), kBufferBytes);
    if (got > 0) {
      next_ = buffer_.get();
      end_ = next_ + got;
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    int error = errno;
    if (error == EINTR) continue;
    if (not_ready(error)) {
      error = wait_until_ready(calls_, fd_, POLLIN);
      if (error == 0) continue;
    }
    eof_ = true;
    pm_error("error reading " + name() + ": " + system_reason(error));
  }
}

std::size_t pm_input::read(std::uint8_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (next_ == end_ && !refill()) {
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

void pm_input::close() {
  if (owns_fd_ && fd_ >= 0) calls_.close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  eof_ = true;
  next_ = end_ = nullptr;
}

bool pm_input::is_terminal() const {
  return fd_ >= 0 && isatty(fd_) == 1;
}

pm_output::pm_output(int fd, bool owns_fd, const pm_system_calls& calls)
    : calls_(calls), fd_(fd), owns_fd_(owns_fd) {}

pm_output::pm_output(std::string& memory)
    : calls_(pm_real_system_calls()), fd_(-1), owns_fd_(false), memory_(&memory) {}

pm_output::~pm_output() = default;

bool pm_output::allocated() {
  if (!buffer_) buffer_.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
  return buffer_ != nullptr;
}

bool pm_output::is_terminal() const {
  return memory_ == nullptr && fd_ >= 0 && isatty(fd_) == 1;
}

void pm_output::write_through(const std::uint8_t* bytes, std::size_t count) {
  if (memory_ != nullptr) {
    memory_->append(reinterpret_cast<const char*>(bytes), count);
    return;
  }
  while (count > 0) {
    const ssize_t put = calls_.write(fd_, bytes, count);
    if (put < 0) {
      int error = errno;
      if (error == EINTR) continue;
      if (not_ready(error)) {
        error = wait_until_ready(calls_, fd_, POLLOUT);
        if (error == 0) continue;
      }
      used_ = 0;
      write_failed(error);
    }
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
}

void pm_output::flush() {
  const std::size_t pending = used_;
  used_ = 0;
  if (pending > 0) write_through(buffer_.get(), pending);
}

std::span<std::uint8_t> pm_output::claim(std::size_t count) {
  if (!allocated()) pm_error("out of memory");
  if (kBufferBytes - used_ < count) flush();
  const std::span<std::uint8_t> room(buffer_.get() + used_, count);
  used_ += count;
  return room;
}

void pm_output::write(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!allocated()) {
    write_through(data, bytes.size());
    return;
  }
  if (bytes.size() > kBufferBytes - used_) {
    flush();
    if (bytes.size() > kBufferBytes) {
      write_through(data, bytes.size());
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, data, bytes.size());
  used_ += bytes.size();
}

void pm_output::close() {
  flush();
  if (owns_fd_ && fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    owns_fd_ = false;
    // A file system may report a failed write only when the file is closed.
    // After EINTR the descriptor is closed all the same, and nothing says
    // that a write failed.
    if (calls_.close(fd) != 0 && errno != EINTR) write_failed(errno);
  }
}

void pm_output::abandon() {
  if (owns_fd_ && fd_ >= 0) calls_.close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  used_ = 0;
}

pm_input pm_openr(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    pm_error("cannot open " + pm_quote(path) + ": " + system_reason(error));
  }
  return pm_input(fd, path, true);
}

void pm_close(pm_input& stream) {
  stream.close();
}
void pm_close(pm_output& stream) {
  stream.close();
}

namespace {

// Reads `count` bytes most significant first; a short read gives 0.
template <typename Unsigned>
int read_big_endian(pm_input& stream, Unsigned* value) {
  Unsigned result = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    const int byte = stream.getc();
    if (byte == pm_input::kEnd) {
      *value = 0;
      return -1;
    }
    result = static_cast<Unsigned>((result << 8) | static_cast<Unsigned>(byte));
  }
  *value = result;
  return 0;
}

}  // namespace

int pm_readbiglong(pm_input& stream, std::int32_t* value) {
  std::uint32_t bits = 0;
  const int status = read_big_endian(stream, &bits);
  *value = static_cast<std::int32_t>(bits);  // two's complement, as stored in the file
  return status;
}

int pm_readbigshort(pm_input& stream, std::uint16_t* value) {
  return read_big_endian(stream, value);
}
