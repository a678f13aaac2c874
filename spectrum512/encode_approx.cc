#include "spectrum512/encode_approx.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace spectrum512 {

namespace encoding {

namespace {

using sample3 = std::array<std::int32_t, 3>;

// The error is weighed through a Gaussian of σ = 1 pixel, seven taps, as
// 16-bit fractions summing to 65,536 (round(65,536 · e^(−i²/2) / Σ)).
inline constexpr std::array<std::int64_t, 7> kGaussian = {291,   3539, 15862, 26152,
                                                          15862, 3539, 291};
inline constexpr std::int64_t kGaussianSum = 65536;
static_assert(kGaussian[0] + kGaussian[1] + kGaussian[2] + kGaussian[3] + kGaussian[4] +
                  kGaussian[5] + kGaussian[6] ==
              kGaussianSum);

// The squared error of the blurred picture, Σ |g ∗ e|², is Σ e · (a ∗ e)
// with a the autocorrelation of the Gaussian: 13 taps a side.
inline constexpr std::size_t kReach = 6;
inline constexpr std::size_t kTaps = 2 * kReach + 1;

// The neighbours that a pair move takes with a pixel: right, below, below
// right and below left. Each pair is met once, from its upper or left pixel.
struct neighbour {
  int dx;
  std::size_t dy;
};
inline constexpr std::array<neighbour, 4> kNeighbours = {{{1, 0}, {0, 1}, {1, 1}, {-1, 1}}};

// The autocorrelation of the Gaussian as fractions of 4,096: products of
// two 16-bit fractions, rounded down by 20 bits.
constexpr std::array<std::int64_t, kTaps> kAutocorrelation = [] {
  std::array<std::int64_t, kTaps> a{};
  for (std::size_t d = 0; d < kTaps; ++d) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < kGaussian.size(); ++i) {
      // Tap i meets tap i + d − 6; both must lie within the seven.
      const std::size_t j = i + d;
      if (j >= kReach && j - kReach < kGaussian.size()) sum += kGaussian[i] * kGaussian[j - kReach];
    }
    a[d] = (sum + (std::int64_t{1} << 19)) >> 20;
  }
  return a;
}();
static_assert(kAutocorrelation[kReach] == 1156 && kAutocorrelation[0] == 0);

// The weight of a pixel's own error besides the blurred one, in 2^24ths:
// the pixel-by-pixel error keeps the picture close to its source where the
// blur alone would let it wander. The blurred error's own centre weight is
// kAutocorrelation[6]² = 1,336,336. The ST's levels (kPlainWeightDithered)
// take 0.3 of that; the STE's (kPlainWeightFine) far less, 0.015, since a
// palette of 16 colours a column cannot follow 16 levels a channel pixel by
// pixel, and a heavier plain weight holds back the dither that makes up for
// it: on lines of foliage and grass that want many greens at once, the
// dither must reach farther from each pixel's source to mix what the
// palettes lack.
inline constexpr std::int64_t kPlainWeightDithered = 400000;
inline constexpr std::int64_t kPlainWeightFine = 20000;
inline constexpr std::int64_t kPlainWeightUndithered = std::int64_t{1} << 24;

// The STE's 16 levels a channel, finer than the ST's 8: the passes weigh
// and search them apart.
bool fine_levels(const level_grid& grid) {
  return grid.count > grid_of(colour_reading::st).count;
}

struct weighting {
  std::size_t reach;  // 0 or kReach
  std::array<std::array<std::int64_t, kTaps>, kTaps> tap;
};

// The weights of the refining passes, which only the best dithering runs.
// At a strength below full, the blurred error counts that much less and
// the plain error takes the rest of its centre weight, so that the search
// spreads less error; the strength is at least 1 here.
weighting weighting_for(const approximation& how) {
  weighting w{};
  if (how.dither != dither_method::best) {
    w.reach = 0;
    w.tap[kReach][kReach] = kPlainWeightUndithered;
    return w;
  }
  const std::int64_t plain = fine_levels(how.grid) ? kPlainWeightFine : kPlainWeightDithered;
  const std::int64_t strength = how.strength;
  w.reach = kReach;
  for (std::size_t dy = 0; dy < kTaps; ++dy) {
    for (std::size_t dx = 0; dx < kTaps; ++dx) {
      w.tap[dy][dx] = kAutocorrelation[dy] * kAutocorrelation[dx] * strength / kFullStrength;
    }
  }
  const std::int64_t centre = kAutocorrelation[kReach] * kAutocorrelation[kReach] + plain;
  w.tap[kReach][kReach] += plain + centre * (kFullStrength - strength) / kFullStrength;
  return w;
}

// The weight, in 2^24ths, of the part of a pixel's own error that changes
// its hue, besides its whole plain error: among mixes of the grid colours
// around an area's colour that all come out right after the blur, it
// takes those whose pixels differ in lightness, which the eye sees as fine
// grain, over those that differ in hue, seen as coloured noise. The part
// is the error's length off the grey axis of the 8-bit samples (red =
// green = blue), squared and times 3 so as to stay in integers:
// 3 |e|² − (e_r + e_g + e_b)².
inline constexpr std::int64_t kChromaWeightDithered = 35000;
inline constexpr std::int64_t kChromaWeightFine = 7000;

sample3 colour_of(const level_grid& grid, std::int32_t key) {
  const auto k = static_cast<colour_key>(key);
  return {grid.value[red_level(k)], grid.value[green_level(k)], grid.value[blue_level(k)]};
}

std::int64_t distance2(const sample3& a, const sample3& b) {
  std::int64_t sum = 0;
  for (std::size_t ch = 0; ch < 3; ++ch) {
    const std::int64_t d = a[ch] - b[ch];
    sum += d * d;
  }
  return sum;
}

// nearest[v]: the level nearest to the 8-bit sample v, the lower of two as near.
std::array<std::uint8_t, 256> nearest_levels(const level_grid& grid) {
  std::array<std::uint8_t, 256> nearest{};
  for (std::int32_t v = 0; v < 256; ++v) {
    std::size_t best = 0;
    for (std::size_t l = 1; l < grid.count; ++l) {
      if (std::abs(grid.value[l] - v) < std::abs(grid.value[best] - v)) best = l;
    }
    nearest[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(best);
  }
  return nearest;
}

std::int32_t clamp_sample(std::int32_t v) {
  return std::clamp(v, 0, 255);
}

// The same in 32 bits, for the searches that run over every entry: at most
// 3 · 255².
std::int32_t distance32(const sample3& a, const sample3& b) {
  const std::int32_t red = a[0] - b[0];
  const std::int32_t green = a[1] - b[1];
  const std::int32_t blue = a[2] - b[2];
  return red * red + green * green + blue * blue;
}

// The colour of each of a line's entries, kUnused ones black.
using entry_colours = std::array<sample3, kEntries>;
entry_colours colours_of(const line_entries& entries, const level_grid& grid) {
  entry_colours colours{};
  for (std::size_t e = 0; e < kEntries; ++e) {
    colours[e] = colour_of(grid, entries[e] == kUnused ? std::int16_t{kBlack} : entries[e]);
  }
  return colours;
}

// The entry at column x of a line, of every entry set, whose colour lies
// nearest to `target`: the one of the lowest colour number of several as near.
std::size_t nearest_entry(const entry_colours& colours, std::size_t x, const sample3& target) {
  std::size_t best = kEntryAt[x][0];
  std::int32_t best_distance = std::numeric_limits<std::int32_t>::max();
  for (std::size_t c = 0; c < kNumbers; ++c) {
    const std::size_t e = kEntryAt[x][c];
    const std::int32_t d = distance32(colours[e], target);
    if (d < best_distance) {
      best_distance = d;
      best = e;
    }
  }
  return best;
}

bool is_fixed_black(std::size_t entry, bool black_fixed) {
  return black_fixed && entry % kNumbers == kBlackNumber;
}

// An entry, a colour for it and what it would gain, for start_line.
struct start_pair {
  std::int64_t gain;
  std::uint16_t entry;
  std::uint16_t colour;
};

class approximator {
 public:
  approximator(std::span<const std::uint8_t, kSamples> rgb, const approximation& how,
               screen_fit& fit)
      : rgb_(rgb),
        how_(how),
        fit_(fit),
        nearest_(nearest_levels(how.grid)),
        weights_(weighting_for(how)),
        chroma_weight_(how.dither != dither_method::best ? 0
                       : fine_levels(how.grid)           ? kChromaWeightFine
                                                         : kChromaWeightDithered),
        weighted_(kPaddedHeight * kPaddedWidth * 3, 0) {}

  void run();

 private:
  static constexpr std::size_t kPaddedWidth = kWidth + 2 * kReach;
  static constexpr std::size_t kPaddedHeight = kHeight + 2 * kReach;
  // Rounds of swap_entries, and how many colours each entry is offered.
  static constexpr std::size_t kSwapRounds = 2;
  static constexpr std::size_t kSwapCandidates = 12;
  static constexpr std::size_t kRefineRounds = 8;
  // The STE's best dithering settles sooner: its rounds past the sixth
  // move its pictures by a hundredth of a decibel or less, and the pair
  // rounds that follow refine the same pixels again.
  static constexpr std::size_t kRefineRoundsFine = 6;
  static constexpr std::size_t kPairRounds = 4;
  // Passes of exchange_entries a line of an undithered picture, each
  // after the one before has moved something: two for the ST's levels, one
  // for the STE's, whose lines hold more colours, so that a second pass
  // finds many more exchanges to count and gains nothing measurable.
  static constexpr std::size_t kExchangeRounds = 2;
  static constexpr std::size_t kExchangeRoundsFine = 1;
  // How many of a line's most wanted colours its first palettes choose from.
  static constexpr std::size_t kCandidates = 24;
  // Error carried by the first pass's diffusion is held within this many
  // levels of 8 bits, so that a colour a line lacks cannot push its error
  // on without end.
  static constexpr std::int32_t kCarryLimit = 96;
  // How much more the hue part of a difference counts in calm_key: with
  // 4 / 1, its square 13 times as much as the part along the grey axis.
  static constexpr std::int64_t kCalmWeight = 4;
  static constexpr std::int64_t kCalmDenominator = 1;

  sample3 source(std::size_t x, std::size_t y) const {
    const std::size_t at = (y * kWidth + x) * 3;  // x < 320, y < 200: within the image
    return {rgb_[at], rgb_[at + 1], rgb_[at + 2]};
  }
  sample3 shown(std::size_t x, std::size_t y) const {
    return colour_of(how_.grid, fit_.entries[y][kEntryAt[x][fit_.numbers[y][x]]]);
  }
  // Of the grid colours around v (each channel's level at or below it and
  // the one above), the one whose difference d from v costs least, the
  // square of its part off the grey axis counting 1 + 3 · kCalmWeight /
  // kCalmDenominator times, its part along it once: what free dithering
  // takes for a pixel, so that the mixes it makes vary in lightness more
  // than in hue, while the error it passes on keeps the mean exact.
  colour_key calm_key(const sample3& v) const {
    std::array<std::array<std::size_t, 2>, 3> around{};
    for (std::size_t ch = 0; ch < 3; ++ch) {
      const std::int32_t c = clamp_sample(v[ch]);
      std::size_t below = 0;
      while (below + 1 < how_.grid.count && how_.grid.value[below + 1] <= c) ++below;
      around[ch] = {below, std::min(below + 1, how_.grid.count - 1)};
    }
    colour_key best = kBlack;
    std::int64_t best_cost = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < 8; ++i) {
      const std::size_t r = around[0][i & 1U];
      const std::size_t g = around[1][i >> 1 & 1U];
      const std::size_t b = around[2][i >> 2 & 1U];
      const sample3 d = {how_.grid.value[r] - v[0], how_.grid.value[g] - v[1],
                         how_.grid.value[b] - v[2]};
      const std::int64_t length =
          std::int64_t{d[0]} * d[0] + std::int64_t{d[1]} * d[1] + std::int64_t{d[2]} * d[2];
      const std::int64_t sum = std::int64_t{d[0]} + d[1] + d[2];
      const std::int64_t cost = kCalmDenominator * length + kCalmWeight * (3 * length - sum * sum);
      if (cost < best_cost) {
        best_cost = cost;
        best = make_key(r, g, b);
      }
    }
    return best;
  }
  colour_key nearest_key(const sample3& v) const {
    return make_key(nearest_[static_cast<std::size_t>(clamp_sample(v[0]))],
                    nearest_[static_cast<std::size_t>(clamp_sample(v[1]))],
                    nearest_[static_cast<std::size_t>(clamp_sample(v[2]))]);
  }
  // The weighted error at (x, y) with the hue part of the pixel's own
  // error folded in. That part moves by c (3 (2 e·d + |d|²) − (2 Σe Σd +
  // (Σd)²)) when the colour moves by d from where its error is e, c being
  // the hue weight: that is Σ d (2 c (3 e − Σe)) + 3c |d|² − c (Σd)². So a
  // move's change is Σ d (2 w + centre d) + hue_rest(d), with w the
  // weighted error plus c (3 e − Σe) and the centre weight plus 3c.
  std::array<std::int64_t, 3> weighted_with_hue(std::size_t x, std::size_t y,
                                                const sample3& now) const {
    const std::int64_t* w = &weighted_[((y + kReach) * kPaddedWidth + x + kReach) * 3];
    const sample3 s = source(x, y);
    const sample3 e = {now[0] - s[0], now[1] - s[1], now[2] - s[2]};
    const std::int64_t sum = std::int64_t{e[0]} + e[1] + e[2];
    std::array<std::int64_t, 3> out{};
    for (std::size_t ch = 0; ch < 3; ++ch) out[ch] = w[ch] + chroma_weight_ * (3 * e[ch] - sum);
    return out;
  }
  // What the hue part adds to a move's change besides the folded terms.
  std::int64_t hue_rest(const sample3& delta) const {
    const std::int64_t sum = std::int64_t{delta[0]} + delta[1] + delta[2];
    return -chroma_weight_ * sum * sum;
  }
  // The weighted error a ∗ e at (x, y), three channels. The margin of
  // kReach around the picture takes what falls outside it and is never read
  // as a pixel's.
  std::int64_t* weighted_at(std::size_t x, std::size_t y) {
    return &weighted_[((y + kReach) * kPaddedWidth + x + kReach) * 3];
  }

  // Row dy (0 to 2·reach) of the window of weights around (x, y), from its
  // left end: the margin of kReach rows and columns keeps it inside.
  std::int64_t* window_row(std::size_t x, std::size_t y, std::size_t dy) {
    const std::size_t reach = weights_.reach;
    return &weighted_[((y + dy + kReach - reach) * kPaddedWidth + x + kReach - reach) * 3];
  }

  void start_line(std::size_t y, std::span<const colour_key, kWidth> wanted,
                  std::span<const sample3, kWidth> targets, bool settle);
  void settle_line(std::size_t y, std::span<const sample3, kWidth> targets);
  std::int64_t line_error(std::size_t y, std::span<const sample3, kWidth> targets) const;
  void start_from_above(std::size_t y, std::span<const sample3, kWidth> targets);
  void swap_entries(std::size_t y, std::span<const colour_key, kWidth> wanted,
                    std::span<const sample3, kWidth> targets, bool settle);
  bool exchange_entries(std::size_t y, std::span<const sample3, kWidth> targets);
  template <typename Choose>
  void diffuse_line(std::size_t y, std::vector<sample3>& carry, std::vector<sample3>& next,
                    Choose choose) const;
  void diffuse_within_palettes();
  void order_within_palettes();
  void weigh_errors();
  void add_change(std::size_t x, std::size_t y, const sample3& delta);
  std::size_t pixel_pass();
  std::size_t palette_pass();
  std::size_t reseed_pass();
  // The distinct colours a column offers, with a colour number for each.
  struct column_options {
    std::size_t count;
    std::array<std::int16_t, kNumbers> key;
    std::array<std::uint8_t, kNumbers> number;
    std::array<sample3, kNumbers> colour;
  };
  void options_of_line(std::size_t y, std::array<column_options, kWidth>& line) const;
  // What each option of a pixel would change: the colour's difference, the
  // weighted error's change and the difference's squared length.
  struct single_moves {
    std::array<sample3, kNumbers> delta;
    std::array<std::int64_t, kNumbers> gain;
    std::array<std::int64_t, kNumbers> length;
  };
  struct line_moves {
    std::array<single_moves, kWidth> moves;
    std::array<bool, kWidth> known;
  };
  std::size_t pair_pass();
  void refine();

  std::span<const std::uint8_t, kSamples> rgb_;
  const approximation& how_;
  screen_fit& fit_;
  std::array<std::uint8_t, 256> nearest_;
  weighting weights_;
  std::int64_t chroma_weight_;
  std::vector<std::int64_t> weighted_;
  // Pixels whose pairs the current pair pass looks at, and pixels near a
  // change since it began (all of them before the first).
  std::vector<std::uint8_t> look_ = std::vector<std::uint8_t>(kWidth * kHeight, 0);
  std::vector<std::uint8_t> touched_ = std::vector<std::uint8_t>(kWidth * kHeight, 1);
  // Pixels whose best colour number may have moved since the pixel pass
  // last gave them theirs: near a change, or beside an entry whose colour
  // changed. The others keep theirs, so the pass passes them over.
  std::vector<std::uint8_t> stale_ = std::vector<std::uint8_t>(kWidth * kHeight, 1);
  void entry_changed(std::size_t y, std::size_t e) {
    std::fill(stale_.begin() + static_cast<std::ptrdiff_t>(y * kWidth + kEntrySpan[e].first),
              stale_.begin() + static_cast<std::ptrdiff_t>(y * kWidth + kEntrySpan[e].last),
              std::uint8_t{1});
  }
  // What the columns of a line and of the line below it offer.
  std::array<std::unique_ptr<std::array<column_options, kWidth>>, 2> line_options_ = {
      std::make_unique<std::array<column_options, kWidth>>(),
      std::make_unique<std::array<column_options, kWidth>>()};
  std::array<std::unique_ptr<line_moves>, 2> singles_ = {std::make_unique<line_moves>(),
                                                         std::make_unique<line_moves>()};
  // Work space of start_line, kept between lines.
  static constexpr std::uint16_t kNoIndex = 0xFFFF;
  std::array<std::uint16_t, kKeys> index_of_ = [] {
    std::array<std::uint16_t, kKeys> a{};
    a.fill(kNoIndex);
    return a;
  }();
  std::vector<colour_key> line_colours_;
  std::vector<std::int32_t> distances_;
  std::vector<start_pair> heap_;
};

// First palettes for a line: the entries, one after another, take the
// colours that lower the line's error most, each pixel counting the
// nearest colour its column allows (greedy facility location over the
// colours its pixels want). A pair's gain only falls as entries are taken,
// so a stale gain bounds the true one and only the best pair is counted
// again. Entries that gain nothing go to the pixels served worst; with
// `settle`, a round of Lloyd's method moves the entries to the means of
// the targets they serve.
void approximator::start_line(std::size_t y, std::span<const colour_key, kWidth> wanted,
                              std::span<const sample3, kWidth> targets, bool settle) {
  line_entries& entries = fit_.entries[y];
  entries.fill(kUnused);
  // Nothing is farther than this from any target; a span's gain, at most
  // 320 of these, stays far below 2^31.
  constexpr std::int32_t kFar = 3 * 255 * 255 + 1;
  std::array<std::int32_t, kWidth> cost{};
  cost.fill(kFar);
  if (how_.black_fixed) {
    for (std::size_t p = 0; p < kPalettesPerRow; ++p) {
      entries[kNumbers * p + kBlackNumber] = static_cast<std::int16_t>(kBlack);
    }
    for (std::size_t x = 0; x < kWidth; ++x) {
      cost[x] = static_cast<std::int32_t>(distance2(sample3{}, targets[x]));
    }
  }
  // The distinct colours wanted, in the order of their first pixel.
  std::vector<colour_key>& colours = line_colours_;
  colours.clear();
  for (std::size_t x = 0; x < kWidth; ++x) {
    if (index_of_[wanted[x]] == kNoIndex) {
      index_of_[wanted[x]] = static_cast<std::uint16_t>(colours.size());
      colours.push_back(wanted[x]);
    }
  }
  // Only the most wanted colours are candidates (ties: the first seen), so
  // that a line of many colours costs no more than one of a few.
  {
    std::array<std::uint16_t, kWidth> tally{};
    for (std::size_t x = 0; x < kWidth; ++x) ++tally[index_of_[wanted[x]]];
    std::vector<std::uint16_t> order(colours.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint16_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint16_t a, std::uint16_t b) { return tally[a] > tally[b]; });
    if (order.size() > kCandidates) order.resize(kCandidates);
    std::vector<colour_key> kept;
    for (const std::uint16_t i : order) kept.push_back(colours[i]);
    for (const colour_key k : colours) index_of_[k] = kNoIndex;
    colours = kept;
  }
  const std::size_t wanted_count = colours.size();
  std::vector<std::int32_t>& distance = distances_;  // distance[k · 320 + x]
  distance.resize(wanted_count * kWidth);
  for (std::size_t k = 0; k < wanted_count; ++k) {
    const sample3 colour = colour_of(how_.grid, colours[k]);
    for (std::size_t x = 0; x < kWidth; ++x)
      distance[k * kWidth + x] = static_cast<std::int32_t>(distance2(colour, targets[x]));
  }
  const auto gain = [&](std::size_t e, std::size_t k) {
    std::int32_t sum = 0;
    const std::int32_t* d = &distance[k * kWidth];
    for (std::size_t x = kEntrySpan[e].first; x < kEntrySpan[e].last; ++x) {
      sum += std::max(0, cost[x] - d[x]);
    }
    return std::int64_t{sum};
  };
  // Greatest gain first; of equal gains the lowest entry, then colour.
  const auto later = [](const start_pair& a, const start_pair& b) {
    if (a.gain != b.gain) return a.gain < b.gain;
    if (a.entry != b.entry) return a.entry > b.entry;
    return a.colour > b.colour;
  };
  std::vector<start_pair>& heap = heap_;
  heap.clear();
  std::array<std::int32_t, kWidth + 1> running{};
  // wanted_in[x + 1] − wanted_in[first]: how many pixels of a span want colour k.
  std::array<std::uint16_t, kWidth + 1> wanted_in{};
  for (std::size_t k = 0; k < wanted_count; ++k) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      running[x + 1] = running[x] + std::max(0, cost[x] - distance[k * kWidth + x]);
      wanted_in[x + 1] =
          static_cast<std::uint16_t>(wanted_in[x] + (wanted[x] == colours[k] ? 1 : 0));
    }
    for (std::size_t e = 0; e < kEntries; ++e) {
      // An entry is offered only colours that some pixel of its span wants.
      if (entries[e] != kUnused || wanted_in[kEntrySpan[e].last] == wanted_in[kEntrySpan[e].first])
        continue;
      const std::int64_t g = running[kEntrySpan[e].last] - running[kEntrySpan[e].first];
      if (g > 0) {
        heap.push_back({g, static_cast<std::uint16_t>(e), static_cast<std::uint16_t>(k)});
      }
    }
  }
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    start_pair top = heap.back();
    heap.pop_back();
    if (entries[top.entry] != kUnused) continue;
    top.gain = gain(top.entry, top.colour);
    if (top.gain <= 0) continue;
    if (!heap.empty() && later(top, heap.front())) {
      heap.push_back(top);
      std::push_heap(heap.begin(), heap.end(), later);
      continue;
    }
    entries[top.entry] = static_cast<std::int16_t>(colours[top.colour]);
    for (std::size_t x = kEntrySpan[top.entry].first; x < kEntrySpan[top.entry].last; ++x) {
      cost[x] = std::min(cost[x], distance[top.colour * kWidth + x]);
    }
  }

  for (std::size_t e = 0; e < kEntries; ++e) {
    if (entries[e] != kUnused) continue;
    const column_span span = kEntrySpan[e];
    std::size_t worst = span.first;
    for (std::size_t x = span.first; x < span.last; ++x) {
      if (cost[x] > cost[worst]) worst = x;
    }
    entries[e] = static_cast<std::int16_t>(nearest_key(targets[worst]));
    const sample3 colour = colour_of(how_.grid, entries[e]);
    for (std::size_t x = span.first; x < span.last; ++x) {
      cost[x] = std::min(cost[x], static_cast<std::int32_t>(distance2(colour, targets[x])));
    }
  }
  if (settle) settle_line(y, targets);
}

// A round of Lloyd's method: every entry moves to the level nearest to the
// mean of the targets it serves best.
void approximator::settle_line(std::size_t y, std::span<const sample3, kWidth> targets) {
  line_entries& entries = fit_.entries[y];
  std::array<sample3, kEntries> sum{};
  std::array<std::int32_t, kEntries> count{};
  // Every entry of the line has a colour by now.
  const entry_colours colours = colours_of(entries, how_.grid);
  for (std::size_t x = 0; x < kWidth; ++x) {
    const std::size_t e = nearest_entry(colours, x, targets[x]);
    for (std::size_t ch = 0; ch < 3; ++ch) sum[e][ch] += targets[x][ch];
    ++count[e];
  }
  for (std::size_t e = 0; e < kEntries; ++e) {
    if (count[e] == 0 || is_fixed_black(e, how_.black_fixed)) continue;
    sample3 mean{};
    for (std::size_t ch = 0; ch < 3; ++ch) mean[ch] = (sum[e][ch] + count[e] / 2) / count[e];
    entries[e] = static_cast<std::int16_t>(nearest_key(mean));
  }
}

// The squared error of a line's targets, each at the nearest colour its
// column allows.
std::int64_t approximator::line_error(std::size_t y,
                                      std::span<const sample3, kWidth> targets) const {
  const entry_colours colours = colours_of(fit_.entries[y], how_.grid);
  std::int64_t sum = 0;
  for (std::size_t x = 0; x < kWidth; ++x) {
    sum += distance32(colours[nearest_entry(colours, x, targets[x])], targets[x]);
  }
  return sum;
}

// Takes the palettes of the line above instead of the greedy ones when they
// serve this line's targets at least as well: neighbouring lines mostly want
// the same colours, and the line above's have been searched already. Not
// for the best dithering of the STE's levels: there a line's own palettes,
// chosen for what the error left by the line above wants, offer colours
// that the line above lacks, and the blur mixes the two lines' colours.
void approximator::start_from_above(std::size_t y, std::span<const sample3, kWidth> targets) {
  if (y < 2 || fit_.settled[y - 1]) return;
  if (how_.dither == dither_method::best && fine_levels(how_.grid)) return;
  const std::int64_t greedy = line_error(y, targets);
  const line_entries mine = fit_.entries[y];
  fit_.entries[y] = fit_.entries[y - 1];
  if (line_error(y, targets) > greedy) fit_.entries[y] = mine;
}

// Local search over a line's entries against the squared error to
// `targets`, each pixel counting the nearest colour its column allows: every entry in turn is
// offered the colours wanted by the pixels of its span that are served worst, and takes the one
// that lowers the error most, counting what the pixels it served lose as they fall back on their
// next best. Greedy choices and Lloyd's rounds both stop where no single entry can move far; this
// moves one entry across the line's colours at a time. With `settle`, a round of Lloyd's method
// follows each round.
void approximator::swap_entries(std::size_t y, std::span<const colour_key, kWidth> wanted,
                                std::span<const sample3, kWidth> targets, bool settle) {
  line_entries& entries = fit_.entries[y];
  // Each pixel's least distance and the entry that gives it, and the next
  // least distance and the entry that gives that.
  std::array<std::int32_t, kWidth> best{};
  std::array<std::int32_t, kWidth> second{};
  std::array<std::uint8_t, kWidth> owner{};
  std::array<std::uint8_t, kWidth> runner_up{};
  entry_colours colours{};
  // Entry e, at distance d from pixel p, as its best or next best.
  const auto offer = [&](std::size_t p, std::size_t e, std::int32_t d) {
    if (d < best[p]) {
      second[p] = best[p];
      runner_up[p] = owner[p];
      best[p] = d;
      owner[p] = static_cast<std::uint8_t>(e);
    } else if (d < second[p]) {
      second[p] = d;
      runner_up[p] = static_cast<std::uint8_t>(e);
    }
  };
  const auto serve_pixel = [&](std::size_t x) {
    best[x] = std::numeric_limits<std::int32_t>::max();
    second[x] = std::numeric_limits<std::int32_t>::max();
    for (std::size_t c = 0; c < kNumbers; ++c) {
      const std::size_t e = kEntryAt[x][c];
      offer(x, e, distance32(colours[e], targets[x]));
    }
  };
  const auto serve = [&] {
    colours = colours_of(entries, how_.grid);
    for (std::size_t x = 0; x < kWidth; ++x) serve_pixel(x);
  };
  // After entry e has moved: only pixels that it served best or next best
  // need all their entries again; the others compare its new distance.
  const auto serve_after = [&](std::size_t e) {
    colours[e] = colour_of(how_.grid, entries[e]);
    for (std::size_t x = kEntrySpan[e].first; x < kEntrySpan[e].last; ++x) {
      if (owner[x] == e || runner_up[x] == e) {
        serve_pixel(x);
        continue;
      }
      offer(x, e, distance32(colours[e], targets[x]));
    }
  };
  std::array<std::int32_t, kWidth> without{};
  // The targets channel by channel, for loops the compiler can widen.
  std::array<std::array<std::int32_t, kWidth>, 3> channel{};
  for (std::size_t x = 0; x < kWidth; ++x) {
    for (std::size_t ch = 0; ch < 3; ++ch) channel[ch][x] = targets[x][ch];
  }
  std::array<std::uint16_t, kWidth> order{};
  std::array<colour_key, kSwapCandidates> candidates{};
  for (std::size_t round = 0; round < kSwapRounds; ++round) {
    serve();
    bool moved = false;
    for (std::size_t e = 0; e < kEntries; ++e) {
      if (is_fixed_black(e, how_.black_fixed)) continue;
      const column_span span = kEntrySpan[e];
      std::size_t pixels = 0;
      for (std::size_t x = span.first; x < span.last; ++x) {
        order[pixels++] = static_cast<std::uint16_t>(x);
      }
      // The worst served first; of pixels served alike, the first.
      const auto worse = [&](std::uint16_t a, std::uint16_t b) {
        return best[a] != best[b] ? best[a] > best[b] : a < b;
      };
      const std::size_t looked = std::min(pixels, 2 * kSwapCandidates);
      const auto first = order.begin();
      const auto cut = first + static_cast<std::ptrdiff_t>(looked);
      std::nth_element(first, cut, first + static_cast<std::ptrdiff_t>(pixels), worse);
      std::sort(first, cut, worse);
      std::size_t count = 0;
      for (std::size_t i = 0; i < looked && count < kSwapCandidates; ++i) {
        const colour_key k = wanted[order[i]];
        if (best[order[i]] == 0 || k == entries[e]) continue;
        if (std::find(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count),
                      k) != candidates.begin() + static_cast<std::ptrdiff_t>(count))
          continue;
        candidates[count++] = k;
      }
      if (count == 0) continue;
      // What each pixel of the span would have without this entry, and
      // what it loses so: a span's loss is at most 320 · 3 · 255², below
      // 2^31, and so is its gain.
      std::int32_t loss = 0;
      for (std::size_t p = span.first; p < span.last; ++p) {
        without[p] = owner[p] == e ? second[p] : best[p];
        loss += without[p] - best[p];
      }
      std::int32_t best_change = 0;
      colour_key chosen = kBlack;
      for (std::size_t i = 0; i < count; ++i) {
        const sample3 colour = colour_of(how_.grid, candidates[i]);
        std::int32_t gain = 0;
        for (std::size_t p = span.first; p < span.last; ++p) {
          const std::int32_t dr = colour[0] - channel[0][p];
          const std::int32_t dg = colour[1] - channel[1][p];
          const std::int32_t db = colour[2] - channel[2][p];
          gain += std::max(0, without[p] - (dr * dr + dg * dg + db * db));
        }
        const std::int32_t change = loss - gain;
        if (change < best_change) {
          best_change = change;
          chosen = candidates[i];
        }
      }
      if (best_change == 0) continue;
      entries[e] = static_cast<std::int16_t>(chosen);
      serve_after(e);
      moved = true;
    }
    if (settle) settle_line(y, targets);
    if (!moved) break;
  }
}

// Exchanges the colours of two of a line's entries wherever that lowers
// the line's squared error to `targets`, each pixel counting the nearest
// colour its column allows. Entries of different colour numbers hold their
// palettes over columns that start at different places, so an exchange moves
// where along the line each of the two colours can be shown: a move of two
// entries at once, which no change of one entry makes without first raising
// the error. A pixel that sees both entries sees the same two colours
// afterwards, so only the columns that see one of them are counted. Returns
// whether anything moved.
bool approximator::exchange_entries(std::size_t y, std::span<const sample3, kWidth> targets) {
  line_entries& entries = fit_.entries[y];
  entry_colours colours = colours_of(entries, how_.grid);
  // Each pixel's least distance, the entry that gives it, and the next least.
  std::array<std::int32_t, kWidth> best{};
  std::array<std::int32_t, kWidth> second{};
  std::array<std::int32_t, kWidth> owner{};
  const auto serve_pixel = [&](std::size_t x) {
    best[x] = std::numeric_limits<std::int32_t>::max();
    second[x] = std::numeric_limits<std::int32_t>::max();
    for (std::size_t c = 0; c < kNumbers; ++c) {
      const std::size_t e = kEntryAt[x][c];
      const std::int32_t d = distance32(colours[e], targets[x]);
      if (d < best[x]) {
        second[x] = best[x];
        best[x] = d;
        owner[x] = static_cast<std::int32_t>(e);
      } else if (d < second[x]) {
        second[x] = d;
      }
    }
  };
  for (std::size_t x = 0; x < kWidth; ++x) serve_pixel(x);
  // The targets channel by channel, for a loop the compiler can widen.
  std::array<std::array<std::int32_t, kWidth>, 3> channel{};
  for (std::size_t x = 0; x < kWidth; ++x) {
    for (std::size_t ch = 0; ch < 3; ++ch) channel[ch][x] = targets[x][ch];
  }
  // The change of the error of columns first to last − 1, which see entry
  // e, when e shows `colour`: a span's change is at most 320 · 3 · 255²,
  // within 32 bits, and so are the four spans' together.
  const auto change_of = [&](std::size_t first, std::size_t last, std::size_t e,
                             const sample3& colour) {
    const auto entry = static_cast<std::int32_t>(e);
    std::int32_t change = 0;
    for (std::size_t x = first; x < last; ++x) {
      const std::int32_t dr = colour[0] - channel[0][x];
      const std::int32_t dg = colour[1] - channel[1][x];
      const std::int32_t db = colour[2] - channel[2][x];
      // The next best where e gives the best now, as a mask, so that the
      // loop has no branch and the compiler can widen it.
      const std::int32_t mine = -static_cast<std::int32_t>(owner[x] == entry);
      const std::int32_t rest = best[x] + (mine & (second[x] - best[x]));
      change += std::min(rest, dr * dr + dg * dg + db * db) - best[x];
    }
    return change;
  };
  bool moved = false;
  for (std::size_t a = 0; a < kEntries; ++a) {
    if (is_fixed_black(a, how_.black_fixed)) continue;
    for (std::size_t b = a + 1; b < kEntries; ++b) {
      if (is_fixed_black(b, how_.black_fixed) || entries[a] == entries[b]) continue;
      const column_span sa = kEntrySpan[a];
      const column_span sb = kEntrySpan[b];
      // Entries that no column shows together would each take the other's
      // colour over its whole span: rarely a gain, and the dearest to count.
      if (sa.last <= sb.first || sb.last <= sa.first) continue;
      // The columns of a's span left and right of b's, then b's left and
      // right of a's.
      const std::int32_t change = change_of(sa.first, std::min(sa.last, sb.first), a, colours[b]) +
                                  change_of(std::max(sa.first, sb.last), sa.last, a, colours[b]) +
                                  change_of(sb.first, std::min(sb.last, sa.first), b, colours[a]) +
                                  change_of(std::max(sb.first, sa.last), sb.last, b, colours[a]);
      if (change >= 0) continue;
      std::swap(entries[a], entries[b]);
      std::swap(colours[a], colours[b]);
      // Columns that see both entries keep their distances, served by the
      // other entry of the two; the rest are served again.
      for (std::size_t x = std::min(sa.first, sb.first); x < std::max(sa.last, sb.last); ++x) {
        const bool sees_a = x >= sa.first && x < sa.last;
        const bool sees_b = x >= sb.first && x < sb.last;
        if (sees_a != sees_b) {
          serve_pixel(x);
        } else if (owner[x] == static_cast<std::int32_t>(a)) {
          owner[x] = static_cast<std::int32_t>(b);
        } else if (owner[x] == static_cast<std::int32_t>(b)) {
          owner[x] = static_cast<std::int32_t>(a);
        }
      }
      moved = true;
    }
  }
  return moved;
}

void approximator::weigh_errors() {
  std::fill(weighted_.begin(), weighted_.end(), 0);
  const std::size_t reach = weights_.reach;
  for (std::size_t y = 1; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      const sample3 s = source(x, y);
      const sample3 got = shown(x, y);
      const sample3 error = {got[0] - s[0], got[1] - s[1], got[2] - s[2]};
      if (error[0] == 0 && error[1] == 0 && error[2] == 0) continue;
      for (std::size_t dy = 0; dy <= 2 * reach; ++dy) {
        std::int64_t* row = window_row(x, y, dy);
        for (std::size_t dx = 0; dx <= 2 * reach; ++dx) {
          const std::int64_t w = weights_.tap[kReach - reach + dy][kReach - reach + dx];
          for (std::size_t ch = 0; ch < 3; ++ch) row[3 * dx + ch] += w * error[ch];
        }
      }
    }
  }
}

void approximator::add_change(std::size_t x, std::size_t y, const sample3& delta) {
  const std::size_t reach = weights_.reach;
  const std::size_t x0 = x >= kReach ? x - kReach : 0;
  const std::size_t y0 = y >= kReach ? y - kReach : 0;
  const std::size_t x1 = std::min(kWidth, x + kReach + 1);
  const std::size_t y1 = std::min(kHeight, y + kReach + 1);
  for (std::size_t row = y0; row < y1; ++row) {
    std::fill(touched_.begin() + static_cast<std::ptrdiff_t>(row * kWidth + x0),
              touched_.begin() + static_cast<std::ptrdiff_t>(row * kWidth + x1), std::uint8_t{1});
    std::fill(stale_.begin() + static_cast<std::ptrdiff_t>(row * kWidth + x0),
              stale_.begin() + static_cast<std::ptrdiff_t>(row * kWidth + x1), std::uint8_t{1});
  }
  for (std::size_t dy = 0; dy <= 2 * reach; ++dy) {
    std::int64_t* row = window_row(x, y, dy);
    for (std::size_t dx = 0; dx <= 2 * reach; ++dx) {
      const std::int64_t w = weights_.tap[kReach - reach + dy][kReach - reach + dx];
      for (std::size_t ch = 0; ch < 3; ++ch) row[3 * dx + ch] += w * delta[ch];
    }
  }
}

// Gives every pixel of the unsettled lines the colour number that lowers
// the weighted error most. Returns how many changed.
std::size_t approximator::pixel_pass() {
  const std::int64_t centre = weights_.tap[kReach][kReach] + 3 * chroma_weight_;
  std::size_t changes = 0;
  for (std::size_t y = 1; y < kHeight; ++y) {
    if (fit_.settled[y]) continue;
    const line_entries& entries = fit_.entries[y];
    for (std::size_t x = 0; x < kWidth; ++x) {
      if (stale_[y * kWidth + x] == 0) continue;
      stale_[y * kWidth + x] = 0;
      const sample3 now = shown(x, y);
      const std::array<std::int64_t, 3> w = weighted_with_hue(x, y, now);
      std::int64_t best_gain = 0;
      std::size_t best = fit_.numbers[y][x];
      sample3 best_delta{};
      for (std::size_t c = 0; c < kNumbers; ++c) {
        const sample3 colour = colour_of(how_.grid, entries[kEntryAt[x][c]]);
        const sample3 delta = {colour[0] - now[0], colour[1] - now[1], colour[2] - now[2]};
        std::int64_t change = hue_rest(delta);
        for (std::size_t ch = 0; ch < 3; ++ch) {
          change += delta[ch] * (2 * w[ch] + centre * delta[ch]);
        }
        if (change < best_gain) {
          best_gain = change;
          best = c;
          best_delta = delta;
        }
      }
      if (best != fit_.numbers[y][x]) {
        fit_.numbers[y][x] = static_cast<std::uint8_t>(best);
        add_change(x, y, best_delta);
        ++changes;
      }
    }
  }
  return changes;
}

// The distinct colours that the colour numbers show at each column of line
// y, each with the lowest number that shows it.
void approximator::options_of_line(std::size_t y, std::array<column_options, kWidth>& line) const {
  for (std::size_t x = 0; x < kWidth; ++x) {
    column_options& o = line[x];
    // Between the columns where a colour number changes palette, every
    // column offers what the one before it does.
    if (x > 0 && kEntryAt[x] == kEntryAt[x - 1]) {
      o = line[x - 1];
      continue;
    }
    o.count = 0;
    for (std::size_t c = 0; c < kNumbers; ++c) {
      const std::int16_t key = fit_.entries[y][kEntryAt[x][c]];
      bool seen = false;
      for (std::size_t i = 0; i < o.count && !seen; ++i) seen = o.key[i] == key;
      if (seen) continue;
      o.key[o.count] = key;
      o.number[o.count] = static_cast<std::uint8_t>(c);
      o.colour[o.count] = colour_of(how_.grid, key);
      ++o.count;
    }
  }
}

// Tries every pair of colours for a pixel and a neighbour at once (to the
// right, below, or diagonally below): moves that no single change reaches
// when each change alone would raise the error, such as two pixels trading
// colours. After the first pass, only pairs near a change since the pass
// before are looked at again. Palettes stay as they are meanwhile, so the
// colours each column offers are worked out once a line.
std::size_t approximator::pair_pass() {
  // A pixel's own weight with the hue part's (see weighted_with_hue).
  const std::int64_t hue_centre = weights_.tap[kReach][kReach] + 3 * chroma_weight_;
  // look_: pairs to look at in this pass; touched_: near a change since it began.
  std::swap(look_, touched_);
  std::fill(touched_.begin(), touched_.end(), std::uint8_t{0});
  std::size_t changes = 0;
  std::array<std::int64_t, kNumbers> h1{};
  std::array<std::int64_t, kNumbers> h2{};
  // The change of weighted error for each colour a pixel could take, and
  // the squared length of the change, kept for the pixels of this line
  // (row 0) and the line below (row 1) until a change near them.
  auto& cache = singles_;
  const auto forget = [&](std::size_t row, std::size_t x) {
    const std::size_t from = x >= kReach ? x - kReach : 0;
    const std::size_t to = std::min(kWidth, x + kReach + 1);
    std::fill(cache[row]->known.begin() + static_cast<std::ptrdiff_t>(from),
              cache[row]->known.begin() + static_cast<std::ptrdiff_t>(to), false);
  };
  const auto singles = [&](const column_options& o, std::size_t x, std::size_t y,
                           std::size_t row) -> const single_moves& {
    single_moves& m = cache[row]->moves[x];
    if (cache[row]->known[x]) return m;
    cache[row]->known[x] = true;
    auto& delta = m.delta;
    auto& gain = m.gain;
    auto& length = m.length;
    const sample3 now = shown(x, y);
    const std::array<std::int64_t, 3> w = weighted_with_hue(x, y, now);
    for (std::size_t i = 0; i < o.count; ++i) {
      length[i] = 0;
      for (std::size_t ch = 0; ch < 3; ++ch) {
        delta[i][ch] = o.colour[i][ch] - now[ch];
        length[i] += std::int64_t{delta[i][ch]} * delta[i][ch];
      }
      gain[i] = hue_rest(delta[i]);
      for (std::size_t ch = 0; ch < 3; ++ch) {
        gain[i] += delta[i][ch] * (2 * w[ch] + hue_centre * delta[i][ch]);
      }
    }
    return m;
  };
  // A lower bound on each option's part of a pair's change: 2 |a · b| is at
  // most |a|² + |b|², so the cross term takes at most |cross| · |d|² from
  // either side. The option that changes nothing bounds at 0.
  const auto bounds = [](std::size_t count, const std::array<std::int64_t, kNumbers>& gain,
                         const std::array<std::int64_t, kNumbers>& length, std::int64_t cross,
                         std::array<std::int64_t, kNumbers>& bound) {
    std::int64_t least = 0;
    for (std::size_t i = 0; i < count; ++i) {
      bound[i] = gain[i] - cross * length[i];
      least = std::min(least, bound[i]);
    }
    return least;
  };
  bool below_known = false;
  for (std::size_t y = 1; y < kHeight; ++y) {
    if (fit_.settled[y]) {
      below_known = false;
      continue;
    }
    if (below_known) {
      std::swap(line_options_[0], line_options_[1]);
      std::swap(cache[0], cache[1]);
    } else {
      options_of_line(y, *line_options_[0]);
      cache[0]->known.fill(false);
    }
    cache[1]->known.fill(false);
    below_known = y + 1 < kHeight && !fit_.settled[y + 1];
    if (below_known) options_of_line(y + 1, *line_options_[1]);
    const auto& this_line = *line_options_[0];
    const auto& next_line = *line_options_[1];
    for (std::size_t x = 0; x < kWidth; ++x) {
      for (const neighbour& way : kNeighbours) {
        // A neighbour off the picture, or on a settled line, is left alone.
        if ((way.dx < 0 && x == 0) || (way.dy > 0 && !below_known)) continue;
        const std::size_t x2 = way.dx < 0 ? x - 1 : x + static_cast<std::size_t>(way.dx);
        const std::size_t y2 = y + way.dy;
        if (x2 >= kWidth) continue;
        if (look_[y * kWidth + x] == 0 && look_[y2 * kWidth + x2] == 0) continue;
        // The weight between the two pixels' errors, at their offset.
        const std::int64_t cross =
            weights_.tap[kReach + way.dy]
                        [way.dx < 0 ? kReach - 1 : kReach + static_cast<std::size_t>(way.dx)];
        const column_options& first = this_line[x];
        const column_options& second = way.dy == 0 ? this_line[x2] : next_line[x2];
        const single_moves& one = singles(first, x, y, 0);
        const single_moves& two = singles(second, x2, y2, way.dy);
        const auto& d1 = one.delta;
        const auto& g1 = one.gain;
        const auto& n1 = one.length;
        const auto& d2 = two.delta;
        const auto& g2 = two.gain;
        const auto& n2 = two.length;
        const std::int64_t reach_of_cross = std::abs(cross);
        const std::int64_t least1 = bounds(first.count, g1, n1, reach_of_cross, h1);
        const std::int64_t least2 = bounds(second.count, g2, n2, reach_of_cross, h2);
        // No pair can lower the error when the bounds cannot.
        if (least1 + least2 >= 0) continue;
        std::int64_t best = 0;
        std::size_t b1 = kNumbers;
        std::size_t b2 = kNumbers;
        for (std::size_t i = 0; i < first.count; ++i) {
          if (h1[i] + least2 >= best) continue;
          for (std::size_t j = 0; j < second.count; ++j) {
            if (h1[i] + h2[j] >= best) continue;
            const std::int64_t dot = std::int64_t{d1[i][0]} * d2[j][0] +
                                     std::int64_t{d1[i][1]} * d2[j][1] +
                                     std::int64_t{d1[i][2]} * d2[j][2];
            const std::int64_t change = g1[i] + g2[j] + 2 * cross * dot;
            if (change < best) {
              best = change;
              b1 = i;
              b2 = j;
            }
          }
        }
        if (b1 == kNumbers) continue;
        // Copies: forgetting the moves below lets them be written over.
        const sample3 move1 = d1[b1];
        const sample3 move2 = d2[b2];
        if (move1 != sample3{}) {
          fit_.numbers[y][x] = first.number[b1];
          add_change(x, y, move1);
          forget(0, x);
          forget(1, x);
        }
        if (move2 != sample3{}) {
          fit_.numbers[y2][x2] = second.number[b2];
          add_change(x2, y2, move2);
          forget(0, x2);
          forget(1, x2);
        }
        ++changes;
      }
    }
  }
  return changes;
}

// Gives every entry that no pixel shows a colour that pixels of its span
// want: for each pixel, the colour nearest to what would lower its
// weighted error most if it alone changed (its colour less its weighted
// error over the centre weight), and the colour is the one whose pixels
// would gain most. The passes that follow move pixels to it.
std::size_t approximator::reseed_pass() {
  const std::int64_t centre = weights_.tap[kReach][kReach];
  std::size_t changes = 0;
  std::array<colour_key, kWidth> ideal{};
  std::array<std::int64_t, kWidth> gain{};
  for (std::size_t y = 1; y < kHeight; ++y) {
    if (fit_.settled[y]) continue;
    line_entries& entries = fit_.entries[y];
    std::array<bool, kEntries> used{};
    for (std::size_t x = 0; x < kWidth; ++x) {
      used[kEntryAt[x][fit_.numbers[y][x]]] = true;
      const sample3 now = shown(x, y);
      const std::int64_t* w = weighted_at(x, y);
      sample3 aim{};
      for (std::size_t ch = 0; ch < 3; ++ch) {
        aim[ch] = clamp_sample(static_cast<std::int32_t>(now[ch] - w[ch] / centre));
      }
      ideal[x] = nearest_key(aim);
      const sample3 colour = colour_of(how_.grid, ideal[x]);
      gain[x] = 0;
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const std::int64_t d = colour[ch] - now[ch];
        gain[x] -= d * (2 * w[ch] + centre * d);
      }
    }
    for (std::size_t e = 0; e < kEntries; ++e) {
      if (used[e] || is_fixed_black(e, how_.black_fixed)) continue;
      const column_span span = kEntrySpan[e];
      std::int64_t best_total = 0;
      colour_key best = kBlack;
      for (std::size_t x = span.first; x < span.last; ++x) {
        if (gain[x] <= 0) continue;
        std::int64_t total = 0;
        bool counted = false;
        for (std::size_t other = span.first; other < span.last && !counted; ++other) {
          // Each colour is totalled at its first pixel in the span.
          counted = other < x && ideal[other] == ideal[x] && gain[other] > 0;
        }
        if (counted) continue;
        for (std::size_t other = x; other < span.last; ++other) {
          if (ideal[other] == ideal[x] && gain[other] > 0) total += gain[other];
        }
        if (total > best_total) {
          best_total = total;
          best = ideal[x];
        }
      }
      if (best_total == 0) continue;
      entries[e] = static_cast<std::int16_t>(best);
      entry_changed(y, e);
      for (std::size_t x = span.first; x < span.last; ++x) {
        if (ideal[x] == best) gain[x] = 0;  // served now
      }
      ++changes;
    }
  }
  return changes;
}

// Moves every entry of the unsettled lines to the colour that lowers the
// weighted error of the pixels showing it most. The error is quadratic in
// the entry's colour; without the hue term the channels are apart, and
// each channel's best level is found on its own. The hue term joins them
// through the sum of the channels' changes, so then each channel is
// searched in turn with the others' changes as found so far, which still
// only ever lowers the error.
std::size_t approximator::palette_pass() {
  const std::size_t reach = weights_.reach;
  std::size_t changes = 0;
  for (std::size_t y = 1; y < kHeight; ++y) {
    if (fit_.settled[y]) continue;
    line_entries& entries = fit_.entries[y];
    for (std::size_t e = 0; e < kEntries; ++e) {
      if (is_fixed_black(e, how_.black_fixed)) continue;
      const std::size_t c = e % kNumbers;
      const column_span span = kEntrySpan[e];
      std::array<std::int64_t, 3> linear{};
      std::int64_t quadratic = 0;
      std::size_t users = 0;
      // The users' errors (shown less source), summed channel by channel.
      std::array<std::int64_t, 3> error{};
      const sample3 now = colour_of(how_.grid, entries[e]);
      for (std::size_t x = span.first; x < span.last; ++x) {
        if (fit_.numbers[y][x] != c) continue;
        ++users;
        const std::int64_t* w = weighted_at(x, y);
        const sample3 s = source(x, y);
        for (std::size_t ch = 0; ch < 3; ++ch) {
          linear[ch] += w[ch];
          error[ch] += now[ch] - s[ch];
        }
        const std::size_t from = x >= span.first + reach ? x - reach : span.first;
        const std::size_t to = std::min(span.last, x + reach + 1);
        for (std::size_t other = from; other < to; ++other) {
          if (fit_.numbers[y][other] == c) {
            quadratic += weights_.tap[kReach][kReach + other - x];
          }
        }
      }
      if (users == 0) continue;
      std::array<std::size_t, 3> level = {red_level(static_cast<colour_key>(entries[e])),
                                          green_level(static_cast<colour_key>(entries[e])),
                                          blue_level(static_cast<colour_key>(entries[e]))};
      // The change of the users' error for a change d of the entry's
      // colour. Each user's hue term moves by 3 (2 e·d + |d|²) − (2 Σe Σd +
      // (Σd)²); summed over the users, e becomes their summed error.
      const auto n = static_cast<std::int64_t>(users);
      const std::int64_t error_sum = error[0] + error[1] + error[2];
      const auto change_of = [&](const sample3& d) {
        std::int64_t change = 0;
        std::int64_t dot = 0;
        std::int64_t length = 0;
        for (std::size_t ch = 0; ch < 3; ++ch) {
          change += d[ch] * (2 * linear[ch] + quadratic * d[ch]);
          dot += error[ch] * d[ch];
          length += std::int64_t{d[ch]} * d[ch];
        }
        const std::int64_t sum = std::int64_t{d[0]} + d[1] + d[2];
        return change + chroma_weight_ *
                            (3 * (2 * dot + n * length) - (2 * error_sum * sum + n * sum * sum));
      };
      sample3 delta{};
      std::int64_t best_change = 0;
      for (std::size_t ch = 0; ch < 3; ++ch) {
        sample3 trial = delta;
        for (std::size_t l = 0; l < how_.grid.count; ++l) {
          trial[ch] = how_.grid.value[l] - now[ch];
          const std::int64_t change = change_of(trial);
          if (change < best_change) {
            best_change = change;
            level[ch] = l;
            delta[ch] = trial[ch];
          }
        }
      }
      if (delta[0] == 0 && delta[1] == 0 && delta[2] == 0) continue;
      entries[e] = static_cast<std::int16_t>(make_key(level[0], level[1], level[2]));
      entry_changed(y, e);
      for (std::size_t x = span.first; x < span.last; ++x) {
        if (fit_.numbers[y][x] == c) add_change(x, y, delta);
      }
      ++changes;
    }
  }
  return changes;
}

// One line of serpentine Floyd–Steinberg (rightwards on odd lines), at the
// dithering's strength, from
// the error `carry` brings down from the line above (sixteenths of an 8-bit
// level, with a column spare at each end): `choose(x, target)` picks the
// colour shown at column x for the 8-bit colour wanted there. The error
// along the line goes on in `carry`; what goes down, into `next`.
template <typename Choose>
void approximator::diffuse_line(std::size_t y, std::vector<sample3>& carry,
                                std::vector<sample3>& next, Choose choose) const {
  const bool rightwards = y % 2 == 1;
  for (std::size_t i = 0; i < kWidth; ++i) {
    const std::size_t x = rightwards ? i : kWidth - 1 - i;
    const sample3 s = source(x, y);
    sample3 want{};
    sample3 target{};
    for (std::size_t ch = 0; ch < 3; ++ch) {
      want[ch] = 16 * s[ch] + std::clamp(carry[x + 1][ch], -16 * kCarryLimit, 16 * kCarryLimit);
      target[ch] = clamp_sample((want[ch] + 8) >> 4);
    }
    const sample3 got = choose(x, target);
    const std::size_t ahead = rightwards ? x + 2 : x;
    const std::size_t behind = rightwards ? x : x + 2;
    for (std::size_t ch = 0; ch < 3; ++ch) {
      // At a strength below full, only that share of the error goes on.
      const std::int32_t error = (want[ch] - 16 * got[ch]) * how_.strength / kFullStrength;
      carry[ahead][ch] += (error * 7) >> 4;
      next[behind][ch] += (error * 3) >> 4;
      next[x + 1][ch] += (error * 5) >> 4;
      next[ahead][ch] += error >> 4;
    }
  }
}

// Error diffusion within each line's palettes, line after line: the
// colours that free dithering would give a line, from the error the lines
// above left it, choose its first palettes, and the line is then dithered
// again onto them, so that what it passes down is the error it shows.
void approximator::diffuse_within_palettes() {
  std::vector<sample3> carry(kWidth + 2);
  std::vector<sample3> next(kWidth + 2);
  std::vector<sample3> free_carry(kWidth + 2);
  std::vector<sample3> unused(kWidth + 2);
  std::array<colour_key, kWidth> wanted{};
  std::array<sample3, kWidth> targets{};
  for (std::size_t y = 1; y < kHeight; ++y) {
    std::fill(next.begin(), next.end(), sample3{});
    if (fit_.settled[y]) {
      // A settled line shows its source exactly and passes no error on.
      std::swap(carry, next);
      continue;
    }
    free_carry = carry;
    diffuse_line(y, free_carry, unused, [&](std::size_t x, const sample3& target) {
      wanted[x] = calm_key(target);
      targets[x] = target;
      return colour_of(how_.grid, wanted[x]);
    });
    start_line(y, wanted, targets, false);
    start_from_above(y, targets);
    swap_entries(y, wanted, targets, false);
    const entry_colours colours = colours_of(fit_.entries[y], how_.grid);
    diffuse_line(y, carry, next, [&](std::size_t x, const sample3& target) {
      const std::size_t e = nearest_entry(colours, x, target);
      fit_.numbers[y][x] = static_cast<std::uint8_t>(e % kNumbers);
      return colours[e];
    });
    std::swap(carry, next);
  }
}

// An 8 × 8 Bayer matrix: the order in which the cells of a tile of flat
// colour take the next level up.
constexpr std::array<std::array<std::int32_t, 8>, 8> kBayer = {{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

// Ordered dithering within each line's palettes: every pixel aims at its
// source plus the matrix's offset at its place, from −1/2 to +1/2 of a step
// between levels (scaled by the strength), and the line's palettes are
// fitted to the colours so aimed at; each pixel then takes the colour its
// column allows nearest to its aim. Nothing passes from pixel to pixel, so
// an area of one colour always shows the same pattern.
void approximator::order_within_palettes() {
  const std::int32_t step = how_.grid.value[1] - how_.grid.value[0];
  std::array<colour_key, kWidth> wanted{};
  std::array<sample3, kWidth> targets{};
  for (std::size_t y = 1; y < kHeight; ++y) {
    if (fit_.settled[y]) continue;
    for (std::size_t x = 0; x < kWidth; ++x) {
      // (2m + 1 − 64) / 128 of a step, m the matrix's cell: within ±63/128.
      const std::int32_t offset =
          (2 * kBayer[y % 8][x % 8] + 1 - 64) * step * how_.strength / (128 * kFullStrength);
      const sample3 s = source(x, y);
      for (std::size_t ch = 0; ch < 3; ++ch) targets[x][ch] = clamp_sample(s[ch] + offset);
      wanted[x] = nearest_key(targets[x]);
    }
    start_line(y, wanted, targets, false);
    start_from_above(y, targets);
    swap_entries(y, wanted, targets, false);
    const entry_colours colours = colours_of(fit_.entries[y], how_.grid);
    for (std::size_t x = 0; x < kWidth; ++x) {
      fit_.numbers[y][x] =
          static_cast<std::uint8_t>(nearest_entry(colours, x, targets[x]) % kNumbers);
    }
  }
}

void approximator::run() {
  if (how_.dither == dither_method::ordered) {
    order_within_palettes();
    return;
  }
  if (how_.dither == dither_method::diffusion) {
    diffuse_within_palettes();
    return;
  }
  const bool dither = how_.dither == dither_method::best;
  if (dither) {
    diffuse_within_palettes();
  } else {
    std::array<colour_key, kWidth> wanted{};
    std::array<sample3, kWidth> targets{};
    const std::size_t exchange_rounds =
        fine_levels(how_.grid) ? kExchangeRoundsFine : kExchangeRounds;
    for (std::size_t y = 1; y < kHeight; ++y) {
      if (fit_.settled[y]) continue;
      for (std::size_t x = 0; x < kWidth; ++x) targets[x] = source(x, y);
      // Apart from the loop above: GCC 12's vectorizer fails on the two in one.
      std::transform(targets.begin(), targets.end(), wanted.begin(),
                     [this](const sample3& s) { return nearest_key(s); });
      start_line(y, wanted, targets, true);
      start_from_above(y, targets);
      swap_entries(y, wanted, targets, true);
      for (std::size_t round = 0; round < exchange_rounds; ++round) {
        if (!exchange_entries(y, targets)) break;
      }
      const entry_colours colours = colours_of(fit_.entries[y], how_.grid);
      for (std::size_t x = 0; x < kWidth; ++x) {
        fit_.numbers[y][x] =
            static_cast<std::uint8_t>(nearest_entry(colours, x, targets[x]) % kNumbers);
      }
    }
  }
  weigh_errors();
  refine();
  if (!dither) {
    // Entries that Lloyd's rounds left unshown go once more to the pixels
    // that gain most, and the rounds settle again.
    if (reseed_pass() != 0) refine();
    return;
  }
  for (std::size_t round = 0; round < kPairRounds; ++round) {
    reseed_pass();
    const std::size_t paired = pair_pass();
    const std::size_t moved = palette_pass();
    const std::size_t changed = pixel_pass();
    if (paired == 0 && moved == 0 && changed == 0) break;
  }
}

void approximator::refine() {
  const bool fine = how_.dither == dither_method::best && fine_levels(how_.grid);
  const std::size_t rounds = fine ? kRefineRoundsFine : kRefineRounds;
  for (std::size_t round = 0; round < rounds; ++round) {
    const std::size_t moved = palette_pass();
    const std::size_t changed = pixel_pass();
    if (moved == 0 && changed == 0) break;
  }
}

}  // namespace

void approximate(std::span<const std::uint8_t, kSamples> rgb, const approximation& how,
                 screen_fit& fit) {
  approximator(rgb, how, fit).run();
}

}  // namespace encoding

}  // namespace spectrum512
