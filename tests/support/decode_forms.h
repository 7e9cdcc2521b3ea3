// The decoder's two other forms held to the plain reference on one file:
// the count-only pass (MeasureGrpImage) and the rows into caller memory
// (DecodeGrpInto) with a target of a given size, rows stored top-down or
// bottom-up, with bytes between rows that must stay as they were. Shared by
// the fast-paths test and the decode fuzz target.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "grp/grp_image.h"
#include "tests/support/reference_decoder.h"

namespace grp_test {

// "" when MeasureGrpImage gives what the reference gives with `limits`.
inline std::string CheckMeasure(const std::uint8_t* data, std::size_t size, grp::CodePath path,
                                const grp::DecodeLimits& limits = {}) {
    grp::DecodedGrp plain;
    const grp::DecodeResult expected = ReferenceDecode(data, size, plain, limits);
    grp::GrpSize measured;
    const grp::DecodeResult got = grp::MeasureGrpImage(data, size, measured, limits, path);
    if (got.status != expected.status || got.offset != expected.offset) return "measure: another status or offset";
    if (got.status != grp::GrpStatus::kOk) {
        return measured.width == 0 && measured.height == 0 ? "" : "measure: a size after a failure";
    }
    if (measured.width != plain.width || measured.height != plain.height || measured.runs != plain.runs ||
        measured.literals != plain.literals || measured.stopped) {
        return "measure: another size or token count";
    }
    return "";
}

// "" when DecodeGrpInto into a width x height target (each row `pad` bytes
// longer) gives what the reference gives with the target's size as limits,
// writes each row where it belongs and nothing between the rows.
inline std::string CheckDecodeInto(const std::uint8_t* data, std::size_t size, std::int64_t width, std::int64_t height,
                                   std::int64_t pad, bool bottomUp, grp::CodePath path) {
    constexpr std::uint8_t kUntouched = 0xEE;
    grp::DecodeLimits limits;
    limits.maxWidth = width;
    limits.maxRows = height;
    if (width * height < limits.maxPixels) limits.maxPixels = width * height;
    grp::DecodedGrp plain;
    const grp::DecodeResult expected = ReferenceDecode(data, size, plain, limits);

    const std::int64_t stride = width + pad;
    std::vector<std::uint8_t> memory(static_cast<std::size_t>(stride * height) + 1, kUntouched);
    grp::RowTarget target;
    target.top = bottomUp && height > 0 ? memory.data() + (height - 1) * stride : memory.data();
    target.stride = static_cast<std::ptrdiff_t>(bottomUp ? -stride : stride);
    target.width = width;
    target.height = height;
    grp::GrpSize decoded;
    const grp::DecodeResult got = grp::DecodeGrpInto(data, size, target, decoded, {}, path);
    if (got.status != expected.status || got.offset != expected.offset) return "into: another status or offset";
    if (got.status != grp::GrpStatus::kOk) return "";
    if (decoded.width != plain.width || decoded.height != plain.height || decoded.runs != plain.runs ||
        decoded.literals != plain.literals || decoded.stopped) {
        return "into: another size or token count";
    }
    for (std::int64_t r = 0; r < height; ++r) {
        const std::uint8_t* row = target.top + r * target.stride;
        for (std::int64_t x = 0; x < width; ++x) {
            const bool written = r < plain.height && x < plain.width;
            const std::uint8_t want = written ? plain.pixels.data()[r * plain.width + x] : kUntouched;
            if (row[x] != want) return "into: row " + std::to_string(r) + " differs at " + std::to_string(x);
        }
        for (std::int64_t x = width; x < stride; ++x) {
            if (row[x] != kUntouched) return "into: a byte between rows was written";
        }
    }
    if (memory.back() != kUntouched) return "into: a byte after the target was written";
    return "";
}

}  // namespace grp_test
