// Encoder, decoder and whole-save speed on pictures of each kind of
// bench/pictures.h: 4096x4096 (the real sheets tiled to that size) and the
// real sheets at their own size too ("_own": they fit the caches). Each
// figure is also given as a ratio to memcpy of the same picture in the same
// run ("x_memcpy": memcpy's median time over the loop's time; the loop's
// median over repetitions is the benchmark's own median), and the
// save against one fwrite of the same output bytes ("x_fwrite": fwrite time /
// save time, 1 = as fast as fwrite). The encoder and the decoder run on each
// code path. Names: Encode/KIND/PATH, Decode/KIND/PATH, Save/KIND, Memcpy/KIND.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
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

using grp_bench::Kind;
using grp_bench::kKindNames;

struct Picture {
    std::string name;
    std::int64_t width = 0;
    std::int64_t height = 0;
    grp_test::TestImage image;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> file;  // its GRP bytes
    double memcpySeconds = 0;        // one memcpy of the pixels: the median of 41
    double fwriteSeconds = 0;        // one fopen + fwrite + fclose of the GRP and palette bytes
    std::size_t Pixels() const { return pixels.size(); }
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

void CopyOnce(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& from) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
}

// One memcpy of `bytes`: the median of 41, which every ratio is taken
// against. (The best copy is rare on a shared machine; a ratio to it reads
// about 1.7x lower than one of medians, which compare like with like.)
double TimeMemcpy(std::size_t bytes) {
    std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
    return Median(41, [&] { CopyOnce(to, from); });
}

std::string ScratchDir() {
    static const std::string dir = [] {
        const auto d = std::filesystem::temp_directory_path() / ("grp_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

std::string PictureName(Kind kind, bool own) { return std::string(kKindNames[kind]) + (own ? "_own" : ""); }

// A picture of `kind`, 4096x4096 or (`own`, sheets only) at its own size,
// made on first use.
const Picture& GetPicture(Kind kind, bool own) {
    static std::map<std::pair<int, bool>, std::unique_ptr<Picture>> pictures;
    std::unique_ptr<Picture>& slot = pictures[{kind, own}];
    if (slot) return *slot;
    slot = std::make_unique<Picture>();
    Picture& pic = *slot;
    pic.name = PictureName(kind, own);
    if (own) {
        grp_bench::Sheet sheet = grp_bench::LoadSheet(kind);
        pic.width = sheet.width;
        pic.height = sheet.height;
        pic.pixels = std::move(sheet.pixels);
    } else {
        pic.width = pic.height = kSide;
        pic.pixels = grp_bench::MakePicture(kind, kSide, kSide);
    }
    pic.image = grp_test::TestImage::Make(static_cast<int>(pic.width), static_cast<int>(pic.height), pic.pixels);
    grp::ByteSink sink(pic.file);
    grp::EncodeGrpImage(pic.image.View(), sink);
    (void)sink.Finish();
    pic.memcpySeconds = TimeMemcpy(pic.Pixels());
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pic.Pixels()));
    state.counters["x_memcpy"] = pic.memcpySeconds / clock.SecondsPer(state);  // 1 = as fast as memcpy
    state.counters["memcpy_GBps"] = static_cast<double>(pic.Pixels()) / pic.memcpySeconds / 1e9;
}

void BM_Memcpy(benchmark::State& state, Kind kind, bool own) {
    const Picture* pic = &GetPicture(kind, own);
    std::vector<std::uint8_t> copy(pic->Pixels());
    const LoopClock clock;
    for (auto _ : state) {
        std::memcpy(copy.data(), pic->pixels.data(), pic->Pixels());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, *pic, clock);
}

void BM_Encode(benchmark::State& state, Kind kind, bool own, grp::CodePath path) {
    const Picture* pic = &GetPicture(kind, own);
    grp::PixelBuffer out;  // written once, never zero-filled
    if (!out.SetCapacity(pic->file.size() + grp::ByteSink::kBufferBytes)) state.SkipWithError("out of memory");
    const LoopClock clock;
    for (auto _ : state) {
        out.Clear();
        grp::ByteSink sink(out);
        grp::EncodeGrpImage(pic->image.View(), sink, path);
        if (!sink.Finish() || out.size() != pic->file.size()) state.SkipWithError("encoder output differs");
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state, *pic, clock);
}

void BM_Decode(benchmark::State& state, Kind kind, bool own, grp::CodePath path) {
    const Picture* pic = &GetPicture(kind, own);
    grp::DecodedGrp image;
    const LoopClock clock;
    bool ok = true;
    for (auto _ : state) {
        ok = grp::DecodeGrpImage(pic->file.data(), pic->file.size(), image, {}, path).status == grp::GrpStatus::kOk && ok;
        benchmark::DoNotOptimize(image.pixels.data());
    }
    SetCounters(state, *pic, clock);
    if (!ok || !(image.pixels == pic->pixels)) state.SkipWithError("decode failed");
}

class QuietDialogs final : public plugin::UserDialogs {
public:
    void ShowMessage(const char*) const override {}
    bool AskOverwrite(const char*) const override { return true; }
};

void BM_Save(benchmark::State& state, Kind kind, bool own) {
    const Picture* pic = &GetPicture(kind, own);
    const std::string name = ScratchDir() + "/save.grp";
    const grp::ImageView view = pic->image.View();
    const QuietDialogs dialogs;
    const LoopClock clock;
    for (auto _ : state) {
        if (plugin::SaveGrp(view, name.c_str(), dialogs).status != plugin::SaveStatus::kSaved) {
            state.SkipWithError("save failed");
        }
    }
    SetCounters(state, *pic, clock);
    state.counters["x_fwrite"] = pic->fwriteSeconds / clock.SecondsPer(state);  // 1 = as fast as one fwrite
}

// Every benchmark on every picture, each encoder and decoder on each code
// path this machine runs. A picture is made when a benchmark first needs it,
// before its timing starts.
void RegisterAll() {
    for (int k = 0; k < grp_bench::kKinds; ++k) {
        const auto kind = static_cast<Kind>(k);
        for (const bool own : {false, true}) {
            if (own && !grp_bench::IsSheet(kind)) continue;
            const std::string name = PictureName(kind, own);
            auto set = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); };
            set(benchmark::RegisterBenchmark(("Memcpy/" + name).c_str(), BM_Memcpy, kind, own));
            for (const grp::CodePath path : grp::kAllCodePaths) {
                if (!grp::CodePathAvailable(path)) continue;
                const std::string tail = "/" + name + "/" + grp::CodePathName(path);
                set(benchmark::RegisterBenchmark(("Encode" + tail).c_str(), BM_Encode, kind, own, path));
                set(benchmark::RegisterBenchmark(("Decode" + tail).c_str(), BM_Decode, kind, own, path));
            }
            set(benchmark::RegisterBenchmark(("Save/" + name).c_str(), BM_Save, kind, own));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("pictures 4096x4096 (real sheets tiled), and the real sheets at their own size (_own); best path here: %s\n",
                grp::CodePathName(grp::ResolveCodePath(grp::CodePath::kBest)));
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(ScratchDir());
    return 0;
}
