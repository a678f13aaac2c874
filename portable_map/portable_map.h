// Our portable-map layer: argument set-up, reports, byte streams, big-endian
// reads and raw PPM output. Reports unwind as pm_exit to the top of the run,
// which turns them into the exit status, so a run can also be driven
// in-process (tests, fuzzing, benchmarks) without ending the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// One output pixel; samples run from 0 to the image's maximum value.
struct rgb_pixel {
  std::uint32_t red;
  std::uint32_t green;
  std::uint32_t blue;

  friend bool operator==(const rgb_pixel&, const rgb_pixel&) = default;
};

// Thrown by the reports that end a run; `status` is the process exit status.
struct pm_exit {
  int status;
};

// A byte source: a file descriptor read through a buffer, or bytes in memory.
// Reading past the end yields kEnd and is remembered, so that a caller can
// tell a picture that was cut short from a complete one.
class pm_input {
 public:
  static constexpr int kEnd = -1;
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  // `path` names the stream in reports; an empty path is standard input. The
  // path must outlive the stream (it comes from the argument vector).
  pm_input(int fd, std::string_view path, bool owns_fd);
  explicit pm_input(std::span<const std::uint8_t> bytes);
  ~pm_input();
  pm_input(const pm_input&) = delete;
  pm_input& operator=(const pm_input&) = delete;

  // The next byte (0 to 255), or kEnd.
  int getc() {
    if (next_ == end_ && !refill()) {
      ended_early_ = true;
      return kEnd;
    }
    return *next_++;
  }

  // Copies up to `count` bytes into `into`; returns how many there were.
  std::size_t read(std::uint8_t* into, std::size_t count);

  // The bytes already read from the source and not yet taken, for a parser
  // that takes several at once and then calls consume(). Empty before the
  // first read and whenever the buffer is used up, until getc() or read()
  // refill it; taking bytes from here never marks the input as ended early.
  std::span<const std::uint8_t> buffered() const { return {next_, end_}; }
  // Takes `count` bytes of buffered(); count must not exceed its size.
  void consume(std::size_t count) { next_ += count; }

  // True when some read asked for a byte past the end of the input.
  bool ended_early() const { return ended_early_; }

  // "'path'", or "standard input".
  std::string name() const;
  void close();

 private:
  bool refill();

  int fd_;
  bool owns_fd_;
  bool eof_ = false;
  bool ended_early_ = false;
  std::string_view path_;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::array<std::uint8_t, kBufferBytes> buffer_;
};

// A byte sink: a file descriptor written in large blocks, or a string in
// memory. Nothing reaches the descriptor before flush() or close(), so a run
// that fails leaves whatever it had buffered unwritten.
class pm_output {
 public:
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  pm_output(int fd, bool owns_fd);
  explicit pm_output(std::string& memory);
  pm_output(const pm_output&) = delete;
  pm_output& operator=(const pm_output&) = delete;

  void write(std::string_view bytes);
  // Room for exactly `count` (at most kBufferBytes) bytes, to be filled by the caller.
  std::span<std::uint8_t> claim(std::size_t count);
  void flush();
  void close();

 private:
  void write_through(const std::uint8_t* bytes, std::size_t count);

  int fd_;
  bool owns_fd_;
  std::string* memory_ = nullptr;
  std::size_t used_ = 0;
  std::array<std::uint8_t, kBufferBytes> buffer_;
};

// The standard streams of one run.
struct pm_streams {
  pm_input* in;
  pm_output* out;
  pm_output* err;
};

// Sets up the library for a run: remembers the program name (the last path
// component of argv[0]) and the standard streams, and takes the options out of
// the argument vector. "--help"/"-h" and "--version" print to standard output
// and end the run with status 0; "--" ends the options; "-" alone is an
// ordinary argument; any other argument starting with '-' is a usage error.
void ppm_init(int* argc, char** argv, const pm_streams& standard);

pm_input& pm_stdin();
pm_output& pm_stdout();

// "PROGRAM: message" on standard error; the run goes on.
void pm_message(std::string_view message);
// "PROGRAM: message" on standard error; ends the run with status 1.
[[noreturn]] void pm_error(std::string_view message);
// "PROGRAM: usage: PROGRAM synopsis" on standard error; ends the run with status 1.
[[noreturn]] void pm_usage(std::string_view synopsis);

// Opens a file for reading; a path that cannot be opened ends the run.
pm_input pm_openr(const char* path);
void pm_close(pm_input& stream);
void pm_close(pm_output& stream);

// Big-endian reads. A read that meets the end of input before it has all its
// bytes stores 0 and returns -1; otherwise it returns 0.
int pm_readbiglong(pm_input& stream, std::int32_t* value);
int pm_readbigshort(pm_input& stream, std::uint16_t* value);

using pixel_row = std::unique_ptr<rgb_pixel[]>;
pixel_row pm_allocrow(std::size_t columns);

// PPM output: the header, then one call per row. The raw form stores a sample
// in one byte when the maximum value is below 256 and in two (big-endian)
// otherwise; the plain form writes decimal numbers.
void ppm_writeppminit(pm_output& stream, int columns, int rows, std::uint32_t maxval,
                      bool force_plain);
void ppm_writeppmrow(pm_output& stream, const rgb_pixel* row, int columns, std::uint32_t maxval,
                     bool force_plain);
