// Encode -> decode identity on pictures built from the input, on every code
// path, checked against the simple reference encoder, so every fast path of
// the encoder and the decoder is held to the plain rule. Input: byte 0 = width (0..255, times 8
// when byte 1 bit 1 is set, for rows of many 64-pixel blocks), byte 1 bit 0 =
// top-down; the rest are pixels (masked to 0..127), repeated as runs where a
// byte's high bit is set: (b & 0x7F) is the value and the next byte, times 4
// when byte 1 bit 2 is set, gives the run length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "grp/grp_image.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/test_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::int32_t width = data[0] * ((data[1] & 2) != 0 ? 8 : 1);
    const bool topDown = (data[1] & 1) != 0;
    const std::size_t runScale = (data[1] & 4) != 0 ? 4 : 1;
    std::vector<std::uint8_t> pixels;
    for (std::size_t i = 2; i < size && pixels.size() < 200000; ++i) {
        const std::uint8_t b = data[i];
        if ((b & 0x80) != 0 && i + 1 < size) {
            pixels.insert(pixels.end(), std::size_t{data[++i]} * runScale + 1, static_cast<std::uint8_t>(b & 0x7F));
        } else {
            pixels.push_back(b & 0x7F);
        }
    }
    const std::int32_t height = width == 0 ? static_cast<std::int32_t>(pixels.size() % 4)
                                           : static_cast<std::int32_t>(pixels.size() / static_cast<std::size_t>(width));
    pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const grp_test::TestImage image = grp_test::TestImage::Make(width, height, pixels, /*pad=*/pixels.empty() ? 0 : pixels.back(), topDown);

    const std::vector<std::uint8_t> expected = grp_test::ReferenceEncode(pixels, width, height);
    for (const grp::CodePath path : grp::kAllCodePaths) {
        if (!grp::CodePathAvailable(path)) continue;
        if (!grp::CheckPixelRange(image.View(), path)) std::abort();
        std::vector<std::uint8_t> file;
        grp::ByteSink sink(file);
        grp::EncodeGrpImage(image.View(), sink, path);
        if (!sink.Finish()) std::abort();
        if (file != expected) std::abort();

        grp::DecodedGrp decoded;
        if (grp::DecodeGrpImage(file.data(), file.size(), decoded, {}, path).status != grp::GrpStatus::kOk) std::abort();
        if (!(decoded.pixels == pixels) || decoded.height != height) std::abort();
        if (height > 0 && decoded.width != width) std::abort();
    }
    return 0;
}
