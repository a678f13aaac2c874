// The uncompressed form: exactly 51,104 bytes with no signature, the screen
// as the machine holds it followed by all 48 colour words of every scan line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "converter/screen_model.h"
#include "portable_map/portable_map.h"

// Bytes 0 to 31,999: screen_bytes as they stand (scan line 0 is unused and
// may hold anything, often zeros or the text "5BIT"). Bytes 32,000 on: for
// each scan line 1 to 199, colours 0 to 15 of palettes 0, 1 and 2, one
// big-endian colour word each. Colour 15 is stored like the others, and
// pictures paint with it.
inline constexpr std::size_t kUncompressedPaletteBytes = (kRows - 1) * kPaletteEntries * 2;
inline constexpr std::size_t kUncompressedBytes = kScreenBytes + kUncompressedPaletteBytes;
static_assert(kUncompressedBytes == 51104);

// The picture of a whole uncompressed file. Scan line 0 stays black.
std::unique_ptr<spectrum_picture> decode_uncompressed(
    std::span<const std::uint8_t, kUncompressedBytes> file);

// Reads the rest of an input whose first bytes, `start` (at most two), have
// been read already, and decodes it when the whole input is exactly
// kUncompressedBytes long. Returns null, having read at most one byte past
// that length, when it is not.
std::unique_ptr<spectrum_picture> read_uncompressed_picture(pm_input& input,
                                                            std::span<const std::uint8_t> start);
