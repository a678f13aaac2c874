// The bitmap section: records, where unpacked bytes land, where the palette
// section begins, and input that ends early or claims a huge size.
#include "spectrum512/bitmap_unpacker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/reference.h"

using namespace spectrum512;

namespace {

using bytes = std::vector<std::uint8_t>;

// Everything one unpack run leaves behind, held by value so the tests can look at it after the
// picture is gone.
struct unpack_result {
  std::array<std::uint8_t, kScreenBytes> screen;
  std::array<std::uint16_t, kScreenWords> words;
  // The screen as bytes; each test indexes it through unpacked_position to find where an unpacked
  // byte went.
  std::size_t next_offset;  // offset in the section of the first byte not consumed
  bitmap_extent extent;
};

// Runs unpack_bitmap, then drains the reader 4,096 bytes at a time until read returns 0. Whatever
// was left, taken from the section's size, is how far the unpacker read: an 11-byte section with 7
// bytes left over gives next_offset 4.
unpack_result unpack(const bytes& section, std::int32_t bitmap_size) {
  // Only copies of the screen leave this function; the picture is freed on return.
  auto picture = std::make_unique<spectrum_picture>();
  memory_reader input(section);
  const bitmap_extent extent = unpack_bitmap(input, bitmap_size, *picture);
  std::array<std::uint8_t, 4096> rest;
  std::size_t left = 0;
  while (const std::size_t got = input.read(rest.data(), rest.size())) left += got;
  // Both screen views are copied out before the picture is destroyed.
  return {picture->screen_bytes(), picture->screen_words(), section.size() - left, extent};
}

// The unpacking rule written out record by record and byte by byte, with
// every byte past the end of the input reading as 0xFF.
std::array<std::uint8_t, kScreenBytes> reference_unpack(const bytes& section,
                                                        std::int64_t bitmap_size) {
  // The size goes in as 64 bits, so a claimed size is passed on as it stands, as the 0x7FFFFFFF
  // case below needs.
  return reference::unpack(
      std::string_view(reinterpret_cast<const char*>(section.data()), section.size()), bitmap_size);
}

TEST(UnpackedPosition, FollowsTheInterleavedLayout) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 160},
                                                           {1, 161},
                                                           {2, 168},
                                                           {7959, 160 + 8 * 3979 + 1},
                                                           {7960, 162},
                                                           {15920, 164},
                                                           {23880, 166},
                                                           {31839, 31999},
                                                           {31840, 168},
                                                           {39798, 32000},
                                                           {kUnpackedReach, 32000}};
  // The index goes into the failure message so a mismatch names its case.
  for (const auto& [n, position] : cases) EXPECT_EQ(unpacked_position(n), position) << n;
}

TEST(UnpackedPosition, FirstBitplanesFillScanLinesOneTo199ExactlyOnce) {
  std::vector<int> hits(kScreenBytes, 0);
  // Indexing hits directly also requires every one of these positions to be below kScreenBytes.
  for (std::uint64_t n = 0; n < kUnpackedBytes; ++n) ++hits[unpacked_position(n)];
  for (std::size_t p = 0; p < kScreenBytes; ++p) ASSERT_EQ(hits[p], p < 160 ? 0 : 1) << p;
}

TEST(Records, UnpackAndLeaveTheInputAfterTheLastRecord) {
  // A case's section, its bitmap_size, the bytes expected in unpack order, and the offset where
  // reading must stop.
  struct Case {
    const char* name;
    bytes section;
    std::int32_t bitmap_size;
    bytes unpacked;
    std::size_t next_offset;
  };
  // Header 0x7F is a literal of 0x7F + 1 = 128 bytes. The data run 1 to 128, so no byte is zero
  // and the count of written bytes below covers them all.
  bytes long_literal = {0x7F};
  for (int i = 0; i < 128; ++i) long_literal.push_back(static_cast<std::uint8_t>(i + 1));
  bytes long_literal_out(long_literal.begin() + 1, long_literal.end());
  // A header below 0x80 is a literal of header + 1 bytes, so 0x02 gives 3. From 0x80 up it repeats
  // one byte 258 − header times: 0xFE gives 4, 0xFF gives 3, 0x80 gives 130. A size of zero or
  // below reads nothing. A header read as the last byte within bitmap_size is consumed but its
  // record is not applied. A record whose header comes earlier is read whole, even past the size:
  // size 3 still reads all seven bytes of a six-byte literal.
  const Case cases[] = {
      {"literal", {0x02, 0x11, 0x22, 0x33}, 4, {0x11, 0x22, 0x33}, 4},
      {"repeat of four", {0xFE, 0x44}, 2, bytes(4, 0x44), 2},
      {"repeat of three", {0xFF, 0x66}, 2, bytes(3, 0x66), 2},
      {"repeat of 130", {0x80, 0x55}, 2, bytes(130, 0x55), 2},
      {"literal of 128", long_literal, 129, long_literal_out, 129},
      {"size zero reads nothing", {0x02, 0x11, 0x22, 0x33}, 0, {}, 0},
      {"negative size reads nothing", {0x02, 0x11}, -5, {}, 0},
      {"a lone last header byte is counted, not applied", {0x02, 0x11}, 1, {}, 1},
      {"header at the size limit is ignored", {0x00, 0xAA, 0x02, 0x01}, 3, {0xAA}, 3},
      {"a literal is read whole past the size",
       {0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x99},
       3,
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
       7},
      {"records run on across records",
       {0x00, 0x01, 0xFF, 0x02, 0x01, 0x03, 0x04},
       7,
       {0x01, 0x02, 0x02, 0x02, 0x03, 0x04},
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = unpack(c.section, c.bitmap_size);
    // Checks that reading neither stops short nor runs on into the next section.
    EXPECT_EQ(result.next_offset, c.next_offset);
    for (std::size_t n = 0; n < c.unpacked.size(); ++n) {
      ASSERT_EQ(result.screen[unpacked_position(n)], c.unpacked[n]) << "byte " << n;
    }
    // A new picture's screen is taken to be all zero and no expected byte is zero. So the nonzero
    // count equals the expected count only if nothing else was written.
    std::size_t set = 0;
    for (const auto b : result.screen) set += b != 0 ? 1 : 0;
    EXPECT_EQ(set, c.unpacked.size()) << "nothing else is written";
  }
}

// Plane 0 takes 7,960 unpacked bytes, since 7960 lands on 162. After 7,959 bytes, the four-byte
// repeat writes the last byte of plane 0 and bytes 7960 to 7962 in plane 1.
TEST(Records, RecordsRunAcrossBitplanes) {
  // 7,959 bytes of 0x01, then a repeat of four 0x02 that spans planes 0 and 1.
  bytes section;
  // Header 0x80 repeats its byte 258 − 128 = 130 times.
  for (int i = 0; i < 61; ++i) section.insert(section.end(), {0x80, 0x01});  // 61 × 130 = 7930
  // Header 0x1C gives a literal of 0x1C + 1 = 29 bytes.
  section.push_back(0x1C);  // a literal of 29 bytes: 7959 in all
  section.insert(section.end(), 29, 0x01);
  // Header 0xFE repeats 0x02 258 − 254 = 4 times.
  section.insert(section.end(), {0xFE, 0x02});
  // bitmap_size is the whole section, so every record is applied.
  const auto result = unpack(section, static_cast<std::int32_t>(section.size()));
  // The byte before the repeat keeps its 0x01.
  EXPECT_EQ(result.screen[unpacked_position(7958)], 0x01);
  for (std::uint64_t n = 7959; n < 7963; ++n) EXPECT_EQ(result.screen[unpacked_position(n)], 0x02);
  // unpacked_position(7960) is 162.
  EXPECT_EQ(result.screen[162], 0x02);  // the first byte of plane 1
}

// Plane 0 is filled with 0xFF while the other planes stay zero.
TEST(Records, WholePlaneZeroOfOnesGivesColourOneEverywhere) {
  bytes section;
  // Plane 0's bytes go out in runs of at most 130, the longest repeat.
  for (std::size_t left = kBitplaneBytes; left > 0;) {
    const std::size_t run = std::min<std::size_t>(left, 130);
    // A repeat needs at least 3 bytes; its header is 258 − run, so 130 gives 0x80 and 3 gives
    // 0xFF.
    if (run >= 3) {
      section.insert(section.end(), {static_cast<std::uint8_t>(258 - run), 0xFF});
    } else {
      // A tail of 1 or 2 bytes goes as a literal with header run − 1.
      section.push_back(static_cast<std::uint8_t>(run - 1));
      section.insert(section.end(), run, 0xFF);
    }
    left -= run;
  }
  const auto result = unpack(section, static_cast<std::int32_t>(section.size()));
  for (std::size_t i = 0; i < kScreenWords; ++i) {
    const std::uint16_t expected = i >= kWordsPerRow && i % kPlanes == 0 ? 0xFFFF : 0x0000;
    ASSERT_EQ(result.words[i], expected) << "word " << i;
  }
}

// Random record streams, complete and cut short, against the byte-by-byte rule.
TEST(Records, MatchTheByteByByteRuleOnRandomStreams) {
  // A fixed seed makes every trial repeatable.
  std::mt19937 random(1234);
  for (int trial = 0; trial < 300; ++trial) {
    bytes section;
    // Up to 599 records with random headers. Each is followed by the data its kind reads: header +
    // 1 bytes for a literal, one byte for a repeat.
    const std::size_t records = random() % 600;
    for (std::size_t i = 0; i < records; ++i) {
      const auto header = static_cast<std::uint8_t>(random());
      section.push_back(header);
      const std::size_t data = header < 0x80 ? header + 1U : 1U;
      for (std::size_t j = 0; j < data; ++j) section.push_back(static_cast<std::uint8_t>(random()));
    }
    // The cut is drawn on every trial, so the later draws do not depend on whether this trial
    // truncates.
    const auto cut = section.empty() ? 0 : random() % (section.size() + 1);
    const bool truncate = trial % 3 == 0;
    // The claimed size comes from the length before truncation. On every fifth trial it also gets
    // up to 49,999 extra bytes, so the size can run far past the data.
    const std::int64_t claimed = static_cast<std::int64_t>(section.size()) +
                                 (trial % 5 == 0 ? static_cast<std::int64_t>(random() % 50000) : 0);
    if (truncate) section.resize(cut);
    SCOPED_TRACE(trial);
    // The whole screen is compared, so a stray write anywhere fails the trial.
    ASSERT_EQ(unpack(section, static_cast<std::int32_t>(claimed)).screen,
              reference_unpack(section, claimed));
  }
}

// Once the input has ended, the remaining records are applied all at once;
// that must equal applying them one by one. The start position is reached
// with literal records of distinct bytes, then the input ends.
TEST(EndOfInput, RemainingRecordsAtOnceEqualOneByOne) {
  // Start points in unpacked bytes: around the end of plane 0, the end of the first pass at 31839
  // and 31840, the move to 32000 at 39798, and well past it.
  const std::uint64_t starts[] = {0,     1,     7959,  15000, 23879, 31700, 31838,
                                  31839, 31840, 31841, 39797, 39798, 47000, 64001};
  // How far bitmap_size runs past the section's end. Past the end every byte is 0xFF, a repeat
  // header of three 0xFF bytes. So 4 more bytes give two records and six bytes of 0xFF; with 5 the
  // last header is counted but not applied.
  const std::int64_t remaining[] = {0, 1, 2, 3, 4, 5, 101, 1000, 5333, 21228, 21229, 70000};
  for (const auto start : starts) {
    bytes section;
    // Literals of at most 128 bytes, header count − 1, reach exactly start unpacked bytes before
    // the data ends.
    for (std::uint64_t n = 0; n < start;) {
      const auto count = static_cast<std::uint8_t>(std::min<std::uint64_t>(128, start - n));
      section.push_back(static_cast<std::uint8_t>(count - 1));
      for (std::uint64_t i = 0; i < count; ++i)
        section.push_back(static_cast<std::uint8_t>((n + i) % 251));
      n += count;
    }
    for (const auto more : remaining) {
      SCOPED_TRACE(testing::Message() << "start " << start << " remaining " << more);
      // The size counts the bytes present plus the ones the unpacker must treat as missing.
      const std::int64_t size = static_cast<std::int64_t>(section.size()) + more;
      ASSERT_EQ(unpack(section, static_cast<std::int32_t>(size)).screen,
                reference_unpack(section, size));
    }
  }
}

TEST(EndOfInput, HugeSizeOnAnEmptySection) {
  // Only the first 126,723,200 unpacked bytes can land on the screen; the
  // reference stops there, the unpacker must get the same in one step.
  const std::int64_t size = 0x7FFFFFFF;
  EXPECT_EQ(unpack({}, static_cast<std::int32_t>(size)).screen, reference_unpack({}, size));
  // A literal of four (0x03) and a repeat of 130 (0x80), so the fill past the end starts at
  // unpacked byte 134 rather than 0.
  const bytes some = {0x03, 1, 2, 3, 4, 0x80, 0x42};
  EXPECT_EQ(unpack(some, static_cast<std::int32_t>(size)).screen, reference_unpack(some, size));
}

TEST(FillUnpackedRange, EqualsStoringEachByte) {
  // First indices at, beside and around the points where unpacked_position changes pattern, then
  // far out up to kUnpackedReach.
  const std::uint64_t firsts[] = {0,
                                  5,
                                  7960,
                                  31839,
                                  31840,
                                  39797,
                                  39798,
                                  100000,
                                  126000000,
                                  kUnpackedReach - 1,
                                  kUnpackedReach};
  // Counts below, at and above the screen's 32,000 bytes, and one far past it.
  const std::uint64_t counts[] = {0, 1, 2, 31999, 32000, 32001, 50000, 300001};
  for (const auto first : firsts) {
    for (const auto count : counts) {
      SCOPED_TRACE(testing::Message() << "first " << first << " count " << count);
      std::array<std::uint8_t, kScreenBytes> expected{};
      // The slow path: one store per index, up to 300,001 per case.
      for (std::uint64_t n = first; n < first + count; ++n) store_unpacked_byte(expected, n, 0x5A);
      std::array<std::uint8_t, kScreenBytes> filled{};
      fill_unpacked_range(filled, first, count, 0x5A);
      ASSERT_EQ(filled, expected);
    }
  }
}

// Counts so large that first + count passes UINT64_MAX, and an index at UINT64_MAX itself.
TEST(FillUnpackedRange, CountsThatWouldWrapStayOnTheScreen) {
  std::array<std::uint8_t, kScreenBytes> screen{};
  fill_unpacked_range(screen, 31840, UINT64_MAX, 0x77);
  // Had this range wrapped to indices 0 to 95, it would have put 0x11 at 160 and after, which the
  // check below forbids.
  fill_unpacked_range(screen, UINT64_MAX - 3, 100, 0x11);
  // The largest index must leave the screen as it is, too.
  store_unpacked_byte(screen, UINT64_MAX, 0x22);
  // Every position from 168 on is reached by some byte past the 31,840th.
  for (std::size_t p = 0; p < kScreenBytes; ++p) ASSERT_EQ(screen[p], p < 168 ? 0 : 0x77) << p;
}

}  // namespace
