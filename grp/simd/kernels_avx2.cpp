// The encoder's and the decoder's kernels built for AVX2 (32-byte vectors,
// with BMI1/BMI2/POPCNT): this file alone is compiled with those
// instructions, and only code_path.h's run-time check leads here. It calls
// nothing outside its own internal functions and the intrinsics.
#include "grp/simd/kernels.h"

#include "grp/simd/decode_chunks.h"
#include "grp/simd/encode_blocks.h"

namespace grp::kernels {

void EncodeBlocksAvx2(EncodeCursor& cursor) { EncodeBlocks(cursor); }
void DecodeChunksAvx2(DecodeCursor& cursor) { DecodeChunks(cursor); }
bool AllBelow128Avx2(const std::uint8_t* pixels, std::int64_t count) { return AllBelow128(pixels, count); }

}  // namespace grp::kernels
