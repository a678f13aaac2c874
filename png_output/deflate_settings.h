// The deflate settings the PNG writer tries, and when it tries each. The
// choices follow bench/deflate_settings.cc, whose figures are in
// bench/README.md; that benchmark also encodes with any other setting,
// giving png_encode a table of its own.
#pragma once

#include <png.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>

struct deflate_setting {
  int level;         // zlib's 0 to 9: how long the match search runs
  int strategy;      // Z_DEFAULT_STRATEGY, Z_FILTERED or Z_RLE
  int filters;       // the PNG row filters libpng may choose from, per row
  int memory_level;  // zlib's 1 to 9: the size of its hash table
};

// Which pictures a setting is tried on. An RGB picture is flat when its
// smallest every_rgb file is kFlatShrinkage times smaller than its rows, or
// more: flat areas are what run lengths shrink that well.
enum class deflate_use { indices, every_rgb, flat_rgb, busy_rgb };

struct deflate_choice {
  deflate_use use;
  deflate_setting setting;
};

// zlib's default; a larger hash table costs page faults and gains nothing.
inline constexpr int kUsualMemoryLevel = 8;
inline constexpr int kSmoothFilters = PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP;
inline constexpr std::size_t kFlatShrinkage = 16;

// Every setting tried on a picture makes a whole file, and the smallest file
// is kept (the earlier one on a tie).
inline constexpr std::array<deflate_choice, 5> kDeflateChoices = {{
    // Filters predict smooth samples, which colour numbers are not; a deeper search gains nothing.
    {deflate_use::indices, {7, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE, kUsualMemoryLevel}},
    // Flat areas filter to runs of zeros and noise stays literal; no search, so the level is moot.
    {deflate_use::every_rgb, {1, Z_RLE, kSmoothFilters, kUsualMemoryLevel}},
    // Flat areas: the deep search finds the repeats between areas, and is quick there.
    {deflate_use::flat_rgb, {7, Z_FILTERED, PNG_ALL_FILTERS, kUsualMemoryLevel}},
    // Dither and texture repeat in the samples themselves, which filters would scramble.
    {deflate_use::busy_rgb, {4, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE, kUsualMemoryLevel}},
    // Many small areas in unrelated colours leave short matches after filtering.
    {deflate_use::busy_rgb, {4, Z_FILTERED, PNG_ALL_FILTERS, kUsualMemoryLevel}},
}};

// png_encode_quick's one deflate, for a batch, where the writer's time is most
// of what a user waits for: libdeflate's level (1 to 12) and the rows
// unfiltered. Level 1, its fastest matcher, makes a batch about a sixth
// faster than level 6 for about a tenth more bytes; levels 2 to 4 save less
// than half that time (bench/README.md, "Batches").
inline constexpr int kQuickLevel = 1;
// What the file's header and filters say for those rows; zlib's level is not used.
inline constexpr deflate_setting kQuickSetting = {4, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE,
                                                  kUsualMemoryLevel};
