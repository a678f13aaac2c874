// The encoder: pictures that the format can show come back exactly, every
// result keeps to the colour rule and to its form, and flat areas keep
// their colour numbers.
#include "spectrum512/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "spectrum512/picture.h"

using namespace spectrum512;

namespace {

constexpr std::size_t kWidth = 320;
constexpr std::size_t kHeight = 200;
constexpr std::size_t kLineSamples = kWidth * 3;
using image = std::vector<std::uint8_t>;

// 8-bit RGB of a whole picture, as the library renders it.
image render(const spectrum_picture& picture, colour_reading reading) {
  image rgb(kImageSamples, 0);
  render_rgb8(picture, reading, std::span<std::uint8_t, kImageSamples>(rgb));
  return rgb;
}

std::unique_ptr<encoded_screen> encode(const image& rgb, const encode_options& options) {
  return std::make_unique<encoded_screen>(encode_screen(
      std::span<const std::uint8_t, kEncodeSamples>(rgb.data(), kEncodeSamples), options));
}

image render(const encoded_screen& screen, colour_reading reading) {
  return render(*picture_of(screen), reading);
}

// Scan lines 1 to 199 that differ between two images.
std::vector<std::size_t> lines_that_differ(const image& a, const image& b) {
  std::vector<std::size_t> lines;
  for (std::size_t y = 1; y < kHeight; ++y) {
    for (std::size_t i = 0; i < kLineSamples; ++i) {
      if (a[y * kLineSamples + i] != b[y * kLineSamples + i]) {
        lines.push_back(y);
        break;
      }
    }
  }
  return lines;
}

// What a test picture's colour numbers look like.
enum class numbering {
  random,  // every pixel its own random number
  runs,    // runs of a few numbers that drift across the picture, as drawn pictures have
};

// A Spectrum picture of random colour words (all 48 entries, or 45 and
// black for the compressed form, in the reading's bits) and colour numbers.
std::unique_ptr<spectrum_picture> random_picture(std::uint32_t seed, colour_reading reading,
                                                 picture_form form, numbering numbers) {
  std::mt19937 random(seed);
  const std::uint16_t bits = reading == colour_reading::st ? 0x0777 : 0x0FFF;
  auto picture = std::make_unique<spectrum_picture>();
  for (std::size_t y = 1; y < kHeight; ++y) {
    for (std::size_t e = 0; e < kPaletteEntries; ++e) {
      const bool unstored = form == picture_form::compressed && e % 16 == 15;
      picture->line_palettes[y][e] = unstored ? 0 : static_cast<std::uint16_t>(random() & bits);
    }
    for (std::size_t x = 0; x < kWidth; ++x) {
      const auto n =
          numbers == numbering::random ? random() % 16 : (x / 24 + y / 16 + random() % 3) % 16;
      picture->set_colour_number(x, y, static_cast<std::uint8_t>(n));
    }
  }
  return picture;
}

struct round_trip_case {
  colour_reading reading;
  picture_form form;
  dither_method dither;
  numbering numbers;
  std::uint32_t seed;
};

class ExactPictures : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(ExactPictures, ComeBackPixelForPixel) {
  const round_trip_case& c = GetParam();
  const image shown = render(*random_picture(c.seed, c.reading, c.form, c.numbers), c.reading);
  const auto screen = encode(shown, {c.reading, c.dither, c.form});
  EXPECT_EQ(lines_that_differ(shown, render(*screen, c.reading)), std::vector<std::size_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    BothReadingsAndForms, ExactPictures,
    ::testing::Values(round_trip_case{colour_reading::st, picture_form::compressed,
                                      dither_method::best, numbering::random, 1},
                      round_trip_case{colour_reading::st, picture_form::compressed,
                                      dither_method::none, numbering::runs, 2},
                      round_trip_case{colour_reading::st, picture_form::uncompressed,
                                      dither_method::best, numbering::random, 3},
                      round_trip_case{colour_reading::st, picture_form::uncompressed,
                                      dither_method::none, numbering::runs, 4},
                      round_trip_case{colour_reading::ste, picture_form::compressed,
                                      dither_method::best, numbering::random, 5},
                      round_trip_case{colour_reading::ste, picture_form::compressed,
                                      dither_method::none, numbering::runs, 6},
                      round_trip_case{colour_reading::ste, picture_form::uncompressed,
                                      dither_method::best, numbering::random, 7},
                      round_trip_case{colour_reading::ste, picture_form::uncompressed,
                                      dither_method::none, numbering::runs, 8},
                      round_trip_case{colour_reading::st, picture_form::compressed,
                                      dither_method::diffusion, numbering::random, 9},
                      round_trip_case{colour_reading::ste, picture_form::compressed,
                                      dither_method::ordered, numbering::runs, 10}));

TEST(EditedPictures, KeepEveryLineThatWasNotTouched) {
  // Decoded, a few pixels painted over in colours no level gives, and
  // encoded again: only the painted lines may change.
  for (const colour_reading reading : {colour_reading::st, colour_reading::ste}) {
    SCOPED_TRACE(reading == colour_reading::st ? "ST" : "STE");
    image shown =
        render(*random_picture(11, reading, picture_form::compressed, numbering::runs), reading);
    const std::array<std::size_t, 3> edited = {1, 77, 199};
    for (const std::size_t y : edited) {
      for (std::size_t x = 100; x < 104; ++x) {
        shown[y * kLineSamples + 3 * x] = 200;
        shown[y * kLineSamples + 3 * x + 1] = 3;
        shown[y * kLineSamples + 3 * x + 2] = 101;
      }
    }
    for (const dither_method dither : {dither_method::best, dither_method::none}) {
      const image back =
          render(*encode(shown, {reading, dither, picture_form::compressed}), reading);
      for (const std::size_t y : lines_that_differ(shown, back)) {
        EXPECT_TRUE(y == 1 || y == 77 || y == 199) << "line " << y << " changed";
      }
    }
  }
}

// Lines kBandTop to kBandTop + kBandLines − 1 of a picture that no
// Spectrum picture shows: smooth colours off every level, with a little
// noise. The other lines are one colour that both readings show, so that
// only the band is approximated and the tests stay quick under the
// sanitizers.
constexpr std::size_t kBandTop = 88;
constexpr std::size_t kBandLines = 24;

image smooth_picture(std::uint32_t seed) {
  std::mt19937 random(seed);
  image rgb(kEncodeSamples, 0);
  for (std::size_t y = 0; y < kHeight; ++y) {
    const bool band = y >= kBandTop && y < kBandTop + kBandLines;
    for (std::size_t x = 0; x < kWidth; ++x) {
      const std::size_t at = y * kLineSamples + 3 * x;
      rgb[at] = band ? static_cast<std::uint8_t>((x * 255 / 319 + random() % 7) % 256) : 0;
      rgb[at + 1] = band ? static_cast<std::uint8_t>((y * 5 + random() % 7) % 256) : 255;
      rgb[at + 2] =
          band ? static_cast<std::uint8_t>(((x + y) * 255 / 518 + random() % 7) % 256) : 255;
    }
  }
  return rgb;
}

TEST(EncodedScreens, KeepToTheirForm) {
  const image rgb = smooth_picture(21);
  for (const colour_reading reading : {colour_reading::st, colour_reading::ste}) {
    for (const dither_method dither : {dither_method::best, dither_method::none}) {
      for (const picture_form form : {picture_form::compressed, picture_form::uncompressed}) {
        const auto screen = encode(rgb, {reading, dither, form});
        for (std::size_t x = 0; x < kWidth; ++x) ASSERT_EQ(screen->colour_numbers[0][x], 0);
        for (const std::uint16_t word : screen->line_palettes[0]) ASSERT_EQ(word, 0);
        for (std::size_t y = 1; y < kHeight; ++y) {
          for (std::size_t x = 0; x < kWidth; ++x) ASSERT_LT(screen->colour_numbers[y][x], 16);
          for (const std::uint16_t word : screen->line_palettes[y]) {
            // Bits 12 to 15 mean nothing, and the ST reading needs no STE bits.
            ASSERT_EQ(word & (reading == colour_reading::st ? 0xF888 : 0xF000), 0);
          }
          if (form == picture_form::compressed) {
            for (const std::size_t e : {std::size_t{15}, std::size_t{31}, std::size_t{47}})
              ASSERT_EQ(screen->line_palettes[y][e], 0);
          }
        }
      }
    }
  }
}

TEST(EncodedScreens, ComeOutTheSameEveryTime) {
  const image rgb = smooth_picture(22);
  const image other = smooth_picture(23);
  const encode_options options{};
  const auto first = encode(rgb, options);
  encode(other, options);  // nothing carries over from one picture to the next
  const auto second = encode(rgb, options);
  EXPECT_EQ(first->colour_numbers, second->colour_numbers);
  EXPECT_EQ(first->line_palettes, second->line_palettes);
}

TEST(EncodedScreens, IgnoreScanLineZeroOfTheSource) {
  image rgb = smooth_picture(24);
  const auto plain = encode(rgb, {});
  for (std::size_t i = 0; i < kLineSamples; ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  const auto changed = encode(rgb, {});
  EXPECT_EQ(plain->colour_numbers, changed->colour_numbers);
  EXPECT_EQ(plain->line_palettes, changed->line_palettes);
}

TEST(EncodedScreens, ComeCloseToASmoothPicture) {
  // Not a measure of quality (bench/quality does that), only a guard
  // against a result far from its source: the ST's levels are 36 apart, so
  // a mean error of a level or more means something is broken.
  const image rgb = smooth_picture(25);
  for (const dither_method dither : {dither_method::best, dither_method::none,
                                     dither_method::diffusion, dither_method::ordered}) {
    SCOPED_TRACE(static_cast<int>(dither));
    const image back = render(*encode(rgb, {colour_reading::st, dither, picture_form::compressed}),
                              colour_reading::st);
    double error = 0;
    for (std::size_t i = kBandTop * kLineSamples; i < (kBandTop + kBandLines) * kLineSamples; ++i) {
      error += std::abs(static_cast<double>(rgb[i]) - back[i]);
    }
    EXPECT_LT(error / static_cast<double>(kBandLines * kLineSamples), 18.0);
    EXPECT_EQ(lines_that_differ(rgb, back).size(), kBandLines);  // the rest shown exactly
  }
}

// A compressed file stores every colour that is not black, so each one
// stored must be the only way to show some pixel: shown by it, with no
// other entry of its column holding the same colour. The flat lines above
// and below the band are where the exact fit spreads one colour over
// several entries.
TEST(CompressedScreens, StoreOnlyTheColoursThatPixelsNeed) {
  const image rgb = smooth_picture(26);
  for (const colour_reading reading : {colour_reading::st, colour_reading::ste}) {
    for (const dither_method dither : {dither_method::best, dither_method::none}) {
      SCOPED_TRACE(static_cast<int>(reading) * 10 + static_cast<int>(dither));
      const auto screen = encode(rgb, {reading, dither, picture_form::compressed});
      for (std::size_t y = 1; y < kHeight; ++y) {
        const auto& palettes = screen->line_palettes[y];
        // The entry that colour number c shows at column x: palette 0 left
        // of the number's switch column, 1 for the 160 columns from it, 2 after.
        const auto entry = [](std::size_t x, std::size_t c) {
          const auto first = static_cast<std::size_t>(palette_switch_column(static_cast<int>(c)));
          return (x < first ? 0 : x < first + 160 ? 1 : 2) * 16 + c;
        };
        std::array<bool, kPaletteEntries> needed{};
        for (std::size_t x = 0; x < kWidth; ++x) {
          const std::size_t mine = entry(x, screen->colour_numbers[y][x]);
          bool alone = true;
          for (std::size_t c = 0; c < 16; ++c) {
            const std::size_t other = entry(x, c);
            if (other != mine && palettes[other] == palettes[mine]) alone = false;
          }
          if (alone) needed[mine] = true;
        }
        for (std::size_t e = 0; e < kPaletteEntries; ++e) {
          if (palettes[e] != 0) {
            ASSERT_TRUE(needed[e]) << "line " << y << ", entry " << e;
          }
        }
      }
    }
  }
}

// One colour over the whole picture.
image flat_picture(const std::array<std::uint8_t, 3>& colour) {
  image rgb(kEncodeSamples, 0);
  for (std::size_t i = 0; i < kEncodeSamples; ++i) rgb[i] = colour[i % 3];
  return rgb;
}

constexpr std::array<dither_method, 3> kDitherKinds = {
    dither_method::best, dither_method::diffusion, dither_method::ordered};

TEST(DitherKinds, SpreadNothingAtNoStrength) {
  const image rgb = smooth_picture(26);
  for (const colour_reading reading : {colour_reading::st, colour_reading::ste}) {
    const auto none = encode(rgb, {reading, dither_method::none, picture_form::compressed});
    for (const dither_method kind : kDitherKinds) {
      SCOPED_TRACE(static_cast<int>(kind));
      const auto weak = encode(rgb, {reading, kind, picture_form::compressed, 0});
      EXPECT_EQ(weak->colour_numbers, none->colour_numbers);
      EXPECT_EQ(weak->line_palettes, none->line_palettes);
    }
  }
}

TEST(DitherKinds, MixLevelsToAFlatAreasColour) {
  // A colour between the ST's levels in every channel (146 and 182, 73
  // and 109, 36 and 73): dithered, a line mixes the levels around it and
  // the picture's mean comes within a fraction of a level of it; at half
  // strength the mix is still there, but its pixels lie nearer the source.
  const std::array<std::uint8_t, 3> colour = {160, 100, 60};
  const image rgb = flat_picture(colour);
  for (const dither_method kind : kDitherKinds) {
    std::array<double, 2> squared{};  // at full and half strength
    for (const int strength : {100, 50}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " at " + std::to_string(strength));
      const image back =
          render(*encode(rgb, {colour_reading::st, kind, picture_form::compressed, strength}),
                 colour_reading::st);
      std::array<double, 3> mean{};
      std::vector<std::array<std::uint8_t, 3>> seen;
      for (std::size_t y = 1; y < kHeight; ++y) {
        for (std::size_t x = 0; x < kWidth; ++x) {
          const std::size_t at = (y * kWidth + x) * 3;
          const std::array<std::uint8_t, 3> pixel = {back[at], back[at + 1], back[at + 2]};
          for (std::size_t ch = 0; ch < 3; ++ch) {
            mean[ch] += pixel[ch];
            const double d = static_cast<double>(pixel[ch]) - colour[ch];
            squared[strength == 100 ? 0 : 1] += d * d;
          }
          if (std::find(seen.begin(), seen.end(), pixel) == seen.end()) seen.push_back(pixel);
        }
      }
      EXPECT_GE(seen.size(), 2U);
      for (std::size_t ch = 0; ch < 3; ++ch) {
        mean[ch] /= static_cast<double>((kHeight - 1) * kWidth);
        if (strength == 100) {
          EXPECT_NEAR(mean[ch], colour[ch], 3.0) << "channel " << ch;
        }
      }
    }
    EXPECT_LT(squared[1], squared[0]) << "kind " << static_cast<int>(kind);
  }
}

TEST(DitherKinds, OrderedShowsAnAreaAlikeWhateverLiesAboveIt) {
  // Nothing passes from pixel to pixel in the ordered dither, so a flat
  // area looks the same below a busy picture as below more of itself: the
  // pattern of a frame's still parts stays where it was.
  const image flat = flat_picture({160, 100, 60});
  image busy = flat;
  const image smooth = smooth_picture(27);
  std::copy_n(smooth.begin(), 100 * kLineSamples, busy.begin());
  const encode_options ordered{colour_reading::st, dither_method::ordered,
                               picture_form::compressed};
  const image a = render(*encode(flat, ordered), colour_reading::st);
  const image b = render(*encode(busy, ordered), colour_reading::st);
  const auto differ = lines_that_differ(a, b);
  ASSERT_FALSE(differ.empty());
  EXPECT_LT(differ.back(), 100U);
}

struct few_colours_case {
  colour_reading reading;
  picture_form form;
};

class FewColours : public ::testing::TestWithParam<few_colours_case> {};

TEST_P(FewColours, TakeTheirNearestLevelsUndithered) {
  // A band of lines in 12 upright stripes of colours a little off the
  // reading's levels, so that no line is shown exactly; 12 colours fit the
  // colour rule many times over, so every pixel can and should come out at
  // its nearest level, as the approximation's palettes are chosen and
  // searched.
  const few_colours_case& c = GetParam();
  const bool st = c.reading == colour_reading::st;
  const int top = st ? 7 : 15;
  const auto level = [&](int v) { return (v * 255 + top / 2) / top; };
  constexpr std::size_t kStripes = 12;
  constexpr int kOff = 5;  // under half the STE's 17 between levels
  image rgb(kEncodeSamples, 0);
  image nearest(kEncodeSamples, 0);
  for (std::size_t y = kBandTop; y < kBandTop + kBandLines; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      const auto i = static_cast<int>(x * kStripes / kWidth);
      // Twelve distinct colours: the first eight differ in red, the last
      // four in green from them.
      const std::array<int, 3> levels = {i % 8, i / 8 * 4 + i % 4, 7 - i % 8};
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const int v = level(st ? levels[ch] : 2 * levels[ch]);
        const std::size_t at = y * kLineSamples + 3 * x + ch;
        nearest[at] = static_cast<std::uint8_t>(v);
        rgb[at] = static_cast<std::uint8_t>(v < 255 - kOff ? v + kOff : v - kOff);
      }
    }
  }
  const image back = render(*encode(rgb, {c.reading, dither_method::none, c.form}), c.reading);
  for (std::size_t y = kBandTop; y < kBandTop + kBandLines; ++y) {
    for (std::size_t i = 0; i < kLineSamples; ++i) {
      ASSERT_EQ(back[y * kLineSamples + i], nearest[y * kLineSamples + i])
          << "line " << y << " column " << i / 3;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothReadingsAndForms, FewColours,
    ::testing::Values(few_colours_case{colour_reading::st, picture_form::compressed},
                      few_colours_case{colour_reading::st, picture_form::uncompressed},
                      few_colours_case{colour_reading::ste, picture_form::compressed},
                      few_colours_case{colour_reading::ste, picture_form::uncompressed}));

struct flat_case {
  colour_reading reading;
  picture_form form;
  dither_method dither;
  std::array<std::uint8_t, 3> colour;
};

class FlatAreas : public ::testing::TestWithParam<flat_case> {};

TEST_P(FlatAreas, KeepOneColourNumberAlongEachLine) {
  // One colour over the whole picture, a level of the reading or not: every
  // line should show it with a single colour number, so that all its
  // bitplane bytes are equal and run-length encode into a few records.
  const flat_case& c = GetParam();
  image rgb(kEncodeSamples, 0);
  for (std::size_t i = 0; i < kEncodeSamples; ++i) rgb[i] = c.colour[i % 3];
  const auto screen = encode(rgb, {c.reading, c.dither, c.form});
  for (std::size_t y = 1; y < kHeight; ++y) {
    for (std::size_t x = 1; x < kWidth; ++x) {
      ASSERT_EQ(screen->colour_numbers[y][x], screen->colour_numbers[y][0])
          << "line " << y << " column " << x;
    }
    ASSERT_EQ(screen->colour_numbers[y][0], screen->colour_numbers[1][0]) << "line " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    LevelsAndOthers, FlatAreas,
    ::testing::Values(
        flat_case{
            colour_reading::st, picture_form::compressed, dither_method::best, {146, 73, 219}},
        flat_case{
            colour_reading::st, picture_form::uncompressed, dither_method::none, {146, 73, 219}},
        flat_case{
            colour_reading::ste, picture_form::compressed, dither_method::none, {17, 255, 85}},
        flat_case{
            colour_reading::st, picture_form::compressed, dither_method::none, {100, 100, 100}},
        flat_case{colour_reading::st, picture_form::compressed, dither_method::best, {0, 0, 0}}));

TEST(FlatAreas, KeepTheirColourNumberBelowABusyLine) {
  // A flat line below a line of random colour numbers: following the
  // numbers above would keep bytes equal down the picture, but bytes along
  // the line count for more, so the number changes only a few times, where
  // the line above makes another number cheaper for a long way.
  image rgb(kEncodeSamples, 0);
  for (std::size_t i = 0; i < kEncodeSamples; ++i) rgb[i] = 100;
  const image busy =
      render(*random_picture(31, colour_reading::st, picture_form::compressed, numbering::random),
             colour_reading::st);
  constexpr std::size_t kBusy = 50;
  std::copy_n(busy.begin() + kBusy * kLineSamples, kLineSamples,
              rgb.begin() + kBusy * kLineSamples);
  const auto screen =
      encode(rgb, {colour_reading::st, dither_method::none, picture_form::compressed});
  std::size_t changes = 0;
  for (std::size_t x = 1; x < kWidth; ++x) {
    changes += screen->colour_numbers[kBusy + 1][x] != screen->colour_numbers[kBusy + 1][x - 1];
  }
  EXPECT_LE(changes, 4U);
}

struct nudged_case {
  std::uint32_t seed;
  std::size_t most_lines_off;  // of the 199
};

class NudgedPictures : public ::testing::TestWithParam<nudged_case> {};

TEST_P(NudgedPictures, MostlyComeBackAtTheirNearestLevelsUndithered) {
  // A picture the colour rule can show, each pixel taking one of six
  // colour numbers that drift along the line, every sample moved 5 off its
  // level so that no line is shown exactly: undithered, each line's best is
  // the picture itself. Its colours are random, so entries often hold the
  // colour that a pixel wants beyond the columns where they are shown, and
  // two entries must exchange their colours to reach it; a search that
  // moves one entry at a time leaves nearly twice as many lines off.
  const nudged_case& c = GetParam();
  std::mt19937 random(c.seed);
  auto picture = std::make_unique<spectrum_picture>();
  for (std::size_t y = 1; y < kHeight; ++y) {
    for (std::size_t e = 0; e < kPaletteEntries; ++e) {
      // Colour 15 of each palette is black: the compressed form does not store it.
      picture->line_palettes[y][e] =
          e % 16 == 15 ? 0 : static_cast<std::uint16_t>(random() & 0x777);
    }
    for (std::size_t x = 0; x < kWidth; ++x) {
      picture->set_colour_number(x, y, static_cast<std::uint8_t>((x / 20 + random() % 6) % 16));
    }
  }
  const image shown = render(*picture, colour_reading::st);
  image rgb = shown;
  for (std::uint8_t& v : rgb) v = static_cast<std::uint8_t>(v < 250 ? v + 5 : v - 5);
  const image back =
      render(*encode(rgb, {colour_reading::st, dither_method::none, picture_form::compressed}),
             colour_reading::st);
  EXPECT_LE(lines_that_differ(back, shown).size(), c.most_lines_off);
}

INSTANTIATE_TEST_SUITE_P(TwoSeeds, NudgedPictures,
                         ::testing::Values(nudged_case{1, 4}, nudged_case{3, 5}));

}  // namespace
