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
#include "tests/test_paths.h"

namespace {

using fixtures::as_string;

// Lets unique_ptr hand pictures back to the library's own free.
struct picture_deleter {
  void operator()(spectrum512_picture* picture) const { spectrum512_free(picture); }
};
using owned_picture = std::unique_ptr<spectrum512_picture, picture_deleter>;

// A failed decode is recorded as a test failure. The handle then holds whatever the call left in
// picture, null unless the call set it.
owned_picture decoded(const std::vector<std::uint8_t>& file, spectrum512_decode_info* info) {
  spectrum512_picture* picture = nullptr;
  EXPECT_EQ(spectrum512_decode(file.data(), file.size(), &picture, info), SPECTRUM512_OK);
  return owned_picture(picture);
}

// The reference's PPM of the picture's own levels, widened to 8 bits.
std::vector<std::uint8_t> expected_rgb(const std::vector<std::uint8_t>& file, bool ste) {
  // ST level l is l × 255 / 7 rounded to nearest: 1 gives 36, 2 gives 73, 7 gives 255.
  constexpr std::array<std::uint8_t, 8> kStLevels = {0, 36, 73, 109, 146, 182, 219, 255};
  // The reference is run with a limit of 1,000,000 in the chosen reading. It gives a PPM whose
  // maximum level is 7 for the ST and 15 for the STE.
  const auto outcome = reference::convert(as_string(file), 1'000'000,
                                          ste ? reference::reading::ste : reference::reading::st);
  EXPECT_TRUE(outcome && outcome->recognised);
  // The header is skipped by its length alone; every byte after it is one channel's level.
  const std::string header = ste ? "P6\n320 200\n15\n" : "P6\n320 200\n7\n";
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = header.size(); i < outcome->image.size(); ++i) {
    const auto level = static_cast<std::uint8_t>(outcome->image[i]);
    // STE levels widen by × 17, so 14 gives 238 and 15 gives 255.
    rgb.push_back(ste ? static_cast<std::uint8_t>(level * 17) : kStLevels.at(level));
  }
  return rgb;
}

TEST(CInterface, DecodesAndRendersBothFormsInBothReadings) {
  // One random picture (seed 31), written in both forms.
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
      // 320 × 200 pixels of three bytes, rows of 960 bytes as the row checks below assume.
      std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES);
      ASSERT_EQ(spectrum512_render(p.get(), reading, rgb.data(), rgb.size()), SPECTRUM512_OK);
      const auto expected = expected_rgb(f.file, ste);
      EXPECT_TRUE(rgb == expected);
      std::vector<std::uint8_t> row(SPECTRUM512_ROW_BYTES);
      // The first row, the first row the bitmap fills, a middle row and the last row.
      for (const unsigned r : {0U, 1U, 100U, 199U}) {
        ASSERT_EQ(spectrum512_render_row(p.get(), reading, r, row.data(), row.size()),
                  SPECTRUM512_OK);
        // Row r of the whole render starts at r × 960.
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
  // Cut files and a header with no bitmap still give a picture, marked ENDED_EARLY; only empty
  // input and text are refused.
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
    // The out-pointer starts non-null, pointing at itself, so the check below sees whether a
    // refused decode wrote null back.
    spectrum512_picture* picture = reinterpret_cast<spectrum512_picture*>(&picture);
    // The outcome starts at a value no case expects, so the outcome read back was written by the
    // call.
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
  // The information pointer may be null.
  EXPECT_EQ(spectrum512_decode(file.data(), file.size(), &picture, nullptr), SPECTRUM512_OK);
  spectrum512_free(picture);
  // A null pointer with size 0 is empty input, NOT_A_PICTURE. The same null with size 5 is
  // INVALID_ARGUMENT.
  EXPECT_EQ(spectrum512_decode(nullptr, 0, &picture, nullptr), SPECTRUM512_NOT_A_PICTURE);
  EXPECT_EQ(picture, nullptr);
}

// Compares the two fields the tests check, so decode_result can default its own ==.
bool operator==(const spectrum512_decode_info& a, const spectrum512_decode_info& b) {
  return a.form == b.form && a.outcome == b.outcome;
}

// The picture's numbers and words, or nothing when it is no picture.
struct decode_result {
  int status;
  spectrum512_decode_info info;
  // SPECTRUM512_PIXELS colour numbers; left empty when the decode is refused.
  std::vector<std::uint8_t> numbers;
  std::vector<std::uint16_t> words;
  // Two results match only if status, both info fields, every colour number and every colour word
  // agree.
  bool operator==(const decode_result&) const = default;
};

// Decodes size bytes, copies out everything a comparison needs, and frees the picture before
// returning.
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
  // Each start is the first bytes of a file, paired with the length readable_length gives for it.
  // Fewer than 8 bytes that may still be "SP" give 8. "SP" with bytes 4 to 7 read big-endian as
  // 256 gives a 12-byte header, the 256-byte bitmap, up to 127 bytes a last literal reads past it,
  // and the full 19,104-byte palette section. A negative size (0x80 first) counts no bitmap. A
  // start that is not "SP" gives 51,104 + 96 = 51,200.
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
  // A null start with size 0 counts as no bytes.
  EXPECT_EQ(spectrum512_readable_length(nullptr, 0), 8U);

  auto full = fixtures::random_picture(7);
  for (auto& line : full.line_palettes) {
    for (auto& word : line) word |= 1;  // every entry stored
  }
  const spc_writer::bytes palettes = spc_writer::palette_section(full);
  // With every entry stored, the palette section is its full 19,104 bytes, the figure
  // readable_length allows.
  ASSERT_EQ(palettes.size(), 19104U);
  // bitmap_size 2: its one record, a literal of 128 bytes, is read whole.
  spc_writer::bytes overrun = spc_writer::header(2, 0);
  // 0x7F is a literal of 128, so the record ends 127 bytes past bitmap_size 2, the most a record
  // can overrun.
  overrun.push_back(0x7F);
  overrun.insert(overrun.end(), 128, 0x5A);
  overrun.insert(overrun.end(), palettes.begin(), palettes.end());
  const spc_writer::bytes written = spc_writer::write(full);
  // 3,000 bytes that readable_length must not count.
  const spc_writer::bytes tail(3000, 0xA5);
  const auto plus_tail = [&](spc_writer::bytes file) {
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
  };
  // The uncompressed file plus 96 bytes of 0x1A, the longest padding identification accepts.
  spc_writer::bytes padded = spc_writer::write_uncompressed(full);
  padded.insert(padded.end(), 96, 0x1A);
  // Compressed files with a tail (whole, overrun, short by one), the padded uncompressed file, and
  // an uncompressed file with a tail. The last is too long to be uncompressed, so it takes the
  // else branch.
  const spc_writer::bytes files[] = {
      plus_tail(written),
      plus_tail(overrun),
      plus_tail(std::vector(written.begin(), written.end() - 1)),
      padded,
      plus_tail(spc_writer::write_uncompressed(full)),
  };
  for (const auto& file : files) {
    // Only the first 8 bytes go in.
    const std::size_t readable = spectrum512_readable_length(file.data(), 8);
    ASSERT_LE(readable, file.size());
    const decode_result whole = decode_of(file.data(), file.size());
    if (whole.status == SPECTRUM512_OK) {
      // Decoding only the readable prefix must give what the whole file gives, so the figure never
      // leaves out a byte the decoder uses.
      EXPECT_EQ(decode_of(file.data(), readable), whole);
    } else {
      // Too long for the uncompressed form.
      EXPECT_GT(file.size(), readable);
    }
  }
  // The overrun reads to its last byte: the figure is no more than it must be.
  ASSERT_EQ(spectrum512_readable_length(overrun.data(), 8), overrun.size());
  // Losing the overrun's last byte changes the result, so the figure is exact here.
  EXPECT_NE(decode_of(overrun.data(), overrun.size() - 1),
            decode_of(overrun.data(), overrun.size()));
  // The 96 padding bytes are part of an uncompressed file, not an excess.
  EXPECT_EQ(decode_of(padded.data(), padded.size()).status, SPECTRUM512_OK);
}

// Each case makes one call with one bad argument; the array's initialisers run the calls in order,
// and the statuses are checked afterwards.
TEST(CInterface, RefusesEveryMisuseWithAStatusAndChangesNothing) {
  const owned_picture p = decoded(spc_writer::write(fixtures::random_picture(3)), nullptr);
  spectrum512_picture* out = nullptr;
  std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES);
  std::vector<std::uint8_t> numbers(SPECTRUM512_PIXELS);
  std::vector<std::uint16_t> words(SPECTRUM512_COLOUR_WORDS);
  std::vector<std::uint8_t> file(SPECTRUM512_LONGEST_FILE);
  // Starts at 1 so the last check can see the refused write set it to 0.
  std::size_t written = 1;
  // A reading of 2 and a form of 7 are values these calls must refuse.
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
  // The decode from a null buffer must not have set its out-pointer.
  EXPECT_EQ(out, nullptr);
  // A colour number above 15 anywhere refuses the whole set.
  ASSERT_EQ(spectrum512_get_colour_numbers(p.get(), numbers.data(), numbers.size()),
            SPECTRUM512_OK);
  auto wrong = numbers;
  wrong[5000] = 16;
  // One pixel at 16 among 64,000 valid ones refuses the whole call.
  EXPECT_EQ(spectrum512_set_colour_numbers(p.get(), wrong.data(), wrong.size()),
            SPECTRUM512_INVALID_ARGUMENT);
  // Reading back shows the refused set left every pixel as it was.
  std::vector<std::uint8_t> after(SPECTRUM512_PIXELS);
  spectrum512_get_colour_numbers(p.get(), after.data(), after.size());
  EXPECT_TRUE(after == numbers);
  // A buffer too small for the file is told so, with nothing written.
  EXPECT_EQ(spectrum512_write(p.get(), SPECTRUM512_UNCOMPRESSED, file.data(),
                              SPECTRUM512_UNCOMPRESSED_BYTES - 1, &written),
            SPECTRUM512_BUFFER_TOO_SMALL);
  // The refused write reports 0 bytes written.
  EXPECT_EQ(written, 0U);
}

TEST(CInterface, StatusesHaveTextsAndTheVersionIsTheHeaders) {
  // Each status has a fixed text; values outside the known set, negative or large, give "unknown
  // status".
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
  // Version 1.3.0 as major × 10,000 + minor × 100 + patch = 10,300.
  EXPECT_EQ(spectrum512_version(), 10300U);
  EXPECT_EQ(SPECTRUM512_VERSION, 10300);
  EXPECT_STREQ(kProjectVersion, "1.3.0") << "the build reads the header's version";
}

// A created picture gets numbers and words through the C calls, reads them back, then goes out in
// both forms and is decoded again.
TEST(CInterface, APictureMadeThroughItsNumbersAndWordsIsWrittenAndReadBack) {
  spectrum512_picture* made = nullptr;
  ASSERT_EQ(spectrum512_create(&made), SPECTRUM512_OK);
  const owned_picture p(made);
  // Filled with 0xEE so any byte the render leaves alone shows up as non-black.
  std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES, 0xEE);
  ASSERT_EQ(spectrum512_render(p.get(), SPECTRUM512_STE, rgb.data(), rgb.size()), SPECTRUM512_OK);
  EXPECT_TRUE(rgb == std::vector<std::uint8_t>(SPECTRUM512_RGB_BYTES, 0))
      << "a new picture is black";
  // A new picture defaults to the ST reading, unlike the random picture whose words set the STE's
  // bits.
  EXPECT_EQ(spectrum512_default_reading(p.get()), SPECTRUM512_ST);

  std::vector<std::uint8_t> numbers(SPECTRUM512_PIXELS);
  // Numbers 0 to 6 in turn, all within 0 to 15.
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<std::uint8_t>(i % 7);
  std::vector<std::uint16_t> words(SPECTRUM512_COLOUR_WORDS);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint16_t>(i * 37 % 0x778);
  ASSERT_EQ(spectrum512_set_colour_numbers(p.get(), numbers.data(), numbers.size()),
            SPECTRUM512_OK);
  ASSERT_EQ(spectrum512_set_colour_words(p.get(), words.data(), words.size()), SPECTRUM512_OK);
  // Scan line 0 holds no picture: what was set there reads back as 0.
  std::fill_n(numbers.begin(), 320, 0);
  // 48 words a scan line, three palettes of 16, as three_bands lays them out.
  std::fill_n(words.begin(), 48, 0);
  std::vector<std::uint8_t> numbers_back(SPECTRUM512_PIXELS);
  std::vector<std::uint16_t> words_back(SPECTRUM512_COLOUR_WORDS);
  spectrum512_get_colour_numbers(p.get(), numbers_back.data(), numbers_back.size());
  spectrum512_get_colour_words(p.get(), words_back.data(), words_back.size());
  EXPECT_TRUE(numbers_back == numbers);
  EXPECT_TRUE(words_back == words);

  for (const int form : {SPECTRUM512_COMPRESSED, SPECTRUM512_UNCOMPRESSED}) {
    SCOPED_TRACE(form);
    // SPECTRUM512_LONGEST_FILE is large enough for either form.
    std::vector<std::uint8_t> file(SPECTRUM512_LONGEST_FILE);
    std::size_t written = 0;
    ASSERT_EQ(spectrum512_write(p.get(), form, file.data(), file.size(), &written), SPECTRUM512_OK);
    // Trimmed to the length written, so the decode sees only the file.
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
      // Indices 15, 31, 47 and so on: the last entry of each 16-word palette.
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
  // Decoded from the uncompressed form, with no information asked for.
  const owned_picture source = decoded(file, nullptr);
  std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES);
  ASSERT_EQ(spectrum512_render(source.get(), SPECTRUM512_STE, rgb.data(), rgb.size()),
            SPECTRUM512_OK);
  // 40 padding bytes of 0xAB after each 960-byte row, which the encoder must step over.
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
  // A screen-sized image made of a picture's own pixels, so an exact encode can reproduce it.
  ASSERT_EQ(spectrum512_encode(padded.data(), 320, 200, kStride, &options, &made), SPECTRUM512_OK);
  const owned_picture encoded(made);
  std::vector<std::uint8_t> back(SPECTRUM512_RGB_BYTES);
  spectrum512_render(encoded.get(), SPECTRUM512_STE, back.data(), back.size());
  EXPECT_TRUE(back == rgb);

  // Another size, the defaults: the same bytes every time.
  std::vector<std::uint8_t> small(50 * 30 * 3);
  // Byte i is i × 13 mod 256; the stride 150 is 50 × 3, with no padding.
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::uint8_t> files[2];
  for (auto& written : files) {
    spectrum512_picture* p = nullptr;
    // Null options take the defaults.
    ASSERT_EQ(spectrum512_encode(small.data(), 50, 30, 150, nullptr, &p), SPECTRUM512_OK);
    written.resize(SPECTRUM512_LONGEST_FILE);
    std::size_t length = 0;
    EXPECT_EQ(spectrum512_write(p, SPECTRUM512_COMPRESSED, written.data(), written.size(), &length),
              SPECTRUM512_OK);
    written.resize(length);
    spectrum512_free(p);
  }
  // Two encodes of the same input must write byte-identical files.
  EXPECT_EQ(files[0], files[1]);
}

TEST(CInterface, RefusesAnImageItCannotEncodeWithAStatus) {
  // 64 pixels of level 100: enough for the small cases, far too few for the huge sizes.
  const std::vector<std::uint8_t> rgb(64 * 3, 100);
  // The out-pointer starts pointing at itself, so each refusal must write null for the lambda's
  // check to pass.
  spectrum512_picture* picture = reinterpret_cast<spectrum512_picture*>(&picture);
  const auto encode_with = [&](unsigned width, unsigned height, std::size_t stride,
                               spectrum512_encode_options options) {
    const int status = spectrum512_encode(rgb.data(), width, height, stride, &options, &picture);
    EXPECT_EQ(picture, nullptr);
    return status;
  };
  // Zero width, then zero height, then a stride of 47 for 16 pixels of three bytes.
  EXPECT_EQ(encode_with(0, 4, 48, {}), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(encode_with(16, 0, 48, {}), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(encode_with(16, 4, 47, {}), SPECTRUM512_INVALID_ARGUMENT)
      << "a stride shorter than a row";
  // One option field at a time set to a value the call must refuse, the others left at zero.
  EXPECT_EQ(encode_with(16, 4, 48, {7, 0, 0, 0}), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(encode_with(16, 4, 48, {0, 2, 0, 0}), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(encode_with(16, 4, 48, {0, 0, 2, 0}), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(encode_with(16, 4, 48, {0, 0, 0, 2}), SPECTRUM512_INVALID_ARGUMENT);
  // Sides whose product passes the limit, refused before their pixels are read.
  EXPECT_EQ(encode_with(65536, 65536, 3 * 65536, {}), SPECTRUM512_IMAGE_TOO_LARGE);
  // 8,193 × 8,192, one column over a square of 8,192.
  EXPECT_EQ(encode_with(8193, 8192, 3 * 8193, {}), SPECTRUM512_IMAGE_TOO_LARGE);
  // A null image, then a null out-pointer.
  EXPECT_EQ(spectrum512_encode(nullptr, 4, 4, 12, nullptr, &picture), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(spectrum512_encode(rgb.data(), 4, 4, 12, nullptr, nullptr),
            SPECTRUM512_INVALID_ARGUMENT);
}

// The numbers a foreign-function interface writes down: they never change.
static_assert(SPECTRUM512_KIND_COMPRESSED == 0 && SPECTRUM512_KIND_UNCOMPRESSED == 1 &&
              SPECTRUM512_KIND_NOT_A_PICTURE == 2 && SPECTRUM512_KIND_NEED_MORE == 3);
static_assert(SPECTRUM512_LAYOUT_RGB == 0 && SPECTRUM512_LAYOUT_RGBA == 1);
// DITHER and NO_DITHER are the same numbers as BEST and NONE.
static_assert(SPECTRUM512_DITHER_BEST == 0 && SPECTRUM512_DITHER_NONE == 1 &&
              SPECTRUM512_DITHER_DIFFUSION == 2 && SPECTRUM512_DITHER_ORDERED == 3 &&
              SPECTRUM512_DITHER == 0 && SPECTRUM512_NO_DITHER == 1);
// Options are numbered from 1, so 0 and 6 name none; the option test below uses both.
static_assert(SPECTRUM512_OPTION_READING == 1 && SPECTRUM512_OPTION_DITHER == 2 &&
              SPECTRUM512_OPTION_FORM == 3 && SPECTRUM512_OPTION_FIT == 4 &&
              SPECTRUM512_OPTION_DITHER_STRENGTH == 5);

// Returns a copy of bytes with count copies of value appended.
std::vector<std::uint8_t> with(std::vector<std::uint8_t> bytes, std::size_t count,
                               std::uint8_t value) {
  bytes.insert(bytes.end(), count, value);
  return bytes;
}

// What a file's bytes are, by content alone; for each whole file, decoding
// succeeds exactly when identification names a form.
TEST(CInterface, IdentifiesAFileByItsBytes) {
  // 51,104 zero bytes, the length the case below names as the uncompressed length.
  const std::vector<std::uint8_t> screen(51104, 0);
  std::vector<std::uint8_t> signed_screen = screen;
  signed_screen[0] = 'S';
  signed_screen[1] = 'P';
  // Three zeros then two 0x1A: padding of two kinds, refused.
  std::vector<std::uint8_t> mixed = with(with(screen, 3, 0x00), 2, 0x1A);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int kind;
    std::size_t readable;
  } cases[] = {
      {"nothing", {}, SPECTRUM512_KIND_NEED_MORE, 8},
      {"S", {'S'}, SPECTRUM512_KIND_NEED_MORE, 8},
      {"another first byte", {'Q'}, SPECTRUM512_KIND_NEED_MORE, 8},
      {"the signature", {'S', 'P'}, SPECTRUM512_KIND_COMPRESSED, 8},
      {"a header",
       {'S', 'P', 0, 0, 0, 0, 0, 100},
       SPECTRUM512_KIND_COMPRESSED,
       12 + 100 + 127 + 19104},
      {"sp", {'s', 'p', 0, 0}, SPECTRUM512_KIND_NEED_MORE, 51200},
      {"one byte short", std::vector<std::uint8_t>(51103, 0), SPECTRUM512_KIND_NEED_MORE, 51200},
      {"the uncompressed length", screen, SPECTRUM512_KIND_UNCOMPRESSED, 51200},
      {"that length, starting SP", signed_screen, SPECTRUM512_KIND_COMPRESSED, 12 + 127 + 19104},
      {"one zero of padding", with(screen, 1, 0x00), SPECTRUM512_KIND_UNCOMPRESSED, 51200},
      {"a whole block of 0x1A", with(screen, 96, 0x1A), SPECTRUM512_KIND_UNCOMPRESSED, 51200},
      {"padding past the block", with(screen, 97, 0x00), SPECTRUM512_KIND_NOT_A_PICTURE, 51200},
      {"two kinds of padding", mixed, SPECTRUM512_KIND_NOT_A_PICTURE, 51200},
      {"another byte after", with(screen, 1, 'A'), SPECTRUM512_KIND_NOT_A_PICTURE, 51200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at values no case expects, so both fields read back were written by identify.
    spectrum512_identity identity{-1, 1};
    ASSERT_EQ(spectrum512_identify(c.bytes.data(), c.bytes.size(), &identity), SPECTRUM512_OK);
    EXPECT_EQ(identity.kind, c.kind);
    EXPECT_EQ(identity.readable, c.readable);
    spectrum512_picture* picture = nullptr;
    spectrum512_decode_info info{};
    const int status = spectrum512_decode(c.bytes.data(), c.bytes.size(), &picture, &info);
    spectrum512_free(picture);
    // For each whole file, decoding must succeed exactly when identify names a form. Comparing
    // info.form with the kind relies on a form and its kind sharing a number.
    const bool a_form =
        c.kind == SPECTRUM512_KIND_COMPRESSED || c.kind == SPECTRUM512_KIND_UNCOMPRESSED;
    EXPECT_EQ(status, a_form ? SPECTRUM512_OK : SPECTRUM512_NOT_A_PICTURE);
    if (a_form) {
      EXPECT_EQ(info.form, c.kind);
    }
  }
  spectrum512_identity identity{};
  // No bytes at all needs more, like the empty case above.
  EXPECT_EQ(spectrum512_identify(nullptr, 0, &identity), SPECTRUM512_OK);
  EXPECT_EQ(identity.kind, SPECTRUM512_KIND_NEED_MORE);
  // A null pointer with size 5 is a misuse, unlike null with size 0.
  EXPECT_EQ(spectrum512_identify(nullptr, 5, &identity), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(spectrum512_identify("SP", 2, nullptr), SPECTRUM512_INVALID_ARGUMENT);
}

// A picture of colour number 1 everywhere, whose three palettes hold red,
// green and blue at 0x700, 0x070 and 0x007: columns 0 to 4 take palette 0,
// 5 to 164 palette 1 and 165 on palette 2 (x1 = 10 c - 5 for an odd c).
owned_picture three_bands() {
  // Every pixel is colour number 1, and every line's three palettes set only entry 1.
  spectrum512_picture* made = nullptr;
  EXPECT_EQ(spectrum512_create(&made), SPECTRUM512_OK);
  owned_picture picture(made);
  const std::vector<std::uint8_t> numbers(SPECTRUM512_PIXELS, 1);
  std::vector<std::uint16_t> words(SPECTRUM512_COLOUR_WORDS, 0);
  for (std::size_t r = 0; r < 200; ++r) {
    // 48 words a line: entry 1 of palette 0, palette 1 (offset 16) and palette 2 (offset 32).
    words[r * 48 + 1] = 0x700;
    words[r * 48 + 17] = 0x070;
    words[r * 48 + 33] = 0x007;
  }
  EXPECT_EQ(spectrum512_set_colour_numbers(made, numbers.data(), numbers.size()), SPECTRUM512_OK);
  EXPECT_EQ(spectrum512_set_colour_words(made, words.data(), words.size()), SPECTRUM512_OK);
  return picture;
}

TEST(CInterface, RendersIntoACallersRowsInEitherLayout) {
  const owned_picture picture = three_bands();
  // Level 7 is 255 in the ST's reading; in the STE's, nibble 7 is level 14.
  const struct {
    int reading;
    int layout;
    std::size_t stride;
    std::uint8_t full;
  } cases[] = {
      {SPECTRUM512_ST, SPECTRUM512_LAYOUT_RGB, 960, 255},
      {SPECTRUM512_STE, SPECTRUM512_LAYOUT_RGB, 1001, 238},
      {SPECTRUM512_ST, SPECTRUM512_LAYOUT_RGBA, 1280, 255},
      {SPECTRUM512_STE, SPECTRUM512_LAYOUT_RGBA, 1300, 238},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stride);
    const std::size_t pixel = c.layout == SPECTRUM512_LAYOUT_RGBA ? 4 : 3;
    // The buffer needs only 199 whole strides plus the last row's pixels, e.g. 199 × 1001 + 960 =
    // 200,159.
    const std::size_t size = 199 * c.stride + 320 * pixel;
    // Seven bytes of 0xEE past the size, to catch a write beyond the last row.
    std::vector<std::uint8_t> pixels(size + 7, 0xEE);
    ASSERT_EQ(
        spectrum512_render_into(picture.get(), c.reading, c.layout, pixels.data(), c.stride, size),
        SPECTRUM512_OK);
    const auto at = [&](std::size_t x, std::size_t y) {
      const std::uint8_t* p = pixels.data() + y * c.stride + x * pixel;
      return std::vector<std::uint8_t>(p, p + pixel);
    };
    const auto colour = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
      std::vector<std::uint8_t> expected = {r, g, b};
      // The RGBA layout adds an alpha of 255 to every pixel.
      if (pixel == 4) expected.push_back(255);
      return expected;
    };
    const std::uint8_t f = c.full;
    EXPECT_EQ(at(0, 0), colour(0, 0, 0)) << "scan line 0 is black";
    EXPECT_EQ(at(319, 0), colour(0, 0, 0));
    for (const std::size_t y : {std::size_t{1}, std::size_t{100}, std::size_t{199}}) {
      // Columns 4/5 and 164/165 are the palette boundaries from three_bands.
      EXPECT_EQ(at(0, y), colour(f, 0, 0));
      EXPECT_EQ(at(4, y), colour(f, 0, 0));
      EXPECT_EQ(at(5, y), colour(0, f, 0));
      EXPECT_EQ(at(164, y), colour(0, f, 0));
      EXPECT_EQ(at(165, y), colour(0, 0, f));
      EXPECT_EQ(at(319, y), colour(0, 0, f));
    }
    // Bytes between rows and past the last row's pixels are the caller's.
    for (std::size_t y = 0; y < 200; ++y) {
      // The last row's spare bytes run to the buffer's end, covering the seven bytes past size.
      const std::size_t end = y == 199 ? pixels.size() : (y + 1) * c.stride;
      for (std::size_t i = y * c.stride + 320 * pixel; i < end; ++i) {
        ASSERT_EQ(pixels[i], 0xEE) << "row " << y << ", byte " << i;
      }
    }
  }
}

TEST(CInterface, RefusesARenderThatDoesNotFitItsBuffer) {
  const owned_picture picture = three_bands();
  std::vector<std::uint8_t> pixels(1300 * 200);
  const auto render = [&](int reading, int layout, std::size_t stride, std::size_t size) {
    return spectrum512_render_into(picture.get(), reading, layout, pixels.data(), stride, size);
  };
  const std::size_t most = static_cast<std::size_t>(-1);
  // 959 is one byte short of 320 × 3.
  EXPECT_EQ(render(SPECTRUM512_ST, SPECTRUM512_LAYOUT_RGB, 959, pixels.size()),
            SPECTRUM512_INVALID_ARGUMENT);
  // RGBA needs four bytes a pixel, a stride of at least 1,280.
  EXPECT_EQ(render(SPECTRUM512_ST, SPECTRUM512_LAYOUT_RGBA, 1279, pixels.size()),
            SPECTRUM512_INVALID_ARGUMENT)
      << "a stride of four bytes a pixel";
  // Layout 2, then reading 2, neither of which the call accepts.
  EXPECT_EQ(render(SPECTRUM512_ST, 2, 1280, pixels.size()), SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(render(2, SPECTRUM512_LAYOUT_RGB, 960, pixels.size()), SPECTRUM512_INVALID_ARGUMENT);
  // One byte short of 199 strides plus a row.
  EXPECT_EQ(render(SPECTRUM512_ST, SPECTRUM512_LAYOUT_RGB, 960, 199 * 960 + 959),
            SPECTRUM512_BUFFER_TOO_SMALL);
  // Exactly 199 strides plus a row is enough.
  EXPECT_EQ(render(SPECTRUM512_ST, SPECTRUM512_LAYOUT_RGB, 960, 199 * 960 + 960), SPECTRUM512_OK);
  EXPECT_EQ(render(SPECTRUM512_ST, SPECTRUM512_LAYOUT_RGBA, 1300, 199 * 1300 + 1279),
            SPECTRUM512_BUFFER_TOO_SMALL);
  // Strides whose picture could not be counted, let alone held, are refused
  // without wrapping round to a small size.
  EXPECT_EQ(render(SPECTRUM512_ST, SPECTRUM512_LAYOUT_RGB, most / 199 + 1, pixels.size()),
            SPECTRUM512_BUFFER_TOO_SMALL);
  // With SIZE_MAX / 199 + 1, 199 strides overflow size_t; both this and a stride of SIZE_MAX must
  // be BUFFER_TOO_SMALL, not a wrapped small size.
  EXPECT_EQ(render(SPECTRUM512_ST, SPECTRUM512_LAYOUT_RGB, most, most),
            SPECTRUM512_BUFFER_TOO_SMALL);
  // A null picture, then a null pixel buffer.
  EXPECT_EQ(spectrum512_render_into(nullptr, SPECTRUM512_ST, SPECTRUM512_LAYOUT_RGB, pixels.data(),
                                    960, pixels.size()),
            SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(spectrum512_render_into(picture.get(), SPECTRUM512_ST, SPECTRUM512_LAYOUT_RGB, nullptr,
                                    960, pixels.size()),
            SPECTRUM512_INVALID_ARGUMENT);
}

// Lets unique_ptr hand encoders back to the library's own free.
struct encoder_deleter {
  void operator()(spectrum512_encoder* encoder) const { spectrum512_encoder_free(encoder); }
};
using owned_encoder = std::unique_ptr<spectrum512_encoder, encoder_deleter>;

// A failed create is recorded as a test failure; the handle is then null.
owned_encoder new_encoder() {
  spectrum512_encoder* made = nullptr;
  EXPECT_EQ(spectrum512_encoder_create(&made), SPECTRUM512_OK);
  return owned_encoder(made);
}

// The encoded picture's pixel at (x, y) in `reading`.
std::array<std::uint8_t, 3> pixel_of(const spectrum512_picture* picture, int reading, std::size_t x,
                                     std::size_t y) {
  // Renders the whole picture to read one pixel from its 960-byte row.
  std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES);
  EXPECT_EQ(spectrum512_render(picture, reading, rgb.data(), rgb.size()), SPECTRUM512_OK);
  const std::size_t at = y * 960 + x * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

TEST(CInterface, AnEncodersOptionsChangeWhatItEncodes) {
  // A flat colour that the STE shows exactly (level 13 of red is 221, which
  // only the STE's bit gives) and the ST rounds to its nearest, 219.
  std::vector<std::uint8_t> flat(320 * 200 * 3, 0);
  // Red at 221 in every pixel, green and blue at 0.
  for (std::size_t i = 0; i < flat.size(); i += 3) flat[i] = 221;
  // Two pixels side by side, red and blue: contained, with bars above and
  // below; filling the screen, red at the left edge and blue at the right.
  const std::vector<std::uint8_t> pair = {255, 0, 0, 0, 0, 255};
  // Undithered, so that each pixel is the nearest colour.
  const std::pair<int, int> kNone = {SPECTRUM512_OPTION_DITHER, SPECTRUM512_DITHER_NONE};
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> settings;
    const std::vector<std::uint8_t>* image;
    unsigned width, height;
    std::size_t x, y;
    std::array<std::uint8_t, 3> pixel;
  } cases[] = {
      {"the ST by default", {kNone}, &flat, 320, 200, 100, 100, {219, 0, 0}},
      {"STE",
       {{SPECTRUM512_OPTION_READING, SPECTRUM512_STE}},
       &flat,
       320,
       200,
       100,
       100,
       {221, 0, 0}},
      {"STE, then ST again",
       {kNone,
        {SPECTRUM512_OPTION_READING, SPECTRUM512_STE},
        {SPECTRUM512_OPTION_READING, SPECTRUM512_ST}},
       &flat,
       320,
       200,
       100,
       100,
       {219, 0, 0}},
      {"contained", {kNone}, &pair, 2, 1, 100, 10, {0, 0, 0}},
      {"filling",
       {kNone, {SPECTRUM512_OPTION_FIT, SPECTRUM512_FIT_FILL}},
       &pair,
       2,
       1,
       10,
       10,
       {255, 0, 0}},
      {"filling, right",
       {kNone, {SPECTRUM512_OPTION_FIT, SPECTRUM512_FIT_FILL}},
       &pair,
       2,
       1,
       310,
       10,
       {0, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const owned_encoder encoder = new_encoder();
    for (const auto& [option, value] : c.settings) {
      // Settings are applied in order and later ones win, so "STE, then ST again" ends in the ST.
      ASSERT_EQ(spectrum512_encoder_set(encoder.get(), option, value), SPECTRUM512_OK);
    }
    spectrum512_picture* made = nullptr;
    // The stride is exactly width × 3.
    ASSERT_EQ(spectrum512_encoder_encode(encoder.get(), c.image->data(), c.width, c.height,
                                         c.width * 3, &made),
              SPECTRUM512_OK);
    const owned_picture picture(made);
    // Sampled in the picture's own default reading, which follows the reading option: the STE case
    // shows 221.
    EXPECT_EQ(pixel_of(made, spectrum512_default_reading(made), c.x, c.y), c.pixel);
  }
}

// Each option takes its own values alone; a refused setting changes nothing.
// Dithering's other kinds and strengths have numbers and are refused until
// the encoder does them.
TEST(CInterface, AnEncoderRefusesWhatNoOptionTakesAndKeepsItsSettings) {
  const struct {
    int option;
    int value;
    int status;
  } cases[] = {
      {SPECTRUM512_OPTION_READING, SPECTRUM512_STE, SPECTRUM512_OK},
      {SPECTRUM512_OPTION_READING, 2, SPECTRUM512_INVALID_ARGUMENT},
      {SPECTRUM512_OPTION_READING, -1, SPECTRUM512_INVALID_ARGUMENT},
      {SPECTRUM512_OPTION_DITHER, SPECTRUM512_DITHER_BEST, SPECTRUM512_OK},
      {SPECTRUM512_OPTION_DITHER, SPECTRUM512_DITHER_NONE, SPECTRUM512_OK},
      {SPECTRUM512_OPTION_DITHER, SPECTRUM512_DITHER_DIFFUSION, SPECTRUM512_INVALID_ARGUMENT},
      {SPECTRUM512_OPTION_DITHER, SPECTRUM512_DITHER_ORDERED, SPECTRUM512_INVALID_ARGUMENT},
      {SPECTRUM512_OPTION_DITHER, 4, SPECTRUM512_INVALID_ARGUMENT},
      {SPECTRUM512_OPTION_FORM, SPECTRUM512_UNCOMPRESSED, SPECTRUM512_OK},
      {SPECTRUM512_OPTION_FORM, 2, SPECTRUM512_INVALID_ARGUMENT},
      {SPECTRUM512_OPTION_FIT, SPECTRUM512_FIT_FILL, SPECTRUM512_OK},
      {SPECTRUM512_OPTION_FIT, 2, SPECTRUM512_INVALID_ARGUMENT},
      {SPECTRUM512_OPTION_DITHER_STRENGTH, 100, SPECTRUM512_OK},
      {SPECTRUM512_OPTION_DITHER_STRENGTH, 50, SPECTRUM512_INVALID_ARGUMENT},
      {SPECTRUM512_OPTION_DITHER_STRENGTH, 101, SPECTRUM512_INVALID_ARGUMENT},
      {SPECTRUM512_OPTION_DITHER_STRENGTH, -1, SPECTRUM512_INVALID_ARGUMENT},
      {0, 0, SPECTRUM512_INVALID_ARGUMENT},
      {6, 0, SPECTRUM512_INVALID_ARGUMENT},
  };
  // One encoder takes every case in turn. The accepted settings add up, and each refused value
  // must leave the earlier setting in place.
  const owned_encoder encoder = new_encoder();
  for (const auto& c : cases) {
    EXPECT_EQ(spectrum512_encoder_set(encoder.get(), c.option, c.value), c.status)
        << "option " << c.option << ", value " << c.value;
  }
  EXPECT_EQ(spectrum512_encoder_set(nullptr, SPECTRUM512_OPTION_READING, SPECTRUM512_ST),
            SPECTRUM512_INVALID_ARGUMENT);

  // The settings now: STE, no dither, uncompressed, filling, whatever the
  // refused values tried. The old call with the same settings gives the
  // same picture, as both go through one encoder.
  std::vector<std::uint8_t> image(40 * 30 * 3);
  // Byte i is i × 29 mod 256.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 29);
  spectrum512_picture* made = nullptr;
  ASSERT_EQ(spectrum512_encoder_encode(encoder.get(), image.data(), 40, 30, 120, &made),
            SPECTRUM512_OK);
  const owned_picture by_handle(made);
  spectrum512_encode_options options{};
  options.reading = SPECTRUM512_STE;
  options.dither = SPECTRUM512_DITHER_NONE;
  options.form = SPECTRUM512_UNCOMPRESSED;
  options.fit = SPECTRUM512_FIT_FILL;
  // The same four settings given through the options struct.
  ASSERT_EQ(spectrum512_encode(image.data(), 40, 30, 120, &options, &made), SPECTRUM512_OK);
  const owned_picture by_struct(made);
  std::vector<std::uint8_t> a(SPECTRUM512_LONGEST_FILE), b(SPECTRUM512_LONGEST_FILE);
  std::size_t a_length = 0, b_length = 0;
  spectrum512_write(by_handle.get(), SPECTRUM512_UNCOMPRESSED, a.data(), a.size(), &a_length);
  spectrum512_write(by_struct.get(), SPECTRUM512_UNCOMPRESSED, b.data(), b.size(), &b_length);
  // Both pictures must write the same uncompressed file.
  EXPECT_TRUE(a == b);
  // The reading set on the encoder becomes the picture's default.
  EXPECT_EQ(spectrum512_default_reading(by_handle.get()), SPECTRUM512_STE);

  // The out-pointer is again set to its own address, so the refusal must write null.
  made = reinterpret_cast<spectrum512_picture*>(&made);
  EXPECT_EQ(spectrum512_encoder_encode(nullptr, image.data(), 40, 30, 120, &made),
            SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(spectrum512_encoder_create(nullptr), SPECTRUM512_INVALID_ARGUMENT);
  spectrum512_encoder_free(nullptr);
}

// A row's stride counts bytes, three a pixel: a stride of as many bytes as
// the row has pixels is too short, and is told as that before the image's
// size is looked at.
TEST(CInterface, ARowsStrideCountsBytesNotPixels) {
  const std::vector<std::uint8_t> rgb(100 * 3 * 2, 7);
  const owned_encoder encoder = new_encoder();
  spectrum512_picture* made = nullptr;
  // A stride of 100 counts pixels, not bytes: 100 pixels need 300.
  EXPECT_EQ(spectrum512_encoder_encode(encoder.get(), rgb.data(), 100, 2, 100, &made),
            SPECTRUM512_INVALID_ARGUMENT);
  // 299 is one byte short.
  EXPECT_EQ(spectrum512_encoder_encode(encoder.get(), rgb.data(), 100, 2, 299, &made),
            SPECTRUM512_INVALID_ARGUMENT);
  // With a full stride this size gives IMAGE_TOO_LARGE; the short stride must be reported first.
  EXPECT_EQ(spectrum512_encoder_encode(encoder.get(), rgb.data(), 8193, 8192, 8193, &made),
            SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(spectrum512_encode(rgb.data(), 8193, 8192, 8193, nullptr, &made),
            SPECTRUM512_INVALID_ARGUMENT);
  EXPECT_EQ(made, nullptr);
  // A stride of exactly 300 is accepted.
  ASSERT_EQ(spectrum512_encoder_encode(encoder.get(), rgb.data(), 100, 2, 300, &made),
            SPECTRUM512_OK);
  spectrum512_free(made);
}

}  // namespace
