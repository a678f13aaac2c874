// The byte streams on descriptors, through stand-in system calls given to the
// streams of a whole run: input that arrives a few bytes at a time,
// interrupted and not-ready calls, short writes, and failures that only
// close() reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/in_process.h"
#include "tests/support/process.h"

namespace {

using in_process::kInputFd;
using in_process::kOutputFd;

// What the fake descriptors do. Calls are counted from 1.
struct behaviour {
  std::size_t read_piece = 1 << 20;   // at most this many bytes a read
  std::size_t write_piece = 1 << 20;  // at most this many bytes a write
  int interrupt_every = 0;            // every n-th read and write fails with EINTR
  int not_ready_every = 0;            // every n-th read and write fails with EAGAIN
  int close_error = 0;                // errno of a failing close of the output
  int read_error = 0;                 // errno of every read, when not 0
  int write_error = 0;                // errno of every write, when not 0
  bool seekable = false;              // the input is a file, not a pipe
};

// Standard input and output of a run, as descriptors that behave as `how` says.
struct fake_descriptors {
  behaviour how;
  std::string input;
  std::size_t read_at = 0;
  std::string written;
  int reads = 0;
  int writes = 0;
  int polls_in = 0;
  int polls_out = 0;
  std::vector<off_t> given_back;  // what seeks asked for
  bool waiting = false;           // a call failed with EAGAIN and no poll has come since
  bool busy_loop = false;

  // EINTR or EAGAIN for the n-th call, as `how` says; 0 for a call that goes on.
  int failure_for(int call) const {
    if (how.interrupt_every > 0 && call % how.interrupt_every == 0) return EINTR;
    if (how.not_ready_every > 0 && call % how.not_ready_every == 0) return EAGAIN;
    return 0;
  }

  ssize_t read(int fd, void* into, std::size_t count) {
    EXPECT_EQ(fd, kInputFd);
    if (how.read_error != 0) {
      errno = how.read_error;
      return -1;
    }
    if (waiting) busy_loop = true;
    if (const int error = failure_for(++reads); error != 0) {
      waiting = error == EAGAIN;
      errno = error;
      return -1;
    }
    const std::size_t n = std::min({count, how.read_piece, input.size() - read_at});
    std::memcpy(into, input.data() + read_at, n);
    read_at += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(int fd, const void* bytes, std::size_t count) {
    EXPECT_EQ(fd, kOutputFd);
    if (how.write_error != 0) {
      errno = how.write_error;
      return -1;
    }
    if (waiting) busy_loop = true;
    if (const int error = failure_for(++writes); error != 0) {
      waiting = error == EAGAIN;
      errno = error;
      return -1;
    }
    const std::size_t n = std::min(count, how.write_piece);
    written.append(static_cast<const char*>(bytes), n);
    return static_cast<ssize_t>(n);
  }

  int close(int fd) {
    if (fd == kOutputFd && how.close_error != 0) {
      errno = how.close_error;
      return -1;
    }
    return 0;
  }

  int poll(pollfd* fds, nfds_t count, int) {
    EXPECT_EQ(count, 1U);
    (fds[0].events == POLLIN ? polls_in : polls_out) += 1;
    waiting = false;
    fds[0].revents = fds[0].events;
    return 1;
  }

  // A pipe cannot seek; a file moves back by what is given back.
  off_t seek(int fd, off_t offset, int whence) {
    EXPECT_EQ(fd, kInputFd);
    EXPECT_EQ(whence, SEEK_CUR);
    if (!how.seekable) {
      errno = ESPIPE;
      return -1;
    }
    given_back.push_back(offset);
    read_at = static_cast<std::size_t>(static_cast<off_t>(read_at) + offset);
    return static_cast<off_t>(read_at);
  }

  pm_system_calls calls() {
    return {
        [this](int fd, void* into, std::size_t count) { return read(fd, into, count); },
        [this](int fd, const void* bytes, std::size_t count) { return write(fd, bytes, count); },
        [this](int fd) { return close(fd); },
        [this](pollfd* fds, nfds_t count, int timeout) { return poll(fds, count, timeout); },
        [this](int fd, off_t offset, int whence) { return seek(fd, offset, whence); }};
  }
};

struct run_outcome {
  int status;
  std::string out;
  std::string err;
  fake_descriptors calls;
};

// A whole run whose standard input and output are fake descriptors.
run_outcome run_on_descriptors(const std::string& input, const behaviour& how,
                               std::vector<std::string> args = {}) {
  fake_descriptors fake;
  fake.how = how;
  fake.input = input;
  const auto result = in_process::run_on_descriptors(fake.calls(), std::move(args));
  return {result.status, fake.written, result.err, fake};
}

// Pictures with literals, repeats, masks and colour words of every length,
// whole and cut short, and the uncompressed form.
std::vector<std::string> sample_inputs() {
  std::vector<std::string> inputs;
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    auto picture = fixtures::random_picture(seed);
    // Runs of equal bytes, so that repeat records appear too.
    for (std::size_t y = 0; y < 200; y += 3) {
      for (std::size_t x = 0; x < 320; ++x) {
        picture.set_colour_number(x, y, static_cast<std::uint8_t>(y % 16));
      }
    }
    for (std::size_t y = 0; y < 200; y += 5) picture.line_palettes[y][y % 48] = 0;
    inputs.push_back(fixtures::as_string(spc_writer::write(picture)));
  }
  inputs.push_back(inputs[0].substr(0, inputs[0].size() / 2));
  inputs.push_back(inputs[0].substr(0, inputs[0].size() - 3));
  inputs.push_back(
      fixtures::as_string(spc_writer::write_uncompressed(fixtures::random_picture(3))));
  return inputs;
}

TEST(InputInPieces, GivesWhatTheWholeInputGives) {
  for (const std::string& input : sample_inputs()) {
    const auto whole = fixtures::convert_in_process(input);
    ASSERT_EQ(whole.out.size(), fixtures::kImageBytes);
    for (const std::size_t piece :
         std::initializer_list<std::size_t>{1, 2, 3, 5, 7, 13, 129, 4099}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", " << input.size() << " bytes");
      behaviour how;
      how.read_piece = piece;
      const auto result = run_on_descriptors(input, how);
      EXPECT_EQ(result.status, whole.status);
      EXPECT_EQ(result.err, whole.err);
      ASSERT_TRUE(fixtures::same_bytes(result.out, whole.out));
    }
  }
}

TEST(SystemCalls, InterruptedAndNotReadyCallsAreRetriedAndShortWritesResumed) {
  const std::string input = fixtures::as_string(spc_writer::write(fixtures::random_picture(4)));
  const auto whole = fixtures::convert_in_process(input);
  struct Case {
    const char* name;
    behaviour how;
  };
  const Case cases[] = {
      {"interrupted", {.read_piece = 1000, .write_piece = 5000, .interrupt_every = 2}},
      {"not ready", {.read_piece = 1000, .write_piece = 5000, .not_ready_every = 3}},
      {"short writes", {.write_piece = 7}},
      {"all at once",
       {.read_piece = 3, .write_piece = 999, .interrupt_every = 5, .not_ready_every = 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_on_descriptors(input, c.how);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(fixtures::same_bytes(result.out, whole.out));
    EXPECT_FALSE(result.calls.busy_loop) << "a descriptor that is not ready is waited for";
    if (c.how.not_ready_every > 0) {
      EXPECT_GT(result.calls.polls_in, 0);
      EXPECT_GT(result.calls.polls_out, 0);
    }
  }
}

TEST(SystemCalls, AFailedCloseOfTheOutputIsAWriteError) {
  const std::string input = fixtures::as_string(spc_writer::write(fixtures::random_picture(4)));
  behaviour failing;
  failing.close_error = EIO;
  const auto failed = run_on_descriptors(input, failing);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "spcconv: error writing output: Input/output error\n");

  // After EINTR the descriptor is closed and nothing says a write failed.
  behaviour interrupted;
  interrupted.close_error = EINTR;
  const auto closed = run_on_descriptors(input, interrupted);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.err, "");
}

TEST(SystemCalls, ReadAndWriteFailuresAreReported) {
  // Every read fails: a read error before anything is written.
  behaviour failing;
  failing.read_error = EIO;
  const auto result = run_on_descriptors("", failing);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "spcconv: error reading standard input: Input/output error\n");

  // Every write fails: the whole image was read, and none of it is written.
  behaviour full;
  full.write_error = ENOSPC;
  const std::string input = fixtures::as_string(spc_writer::write(fixtures::random_picture(4)));
  const auto unwritten = run_on_descriptors(input, full);
  EXPECT_EQ(unwritten.status, 1);
  EXPECT_EQ(unwritten.out, "");
  EXPECT_EQ(unwritten.err, "spcconv: error writing output: No space left on device\n");
}

TEST(SystemCalls, BytesReadAheadPastThePictureAreGivenBackToAFile) {
  // Two pictures one after the other, as on a tape: the first run must leave
  // the file right after the first picture, so that the next reader finds
  // the second, however far its reads went ahead.
  const std::string first = fixtures::as_string(spc_writer::write(fixtures::random_picture(6)));
  const std::string second = fixtures::as_string(spc_writer::write(fixtures::random_picture(7)));
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1}}) {
    SCOPED_TRACE(piece);
    behaviour file;
    file.seekable = true;
    file.read_piece = piece;
    fake_descriptors fake;
    fake.how = file;
    fake.input = first + second;
    const auto result = in_process::run_on_descriptors(fake.calls());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fake.read_at, first.size());
    EXPECT_TRUE(fixtures::same_bytes(fake.written, fixtures::convert_in_process(first).out));
  }
  // A pipe cannot give them back, as with stdio; nothing else goes wrong.
  behaviour pipe;
  const auto piped = run_on_descriptors(first + second, pipe);
  EXPECT_EQ(piped.status, 0);
  EXPECT_GT(piped.calls.read_at, first.size());
}

std::size_t open_descriptors() {
  return test_process::names_in("/proc/self/fd").size();
}

TEST(Descriptors, RunsThatFailLeaveNoneOpen) {
  // Each fails after its output and input are open: the output is a device,
  // written directly, and the input a file that is no picture.
  const std::string dir = test_process::make_temp_dir();
  const std::string not_a_picture = dir + "/notes.spc";
  test_process::write_file(not_a_picture, "no picture here");
  const std::size_t before = open_descriptors();
  for (int run = 0; run < 100; ++run) {
    const auto result =
        fixtures::convert_in_process("", {"--png", "-o", "/dev/null", not_a_picture});
    ASSERT_EQ(result.status, 1);
  }
  EXPECT_EQ(open_descriptors(), before);
  std::filesystem::remove_all(dir);
}

}  // namespace
