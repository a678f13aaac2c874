#include "portable_map/portable_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "portable_map/version.h"

namespace {

struct library_state {
  std::string_view program = "spcconv";
  pm_streams standard{};
  bool reporting = false;  // a report that fails to write must not report again
};
library_state state;

std::string_view last_path_component(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void report(std::string_view message) {
  std::string line;
  line.reserve(state.program.size() + message.size() + 3);
  line.append(state.program).append(": ").append(message).append("\n");
  // Reports go out whole and at once; a failure to write one cannot itself be reported.
  if (state.standard.err == nullptr || state.reporting) return;
  state.reporting = true;
  try {
    state.standard.err->write(line);
    state.standard.err->flush();
  } catch (const pm_exit&) {
  }
  state.reporting = false;
}

std::string system_reason(int error) {
  return std::strerror(error);
}

void print_help() {
  std::string text = "usage: ";
  text.append(state.program)
      .append(
          " [spcfile]\n"
          "Convert a compressed Spectrum 512 picture (.spc) of the Atari ST to a raw PPM\n"
          "image of 320x200 pixels with samples from 0 to 7, written on standard output.\n"
          "The picture is read from SPCFILE, or from standard input when SPCFILE is\n"
          "absent or '-'.\n"
          "\n"
          "  -h, --help     print this help and exit\n"
          "      --version  print the version and exit\n"
          "  --             end of options: the next argument is a file name\n");
  state.standard.out->write(text);
}

}  // namespace

pm_input::pm_input(int fd, std::string_view path, bool owns_fd)
    : fd_(fd), owns_fd_(owns_fd), path_(path) {}

pm_input::pm_input(std::span<const std::uint8_t> bytes)
    : fd_(-1),
      owns_fd_(false),
      eof_(true),
      next_(bytes.data()),
      end_(bytes.data() + bytes.size()) {}

pm_input::~pm_input() {
  close();
}

std::string pm_input::name() const {
  if (path_.empty()) return "standard input";
  std::string quoted = "'";
  quoted.append(path_).append("'");
  return quoted;
}

bool pm_input::refill() {
  if (eof_) return false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      next_ = buffer_.data();
      end_ = next_ + got;
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) {
      const int error = errno;
      eof_ = true;
      pm_error("error reading " + name() + ": " + system_reason(error));
    }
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
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  eof_ = true;
  next_ = end_ = nullptr;
}

pm_output::pm_output(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd) {}

pm_output::pm_output(std::string& memory) : fd_(-1), owns_fd_(false), memory_(&memory) {}

void pm_output::write_through(const std::uint8_t* bytes, std::size_t count) {
  if (memory_ != nullptr) {
    memory_->append(reinterpret_cast<const char*>(bytes), count);
    return;
  }
  while (count > 0) {
    const ssize_t put = ::write(fd_, bytes, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      used_ = 0;
      pm_error("error writing output: " + system_reason(error));
    }
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
}

void pm_output::flush() {
  const std::size_t pending = used_;
  used_ = 0;
  write_through(buffer_.data(), pending);
}

std::span<std::uint8_t> pm_output::claim(std::size_t count) {
  if (buffer_.size() - used_ < count) flush();
  const std::span<std::uint8_t> room(buffer_.data() + used_, count);
  used_ += count;
  return room;
}

void pm_output::write(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (bytes.size() > buffer_.size() - used_) {
    flush();
    if (bytes.size() > buffer_.size()) {
      write_through(data, bytes.size());
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, data, bytes.size());
  used_ += bytes.size();
}

void pm_output::close() {
  flush();
  if (owns_fd_ && fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    owns_fd_ = false;
    // A file system may report a failed write only when the file is closed.
    if (::close(fd) != 0 && errno != EINTR) {
      pm_error("error writing output: " + system_reason(errno));
    }
  }
}

void ppm_init(int* argc, char** argv, const pm_streams& standard) {
  state = library_state{};
  state.standard = standard;
  if (*argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
    const std::string_view name = last_path_component(argv[0]);
    if (!name.empty()) state.program = name;
  }

  int kept = std::min(*argc, 1);
  bool options_ended = false;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      argv[kept++] = argv[i];
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "-h" || arg == "--help") {
      print_help();
      state.standard.out->flush();
      throw pm_exit{0};
    } else if (arg == "--version") {
      // The product's own name, whatever the program file is called.
      std::string line(kProgramName);
      line.append(" ").append(kVersion).append("\n");
      state.standard.out->write(line);
      state.standard.out->flush();
      throw pm_exit{0};
    } else {
      pm_usage("[spcfile]");
    }
  }
  if (kept < *argc) argv[kept] = nullptr;
  *argc = kept;
}

pm_input& pm_stdin() {
  return *state.standard.in;
}
pm_output& pm_stdout() {
  return *state.standard.out;
}

void pm_message(std::string_view message) {
  report(message);
}

void pm_error(std::string_view message) {
  report(message);
  throw pm_exit{1};
}

void pm_usage(std::string_view synopsis) {
  std::string message = "usage: ";
  message.append(state.program).append(" ").append(synopsis);
  pm_error(message);
}

pm_input pm_openr(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    pm_error(std::string("cannot open '") + path + "': " + system_reason(error));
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

pixel_row pm_allocrow(std::size_t columns) {
  pixel_row row(new (std::nothrow) rgb_pixel[columns]());
  if (!row) pm_error("out of memory");
  return row;
}

void ppm_writeppminit(pm_output& stream, int columns, int rows, std::uint32_t maxval,
                      bool force_plain) {
  std::string header = force_plain ? "P3\n" : "P6\n";
  header.append(std::to_string(columns))
      .append(" ")
      .append(std::to_string(rows))
      .append("\n")
      .append(std::to_string(maxval))
      .append("\n");
  stream.write(header);
}

namespace {

// Pixels per block of the raw writer: a block of two-byte samples still fits the buffer.
constexpr std::size_t kPixelsPerBlock = 4096;
static_assert(kPixelsPerBlock * 3 * 2 <= pm_output::kBufferBytes);

// One byte a sample; samples never exceed maxval (below 256 here), so each
// fits. The compiler vectorises this loop; on x86-64 it is also built for
// AVX2, whose wider registers narrow 32-bit samples to bytes in a third of
// the instructions of the baseline's, and the program picks the build that
// the processor runs when it starts. Both give the same bytes.
#if defined(__x86_64__)
[[gnu::target_clones("avx2", "default")]]
#endif
void narrow_samples(const rgb_pixel* pixel, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[3 * i] = static_cast<std::uint8_t>(pixel[i].red);
    out[3 * i + 1] = static_cast<std::uint8_t>(pixel[i].green);
    out[3 * i + 2] = static_cast<std::uint8_t>(pixel[i].blue);
  }
}

void write_raw_row(pm_output& stream, const rgb_pixel* row, std::size_t columns,
                   std::uint32_t maxval) {
  const bool wide = maxval > std::numeric_limits<std::uint8_t>::max();
  const std::size_t bytes_per_sample = wide ? 2 : 1;
  for (std::size_t done = 0; done < columns;) {
    const std::size_t count = std::min(kPixelsPerBlock, columns - done);
    const std::span<std::uint8_t> out = stream.claim(count * 3 * bytes_per_sample);
    const rgb_pixel* pixel = row + done;
    if (wide) {
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t samples[3] = {pixel[i].red, pixel[i].green, pixel[i].blue};
        for (std::size_t s = 0; s < 3; ++s) {
          out[6 * i + 2 * s] = static_cast<std::uint8_t>(samples[s] >> 8);
          out[6 * i + 2 * s + 1] = static_cast<std::uint8_t>(samples[s]);
        }
      }
    } else {
      narrow_samples(pixel, count, out.data());
    }
    done += count;
  }
}

// The plain form keeps its lines within 70 characters.
void write_plain_row(pm_output& stream, const rgb_pixel* row, std::size_t columns) {
  constexpr std::size_t kLineLimit = 70;
  std::string line;
  for (std::size_t i = 0; i < columns; ++i) {
    for (const std::uint32_t sample : {row[i].red, row[i].green, row[i].blue}) {
      const std::string number = std::to_string(sample);
      if (!line.empty() && line.size() + 1 + number.size() > kLineLimit) {
        stream.write(line.append("\n"));
        line.clear();
      }
      if (!line.empty()) line.push_back(' ');
      line.append(number);
    }
  }
  stream.write(line.append("\n"));
}

}  // namespace

void ppm_writeppmrow(pm_output& stream, const rgb_pixel* row, int columns, std::uint32_t maxval,
                     bool force_plain) {
  const auto count = static_cast<std::size_t>(std::max(columns, 0));
  if (force_plain) {
    write_plain_row(stream, row, count);
  } else {
    write_raw_row(stream, row, count, maxval);
  }
}
