// The AVX-512 row of the kernel table: the AVX2 kernels, with the decoder's
// mixed chunks of values and counts expanded whole instead of a step per
// token (decode_chunks.h: pairs of chunks of short runs by ExpandShortRuns,
// VBMI's vpermb and VBMI2's vpcompressb; other chunks by BITALG's vpopcntb
// and VPOPCNTDQ's vpopcntq over start bits that GFNI's gf2p8affineqb makes
// as products of bit matrices, each chunk made ready a chunk ahead of its
// stores, PutMixedChunks; a row's last chunk by ExpandBytes, a binary search
// over vpermb), and the encoder's blocks packed by vpcompressb
// (encode_blocks.h). Built for 64-bit x86 only, with AVX-512
// F/BW/VL/VBMI/VBMI2/BITALG/VPOPCNTDQ and GFNI on top of the AVX2 row's
// instructions; only the row's processor check in code_path.cpp leads here.
#if defined(__GNUC__) && !defined(__clang__)
// g++ 12's AVX-512 intrinsics fill unused lanes from a deliberately undefined
// value, which its own flow analysis then reports where they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "grp/simd/decode_chunks.h"
#include "grp/simd/encode_blocks.h"
#include "grp/simd/kernels.h"

namespace grp::kernels {

extern const Kernels kAvx512Kernels;
const Kernels kAvx512Kernels = {EncodeBlocks, DecodeChunks, AllBelow128, FenceStores};

}  // namespace grp::kernels
