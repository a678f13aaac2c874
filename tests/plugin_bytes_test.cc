// What the plug-ins keep of an input handed over in pieces: the bytes the
// library can read and no more, never more than 4 MB, and a refusal as soon
// as the input shows that it can be no picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plugins/picture_bytes.h"

namespace {

using picture_bytes::rest;

std::vector<std::uint8_t> header(std::uint32_t bitmap_size) {
  return {'S',
          'P',
          0,
          0,
          static_cast<std::uint8_t>(bitmap_size >> 24),
          static_cast<std::uint8_t>(bitmap_size >> 16),
          static_cast<std::uint8_t>(bitmap_size >> 8),
          static_cast<std::uint8_t>(bitmap_size)};
}

std::vector<std::uint8_t> plus(std::vector<std::uint8_t> bytes, std::size_t count,
                               std::uint8_t value) {
  bytes.insert(bytes.end(), count, value);
  return bytes;
}

TEST(PluginBytes, KeepsWhatTheLibraryCanReadAndNoMoreThanFourMegabytes) {
  constexpr std::size_t kMegabytes4 = 4 * 1024 * 1024;
  // 12 header bytes, bitmap_size, a last literal's 127 and 19,104 of
  // palettes.
  constexpr std::size_t kReadable100 = 12 + 100 + 127 + 19104;
  const std::vector<std::uint8_t> zeros(51104, 0);
  const struct {
    const char* name;
    std::vector<std::uint8_t> kept;
    std::size_t offered;
    std::size_t keep;
    rest then;
  } cases[] = {
      {"nothing yet", {}, 100, 8, rest::none},
      {"nothing offered", {}, 0, 0, rest::none},
      {"a header", header(100), 1'000'000, kReadable100 - 8, rest::none},
      {"a few bytes of it", header(100), 10, 10, rest::none},
      {"all it can read", plus(header(100), kReadable100 - 8, 0), 5, 0, rest::unread},
      {"a header claiming gigabytes", header(0x7FFFFFFF), 10 * 1024 * 1024, kMegabytes4 - 8,
       rest::none},
      {"four megabytes of it", plus(header(0x7FFFFFFF), kMegabytes4 - 8, 0), 1, 0, rest::too_long},
      {"an uncompressed picture", zeros, 200, 96, rest::none},
      {"with the longest padding", plus(zeros, 96, 0x1A), 1, 0, rest::not_a_picture},
      {"with a byte that is no padding", plus(zeros, 1, 'A'), 1, 0, rest::not_a_picture},
      {"text", {'h', 'i'}, 60'000, 51200 - 2, rest::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const picture_bytes::split split =
        picture_bytes::next_split(c.kept.data(), c.kept.size(), c.offered);
    EXPECT_EQ(split.keep, c.keep);
    EXPECT_EQ(split.then, c.then);
  }
  EXPECT_TRUE(picture_bytes::all_kept(cases[4].kept.data(), cases[4].kept.size()));
  EXPECT_FALSE(picture_bytes::all_kept(cases[2].kept.data(), cases[2].kept.size()));
  EXPECT_FALSE(picture_bytes::all_kept(zeros.data(), zeros.size()))
      << "an uncompressed picture may yet be followed by padding";
}

}  // namespace
