// The uncompressed form: 51,104 bytes with no signature, the screen as the
// machine holds it followed by all 48 colour words of every scan line, and
// perhaps the padding of a file transfer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum512/memory_reader.h"
#include "spectrum512/picture.h"

namespace spectrum512 {

// Bytes 0 to 31,999: the screen as it stands (scan line 0 is unused and may
// hold anything, often zeros or the text "5BIT"). Bytes 32,000 on: for each
// scan line 1 to 199, colours 0 to 15 of palettes 0, 1 and 2, one big-endian
// colour word each. Colour 15 is stored like the others, and pictures paint
// with it.
inline constexpr std::size_t kUncompressedPaletteBytes = (kRows - 1) * kPaletteEntries * 2;
inline constexpr std::size_t kUncompressedBytes = kScreenBytes + kUncompressedPaletteBytes;
static_assert(kUncompressedBytes == 51104);

// File transfers of the period (XMODEM and its kin) sent whole blocks of 128
// bytes and padded the last with 0x00 or with 0x1A, the CP/M end-of-file
// byte: 51,104 bytes came out as 51,200.
inline constexpr std::size_t kTransferBlock = 128;
inline constexpr std::size_t kLongestPadding =
    (kUncompressedBytes + kTransferBlock - 1) / kTransferBlock * kTransferBlock -
    kUncompressedBytes;
static_assert(kLongestPadding == 96);
inline constexpr std::array<std::uint8_t, 2> kPaddingBytes = {0x00, 0x1A};

// Reads the rest of an input whose first bytes, `start` (at most two), have
// been read already, into `picture`, which starts zero. True when the whole
// input is an uncompressed picture: exactly kUncompressedBytes long, or
// followed by 1 to kLongestPadding bytes that are all the same padding
// byte. It reads at most one byte past the longest padding. Scan line 0
// stays black.
bool read_uncompressed_picture(memory_reader& input, std::span<const std::uint8_t> start,
                               spectrum_picture& picture);

}  // namespace spectrum512
