/*
 * Drives libimagequant for three jobs: reducing one picture to a new palette, mapping a picture
 * onto given colours, and making one palette from several pictures. Each job prepares the
 * attributes, wraps the caller's rows in a library image and quantises; the two jobs on a single
 * picture also write one index a pixel into the caller's buffer. Small owner structs release the
 * library's handles on each way out, and a failure returns false with its text in `error`.
 */
#include "tools/colour/colour_reduction.h"

#include <libimagequant.h>

#include <array>

namespace grp_tool {

namespace {

// Owns its handle, like the two structs below: a copy would release it twice, so these are passed
// by reference. Creation may give null, which Setup reports.
struct Attr {
    liq_attr* attr = liq_attr_create();
    ~Attr() {
        if (attr) liq_attr_destroy(attr);
    }
};
struct Image {
    liq_image* image = nullptr;
    ~Image() {
        if (image) liq_image_destroy(image);
    }
};
struct Result {
    liq_result* result = nullptr;
    ~Result() {
        if (result) liq_result_destroy(result);
    }
};

std::string LiqError(liq_error e) {
    return e == LIQ_OUT_OF_MEMORY ? "out of memory" : "colour reduction failed (libimagequant error " + std::to_string(e) + ")";
}

liq_image* MakeImage(liq_attr* attr, const RgbaRows& in) {
    // libimagequant only reads the rows; its signature takes them as non-const.
    auto* rows = const_cast<void* const*>(reinterpret_cast<const void* const*>(in.rows.data()));
    // The image keeps pointing at the caller's rows, so they must outlive it. The last argument, a
    // gamma of 0, selects the library's default.
    return liq_image_create_rgba_rows(attr, rows, in.width, static_cast<int>(in.rows.size()), 0);
}

bool Setup(liq_attr* attr, int maxColours, std::string& error) {
    if (attr == nullptr) {
        error = "out of memory";
        return false;
    }
    // The library takes limits from 2 to 256 and returns an error for others. The second setting
    // is tried only after the first succeeded, so `e` holds the first failure.
    liq_error e = liq_set_max_colors(attr, maxColours);
    if (e == LIQ_OK) e = liq_set_min_posterization(attr, 3);
    if (e != LIQ_OK) {
        error = LiqError(e);
        return false;
    }
    return true;
}

bool WriteRows(liq_result* result, liq_image* image, bool dither, std::uint8_t* out, std::size_t outStride,
               std::size_t height, std::string& error) {
    // The level belongs to the result and must be set before the remapping that uses it.
    liq_set_dithering_level(result, dither ? 1.0f : 0.0f);
    std::vector<unsigned char*> rows(height);
    // Rows start `outStride` bytes apart; with a width of 5 and a stride of 8, the last 3 bytes of
    // each row are not written.
    for (std::size_t y = 0; y < height; ++y) rows[y] = out + y * outStride;
    const liq_error e = liq_write_remapped_image_rows(result, image, rows.data());
    if (e != LIQ_OK) {
        error = LiqError(e);
        return false;
    }
    return true;
}

// Reduces `image` (into `result`) and writes its rows as indices to `out`.
bool QuantizeAndWrite(const Attr& attr, const Image& image, bool dither, std::uint8_t* out, std::size_t outStride,
                      std::size_t height, Result& result, std::string& error) {
    const liq_error e = liq_image_quantize(image.image, attr.attr, &result.result);
    if (e != LIQ_OK) {
        error = LiqError(e);
        return false;
    }
    return WriteRows(result.result, image.image, dither, out, outStride, height, error);
}

void CopyPalette(const liq_palette* p, std::vector<Rgba>& palette) {
    palette.clear();
    // The library's palette belongs to the result and goes with it, hence a copy.
    for (unsigned k = 0; k < p->count; ++k) palette.push_back({p->entries[k].r, p->entries[k].g, p->entries[k].b, p->entries[k].a});
}

}  // namespace

bool QuantizeRows(const RgbaRows& in, int maxColours, bool dither, std::uint8_t* out, std::size_t outStride,
                  std::vector<Rgba>& palette, std::string& error) {
    Attr attr;
    if (!Setup(attr.attr, maxColours, error)) return false;
    Image image{MakeImage(attr.attr, in)};
    if (image.image == nullptr) {
        error = "out of memory";
        return false;
    }
    Result result;
    if (!QuantizeAndWrite(attr, image, dither, out, outStride, in.rows.size(), result, error)) return false;
    // Read after the rows are written, because remapping may still adjust the palette.
    CopyPalette(liq_get_palette(result.result), palette);
    return true;
}

bool RemapRows(const RgbaRows& in, const std::vector<Rgba>& palette, bool dither, std::uint8_t* out,
               std::size_t outStride, std::string& error) {
    // The palette's distinct colours as the only colours of a reduction;
    // the result's entries are then found again in `palette`.
    std::vector<Rgba> distinct;
    for (const Rgba& c : palette) {
        bool seen = false;
        // Alpha is ignored: entries that differ in alpha alone count as one colour.
        for (const Rgba& d : distinct) seen |= d.r == c.r && d.g == c.g && d.b == c.b;
        if (!seen) distinct.push_back({c.r, c.g, c.b, 255});
    }
    // The library refuses a limit of 1, so a single colour is handled here: each pixel gets the
    // first entry that holds it. The search ends because `distinct` was filled from `palette`.
    if (distinct.size() == 1) {
        std::size_t k = 0;
        while (!(palette[k].r == distinct[0].r && palette[k].g == distinct[0].g && palette[k].b == distinct[0].b)) ++k;
        for (std::size_t y = 0; y < in.rows.size(); ++y) {
            for (int x = 0; x < in.width; ++x) out[y * outStride + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(k);
        }
        return true;
    }
    Attr attr;
    if (!Setup(attr.attr, static_cast<int>(distinct.size()), error)) return false;
    Image image{MakeImage(attr.attr, in)};
    if (image.image == nullptr) {
        error = "out of memory";
        return false;
    }
    // As many fixed colours as the limit allows leave no room for colours of the picture's own.
    for (const Rgba& c : distinct) liq_image_add_fixed_color(image.image, liq_color{c.r, c.g, c.b, 255});
    Result result;
    if (!QuantizeAndWrite(attr, image, dither, out, outStride, in.rows.size(), result, error)) return false;
    // Each entry of the result to the nearest entry of `palette` (the same
    // colour; posterising leaves colours from a palette file unchanged).
    const liq_palette* p = liq_get_palette(result.result);
    std::array<std::uint8_t, 256> toPalette{};
    for (unsigned k = 0; k < p->count; ++k) {
        // -1 stands for no candidate yet. The strict comparison keeps the lowest entry on a tie:
        // if entries 4 and 9 hold the same colour, pixels get 4.
        long best = -1;
        for (std::size_t j = 0; j < palette.size(); ++j) {
            const long dr = long{palette[j].r} - p->entries[k].r, dg = long{palette[j].g} - p->entries[k].g,
                       db = long{palette[j].b} - p->entries[k].b;
            const long d = dr * dr + dg * dg + db * db;
            if (best < 0 || d < best) {
                best = d;
                toPalette[k] = static_cast<std::uint8_t>(j);
            }
        }
    }
    for (std::size_t y = 0; y < in.rows.size(); ++y) {
        std::uint8_t* row = out + y * outStride;
        // Translates in place: the byte is an index of the library's palette before and of
        // `palette` after, so this may run only once a row.
        for (int x = 0; x < in.width; ++x) row[x] = toPalette[row[x]];
    }
    return true;
}

SharedHistogram::SharedHistogram() : attr_(liq_attr_create()), histogram_(nullptr) {
    // A constructor has no way to return a failure; a null `histogram_` makes Add and Quantize
    // report it instead.
    if (attr_ != nullptr) {
        liq_set_min_posterization(attr_, 3);
        histogram_ = liq_histogram_create(attr_);
    }
}

SharedHistogram::~SharedHistogram() {
    if (histogram_) liq_histogram_destroy(histogram_);
    if (attr_) liq_attr_destroy(attr_);
}

bool SharedHistogram::Add(const RgbaRows& in, std::string& error) {
    if (histogram_ == nullptr) {
        error = "out of memory";
        return false;
    }
    Image image{MakeImage(attr_, in)};
    if (image.image == nullptr) {
        error = "out of memory";
        return false;
    }
    // Colours add up over the calls; the image wrapper itself is released on return.
    const liq_error e = liq_histogram_add_image(histogram_, attr_, image.image);
    if (e != LIQ_OK) {
        error = LiqError(e);
        return false;
    }
    return true;
}

bool SharedHistogram::Quantize(int maxColours, std::vector<Rgba>& palette, std::string& error) {
    if (histogram_ == nullptr || !Setup(attr_, maxColours, error)) {
        // A null histogram skips Setup and leaves no text, while a failed Setup has written its
        // own, which is kept.
        if (error.empty()) error = "out of memory";
        return false;
    }
    Result result;
    const liq_error e = liq_histogram_quantize(histogram_, attr_, &result.result);
    if (e != LIQ_OK) {
        error = LiqError(e);
        return false;
    }
    CopyPalette(liq_get_palette(result.result), palette);
    return true;
}

}  // namespace grp_tool
