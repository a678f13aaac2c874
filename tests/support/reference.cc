#include "tests/support/reference.h"

#include <algorithm>
#include <vector>

namespace reference {

namespace {

constexpr std::size_t kBitplaneBytes = 7960;
constexpr std::size_t kUncompressedBytes = 51104;

// Where the n-th unpacked byte goes: past scan line 0, the 8-byte group of its
// word, the word of its bitplane, the high or low byte.
std::uint64_t position(std::uint64_t n) {
  return 160 + 8 * ((n % kBitplaneBytes) / 2) + 2 * (n / kBitplaneBytes) + n % 2;
}

// Past this many unpacked bytes, none lands on the screen.
constexpr std::uint64_t kLastReachingByte = 126'723'200;

class byte_source {
 public:
  explicit byte_source(std::string_view bytes) : bytes_(bytes) {}
  int next() {
    if (at_ >= bytes_.size()) {
      ended_ = true;
      return -1;
    }
    return static_cast<std::uint8_t>(bytes_[at_++]);
  }
  std::uint16_t big16() {
    const int high = next();
    const int low = next();
    return high < 0 || low < 0 ? 0 : static_cast<std::uint16_t>(high << 8 | low);
  }
  bool at_end() const { return at_ >= bytes_.size(); }
  bool ended() const { return ended_; }
  std::size_t offset() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// `well_formed` (when given) tells whether the records gave exactly 31,840
// bytes with the last one read whole ending exactly at bitmap_size.
screen unpack_from(byte_source& in, std::int64_t bitmap_size, bool* well_formed = nullptr) {
  screen out{};
  std::int64_t consumed = 0;
  std::int64_t last_record_end = 0;
  std::uint64_t n = 0;
  const auto store = [&](std::uint8_t b) {
    const std::uint64_t p = position(n++);
    if (p < kScreenBytes) out[p] = b;
  };
  const auto byte = [&] {
    const int b = in.next();
    return static_cast<std::uint8_t>(b < 0 ? 0xFF : b);
  };
  while (consumed < bitmap_size) {
    const int h = static_cast<std::int8_t>(byte());
    ++consumed;
    if (consumed >= bitmap_size) break;
    if (h >= 0) {
      for (int i = 0; i <= h; ++i, ++consumed) store(byte());
    } else {
      const std::uint8_t b = byte();
      ++consumed;
      for (int i = 0; i < 2 - h; ++i) store(b);
      if (in.at_end() && n >= kLastReachingByte) break;
    }
    last_record_end = consumed;
  }
  // A last byte that only pads an odd section to an even bitmap_size is
  // counted as a header and ends no record.
  const bool ends_right = last_record_end == bitmap_size ||
                          (bitmap_size % 2 == 0 && last_record_end + 1 == bitmap_size);
  if (well_formed != nullptr) *well_formed = n == 31840 && ends_right;
  return out;
}

// Palette 1 starts at column kSwitch[c] for colour number c, palette 2 160
// columns later.
constexpr std::array<int, 16> kSwitch = {1,  5,  21,  25,  41,  45,  61,  65,
                                         81, 85, 101, 105, 121, 125, 141, 145};

// A channel's nibble read as `how` says.
int level(int nibble, reading how) {
  if (how == reading::st) return nibble & 7;
  // 0x8 is the STE's lowest bit: nibble 0x9 is level 3, 0x7 level 14.
  return (nibble & 7) * 2 + nibble / 8;
}

// `words`: the 48 colour words of each scan line, 0 where none is stored.
std::string render(const screen& bytes, const std::vector<std::array<std::uint16_t, 48>>& words,
                   reading how) {
  std::string image = how == reading::st ? "P6\n320 200\n7\n" : "P6\n320 200\n15\n";
  for (std::size_t y = 0; y < 200; ++y) {
    for (std::size_t x = 0; x < 320; ++x) {
      int c = 0;
      for (std::size_t plane = 0; plane < 4; ++plane) {
        const std::size_t at = 160 * y + 8 * (x / 16) + 2 * plane + (x % 16) / 8;
        c |= ((bytes[at] >> (7 - x % 8)) & 1) << plane;
      }
      const int column = static_cast<int>(x);
      const int palette = column < kSwitch[static_cast<std::size_t>(c)]         ? 0
                          : column < kSwitch[static_cast<std::size_t>(c)] + 160 ? 1
                                                                                : 2;
      const int word = y == 0 ? 0 : words[y][static_cast<std::size_t>(16 * palette + c)];
      image.push_back(static_cast<char>(level((word >> 8) & 15, how)));
      image.push_back(static_cast<char>(level((word >> 4) & 15, how)));
      image.push_back(static_cast<char>(level(word & 15, how)));
    }
  }
  return image;
}

// Exactly 51,104 bytes, or that and the padding of a transfer in blocks of
// 128 bytes: up to 51,200 in all, the extra bytes all 0x00 or all 0x1A.
bool uncompressed_length(std::string_view file) {
  if (file.size() == kUncompressedBytes) return true;
  if (file.size() < kUncompressedBytes || file.size() > 51200) return false;
  const std::string_view padding = file.substr(kUncompressedBytes);
  for (const char pad : {'\x00', '\x1a'}) {
    if (padding.find_first_not_of(pad) == std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

screen unpack(std::string_view section, std::int64_t bitmap_size, bool* ended_early) {
  byte_source in(section);
  screen out = unpack_from(in, bitmap_size);
  if (ended_early != nullptr) *ended_early = in.ended();
  return out;
}

std::optional<outcome> convert(std::string_view file, std::int64_t largest_claim, reading how) {
  outcome result;
  std::vector<std::array<std::uint16_t, 48>> words(200, std::array<std::uint16_t, 48>{});
  if (file.size() < 2 || file[0] != 'S' || file[1] != 'P') {
    if (!uncompressed_length(file)) return result;
    result.recognised = true;
    result.uncompressed = true;
    screen bytes{};
    for (std::size_t i = 160; i < kScreenBytes; ++i) bytes[i] = static_cast<std::uint8_t>(file[i]);
    byte_source palettes(file.substr(kScreenBytes));
    for (std::size_t y = 1; y < 200; ++y) {
      for (std::size_t e = 0; e < 48; ++e) words[y][e] = palettes.big16();
    }
    result.image = render(bytes, words, how);
    return result;
  }
  result.recognised = true;
  byte_source in(file.substr(std::min<std::size_t>(4, file.size())));  // past the reserved bytes
  std::int64_t bitmap_size = 0;
  for (int i = 0; i < 4; ++i) {
    const int b = in.next();
    bitmap_size = bitmap_size * 256 + (b < 0 ? 0 : b);
  }
  if (in.ended()) bitmap_size = 0;                            // a length cut short reads as 0
  if (bitmap_size >= 0x80000000) bitmap_size -= 0x100000000;  // two's complement
  for (int i = 0; i < 4; ++i) in.next();                      // palette_size, never used
  if (bitmap_size - static_cast<std::int64_t>(file.size()) > largest_claim) return std::nullopt;
  bool well_formed = false;
  const screen bytes = unpack_from(in, bitmap_size, &well_formed);
  result.bitmap_matches_header = well_formed;
  for (std::size_t y = 1; y < 200; ++y) {
    for (std::size_t p = 0; p < 3; ++p) {
      const std::uint16_t mask = in.big16();
      for (std::size_t k = 0; k < 15; ++k) {
        if (((mask >> k) & 1) != 0) words[y][16 * p + k] = in.big16();
      }
    }
  }
  result.ended_early = in.ended();
  result.image = render(bytes, words, how);
  return result;
}

}  // namespace reference
