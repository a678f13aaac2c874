// Loading one picture through the gdk-pixbuf loader against the library's
// own decode and render, in one process, so that what gdk-pixbuf adds (its
// file handling, MIME sniffing, module call and a new pixbuf) is what the
// ratios show. The goal is at most 1.5 times the library's time.
//
//   pixbuf_load_bench [--benchmark_...] [PICTURE]
//
// Pairs, each from the same bytes:
//   file/...    a whole file: gdk_pixbuf_new_from_file against reading the
//               file and decoding and rendering it into a new buffer
//   memory/...  bytes in memory: a loader of the format written and closed
//               against decoding and rendering them into a new buffer
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <spectrum512.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string picture_path = SPECTRUM512_EXAMPLE_PICTURE;
std::vector<std::uint8_t> picture;

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a program that links the library does to show a picture.
bool decode_and_render(const std::vector<std::uint8_t>& bytes) {
  spectrum512_picture* decoded = nullptr;
  if (spectrum512_decode(bytes.data(), bytes.size(), &decoded, nullptr) != SPECTRUM512_OK) {
    return false;
  }
  std::unique_ptr<std::uint8_t[]> rgb(new std::uint8_t[SPECTRUM512_RGB_BYTES]);
  const int status = spectrum512_render(decoded, spectrum512_default_reading(decoded), rgb.get(),
                                        SPECTRUM512_RGB_BYTES);
  benchmark::DoNotOptimize(rgb.get());
  spectrum512_free(decoded);
  return status == SPECTRUM512_OK;
}

void library_file(benchmark::State& state) {
  for (auto _ : state) {
    if (!decode_and_render(read_file(picture_path))) state.SkipWithError("not decoded");
  }
}

void pixbuf_file(benchmark::State& state) {
  for (auto _ : state) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(picture_path.c_str(), &error);
    if (pixbuf == nullptr) {
      state.SkipWithError(error->message);
      g_error_free(error);
      break;
    }
    g_object_unref(pixbuf);
  }
}

void library_memory(benchmark::State& state) {
  for (auto _ : state) {
    if (!decode_and_render(picture)) state.SkipWithError("not decoded");
  }
}

void pixbuf_memory(benchmark::State& state) {
  for (auto _ : state) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("spectrum512", nullptr);
    const bool ok = loader != nullptr &&
                    gdk_pixbuf_loader_write(loader, picture.data(), picture.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr) &&
                    gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    if (loader != nullptr) g_object_unref(loader);
    if (!ok) {
      state.SkipWithError("no pixbuf: is the loader cache found?");
      break;
    }
  }
}

BENCHMARK(library_file)->Name("file/library");
BENCHMARK(pixbuf_file)->Name("file/pixbuf");
BENCHMARK(library_memory)->Name("memory/library");
BENCHMARK(pixbuf_memory)->Name("memory/pixbuf");

}  // namespace

int main(int argc, char** argv) {
  // The build tree's loader, and a MIME database that knows the pictures.
  g_setenv("GDK_PIXBUF_MODULE_FILE", SPECTRUM512_PIXBUF_CACHE, FALSE);
  g_setenv("XDG_DATA_DIRS", SPECTRUM512_MIME_DATA ":/usr/share", FALSE);
  benchmark::Initialize(&argc, argv);
  if (argc > 1) picture_path = argv[1];
  picture = read_file(picture_path);
  if (picture.empty()) {
    std::fprintf(stderr, "pixbuf_load_bench: cannot read %s\n", picture_path.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
