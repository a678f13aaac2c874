// Writes COUNT pictures of both forms into a folder, for the batch
// benchmark: by turns the example as a compressed and as an uncompressed
// picture (a palette image), and pictures of random colour numbers in runs
// of up to 40 and 400 pixels under random colour words, compressed and
// uncompressed (more colours than a palette holds). Every file is made here
// from a fixed seed, so two runs write the same set.
//
//   make_pictures EXAMPLE.spc COUNT OUTPUT_DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "spectrum512/codec.h"
#include "tests/support/spc_writer.h"

using namespace spectrum512;

namespace {

bool save(const std::string& path, const spc_writer::bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atol(argv[2]) <= 0) {
    std::fputs("usage: make_pictures EXAMPLE.spc COUNT OUTPUT_DIRECTORY\n", stderr);
    return 1;
  }
  std::ifstream example_file(argv[1], std::ios::binary);
  const spc_writer::bytes example((std::istreambuf_iterator<char>(example_file)), {});
  const decoded_picture decoded = decode(example);
  if (decoded.status != decode_status::ok) {
    std::fputs("make_pictures: cannot read the example\n", stderr);
    return 1;
  }
  const auto count = static_cast<unsigned long>(std::atol(argv[2]));
  const std::string dir = argv[3];
  std::mt19937 random(20261217);
  bool ok = true;
  for (unsigned long i = 0; i < count; ++i) {
    const std::string number = std::to_string(100000 + i).substr(1);
    const bool compressed = i % 2 == 0;
    const std::string path = dir + "/p" + number + (compressed ? ".spc" : ".spu");
    const picture_form form = compressed ? picture_form::compressed : picture_form::uncompressed;
    if (i % 4 < 2) {
      ok = save(path, write_picture(*decoded.picture, form)) && ok;
    } else {
      ok = save(path,
                write_picture(spc_writer::random_picture(random, i % 8 < 4 ? 40 : 400), form)) &&
           ok;
    }
  }
  std::printf("%lu pictures in %s\n", count, dir.c_str());
  return ok ? 0 : 1;
}
