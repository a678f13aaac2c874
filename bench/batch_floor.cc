// The least a batch to PNG can cost: one process, one thread, a loop that
// reads each picture of a folder, decodes and renders it through the
// library's C API, and writes the PNG file that `spcconv --png -j 1 -d OUT`
// writes of it, byte for byte (a sorted palette at the smallest depth when
// the picture has at most 256 colours, 8-bit RGB otherwise, the sBIT chunk
// of the reading's bits, the rows unfiltered and deflated once by libdeflate
// at level 1). Every buffer and the compressor are made once, before the
// loop. bench/batch_time.sh's batch is measured against it.
//
//   batch_floor IN_DIR OUT_DIR
#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "spectrum512/spectrum512.h"

namespace {

constexpr std::size_t kWidth = SPECTRUM512_WIDTH;
constexpr std::size_t kHeight = SPECTRUM512_HEIGHT;
constexpr std::size_t kPaletteLimit = 256;
constexpr int kQuickLevel = 1;  // png_output/deflate_settings.h's kQuickLevel
constexpr std::uint8_t kColourRgb = 2;
constexpr std::uint8_t kColourPalette = 3;
constexpr int kStBits = 3;
constexpr int kSteBits = 4;
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data,
           std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data, data + size);
  put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// A rendered colour's place among the reading's colours: each 8-bit level
// of the ST's 8 and the STE's 16 has its own high four bits, and the order
// of the places is the order of the colours.
std::size_t place_of(const std::uint8_t* pixel) {
  return static_cast<std::size_t>(pixel[0] >> 4) << 8 |
         static_cast<std::size_t>(pixel[1] >> 4) << 4 | static_cast<std::size_t>(pixel[2] >> 4);
}

struct workspace {
  std::vector<std::uint8_t> file;
  std::array<std::uint8_t, SPECTRUM512_RGB_BYTES> rgb{};
  std::array<int, 4096> number{};
  std::array<std::uint8_t, 4096 * 3> colour_at{};
  std::array<std::uint16_t, kWidth * kHeight> places{};
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> rows = std::vector<std::uint8_t>(kHeight * (1 + 3 * kWidth));
  std::vector<std::uint8_t> idat;
  std::vector<std::uint8_t> png;
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(kQuickLevel);
};

// The PNG file of the rendered picture in `space.rgb`.
void make_png(workspace& space, int bits) {
  // Each pixel's place, and the colour of each place seen, until there are
  // more colours than a palette holds.
  std::fill(space.number.begin(), space.number.end(), -1);
  std::size_t colours = 0;
  for (std::size_t i = 0; i < kWidth * kHeight; ++i) {
    const std::uint8_t* pixel = &space.rgb[3 * i];
    const std::size_t place = place_of(pixel);
    space.places[i] = static_cast<std::uint16_t>(place);
    if (space.number[place] >= 0) continue;
    space.number[place] = 0;
    std::memcpy(&space.colour_at[3 * place], pixel, 3);
    if (++colours > kPaletteLimit) break;
  }
  std::vector<std::uint8_t>& png = space.png;
  png.assign(kSignature.begin(), kSignature.end());
  const bool paletted = colours <= kPaletteLimit;
  int depth = 8;
  std::vector<std::uint8_t>& palette = space.palette;
  palette.clear();
  if (paletted) {
    depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
    int next = 0;
    for (std::size_t p = 0; p < space.number.size(); ++p) {
      if (space.number[p] < 0) continue;
      space.number[p] = next++;
      palette.insert(palette.end(), &space.colour_at[3 * p], &space.colour_at[3 * p] + 3);
    }
  }
  std::vector<std::uint8_t> header;
  put32(header, kWidth);
  put32(header, kHeight);
  header.insert(header.end(), {static_cast<std::uint8_t>(depth),
                               paletted ? kColourPalette : kColourRgb, 0, 0, 0});
  chunk(png, "IHDR", header.data(), header.size());
  const std::array<std::uint8_t, 3> significant = {static_cast<std::uint8_t>(bits),
                                                   static_cast<std::uint8_t>(bits),
                                                   static_cast<std::uint8_t>(bits)};
  chunk(png, "sBIT", significant.data(), significant.size());
  if (paletted) chunk(png, "PLTE", palette.data(), palette.size());

  const auto bits_per_index = static_cast<std::size_t>(depth);
  const std::size_t row_bytes = paletted ? (kWidth * bits_per_index + 7) / 8 : 3 * kWidth;
  std::uint8_t* out = space.rows.data();
  for (std::size_t y = 0; y < kHeight; ++y) {
    *out++ = 0;  // no filter
    if (!paletted) {
      out = std::copy_n(&space.rgb[3 * kWidth * y], 3 * kWidth, out);
      continue;
    }
    const std::uint16_t* row = &space.places[kWidth * y];
    const std::size_t per_byte = 8 / bits_per_index;
    for (std::size_t x = 0; x < kWidth; x += per_byte) {
      unsigned byte = 0;
      for (std::size_t k = 0; k < per_byte; ++k) {
        byte = byte << bits_per_index | static_cast<unsigned>(space.number[row[x + k]]);
      }
      *out++ = static_cast<std::uint8_t>(byte);
    }
  }
  const std::size_t filtered = kHeight * (1 + row_bytes);
  space.idat.resize(libdeflate_zlib_compress_bound(space.compressor, filtered));
  const std::size_t deflated = libdeflate_zlib_compress(
      space.compressor, space.rows.data(), filtered, space.idat.data(), space.idat.size());
  chunk(png, "IDAT", space.idat.data(), deflated);
  chunk(png, "IEND", nullptr, 0);
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.resize(SPECTRUM512_LONGEST_FILE + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) bytes.resize(2 * size);
    const ssize_t got = read(fd, bytes.data() + size, bytes.size() - size);
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  bytes.resize(size);
  return true;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && whole;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: batch_floor IN_DIR OUT_DIR\n", stderr);
    return 2;
  }
  const std::string in = argv[1];
  const std::string out = argv[2];
  DIR* folder = opendir(in.c_str());
  if (folder == nullptr) {
    std::perror(in.c_str());
    return 1;
  }
  workspace space;
  int status = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    if (!read_file(in + "/" + name, space.file)) {
      status = 1;
      continue;
    }
    spectrum512_picture* picture = nullptr;
    if (spectrum512_decode(space.file.data(), space.file.size(), &picture, nullptr) !=
        SPECTRUM512_OK) {
      status = 1;
      continue;
    }
    const int reading = spectrum512_default_reading(picture);
    spectrum512_render(picture, reading, space.rgb.data(), space.rgb.size());
    spectrum512_free(picture);
    make_png(space, reading == SPECTRUM512_STE ? kSteBits : kStBits);
    if (!write_file(out + "/" + name.substr(0, dot) + ".png", space.png)) status = 1;
  }
  closedir(folder);
  libdeflate_free_compressor(space.compressor);
  return status;
}
