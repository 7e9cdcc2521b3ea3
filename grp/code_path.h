// Which instruction set the encoder and decoder run on. Every path gives the
// same bytes; the plain one is the reference the others are tested against.
// kBest picks the widest path that this build has and that the processor and
// the operating system can run.
#pragma once

namespace grp {

enum class CodePath {
    kBest,
    kPlain,  // one token at a time, no vector instructions
    kSse2,   // 16 bytes at a time (every x86-64; 32-bit x86 built with -msse2)
    kWasmSimd128,  // the SSE2 kernels built for WebAssembly's 128-bit vectors (the web page)
    kAvx2,   // 32 bytes at a time, with BMI1/BMI2/POPCNT
    kAvx512, // AVX2 and AVX-512 VBMI2, BITALG and VPOPCNTDQ, 64-bit x86 only
};

// Every real path, narrowest first: what tests, fuzzers and benchmarks run
// through (each skipping those CodePathAvailable() refuses here).
inline constexpr CodePath kAllCodePaths[] = {CodePath::kPlain, CodePath::kSse2, CodePath::kWasmSimd128, CodePath::kAvx2,
                                             CodePath::kAvx512};

// True when `path` was built in and this machine can run it (kBest and kPlain always).
bool CodePathAvailable(CodePath path);

// The path a call with `requested` runs: kBest becomes the widest available
// one; an unavailable path falls back to the next narrower available one.
CodePath ResolveCodePath(CodePath requested);

// "plain", "sse2", "wasm_simd128", "avx2", "avx512" or "best".
const char* CodePathName(CodePath path);

}  // namespace grp
