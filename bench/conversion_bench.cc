// In-process timing of whole conversions: header, bitmap, palettes, rendering
// and PPM formatting or PNG encoding, from bytes in memory to a string in
// memory. Process
// start-up and file system costs are left to bench/wall_time.sh and
// bench/instructions.sh.
//
//   conversion_bench [--benchmark_...] [PICTURE.spc]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/in_process.h"

namespace {

constexpr std::string_view kExamplePicture = SPCCONV_EXAMPLE_PICTURE;
constexpr std::size_t kPpmBytes = 192'013;  // "P6\n320 200\n7\n" and 3 bytes a pixel

// The header alone, claiming the largest bitmap_size: every record is read
// past the end of input.
const std::vector<std::uint8_t> kWorstCaseHeader = {0x53, 0x50, 0x00, 0x00, 0x7F, 0xFF,
                                                    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};

std::vector<std::uint8_t> picture;

// One conversion per iteration, as the program runs it on standard input.
void convert(benchmark::State& state, const std::vector<std::uint8_t>& input, bool png = false) {
  const std::vector<std::string> args =
      png ? std::vector<std::string>{"--png"} : std::vector<std::string>{};
  in_process::run_result result{};
  result.out.reserve(kPpmBytes);
  for (auto _ : state) {
    in_process::run(input, args, result);
    benchmark::DoNotOptimize(result.status);
    benchmark::DoNotOptimize(result.out.data());
  }
  const std::string& output = result.out;
  if (!png && output.size() != kPpmBytes)
    state.SkipWithError("the output is not a whole PPM image");
  if (png && !output.starts_with("\x89PNG")) state.SkipWithError("the output is not a PNG image");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

void BM_ConvertPicture(benchmark::State& state) {
  convert(state, picture);
}
void BM_ConvertPictureToPng(benchmark::State& state) {
  convert(state, picture, true);
}
void BM_ConvertWorstCaseHeader(benchmark::State& state) {
  convert(state, kWorstCaseHeader);
}

BENCHMARK(BM_ConvertPicture);
BENCHMARK(BM_ConvertPictureToPng);
BENCHMARK(BM_ConvertWorstCaseHeader);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string path = argc > 1 ? argv[1] : std::string(kExamplePicture);
  std::ifstream file(path, std::ios::binary);
  picture.assign(std::istreambuf_iterator<char>(file), {});
  if (!file.good() && !file.eof()) {
    std::fprintf(stderr, "conversion_bench: cannot read %s\n", path.c_str());
    return 1;
  }
  if (picture.empty()) {
    std::fprintf(stderr, "conversion_bench: %s is empty or missing\n", path.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
