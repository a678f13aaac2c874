// Writes the image reader's hostile inputs (tests/support/hostile_images.h)
// into a folder, for measuring what each costs a whole run:
//
//   make_hostile_images FOLDER
//   /usr/bin/time -v spcconv -o out.spc FOLDER/text.png
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/hostile_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_hostile_images FOLDER\n", stderr);
    return 2;
  }
  for (const hostile::image_file& image : hostile::every_image()) {
    const std::string path = std::string(argv[1]) + "/" + image.name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.file.data()),
              static_cast<std::streamsize>(image.file.size()));
    if (!out) {
      std::perror(path.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), image.file.size());
  }
  return 0;
}
