// The encoder's and the decoder's kernels built for SSE2 (16-byte vectors).
#include "grp/simd/kernels.h"

#include "grp/simd/decode_chunks.h"
#include "grp/simd/encode_blocks.h"

namespace grp::kernels {

void EncodeBlocksSse2(EncodeCursor& cursor) { EncodeBlocks(cursor); }
void DecodeChunksSse2(DecodeCursor& cursor) { DecodeChunks(cursor); }
bool AllBelow128Sse2(const std::uint8_t* pixels, std::int64_t count) { return AllBelow128(pixels, count); }

}  // namespace grp::kernels
