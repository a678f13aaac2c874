/*
 * Buffers byte input and output over a file descriptor or memory, making the streams' reads,
 * writes, polls, seeks, syncs and closes through the pm_system_calls each stream holds. Input
 * takes its bytes chunk by chunk through more(); its failures are recorded in error_ rather than
 * thrown, and pm_close turns them into a report. Output gathers bytes in a buffer allocated on
 * first use and writes them on flush, on overflow and on close; its failures end the run through
 * pm_error.
 */
#include "portable_map/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "portable_map/reports.h"

pm_system_calls pm_real_system_calls() {
  return {};
}

// Device and inode number together identify one file, so equal identities mean the same file.
pm_file_identity pm_identity_of(const struct stat& status) {
  return {status.st_dev, status.st_ino};
}

namespace {

// No identity without a descriptor or when fstat fails.
std::optional<pm_file_identity> identity_of_descriptor(int fd) {
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) return std::nullopt;
  return pm_identity_of(status);
}

}  // namespace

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

// eof_ is set, so more() never reads a descriptor: the stream gives only `bytes`.
pm_input::pm_input(std::span<const std::uint8_t> bytes)
    : byte_source(bytes), calls_(pm_real_system_calls()), fd_(-1), owns_fd_(false), eof_(true) {}

// Closes an owned descriptor without the seek back that close() makes.
pm_input::~pm_input() {
  if (owns_fd_ && fd_ >= 0) calls_.close(fd_);
}

std::string pm_input::name() const {
  return path_.empty() ? "standard input" : pm_quote(path_);
}

// Returns the next chunk read into the buffer, or an empty span at the end or on failure; eof_
// then stops every later call, and error_ holds the errno, or ENOMEM when the buffer cannot be
// allocated.
std::span<const std::uint8_t> pm_input::more() {
  if (eof_) return {};
  if (!buffer_) {
    buffer_.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
    if (!buffer_) {
      eof_ = true;
      error_ = ENOMEM;
      return {};
    }
  }
  for (;;) {
    const ssize_t got = calls_.read(fd_, buffer_.get(), kBufferBytes);
    if (got > 0) return {buffer_.get(), static_cast<std::size_t>(got)};
    if (got == 0) {
      eof_ = true;
      return {};
    }
    int error = errno;
    if (error == EINTR) continue;
    if (not_ready(error)) {
      error = wait_until_ready(calls_, fd_, POLLIN);
      if (error == 0) continue;
    }
    eof_ = true;
    error_ = error;
    return {};
  }
}

void pm_input::close() {
  // A pipe or a terminal cannot seek; what it gave is gone, as with stdio.
  const std::size_t ahead = unused() + given_back_;
  given_back_ = 0;
  if (fd_ >= 0 && ahead > 0) calls_.seek(fd_, -static_cast<off_t>(ahead), SEEK_CUR);
  if (owns_fd_ && fd_ >= 0) calls_.close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  eof_ = true;
  drop_chunk();
}

bool pm_input::is_terminal() const {
  return fd_ >= 0 && isatty(fd_) == 1;
}

std::optional<pm_file_identity> pm_input::identity() const {
  return identity_of_descriptor(fd_);
}

pm_output::pm_output(int fd, bool owns_fd, const pm_system_calls& calls)
    : calls_(calls), fd_(fd), owns_fd_(owns_fd) {}

pm_output::pm_output(std::string& memory)
    : calls_(pm_real_system_calls()), fd_(-1), owns_fd_(false), memory_(&memory) {}

pm_output::~pm_output() {
  abandon();
}

// Allocates the buffer on first use; false when that fails.
bool pm_output::allocated() {
  if (!buffer_) buffer_.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
  return buffer_ != nullptr;
}

bool pm_output::is_terminal() const {
  return memory_ == nullptr && fd_ >= 0 && isatty(fd_) == 1;
}

std::optional<pm_file_identity> pm_output::identity() const {
  if (memory_ != nullptr) return std::nullopt;
  return identity_of_descriptor(fd_);
}

// Meets a failed allocation up front, ending the run; a memory output is not required to allocate
// here.
void pm_output::prepare() {
  if (memory_ == nullptr && !allocated()) pm_error("out of memory");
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

// Without a buffer the bytes go straight through, so writing still works when memory runs out;
// claim cannot do this, since it hands out buffer space.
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
    // A failed flush to the disk is a failed write, as the close's would be.
    if (sync_ && calls_.sync(fd) != 0) {
      const int error = errno;
      abandon();
      write_failed(error);
    }
    fd_ = -1;
    owns_fd_ = false;
    // A file system may report a failed write only when the file is closed.
    // After EINTR the descriptor is closed all the same, and nothing says
    // that a write failed.
    if (calls_.close(fd) != 0 && errno != EINTR) write_failed(errno);
  }
}

// Closes an owned descriptor without writing what is buffered, which is discarded; the destructor
// relies on it, so bytes not flushed by close are lost.
void pm_output::abandon() {
  if (owns_fd_ && fd_ >= 0) calls_.close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  used_ = 0;
}

std::unique_ptr<pm_input> pm_openr(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    pm_error("cannot open " + pm_quote(path) + ": " + system_reason(error));
  }
  std::unique_ptr<pm_input> input(new (std::nothrow) pm_input(fd, path, true));
  if (!input) {
    ::close(fd);
    pm_error("out of memory");
  }
  return input;
}

// Closes first, then reports what the reads recorded: ENOMEM as running out of memory, any other
// error with the stream's name, which close leaves unchanged.
void pm_close(pm_input& stream) {
  stream.close();
  const int error = stream.error();
  if (error == ENOMEM) pm_error("out of memory");
  if (error != 0) pm_error("error reading " + stream.name() + ": " + system_reason(error));
}
void pm_close(pm_output& stream) {
  stream.close();
}
