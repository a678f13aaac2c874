// Our portable-map layer: argument set-up, reports, byte streams, big-endian
// reads and raw PPM output. Reports unwind as pm_exit to the top of the run,
// which turns them into the exit status, so a run can also be driven
// in-process (tests, fuzzing, benchmarks) without ending the process. It
// knows nothing of the program that uses it: the program hands over its
// name, synopsis, help, version and options.
#pragma once

#include <poll.h>
#include <sys/types.h>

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

// The system calls behind the streams. Tests replace them to reproduce what
// real descriptors do only now and then: short transfers, interruptions,
// descriptors that are not ready, failures.
struct pm_system_calls {
  ssize_t (*read)(int fd, void* into, std::size_t count);
  ssize_t (*write)(int fd, const void* bytes, std::size_t count);
  int (*close)(int fd);
  int (*poll)(pollfd* fds, nfds_t count, int timeout);
};
extern pm_system_calls pm_system;
pm_system_calls pm_real_system_calls();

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

  // True when no byte is left. Unlike a read, asking does not count as
  // reading past the end.
  bool at_end() { return next_ == end_ && !refill(); }

  // True when some read asked for a byte past the end of the input.
  bool ended_early() const { return ended_early_; }

  // "'path'" with pm_quote, or "standard input".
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
  // Allocated at the first read, so that no stream puts its buffer on the stack.
  std::unique_ptr<std::uint8_t[]> buffer_;
};

// A byte sink: a file descriptor written in large blocks, or a string in
// memory. Nothing reaches the descriptor before the buffer fills, flush() or
// close(), so a run that fails before its first block leaves nothing written.
class pm_output {
 public:
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  pm_output(int fd, bool owns_fd);
  explicit pm_output(std::string& memory);
  ~pm_output();
  pm_output(const pm_output&) = delete;
  pm_output& operator=(const pm_output&) = delete;

  void write(std::string_view bytes);
  // Room for exactly `count` (at most kBufferBytes) bytes, to be filled by the caller.
  std::span<std::uint8_t> claim(std::size_t count);
  void flush();
  void close();

 private:
  friend std::unique_ptr<pm_output> pm_openw_whole(const char* path);
  void write_through(const std::uint8_t* bytes, std::size_t count);
  void allocate();

  int fd_;
  bool owns_fd_;
  std::string* memory_ = nullptr;
  std::size_t used_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;  // allocated at the first write
  // For a file that appears only when complete: the temporary file it is
  // written to, and the name it takes at close().
  std::string temporary_;
  std::string final_;
};

// The standard streams of one run.
struct pm_streams {
  pm_input* in;
  pm_output* out;
  pm_output* err;
};

// An option of the program's own. `flag` is set when an option without a
// value is given; `value` points at the value of one that takes it
// ("-o FILE", "-oFILE", "--output FILE", "--output=FILE"; the last one given
// counts).
struct pm_option {
  std::string_view long_name;  // without the leading "--"
  char short_name;             // '\0' for none
  bool* flag;
  const char** value;
};

// What the program tells the library about itself.
struct pm_program {
  std::string_view name;      // for reports when argv[0] gives none
  std::string_view synopsis;  // the usage line after the program's name
  std::string_view help;      // what --help prints after the usage line
  std::string_view version;   // the line --version prints
  std::span<const pm_option> options;
};

// Sets up the library for a run: remembers the program, its name for reports
// (the last path component of argv[0]) and the standard streams, and takes
// the options out of the argument vector. "--help"/"-h" and "--version"
// print to standard output and end the run with status 0; "--" ends the
// options; "-" alone is an ordinary argument; any other argument starting
// with '-' that is not one of the program's options is a usage error.
void ppm_init(int* argc, char** argv, const pm_streams& standard, const pm_program& program);

pm_input& pm_stdin();
pm_output& pm_stdout();

// A name from outside (a path, an argument) quoted for a one-line report:
// 'name', with control bytes, bytes that are not UTF-8, backslashes and
// quotes shown as escapes (\n, \t, \\, \', \xHH), so that no name can break
// the line or drive the terminal.
std::string pm_quote(std::string_view name);

// "PROGRAM: message" on standard error; the run goes on.
void pm_message(std::string_view message);
// "PROGRAM: message" on standard error; ends the run with status 1.
[[noreturn]] void pm_error(std::string_view message);
// "PROGRAM: usage: PROGRAM synopsis" on standard error; ends the run with status 1.
[[noreturn]] void pm_usage(std::string_view synopsis);

// Opens a file for reading; a path that cannot be opened ends the run.
pm_input pm_openr(const char* path);
// Opens `path` for writing so that it appears only when complete: the bytes go
// to a temporary file beside it, which pm_close renames over `path`. Until
// then, an existing file of that name is untouched; a run that fails, and
// SIGINT, SIGTERM or SIGHUP, remove the temporary file. A new file gets mode
// 0666 less the umask; a replaced regular file keeps its mode. Failures end
// the run. Only one such file is open at a time.
std::unique_ptr<pm_output> pm_openw_whole(const char* path);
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
