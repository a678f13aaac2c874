// The encoder: from an 8-bit RGB image of the screen's size to the colour
// numbers and colour words of a Spectrum 512 picture that shows it as
// closely as the format allows.
//
// A scan line whose colours some Spectrum picture can show exactly comes
// out exactly: the colours of each line are first fitted to the colour rule
// by a search, and only a line with no exact fit is approximated. So a
// decoded picture encodes to itself, and one edited on a few lines keeps
// every other line as it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "spectrum512/picture.h"

namespace spectrum512 {

enum class dither_method {
  // Every pixel takes the nearest colour its column allows.
  none,
  // Error diffusion refined by a search that lowers the error as the eye
  // sees it, through a Gaussian of one pixel, together with each line's
  // palettes.
  best,
  // Plain serpentine Floyd–Steinberg onto each line's palettes, as they are
  // fitted to the colours it wants: the first pass of best alone.
  diffusion,
  // An 8 × 8 Bayer matrix: each pixel's colour is the one nearest to its
  // own plus the matrix's offset there, so that a colour always looks the
  // same wherever it stands and from picture to picture.
  ordered,
};

// Strengths of the dithering, in percent of the error spread (diffusion),
// of the matrix's reach (ordered) or of the blurred error against the
// plain one (best). 0 is the same as no dithering.
inline constexpr int kFullStrength = 100;

struct encode_options {
  colour_reading reading = colour_reading::st;
  dither_method dither = dither_method::best;
  picture_form form = picture_form::compressed;
  int strength = kFullStrength;  // 0 to kFullStrength; others are held to it
};

inline constexpr std::size_t kEncodeColumns = 320;
inline constexpr std::size_t kEncodeRows = 200;
inline constexpr std::size_t kEncodeSamples = kEncodeColumns * kEncodeRows * 3;

// The picture as colour numbers (0 to 15, row by row) and colour words (48
// a scan line, entry 16·p + k being colour k of palette p). Scan line 0 is
// all zeros: the format shows it black. An entry that no pixel shows is 0,
// and in the compressed form entries 15, 31 and 47 are always 0.
struct encoded_screen {
  std::array<std::array<std::uint8_t, kEncodeColumns>, kEncodeRows> colour_numbers{};
  std::array<std::array<std::uint16_t, kPaletteEntries>, kEncodeRows> line_palettes{};
};

// Encodes 320 × 200 pixels of 8-bit red, green and blue, row by row. Scan
// line 0 of the image is ignored. The same image and options always give
// the same result.
encoded_screen encode_screen(std::span<const std::uint8_t, kEncodeSamples> rgb,
                             const encode_options& options);

// The picture that an encoded screen describes. Throws std::bad_alloc.
std::unique_ptr<spectrum_picture> picture_of(const encoded_screen& screen);

}  // namespace spectrum512
