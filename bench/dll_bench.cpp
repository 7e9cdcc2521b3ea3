// The real DLL as a host calls it, timed in its own 32-bit process (under
// Wine here): _DPEncode of a 4096x4096 picture of each kind (the real
// sheets tiled to that size) against one
// fopen + fwrite + fclose of the same two files' bytes, in the same process
// and folder. Both are medians; ratio = save time / fwrite time (1 = as fast
// as writing the finished bytes). The save flushes its files to the disk
// before it renames them into place, so the same writes with
// FlushFileBuffers are timed too ("synced"). Beside them, for the profile of a save:
// the encoder alone into memory on each code path, as built for the DLL
// (the same library, linked into this program).
//   dll_bench [DLL]     default: grp_saver.dll beside this program
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pictures.h"
#include "grp/byte_sink.h"
#include "grp/code_path.h"
#include "grp/grp_image.h"
#include "tests/support/test_image.h"

namespace {

constexpr int kSide = 4096;
constexpr int kRounds = 15;
using EncodeFn = int(__cdecl*)(const char*, const void*);

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::vector<std::uint8_t> ReadFile(const char* name) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(name, "rb")) {
        std::uint8_t block[1 << 16];
        std::size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
        std::fclose(f);
    }
    return bytes;
}

// One fwrite of `bytes`; with `durable`, also flushed to the disk before the
// close (FlushFileBuffers), as a save that replaces files safely must.
bool WriteFile(const char* name, const std::vector<std::uint8_t>& bytes, bool durable) {
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (durable) {
        ok = std::fflush(f) == 0 && ok;
        ok = FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) && ok;
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dll;
    if (argc > 1) {
        dll = argv[1];
    } else {
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        dll = path;
        dll = dll.substr(0, dll.find_last_of('\\') + 1) + "grp_saver.dll";
    }
    HMODULE module = LoadLibraryA(dll.c_str());
    auto encode = module ? reinterpret_cast<EncodeFn>(reinterpret_cast<void*>(GetProcAddress(module, "_DPEncode"))) : nullptr;
    if (encode == nullptr) {
        std::fprintf(stderr, "dll_bench: cannot load _DPEncode from %s\n", dll.c_str());
        return 2;
    }
    std::printf("DLL %s, 32-bit, code path here: %s; %dx%d, medians of %d\n", dll.c_str(),
                grp::CodePathName(grp::ResolveCodePath(grp::CodePath::kBest)), kSide, kSide, kRounds);
    std::printf("%-10s %8s %9s %11s %9s %11s", "kind", "save ms", "fwrite ms", "save/fwrite", "synced ms", "save/synced");
    for (const grp::CodePath path : grp::kAllCodePaths) std::printf(" enc %5s", grp::CodePathName(path));
    std::printf("\n");
    for (int k = 0; k < grp_bench::kKinds; ++k) {
        const auto kind = static_cast<grp_bench::Kind>(k);
        const grp_test::TestImage image = grp_test::TestImage::Make(kSide, kSide, grp_bench::MakePicture(kind, kSide, kSide));
        // The host's request: cbSize, 16 bytes the plug-in does not read, two double pointers.
        const void* infoCell = image.header.bytes;
        const void* bitsCell = image.bits.data();
        std::uint8_t request[28] = {};
        const std::uint32_t cbSize = 28;
        const auto infoAddress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&infoCell));
        const auto bitsAddress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&bitsCell));
        std::memcpy(request, &cbSize, 4);
        std::memcpy(request + 20, &infoAddress, 4);
        std::memcpy(request + 24, &bitsAddress, 4);

        const std::string stem = std::string("bench_") + grp_bench::kKindNames[k];
        const std::string grp = stem + ".GRP", pal = stem + ".pal", copyGrp = stem + "_fwrite.GRP",
                          copyPal = stem + "_fwrite.pal";
        DeleteFileA(pal.c_str());
        if (encode(grp.c_str(), request) != 1) {
            std::fprintf(stderr, "dll_bench: _DPEncode failed\n");
            return 1;
        }
        const std::vector<std::uint8_t> grpBytes = ReadFile(grp.c_str()), palBytes = ReadFile(pal.c_str());
        std::vector<double> saves, writes, synced;
        for (int r = 0; r < kRounds; ++r) {
            // Each round makes both pairs of files afresh (no overwrite question).
            DeleteFileA(pal.c_str());
            DeleteFileA(copyGrp.c_str());
            DeleteFileA(copyPal.c_str());
            auto start = std::chrono::steady_clock::now();
            if (encode(grp.c_str(), request) != 1) {
                std::fprintf(stderr, "dll_bench: _DPEncode failed\n");
                return 1;
            }
            saves.push_back(Seconds(start));
            start = std::chrono::steady_clock::now();
            if (!WriteFile(copyGrp.c_str(), grpBytes, false) || !WriteFile(copyPal.c_str(), palBytes, false)) {
                std::fprintf(stderr, "dll_bench: fwrite failed\n");
                return 1;
            }
            writes.push_back(Seconds(start));
            DeleteFileA(copyGrp.c_str());
            DeleteFileA(copyPal.c_str());
            start = std::chrono::steady_clock::now();
            if (!WriteFile(copyGrp.c_str(), grpBytes, true) || !WriteFile(copyPal.c_str(), palBytes, true)) {
                std::fprintf(stderr, "dll_bench: fwrite failed\n");
                return 1;
            }
            synced.push_back(Seconds(start));
        }
        const double save = Median(saves), write = Median(writes), sync = Median(synced);
        std::vector<double> encodeMs;
        grp::PixelBuffer memory;  // written once, never zero-filled
        if (!memory.SetCapacity(grpBytes.size() + grp::ByteSink::kBufferBytes)) return 1;
        for (const grp::CodePath codePath : grp::kAllCodePaths) {
            encodeMs.push_back(0);
            if (!grp::CodePathAvailable(codePath)) continue;
            std::vector<double> times;
            for (int r = 0; r < kRounds; ++r) {
                memory.Clear();
                const auto start = std::chrono::steady_clock::now();
                grp::ByteSink sink(memory);
                grp::EncodeGrpImage(image.View(), sink, codePath);
                if (!sink.Finish() || memory.size() != grpBytes.size()) {
                    std::fprintf(stderr, "dll_bench: encoder output differs\n");
                    return 1;
                }
                times.push_back(Seconds(start));
            }
            encodeMs.back() = Median(times) * 1e3;
        }
        std::printf("%-10s %8.2f %9.2f %11.2f %9.2f %11.2f", grp_bench::kKindNames[k], save * 1e3, write * 1e3,
                    save / write, sync * 1e3, save / sync);
        for (const double ms : encodeMs) std::printf(" %9.2f", ms);
        std::printf("\n");
        for (const std::string& name : {grp, pal, copyGrp, copyPal}) DeleteFileA(name.c_str());
    }
    FreeLibrary(module);
    return 0;
}
