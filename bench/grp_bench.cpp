// Encoder, decoder and whole-save speed on 4096x4096 pictures of three kinds
// (bench/pictures.h), each figure also given as a ratio to memcpy of the same
// picture at its best in the same run ("x_memcpy"; "x_memcpy_median" against
// its median), and the save against one fwrite of the same output bytes
// ("x_fwrite": fwrite time / save time, 1 = as fast as fwrite). The encoder
// and the decoder run on each code path.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/pictures.h"
#include "grp/byte_sink.h"
#include "grp/grp_image.h"
#include "saver/save_grp.h"
#include "tests/support/test_image.h"

namespace {

constexpr int kSide = 4096;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

using grp_bench::Kind;
using grp_bench::kKindNames;

struct Picture {
    grp_test::TestImage image;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> file;  // its GRP bytes
    double memcpySeconds = 0;        // one memcpy of the pixels
    double fwriteSeconds = 0;        // one fopen + fwrite + fclose of the GRP and palette bytes
};

// Median time of `work` over `repeats` runs, after two warm-up runs.
double Median(int repeats, auto work) {
    work();
    work();
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        times.push_back(took.count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Best time of `work` over `repeats` runs, after two warm-up runs.
double Best(int repeats, auto work) {
    work();
    work();
    double best = 1e9;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void CopyOnce(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& from) {
    std::memcpy(to.data(), from.data(), kPixels);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
}

// One memcpy of a picture's worth of bytes, at its best: the limit that
// every ratio is taken against.
double MemcpySeconds() {
    static const double seconds = [] {
        std::vector<std::uint8_t> from(kPixels, 1), to(kPixels, 2);
        return Best(101, [&] { CopyOnce(to, from); });
    }();
    return seconds;
}

// The median of 21 such copies, for the second ratio (x_memcpy_median): on a
// shared machine the best copy is rare, and the medians compare like with like.
double MemcpyMedianSeconds() {
    static const double seconds = [] {
        std::vector<std::uint8_t> from(kPixels, 1), to(kPixels, 2);
        return Median(21, [&] { CopyOnce(to, from); });
    }();
    return seconds;
}

std::string ScratchDir() {
    static const std::string dir = [] {
        const auto d = std::filesystem::temp_directory_path() / ("grp_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

const Picture& GetPicture(Kind kind) {
    static Picture pictures[3];
    static bool made[3] = {};
    Picture& pic = pictures[kind];
    if (!made[kind]) {
        made[kind] = true;
        pic.pixels = grp_bench::MakePixels(kind, kPixels);
        pic.image = grp_test::TestImage::Make(kSide, kSide, pic.pixels);
        grp::ByteSink sink(pic.file);
        grp::EncodeGrpImage(pic.image.View(), sink);
        (void)sink.Finish();
        pic.memcpySeconds = MemcpySeconds();
        const std::string path = ScratchDir() + "/fwrite.bin";
        const std::vector<std::uint8_t> palette(256, 0);
        pic.fwriteSeconds = Median(21, [&] {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(pic.file.data(), 1, pic.file.size(), f);
            std::fclose(f);
            f = std::fopen((path + ".pal").c_str(), "wb");
            std::fwrite(palette.data(), 1, palette.size(), f);
            std::fclose(f);
        });
    }
    return pic;
}

// Wall time of the benchmark loop, for the ratios.
class LoopClock {
public:
    LoopClock() : start_(std::chrono::steady_clock::now()) {}
    double SecondsPer(const benchmark::State& state) const {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
        return took.count() / static_cast<double>(state.iterations());
    }

private:
    std::chrono::steady_clock::time_point start_;
};

void SetCounters(benchmark::State& state, const Picture& pic, const LoopClock& clock) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
    state.counters["x_memcpy"] = pic.memcpySeconds / clock.SecondsPer(state);  // 1 = as fast as memcpy
    state.counters["x_memcpy_median"] = MemcpyMedianSeconds() / clock.SecondsPer(state);
    state.counters["memcpy_GBps"] = static_cast<double>(kPixels) / pic.memcpySeconds / 1e9;
}

void BM_Memcpy(benchmark::State& state) {
    const Picture& pic = GetPicture(static_cast<Kind>(state.range(0)));
    std::vector<std::uint8_t> copy(kPixels);
    const LoopClock clock;
    for (auto _ : state) {
        std::memcpy(copy.data(), pic.pixels.data(), kPixels);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, pic, clock);
}

// The code path of a benchmark: its second argument (see grp::CodePath).
bool PathOf(benchmark::State& state, grp::CodePath& path) {
    path = static_cast<grp::CodePath>(state.range(1));
    if (grp::CodePathAvailable(path)) return true;
    state.SkipWithError("code path not available here");
    return false;
}

void BM_Encode(benchmark::State& state) {
    const Picture& pic = GetPicture(static_cast<Kind>(state.range(0)));
    grp::CodePath path;
    if (!PathOf(state, path)) return;
    std::vector<std::uint8_t> out;
    out.reserve(pic.file.size() + grp::ByteSink::kBufferBytes);
    const LoopClock clock;
    for (auto _ : state) {
        out.clear();
        grp::ByteSink sink(out);
        grp::EncodeGrpImage(pic.image.View(), sink, path);
        if (!sink.Finish() || out.size() != pic.file.size()) state.SkipWithError("encoder output differs");
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state, pic, clock);
}

void BM_Decode(benchmark::State& state) {
    const Picture& pic = GetPicture(static_cast<Kind>(state.range(0)));
    grp::CodePath path;
    if (!PathOf(state, path)) return;
    grp::DecodedGrp image;
    const LoopClock clock;
    for (auto _ : state) {
        const grp::DecodeResult r = grp::DecodeGrpImage(pic.file.data(), pic.file.size(), image, {}, path);
        if (r.status != grp::GrpStatus::kOk) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels.data());
    }
    SetCounters(state, pic, clock);
}

class QuietDialogs final : public plugin::UserDialogs {
public:
    void ShowMessage(const char*) const override {}
    bool AskOverwrite(const char*) const override { return true; }
};

void BM_Save(benchmark::State& state) {
    const Picture& pic = GetPicture(static_cast<Kind>(state.range(0)));
    const std::string name = ScratchDir() + "/save.grp";
    const grp::ImageView view = pic.image.View();
    const QuietDialogs dialogs;
    const LoopClock clock;
    for (auto _ : state) {
        if (plugin::SaveGrp(view, name.c_str(), dialogs).status != plugin::SaveStatus::kSaved) {
            state.SkipWithError("save failed");
        }
    }
    SetCounters(state, pic, clock);
    state.counters["x_fwrite"] = pic.fwriteSeconds / clock.SecondsPer(state);  // 1 = as fast as one fwrite
}

void Kinds(benchmark::internal::Benchmark* b) {
    for (int k = 0; k < 3; ++k) b->Arg(k);
    b->ArgName("kind");
    b->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

// Each kind on each code path (the path's grp::CodePath value).
void KindsAndPaths(benchmark::internal::Benchmark* b) {
    for (int k = 0; k < 3; ++k) {
        for (const grp::CodePath path : grp::kAllCodePaths) b->Args({k, static_cast<int>(path)});
    }
    b->ArgNames({"kind", "path"});
    b->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

BENCHMARK(BM_Memcpy)->Apply(Kinds);
BENCHMARK(BM_Encode)->Apply(KindsAndPaths);
BENCHMARK(BM_Decode)->Apply(KindsAndPaths);
BENCHMARK(BM_Save)->Apply(Kinds);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("kinds: 0 = %s, 1 = %s, 2 = %s; paths:", kKindNames[0], kKindNames[1], kKindNames[2]);
    for (const grp::CodePath path : grp::kAllCodePaths) std::printf(" %d = %s", static_cast<int>(path), grp::CodePathName(path));
    std::printf(" (best here: %s); pictures %dx%d\n", grp::CodePathName(grp::ResolveCodePath(grp::CodePath::kBest)), kSide,
                kSide);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(ScratchDir());
    return 0;
}
