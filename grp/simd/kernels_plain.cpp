// The plain row of the kernel table: no vector instructions, the encoder's
// and the decoder's own loops do the rows.
#include "grp/grp_image.h"
#include "grp/simd/kernels.h"

namespace grp::kernels {

namespace {

bool AllBelow128Plain(const std::uint8_t* p, std::int64_t count) {
    std::uint8_t any = 0;
    for (std::int64_t i = 0; i < count; ++i) any |= p[i];
    return any <= kMaxPixelIndex;
}

}  // namespace

extern const Kernels kPlainKernels;
const Kernels kPlainKernels = {nullptr, nullptr, AllBelow128Plain, nullptr};

}  // namespace grp::kernels
