// Scaling down for thumbnails, on small images whose averages are worked out
// by hand: the output size, whole and fractional coverage, rounding, and when
// the scaled image keeps its maximum value.
#include "converter/scaling.h"

#include <gtest/gtest.h>

#include <vector>

using namespace spectrum512;

namespace {

struct source_image {
  image_size size;
  std::uint32_t maxval;
  std::vector<rgb_pixel> pixels;  // row-major
};

rgb_pixel grey(std::uint32_t v) {
  return {v, v, v};
}

std::optional<scaled_image> scale(const source_image& image, std::size_t box) {
  return scale_down(image.size, image.maxval, box, [&](std::size_t r, std::span<rgb_pixel> row) {
    ASSERT_EQ(row.size(), image.size.columns);
    for (std::size_t c = 0; c < row.size(); ++c) row[c] = image.pixels[r * row.size() + c];
  });
}

TEST(SizeInBox, KeepsTheShapeAndNeverScalesUp) {
  struct Case {
    image_size source;
    std::size_t box;
    image_size expected;
  };
  const Case cases[] = {
      {{320, 200}, 128, {128, 80}},  {{320, 200}, 256, {256, 160}},
      {{320, 200}, 100, {100, 63}},  // 62.5 rounds up
      {{320, 200}, 16, {16, 10}},    {{320, 200}, 319, {319, 199}},
      {{320, 200}, 320, {320, 200}}, {{320, 200}, 5000, {320, 200}},
      {{200, 320}, 100, {63, 100}},  // a tall image fits by its height
      {{4, 3}, 2, {2, 2}},           // 1.5 rounds up
      {{3, 2}, 2, {2, 1}},           // 1.33 rounds down
      {{9, 1}, 2, {2, 1}},           // never a side of 0
      {{5, 5}, 3, {3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source.columns << "x" << c.source.rows << " in " << c.box);
    const auto size = size_in_box(c.source, c.box);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, c.expected);
  }
}

TEST(SizeInBox, RefusesWhatIsNoImage) {
  EXPECT_FALSE(size_in_box({0, 200}, 128));
  EXPECT_FALSE(size_in_box({320, 0}, 128));
  EXPECT_FALSE(size_in_box({320, 200}, 0));
  EXPECT_FALSE(size_in_box({kLargestScaledSide + 1, 200}, 128));
  EXPECT_FALSE(size_in_box({200, kLargestScaledSide + 1}, 128));
  EXPECT_TRUE(size_in_box({kLargestScaledSide, kLargestScaledSide}, 128));
}

TEST(ScaleDown, AveragesA2x2BoxRoundingHalvesUp) {
  const source_image image{{2, 2}, 255, {{0, 10, 1}, {100, 10, 2}, {200, 10, 1}, {255, 11, 2}}};
  const auto scaled = scale(image, 1);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(scaled->size, (image_size{1, 1}));
  EXPECT_EQ(scaled->maxval, 255U);
  // 555 / 4 = 138.75, 41 / 4 = 10.25, 6 / 4 = 1.5.
  EXPECT_EQ(scaled->pixels, (std::vector<rgb_pixel>{{139, 10, 2}}));
}

TEST(ScaleDown, TakesWholePixelsWhenTheFactorIsWhole) {
  // 4x2 into 2x1: each output pixel is one 2x2 block, nothing of its neighbour.
  const source_image image{{4, 2},
                           255,
                           {grey(0), grey(40), grey(200), grey(200),  //
                            grey(80), grey(120), grey(0), grey(0)}};
  const auto scaled = scale(image, 2);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(scaled->size, (image_size{2, 1}));
  EXPECT_EQ(scaled->pixels, (std::vector<rgb_pixel>{grey(60), grey(100)}));
}

TEST(ScaleDown, WeighsPixelsByTheExactPartThatEachOutputPixelCovers) {
  // Across: 3 pixels into 2, so the middle one counts half for each side:
  // (30·2 + 90) / 3 = 50 and (90 + 240·2) / 3 = 190.
  const source_image row{{3, 1}, 255, {{30, 0, 3}, {90, 0, 0}, {240, 0, 0}}};
  const auto across = scale(row, 2);
  ASSERT_TRUE(across.has_value());
  EXPECT_EQ(across->size, (image_size{2, 1}));
  EXPECT_EQ(across->pixels, (std::vector<rgb_pixel>{{50, 0, 2}, {190, 0, 0}}));

  // Down, the same three samples in a column.
  const source_image column{{1, 3}, 255, {grey(30), grey(90), grey(240)}};
  const auto down = scale(column, 2);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->size, (image_size{1, 2}));
  EXPECT_EQ(down->pixels, (std::vector<rgb_pixel>{grey(50), grey(190)}));

  // Both ways: of 3x3 into 2x2, the corner counts 4/9 for its output pixel,
  // an edge pixel 2/9 for each of two, the centre 1/9 for all four.
  const auto one_lit = [](std::size_t lit) {
    source_image image{{3, 3}, 255, std::vector<rgb_pixel>(9)};
    image.pixels[lit] = grey(180);
    return image;
  };
  struct Case {
    std::size_t lit;
    std::vector<rgb_pixel> expected;
  };
  const Case cases[] = {
      {0, {grey(80), grey(0), grey(0), grey(0)}},
      {1, {grey(40), grey(40), grey(0), grey(0)}},
      {4, {grey(20), grey(20), grey(20), grey(20)}},
      {8, {grey(0), grey(0), grey(0), grey(80)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lit);
    const auto scaled = scale(one_lit(c.lit), 2);
    ASSERT_TRUE(scaled.has_value());
    EXPECT_EQ(scaled->size, (image_size{2, 2}));
    EXPECT_EQ(scaled->pixels, c.expected);
  }
}

TEST(ScaleDown, KeepsTheMaxvalOnlyWhenEveryAverageIsOneOfItsLevels) {
  // The 3-bit levels widen to 0 36 73 109 146 182 219 255.
  struct Case {
    const char* name;
    std::vector<rgb_pixel> pixels;  // 4x1, scaled to 2x1
    std::uint32_t maxval;
    std::vector<rgb_pixel> expected;
  };
  const Case cases[] = {
      {"flat areas", {grey(7), grey(7), grey(2), grey(2)}, 7, {grey(7), grey(2)}},
      // (36 + 109) / 2 = 72.5 rounds to 73, which is level 2.
      {"an average on a level", {grey(1), grey(3), grey(0), grey(0)}, 7, {grey(2), grey(0)}},
      // (0 + 255) / 2 = 127.5 rounds to 128, between levels: the whole image
      // takes 8-bit samples, the flat pixel too.
      {"an average between levels",
       {grey(7), grey(7), grey(0), grey(7)},
       255,
       {grey(255), grey(128)}},
      {"one channel between levels",
       {{7, 0, 5}, {7, 0, 5}, {0, 0, 0}, {0, 1, 0}},
       255,
       {{255, 0, 182}, {0, 18, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scaled = scale({{4, 1}, 7, c.pixels}, 2);
    ASSERT_TRUE(scaled.has_value());
    EXPECT_EQ(scaled->size, (image_size{2, 1}));
    EXPECT_EQ(scaled->maxval, c.maxval);
    EXPECT_EQ(scaled->pixels, c.expected);
  }
}

TEST(ScaleDown, LeavesAnImageThatFitsAsItIs) {
  const source_image image{{3, 2}, 7, {grey(0), {1, 2, 3}, grey(7), grey(4), {7, 0, 6}, grey(5)}};
  const auto scaled = scale(image, 3);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(scaled->size, image.size);
  EXPECT_EQ(scaled->maxval, 7U);
  EXPECT_EQ(scaled->pixels, image.pixels);
}

TEST(ScaleDown, AsksForEachRowOnceInOrder) {
  std::vector<std::size_t> asked;
  const auto scaled =
      scale_down({4, 5}, 7, 2, [&](std::size_t r, std::span<rgb_pixel>) { asked.push_back(r); });
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(ScaleDown, RefusesWhatIsNoImage) {
  const source_image fine{{2, 1}, 7, {grey(7), grey(0)}};
  EXPECT_TRUE(scale(fine, 1));
  EXPECT_FALSE(scale({{2, 1}, 7, {grey(8), grey(0)}}, 1)) << "a sample above maxval";
  EXPECT_FALSE(scale({{2, 1}, 7, {{0, 0, 8}, grey(0)}}, 1)) << "a blue sample above maxval";
  EXPECT_FALSE(scale({{2, 1}, 0, {grey(0), grey(0)}}, 1)) << "maxval 0";
  EXPECT_FALSE(scale({{2, 1}, 256, {grey(0), grey(0)}}, 1)) << "maxval 256";
  EXPECT_FALSE(scale(fine, 0)) << "a box of 0";
  EXPECT_FALSE(scale({{0, 1}, 7, {}}, 1)) << "no columns";
}

}  // namespace
