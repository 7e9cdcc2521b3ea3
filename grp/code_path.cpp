// Run-time choice of the vector paths: what was compiled in (GRP_HAVE_SSE2,
// GRP_HAVE_AVX2, set by the build), and for AVX2 what the processor offers.
// The compiler's runtime reads cpuid once and also asks the operating system
// (xgetbv) whether it saves the 256-bit registers, which cpuid alone does not
// tell; each call here only reads its answer.
#include "grp/code_path.h"

namespace grp {

namespace {

#if defined(GRP_HAVE_AVX2)
bool ProcessorRunsAvx2() {
    __builtin_cpu_init();  // idempotent; needed where no constructor has run it yet
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}
#endif

}  // namespace

bool CodePathAvailable(CodePath path) {
    switch (path) {
        case CodePath::kBest:
        case CodePath::kPlain: return true;
        case CodePath::kSse2:
#if defined(GRP_HAVE_SSE2)
            return true;
#else
            return false;
#endif
        case CodePath::kAvx2:
#if defined(GRP_HAVE_AVX2)
            return ProcessorRunsAvx2();
#else
            return false;
#endif
    }
    return false;
}

CodePath ResolveCodePath(CodePath requested) {
    if (requested == CodePath::kBest) requested = CodePath::kAvx2;
    if (requested == CodePath::kAvx2 && !CodePathAvailable(CodePath::kAvx2)) requested = CodePath::kSse2;
    if (requested == CodePath::kSse2 && !CodePathAvailable(CodePath::kSse2)) requested = CodePath::kPlain;
    return requested;
}

const char* CodePathName(CodePath path) {
    switch (path) {
        case CodePath::kBest: return "best";
        case CodePath::kPlain: return "plain";
        case CodePath::kSse2: return "sse2";
        case CodePath::kAvx2: return "avx2";
    }
    return "unknown";
}

}  // namespace grp
