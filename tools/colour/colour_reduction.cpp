/*
 * Builds a palette of limited size from the opaque pixels of RGBA rows and writes the index of a
 * palette entry for each pixel. Pixels are first pooled into a histogram of 5-bit-per-channel
 * bins, from which Palette picks colours in three stages: a median cut, k-means passes, then a
 * repair of the largest errors. Map then turns rows into indices through a lookup cache, with one
 * of three kinds of dithering. QuantizeRows runs both halves on one image. SharedHistogram pools
 * several sets of rows before its Quantize, and RemapRows then maps each set onto the resulting
 * palette.
 */
#include "tools/colour/colour_reduction.h"

#include <algorithm>
#include <array>
#include <new>

namespace grp_tool {

namespace {

// 32 levels in each of three channels: 32 * 32 * 32 = 32768 bins.
constexpr std::size_t kBins = std::size_t{1} << 15;
// Upper limits for Refine and ShrinkLargestError; both leave their loops earlier once a round
// brings nothing.
constexpr int kRefinePasses = 8;
constexpr int kRepairRounds = 12;

// The squared sums need it: 2^30 pixels of value 255 sum to about 2.7e11, whose square, about
// 7.5e22, is past 64 bits.
__extension__ typedef unsigned __int128 Wide;  // sums of squares over billions of pixels

// Packs the three levels as red, green, blue from the high bits down. Levels are rounded, not
// truncated: 7 falls in level 1 (which widens to 8), although 7 >> 3 is 0.
std::uint32_t BinOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t{NearestLevel(r)} << 10 | std::uint32_t{NearestLevel(g)} << 5 | NearestLevel(b);
}

// The inverse of BinOf for colours already on 5-bit levels, so a bin number can stand for such a
// colour when duplicates are looked for.
Rgba ColourOfBin(std::uint32_t bin) {
    return {WidenLevel(static_cast<std::uint8_t>(bin >> 10 & 31)), WidenLevel(static_cast<std::uint8_t>(bin >> 5 & 31)),
            WidenLevel(static_cast<std::uint8_t>(bin & 31)), 255};
}

// The colour as a reduction may choose it: each channel at its nearest 5-bit level.
Rgba Snap(int r, int g, int b) {
    // The clamp comes before the cast, since a value outside 0..255 would wrap round in a byte.
    auto level = [](int v) { return WidenLevel(NearestLevel(static_cast<std::uint8_t>(std::clamp(v, 0, 255)))); };
    return {level(r), level(g), level(b), 255};
}

// Squared distance over red, green and blue, alpha left out. The largest result, 3 * 255 * 255 =
// 195075, fits an int.
int Distance(int r, int g, int b, const Rgba& c) {
    const int dr = r - c.r, dg = g - c.g, db = b - c.b;
    return dr * dr + dg * dg + db * db;
}

// The lowest index of the nearest colour.
int Nearest(int r, int g, int b, const std::vector<Rgba>& palette) {
    // Entry 0 is read without a test, so the palette must not be empty. The scan stops at distance
    // 0, as nothing later can be strictly nearer.
    int best = 0, bestDistance = Distance(r, g, b, palette[0]);
    for (std::size_t k = 1; k < palette.size() && bestDistance > 0; ++k) {
        const int d = Distance(r, g, b, palette[k]);
        if (d < bestDistance) bestDistance = d, best = static_cast<int>(k);
    }
    return best;
}

// One occupied bin: how many pixels, and the mean of their 8-bit colours.
struct Bin {
    std::uint32_t key;
    std::uint64_t count;
    // Sums of the original 8-bit values, kept beside the rounded mean so that merging bins does
    // not add up rounding errors.
    std::array<std::uint64_t, 3> sum;
    std::array<int, 3> mean;
};

// A box of the median cut: bins [begin, end) of the cut's order.
struct Box {
    std::size_t begin, end;
    std::uint64_t score;  // the squared error of its bins about their mean, all channels
    int axis;             // the channel of the largest spread
};

// Sets the box's score and axis from its bins, each weighted by its pixel count. The box must hold
// at least one bin, or the division by the weight fails.
void Measure(const std::vector<Bin>& bins, Box& box) {
    std::array<Wide, 3> spread{};
    std::uint64_t weight = 0;
    std::array<Wide, 3> sum{}, squares{};
    for (std::size_t i = box.begin; i < box.end; ++i) {
        const Bin& bin = bins[i];
        weight += bin.count;
        for (int c = 0; c < 3; ++c) {
            const Wide v = static_cast<Wide>(bin.mean[static_cast<std::size_t>(c)]);
            sum[static_cast<std::size_t>(c)] += v * bin.count;
            squares[static_cast<std::size_t>(c)] += v * v * bin.count;
        }
    }
    Wide total = 0;
    box.axis = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        // Squared error about the mean without a second pass: means 10 and 20 with one pixel each
        // give 500 - 30 * 30 / 2 = 50. The division rounds down, so the unsigned difference cannot
        // fall below zero.
        spread[c] = squares[c] - sum[c] * sum[c] / weight;
        total += spread[c];
        if (spread[c] > spread[static_cast<std::size_t>(box.axis)]) box.axis = static_cast<int>(c);
    }
    // A box of one bin cannot be split and scores 0, whatever its count. Other totals are capped
    // at the largest 64-bit value instead of losing their high bits.
    box.score = box.end - box.begin < 2 ? 0 : static_cast<std::uint64_t>(std::min<Wide>(total, ~std::uint64_t{0}));
}

// Splits `box` along its axis where the two halves' squared error along it is least.
std::size_t SplitPoint(std::vector<Bin>& bins, const Box& box) {
    const auto axis = static_cast<std::size_t>(box.axis);
    // Only this box's range is reordered, so the ranges of the other boxes stay valid. The key
    // settles equal means, which makes the order, and with it the palette, repeatable.
    std::sort(bins.begin() + static_cast<std::ptrdiff_t>(box.begin), bins.begin() + static_cast<std::ptrdiff_t>(box.end),
              [axis](const Bin& a, const Bin& b) { return a.mean[axis] != b.mean[axis] ? a.mean[axis] < b.mean[axis] : a.key < b.key; });
    Wide weight = 0, sum = 0, squares = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
        const Wide v = static_cast<Wide>(bins[i].mean[axis]);
        weight += bins[i].count, sum += v * bins[i].count, squares += v * v * bins[i].count;
    }
    Wide leftWeight = 0, leftSum = 0, leftSquares = 0;
    std::size_t best = box.begin + 1;
    Wide bestError = ~Wide{0};
    // Moves one bin at a time from the right half to the left and derives the right half's sums by
    // subtraction. Stopping before the last bin keeps both halves non-empty, so neither division
    // is by zero. For means 10, 12, 50 with one pixel each, cutting after 10 costs 722 and after
    // 12 costs 2, so the result is begin + 2.
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
        const Wide v = static_cast<Wide>(bins[i].mean[axis]);
        leftWeight += bins[i].count, leftSum += v * bins[i].count, leftSquares += v * v * bins[i].count;
        const Wide rightWeight = weight - leftWeight, rightSum = sum - leftSum, rightSquares = squares - leftSquares;
        const Wide error = (leftSquares - leftSum * leftSum / leftWeight) + (rightSquares - rightSum * rightSum / rightWeight);
        if (error < bestError) bestError = error, best = i + 1;
    }
    return best;
}

std::array<int, 3> MeanOf(const std::vector<Bin>& bins, std::size_t begin, std::size_t end) {
    std::uint64_t weight = 0;
    std::array<std::uint64_t, 3> sum{};
    for (std::size_t i = begin; i < end; ++i) {
        weight += bins[i].count;
        for (std::size_t c = 0; c < 3; ++c) sum[c] += bins[i].sum[c];
    }
    std::array<int, 3> mean{};
    // Adding half the weight before dividing rounds to the nearest whole value instead of down.
    for (std::size_t c = 0; c < 3; ++c) mean[c] = static_cast<int>((sum[c] + weight / 2) / weight);
    return mean;
}

// Median cut to `n` boxes, the box of the largest error split first.
std::vector<Rgba> MedianCut(std::vector<Bin>& bins, std::size_t n) {
    // Together the boxes cover all bins without overlap; a split replaces one range by two
    // adjoining ones.
    std::vector<Box> boxes{{0, bins.size(), 0, 0}};
    Measure(bins, boxes[0]);
    while (boxes.size() < n) {
        std::size_t pick = 0;
        for (std::size_t k = 1; k < boxes.size(); ++k) {
            if (boxes[k].score > boxes[pick].score) pick = k;
        }
        // The picked box has the highest score, so when it holds a single bin no other box scores
        // above 0 and there is nothing left to split. The palette then has fewer than n entries.
        if (boxes[pick].end - boxes[pick].begin < 2) break;
        const std::size_t at = SplitPoint(bins, boxes[pick]);
        Box right{at, boxes[pick].end, 0, 0};
        // The old box keeps the left part. Its score and axis described the whole range, so both
        // parts are measured anew before the next pick.
        boxes[pick].end = at;
        Measure(bins, boxes[pick]);
        Measure(bins, right);
        boxes.push_back(right);
    }
    std::vector<Rgba> palette;
    for (const Box& box : boxes) {
        const std::array<int, 3> m = MeanOf(bins, box.begin, box.end);
        // Snapping can give two boxes the same colour; Refine finds such pairs and moves one of
        // them.
        palette.push_back(Snap(m[0], m[1], m[2]));
    }
    return palette;
}

// A few k-means passes over the bins, every centroid kept at 5-bit levels.
// A centroid that no bin chooses, or one that meets another, moves to the
// bin that is worst served, so the budget stays filled and the largest
// errors shrink.
void Refine(const std::vector<Bin>& bins, std::vector<Rgba>& palette) {
    const std::size_t k = palette.size();
    // No entry has index -1, so the first pass counts every bin as changed and goes on to compute
    // centroids.
    std::vector<int> owner(bins.size(), -1);
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        bool changed = false;
        std::vector<int> worst(bins.size());
        for (std::size_t i = 0; i < bins.size(); ++i) {
            const Bin& b = bins[i];
            const int j = Nearest(b.mean[0], b.mean[1], b.mean[2], palette);
            changed |= owner[i] != j;
            owner[i] = j;
            // Measured against the palette before this pass moves its centroids; the order in
            // which bins fill vacant places rests on these distances.
            worst[i] = Distance(b.mean[0], b.mean[1], b.mean[2], palette[static_cast<std::size_t>(j)]);
        }
        // Unchanged owners would give the same centroids again.
        if (!changed && pass > 0) break;
        std::vector<std::uint64_t> weight(k, 0);
        std::vector<std::array<std::uint64_t, 3>> sum(k, std::array<std::uint64_t, 3>{});
        for (std::size_t i = 0; i < bins.size(); ++i) {
            const auto j = static_cast<std::size_t>(owner[i]);
            weight[j] += bins[i].count;
            for (std::size_t c = 0; c < 3; ++c) sum[j][c] += bins[i].sum[c];
        }
        // Marks the 5-bit colours in use. Palette entries lie on those levels here, so equal bin
        // numbers mean equal colours.
        std::vector<bool> taken(kBins, false);
        std::vector<std::size_t> vacant;
        for (std::size_t j = 0; j < k; ++j) {
            if (weight[j] > 0) {
                auto mean = [&](std::size_t c) { return static_cast<int>((sum[j][c] + weight[j] / 2) / weight[j]); };
                palette[j] = Snap(mean(0), mean(1), mean(2));
            }
            const std::uint32_t bin = BinOf(palette[j].r, palette[j].g, palette[j].b);
            // Of two entries that meet, the one with the lower index stays and the later one
            // becomes vacant. An entry without pixels is vacant too and does not reserve its old
            // colour.
            if (weight[j] == 0 || taken[bin]) {
                vacant.push_back(j);
            } else {
                taken[bin] = true;
            }
        }
        // The worst-served bins (ties: the earlier) take the vacant places.
        std::vector<std::size_t> order(bins.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return worst[a] > worst[b]; });
        std::size_t next = 0;
        for (std::size_t j : vacant) {
            while (next < order.size() && taken[bins[order[next]].key]) ++next;
            // Every occupied bin's colour is in use already; the vacant entries left over keep
            // their old colours, and the duplicates among them go at the end.
            if (next == order.size()) break;
            const Bin& b = bins[order[next]];
            palette[j] = ColourOfBin(b.key);
            taken[b.key] = true;
            changed = true;
        }
        if (!changed) break;
    }
    // Entries still alike after the last move (a budget larger than the
    // bins can fill) are dropped.
    std::vector<Rgba> distinct;
    // Keeps the first of each colour in palette order, so the result may be shorter than the
    // palette that came in but is not empty.
    std::vector<bool> seen(kBins, false);
    for (const Rgba& c : palette) {
        const std::uint32_t bin = BinOf(c.r, c.g, c.b);
        if (!seen[bin]) distinct.push_back(c), seen[bin] = true;
    }
    palette = std::move(distinct);
}

// The largest difference in a single channel, unlike Distance, which adds up all three: this is
// the error that ShrinkLargestError tries to lower.
int LargestChannelError(const Bin& b, const Rgba& c) {
    return std::max({std::abs(b.mean[0] - c.r), std::abs(b.mean[1] - c.g), std::abs(b.mean[2] - c.b)});
}

// Each bin's nearest and second-nearest entry, and what that costs.
struct Assignment {
    std::vector<int> owner;
    std::vector<int> nearest, second;  // squared distances
    std::uint64_t error = 0;           // the squared error of every pixel, all bins
    int worst = -1;                    // the bin of the largest channel error
    int worstError = -1;
};

// Finds both distances in one scan per bin. With a single entry the second distance equals the
// first, so the palette should hold two or more where the second matters.
Assignment Assign(const std::vector<Bin>& bins, const std::vector<Rgba>& palette) {
    Assignment a;
    a.owner.resize(bins.size());
    a.nearest.resize(bins.size());
    a.second.resize(bins.size());
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const Bin& b = bins[i];
        int best = -1, d1 = 0, d2 = 0;
        for (std::size_t k = 0; k < palette.size(); ++k) {
            const int d = Distance(b.mean[0], b.mean[1], b.mean[2], palette[k]);
            if (best < 0 || d < d1) {
                d2 = best < 0 ? d : d1;
                d1 = d, best = static_cast<int>(k);
            } else if (d < d2 || k == 1) {
                // After entry 0, d2 is just a copy of its distance, so entry 1 must replace it
                // even when larger. Distances 4, 9, 6 give d2 = 4, then 9, then 6; without the k
                // == 1 test it would stay at 4.
                d2 = d;
            }
        }
        a.owner[i] = best, a.nearest[i] = d1, a.second[i] = d2;
        a.error += static_cast<std::uint64_t>(d1) * b.count;
        const int e = LargestChannelError(b, palette[static_cast<std::size_t>(best)]);
        if (e > a.worstError) a.worstError = e, a.worst = static_cast<int>(i);
    }
    return a;
}

// The largest errors, made smaller: the entry that costs least to lose
// moves to the worst-served colour, as long as that lowers the largest
// error and costs the mean little (at most 2 % more squared error).
void ShrinkLargestError(const std::vector<Bin>& bins, std::vector<Rgba>& palette) {
    if (palette.size() < 3) return;
    Assignment now = Assign(bins, palette);
    for (int round = 0; round < kRepairRounds && now.worst >= 0; ++round) {
        std::vector<std::uint64_t> loss(palette.size(), 0);
        for (std::size_t i = 0; i < bins.size(); ++i) {
            // What losing the entry would cost: its bins would go to their second choice. A bin of
            // 10 pixels at distances 4 and 9 adds 50. An entry that owns no bin costs 0.
            loss[static_cast<std::size_t>(now.owner[i])] += static_cast<std::uint64_t>(now.second[i] - now.nearest[i]) * bins[i].count;
        }
        std::size_t cheapest = 0;
        for (std::size_t k = 1; k < palette.size(); ++k) {
            if (loss[k] < loss[cheapest]) cheapest = k;
        }
        std::vector<Rgba> tried = palette;
        // The move is tried on a copy, so a refused one leaves the palette as it was.
        tried[cheapest] = ColourOfBin(bins[static_cast<std::size_t>(now.worst)].key);
        const Assignment then = Assign(bins, tried);
        // Both tests must pass: an error of 1000 may rise to 1020, not to 1021. The comparison is
        // with the last accepted palette, not the first, so the allowance compounds over the
        // rounds.
        if (then.worstError >= now.worstError || then.error * 100 > now.error * 102) break;
        palette = std::move(tried);
        now = then;
    }
}

// The Bayer 8x8 threshold pattern, 0..63.
constexpr std::array<std::uint8_t, 64> kBayer = {
    0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26, 12, 44, 4,  36, 14, 46, 6,  38, 60, 28, 52, 20, 62, 30, 54, 22,
    3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27, 49, 17, 57, 25, 15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};

// The ordered dither's amplitude: the typical distance (largest channel)
// from an entry to its nearest neighbour.
int OrderedSpread(const std::vector<Rgba>& palette) {
    std::vector<int> gaps;
    for (std::size_t a = 0; a < palette.size(); ++a) {
        // 256 is more than two channel values can differ by, so it marks an entry that has met no
        // different colour. Equal entries are skipped below, as their gap of 0 would say nothing
        // about spacing.
        int gap = 256;
        for (std::size_t b = 0; b < palette.size(); ++b) {
            if (a == b) continue;
            const int d = std::max({std::abs(palette[a].r - palette[b].r), std::abs(palette[a].g - palette[b].g),
                                    std::abs(palette[a].b - palette[b].b)});
            if (d > 0) gap = std::min(gap, d);
        }
        if (gap < 256) gaps.push_back(gap);
    }
    // A palette of one distinct colour has no gaps; an amplitude of 0 turns the dither off.
    if (gaps.empty()) return 0;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    // The middle gap, so a few isolated colours do not set the amplitude: gaps 8, 16, 100 give 16.
    // The limits keep the pattern from vanishing or swamping the picture.
    return std::clamp(gaps[gaps.size() / 2], 8, 48);
}

// The 8-bit values whose nearest 5-bit level is `level`: [low, high].
struct LevelSpan {
    // Level 0 spans 0 to 4 and level 1, which widens to 8, spans 5 to 12. Values are visited
    // upwards, so the last one written to high is the largest.
    std::array<std::uint8_t, 32> low{}, high{};
    LevelSpan() {
        low.fill(255);
        for (int v = 0; v < 256; ++v) {
            const std::uint8_t l = NearestLevel(static_cast<std::uint8_t>(v));
            low[l] = std::min<std::uint8_t>(low[l], static_cast<std::uint8_t>(v));
            high[l] = static_cast<std::uint8_t>(v);
        }
    }
};

// The nearest entry of each colour, exactly (the lowest index among equals):
// each 5-bit cell keeps, once met, the few entries that can be nearest to
// any colour inside it (those no farther from the cell than some entry's
// farthest corner), and a colour is compared with those only.
class NearestCache {
public:
    // Keeps a reference, not a copy: the palette must outlive the cache and stay unchanged, or the
    // lists already collected would no longer hold.
    explicit NearestCache(const std::vector<Rgba>& palette) : palette_(palette), first_(kBins, kUnseen) {}
    int Of(int r, int g, int b) {
        // The channels must lie in 0..255, as the casts would otherwise pick a wrong cell; the
        // dithering callers clamp first.
        const std::uint32_t bin = BinOf(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
        if (first_[bin] == kUnseen) Collect(bin);
        const std::uint32_t begin = first_[bin], end = begin + candidates_[begin];
        // The list has at least one entry: the one that set the bound in Collect is itself no
        // farther than that bound.
        int best = candidates_[begin + 1], bestDistance = Distance(r, g, b, palette_[static_cast<std::size_t>(best)]);
        for (std::uint32_t i = begin + 2; i <= end; ++i) {
            const int d = Distance(r, g, b, palette_[candidates_[i]]);
            if (d < bestDistance) bestDistance = d, best = candidates_[i];
        }
        return best;
    }

private:
    static constexpr std::uint32_t kUnseen = ~std::uint32_t{0};

    // For each entry, near is its squared distance to the closest point of the cell and far the
    // one to its farthest corner. The smallest far is a distance within which some entry lies for
    // any colour of the cell, so an entry whose near exceeds it can be left out.
    void Collect(std::uint32_t bin) {
        const std::array<int, 3> level{static_cast<int>(bin >> 10 & 31), static_cast<int>(bin >> 5 & 31), static_cast<int>(bin & 31)};
        std::vector<int> near(palette_.size()), far(palette_.size());
        int bound = -1;
        for (std::size_t k = 0; k < palette_.size(); ++k) {
            const std::array<int, 3> c{palette_[k].r, palette_[k].g, palette_[k].b};
            int dn = 0, df = 0;
            for (std::size_t ch = 0; ch < 3; ++ch) {
                const int lo = spans_.low[static_cast<std::size_t>(level[ch])], hi = spans_.high[static_cast<std::size_t>(level[ch])];
                // For a span of 5 to 12, a channel value of 20 is 8 away at the closest and 15 at
                // the farthest; a value of 8 is 0 and 4.
                const int inside = c[ch] < lo ? lo - c[ch] : c[ch] > hi ? c[ch] - hi : 0;
                const int outside = std::max(std::abs(c[ch] - lo), std::abs(c[ch] - hi));
                dn += inside * inside, df += outside * outside;
            }
            near[k] = dn, far[k] = df;
            if (bound < 0 || df < bound) bound = df;
        }
        // One slot for the count (at most 128), then the entries in index order.
        first_[bin] = static_cast<std::uint32_t>(candidates_.size());
        candidates_.push_back(0);
        std::uint8_t n = 0;
        for (std::size_t k = 0; k < palette_.size(); ++k) {
            // Equality is kept, so that an entry which could tie stays in the list and the lowest
            // index still wins in Of.
            if (near[k] <= bound) {
                // Indices and the count are stored as single bytes, which limits the size of the
                // palette this cache can serve.
                candidates_.push_back(static_cast<std::uint8_t>(k));
                ++n;
            }
        }
        // Written through the index once the count is known; a pointer to the slot could dangle
        // after push_back grows the vector.
        candidates_[first_[bin]] = n;
    }

    const std::vector<Rgba>& palette_;
    LevelSpan spans_;
    std::vector<std::uint32_t> first_;
    std::vector<std::uint8_t> candidates_;  // each met cell: its count, then its entries
};

// Alpha is not looked at, so transparent pixels get the index of their hidden colour.
void MapPlain(const RgbaRows& in, NearestCache& cache, std::uint8_t* out, std::size_t outStride) {
    for (std::size_t y = 0; y < in.rows.size(); ++y) {
        const std::uint8_t* p = in.rows[y];
        std::uint8_t* row = out + y * outStride;
        for (int x = 0; x < in.width; ++x, p += 4) row[x] = static_cast<std::uint8_t>(cache.Of(p[0], p[1], p[2]));
    }
}

void MapOrdered(const RgbaRows& in, const std::vector<Rgba>& palette, NearestCache& cache, std::uint8_t* out,
                std::size_t outStride) {
    const int spread = OrderedSpread(palette);
    for (std::size_t y = 0; y < in.rows.size(); ++y) {
        const std::uint8_t* p = in.rows[y];
        std::uint8_t* row = out + y * outStride;
        for (int x = 0; x < in.width; ++x, p += 4) {
            const int t = kBayer[(y & 7) * 8 + static_cast<std::size_t>(x & 7)];
            // The odd numerator runs from -63 to 63, so the offsets balance around zero and stay
            // below half the spread. A spread of 16 gives -7 for t = 0 and 7 for t = 63. All three
            // channels shift alike, which moves brightness rather than hue.
            const int offset = ((2 * t + 1 - 64) * spread) / 128;
            row[x] = static_cast<std::uint8_t>(
                cache.Of(std::clamp(p[0] + offset, 0, 255), std::clamp(p[1] + offset, 0, 255), std::clamp(p[2] + offset, 0, 255)));
        }
    }
}

// Floyd-Steinberg, serpentine, in sixteenths; the error carried is capped
// so that one stray pixel does not streak.
void MapDiffused(const RgbaRows& in, const std::vector<Rgba>& palette, NearestCache& cache, std::uint8_t* out,
                 std::size_t outStride) {
    // 32 channel steps, in the sixteenths in which errors are stored.
    constexpr int kCap = 32 * 16;
    const auto width = static_cast<std::size_t>(in.width);
    // One spare cell at each end: pixel x has its error at x + 1, so the neighbours of the first
    // and last pixel can be written without a test.
    std::vector<std::array<int, 3>> current(width + 2, std::array<int, 3>{}), next(width + 2, std::array<int, 3>{});
    for (std::size_t y = 0; y < in.rows.size(); ++y) {
        const std::uint8_t* p = in.rows[y];
        std::uint8_t* row = out + y * outStride;
        const bool reverse = (y & 1) != 0;
        // After the swap this holds the errors of the row already finished, which must not leak
        // into the one after next.
        for (auto& e : next) e = {0, 0, 0};
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t x = reverse ? width - 1 - i : i;
            if (p[4 * x + 3] == 0) {  // transparent: a key's index later; it carries no error
                row[x] = static_cast<std::uint8_t>(cache.Of(p[4 * x], p[4 * x + 1], p[4 * x + 2]));
                continue;
            }
            std::array<int, 3> target{};
            for (std::size_t c = 0; c < 3; ++c) {
                const int carried = std::clamp(current[x + 1][c], -kCap, kCap);
                // Rounds to the nearest step, alike for both signs: 70 sixteenths add 4, and -24
                // take away 2. A plain division would pull small errors towards zero.
                target[c] = std::clamp(p[4 * x + c] + (carried >= 0 ? (carried + 8) / 16 : -((-carried + 8) / 16)), 0, 255);
            }
            const int j = cache.Of(target[0], target[1], target[2]);
            row[x] = static_cast<std::uint8_t>(j);
            const Rgba& chosen = palette[static_cast<std::size_t>(j)];
            // Taken from the clamped target, so the part cut off at 0 or 255 is not passed on.
            const std::array<int, 3> error{target[0] - chosen.r, target[1] - chosen.g, target[2] - chosen.b};
            // Cells are offset by one: x is the left neighbour and x + 2 the right. The two swap
            // roles on odd rows, which run from right to left.
            const std::size_t ahead = reverse ? x : x + 2, behind = reverse ? x + 2 : x;
            for (std::size_t c = 0; c < 3; ++c) {
                // The shares 7, 3, 5 and 1 add up to 16, so the whole error is handed on; the
                // division by 16 waits until the value is read. An error of 10 puts 70 in the cell
                // ahead.
                current[ahead][c] += error[c] * 7;
                next[behind][c] += error[c] * 3;
                next[x + 1][c] += error[c] * 5;
                next[ahead][c] += error[c];
            }
        }
        std::swap(current, next);
    }
}

// The palette must hold at least one entry. The cache lives for this one call, so it cannot
// outlast the palette it refers to.
void Map(const RgbaRows& in, const std::vector<Rgba>& palette, Dither dither, std::uint8_t* out, std::size_t outStride) {
    NearestCache cache(palette);
    switch (dither) {
        case Dither::kNone: MapPlain(in, cache, out, outStride); break;
        case Dither::kOrdered: MapOrdered(in, palette, cache, out, outStride); break;
        case Dither::kDiffusion: MapDiffused(in, palette, cache, out, outStride); break;
    }
}

}  // namespace

// The match is exact, case included. Dither::kNone has no word here: \"none\" gives nullopt like
// any unknown text.
std::optional<Dither> ParseDither(const std::string& kind) {
    if (kind == "diffusion") return Dither::kDiffusion;
    if (kind == "ordered") return Dither::kOrdered;
    return std::nullopt;
}

namespace {

// The nearest level of each 8-bit value; levels widen to 8l + l/4, and the
// nearest is within one of v * 31 / 255 (ties: the lower).
constexpr std::array<std::uint8_t, 256> kNearestLevel = [] {
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int best = v * 31 / 255;
        // For 7 the estimate is 0; level 1 widens to 8 and is nearer, so it wins. For 4, levels 0
        // and 1 are both 4 away, and the strict comparison keeps 0.
        for (int l = best > 0 ? best - 1 : 0; l <= (best < 31 ? best + 1 : 31); ++l) {
            const int d = (l << 3 | l >> 2) - v, bestD = (best << 3 | best >> 2) - v;
            if ((d < 0 ? -d : d) < (bestD < 0 ? -bestD : bestD)) best = l;
        }
        table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(best);
    }
    return table;
}();

}  // namespace

std::uint8_t NearestLevel(std::uint8_t v) { return kNearestLevel[v]; }

struct ColourHistogram::State {
    // Both tables have their full size from construction, about 1 MiB together, so adding pixels
    // allocates nothing more.
    std::vector<std::uint64_t> count = std::vector<std::uint64_t>(kBins, 0);
    std::vector<std::array<std::uint64_t, 3>> sum = std::vector<std::array<std::uint64_t, 3>>(kBins, std::array<std::uint64_t, 3>{});
};

ColourHistogram::ColourHistogram() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, as a unique_ptr needs the full type to delete it.
ColourHistogram::~ColourHistogram() = default;

// Adds to what is already counted, so several images can share one palette.
void ColourHistogram::Add(const RgbaRows& in) {
    State& s = *state_;
    for (const std::uint8_t* p : in.rows) {
        for (int x = 0; x < in.width; ++x, p += 4) {
            if (p[3] == 0) continue;  // transparent: its index is a key's, not a colour's
            const std::uint32_t bin = BinOf(p[0], p[1], p[2]);
            ++s.count[bin];
            s.sum[bin][0] += p[0], s.sum[bin][1] += p[1], s.sum[bin][2] += p[2];
        }
    }
}

// Leaves the counts untouched, so more rows may be added and a new palette taken afterwards. With
// no opaque pixel counted, the result is empty.
std::vector<Rgba> ColourHistogram::Palette(int maxColours) const {
    const State& s = *state_;
    std::vector<Bin> bins;
    for (std::uint32_t key = 0; key < kBins; ++key) {
        const std::uint64_t n = s.count[key];
        if (n == 0) continue;
        Bin bin{key, n, s.sum[key], {}};
        for (std::size_t c = 0; c < 3; ++c) bin.mean[c] = static_cast<int>((bin.sum[c] + n / 2) / n);
        bins.push_back(bin);
    }
    std::vector<Rgba> palette;
    // A budget of zero or less counts as one; a negative number would otherwise turn into a huge
    // size.
    const auto n = static_cast<std::size_t>(std::max(maxColours, 1));
    // Every occupied bin gets an entry of its own, already in key order. Beyond this point there
    // are more bins than places, so the median cut has at least two bins to work on.
    if (bins.size() <= n) {
        for (const Bin& bin : bins) palette.push_back(ColourOfBin(bin.key));
        return palette;
    }
    palette = MedianCut(bins, n);
    // The cut left the bins in the order of its boxes. Back in key order, ties between equally bad
    // bins in the next two steps do not depend on how the cut went.
    std::sort(bins.begin(), bins.end(), [](const Bin& a, const Bin& b) { return a.key < b.key; });
    Refine(bins, palette);
    ShrinkLargestError(bins, palette);
    // Sorted by bin number, the same order the short path above gives.
    std::sort(palette.begin(), palette.end(),
              [](const Rgba& a, const Rgba& b) { return BinOf(a.r, a.g, a.b) < BinOf(b.r, b.g, b.b); });
    return palette;
}

bool QuantizeRows(const RgbaRows& in, int maxColours, Dither dither, std::uint8_t* out, std::size_t outStride,
                  std::vector<Rgba>& palette, std::string& error) {
    try {
        ColourHistogram histogram;
        histogram.Add(in);
        palette = histogram.Palette(maxColours);
        // Happens when every pixel is transparent. The mapping needs an entry to choose, so black
        // is added and those pixels get index 0.
        if (palette.empty()) palette.push_back({0, 0, 0, 255});
        Map(in, palette, dither, out, outStride);
        return true;
    } catch (const std::bad_alloc&) {
        // The palette and part of the output may have been written by then, so neither is to be
        // used after false.
        error = "out of memory";
        return false;
    }
}

bool RemapRows(const RgbaRows& in, const std::vector<Rgba>& palette, Dither dither, std::uint8_t* out,
               std::size_t outStride, std::string& error) {
    // Refused here because the mapping reads an entry without checking; unlike QuantizeRows, no
    // black is added to the caller's palette.
    if (palette.empty()) {
        error = "no colour to map onto";
        return false;
    }
    try {
        Map(in, palette, dither, out, outStride);
        return true;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

bool SharedHistogram::Add(const RgbaRows& in, std::string& error) {
    try {
        histogram_.Add(in);
        return true;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

bool SharedHistogram::Quantize(int maxColours, std::vector<Rgba>& palette, std::string& error) {
    try {
        // Succeeds with an empty palette when nothing opaque was added, and RemapRows turns such a
        // palette down.
        palette = histogram_.Palette(maxColours);
        return true;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

}  // namespace grp_tool
