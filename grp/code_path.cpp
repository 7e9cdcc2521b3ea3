// The kernel table: one row per code path, narrowest first, each with its
// name, its kernels (kernels.h; null where the build left the path out) and
// what the processor must offer. A new instruction set is its kernels file,
// its row here, its CodePath value and its lines in CMakeLists.txt.
//
// The compiler's runtime reads cpuid once and also asks the operating system
// (xgetbv) whether it saves the wide registers, which cpuid alone does not
// tell; each check here only reads its answer. This file is built without
// the vector flags, so the checks run on any processor.
#include "grp/code_path.h"

#include <iterator>

#include "grp/simd/kernels.h"

namespace grp {

namespace kernels {
#if defined(GRP_HAVE_SSE2)
extern const Kernels kSse2Kernels;
#endif
#if defined(GRP_HAVE_WASM_SIMD128)
extern const Kernels kWasmSimd128Kernels;
#endif
#if defined(GRP_HAVE_AVX2)
extern const Kernels kAvx2Kernels;
#endif
#if defined(GRP_HAVE_AVX512)
extern const Kernels kAvx512Kernels;
#endif
}  // namespace kernels

namespace {

bool Always() { return true; }

#if defined(GRP_HAVE_AVX2)
bool ProcessorRunsAvx2() {
    __builtin_cpu_init();  // idempotent; needed where no constructor has run it yet
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}
#endif

#if defined(GRP_HAVE_AVX512)
bool ProcessorRunsAvx512() {
    return ProcessorRunsAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512bitalg") &&
           __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("gfni");
}
#endif

struct PathRow {
    CodePath path;
    const char* name;
    const kernels::Kernels* kernels;  // null: not built in
    bool (*runsHere)();
};

const PathRow kRows[] = {
    {CodePath::kPlain, "plain", &kernels::kPlainKernels, Always},
#if defined(GRP_HAVE_SSE2)
    {CodePath::kSse2, "sse2", &kernels::kSse2Kernels, Always},
#else
    {CodePath::kSse2, "sse2", nullptr, Always},
#endif
#if defined(GRP_HAVE_WASM_SIMD128)
    // A module built with these instructions loads only where they run.
    {CodePath::kWasmSimd128, "wasm_simd128", &kernels::kWasmSimd128Kernels, Always},
#else
    {CodePath::kWasmSimd128, "wasm_simd128", nullptr, Always},
#endif
#if defined(GRP_HAVE_AVX2)
    {CodePath::kAvx2, "avx2", &kernels::kAvx2Kernels, ProcessorRunsAvx2},
#else
    {CodePath::kAvx2, "avx2", nullptr, Always},
#endif
#if defined(GRP_HAVE_AVX512)
    {CodePath::kAvx512, "avx512", &kernels::kAvx512Kernels, ProcessorRunsAvx512},
#else
    {CodePath::kAvx512, "avx512", nullptr, Always},
#endif
};
static_assert(std::size(kRows) == std::size(kAllCodePaths), "one row per code path");

const PathRow* RowOf(CodePath path) {
    for (const PathRow& row : kRows) {
        if (row.path == path) return &row;
    }
    return nullptr;
}

bool Runs(const PathRow& row) { return row.kernels != nullptr && row.runsHere(); }

// The widest row this process can run, found once.
const PathRow& BestRow() {
    static const PathRow& best = [&]() -> const PathRow& {
        for (auto row = std::rbegin(kRows); row != std::rend(kRows); ++row) {
            if (Runs(*row)) return *row;
        }
        return kRows[0];
    }();
    return best;
}

// The row a call with `requested` runs on: the widest available one at or
// below it (the plain row always is).
const PathRow& ResolvedRow(CodePath requested) {
    if (requested == CodePath::kBest) return BestRow();
    std::size_t at = 0;
    while (at < std::size(kRows) && kRows[at].path != requested) ++at;
    if (at == std::size(kRows)) return kRows[0];
    for (std::size_t k = at + 1; k-- > 0;) {
        if (Runs(kRows[k])) return kRows[k];
    }
    return kRows[0];
}

}  // namespace

bool CodePathAvailable(CodePath path) {
    if (path == CodePath::kBest) return true;
    const PathRow* row = RowOf(path);
    return row != nullptr && Runs(*row);
}

CodePath ResolveCodePath(CodePath requested) { return ResolvedRow(requested).path; }

const char* CodePathName(CodePath path) {
    if (path == CodePath::kBest) return "best";
    const PathRow* row = RowOf(path);
    return row != nullptr ? row->name : "unknown";
}

const kernels::Kernels& kernels::KernelsFor(CodePath path) { return *ResolvedRow(path).kernels; }

}  // namespace grp
