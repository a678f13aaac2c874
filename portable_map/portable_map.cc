/*
 * Holds the state of one run and the services built on it: ppm_init records the program's name,
 * options and standard streams, then strips the options out of argv. Reports are prefixed with the
 * program's name and go to the recorded error stream, so ppm_init must run before any report,
 * pm_stdin or pm_stdout. pm_input and pm_output buffer bytes over a file descriptor or memory, and
 * make every read, write, close and poll through the replaceable pm_system table. pm_openw_whole
 * writes into a hidden temporary file beside the target and renames it into place on close, and
 * signal handlers remove that file if the run is interrupted. The PPM writers emit a header and
 * rows through an output's buffer.
 */
#include "portable_map/portable_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <new>

// The process's own read, write, close and poll; pm_system starts as this table, and the streams
// in this file call the system only through pm_system, so another table can stand in for it.
pm_system_calls pm_real_system_calls() {
  return {::read, ::write, ::close, ::poll};
}
pm_system_calls pm_system = pm_real_system_calls();

namespace {

// The one state of a run, replaced whole by ppm_init: reports read program_name and standard.err,
// and pm_stdin and pm_stdout dereference standard.in and standard.out.
struct library_state {
  std::string program_name;
  pm_program program{};
  pm_streams standard{};
  bool reporting = false;  // a report that fails to write must not report again
};
library_state state;

// Everything after the last slash: "dir/prog" gives "prog", "prog" gives "prog", and "dir/" gives
// an empty name, which ppm_init passes over.
std::string_view last_path_component(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// How many bytes the UTF-8 sequence at the start of `text` takes, or 0 when it
// is not one, or is a control character (C1, U+0080 to U+009F). Overlong
// forms, surrogates and code points past U+10FFFF are not UTF-8.
std::size_t printable_utf8_length(std::string_view text) {
  // The caller passes a non-empty `text`, since byte 0 is read unchecked; escaped always calls it
  // at a position inside the text.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80;  // the range of the second byte
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F are controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A second byte below 0xA0 after 0xE0 would be an overlong form of a code point under U+0800.
    if (lead == 0xE0) low = 0xA0;
    // After 0xED a second byte above 0x9F would encode a surrogate, U+D800 to U+DFFF.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After 0xF0 a second byte below 0x90 is overlong, and after 0xF4 one above 0x8F gives a code
    // point past U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length check comes first and short-circuits, so bytes past the end of `text` are never
  // read.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// `text` with everything that could break a report's line or drive a
// terminal shown as an escape; printable ASCII and UTF-8 stay as they are.
std::string escaped(std::string_view text, bool in_quotes) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    // A byte of 0x80 or more is copied with its whole sequence when that sequence is printable
    // UTF-8; otherwise it falls through to the \xHH case below, so "é" (C3 A9) stays and a lone C3
    // becomes "\xC3".
    if (b >= 0x80) {
      const std::size_t length = printable_utf8_length(text.substr(i));
      if (length > 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    if (b == '\n') {
      out.append("\\n");
    } else if (b == '\t') {
      out.append("\\t");
    } else if (b == '\\') {
      out.append("\\\\");
    } else if (b == '\'' && in_quotes) {
      out.append("\\'");
    } else if (b < 0x20 || b >= 0x7F) {
      out.append("\\x").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xFU]);
    } else {
      out.push_back(static_cast<char>(b));
    }
    ++i;
  }
  return out;
}

// The line is "NAME: message\n", built whole so that it reaches the error stream in one write.
void report(std::string_view message) {
  std::string line;
  line.reserve(state.program_name.size() + message.size() + 3);
  line.append(state.program_name).append(": ").append(message).append("\n");
  // Reports go out whole and at once; a failure to write one cannot itself be reported.
  if (state.standard.err == nullptr || state.reporting) return;
  // The flag is set around the write: if writing fails, write_failed calls pm_error, which calls
  // report again; that nested call returns at once, and the pm_exit it throws is caught below, so
  // a failed report ends silently instead of recursing.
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

// Waits until `fd` is ready for `events`: a descriptor in non-blocking mode
// (which the process may share with a parent that set it) answers EAGAIN
// instead of waiting itself. Returns 0, or the errno of a failed poll.
int wait_until_ready(int fd, short events) {
  // A timeout of -1 waits without limit; an interrupted poll is retried.
  for (;;) {
    pollfd ready{fd, events, 0};
    if (pm_system.poll(&ready, 1, -1) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Both names are tested because a system may give them distinct values.
bool not_ready(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

// Ends the run through pm_error, so the caller never continues after it.
[[noreturn]] void write_failed(int error) {
  pm_error("error writing output: " + system_reason(error));
}

}  // namespace

// `path` serves only for name() in reports; `owns_fd` decides whether close() closes the
// descriptor.
pm_input::pm_input(int fd, std::string_view path, bool owns_fd)
    : fd_(fd), owns_fd_(owns_fd), path_(path) {}

// Reads from memory: eof_ is set so refill never touches a descriptor, and next_ and end_ span
// `bytes`, which must outlive the stream.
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
  return path_.empty() ? "standard input" : pm_quote(path_);
}

// Allocates the buffer on the first call, then reads one chunk into it and points next_ and end_
// at the bytes read; returns false at the end of the data, and a read error ends the run.
bool pm_input::refill() {
  if (eof_) return false;
  if (!buffer_) {
    // The nothrow form turns a failed allocation into a report rather than std::bad_alloc.
    buffer_.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
    if (!buffer_) pm_error("out of memory");
  }
  for (;;) {
    const ssize_t got = pm_system.read(fd_, buffer_.get(), kBufferBytes);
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
      error = wait_until_ready(fd_, POLLIN);
      if (error == 0) continue;
    }
    // eof_ is set before the run is ended, so a later read on this stream, after the pm_exit has
    // been caught, finds the end instead of reading again.
    eof_ = true;
    pm_error("error reading " + name() + ": " + system_reason(error));
  }
}

// Copies up to `count` bytes, refilling as the buffer empties; a result below `count` means the
// data ended, and ended_early_ records it: asking for 10 with 4 left returns 4.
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

// Safe to repeat: after the first call the descriptor is -1 and not owned, so nothing is closed
// twice; any bytes still buffered are dropped.
void pm_input::close() {
  if (owns_fd_ && fd_ >= 0) pm_system.close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  eof_ = true;
  next_ = end_ = nullptr;
}

pm_output::pm_output(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd) {}

// Every byte written is appended to `memory`, which must outlive the stream.
pm_output::pm_output(std::string& memory) : fd_(-1), owns_fd_(false), memory_(&memory) {}

namespace {

// The temporary file of the output that appears only when complete, for the
// signal handler to remove; null when there is none.
std::atomic<const char*> pending_temporary{nullptr};
// The signal handler reads this pointer, so it must be lock-free to be usable there.
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");

constexpr std::array<int, 3> kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};
// The actions in force before watch_temporary installed its handler, put back by
// unwatch_temporary.
std::array<struct sigaction, kCleanupSignals.size()> previous_actions;

// exchange takes the name and clears it at once, so a second delivery cannot unlink it again.
extern "C" void remove_temporary_and_die(int signal_number) {
  const char* temporary = pending_temporary.exchange(nullptr);
  if (temporary != nullptr) unlink(temporary);
  // Ends the run by the same signal, as the parent expects of an interrupted program.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Stores the pointer from c_str, so the string must stay in place until unwatch_temporary; only
// one temporary can be watched at a time. The mask blocks all three signals while the handler
// runs, so none interrupts the removal.
void watch_temporary(const std::string& temporary) {
  pending_temporary = temporary.c_str();
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_die;
  sigemptyset(&action.sa_mask);
  for (const int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
  for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) {
    sigaction(kCleanupSignals[i], nullptr, &previous_actions[i]);
    // A signal the parent told the program to ignore stays ignored.
    if (previous_actions[i].sa_handler != SIG_IGN) {
      sigaction(kCleanupSignals[i], &action, nullptr);
    }
  }
}

void unwatch_temporary() {
  for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) {
    sigaction(kCleanupSignals[i], &previous_actions[i], nullptr);
  }
  pending_temporary = nullptr;
}

}  // namespace

// A temporary name left here means close never renamed the file. Bytes still buffered are not
// written.
pm_output::~pm_output() {
  if (temporary_.empty()) return;
  // Never completed: the temporary file goes, and `final_` stays as it was.
  if (fd_ >= 0) pm_system.close(fd_);
  unlink(temporary_.c_str());
  unwatch_temporary();
}

void pm_output::allocate() {
  buffer_.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
  if (!buffer_) pm_error("out of memory");
}

// A memory target takes the bytes at once; a descriptor is written in a loop, since a write may
// take only part: 100 bytes of which 60 are taken leaves 40 for the next pass.
void pm_output::write_through(const std::uint8_t* bytes, std::size_t count) {
  if (memory_ != nullptr) {
    memory_->append(reinterpret_cast<const char*>(bytes), count);
    return;
  }
  while (count > 0) {
    const ssize_t put = pm_system.write(fd_, bytes, count);
    if (put < 0) {
      int error = errno;
      if (error == EINTR) continue;
      if (not_ready(error)) {
        error = wait_until_ready(fd_, POLLOUT);
        if (error == 0) continue;
      }
      // The buffer is emptied before the run ends, so nothing buffered is written again by a later
      // flush or close.
      used_ = 0;
      write_failed(error);
    }
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
}

// used_ is cleared before writing, so a failed write leaves an empty buffer; with nothing pending
// the buffer, which may never have been allocated, is not touched.
void pm_output::flush() {
  const std::size_t pending = used_;
  used_ = 0;
  if (pending > 0) write_through(buffer_.get(), pending);
}

// Hands out `count` bytes of the buffer, already counted as written, flushing first when they do
// not fit; the caller fills all of them before writing again. `count` must not exceed
// kBufferBytes.
std::span<std::uint8_t> pm_output::claim(std::size_t count) {
  if (!buffer_) allocate();
  if (kBufferBytes - used_ < count) flush();
  const std::span<std::uint8_t> room(buffer_.get() + used_, count);
  used_ += count;
  return room;
}

// Three cases: bytes that fit are copied into the buffer; bytes that do not fit flush it first,
// and then either go straight through when larger than the whole buffer or are copied into the
// emptied one.
void pm_output::write(std::string_view bytes) {
  if (!buffer_) allocate();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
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

// Writes what is buffered, closes an owned descriptor, and for pm_openw_whole renames the finished
// temporary over the target.
void pm_output::close() {
  flush();
  if (owns_fd_ && fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    owns_fd_ = false;
    // A file system may report a failed write only when the file is closed.
    // After EINTR the descriptor is closed all the same, and nothing says
    // that a write failed.
    if (pm_system.close(fd) != 0 && errno != EINTR) write_failed(errno);
  }
  // Only an output from pm_openw_whole has a temporary name.
  if (temporary_.empty()) return;
  // The temporary lies in the target's directory, so the rename stays within one file system and
  // replaces the target in one step. The descriptor is already -1, so the destructor does not
  // close it again.
  if (std::rename(temporary_.c_str(), final_.c_str()) != 0) {
    pm_error("cannot write " + pm_quote(final_) + ": " + system_reason(errno));
  }
  // Cleared only after a successful rename: when the rename fails, pm_error throws with the name
  // still set, and the destructor removes the temporary.
  temporary_.clear();
  unwatch_temporary();
}

// Builds a hidden name beside the target: "out/pic.ppm" gives "out/.pic.ppm.XXXXXX", and "pic.ppm"
// gives "./.pic.ppm.XXXXXX".
std::unique_ptr<pm_output> pm_openw_whole(const char* path) {
  const std::string_view whole(path);
  const auto slash = whole.find_last_of('/');
  const std::string directory(slash == std::string_view::npos ? "." : whole.substr(0, slash + 1));
  // A hidden name beside the file, short enough for any file system's limit.
  constexpr std::size_t kKeptNameBytes = 200;
  std::string temporary = directory;
  // Only the "." directory lacks a slash; one taken from the path already ends in one, as "/" does
  // for "/pic".
  if (temporary.back() != '/') temporary.push_back('/');
  temporary.append(".")
      .append(last_path_component(whole).substr(0, kKeptNameBytes))
      .append(".XXXXXX");

  mode_t mode = 0;
  struct stat existing {};
  // An existing regular file passes on its permission bits, so the replacement keeps them;
  // otherwise the bits are those a new file would get, 0666 less the umask.
  if (stat(path, &existing) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  } else {
    // umask can be read only by setting it, so the old mask is put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  auto output = std::make_unique<pm_output>(-1, true);
  output->final_ = whole;
  output->temporary_ = std::move(temporary);
  // Watched before it exists, so that no signal can leave it behind.
  watch_temporary(output->temporary_);
  // mkostemp fills in the X's inside the same string the handler already points to, so a signal
  // after this removes the file under its final name.
  const int fd = mkostemp(output->temporary_.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // The name is cleared first, so the destructor does not unlink a file that was never made.
    output->temporary_.clear();
    unwatch_temporary();
    pm_error("cannot write " + pm_quote(whole) + ": " + system_reason(error));
  }
  output->fd_ = fd;
  // On failure the temporary name is still set, so the output, destroyed as pm_error unwinds,
  // removes the file.
  if (fchmod(fd, mode) != 0) {
    pm_error("cannot write " + pm_quote(whole) + ": " + system_reason(errno));
  }
  return output;
}

// Resets the run's state, then takes the program's name from the last component of argv[0], or
// from program.name when argv[0] is absent, empty or gives none. The options are then parsed and
// removed from argv, leaving argv[0] and the operands in order.
void ppm_init(int* argc, char** argv, const pm_streams& standard, const pm_program& program) {
  state = library_state{};
  state.standard = standard;
  state.program = program;
  state.program_name = escaped(program.name, false);
  if (*argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
    const std::string_view name = last_path_component(argv[0]);
    if (!name.empty()) state.program_name = escaped(name, false);
  }

  // --help and --version print to the output stream and end the run with status 0.
  const auto print_and_end = [](const std::string& text) {
    state.standard.out->write(text);
    state.standard.out->flush();
    throw pm_exit{0};
  };
  const auto find_option = [&](auto matches) -> const pm_option* {
    for (const pm_option& option : program.options) {
      if (matches(option)) return &option;
    }
    return nullptr;
  };

  // Index 0 stays where it is, and operands are moved down behind it.
  int kept = std::min(*argc, 1);
  bool options_ended = false;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = argv[i];
    // "-" alone, anything not starting with '-', and every argument after "--" are operands.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      argv[kept++] = argv[i];
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // These are tested before the option table, so no program option can take their names.
    if (arg == "-h" || arg == "--help") {
      std::string text = "usage: ";
      text.append(state.program_name).append(" ").append(program.synopsis).append("\n");
      print_and_end(text.append(program.help));
    }
    if (arg == "--version") print_and_end(std::string(program.version).append("\n"));

    const pm_option* option = nullptr;
    const char* attached = nullptr;  // a value in the same argument
    if (arg.starts_with("--")) {
      const std::string_view body = arg.substr(2);
      const std::string_view long_name = body.substr(0, body.find('='));
      option = find_option([&](const pm_option& o) { return o.long_name == long_name; });
      // "--out=x" gives the name "out" and points `attached` at "x" inside argv[i]; "--out" alone
      // has no attached value.
      if (long_name.size() < body.size()) attached = argv[i] + 2 + long_name.size() + 1;
      // A flag given a value counts as unknown and ends the run with the usage.
      if (option != nullptr && attached != nullptr && option->value == nullptr) option = nullptr;
    } else {
      // "-ofile" gives option 'o' with the value "file"; short flags cannot be combined, since
      // "-ab" with a flag 'a' ends with the usage.
      option = find_option([&](const pm_option& o) { return o.short_name == arg[1]; });
      if (arg.size() > 2) attached = argv[i] + 2;
      if (option != nullptr && attached != nullptr && option->value == nullptr) option = nullptr;
    }
    if (option == nullptr) pm_usage(program.synopsis);
    // A flag sets its bool; a value option takes the attached value, else the next argument
    // whatever it starts with, and at the end of argv the run ends with the usage.
    if (option->value == nullptr) {
      *option->flag = true;
    } else if (attached != nullptr) {
      *option->value = attached;
    } else if (i + 1 < *argc) {
      *option->value = argv[++i];
    } else {
      pm_usage(program.synopsis);
    }
  }
  // For "prog -o x in.ppm", with 'o' a value option, argv ends as "prog in.ppm" with argc 2.
  if (kept < *argc) argv[kept] = nullptr;
  *argc = kept;
}

// Valid only after ppm_init was given non-null streams.
pm_input& pm_stdin() {
  return *state.standard.in;
}
pm_output& pm_stdout() {
  return *state.standard.out;
}

std::string pm_quote(std::string_view name) {
  std::string quoted(1, '\'');
  quoted.append(escaped(name, true)).push_back('\'');
  return quoted;
}

void pm_message(std::string_view message) {
  report(message);
}

// Reports, then ends the run with status 1, so it never returns.
void pm_error(std::string_view message) {
  report(message);
  throw pm_exit{1};
}

void pm_usage(std::string_view synopsis) {
  std::string message = "usage: ";
  message.append(state.program_name).append(" ").append(synopsis);
  pm_error(message);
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
  // Most significant byte first: bytes 0x12 0x34 give 0x1234.
  Unsigned result = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    const int byte = stream.getc();
    // At the end of the data the value is 0 and the result is -1.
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
  // The trailing () value-initializes the pixels, so every sample starts at 0.
  pixel_row row(new (std::nothrow) rgb_pixel[columns]());
  if (!row) pm_error("out of memory");
  return row;
}

void ppm_writeppminit(pm_output& stream, int columns, int rows, std::uint32_t maxval,
                      bool force_plain) {
  // Columns 3, rows 2 and maxval 255 give "P6\n3 2\n255\n"; the plain form starts with "P3".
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

// Above 255 each sample takes two bytes, most significant first, so 0x1234 gives 0x12 then 0x34.
// Rows go out in blocks of at most 4096 pixels, each filling exactly the space it claims: 10000
// columns give 4096, 4096 and 1808.
void write_raw_row(pm_output& stream, const rgb_pixel* row, std::size_t columns,
                   std::uint32_t maxval) {
  const bool wide = maxval > std::numeric_limits<std::uint8_t>::max();
  const std::size_t bytes_per_sample = wide ? 2 : 1;
  for (std::size_t done = 0; done < columns;) {
    const std::size_t count = std::min(kPixelsPerBlock, columns - done);
    const std::span<std::uint8_t> out = stream.claim(count * 3 * bytes_per_sample);
    std::size_t at = 0;
    for (std::size_t i = done; i < done + count; ++i) {
      for (const std::uint32_t sample : {row[i].red, row[i].green, row[i].blue}) {
        // Samples never exceed maxval, so each fits its one or two bytes.
        if (wide) out[at++] = static_cast<std::uint8_t>(sample >> 8);
        out[at++] = static_cast<std::uint8_t>(sample);
      }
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
      // A number that would push the line past 70 characters, counting its space, starts a new
      // line; a row of no columns still writes a single newline.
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
  // A negative column count writes nothing.
  const auto count = static_cast<std::size_t>(std::max(columns, 0));
  if (force_plain) {
    write_plain_row(stream, row, count);
  } else {
    write_raw_row(stream, row, count, maxval);
  }
}
