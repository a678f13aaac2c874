// Byte streams: a source and a sink on a file descriptor or in memory, and
// the system calls behind them. A stream is given its
// system calls when it is made, so that a test can hand one stream what real
// descriptors do only now and then (short transfers, interruptions,
// descriptors that are not ready, failures) and leave every other stream as
// it is.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "portable_map/byte_source.h"

// The system calls behind a descriptor stream and an output file. A
// stand-in may carry state of its own (a fake descriptor), hence functions
// rather than bare pointers; each is the real call unless replaced.
struct pm_system_calls {
  std::function<ssize_t(int fd, void* into, std::size_t count)> read = ::read;
  std::function<ssize_t(int fd, const void* bytes, std::size_t count)> write = ::write;
  std::function<int(int fd)> close = ::close;
  std::function<int(pollfd* fds, nfds_t count, int timeout)> poll = ::poll;
  std::function<off_t(int fd, off_t offset, int whence)> seek = ::lseek;
  std::function<int(int fd)> sync = ::fsync;
  std::function<int(const char* from, const char* to)> rename = ::rename;
  std::function<int(const char* from, const char* to)> link = ::link;
};
pm_system_calls pm_real_system_calls();

// Which file a descriptor or a path stands for: two names of one file, by
// links or hard links, have the same.
struct pm_file_identity {
  dev_t device;
  ino_t inode;
  friend bool operator==(const pm_file_identity&, const pm_file_identity&) = default;
};
pm_file_identity pm_identity_of(const struct stat& status);

// A byte source for the command line's readers: a file descriptor read through a buffer, or
// bytes in memory. A read that fails ends the stream, as its end would, and
// is remembered for pm_close to report; so is a buffer that cannot be had.
class pm_input final : public byte_source {
 public:
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  // `path` names the stream in reports; an empty path is standard input. The
  // path must outlive the stream (it comes from the argument vector).
  pm_input(int fd, std::string_view path, bool owns_fd,
           const pm_system_calls& calls = pm_real_system_calls());
  explicit pm_input(std::span<const std::uint8_t> bytes);
  ~pm_input() override;
  pm_input(const pm_input&) = delete;
  pm_input& operator=(const pm_input&) = delete;

  // "'path'" with pm_quote, or "standard input".
  std::string name() const;
  // Whether the stream is a terminal, where nobody types a picture.
  bool is_terminal() const;
  // The file the descriptor reads, when there is one.
  std::optional<pm_file_identity> identity() const;
  // The errno of the read that failed, ENOMEM when no buffer could be had,
  // or 0.
  int error() const { return error_; }
  // Counts the last `count` bytes read as not used after all (a picture's
  // bytes read into memory past where its decoding ended), for close.
  void give_back(std::size_t count) { given_back_ += count; }
  // Gives the bytes read ahead but not used back to a descriptor that can
  // seek, as stdio does at its close, so that whoever reads it next starts
  // right after what was used; then closes an owned descriptor.
  void close();

 private:
  std::span<const std::uint8_t> more() override;

  pm_system_calls calls_;
  int fd_;
  bool owns_fd_;
  bool eof_ = false;
  int error_ = 0;
  std::string_view path_;
  std::size_t given_back_ = 0;
  // Allocated at the first read, so that no stream puts its buffer on the stack.
  std::unique_ptr<std::uint8_t[]> buffer_;
};

// A byte sink: a file descriptor written in large blocks, or a string in
// memory. Nothing reaches the descriptor before the buffer fills, flush() or
// close(), so a run that fails before its first block leaves nothing written.
class pm_output {
 public:
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  pm_output(int fd, bool owns_fd, const pm_system_calls& calls = pm_real_system_calls());
  explicit pm_output(std::string& memory);
  // Closes an owned descriptor that is still open, without a report: a sink
  // destroyed before close() is being given up. A sink that stands for a
  // file (see output_file.h) does more at close() and when it goes without
  // one.
  virtual ~pm_output();
  pm_output(const pm_output&) = delete;
  pm_output& operator=(const pm_output&) = delete;

  // Without memory for its buffer, a sink writes straight through.
  void write(std::string_view bytes);
  // Room for exactly `count` (at most kBufferBytes) bytes, to be filled by the caller.
  std::span<std::uint8_t> claim(std::size_t count);
  void flush();
  // Writes what is buffered and closes an owned descriptor; a failure of
  // either ends the run.
  virtual void close();
  // Whether the sink is a terminal, which is no place for an image.
  bool is_terminal() const;
  // The file the descriptor writes, when there is one.
  std::optional<pm_file_identity> identity() const;
  // Makes sure the buffer is there, so that nothing goes out before the
  // first block is full; without memory for it the run ends.
  void prepare();
  // Flushes the file to the disk before it is closed.
  void sync_on_close() { sync_ = true; }

 protected:
  // For a sink whose descriptor is opened after the sink is made.
  void attach(int fd) { fd_ = fd; }
  // Closes an owned descriptor that is still open, without a report: the
  // sink is being given up.
  void abandon();

 private:
  void write_through(const std::uint8_t* bytes, std::size_t count);
  // Whether the buffer is there, allocated now if need be.
  bool allocated();

  pm_system_calls calls_;
  int fd_;
  bool owns_fd_;
  std::string* memory_ = nullptr;
  bool sync_ = false;
  std::size_t used_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;  // allocated at the first write
};

// The standard streams of one run.
struct pm_streams {
  pm_input* in;
  pm_output* out;
  pm_output* err;
};

// Opens a file for reading; a path that cannot be opened ends the run.
std::unique_ptr<pm_input> pm_openr(const char* path);
// Closes the input; a read that failed on it ends the run with its report.
void pm_close(pm_input& stream);
void pm_close(pm_output& stream);
