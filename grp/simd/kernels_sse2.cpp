// The SSE2 row of the kernel table (16-byte vectors).
#include "grp/simd/decode_chunks.h"
#include "grp/simd/encode_blocks.h"
#include "grp/simd/kernels.h"

namespace grp::kernels {

extern const Kernels kSse2Kernels;
const Kernels kSse2Kernels = {EncodeBlocks, DecodeChunks, AllBelow128, nullptr};

}  // namespace grp::kernels
