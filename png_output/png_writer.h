// PNG output through libpng, for any image of rgb_pixel samples up to 255.
//
// Samples are widened to 8 bits by widen_level, round(v * 255 / maxval), so
// that every level keeps its exact place between black and full intensity;
// when maxval is 2^k - 1 with k below 8, an sBIT chunk records the k bits the
// image really has. An image of at most 256 colours is written with a palette, sorted by
// colour, at the smallest bit depth that holds it; any other as 8-bit RGB.
// Nothing depends on the time, the machine or the run: the same pixels always
// give the same bytes (for a given zlib, which a static build fixes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "png_output/deflate_settings.h"
#include "spectrum512/rgb_pixel.h"

struct libdeflate_compressor;

enum class png_status {
  ok,
  out_of_memory,  // also inside libpng and zlib
  not_an_image,   // the arguments describe no image: a side of 0, a maxval of 0 or past 255
  libpng_failed,  // libpng stopped for a reason of its own
};

// A PNG file, or why there is none. The reason is kept in the object itself,
// so that reporting a lack of memory needs none.
struct png_result {
  png_status status = png_status::ok;
  std::string file;
  // For not_an_image and libpng_failed: what was wrong, in a few words.
  std::array<char, 256> reason{};
};

// Fills row r (0 to rows − 1) of the image, `columns` pixels.
using png_row_filler = std::function<void(std::size_t r, std::span<spectrum512::rgb_pixel> row)>;

// The whole PNG file of an image of columns x rows pixels, samples 0 to
// maxval (1 to 255), made one row at a time by `fill_row`. Only the 8-bit
// samples are kept, not the rows, which keeps the memory a run touches small.
// Never throws but what `fill_row` throws, other than std::bad_alloc.
//
// Each setting of `choices` whose use fits the image is tried and the
// smallest file kept: a table needs a setting for indices and one for
// every_rgb, as kDeflateChoices has (a benchmark gives others).
png_result png_encode(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                      const png_row_filler& fill_row,
                      std::span<const deflate_choice> choices = kDeflateChoices);

// What one thread keeps from one file to the next: the buffers a file is
// made in and libdeflate's compressor, so that in a batch each picture costs
// its own work, not the allocation, clearing and page faults of a megabyte
// of buffers that the C library would hand back to the system between
// pictures. One workspace serves one call at a time.
class png_workspace {
 public:
  png_workspace();
  ~png_workspace();
  png_workspace(const png_workspace&) = delete;
  png_workspace& operator=(const png_workspace&) = delete;

  // Takes a file's bytes back once written, to make the next file in.
  void give_back(std::string&& file);

  // The writer's own: what the buffers hold between calls means nothing.
  struct buffers {
    std::vector<std::uint8_t> stored;    // the rows as colour numbers or samples
    std::vector<std::uint8_t> spare;     // the other of the two while they change
    std::vector<std::uint8_t> filtered;  // each row after its filter byte
    std::vector<std::uint8_t> idat;      // the deflated rows
    std::vector<unsigned char*> row_starts;
    std::string file;
    libdeflate_compressor* compressor = nullptr;
  };

 private:
  friend struct png_workspace_access;
  buffers space_;
};

// The same image deflated once, by libdeflate at the quick level of
// deflate_settings.h (kQuickLevel), instead of every trial of zlib's: up to
// a quarter larger (7 % on the batch benchmark's pictures), several times
// faster.
png_result png_encode_quick(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                            const png_row_filler& fill_row);
png_result png_encode_quick(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                            const png_row_filler& fill_row, png_workspace& workspace);

// A row given as each pixel's index into the row's own few colours, as a
// Spectrum picture's scan line is its palette entries and the entry that each
// pixel takes: the colours are looked at once a row, not once a pixel.
// `fill_row(r, indices, colours)` fills the row's `columns` indices, each
// below kIndexedRowColours, and the colours they name.
inline constexpr std::size_t kIndexedRowColours = 48;
using png_indexed_row_filler =
    std::function<void(std::size_t r, std::span<std::uint8_t> indices,
                       std::span<spectrum512::rgb_pixel, kIndexedRowColours> colours)>;

// The same files as png_encode (quick false) and png_encode_quick (quick
// true) make of the pixels the rows stand for, byte for byte.
png_result png_encode_indexed(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                              const png_indexed_row_filler& fill_row, bool quick);
png_result png_encode_indexed(std::size_t columns, std::size_t rows, std::uint32_t maxval,
                              const png_indexed_row_filler& fill_row, bool quick,
                              png_workspace& workspace);
