#include "spectrum512/encoder.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "spectrum512/encode_approx.h"
#include "spectrum512/encode_exact.h"
#include "spectrum512/encode_grid.h"

namespace spectrum512 {

namespace {

using namespace encoding;

static_assert(kEncodeColumns == kWidth && kEncodeRows == kHeight && kEncodeSamples == kSamples);

// The line's colours as keys when every sample is one of the reading's
// levels exactly; otherwise no exact fit can exist.
bool key_line(std::span<const std::uint8_t, kSamples> rgb, std::size_t y, const level_grid& grid,
              std::array<colour_key, kWidth>& keys) {
  // level_of[v]: the level whose 8-bit sample is v, or 16 for none.
  std::array<std::uint8_t, 256> level_of{};
  level_of.fill(16);
  for (std::size_t l = 0; l < grid.count; ++l) {
    level_of[static_cast<std::size_t>(grid.value[l])] = static_cast<std::uint8_t>(l);
  }
  for (std::size_t x = 0; x < kWidth; ++x) {
    const std::size_t at = (y * kWidth + x) * 3;  // within the image: y < 200, x < 320
    const std::size_t red = level_of[rgb[at]];
    const std::size_t green = level_of[rgb[at + 1]];
    const std::size_t blue = level_of[rgb[at + 2]];
    if (red > 15 || green > 15 || blue > 15) return false;
    keys[x] = make_key(red, green, blue);
  }
  return true;
}

// Settles every pixel's colour number, among those that show its chosen
// colour, so that bitplane bytes stay equal along the line: a change of
// colour number costs the bits it flips from the pixel to its left. Bits
// that differ from the pixel above cost far less, only enough to choose
// between ways that are as good along the line: equal lines one above the
// other make runs that go on from line to line, but following a busy line
// above would break the runs along this one.
void choose_numbers_for_runs(screen_fit& fit) {
  constexpr std::uint32_t kAlongCost = 32;
  constexpr std::uint32_t kAboveCost = 1;
  constexpr std::uint32_t kNone = 0xFFFFFFFFU;
  for (std::size_t y = 1; y < kHeight; ++y) {
    const line_entries& entries = fit.entries[y];
    const auto& above = fit.numbers[y - 1];
    // cost[x][c]: the least cost of columns 0 to x with number c at x, or
    // kNone when c does not show the pixel's colour; from[x][c], the
    // number at x − 1 on that way.
    std::array<std::array<std::uint32_t, kNumbers>, kWidth> cost{};
    std::array<std::array<std::uint8_t, kNumbers>, kWidth> from{};
    for (std::size_t x = 0; x < kWidth; ++x) {
      const std::int16_t colour = entries[kEntryAt[x][fit.numbers[y][x]]];
      for (std::size_t c = 0; c < kNumbers; ++c) {
        cost[x][c] = kNone;
        if (entries[kEntryAt[x][c]] != colour) continue;
        const std::uint32_t here =
            kAboveCost * static_cast<std::uint32_t>(std::popcount(c ^ above[x]));
        if (x == 0) {
          cost[x][c] = here;
          continue;
        }
        for (std::size_t before = 0; before < kNumbers; ++before) {
          if (cost[x - 1][before] == kNone) continue;
          // At most 320 columns of at most 32 · 4 + 4 each: far below kNone.
          const std::uint32_t total =
              cost[x - 1][before] + here +
              kAlongCost * static_cast<std::uint32_t>(std::popcount(c ^ before));
          if (total < cost[x][c]) {
            cost[x][c] = total;
            from[x][c] = static_cast<std::uint8_t>(before);
          }
        }
      }
    }
    // The pixel's own number shows its colour, so every column has a way.
    const auto& last = cost[kWidth - 1];
    std::size_t c =
        static_cast<std::size_t>(std::min_element(last.begin(), last.end()) - last.begin());
    for (std::size_t x = kWidth; x-- > 0;) {
      fit.numbers[y][x] = static_cast<std::uint8_t>(c);
      c = from[x][c];
    }
  }
}

// Gives up the entries whose every pixel another shown entry of the line
// can show in the same colour: the picture stays as it is, and each entry
// given up is a colour the compressed form need not store (two bytes). The
// passes that fit a line leave many such twins, on flat lines and in
// dithering alike. Entries shown by the fewest pixels go first; a black one
// is stored as nothing and stays. Entries that no pixel shows are given up
// too, so that choosing numbers for runs cannot bring one back.
void drop_repeated_entries(screen_fit& fit) {
  for (std::size_t y = 1; y < kHeight; ++y) {
    line_entries& entries = fit.entries[y];
    std::array<std::uint16_t, kEntries> users{};
    for (std::size_t x = 0; x < kWidth; ++x) ++users[kEntryAt[x][fit.numbers[y][x]]];
    std::array<std::uint8_t, kEntries> order{};
    for (std::size_t e = 0; e < kEntries; ++e) order[e] = static_cast<std::uint8_t>(e);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint8_t a, std::uint8_t b) { return users[a] < users[b]; });
    for (const std::uint8_t e : order) {
      if (users[e] == 0) entries[e] = kUnused;
      if (users[e] == 0 || entries[e] == kBlack) continue;
      const column_span span = kEntrySpan[e];
      // The number of another shown entry of the same colour at column x,
      // or kNumbers for none.
      const auto other = [&](std::size_t x) {
        for (std::size_t c = 0; c < kNumbers; ++c) {
          const std::size_t f = kEntryAt[x][c];
          if (f != e && users[f] != 0 && entries[f] == entries[e]) return c;
        }
        return kNumbers;
      };
      bool all = true;
      for (std::size_t x = span.first; x < span.last && all; ++x) {
        if (kEntryAt[x][fit.numbers[y][x]] == e) all = other(x) != kNumbers;
      }
      if (!all) continue;
      for (std::size_t x = span.first; x < span.last; ++x) {
        if (kEntryAt[x][fit.numbers[y][x]] != e) continue;
        const std::size_t c = other(x);
        fit.numbers[y][x] = static_cast<std::uint8_t>(c);
        ++users[kEntryAt[x][c]];
      }
      users[e] = 0;
      entries[e] = kUnused;
    }
  }
}

}  // namespace

encoded_screen encode_screen(std::span<const std::uint8_t, kEncodeSamples> rgb,
                             const encode_options& options) {
  const level_grid grid = grid_of(options.reading);
  const bool black_fixed = options.form == picture_form::compressed;
  auto fit = std::make_unique<screen_fit>();
  fit->settled[0] = true;
  bool all_settled = true;
  std::array<colour_key, kWidth> keys{};
  search_budget budget;
  for (std::size_t y = 1; y < kHeight; ++y) {
    if (key_line(rgb, y, grid, keys) &&
        fit_line_exactly(keys, black_fixed, fit->entries[y], budget)) {
      fit->settled[y] = true;
      // Each pixel's first number that shows its colour; the numbers are
      // settled for long runs at the end.
      for (std::size_t x = 0; x < kWidth; ++x) {
        for (std::size_t c = 0; c < kNumbers; ++c) {
          if (fit->entries[y][kEntryAt[x][c]] == keys[x]) {
            fit->numbers[y][x] = static_cast<std::uint8_t>(c);
            break;
          }
        }
      }
    } else {
      all_settled = false;
    }
  }
  if (!all_settled) {
    const int strength = std::clamp(options.strength, 0, kFullStrength);
    approximate(rgb,
                {grid, black_fixed, strength == 0 ? dither_method::none : options.dither, strength},
                *fit);
  }
  if (black_fixed) drop_repeated_entries(*fit);
  choose_numbers_for_runs(*fit);
  // Entries that no pixel shows are left black, which the compressed form
  // need not store.
  std::array<std::array<bool, kEntries>, kHeight> shown{};
  for (std::size_t y = 1; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) shown[y][kEntryAt[x][fit->numbers[y][x]]] = true;
  }

  auto screen = encoded_screen{};
  for (std::size_t y = 1; y < kHeight; ++y) {
    screen.colour_numbers[y] = fit->numbers[y];
    for (std::size_t e = 0; e < kEntries; ++e) {
      const std::int16_t key = fit->entries[y][e];
      if (!shown[y][e] || key == kUnused || (black_fixed && e % kNumbers == kBlackNumber)) continue;
      screen.line_palettes[y][e] = word_of_key(static_cast<colour_key>(key), options.reading);
    }
  }
  return screen;
}

std::unique_ptr<spectrum_picture> picture_of(const encoded_screen& screen) {
  auto picture = std::make_unique<spectrum_picture>();
  static_assert(kEncodeColumns == kColumns && kEncodeRows == kRows);
  for (std::size_t y = 0; y < kRows; ++y) {
    for (std::size_t x = 0; x < kColumns; ++x) {
      picture->set_colour_number(x, y, screen.colour_numbers[y][x]);
    }
    picture->line_palettes[y] = screen.line_palettes[y];
  }
  return picture;
}

}  // namespace spectrum512
