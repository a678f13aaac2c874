/*
 * Builds small image files whose headers promise far more than their bytes hold. The PNM headers
 * claim a 2^25-pixel row of 16-bit samples, one PNG claims 8,192 × 4,096 RGBA pixels behind a cut
 * deflate stream, and other PNGs are padded with compressed text chunks. PNG chunks are framed by
 * hand, and zlib supplies deflate and CRC-32.
 */
#include "tests/support/hostile_images.h"

#include <zlib.h>

#include <array>
#include <string_view>

namespace hostile {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kColourRgb = 2;
constexpr std::uint8_t kColourRgba = 6;

void put32(bytes& out, std::uint32_t value) {
  // Writes the most significant byte first, the order PNG uses for lengths, sizes and CRCs.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk: its length, type, data and the CRC of type and data.
void chunk(bytes& out, std::string_view type, const bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // start is taken after the length is written, because the CRC covers type and data but not the
  // length.
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = ::crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<std::uint32_t>(crc));
}

bytes header(std::uint32_t width, std::uint32_t height, std::uint8_t colour, bool interlaced) {
  bytes data;
  put32(data, width);
  put32(data, height);
  // These are the IHDR fields after width and height: bit depth 8, the colour type, compression
  // and filter method 0, and the interlace flag.
  data.insert(data.end(), {8, colour, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  return data;
}

bytes deflated(const bytes& data) {
  uLongf size = ::compressBound(static_cast<uLong>(data.size()));
  bytes out(size);
  ::compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
  out.resize(size);
  return out;
}

bytes pnm_claim(std::string_view magic, std::size_t channels) {
  constexpr std::size_t kClaimedWidth = std::size_t{1} << 25;
  const std::string head =
      std::string(magic) + "\n" + std::to_string(kClaimedWidth) + " 1\n65535\n";
  bytes file(head.begin(), head.end());
  // Only whole pixels of 2-byte samples fit in 1,024 bytes: with 3 channels, 1024 / 6 = 170 pixels
  // take 1,020 bytes; with 1 channel, 512 pixels take 1,024.
  file.resize(file.size() + 1024 / (2 * channels) * 2 * channels, 0x80);
  return file;
}

}  // namespace

bytes wide_ppm() {
  return pnm_claim("P6", 3);
}
bytes wide_pgm() {
  return pnm_claim("P5", 1);
}

bytes interlaced_png_claim() {
  constexpr std::uint32_t kWidth = 8192;
  constexpr std::uint32_t kHeight = 4096;
  bytes file(kSignature.begin(), kSignature.end());
  chunk(file, "IHDR", header(kWidth, kHeight, kColourRgba, true));
  // The first pass's first rows, each a filter byte and 1,024 pixels of 0;
  // the stream is cut there, with no end.
  bytes rows(4 * (1 + kWidth / 8 * 4), 0);
  // rows holds 4 × (1 + 8192 / 8 × 4) = 4 × 4,097 = 16,388 zero bytes, which deflate to a short
  // stream.
  bytes stream = deflated(rows);
  stream.resize(stream.size() - 4);  // no Adler-32: the stream goes on
  chunk(file, "IDAT", stream);
  return file;
}

bytes png_with_text(std::size_t chunks, std::size_t text_bytes) {
  bytes file(kSignature.begin(), kSignature.end());
  chunk(file, "IHDR", header(1, 1, kColourRgb, false));
  bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};  // keyword, NUL, method 0
  // Every chunk shares one deflated body, so each chunk adds only the compressed size to the file
  // while inflating to text_bytes.
  const bytes body = deflated(bytes(text_bytes, 'x'));
  text.insert(text.end(), body.begin(), body.end());
  for (std::size_t i = 0; i < chunks; ++i) chunk(file, "zTXt", text);
  // This is a single row: filter byte 0, then the pixel.
  chunk(file, "IDAT", deflated({0, 10, 20, 30}));
  chunk(file, "IEND", {});
  return file;
}

std::vector<image_file> every_image() {
  return {{"wide.ppm", wide_ppm()},
          {"wide.pgm", wide_pgm()},
          {"interlaced.png", interlaced_png_claim()},
          // About 400 KB of chunks that would inflate to 400 MB of text.
          {"text.png", png_with_text(400, 1000000)}};
}

}  // namespace hostile
