// Fitting images of other sizes to the screen: where the picture lands,
// what is letterboxed or cropped, and what the samples become.
#include "spectrum512/resample.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

using namespace spectrum512;

namespace {

constexpr std::size_t kWidth = 320;
constexpr std::size_t kHeight = 200;
using image = std::vector<std::uint8_t>;

struct rgb {
  std::uint8_t red, green, blue;
  friend bool operator==(const rgb&, const rgb&) = default;
};

image filled(std::size_t width, std::size_t height, rgb colour) {
  image out(width * height * 3);
  for (std::size_t i = 0; i < width * height; ++i) {
    out[3 * i] = colour.red;
    out[3 * i + 1] = colour.green;
    out[3 * i + 2] = colour.blue;
  }
  return out;
}

rgb pixel(const image& screen, std::size_t x, std::size_t y) {
  const std::size_t at = (y * kWidth + x) * 3;
  return {screen[at], screen[at + 1], screen[at + 2]};
}

image fit(const image& source, std::size_t width, std::size_t height, fit_mode mode) {
  image screen(kEncodeSamples, 7);
  EXPECT_EQ(fit_image(source, width, height, mode,
                      std::span<std::uint8_t, kEncodeSamples>(screen.data(), kEncodeSamples)),
            fit_status::ok);
  return screen;
}

// The columns and rows of the screen that show the image, the rest black.
struct region {
  std::size_t left, top, right, bottom;  // right and bottom exclusive
};

void expect_region(const image& screen, region r, rgb inside) {
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      const rgb expected = in ? inside : rgb{0, 0, 0};
      ASSERT_EQ(pixel(screen, x, y), expected) << "at " << x << ", " << y;
    }
  }
}

TEST(FitImage, TakesAScreenSizedImageAsItIs) {
  image source(kEncodeSamples);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<std::uint8_t>(i * 31 % 256);
  for (const fit_mode mode : {fit_mode::contain, fit_mode::fill}) {
    EXPECT_EQ(fit(source, kWidth, kHeight, mode), source);
  }
}

TEST(FitImage, LetterboxesOnBlackWithTheShapeKept) {
  const rgb colour{200, 100, 50};
  struct letterbox_case {
    std::size_t width, height;
    region shown;
  };
  const letterbox_case cases[] = {
      {100, 100, {60, 0, 260, 200}},  // square: bars left and right
      {1, 1, {60, 0, 260, 200}},      // one pixel, enlarged to the square
      {640, 100, {0, 75, 320, 125}},  // wide: bars above and below
      {1000, 10, {0, 98, 320, 101}},  // 3.2 rows, rounded to 3, the odd row after
      {160, 101, {1, 0, 318, 200}},   // 316.8 columns rounded to 317
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    expect_region(fit(filled(c.width, c.height, colour), c.width, c.height, fit_mode::contain),
                  c.shown, colour);
  }
}

TEST(FitImage, AveragesTheAreaEachPixelCoversWhenShrinking) {
  // 640 × 400 to 320 × 200: each screen pixel is the mean of a 2 × 2 block,
  // rounded to the nearest level.
  image source(640 * 400 * 3);
  for (std::size_t y = 0; y < 400; ++y) {
    for (std::size_t x = 0; x < 640; ++x) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        source[(y * 640 + x) * 3 + ch] = static_cast<std::uint8_t>((x * 3 + y * 5 + ch * 40) % 256);
      }
    }
  }
  const image screen = fit(source, 640, 400, fit_mode::contain);
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        unsigned sum = 0;
        for (std::size_t dy = 0; dy < 2; ++dy) {
          for (std::size_t dx = 0; dx < 2; ++dx)
            sum += source[((2 * y + dy) * 640 + 2 * x + dx) * 3 + ch];
        }
        ASSERT_EQ(screen[(y * kWidth + x) * 3 + ch], (sum + 2) / 4) << x << ", " << y << ", " << ch;
      }
    }
  }
}

TEST(FitImage, EnlargesThroughTheSourceSamples) {
  // A ramp along a 160-pixel row, doubled: Catmull-Rom passes through the
  // samples and is exact on straight lines, so the result is the ramp at
  // twice the resolution, between the samples as well as on them.
  image source(160 * 100 * 3);
  for (std::size_t y = 0; y < 100; ++y) {
    for (std::size_t x = 0; x < 160; ++x) {
      for (std::size_t ch = 0; ch < 3; ++ch)
        source[(y * 160 + x) * 3 + ch] = static_cast<std::uint8_t>(x);
    }
  }
  const image screen = fit(source, 160, 100, fit_mode::contain);
  for (std::size_t x = 2; x + 2 < kWidth; ++x) {
    // Screen pixel x is centred on source position (x + 0.5) / 2 − 0.5.
    const double expected = (static_cast<double>(x) + 0.5) / 2 - 0.5;
    EXPECT_NEAR(pixel(screen, x, 57).red, expected, 0.5) << "column " << x;
  }
}

TEST(FitImage, FillCropsEvenlyFromBothSides) {
  // 640 × 200: the screen shows columns 160 to 479 as they are.
  image source(640 * 200 * 3);
  for (std::size_t y = 0; y < 200; ++y) {
    for (std::size_t x = 0; x < 640; ++x) {
      source[(y * 640 + x) * 3] = static_cast<std::uint8_t>(x / 4);
      source[(y * 640 + x) * 3 + 1] = static_cast<std::uint8_t>(y);
      source[(y * 640 + x) * 3 + 2] = static_cast<std::uint8_t>(x % 7);
    }
  }
  const image wide = fit(source, 640, 200, fit_mode::fill);
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      const std::size_t at = (y * 640 + x + 160) * 3;
      const rgb expected{source[at], source[at + 1], source[at + 2]};
      ASSERT_EQ(pixel(wide, x, y), expected) << x << ", " << y;
    }
  }
  // A tall image fills the width, and nothing is black.
  const image tall = fit(filled(100, 300, {9, 8, 7}), 100, 300, fit_mode::fill);
  expect_region(tall, {0, 0, kWidth, kHeight}, rgb{9, 8, 7});
}

TEST(FitImage, RefusesWhatItCannotFit) {
  image screen(kEncodeSamples, 7);
  const image before = screen;
  const auto into = std::span<std::uint8_t, kEncodeSamples>(screen.data(), kEncodeSamples);
  const image small(3 * 10 * 10);
  EXPECT_EQ(fit_image(small, 0, 10, fit_mode::contain, into), fit_status::empty);
  EXPECT_EQ(fit_image(small, 10, 0, fit_mode::fill, into), fit_status::empty);
  EXPECT_EQ(fit_image(small, 10, 11, fit_mode::contain, into), fit_status::short_buffer);
  // Refused on its size alone, before its samples are looked at.
  EXPECT_EQ(fit_image(small, 8193, 8192, fit_mode::contain, into), fit_status::too_large);
  EXPECT_EQ(fit_image(small, std::size_t{1} << 40, std::size_t{1} << 40, fit_mode::contain, into),
            fit_status::too_large);
  EXPECT_EQ(screen, before);
}

}  // namespace

namespace {

// A caller's rows with bytes of its own between them (a canvas, a pixbuf
// with a wider rowstride): those bytes are never read, and the rows give
// what the same rows packed give, whichever pass runs first (wide, tall,
// enlarged, cropped).
TEST(FitImage, ReadsAStridedBufferWhereItIs) {
  struct size {
    std::size_t width, height;
  };
  constexpr std::array<size, 6> kSizes = {
      {{320, 200}, {1000, 37}, {37, 1000}, {7, 5}, {641, 401}, {1, 900}}};
  constexpr std::size_t kGap = 5;
  for (const size s : kSizes) {
    for (const fit_mode mode : {fit_mode::contain, fit_mode::fill}) {
      SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
      image packed(s.width * s.height * 3);
      for (std::size_t i = 0; i < packed.size(); ++i) {
        packed[i] = static_cast<std::uint8_t>(i * 2654435761U >> 13);
      }
      const std::size_t stride = s.width * 3 + kGap;
      // The gap holds full intensity, which any read of it would show; the
      // last row has none after it.
      image strided((s.height - 1) * stride + s.width * 3, 255);
      for (std::size_t y = 0; y < s.height; ++y) {
        std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(y * s.width * 3), s.width * 3,
                    strided.begin() + static_cast<std::ptrdiff_t>(y * stride));
      }
      image screen(kEncodeSamples, 7);
      ASSERT_EQ(fit_image(strided, s.width, s.height, stride, mode,
                          std::span<std::uint8_t, kEncodeSamples>(screen)),
                fit_status::ok);
      EXPECT_EQ(screen, fit(packed, s.width, s.height, mode));
      strided.pop_back();
      EXPECT_EQ(fit_image(strided, s.width, s.height, stride, mode,
                          std::span<std::uint8_t, kEncodeSamples>(screen)),
                fit_status::short_buffer);
    }
  }
}

}  // namespace
