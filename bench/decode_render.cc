// The library's own decode and render of one picture, timed, for
// bench/python_load.py to alternate with Pillow's load of the same picture
// through the Python package. The picture's bytes are read once; each round
// decodes them and renders into one buffer kept for every round, as a
// program that shows picture after picture would.
//
//   decode_render PICTURE
//
// Reads a count N on each line of standard input and answers with one line
// of N times in nanoseconds, one a round; ends at the end of its input.
#include <spectrum512.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool decode_and_render(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& rgb) {
  spectrum512_picture* picture = nullptr;
  if (spectrum512_decode(bytes.data(), bytes.size(), &picture, nullptr) != SPECTRUM512_OK) {
    return false;
  }
  const int status =
      spectrum512_render_into(picture, spectrum512_default_reading(picture), SPECTRUM512_LAYOUT_RGB,
                              rgb.data(), SPECTRUM512_ROW_BYTES, rgb.size());
  spectrum512_free(picture);
  return status == SPECTRUM512_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_render PICTURE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  std::vector<std::uint8_t> rgb(SPECTRUM512_RGB_BYTES);
  if (!decode_and_render(bytes, rgb)) {
    std::fprintf(stderr, "decode_render: %s is not a picture\n", argv[1]);
    return 1;
  }
  long rounds = 0;
  while (std::cin >> rounds) {
    std::string line;
    for (long round = 0; round < rounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      decode_and_render(bytes, rgb);
      const auto end = std::chrono::steady_clock::now();
      line += std::to_string(std::chrono::nanoseconds(end - start).count());
      line += round + 1 < rounds ? ' ' : '\n';
    }
    std::cout << line << std::flush;
  }
  return 0;
}
