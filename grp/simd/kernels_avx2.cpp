// The AVX2 row of the kernel table (32-byte vectors, with BMI1/BMI2/POPCNT):
// this file alone is compiled with those instructions, and only the row's
// processor check in code_path.cpp leads here. It calls nothing outside its
// own internal functions and the intrinsics.
#include "grp/simd/decode_chunks.h"
#include "grp/simd/encode_blocks.h"
#include "grp/simd/kernels.h"

namespace grp::kernels {

extern const Kernels kAvx2Kernels;
const Kernels kAvx2Kernels = {EncodeBlocks, DecodeChunks, AllBelow128, FenceStores};

}  // namespace grp::kernels
