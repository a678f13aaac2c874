// Writes a set of inputs for comparing two builds of spcconv byte for byte:
// random pictures, cuts and mutations of the example, odd headers and
// trailing garbage. Every file is made here from a fixed seed, so two runs
// write the same set.
//
//   make_inputs EXAMPLE.spc OUTPUT_DIRECTORY
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <tuple>

#include "tests/support/spc_writer.h"

namespace {

using spc_writer::bytes;

std::mt19937 random_bits(20240501);

unsigned below(unsigned limit) {
  return std::uniform_int_distribution<unsigned>(0, limit - 1)(random_bits);
}

bool save(const std::string& path, const bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// A picture whose colour numbers come in runs of random length, so that its
// bitmap section mixes literal and repeat records; run length 1 gives noise.
spc_writer::picture random_picture(unsigned longest_run, bool sparse_palettes) {
  static spc_writer::picture p;
  p = {};
  for (std::size_t y = 0; y < spc_writer::kHeight; ++y) {
    for (std::size_t x = 0; x < spc_writer::kWidth;) {
      const auto colour = static_cast<std::uint8_t>(below(16));
      for (unsigned n = 1 + below(longest_run); n > 0 && x < spc_writer::kWidth; --n) {
        p.set_colour_number(x++, y, colour);
      }
    }
  }
  for (auto& line : p.line_palettes) {
    for (auto& entry : line) {
      // Stray bits outside the three 3-bit channels must be ignored.
      entry = static_cast<std::uint16_t>(below(0x10000));
      if (sparse_palettes && below(3) == 0) entry = 0;
    }
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make_inputs EXAMPLE.spc OUTPUT_DIRECTORY\n", stderr);
    return 1;
  }
  std::ifstream example_file(argv[1], std::ios::binary);
  const bytes example((std::istreambuf_iterator<char>(example_file)), {});
  if (example.size() < 12) {
    std::fputs("make_inputs: cannot read the example\n", stderr);
    return 1;
  }
  const std::string dir = argv[2];
  bool ok = true;
  int count = 0;
  const auto put = [&](const std::string& name, const bytes& data) {
    ok = save(dir + "/" + name + ".spc", data) && ok;
    ++count;
  };

  put("example", example);
  for (int i = 0; i < 24; ++i) {
    const unsigned runs[] = {1, 3, 40, 400};
    put("random-" + std::to_string(i), spc_writer::write(random_picture(runs[i % 4], i % 3 == 0)));
  }

  // Cuts: every length up to 64, then spread over the whole file.
  for (std::size_t length = 0; length < example.size(); length += length < 64 ? 1 : 97) {
    put("cut-" + std::to_string(length),
        bytes(example.begin(), example.begin() + static_cast<std::ptrdiff_t>(length)));
  }

  // Headers alone, and with the example's sections behind a wrong bitmap_size.
  const bytes sections(example.begin() + 12, example.end());
  const std::int32_t sizes[] = {0,
                                1,
                                2,
                                3,
                                -1,
                                -2,
                                std::numeric_limits<std::int32_t>::min(),
                                31840,
                                40000,
                                1000000,
                                std::numeric_limits<std::int32_t>::max()};
  for (const std::int32_t size : sizes) {
    put("header-" + std::to_string(size), spc_writer::header(size, 0));
    bytes file = spc_writer::header(size, 7, 0xABCD);
    file.insert(file.end(), sections.begin(), sections.end());
    put("resized-" + std::to_string(size), file);
  }
  put("bad-signature", bytes{'S', 'Q', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});

  // Random garbage after a valid header, of several lengths.
  for (int i = 0; i < 12; ++i) {
    bytes file = spc_writer::header(static_cast<std::int32_t>(below(50000)), 0);
    for (unsigned n = below(i < 6 ? 200 : 80000); n > 0; --n)
      file.push_back(static_cast<std::uint8_t>(below(256)));
    put("garbage-" + std::to_string(i), file);
  }

  // Mutations: a few random bytes of the example changed.
  for (int i = 0; i < 60; ++i) {
    bytes file = example;
    for (unsigned n = 1 + below(i < 30 ? 2 : 20); n > 0; --n) {
      const auto at = 4 + below(static_cast<unsigned>(file.size() - 4));
      file[at] = static_cast<std::uint8_t>(below(256));
    }
    put("mutation-" + std::to_string(i), file);
  }

  // Real files' padding: a bitmap section of odd length padded to an even
  // bitmap_size (the library writes them so), and uncompressed pictures
  // padded to whole 128-byte blocks by a file transfer, with zeros and with
  // 0x1A, and one byte past a block.
  spc_writer::picture noise = random_picture(1, false);
  bytes records = spc_writer::compress(spc_writer::bitplanes(noise));
  while (records.size() % 2 == 0) {
    noise = random_picture(1, false);
    records = spc_writer::compress(spc_writer::bitplanes(noise));
  }
  records.push_back(0x00);
  bytes padded = spc_writer::header(static_cast<std::int32_t>(records.size()), 0);
  padded.insert(padded.end(), records.begin(), records.end());
  const bytes palettes = spc_writer::palette_section(noise);
  padded.insert(padded.end(), palettes.begin(), palettes.end());
  put("padded-bitmap", padded);
  const bytes uncompressed = spc_writer::write_uncompressed(noise);
  for (const auto& [name, pad, length] :
       {std::tuple{"zeros", 0x00, 96}, std::tuple{"eof", 0x1A, 50}, std::tuple{"over", 0x00, 97}}) {
    bytes file = uncompressed;
    file.insert(file.end(), static_cast<std::size_t>(length), static_cast<std::uint8_t>(pad));
    put(std::string("padded-transfer-") + name, file);
  }

  std::printf("%d inputs in %s\n", count, dir.c_str());
  return ok ? 0 : 1;
}
