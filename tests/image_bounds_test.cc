// What the image reader allocates follows the bytes that come, never a
// header's claim, and libpng keeps no text: each hostile input is read in a
// child process whose address space is held to a few tens of megabytes more
// than it starts with, where an allocation of what the header claims (100
// to 200 MB), or of the inflated text, would fail as out of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "converter/image_reader.h"
#include "tests/support/hostile_images.h"
#include "tests/test_paths.h"

namespace {

constexpr rlim_t kHeadroom = 48 * 1024 * 1024;

image_result read(const hostile::bytes& file) {
  byte_source input(file);
  const image_kind kind = sniff_image(input);
  return read_image(input, kind);
}

// The address space this process has mapped now, in bytes.
rlim_t mapped_now() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

struct hostile_case {
  const char* what;
  hostile::bytes file;
  image_status expected;
};

TEST(ImageBounds, HostileFilesCostWhatTheirBytesHoldNotWhatTheyClaim) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space, so no limit can hold";
  }
  const hostile_case cases[] = {
      {"a PPM row of 2^25 16-bit pixels, 1 KB of them", hostile::wide_ppm(), image_status::damaged},
      {"a PGM row of 2^25 16-bit pixels, 1 KB of them", hostile::wide_pgm(), image_status::damaged},
      {"an interlaced 8192x4096 RGBA PNG cut in its first pass", hostile::interlaced_png_claim(),
       image_status::damaged},
      {"a 1x1 PNG after 400 zTXt chunks of 1 MB each", hostile::png_with_text(400, 1000000),
       image_status::ok},
  };
  for (const hostile_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing but plain reads and an exit status in the child: the limit
    // would trip anything else that allocates.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      const rlimit limit{mapped_now() + kHeadroom, mapped_now() + kHeadroom};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
      const image_result result = read(c.file);
      if (result.status != c.expected) _exit(10 + static_cast<int>(result.status));
      if (result.status == image_status::ok &&
          result.image.rgb != std::vector<std::uint8_t>{10, 20, 30}) {
        _exit(20);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 10 + the status read: 13 is out_of_memory.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// The largest image the program takes, fitted to the screen as it is read,
// costs no second copy of itself: 100 MB of PPM read in a child held to
// 48 MB more than it starts with, the file already in memory.
TEST(ImageBounds, TheLargestImageIsFittedWithoutACopyOfIt) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space, so no limit can hold";
  }
  constexpr std::size_t kWidth = 8192;
  constexpr std::size_t kHeight = 4096;
  const std::string header =
      "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  hostile::bytes file(header.begin(), header.end());
  file.resize(file.size() + kWidth * kHeight * 3, 200);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const rlimit limit{mapped_now() + kHeadroom, mapped_now() + kHeadroom};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
    byte_source input(file);
    const image_kind kind = sniff_image(input);
    std::vector<std::uint8_t> screen(spectrum512::kEncodeSamples);
    const image_result result =
        read_image_fitted(input, kind, spectrum512::fit_mode::contain,
                          std::span<std::uint8_t, spectrum512::kEncodeSamples>(screen));
    if (result.status != image_status::ok) _exit(10 + static_cast<int>(result.status));
    // 8192 x 4096 is letterboxed to 320 x 160: rows 20 to 179 are the image.
    if (screen[(20 * 320) * 3] != 200 || screen[(179 * 320 + 319) * 3 + 2] != 200 ||
        screen[0] != 0) {
      _exit(20);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Outside any limit: the same files give the same results and reasons.
TEST(ImageBounds, HostileFilesAreRefusedForWhatIsWrongWithThem) {
  EXPECT_EQ(read(hostile::wide_ppm()).reason, "the file ends early");
  EXPECT_EQ(read(hostile::wide_pgm()).reason, "the file ends early");
  EXPECT_EQ(read(hostile::interlaced_png_claim()).reason, "the file ends early");
  const image_result text = read(hostile::png_with_text(3, 1000));
  ASSERT_EQ(text.status, image_status::ok) << text.reason;
  EXPECT_EQ(text.image.rgb, (std::vector<std::uint8_t>{10, 20, 30}));
}

}  // namespace
