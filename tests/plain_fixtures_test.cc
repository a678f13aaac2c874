// Decoding files written from the format's description alone
// (tests/support/plain_writer.h), through the C interface: every colour
// number and word comes back as it was written, in both forms, so that a
// fault the library's own writer shares with its reader is seen.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "spectrum512/spectrum512.h"
#include "tests/support/plain_writer.h"

namespace {

plain_writer::picture random_picture(std::uint32_t seed, int kinds_of_number) {
  std::mt19937 random(seed);
  plain_writer::picture p;
  for (std::size_t i = 320; i < p.numbers.size(); ++i) {
    p.numbers[i] = static_cast<std::uint8_t>(random() % static_cast<unsigned>(kinds_of_number));
  }
  for (std::size_t i = 48; i < p.words.size(); ++i) {
    // Some words 0, which the compressed form's masks leave out.
    p.words[i] = random() % 5 == 0 ? 0 : static_cast<std::uint16_t>(random() & 0x0FFF);
  }
  return p;
}

struct decoded {
  int status;
  spectrum512_decode_info info;
  std::vector<std::uint8_t> numbers;
  std::vector<std::uint16_t> words;
};

decoded decode(const plain_writer::bytes& file) {
  decoded result{};
  spectrum512_picture* picture = nullptr;
  result.status = spectrum512_decode(file.data(), file.size(), &picture, &result.info);
  result.numbers.resize(SPECTRUM512_PIXELS);
  result.words.resize(SPECTRUM512_COLOUR_WORDS);
  spectrum512_get_colour_numbers(picture, result.numbers.data(), result.numbers.size());
  spectrum512_get_colour_words(picture, result.words.data(), result.words.size());
  spectrum512_free(picture);
  return result;
}

TEST(PlainFixtures, DecodeToTheNumbersAndWordsTheyWereWrittenFrom) {
  // Random numbers (mostly literals), and only 0 and 1 (mostly repeats).
  const plain_writer::picture pictures[] = {random_picture(5, 16), random_picture(6, 2)};
  for (const auto& p : pictures) {
    for (const int form : {SPECTRUM512_COMPRESSED, SPECTRUM512_UNCOMPRESSED}) {
      SCOPED_TRACE(form);
      const plain_writer::bytes file = form == SPECTRUM512_COMPRESSED
                                           ? plain_writer::compressed(p)
                                           : plain_writer::uncompressed(p);
      const decoded got = decode(file);
      ASSERT_EQ(got.status, SPECTRUM512_OK);
      EXPECT_EQ(got.info.form, form);
      EXPECT_EQ(got.info.outcome, SPECTRUM512_COMPLETE);
      EXPECT_TRUE(got.numbers == p.numbers);
      auto stored = p.words;
      // The compressed form never stores colour 15 of a palette.
      if (form == SPECTRUM512_COMPRESSED) {
        for (std::size_t i = 15; i < stored.size(); i += 16) stored[i] = 0;
      }
      EXPECT_TRUE(got.words == stored);
    }
  }
}

// A file made by hand: one pixel, the leftmost of scan line 1, of colour
// number 5 (bitplanes 0 and 2), whose palette 0 holds 0x0123 at colour 5.
TEST(PlainFixtures, OneHandMadePixel) {
  plain_writer::picture p;
  p.numbers[320] = 5;
  p.words[48 + 5] = 0x0123;
  const plain_writer::bytes file = plain_writer::uncompressed(p);
  ASSERT_EQ(file.size(), 51104U);
  EXPECT_EQ(file[160], 0x80) << "bitplane 0's word, high byte";
  EXPECT_EQ(file[162], 0x00) << "bitplane 1";
  EXPECT_EQ(file[164], 0x80) << "bitplane 2";
  for (const auto& bytes : {file, plain_writer::compressed(p)}) {
    spectrum512_picture* picture = nullptr;
    ASSERT_EQ(spectrum512_decode(bytes.data(), bytes.size(), &picture, nullptr), SPECTRUM512_OK);
    std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES);
    ASSERT_EQ(spectrum512_render(picture, SPECTRUM512_ST, rgb.data(), rgb.size()), SPECTRUM512_OK);
    spectrum512_free(picture);
    // 0x0123 in the ST's reading: levels 1, 2 and 3 of 7.
    EXPECT_EQ(rgb[960], 36);
    EXPECT_EQ(rgb[961], 73);
    EXPECT_EQ(rgb[962], 109);
    EXPECT_EQ(rgb[963], 0) << "the next pixel is colour 0 of palette 0, black";
  }
}

}  // namespace
