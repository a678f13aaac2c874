#include "converter/screen_model.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

std::array<std::uint8_t, kScreenBytes> screen_bytes;
std::array<std::uint16_t, kScreenWords> screen_words;
std::array<std::array<rgb_pixel, kPaletteEntries>, kRows> line_palettes;

void reset_picture_tables() {
  screen_bytes.fill(0);
  screen_words.fill(0);
  for (auto& palettes : line_palettes) palettes.fill(rgb_pixel{});
}

namespace {

// The lane that pixel k (0 to 7, leftmost first) of eight takes in a 64-bit
// value, chosen so that storing the value puts pixel k at byte k.
constexpr unsigned lane_shift(unsigned k) {
  return std::endian::native == std::endian::little ? 8 * k : 8 * (7 - k);
}

// Each byte of a bitplane word spread into eight byte lanes, one bit a lane,
// the byte's most significant bit (the leftmost pixel) in the lane of pixel 0.
// The bit is placed at the plane's bit of a colour number times 16, so OR-ing
// the spreads of the four planes gives, for eight pixels, one byte each, the
// place of the pixel's colour in a table of 16-byte slots.
constexpr unsigned kSlotShift = 4;  // a slot is 16 bytes
constexpr auto kSpreadBits = [] {
  std::array<std::array<std::uint64_t, 256>, kPlanes> table{};
  for (std::size_t plane = 0; plane < kPlanes; ++plane) {
    for (std::uint64_t byte = 0; byte < 256; ++byte) {
      for (unsigned pixel = 0; pixel < 8; ++pixel) {
        const std::uint64_t bit = (byte >> (7 - pixel)) & 1U;
        table[plane][byte] |= bit << (kSlotShift + plane + lane_shift(pixel));
      }
    }
  }
  return table;
}();
// Every entry's bits are among those of the byte 0xFF, so every lane of an OR
// of four spreads is a colour number times 16: a multiple of 16 up to 240.
static_assert((kSpreadBits[0][0xFF] | kSpreadBits[1][0xFF] | kSpreadBits[2][0xFF] |
               kSpreadBits[3][0xFF]) == 0xF0F0F0F0F0F0F0F0);

// The place in a row where colour number `colour` starts taking its colour
// from entry `entry` of the line's palettes.
struct palette_switch {
  std::size_t column;
  std::size_t colour;
  std::size_t entry;
};

// Every palette switch of a row, left to right: each colour number moves to
// palette 1 at its switch column and to palette 2 160 columns later.
constexpr auto kPaletteSwitches = [] {
  std::array<palette_switch, 2 * kColoursPerPalette> switches{};
  for (std::size_t c = 0; c < kColoursPerPalette; ++c) {
    const auto column = static_cast<std::size_t>(palette_switch_column(static_cast<int>(c)));
    switches[2 * c] = {column, c, kColoursPerPalette + c};
    switches[2 * c + 1] = {column + 160, c, 2 * kColoursPerPalette + c};
  }
  std::sort(switches.begin(), switches.end(),
            [](const palette_switch& a, const palette_switch& b) { return a.column < b.column; });
  return switches;
}();

// Rendering from left to right with one current entry per colour number, and
// applying each switch when its column is reached, gives palette_entry for
// every column and colour number: checked here for all of them.
constexpr bool switches_follow_the_colour_rule() {
  std::array<std::size_t, kColoursPerPalette> current{};
  for (std::size_t c = 0; c < kColoursPerPalette; ++c) current[c] = c;
  std::size_t next = 0;
  for (int x = 0; x < kColumns; ++x) {
    for (; next < kPaletteSwitches.size() &&
           kPaletteSwitches[next].column == static_cast<std::size_t>(x);
         ++next) {
      current[kPaletteSwitches[next].colour] = kPaletteSwitches[next].entry;
    }
    for (int c = 0; c < static_cast<int>(kColoursPerPalette); ++c) {
      if (current[static_cast<std::size_t>(c)] != palette_entry(x, c)) return false;
    }
  }
  return next == kPaletteSwitches.size();
}
static_assert(switches_follow_the_colour_rule());

// For each column, the number of palette switches before it or at it. Columns
// differ between switches (rendering below applies one switch at most per
// column), and every switch lies within the row.
constexpr auto kSwitchesUpTo = [] {
  std::array<std::size_t, kColumns> count{};
  for (std::size_t x = 0; x < kColumns; ++x) {
    for (const palette_switch& change : kPaletteSwitches) count[x] += change.column <= x ? 1 : 0;
  }
  return count;
}();
static_assert(kSwitchesUpTo[0] == 0 && kSwitchesUpTo[kColumns - 1] == kPaletteSwitches.size());
constexpr bool at_most_one_switch_a_column() {
  for (std::size_t x = 1; x < kColumns; ++x) {
    if (kSwitchesUpTo[x] - kSwitchesUpTo[x - 1] > 1) return false;
  }
  return true;
}
static_assert(at_most_one_switch_a_column());

using row_slots = std::array<std::uint8_t, kColumns>;

template <std::size_t group>
void find_group_slots(const std::uint16_t* words, row_slots& slots) {
  // The high byte of a word holds the left half of the group.
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  for (std::size_t plane = 0; plane < kPlanes; ++plane) {
    const unsigned word = words[kPlanes * group + plane];
    left |= kSpreadBits[plane][word >> 8];  // a word has 16 bits: the index is below 256
    right |= kSpreadBits[plane][word & 0xFFU];
  }
  std::memcpy(&slots[kPixelsPerGroup * group], &left, sizeof left);
  std::memcpy(&slots[kPixelsPerGroup * group + 8], &right, sizeof right);
}

// The colour slot of every pixel of a row, from its kWordsPerRow bitplane
// words. The groups are unrolled when compiling, which keeps the compiler
// from turning the table look-ups into slower vector code. Kept out of line,
// so that the slots reach row_writer through memory, a byte load a pixel;
// inlined, they are kept in registers and taken apart at three instructions
// a pixel.
template <std::size_t... group>
[[gnu::noinline]] void find_slots(const std::uint16_t* words, row_slots& slots,
                                  std::index_sequence<group...>) {
  (find_group_slots<group>(words, slots), ...);
}

// Writes the pixels of one row left to right from their colour slots. The
// columns are template arguments, so whether a palette switch falls on a
// column is settled when compiling, and a pixel costs one load and one store.
class row_writer {
 public:
  static constexpr std::size_t kSlotBytes = std::size_t{1} << kSlotShift;

  row_writer(const std::array<rgb_pixel, kPaletteEntries>& palettes, const row_slots& slots,
             std::span<rgb_pixel, kColumns> row)
      : palettes_(palettes), slots_(slots), out_(reinterpret_cast<unsigned char*>(row.data())) {
    for (std::size_t c = 0; c < kColoursPerPalette; ++c) set_colour(c, palettes_[c]);
  }

  // Group by group, sixteen pixels each: a single fold over all 320 columns
  // would exceed some compilers' nesting limit.
  template <std::size_t... group>
  void write(std::index_sequence<group...>) {
    (write_group<group>(std::make_index_sequence<kPixelsPerGroup>()), ...);
  }

 private:
  template <std::size_t group, std::size_t... k>
  void write_group(std::index_sequence<k...>) {
    (write_pixel<kPixelsPerGroup * group + k>(), ...);
  }

  void set_colour(std::size_t c, const rgb_pixel& colour) {
    std::memcpy(&current_[kSlotBytes * c], &colour, sizeof colour);
  }

  // Pixel x is written as a whole 16-byte slot: the 4 bytes past its own 12
  // fall on the red sample of pixel x + 1, which is written next and so
  // replaces them. Only the last pixel of the row is written as 12 bytes.
  template <std::size_t x>
  void write_pixel() {
    if constexpr (x > 0 && kSwitchesUpTo[x] != kSwitchesUpTo[x - 1]) {
      constexpr palette_switch change = kPaletteSwitches[kSwitchesUpTo[x] - 1];
      set_colour(change.colour, palettes_[change.entry]);
    }
    // A slot starts at a multiple of 16 up to 240, so it lies within current_.
    const unsigned char* slot = &current_[slots_[x]];
    if constexpr (x + 1 < kColumns) {
      std::memcpy(out_ + sizeof(rgb_pixel) * x, slot, kSlotBytes);
    } else {
      std::memcpy(out_ + sizeof(rgb_pixel) * x, slot, sizeof(rgb_pixel));
    }
  }

  const std::array<rgb_pixel, kPaletteEntries>& palettes_;
  const row_slots& slots_;
  unsigned char* out_;
  // The colour that each colour number takes now, in slot c, followed by 4
  // bytes that are written only to be replaced.
  alignas(kSlotBytes) std::array<unsigned char, kColoursPerPalette * kSlotBytes> current_{};
};

}  // namespace

void render_row(std::size_t r, std::span<rgb_pixel, kColumns> row) {
  assert(r < kRows);
  row_slots slots;
  find_slots(&screen_words[r * kWordsPerRow], slots, std::make_index_sequence<kGroupsPerRow>());
  row_writer(line_palettes[r], slots, row).write(std::make_index_sequence<kGroupsPerRow>());
}
