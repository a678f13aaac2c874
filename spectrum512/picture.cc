#include "spectrum512/picture.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace spectrum512 {

void spectrum_picture::set_screen(std::span<const std::uint8_t, kScreenBytes> bytes) {
  std::copy(bytes.begin(), bytes.end(), screen_bytes_.begin());
  settle_screen();
}

void spectrum_picture::settle_screen() {
  std::fill_n(screen_bytes_.begin(), kBytesPerRow, std::uint8_t{0});
  for (std::size_t i = 0; i < kScreenWords; ++i) {
    screen_words_[i] =
        static_cast<std::uint16_t>(screen_bytes_[2 * i] << 8 | screen_bytes_[2 * i + 1]);
  }
}

namespace {

// The byte of bitplane `plane` that holds the pixel at column x of scan line
// y, and the pixel's bit in it: the group's words are 8 bytes apart, each
// high byte first, leftmost pixel in the top bit.
struct pixel_place {
  std::size_t byte;
  std::uint8_t bit;
};

pixel_place place_of(std::size_t x, std::size_t y, std::size_t plane) {
  assert(x < static_cast<std::size_t>(kColumns) && y < static_cast<std::size_t>(kRows));
  return {y * kBytesPerRow + (x / kPixelsPerGroup) * kPlanes * 2 + plane * 2 + (x % 16) / 8,
          static_cast<std::uint8_t>(0x80U >> (x % 8))};
}

}  // namespace

std::uint8_t spectrum_picture::colour_number(std::size_t x, std::size_t y) const {
  unsigned number = 0;
  for (std::size_t plane = 0; plane < kPlanes; ++plane) {
    const pixel_place at = place_of(x, y, plane);
    if ((screen_bytes_[at.byte] & at.bit) != 0) number |= 1U << plane;
  }
  return static_cast<std::uint8_t>(number);
}

void spectrum_picture::set_colour_number(std::size_t x, std::size_t y, std::uint8_t number) {
  for (std::size_t plane = 0; plane < kPlanes; ++plane) {
    const pixel_place at = place_of(x, y, plane);
    const auto byte = screen_bytes_[at.byte];
    set_screen_byte(at.byte, static_cast<std::uint8_t>(
                                 ((number >> plane) & 1U) != 0 ? byte | at.bit : byte & ~at.bit));
  }
}

bool stores_ste_colours(const spectrum_picture& picture) {
  for (const auto& words : picture.line_palettes) {
    for (const std::uint16_t word : words) {
      if ((word & kSteBits) != 0) return true;
    }
  }
  return false;
}

colour_reading default_reading(const spectrum_picture& picture) {
  return stores_ste_colours(picture) ? colour_reading::ste : colour_reading::st;
}

namespace {

// Where each colour number moves on to the next palette: palette 1 from its
// switch column, palette 2 from 160 columns later, in column order.
struct palette_switch {
  int column;
  std::size_t colour;
  std::size_t entry;
};

constexpr auto kPaletteSwitches = [] {
  std::array<palette_switch, 2 * kColoursPerPalette> switches{};
  for (std::size_t c = 0; c < kColoursPerPalette; ++c) {
    const int column = palette_switch_column(static_cast<int>(c));
    switches[2 * c] = {column, c, kColoursPerPalette + c};
    switches[2 * c + 1] = {column + 160, c, 2 * kColoursPerPalette + c};
  }
  std::sort(switches.begin(), switches.end(),
            [](const palette_switch& a, const palette_switch& b) { return a.column < b.column; });
  return switches;
}();
// Every switch lies inside the row and after column 0, so all are applied.
static_assert(kPaletteSwitches.front().column > 0 && kPaletteSwitches.back().column < kColumns);

// Each column applies at most one switch, so a single test per pixel finds them all.
constexpr bool at_most_one_switch_a_column() {
  for (std::size_t i = 1; i < kPaletteSwitches.size(); ++i) {
    if (kPaletteSwitches[i].column == kPaletteSwitches[i - 1].column) return false;
  }
  return true;
}
static_assert(at_most_one_switch_a_column());

// The colour numbers of eight pixels at once: kSpread[p][b] places bit
// 7 − k of byte b (pixel k, leftmost first) at bit p of byte k of the result,
// so that OR-ing the spreads of the four bitplanes' bytes gives the eight
// colour numbers as bytes, in the order of the pixels in memory.
constexpr auto kSpread = [] {
  std::array<std::array<std::uint64_t, 256>, kPlanes> table{};
  for (std::size_t plane = 0; plane < kPlanes; ++plane) {
    for (std::uint64_t byte = 0; byte < 256; ++byte) {
      for (unsigned pixel = 0; pixel < 8; ++pixel) {
        const unsigned lane = std::endian::native == std::endian::little ? pixel : 7 - pixel;
        table[plane][byte] |= ((byte >> (7 - pixel)) & 1U) << (8 * lane + plane);
      }
    }
  }
  return table;
}();

// The colour rule for one scan line: `colours` are the line's 48 entries as
// whatever the output takes, and put(x, colour) stores column x.
template <typename Colour, typename Put>
[[gnu::always_inline]] inline void apply_colour_rule(
    const spectrum_picture& picture, std::size_t r,
    const std::array<Colour, kPaletteEntries>& colours, Put put) {
  // The colour that each colour number takes at the current column.
  std::array<Colour, kColoursPerPalette> colour_of{};
  std::copy_n(colours.begin(), kColoursPerPalette, colour_of.begin());
  std::size_t next_switch = 0;
  for (std::size_t group = 0; group < kGroupsPerRow; ++group) {
    // r < kRows, so the group's four words lie inside the screen.
    const std::uint16_t* words = &picture.screen_words()[r * kWordsPerRow + kPlanes * group];
    // The colour numbers of the group's 16 pixels, each below 16: the high
    // byte of a word holds the left eight.
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    for (std::size_t plane = 0; plane < kPlanes; ++plane) {
      left |= kSpread[plane][words[plane] >> 8];
      right |= kSpread[plane][words[plane] & 0xFFU];
    }
    std::array<std::uint8_t, kPixelsPerGroup> numbers;
    std::memcpy(numbers.data(), &left, sizeof left);
    std::memcpy(numbers.data() + sizeof left, &right, sizeof right);
    for (std::size_t k = 0; k < kPixelsPerGroup; ++k) {
      const std::size_t x = kPixelsPerGroup * group + k;
      if (next_switch < kPaletteSwitches.size() &&
          static_cast<std::size_t>(kPaletteSwitches[next_switch].column) == x) {
        const palette_switch& change = kPaletteSwitches[next_switch++];
        colour_of[change.colour] = colours[change.entry];
      }
      put(x, colour_of[numbers[k]]);
    }
  }
}

// Scan line 0 holds no picture, whatever its words say.
std::span<const std::uint16_t, kPaletteEntries> shown_words(const spectrum_picture& picture,
                                                            std::size_t r) {
  static constexpr std::array<std::uint16_t, kPaletteEntries> kBlack{};
  return r == 0 ? std::span(kBlack) : std::span(picture.line_palettes[r]);
}

}  // namespace

void render_row(const spectrum_picture& picture, colour_reading reading, std::size_t r,
                std::span<rgb_pixel, kColumns> row) {
  assert(r < kRows);
  std::array<rgb_pixel, kPaletteEntries> colours;
  const auto words = shown_words(picture, r);
  std::transform(words.begin(), words.end(), colours.begin(),
                 [reading](std::uint16_t word) { return colour_from_word(word, reading); });
  apply_colour_rule(picture, r, colours,
                    [&](std::size_t x, const rgb_pixel& colour) { row[x] = colour; });
}

void render_row_entries(const spectrum_picture& picture, colour_reading reading, std::size_t r,
                        std::span<std::uint8_t, kColumns> entries,
                        std::span<rgb_pixel, kPaletteEntries> colours) {
  assert(r < kRows);
  const auto words = shown_words(picture, r);
  std::transform(words.begin(), words.end(), colours.begin(),
                 [reading](std::uint16_t word) { return colour_from_word(word, reading); });
  constexpr auto kEntries = [] {
    std::array<std::uint8_t, kPaletteEntries> entry{};
    for (std::size_t e = 0; e < entry.size(); ++e) entry[e] = static_cast<std::uint8_t>(e);
    return entry;
  }();
  std::uint8_t* const out = entries.data();
  apply_colour_rule(picture, r, kEntries,
                    [out](std::size_t x, std::uint8_t entry) { out[x] = entry; });
}

namespace {

// A row of 8-bit samples, `Samples` a pixel: red, green, blue, then 255s.
template <std::size_t Samples>
void render_row_samples(const spectrum_picture& picture, colour_reading reading, std::size_t r,
                        std::span<std::uint8_t, kColumns * Samples> row) {
  assert(r < kRows);
  using pixel8 = std::array<std::uint8_t, Samples>;
  const std::uint32_t maxval = max_sample(reading);
  std::array<pixel8, kPaletteEntries> colours;
  const auto words = shown_words(picture, r);
  std::transform(words.begin(), words.end(), colours.begin(), [&](std::uint16_t word) {
    const rgb_pixel levels = colour_from_word(word, reading);
    pixel8 colour;
    colour.fill(0xFF);
    colour[0] = static_cast<std::uint8_t>(widen_level(levels.red, maxval));
    colour[1] = static_cast<std::uint8_t>(widen_level(levels.green, maxval));
    colour[2] = static_cast<std::uint8_t>(widen_level(levels.blue, maxval));
    return colour;
  });
  apply_colour_rule(picture, r, colours, [&](std::size_t x, const pixel8& colour) {
    // x < kColumns, so its samples lie inside the row.
    std::memcpy(&row[Samples * x], colour.data(), Samples);
  });
}

}  // namespace

void render_row_rgb8(const spectrum_picture& picture, colour_reading reading, std::size_t r,
                     std::span<std::uint8_t, kRowSamples> row) {
  render_row_samples<kChannels>(picture, reading, r, row);
}

void render_row_rgba8(const spectrum_picture& picture, colour_reading reading, std::size_t r,
                      std::span<std::uint8_t, kRgbaRowSamples> row) {
  render_row_samples<4>(picture, reading, r, row);
}

void render_rgb8(const spectrum_picture& picture, colour_reading reading,
                 std::span<std::uint8_t, kImageSamples> rgb) {
  for (std::size_t r = 0; r < kRows; ++r) {
    render_row_rgb8(picture, reading, r, rgb.subspan(r * kRowSamples).first<kRowSamples>());
  }
}

}  // namespace spectrum512
