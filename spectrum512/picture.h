// The picture value of the library's C++ side: the screen as the Atari ST's
// low resolution holds it, the colour words of every scan line's three
// palettes as they were stored, the two readings of a colour word, and the
// colour rule that turns them into pixels. The format itself is described
// at the top of spectrum512.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum512/rgb_pixel.h"

namespace spectrum512 {

inline constexpr int kColumns = 320;
inline constexpr int kRows = 200;

inline constexpr std::size_t kPlanes = 4;
inline constexpr std::size_t kPixelsPerGroup = 16;  // one word of each bitplane
inline constexpr std::size_t kGroupsPerRow = kColumns / kPixelsPerGroup;
inline constexpr std::size_t kBytesPerRow = kGroupsPerRow * kPlanes * 2;
inline constexpr std::size_t kWordsPerRow = kBytesPerRow / 2;
inline constexpr std::size_t kScreenBytes = kBytesPerRow * kRows;
inline constexpr std::size_t kScreenWords = kScreenBytes / 2;
static_assert(kBytesPerRow == 160 && kScreenBytes == 32000);

inline constexpr std::size_t kColoursPerPalette = 16;
inline constexpr std::size_t kPalettesPerRow = 3;
inline constexpr std::size_t kPaletteEntries = kColoursPerPalette * kPalettesPerRow;
inline constexpr std::size_t kChannels = 3;
inline constexpr std::size_t kRowSamples = kColumns * kChannels;
inline constexpr std::size_t kImageSamples = kRowSamples * kRows;

using screen_byte_array = std::array<std::uint8_t, kScreenBytes>;
using screen_word_array = std::array<std::uint16_t, kScreenWords>;
using palette_table = std::array<std::array<std::uint16_t, kPaletteEntries>, kRows>;

// One picture. It starts all zero: a screen of colour number 0 and colour
// words of 0, which are black in either reading, so whatever a reader does
// not store shows black. The screen's words always follow its bytes: they
// change together, through this type alone.
class spectrum_picture {
 public:
  // Scan line r occupies bytes 160·r to 160·r + 159; group g of a line is
  // the four bitplane words at byte 8·g of it, each high byte first.
  const screen_byte_array& screen_bytes() const { return screen_bytes_; }
  // Word i is screen_bytes[2i] · 256 + screen_bytes[2i + 1].
  const screen_word_array& screen_words() const { return screen_words_; }

  // Byte `position` (below kScreenBytes) of the screen. Scan line 0 holds no
  // picture: a position on it is dropped.
  void set_screen_byte(std::size_t position, std::uint8_t value) {
    if (position < kBytesPerRow || position >= kScreenBytes) return;
    screen_bytes_[position] = value;
    const std::size_t high = position & ~std::size_t{1};
    screen_words_[position / 2] =
        static_cast<std::uint16_t>(screen_bytes_[high] << 8 | screen_bytes_[high + 1]);
  }
  // The whole screen; scan line 0 is dropped.
  void set_screen(std::span<const std::uint8_t, kScreenBytes> bytes);

  // The screen's bytes for a decoder that writes many of them, in any order:
  // while the writer lives they may be written freely, and when it ends
  // scan line 0 is cleared and the words follow the bytes again.
  class screen_writer {
   public:
    explicit screen_writer(spectrum_picture& picture) : picture_(picture) {}
    ~screen_writer() { picture_.settle_screen(); }
    screen_writer(const screen_writer&) = delete;
    screen_writer& operator=(const screen_writer&) = delete;

    std::span<std::uint8_t, kScreenBytes> bytes() { return picture_.screen_bytes_; }

   private:
    spectrum_picture& picture_;
  };

  // The colour number (0 to 15) of the pixel at column x (below kColumns)
  // of scan line y (below kRows), from its four bitplanes.
  std::uint8_t colour_number(std::size_t x, std::size_t y) const;
  // Sets it; the low four bits of `number` count, and scan line 0 is dropped.
  void set_colour_number(std::size_t x, std::size_t y, std::uint8_t number);

  // Entry 16·p + k of row r is the colour word of colour k of palette p of
  // scan line r, as it was stored. Row 0 is never shown.
  palette_table line_palettes{};

 private:
  // Clears scan line 0 and makes every word of the bytes.
  void settle_screen();

  screen_byte_array screen_bytes_{};
  screen_word_array screen_words_{};
};

// The format's two forms of a file. The compressed form stores colour 15 of
// no palette (it shows black); the uncompressed one stores all 48 entries
// of every scan line, colour 15 included.
enum class picture_form { compressed, uncompressed };

// How a colour word's three nibbles (red in bits 8 to 11, green 4 to 7, blue
// 0 to 3) become levels. The ST has three bits a channel, the nibble's low
// three. The STE added a fourth, bit 3 of the nibble, as its least
// significant bit, so that pictures for the ST look the same on it.
enum class colour_reading { st, ste };

inline constexpr std::uint32_t kStMaxSample = 7;
inline constexpr std::uint32_t kSteMaxSample = 15;
inline constexpr std::uint32_t kFullIntensity = 255;

constexpr std::uint32_t max_sample(colour_reading reading) {
  return reading == colour_reading::st ? kStMaxSample : kSteMaxSample;
}

// The bits that only the STE shows: bit 3 of each nibble.
inline constexpr std::uint16_t kSteBits = 0x0888;

constexpr std::uint32_t level_of_nibble(std::uint32_t nibble, colour_reading reading) {
  const std::uint32_t st = nibble & 7U;
  return reading == colour_reading::st ? st : st << 1 | (nibble >> 3 & 1U);
}

constexpr rgb_pixel colour_from_word(std::uint16_t word, colour_reading reading) {
  return {level_of_nibble(word >> 8 & 0xFU, reading), level_of_nibble(word >> 4 & 0xFU, reading),
          level_of_nibble(word & 0xFU, reading)};
}

// A level of 0 to `maxval` (1 to 255) as an 8-bit sample, round(v · 255 /
// maxval), so that every level keeps its exact place between black and full
// intensity: the ST's 0, 36, 73, …, 255 and the STE's 17 · v. Every widening
// to 8 bits, here and in the image writers, is this one.
constexpr std::uint32_t widen_level(std::uint32_t level, std::uint32_t maxval) {
  return (level * kFullIntensity + maxval / 2) / maxval;
}
static_assert(widen_level(3, kStMaxSample) == 109 && widen_level(5, kSteMaxSample) == 85);

// Whether a colour word the picture stores sets a bit that only the STE
// shows. Words that were not stored are 0 and set none.
bool stores_ste_colours(const spectrum_picture& picture);

// The reading a picture is shown in when the user asks for none: the STE's
// for a picture that stores STE colours, so that it looks as it was made to
// look, and the ST's otherwise.
colour_reading default_reading(const spectrum_picture& picture);

// The column from which colour number c is taken from palette 1; palette 2
// begins 160 columns further on.
constexpr int palette_switch_column(int c) {
  return c % 2 == 0 ? 10 * c + 1 : 10 * c - 5;
}

// Fills `row` with the colours of scan line r (below kRows) in the given
// reading, as its own levels (0 to max_sample(reading)). Scan line 0 is black.
void render_row(const spectrum_picture& picture, colour_reading reading, std::size_t r,
                std::span<rgb_pixel, kColumns> row);

// The same as the palette entry (0 to 47) each pixel takes, `entries`, and
// the colours of the 48 entries, `colours` (all black on scan line 0): the
// pixel at x is colours[entries[x]].
void render_row_entries(const spectrum_picture& picture, colour_reading reading, std::size_t r,
                        std::span<std::uint8_t, kColumns> entries,
                        std::span<rgb_pixel, kPaletteEntries> colours);

// The same as 8-bit red, green and blue samples, widen_level of each level.
void render_row_rgb8(const spectrum_picture& picture, colour_reading reading, std::size_t r,
                     std::span<std::uint8_t, kRowSamples> row);

// The same with a fourth sample of 255 a pixel, opaque: the layout of a
// canvas's ImageData and of images with alpha, filled as directly as RGB.
inline constexpr std::size_t kRgbaRowSamples = kColumns * 4;
void render_row_rgba8(const spectrum_picture& picture, colour_reading reading, std::size_t r,
                      std::span<std::uint8_t, kRgbaRowSamples> row);

// Every row so, top to bottom.
void render_rgb8(const spectrum_picture& picture, colour_reading reading,
                 std::span<std::uint8_t, kImageSamples> rgb);

}  // namespace spectrum512
