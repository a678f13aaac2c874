// Fitting the colours of one scan line to the colour rule.
//
// Each colour number holds one colour in each of its three palettes, and
// each of those holds over a fixed span of columns: seen from the left, a
// colour number is a register that is loaded once and emptied at its two
// switch columns. A line is shown exactly when every pixel's colour is held
// by some colour number at its column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum512/encode_grid.h"

namespace spectrum512 {

namespace encoding {

// The colour of each of a line's 48 entries, or kUnused for one that no
// pixel needs.
inline constexpr std::int16_t kUnused = -1;
using line_entries = std::array<std::int16_t, kEntries>;

// How many loads of a colour number the search from the left may try on
// one line before it gives up: it keeps a line with no fit from taking long.
inline constexpr std::size_t kSearchBudget = 2000;
// How many matchings with other cuts one line may try, and all the lines of
// a picture together.
inline constexpr std::size_t kLineTries = 2000;
inline constexpr std::size_t kPictureTries = 3000;

struct search_budget {
  std::size_t tries = kPictureTries;
};

// Looks for entries that show every pixel of `line` exactly. With
// `black_fixed` (the compressed form) colour 15 is black in all three
// palettes and is never given another colour. Returns whether it found
// some; `entries` is then set (kUnused where no pixel needs an entry), else
// left in an unspecified state. Spends from `budget`.
bool fit_line_exactly(std::span<const colour_key, kWidth> line, bool black_fixed,
                      line_entries& entries, search_budget& budget);

// The same fit, greedily and without going back: a pixel whose colour no
// colour number can hold any more is passed over. Sets `entries` whatever
// comes of it; entries that no pixel asked for stay kUnused.
void fit_line_greedily(std::span<const colour_key, kWidth> line, bool black_fixed,
                       line_entries& entries);

}  // namespace encoding

}  // namespace spectrum512
