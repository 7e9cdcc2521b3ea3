// The WebAssembly row of the kernel table: the SSE2 kernels, built by
// emscripten with -msimd128 -msse2, which maps each SSE2 intrinsic onto
// WebAssembly's 128-bit vector instructions. Only the web page's build has
// this row.
#if !defined(__wasm_simd128__) || !defined(__SSE2__)
#error "kernels_wasm_simd128.cpp is built with -msimd128 -msse2"
#endif
#include "grp/simd/decode_chunks.h"
#include "grp/simd/encode_blocks.h"
#include "grp/simd/kernels.h"

namespace grp::kernels {

extern const Kernels kWasmSimd128Kernels;
const Kernels kWasmSimd128Kernels = {EncodeBlocks, DecodeChunks, AllBelow128, nullptr};

}  // namespace grp::kernels
