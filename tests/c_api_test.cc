// The C interface as a C program sees it: statuses for every misuse, its
// texts, pictures made, decoded, changed and written, and 8-bit pixels
// checked against the reference converter's levels, widened by a table of
// their own.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "spectrum512/spectrum512.h"
#include "tests/support/fixtures.h"

namespace {

using fixtures::as_string;

struct picture_deleter {
  void operator()(spectrum512_picture* picture) const { spectrum512_free(picture); }
};
using owned_picture = std::unique_ptr<spectrum512_picture, picture_deleter>;

owned_picture decoded(const std::vector<std::uint8_t>& file, spectrum512_decode_info* info) {
  spectrum512_picture* picture = nullptr;
  EXPECT_EQ(spectrum512_decode(file.data(), file.size(), &picture, info), SPECTRUM512_OK);
  return owned_picture(picture);
}

// The reference's PPM of the picture's own levels, widened to 8 bits.
std::vector<std::uint8_t> expected_rgb(const std::vector<std::uint8_t>& file, bool ste) {
  constexpr std::array<std::uint8_t, 8> kStLevels = {0, 36, 73, 109, 146, 182, 219, 255};
  const auto outcome = reference::convert(as_string(file), 1'000'000,
                                          ste ? reference::reading::ste : reference::reading::st);
  EXPECT_TRUE(outcome && outcome->recognised);
  const std::string header = ste ? "P6\n320 200\n15\n" : "P6\n320 200\n7\n";
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = header.size(); i < outcome->image.size(); ++i) {
    const auto level = static_cast<std::uint8_t>(outcome->image[i]);
    rgb.push_back(ste ? static_cast<std::uint8_t>(level * 17) : kStLevels.at(level));
  }
  return rgb;
}

TEST(CInterface, DecodesAndRendersBothFormsInBothReadings) {
  const auto picture = fixtures::random_picture(31);
  const struct {
    std::vector<std::uint8_t> file;
    spectrum512_form form;
  } files[] = {{spc_writer::write(picture), SPECTRUM512_COMPRESSED},
               {spc_writer::write_uncompressed(picture), SPECTRUM512_UNCOMPRESSED}};
  for (const auto& f : files) {
    spectrum512_decode_info info{};
    const owned_picture p = decoded(f.file, &info);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(info.form, f.form);
    EXPECT_EQ(info.outcome, SPECTRUM512_COMPLETE);
    // Random words set the STE's bits.
    EXPECT_EQ(spectrum512_default_reading(p.get()), SPECTRUM512_STE);
    for (const bool ste : {false, true}) {
      SCOPED_TRACE(ste);
      const int reading = ste ? SPECTRUM512_STE : SPECTRUM512_ST;
      std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES);
      ASSERT_EQ(spectrum512_render(p.get(), reading, rgb.data(), rgb.size()), SPECTRUM512_OK);
      const auto expected = expected_rgb(f.file, ste);
      EXPECT_TRUE(rgb == expected);
      std::vector<std::uint8_t> row(SPECTRUM512_ROW_BYTES);
      for (const unsigned r : {0U, 1U, 100U, 199U}) {
        ASSERT_EQ(spectrum512_render_row(p.get(), reading, r, row.data(), row.size()),
                  SPECTRUM512_OK);
        EXPECT_TRUE(std::equal(row.begin(), row.end(), expected.begin() + r * 960)) << r;
      }
    }
  }
}

TEST(CInterface, SaysWhatAnInputIsAndIsNot) {
  const auto file = spc_writer::write(fixtures::random_picture(2));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int status;
    spectrum512_outcome outcome;
  };
  const Case cases[] = {
      {"empty", {}, SPECTRUM512_NOT_A_PICTURE, SPECTRUM512_COMPLETE},
      {"text", {'h', 'e', 'l', 'l', 'o'}, SPECTRUM512_NOT_A_PICTURE, SPECTRUM512_COMPLETE},
      {"cut", std::vector(file.begin(), file.begin() + 100), SPECTRUM512_OK,
       SPECTRUM512_ENDED_EARLY},
      {"no bitmap", spc_writer::header(0, 0), SPECTRUM512_OK, SPECTRUM512_ENDED_EARLY},
      {"whole", file, SPECTRUM512_OK, SPECTRUM512_COMPLETE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spectrum512_picture* picture = reinterpret_cast<spectrum512_picture*>(&picture);
    spectrum512_decode_info info{SPECTRUM512_UNCOMPRESSED, SPECTRUM512_BITMAP_MISMATCH};
    EXPECT_EQ(spectrum512_decode(c.bytes.data(), c.bytes.size(), &picture, &info), c.status);
    EXPECT_EQ(picture != nullptr, c.status == SPECTRUM512_OK);
    if (picture != nullptr) {
      EXPECT_EQ(info.outcome, c.outcome);
    }
    spectrum512_free(picture);
  }
  // No information asked for, no bytes at all.
  spectrum512_picture* picture = nullptr;
  EXPECT_EQ(spectrum512_decode(file.data(), file.size(), &picture, nullptr), SPECTRUM512_OK);
  spectrum512_free(picture);
  EXPECT_EQ(spectrum512_decode(nullptr, 0, &picture, nullptr), SPECTRUM512_NOT_A_PICTURE);
  EXPECT_EQ(picture, nullptr);
}

bool operator==(const spectrum512_decode_info& a, const spectrum512_decode_info& b) {
  return a.form == b.form && a.outcome == b.outcome;
}

// The picture's numbers and words, or nothing when it is no picture.
struct decode_result {
  int status;
  spectrum512_decode_info info;
  std::vector<std::uint8_t> numbers;
  std::vector<std::uint16_t> words;
  bool operator==(const decode_result&) const = default;
};

decode_result decode_of(const std::uint8_t* bytes, std::size_t size) {
  decode_result result{};
  spectrum512_picture* picture = nullptr;
  result.status = spectrum512_decode(bytes, size, &picture, &result.info);
  if (picture != nullptr) {
    result.numbers.resize(SPECTRUM512_PIXELS);
    result.words.resize(SPECTRUM512_COLOUR_WORDS);
    spectrum512_get_colour_numbers(picture, result.numbers.data(), result.numbers.size());
    spectrum512_get_colour_words(picture, result.words.data(), result.words.size());
  }
  spectrum512_free(picture);
  return result;
}

// What the first bytes tell of how much can be read, and that decoding that
// much gives what the whole file gives, on files that read as far as a file
// can: every palette full, and a last literal read whole past bitmap_size.
TEST(CInterface, TellsHowMuchOfAFileCanBeReadFromItsFirstBytes) {
  const struct {
    std::vector<std::uint8_t> start;
    std::size_t readable;
  } starts[] = {
      {{}, 8},
      {{'S'}, 8},
      {{'S', 'P', 0, 0, 0, 0, 1}, 8},
      {{'S', 'P', 0, 0, 0, 0, 1, 0}, 12 + 256 + 127 + 19104},
      {{'S', 'P', 0, 0, 0x80, 0, 0, 0}, 12 + 127 + 19104},
      {{'S', 'p'}, 51200},
      {{0, 0}, 51200},
  };
  for (const auto& s : starts) {
    EXPECT_EQ(spectrum512_readable_length(s.start.data(), s.start.size()), s.readable);
  }
  EXPECT_EQ(spectrum512_readable_length(nullptr, 0), 8U);

  auto full = fixtures::random_picture(7);
  for (auto& line : full.line_palettes) {
    for (auto& word : line) word |= 1;  // every entry stored
  }
  const spc_writer::bytes palettes = spc_writer::palette_section(full);
  ASSERT_EQ(palettes.size(), 19104U);
  // bitmap_size 2: its one record, a literal of 128 bytes, is read whole.
  spc_writer::bytes overrun = spc_writer::header(2, 0);
  overrun.push_back(0x7F);
  overrun.insert(overrun.end(), 128, 0x5A);
  overrun.insert(overrun.end(), palettes.begin(), palettes.end());
  const spc_writer::bytes written = spc_writer::write(full);
  const spc_writer::bytes tail(3000, 0xA5);
  const auto plus_tail = [&](spc_writer::bytes file) {
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
  };
  spc_writer::bytes padded = spc_writer::write_uncompressed(full);
  padded.insert(padded.end(), 96, 0x1A);
  const spc_writer::bytes files[] = {
      plus_tail(written),
      plus_tail(overrun),
      plus_tail(std::vector(written.begin(), written.end() - 1)),
      padded,
      plus_tail(spc_writer::write_uncompressed(full)),
  };
  for (const auto& file : files) {
    const std::size_t readable = spectrum512_readable_length(file.data(), 8);
    ASSERT_LE(readable, file.size());
    const decode_result whole = decode_of(file.data(), file.size());
    if (whole.status == SPECTRUM512_OK) {
      EXPECT_EQ(decode_of(file.data(), readable), whole);
    } else {
      // Too long for the uncompressed form.
      EXPECT_GT(file.size(), readable);
    }
  }
  // The overrun reads to its last byte: the figure is no more than it must be.
  ASSERT_EQ(spectrum512_readable_length(overrun.data(), 8), overrun.size());
  EXPECT_NE(decode_of(overrun.data(), overrun.size() - 1),
            decode_of(overrun.data(), overrun.size()));
  EXPECT_EQ(decode_of(padded.data(), padded.size()).status, SPECTRUM512_OK);
}

TEST(CInterface, RefusesEveryMisuseWithAStatusAndChangesNothing) {
  const owned_picture p = decoded(spc_writer::write(fixtures::random_picture(3)), nullptr);
  spectrum512_picture* out = nullptr;
  std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES);
  std::vector<std::uint8_t> numbers(SPECTRUM512_PIXELS);
  std::vector<std::uint16_t> words(SPECTRUM512_COLOUR_WORDS);
  std::vector<std::uint8_t> file(SPECTRUM512_LONGEST_FILE);
  std::size_t written = 1;
  const int bad_reading = 2;
  const int bad_form = 7;
  struct Case {
    const char* name;
    int status;
    int expected;
  };
  const Case cases[] = {
      {"decode into null", spectrum512_decode("SP", 2, nullptr, nullptr),
       SPECTRUM512_INVALID_ARGUMENT},
      {"decode from null", spectrum512_decode(nullptr, 5, &out, nullptr),
       SPECTRUM512_INVALID_ARGUMENT},
      {"create into null", spectrum512_create(nullptr), SPECTRUM512_INVALID_ARGUMENT},
      {"render null", spectrum512_render(nullptr, SPECTRUM512_ST, rgb.data(), rgb.size()),
       SPECTRUM512_INVALID_ARGUMENT},
      {"render into null", spectrum512_render(p.get(), SPECTRUM512_ST, nullptr, rgb.size()),
       SPECTRUM512_INVALID_ARGUMENT},
      {"unknown reading", spectrum512_render(p.get(), bad_reading, rgb.data(), rgb.size()),
       SPECTRUM512_INVALID_ARGUMENT},
      {"short picture buffer",
       spectrum512_render(p.get(), SPECTRUM512_ST, rgb.data(), rgb.size() - 1),
       SPECTRUM512_BUFFER_TOO_SMALL},
      {"row past the picture",
       spectrum512_render_row(p.get(), SPECTRUM512_ST, 200, rgb.data(), rgb.size()),
       SPECTRUM512_INVALID_ARGUMENT},
      {"short row buffer",
       spectrum512_render_row(p.get(), SPECTRUM512_STE, 5, rgb.data(), SPECTRUM512_ROW_BYTES - 1),
       SPECTRUM512_BUFFER_TOO_SMALL},
      {"short numbers", spectrum512_get_colour_numbers(p.get(), numbers.data(), numbers.size() - 1),
       SPECTRUM512_BUFFER_TOO_SMALL},
      {"short words", spectrum512_get_colour_words(p.get(), words.data(), words.size() - 1),
       SPECTRUM512_BUFFER_TOO_SMALL},
      {"numbers from null", spectrum512_set_colour_numbers(p.get(), nullptr, numbers.size()),
       SPECTRUM512_INVALID_ARGUMENT},
      {"write null",
       spectrum512_write(nullptr, SPECTRUM512_COMPRESSED, file.data(), file.size(), &written),
       SPECTRUM512_INVALID_ARGUMENT},
      {"unknown form", spectrum512_write(p.get(), bad_form, file.data(), file.size(), &written),
       SPECTRUM512_INVALID_ARGUMENT},
      {"write without a length",
       spectrum512_write(p.get(), SPECTRUM512_UNCOMPRESSED, file.data(), file.size(), nullptr),
       SPECTRUM512_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status, c.expected) << c.name;
  EXPECT_EQ(out, nullptr);
  // A colour number above 15 anywhere refuses the whole set.
  ASSERT_EQ(spectrum512_get_colour_numbers(p.get(), numbers.data(), numbers.size()),
            SPECTRUM512_OK);
  auto wrong = numbers;
  wrong[5000] = 16;
  EXPECT_EQ(spectrum512_set_colour_numbers(p.get(), wrong.data(), wrong.size()),
            SPECTRUM512_INVALID_ARGUMENT);
  std::vector<std::uint8_t> after(SPECTRUM512_PIXELS);
  spectrum512_get_colour_numbers(p.get(), after.data(), after.size());
  EXPECT_TRUE(after == numbers);
  // A buffer too small for the file is told so, with nothing written.
  EXPECT_EQ(spectrum512_write(p.get(), SPECTRUM512_UNCOMPRESSED, file.data(),
                              SPECTRUM512_UNCOMPRESSED_BYTES - 1, &written),
            SPECTRUM512_BUFFER_TOO_SMALL);
  EXPECT_EQ(written, 0U);
}

TEST(CInterface, StatusesHaveTextsAndTheVersionIsTheHeaders) {
  const std::pair<int, std::string> texts[] = {
      {SPECTRUM512_OK, "no error"},
      {SPECTRUM512_NOT_A_PICTURE, "not a Spectrum picture"},
      {SPECTRUM512_OUT_OF_MEMORY, "out of memory"},
      {SPECTRUM512_INVALID_ARGUMENT, "invalid argument"},
      {SPECTRUM512_BUFFER_TOO_SMALL, "buffer too small"},
      {SPECTRUM512_IMAGE_TOO_LARGE, "image too large"},
      {-1, "unknown status"},
      {99, "unknown status"},
  };
  for (const auto& [status, text] : texts) EXPECT_EQ(spectrum512_status_text(status), text);
  EXPECT_EQ(spectrum512_version(), 10000U);
  EXPECT_EQ(SPECTRUM512_VERSION, 10000);
}

TEST(CInterface, APictureMadeThroughItsNumbersAndWordsIsWrittenAndReadBack) {
  spectrum512_picture* made = nullptr;
  ASSERT_EQ(spectrum512_create(&made), SPECTRUM512_OK);
  const owned_picture p(made);
  std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES, 0xEE);
  ASSERT_EQ(spectrum512_render(p.get(), SPECTRUM512_STE, rgb.data(), rgb.size()), SPECTRUM512_OK);
  EXPECT_TRUE(rgb == std::vector<std::uint8_t>(SPECTRUM512_RGB_BYTES, 0))
      << "a new picture is black";
  EXPECT_EQ(spectrum512_default_reading(p.get()), SPECTRUM512_ST);

  std::vector<std::uint8_t> numbers(SPECTRUM512_PIXELS);
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<std::uint8_t>(i % 7);
  std::vector<std::uint16_t> words(SPECTRUM512_COLOUR_WORDS);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint16_t>(i * 37 % 0x778);
  ASSERT_EQ(spectrum512_set_colour_numbers(p.get(), numbers.data(), numbers.size()),
            SPECTRUM512_OK);
  ASSERT_EQ(spectrum512_set_colour_words(p.get(), words.data(), words.size()), SPECTRUM512_OK);
  // Scan line 0 holds no picture: what was set there reads back as 0.
  std::fill_n(numbers.begin(), 320, 0);
  std::fill_n(words.begin(), 48, 0);
  std::vector<std::uint8_t> numbers_back(SPECTRUM512_PIXELS);
  std::vector<std::uint16_t> words_back(SPECTRUM512_COLOUR_WORDS);
  spectrum512_get_colour_numbers(p.get(), numbers_back.data(), numbers_back.size());
  spectrum512_get_colour_words(p.get(), words_back.data(), words_back.size());
  EXPECT_TRUE(numbers_back == numbers);
  EXPECT_TRUE(words_back == words);

  for (const int form : {SPECTRUM512_COMPRESSED, SPECTRUM512_UNCOMPRESSED}) {
    SCOPED_TRACE(form);
    std::vector<std::uint8_t> file(SPECTRUM512_LONGEST_FILE);
    std::size_t written = 0;
    ASSERT_EQ(spectrum512_write(p.get(), form, file.data(), file.size(), &written), SPECTRUM512_OK);
    file.resize(written);
    spectrum512_decode_info info{};
    const owned_picture back = decoded(file, &info);
    EXPECT_EQ(info.form, form);
    EXPECT_EQ(info.outcome, SPECTRUM512_COMPLETE);
    spectrum512_get_colour_numbers(back.get(), numbers_back.data(), numbers_back.size());
    spectrum512_get_colour_words(back.get(), words_back.data(), words_back.size());
    EXPECT_TRUE(numbers_back == numbers);
    auto stored = words;
    // The compressed form never stores colour 15 of a palette.
    if (form == SPECTRUM512_COMPRESSED) {
      for (std::size_t i = 15; i < stored.size(); i += 16) stored[i] = 0;
    }
    EXPECT_TRUE(words_back == stored);
  }
}

// The other direction through the C interface: an image of any size and
// stride becomes a picture, the same every time; a picture's own pixels come
// back exactly; misuse is a status.
TEST(CInterface, EncodesAnImageIntoAPictureAndAPicturesOwnPixelsExactly) {
  // A decoded picture's 8-bit pixels, rows padded to a stride of 1,000 bytes.
  const auto file = spc_writer::write_uncompressed(fixtures::random_picture(41));
  const owned_picture source = decoded(file, nullptr);
  std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES);
  ASSERT_EQ(spectrum512_render(source.get(), SPECTRUM512_STE, rgb.data(), rgb.size()),
            SPECTRUM512_OK);
  constexpr std::size_t kStride = 1000;
  std::vector<std::uint8_t> padded(kStride * 200, 0xAB);
  for (std::size_t y = 0; y < 200; ++y) {
    std::copy_n(rgb.begin() + static_cast<std::ptrdiff_t>(y * 960), 960,
                padded.begin() + static_cast<std::ptrdiff_t>(y * kStride));
  }
  spectrum512_encode_options options{};
  options.reading = SPECTRUM512_STE;
  options.form = SPECTRUM512_UNCOMPRESSED;
  spectrum512_picture* made = nullptr;
  ASSERT_EQ(spectrum512_encode(padded.data(), 320, 200, kStride, &options, &made), SPECTRUM512_OK);
  const owned_picture encoded(made);
  std::vector<std::uint8_t> back(SPECTRUM512_RGB_BYTES);
  spectrum512_render(encoded.get(), SPECTRUM512_STE, back.data(), back.size());
  EXPECT_TRUE(back == rgb);

  // Another size, the defaults: the same bytes every time.
  std::vector<std::uint8_t> small(50 * 30 * 3);
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::uint8_t> files[2];
  for (auto& written : files) {
    spectrum512_picture* p = nullptr;
    ASSERT_EQ(spectrum512_encode(small.data(), 50, 30, 150, nullptr, &p), SPECTRUM512_OK);
    written.resize(SPECTRUM512_LONGEST_FILE);
    std::size_t length = 0;
    EXPECT_EQ(spectrum512_write(p, SPECTRUM512_COMPRESSED, written.data(), written.size(), &length),
              SPECTRUM512_OK);
    written.resize(length);
    spectrum512_free(p);
  }
  EXPECT_EQ(files[0], files[1]);
}

TEST(CInterface, RefusesAnImageItCannotEncodeWithAStatus) {
  const std::vector<std::uint8_t> rgb(64 * 3, 100);
  spectrum512_picture* picture = reinterpret_cast<spectrum512_picture*>(&picture);
  const auto encode_with = [&](unsigned width, unsigned height, std::size_t stride,
                               spectrum512_encode_options options) {
    const int status = spectrum512_encode(rgb.data(), width, height, stride, &options, &picture);
    EXPECT_EQ(picture, nullptr);
    return status;
  };
  EXPECT_EQ(encode_with(0, 4, 48, {}), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(encode_with(16, 0, 48, {}), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(encode_with(16, 4, 47, {}), SPECTRUM512_INVALID_ARGUMENT)
      << "a stride shorter than a row";
  EXPECT_EQ(encode_with(16, 4, 48, {7, 0, 0, 0}), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(encode_with(16, 4, 48, {0, 2, 0, 0}), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(encode_with(16, 4, 48, {0, 0, 2, 0}), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(encode_with(16, 4, 48, {0, 0, 0, 2}), SPECTRUM512_INVALID_ARGUMENT);
  // Sides whose product passes the limit, refused before their pixels are read.
  EXPECT_EQ(encode_with(65536, 65536, 3 * 65536, {}), SPECTRUM512_IMAGE_TOO_LARGE);
  EXPECT_EQ(encode_with(8193, 8192, 3 * 8193, {}), SPECTRUM512_IMAGE_TOO_LARGE);
  EXPECT_EQ(spectrum512_encode(nullptr, 4, 4, 12, nullptr, &picture), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(spectrum512_encode(rgb.data(), 4, 4, 12, nullptr, nullptr),
            SPECTRUM512_INVALID_ARGUMENT);
}

}  // namespace
