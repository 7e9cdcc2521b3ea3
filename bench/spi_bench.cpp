// The real import plug-in as a viewer calls it, timed in its own 32-bit
// process (under Wine here): GetPicture of a 4096x4096 picture of each kind
// (bench/pictures.h; the real sheets tiled to that size), from a file and from memory, and GetPictureInfo; each
// also as a ratio to one memcpy of the 16 MiB picture at its best in the same
// run ("x_memcpy", 1 = as fast as memcpy) and to handing over a new DIB
// without decoding anything ("x_dib": LocalAlloc, fill and LocalFree of the
// same 16 MiB, median; 1 = as fast as that, which every load has to do, and
// under Wine new memory is slow to touch). It writes its GRP files
// into the current folder; scripts/bench.sh runs it in build/mingw/spi_bench.
//   spi_bench [SPI]     default: ifgrp.spi beside this program
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pictures.h"
#include "grp/byte_sink.h"
#include "grp/grp_image.h"
#include "tests/support/test_image.h"

namespace {

constexpr int kSide = 4096;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

double Seconds(auto work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

// Median and best of `repeats` runs after two warm-up runs.
std::pair<double, double> Time(int repeats, auto work) {
    work();
    work();
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) times.push_back(Seconds(work));
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front()};
}

using GetPictureInfoFn = int(__stdcall*)(const char*, long, unsigned, void*);
using GetPictureFn = int(__stdcall*)(const char*, long, unsigned, HANDLE*, HANDLE*, FARPROC, long);

}  // namespace

int main(int argc, char** argv) {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string spi(path);
    spi = argc > 1 ? argv[1] : spi.substr(0, spi.find_last_of('\\') + 1) + "ifgrp.spi";
    HMODULE module = LoadLibraryA(spi.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "spi_bench: cannot load %s\n", spi.c_str());
        return 2;
    }
    const auto getInfo = reinterpret_cast<GetPictureInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetPictureInfo")));
    const auto getPicture = reinterpret_cast<GetPictureFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetPicture")));

    std::vector<std::uint8_t> from(kPixels, 1), to(kPixels);
    const double memcpyBest = Time(21, [&] { std::memcpy(to.data(), from.data(), kPixels); }).second;
    const double dibMedian = Time(21, [&] {
        HLOCAL h = LocalAlloc(LMEM_MOVEABLE, kPixels);
        std::memset(LocalLock(h), 1, kPixels);
        LocalUnlock(h);
        LocalFree(h);
    }).first;
    std::printf("memcpy of %zu bytes at its best: %.2f ms; a new DIB of that size, filled: %.1f ms\n\n", kPixels,
                memcpyBest * 1e3, dibMedian * 1e3);
    std::printf("| kind | file bytes | GetPicture, file | x_memcpy | x_dib | GetPicture, memory | x_memcpy | x_dib | GetPictureInfo, file |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    using grp_bench::kKindNames;
    for (int k = 0; k < grp_bench::kKinds; ++k) {
        const auto kind = static_cast<grp_bench::Kind>(k);
        const std::vector<std::uint8_t> pixels = grp_bench::MakePicture(kind, kSide, kSide);
        const grp_test::TestImage image = grp_test::TestImage::Make(kSide, kSide, pixels);
        std::vector<std::uint8_t> file;
        grp::ByteSink sink(file);
        grp::EncodeGrpImage(image.View(), sink);
        (void)sink.Finish();
        const std::string name = std::string("spi_bench_") + kKindNames[kind] + ".grp";
        if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
        }
        bool ok = true;
        auto load = [&](const char* buf, long len, unsigned flag) {
            HANDLE info = nullptr, bits = nullptr;
            ok = ok && getPicture(buf, len, flag, &info, &bits, nullptr, 0) == 0;
            if (info) LocalFree(info);
            if (bits) LocalFree(bits);
        };
        const double fromFile = Time(9, [&] { load(name.c_str(), 0, 0); }).first;
        const double fromMemory =
            Time(9, [&] { load(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()), 1); }).first;
        const double info = Time(9, [&] {
            std::uint8_t record[26];
            ok = ok && getInfo(name.c_str(), 0, 0, record) == 0;
        }).first;
        std::printf("| %s | %zu | %.1f ms | %.2f | %.2f | %.1f ms | %.2f | %.2f | %.1f ms |%s\n", kKindNames[kind],
                    file.size(), fromFile * 1e3, memcpyBest / fromFile, dibMedian / fromFile, fromMemory * 1e3,
                    memcpyBest / fromMemory, dibMedian / fromMemory, info * 1e3, ok ? "" : " (a load failed)");
        DeleteFileA(name.c_str());
    }
    return 0;
}
