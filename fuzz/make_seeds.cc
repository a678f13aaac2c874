// Writes the seed corpus for the fuzz target: small valid pictures of both
// forms and broken ones, all made with our picture writer.
//
//   make_seeds DIRECTORY
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "png_output/png_writer.h"
#include "tests/support/spc_writer.h"

using namespace spectrum512;

namespace {

using spc_writer::bytes;

// Bands of colour, three palettes per line: compresses to a few kilobytes.
spc_writer::picture bands() {
  spc_writer::picture p;
  for (std::size_t y = 1; y < spc_writer::kHeight; ++y) {
    for (std::size_t x = 0; x < spc_writer::kWidth; ++x) {
      p.set_colour_number(x, y, static_cast<std::uint8_t>((x / 20 + y / 25) % 16));
    }
    for (std::size_t e = 0; e < spc_writer::kEntries; ++e) {
      p.line_palettes[y][e] = static_cast<std::uint16_t>((e * 0x0123 + y * 0x0011) & 0x0777);
    }
  }
  return p;
}

// A bitmap of nothing but the longest literal records, 45,150 bytes of them:
// past the 31,840 bytes of a screen, so the input is longer than any
// uncompressed picture, and the literals run across any boundary where the
// input is read in pieces. Random palettes with every colour stored follow.
bytes long_literals() {
  constexpr int kRecords = 350;
  constexpr std::size_t kLiteral = 128;
  bytes section;
  std::uint32_t state = 12345;
  for (int r = 0; r < kRecords; ++r) {
    section.push_back(static_cast<std::uint8_t>(kLiteral - 1));
    for (std::size_t i = 0; i < kLiteral; ++i) {
      state = state * 1103515245U + 12345U;
      section.push_back(static_cast<std::uint8_t>(state >> 16));
    }
  }
  spc_writer::picture p;
  for (std::size_t y = 1; y < spc_writer::kHeight; ++y) {
    for (std::size_t e = 0; e < spc_writer::kEntries; ++e) {
      state = state * 1103515245U + 12345U;
      p.line_palettes[y][e] = static_cast<std::uint16_t>(state >> 16 | 1U);
    }
  }
  return spc_writer::file(section, spc_writer::palette_section(p));
}

bool save(const std::string& path, const bytes& data) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  const bool ok = out != nullptr && std::fwrite(data.data(), 1, data.size(), out) == data.size();
  return out != nullptr && std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_seeds DIRECTORY\n", stderr);
    return 1;
  }
  const bytes whole = spc_writer::write(bands());
  const bytes blank = spc_writer::write(spc_writer::picture{});
  bytes huge_claim = spc_writer::header(0x7FFFFFFF, 0);
  bytes cut = whole;
  cut.resize(whole.size() / 3);
  bytes bad_signature = whole;
  bad_signature[0] = 'P';
  bad_signature[1] = 'S';
  bytes long_literal = spc_writer::header(3, 0);
  long_literal.insert(long_literal.end(), {0x05, 1, 2, 3, 4, 5, 6, 0x00, 0x01});
  bytes no_bitmap = spc_writer::header(0, 0);
  const bytes palettes = spc_writer::palette_section(bands());
  no_bitmap.insert(no_bitmap.end(), palettes.begin(), palettes.end());

  const bytes uncompressed = spc_writer::write_uncompressed(bands(), "5BIT");
  const bytes literals = long_literals();
  // Images to encode, small so that the fuzzer can vary them quickly: a PNG
  // of a gradient, and the same as 8-bit PPM and 16-bit PGM.
  constexpr std::size_t kSide = 24;
  const png_result gradient =
      png_encode(kSide, kSide, 255, [](std::size_t r, std::span<rgb_pixel> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
          row[x] = {static_cast<std::uint32_t>(10 * x), static_cast<std::uint32_t>(10 * r),
                    static_cast<std::uint32_t>(5 * (x + r))};
        }
      });
  const bytes png(gradient.file.begin(), gradient.file.end());
  const std::string ppm_header = "P6\n# a gradient\n24 24\n255\n";
  bytes ppm(ppm_header.begin(), ppm_header.end());
  const std::string pgm_header = "P5 24 24 65535\n";
  bytes pgm(pgm_header.begin(), pgm_header.end());
  for (std::size_t r = 0; r < kSide; ++r) {
    for (std::size_t x = 0; x < kSide; ++x) {
      ppm.insert(ppm.end(), {static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(10 * r),
                             static_cast<std::uint8_t>(5 * (x + r))});
      const auto grey = static_cast<std::uint16_t>(100 * (x + kSide * r));
      pgm.insert(pgm.end(),
                 {static_cast<std::uint8_t>(grey >> 8), static_cast<std::uint8_t>(grey)});
    }
  }
  const std::vector<std::pair<const char*, const bytes*>> seeds = {
      {"bands.spu", &uncompressed},
      {"bands.spc", &whole},
      {"blank.spc", &blank},
      {"huge-claim.spc", &huge_claim},
      {"cut.spc", &cut},
      {"bad-signature.spc", &bad_signature},
      {"long-literal.spc", &long_literal},
      {"no-bitmap.spc", &no_bitmap},
      {"long-literals.spc", &literals},
      {"gradient.png", &png},
      {"gradient.ppm", &ppm},
      {"gradient.pgm", &pgm}};
  for (const auto& [name, data] : seeds) {
    const std::string path = std::string(argv[1]) + "/" + name;
    if (!save(path, *data)) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
