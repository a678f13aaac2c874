#include "spectrum512/encode_exact.h"

#include <algorithm>

namespace spectrum512 {

namespace encoding {

namespace {

constexpr std::int16_t kEmpty = -1;

// What the colour numbers hold at the column being looked at, and the
// entries whose palettes have already been left behind.
struct registers {
  std::array<std::int16_t, kNumbers> held;
  line_entries entries;
};

class line_search {
 public:
  line_search(std::span<const colour_key, kWidth> line, bool black_fixed, bool greedy)
      : line_(line), black_fixed_(black_fixed), greedy_(greedy) {
    // next_same_[x]: the next column after x with the same colour, or kWidth.
    std::array<std::uint16_t, kKeys> seen{};
    seen.fill(static_cast<std::uint16_t>(kWidth));
    for (std::size_t x = kWidth; x-- > 0;) {
      next_same_[x] = seen[line_[x]];  // a key is below kKeys by its four-bit levels
      seen[line_[x]] = static_cast<std::uint16_t>(x);
    }
  }

  bool run(line_entries& out) {
    registers start{};
    start.held.fill(kEmpty);
    start.entries.fill(kUnused);
    if (black_fixed_) {
      start.held[kBlackNumber] = static_cast<std::int16_t>(kBlack);
      for (std::size_t p = 0; p < kPalettesPerRow; ++p) {
        start.entries[kNumbers * p + kBlackNumber] = static_cast<std::int16_t>(kBlack);
      }
    }
    if (!from(0, start)) return false;
    out = found_;
    return true;
  }

 private:
  // How many pixels from column x on, before `end`, have the colour of x.
  std::size_t uses_before(std::size_t x, std::size_t end) const {
    std::size_t count = 0;
    for (std::size_t at = x; at < end; at = next_same_[at]) ++count;
    return count;
  }

  // Follows the line from column x with the registers as they are. Every
  // call but the first loads one more palette entry, and a line has 48, so
  // the recursion is at most 49 deep.
  bool from(std::size_t x, registers state) {
    for (; x < kWidth; ++x) {
      const std::size_t switching = kSwitchAt[x];
      if (switching < kNumbers) {
        // Column x is past column 0, where no palette starts.
        state.entries[kEntryAt[x - 1][switching]] = state.held[switching];
        if (!(black_fixed_ && switching == kBlackNumber)) state.held[switching] = kEmpty;
      }
      const auto colour = static_cast<std::int16_t>(line_[x]);
      // A colour already held needs no new load, and a load would only tie
      // down one more entry: taking the held one is never worse.
      if (std::find(state.held.begin(), state.held.end(), colour) != state.held.end()) continue;

      // The empty registers, most pixels of this colour covered first and,
      // of those covering as many, the one freed soonest: it leaves the
      // longer-lived ones to other colours.
      struct candidate {
        std::size_t number;
        std::size_t covered;
        std::size_t end;
      };
      std::array<candidate, kNumbers> candidates{};
      std::size_t count = 0;
      for (std::size_t c = 0; c < kNumbers; ++c) {
        if (state.held[c] != kEmpty) continue;
        const std::size_t end = kEntrySpan[kEntryAt[x][c]].last;
        candidates[count++] = {c, uses_before(x, end), end};
      }
      std::sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count),
                [](const candidate& a, const candidate& b) {
                  if (a.covered != b.covered) return a.covered > b.covered;
                  if (a.end != b.end) return a.end < b.end;
                  return a.number < b.number;
                });
      if (count == 0) {
        if (greedy_) continue;
        return false;
      }
      if (greedy_) {
        state.held[candidates[0].number] = colour;
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (budget_ == 0) return false;
        --budget_;
        registers next = state;
        next.held[candidates[i].number] = colour;
        if (from(x + 1, next)) return true;
      }
      return false;
    }
    for (std::size_t c = 0; c < kNumbers; ++c) {
      state.entries[kEntryAt[kWidth - 1][c]] = state.held[c];
    }
    found_ = state.entries;
    return true;
  }

  std::span<const colour_key, kWidth> line_;
  bool black_fixed_;
  bool greedy_;
  std::array<std::uint16_t, kWidth> next_same_{};
  std::size_t budget_ = kSearchBudget;
  line_entries found_{};
};

// The common case first, as a matching: each colour's pixels, split at
// their widest gaps until every part lies within the span of some entry,
// are parts that each need an entry of their own whose span holds them,
// and each entry holds one colour. A matching of parts to entries (Kuhn's
// augmenting paths) is an exact fit. When the parts outnumber the entries,
// or no matching takes them all, the search decides.
class part_matching {
 public:
  // Where a colour's columns are cut when no entry holds them all.
  enum class split_way { widest_gap, longest_first, longest_last };

  part_matching(std::span<const colour_key, kWidth> line, bool black_fixed, split_way way,
                std::uint64_t scramble)
      : line_(line), black_fixed_(black_fixed), way_(way), scramble_(scramble) {}

  bool run(line_entries& out) {
    // The columns of each colour, colour by colour in the order of their
    // first pixel, gathered in one array.
    std::array<std::uint16_t, kKeys> slot{};
    slot.fill(kNone);
    std::array<std::uint16_t, kWidth>
        first_of{};  // per colour: where its columns begin in `columns`
    std::array<std::uint16_t, kWidth> count_of{};
    std::array<colour_key, kWidth> colour_of{};
    std::size_t colours = 0;
    for (std::size_t x = 0; x < kWidth; ++x) {
      const colour_key k = line_[x];
      if (black_fixed_ && k == kBlack) continue;
      if (slot[k] == kNone) {
        slot[k] = static_cast<std::uint16_t>(colours);
        colour_of[colours++] = k;
      }
      ++count_of[slot[k]];
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < colours; ++i) {
      first_of[i] = static_cast<std::uint16_t>(next);
      next += count_of[i];
      count_of[i] = 0;
    }
    for (std::size_t x = 0; x < kWidth; ++x) {
      const colour_key k = line_[x];
      if (black_fixed_ && k == kBlack) continue;
      const std::size_t i = slot[k];
      columns_[first_of[i] + count_of[i]++] = static_cast<std::uint16_t>(x);
    }
    for (std::size_t i = 0; i < colours; ++i) {
      if (!split(colour_of[i], first_of[i], count_of[i])) return false;
    }
    holder_.fill(kNone);
    owner_.fill(kNone);
    // When some part finds no entry, one part is cut in two, which lets
    // each half fit more entries: the widest of the part left over and of
    // those holding the entries it could have taken, at its widest gap (in
    // later tries, at a gap a fixed sequence picks), and the matching goes
    // on. Each round adds a part, so there are at most 48 rounds.
    for (;;) {
      const std::size_t unmatched = match();
      if (unmatched == parts_) break;
      if (parts_ == kEntries) return false;
      std::array<std::uint16_t, kEntries + 1> suspects{};
      std::size_t count = 0;
      suspects[count++] = static_cast<std::uint16_t>(unmatched);
      for (std::size_t e = 0; e < kEntries; ++e) {
        if (visited_[e] && holder_[e] != kNone) suspects[count++] = holder_[e];
      }
      std::size_t widest = parts_;
      for (std::size_t i = 0; i < count; ++i) {
        const part& p = part_[suspects[i]];
        if (p.count < 2) continue;
        if (widest == parts_ || p.last - p.first > part_[widest].last - part_[widest].first) {
          widest = suspects[i];
        }
      }
      if (widest == parts_) return false;
      cut(widest, widest_gap(part_[widest]));
    }
    out.fill(kUnused);
    for (std::size_t e = 0; e < kEntries; ++e) {
      if (holder_[e] != kNone) out[e] = static_cast<std::int16_t>(part_[holder_[e]].colour);
      if (black_fixed_ && e % kNumbers == kBlackNumber) out[e] = static_cast<std::int16_t>(kBlack);
    }
    return true;
  }

 private:
  static constexpr std::uint16_t kNone = 0xFFFF;

  // Columns columns_[begin] to columns_[begin + count − 1] of one colour,
  // first to last (inclusive).
  struct part {
    colour_key colour;
    std::uint16_t begin;
    std::uint16_t count;
    std::uint16_t first;
    std::uint16_t last;
  };

  part make_part(colour_key colour, std::size_t begin, std::size_t count) const {
    return {colour, static_cast<std::uint16_t>(begin), static_cast<std::uint16_t>(count),
            columns_[begin], columns_[begin + count - 1]};
  }

  bool fits_somewhere(std::uint16_t first, std::uint16_t last) const {
    for (std::size_t e = 0; e < kEntries; ++e) {
      if (holds(e, first, last)) return true;
    }
    return false;
  }

  bool holds(std::size_t e, std::uint16_t first, std::uint16_t last) const {
    if (black_fixed_ && e % kNumbers == kBlackNumber) return false;
    return kEntrySpan[e].first <= first && last < kEntrySpan[e].last;
  }

  // Where to cut a part of at least two columns: before the column that
  // follows its widest gap.
  std::size_t widest_gap(const part& p) {
    const std::uint16_t* cols = &columns_[p.begin];
    std::size_t cut = 1;
    for (std::size_t i = 2; i < p.count; ++i) {
      if (cols[i] - cols[i - 1] > cols[cut] - cols[cut - 1]) cut = i;
    }
    if (scramble_ != 0 && p.count > 2) {
      // A later try cuts at another gap, chosen by a fixed sequence.
      scramble_ = scramble_ * 6364136223846793005ULL + 1442695040888963407ULL;
      cut = 1 + static_cast<std::size_t>((scramble_ >> 33) % (p.count - 1));
    }
    return cut;
  }

  // Adds the parts of one colour's `count` columns (at least one) from
  // columns_[begin]; false when there would be more parts than entries.
  bool split(colour_key colour, std::size_t begin, std::size_t count) {
    const part whole = make_part(colour, begin, count);
    // A single column always fits: sixteen entries show at every column.
    if (count == 1 || fits_somewhere(whole.first, whole.last)) {
      if (parts_ == kEntries) return false;
      part_[parts_++] = whole;
      return true;
    }
    const std::uint16_t* cols = &columns_[begin];
    std::size_t cut = 1;
    if (way_ == split_way::widest_gap) {
      cut = widest_gap(whole);
    } else if (way_ == split_way::longest_first) {
      // The longest run from the left that some entry holds.
      while (cut + 1 < count && fits_somewhere(cols[0], cols[cut])) ++cut;
    } else {
      // The longest run from the right that some entry holds.
      cut = count - 1;
      while (cut > 1 && fits_somewhere(cols[cut - 1], cols[count - 1])) --cut;
    }
    return split(colour, begin, cut) && split(colour, begin + cut, count - cut);
  }

  // Matches every part to an entry; returns the first part that finds
  // none, or parts_ when all do.
  // A cut keeps every part that found an entry matched: each half lies
  // within the whole, so the left half keeps its entry and only the right
  // half and the parts left over look again.
  std::size_t match() {
    for (std::size_t p = 0; p < parts_; ++p) {
      if (owner_[p] != kNone) continue;
      visited_.fill(false);
      if (!augment(p)) return p;
    }
    return parts_;
  }

  void cut(std::size_t p, std::size_t at) {
    const part whole = part_[p];
    part_[p] = make_part(whole.colour, whole.begin, at);
    owner_[parts_] = kNone;
    part_[parts_++] = make_part(whole.colour, whole.begin + at, whole.count - at);
  }

  // Kuhn's step: finds an entry for `p`, moving earlier parts on as needed;
  // at most 48 deep, one level for each entry visited. Entries are tried
  // from the last: the parts of a colour that runs across the line then
  // tend to land on one colour number's three palettes, which keeps its
  // bitplane bytes equal.
  bool augment(std::size_t p) {
    for (std::size_t e = kEntries; e-- > 0;) {
      if (visited_[e] || !holds(e, part_[p].first, part_[p].last)) continue;
      visited_[e] = true;
      if (holder_[e] == kNone || augment(holder_[e])) {
        holder_[e] = static_cast<std::uint16_t>(p);
        owner_[p] = static_cast<std::uint16_t>(e);
        return true;
      }
    }
    return false;
  }

  std::span<const colour_key, kWidth> line_;
  bool black_fixed_;
  split_way way_;
  std::uint64_t scramble_;
  std::array<std::uint16_t, kWidth> columns_{};
  std::array<part, kEntries> part_{};
  std::size_t parts_ = 0;
  std::array<std::uint16_t, kEntries> holder_{};  // the part each entry holds
  std::array<std::uint16_t, kEntries> owner_{};   // the entry each part has
  std::array<bool, kEntries> visited_{};
};

}  // namespace

bool fit_line_exactly(std::span<const colour_key, kWidth> line, bool black_fixed,
                      line_entries& entries, search_budget& budget) {
  for (const auto way :
       {part_matching::split_way::widest_gap, part_matching::split_way::longest_first,
        part_matching::split_way::longest_last}) {
    if (part_matching(line, black_fixed, way, 0).run(entries)) return true;
  }
  if (line_search(line, black_fixed, false).run(entries)) return true;
  // Then matchings that cut at other gaps, while the line's and the
  // picture's allowances last: a line that some picture shows is nearly
  // always found within a few hundred, and lines that none shows cost no
  // more than the picture's allowance together.
  for (std::uint64_t t = 1; t <= kLineTries && budget.tries > 0; ++t) {
    --budget.tries;
    if (part_matching(line, black_fixed, part_matching::split_way::widest_gap, t).run(entries)) {
      return true;
    }
  }
  return false;
}

void fit_line_greedily(std::span<const colour_key, kWidth> line, bool black_fixed,
                       line_entries& entries) {
  line_search search(line, black_fixed, true);
  search.run(entries);
}

}  // namespace encoding

}  // namespace spectrum512
