/*
 * Reduces a picture to the colours left beside its key indices and records what that cost.
 * VisibleRgbaRows presents the picture as RGBA rows, QuantizeRows writes a colour-list index for
 * each pixel into the output rows, LayOut assigns those list positions to free palette indices,
 * and ToOutputIndices rewrites the rows in place. The error is then measured on the final indices,
 * before Finish moves the storage away. A failed step returns false before the prepared picture is
 * touched.
 */
#include "tools/colour/stages.h"

#include "tools/colour/colour_reduction.h"

namespace grp_tool {

namespace colour_stages {

// ---- reduced -------------------------------------------------------------------

ReductionError MeasureError(const Picture& picture, const Output& out, const std::vector<Rgba>& palette) {
    ReductionError e;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* in = picture.Row(y);
        const std::uint8_t* row = out.storage.get() + static_cast<std::size_t>(y) * out.stride;
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const Rgba c = picture.indexed ? picture.palette[in[x]] : Rgba{in[4 * x], in[4 * x + 1], in[4 * x + 2], in[4 * x + 3]};
            // A transparent pixel carries a key index, not a reduced colour, so counting it would
            // distort the mean.
            if (c.a == 0) continue;
            const Rgba& p = palette[row[x]];
            for (const int d : {std::abs(c.r - p.r), std::abs(c.g - p.g), std::abs(c.b - p.b)}) {
                e.sum += static_cast<std::uint64_t>(d);
                e.max = std::max(e.max, d);
            }
            e.samples += 3;
        }
    }
    return e;
}

// "mean error 1.23, max 9": per channel, in 8-bit levels.
std::string ErrorText(const ReductionError& e) {
    // Rounds to the nearest hundredth in integers: a sum of 37 over 30 samples gives (3700 + 15) /
    // 30 = 123, shown as 1.23. A picture without visible pixels has no samples and would divide by
    // zero.
    const std::uint64_t hundredths = e.samples == 0 ? 0 : (e.sum * 100 + e.samples / 2) / e.samples;
    const std::string fraction = std::to_string(hundredths % 100);
    return "mean error " + std::to_string(hundredths / 100) + "." + (fraction.size() < 2 ? "0" : "") + fraction + ", max " +
           std::to_string(e.max);
}

bool Reduce(const Picture& picture, const ColourOptions& options, const Keys& keys, std::uint64_t colourCount,
            PreparedPicture& prepared, std::string& error) {
    // Keys come out of the same allowance as the colours: --colors 16 with 3 keys leaves 13 for
    // the quantizer. Many keys can make this negative, so it stays signed and the --colors message
    // below clamps it to 0.
    const int budget = (options.colours > 0 ? options.colours : kGrpColours) - keys.count;
    if (budget < 2 && options.colours == 0) {
        error = "its transparent pixels keep " + Plural(static_cast<std::uint64_t>(keys.count), "key index", "key indices") +
                ": none is left for a reduction of its colours";
        return false;
    }
    if (budget < 2) {
        error = "--colors " + std::to_string(options.colours) + " leaves " + std::to_string(std::max(budget, 0)) +
                " colours beside " + Plural(static_cast<std::uint64_t>(keys.count), "key index", "key indices") +
                "; a reduction needs 2";
        return false;
    }
    // The rows may point into this buffer, so it must live until QuantizeRows is done.
    PixelStorage buffer;
    RgbaRows rows;
    if (!VisibleRgbaRows(picture, buffer, rows, error)) return false;
    Output out;
    if (!AllocateOutput(picture, out, error)) return false;
    std::vector<Rgba> visible;
    if (!QuantizeRows(rows, budget, options.dither, out.storage.get(), out.stride, visible, error)) return false;
    std::array<std::uint8_t, kGrpColours> at{};
    const std::vector<Rgba> palette = LayOut(visible, keys, at);
    // Must run once only: it replaces list positions with output indices in the same bytes, so a
    // second pass would map values already mapped.
    ToOutputIndices(picture, keys, at.data(), out);
    const char* dithered = options.dither == Dither::kDiffusion ? ", dithered" : options.dither == Dither::kOrdered ? ", ordered dither" : "";
    // Asked for (--colors N), or the default for more colours than GRP holds.
    const std::string why = options.colours > 0 ? "--colors " + std::to_string(options.colours)
                                                : "GRP holds " + std::to_string(kGrpColours);
    const ReductionError cost = MeasureError(picture, out, palette);
    prepared.reduced = true;
    // The same rounding as in ErrorText, so this figure and the note agree.
    prepared.meanErrorHundredths = cost.samples == 0 ? 0 : (cost.sum * 100 + cost.samples / 2) / cost.samples;
    prepared.maxError = cost.max;
    prepared.notes.push_back(Plural(colourCount, "colour", "colours") + " reduced to " + std::to_string(visible.size()) +
                             " (" + why + ", 5 bits a channel" + dithered + "); " +
                             ErrorText(cost) + (keys.count > 0 ? "; " + KeysNote(keys) : ""));
    Finish(prepared, picture, out, palette);
    return true;
}

}  // namespace colour_stages

using namespace colour_stages;

// Points `rows` at the picture itself where it can, else at a copy in `buffer`; the caller keeps
// both alive while the rows are read.
bool VisibleRgbaRows(const Picture& picture, PixelStorage& buffer, RgbaRows& rows, std::string& error) {
    rows.width = picture.width;
    rows.rows.resize(static_cast<std::size_t>(picture.height));
    // The colour transparent pixels are given: the first visible one.
    Rgba fill{0, 0, 0, 255};
    bool anyTransparent = false, found = false;
    // Stops at the first visible pixel, so anyTransparent tells only of the pixels before it. With
    // no visible pixel the fill stays black.
    for (std::int64_t y = 0; y < picture.height && !found; ++y) {
        const std::uint8_t* p = picture.Row(y);
        for (std::int32_t x = 0; x < picture.width && !found; ++x) {
            const Rgba c = picture.indexed ? picture.palette[p[x]] : Rgba{p[4 * x], p[4 * x + 1], p[4 * x + 2], p[4 * x + 3]};
            if (c.a == 0) {
                anyTransparent = true;
            } else {
                fill = {c.r, c.g, c.b, 255};
                found = true;
            }
        }
    }
    // A palette picture holds indices, so it needs the RGBA copy in any case; a true-colour one
    // needs it only if some pixel is transparent, which the first scan may not have reached.
    if (!picture.indexed && !anyTransparent) {
        for (std::int64_t y = picture.height; y-- > 0 && !anyTransparent;) {
            const std::uint8_t* p = picture.Row(y);
            for (std::int32_t x = 0; x < picture.width; ++x) anyTransparent |= p[4 * x + 3] == 0;
        }
        if (!anyTransparent) {
            for (std::int64_t y = 0; y < picture.height; ++y) rows.rows[static_cast<std::size_t>(y)] = picture.Row(y);
            return true;
        }
    }
    const std::size_t stride = std::size_t(picture.width) * 4;
    buffer = AllocatePixels(stride * static_cast<std::size_t>(picture.height));
    if (!buffer) {
        error = "out of memory";
        return false;
    }
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* in = picture.Row(y);
        std::uint8_t* out = buffer.get() + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = 0; x < picture.width; ++x) {
            Rgba c = picture.indexed ? picture.palette[in[x]] : Rgba{in[4 * x], in[4 * x + 1], in[4 * x + 2], in[4 * x + 3]};
            // A transparent pixel keeps alpha 0, so that a histogram leaves it out.
            const std::uint8_t alpha = c.a == 0 ? 0 : 255;
            if (c.a == 0) c = fill;
            out[4 * x] = c.r, out[4 * x + 1] = c.g, out[4 * x + 2] = c.b, out[4 * x + 3] = alpha;
        }
        rows.rows[static_cast<std::size_t>(y)] = out;
    }
    return true;
}

}  // namespace grp_tool
