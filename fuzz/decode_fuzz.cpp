// The decoder on arbitrary bytes, on every code path: it must never crash or
// read out of bounds, it must give exactly what the plain byte-at-a-time
// reader gives (status, offset, pixels), and whatever it accepts must survive
// encode -> decode unchanged (the file itself may have split its runs
// otherwise than our encoder does). The count-only pass and the rows into
// caller memory (a stride, both row orders, targets of the picture's size and
// smaller) are held to the same reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "grp/grp_image.h"
#include "tests/support/decode_forms.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/reference_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    grp::DecodeLimits limits;
    limits.maxPixels = std::int64_t{1} << 24;
    grp::DecodedGrp plain;
    const grp::DecodeResult expected = grp_test::ReferenceDecode(data, size, plain, limits);
    for (const grp::CodePath path : grp::kAllCodePaths) {
        if (!grp::CodePathAvailable(path)) continue;
        grp::DecodedGrp image;
        const grp::DecodeResult result = grp::DecodeGrpImage(data, size, image, limits, path);
        if (result.status != expected.status || result.offset != expected.offset) std::abort();
        if (result.status != grp::GrpStatus::kOk) {
            if (result.offset > size || !image.pixels.empty()) std::abort();
            continue;
        }
        if (!(image.pixels == plain.pixels) || image.width != plain.width || image.height != plain.height ||
            image.runs != plain.runs || image.literals != plain.literals) {
            std::abort();
        }
    }
    for (const grp::CodePath path : grp::kAllCodePaths) {
        if (!grp::CodePathAvailable(path)) continue;
        if (!grp_test::CheckMeasure(data, size, path, limits).empty()) std::abort();
        // The picture's own size and one a row narrower; for a damaged file a
        // size from its length.
        const bool ok = expected.status == grp::GrpStatus::kOk;
        const std::int64_t width = ok ? plain.width : static_cast<std::int64_t>(size % 300);
        const std::int64_t height = ok ? plain.height : static_cast<std::int64_t>(size % 40);
        if (width * height > limits.maxPixels) continue;
        const std::int64_t pad = static_cast<std::int64_t>(size % 5);
        for (const bool bottomUp : {false, true}) {
            if (!grp_test::CheckDecodeInto(data, size, width, height, pad, bottomUp, path).empty()) std::abort();
        }
        if (width > 0 && !grp_test::CheckDecodeInto(data, size, width - 1, height, 0, true, path).empty()) std::abort();
    }
    if (expected.status != grp::GrpStatus::kOk) return 0;
    const std::vector<std::uint8_t> again = grp_test::ReferenceEncode(plain.pixels, plain.width, plain.height);
    if (again.size() > size) std::abort();  // our encoding is never longer
    grp::DecodedGrp back;
    if (grp::DecodeGrpImage(again.data(), again.size(), back, limits).status != grp::GrpStatus::kOk) std::abort();
    if (!(back.pixels == plain.pixels) || back.width != plain.width || back.height != plain.height) std::abort();
    return 0;
}
