// A minimal viewer for the real import plug-in: loads ifgrp.spi from this
// program's folder, asks it about a GRP file as a viewer does (IsSupported,
// GetPictureInfo, GetPicture with a progress callback), writes the picture it
// hands over as a BMP file, and compares its pixels with a reference BMP:
// the same palette indices, and the reference's colours kept to 5 bits.
//   load_with_spi FILE.GRP REFERENCE.bmp OUT.bmp   exit 0 when all agree
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/win_host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using win_host::BesideThisProgram;
using win_host::Find;
using win_host::GetPictureFn;
using win_host::GetPictureInfoFn;
using win_host::GetPluginInfoFn;
using win_host::IsSupportedFn;
using win_host::PictureInfo;
using win_host::ReadBytes;
using win_host::Utf8;


// The plug-in hands back the `data` that main() gave GetPicture, here the address of its counter.
// A long carries that address, so the host relies on pointers being 32 bits wide, as IsSupported's
// DWORD argument does.
int __stdcall CountProgress(int, int, long data) {
    ++*reinterpret_cast<int*>(static_cast<std::uintptr_t>(data));
    return 0;
}

// Keeps the top five bits and repeats the upper three of them in the gap below, so that 0 stays 0
// and 255 stays 255. For example 200 gives v = 25, then 200 | 6 = 206.
std::uint8_t Widen(std::uint8_t channel) {
    const unsigned v = channel >> 3u;
    return static_cast<std::uint8_t>(v << 3 | v >> 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: load_with_spi FILE.GRP REFERENCE.bmp OUT.bmp\n");
        return 2;
    }
    const char* grpName = argv[1];
    const Bytes reference = ReadBytes(argv[2]);
    // File header (14), info header (40) and 256 colours of 4 bytes: with this much present, the
    // reads at fixed offsets below stay inside the buffer. A file that cannot be read comes back
    // empty and ends here too.
    if (reference.size() < 54 + 1024 || reference[0] != 'B' || reference[1] != 'M') {
        std::fprintf(stderr, "load_with_spi: %s is not a BMP file\n", argv[2]);
        return 2;
    }

    const std::string spi = BesideThisProgram("ifgrp.spi");
    HMODULE module = LoadLibraryA(spi.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "load_with_spi: cannot load %s\n", spi.c_str());
        return 2;
    }
    const auto getPluginInfo = Find<GetPluginInfoFn>(module, "GetPluginInfo");
    const auto isSupported = Find<IsSupportedFn>(module, "IsSupported");
    const auto getPictureInfo = Find<GetPictureInfoFn>(module, "GetPictureInfo");
    const auto getPicture = Find<GetPictureFn>(module, "GetPicture");
    if (!getPluginInfo || !isSupported || !getPictureInfo || !getPicture) {
        std::fprintf(stderr, "load_with_spi: %s lacks an entry point\n", spi.c_str());
        return 2;
    }

    char text[256];
    for (int i = 0; i < 4; ++i) {
        getPluginInfo(i, text, sizeof text);
        std::printf("GetPluginInfo(%d) = \"%s\"\n", i, Utf8(text).c_str());
    }
    Bytes head = ReadBytes(grpName);
    // The plug-in gets a bare address without a length, so a short file is padded with zeros to
    // 2048 bytes; a longer one is handed over whole.
    head.resize(head.size() < 2048 ? 2048 : head.size(), 0);
    const int supported = isSupported(grpName, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(head.data())));
    std::printf("IsSupported(\"%s\") = %d\n", grpName, supported);
    PictureInfo info{};
    const int infoResult = getPictureInfo(grpName, 0, 0, &info);
    std::printf("GetPictureInfo = %d: %d x %d, %d bits\n", infoResult, info.width, info.height, info.colorDepth);
    HANDLE hInfo = nullptr, hBits = nullptr;
    int progressCalls = 0;
    const int result = getPicture(grpName, 0, 0, &hInfo, &hBits,
                                  reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&CountProgress)),
                                  static_cast<long>(reinterpret_cast<std::uintptr_t>(&progressCalls)));
    std::printf("GetPicture = %d (%d progress calls)\n", result, progressCalls);
    // The three calls are all made and printed before the verdict, so one run shows every answer.
    // From here on both handles are taken as filled in. Exit code 1 means a refusal or a
    // difference, 2 that the test could not be set up.
    if (supported != 1 || infoResult != 0 || result != 0) return 1;

    const auto* header = static_cast<const std::uint8_t*>(LocalLock(hInfo));
    const auto* bits = static_cast<const std::uint8_t*>(LocalLock(hBits));
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, header, sizeof bih);
    // Taken as a 40-byte header with a full table of 256 colours, the layout of an 8-bit picture.
    const std::size_t infoBytes = 40 + 256 * 4;
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 takes 8 bytes, a width of 8 stays
    // 8.
    const std::size_t stride = (static_cast<std::size_t>(bih.biWidth) + 3) & ~std::size_t{3};
    const std::size_t bitsBytes = stride * static_cast<std::size_t>(bih.biHeight);

    // The picture as handed over, as a BMP file.
    BITMAPFILEHEADER file{};
    // "BM" as a little-endian word. The pixels then start at 14 + 1064 = 1078.
    file.bfType = 0x4D42;
    file.bfOffBits = static_cast<DWORD>(sizeof file + infoBytes);
    file.bfSize = static_cast<DWORD>(file.bfOffBits + bitsBytes);
    if (std::FILE* out = std::fopen(argv[3], "wb")) {
        std::fwrite(&file, sizeof file, 1, out);
        std::fwrite(header, 1, infoBytes, out);
        std::fwrite(bits, 1, bitsBytes, out);
        std::fclose(out);
        std::printf("wrote %s (%ld x %ld, 8-bit, bottom-up)\n", argv[3], static_cast<long>(bih.biWidth),
                    static_cast<long>(bih.biHeight));
    }

    // Against the reference: its header at 14, its colour table after it.
    std::int32_t refWidth, refHeight;
    std::uint32_t offBits;
    std::memcpy(&offBits, &reference[10], 4);
    std::memcpy(&refWidth, &reference[18], 4);
    std::memcpy(&refHeight, &reference[22], 4);
    // A negative height marks a BMP stored from the top row down.
    const bool refTopDown = refHeight < 0;
    const std::int32_t rows = refTopDown ? -refHeight : refHeight;
    const std::size_t refStride = (static_cast<std::size_t>(refWidth) + 3) & ~std::size_t{3};
    int exit = 0;
    // The last test keeps the pixel loop inside the reference. It counts only once the sizes
    // agree, since || stops at the first difference.
    if (refWidth != bih.biWidth || rows != bih.biHeight || offBits + refStride * static_cast<std::size_t>(rows) > reference.size()) {
        std::printf("sizes differ: reference %d x %d\n", refWidth, rows);
        exit = 1;
    } else {
        std::size_t same = 0;
        for (std::int32_t r = 0; r < rows; ++r) {  // r: memory row of the plug-in's bottom-up DIB
            // Both rows must show the same picture line: with 10 rows stored top-down, r = 0 (the
            // bottom line) pairs with reference row 9.
            const std::int32_t refRow = refTopDown ? rows - 1 - r : r;
            const std::uint8_t* a = bits + static_cast<std::size_t>(r) * stride;
            const std::uint8_t* b = &reference[offBits + static_cast<std::size_t>(refRow) * refStride];
            for (std::int32_t x = 0; x < refWidth; ++x) same += a[x] == b[x];
        }
        const std::size_t pixels = static_cast<std::size_t>(refWidth) * static_cast<std::size_t>(rows);
        int colours = 0;
        for (std::size_t k = 0; k < 128; ++k) {
            const std::uint8_t* got = header + 40 + 4 * k;
            const std::uint8_t* want = &reference[14 + 40 + 4 * k];
            // Only the reference is widened, so the plug-in must hand over channels already in
            // that form: 206 matches a reference of 200, but 200 itself does not. The fourth byte
            // of an entry is not compared.
            colours += got[0] == Widen(want[0]) && got[1] == Widen(want[1]) && got[2] == Widen(want[2]);
        }
        std::printf("pixels equal to %s: %zu of %zu\n", argv[2], same, pixels);
        std::printf("colours 0..127 equal to its colours kept to 5 bits a channel: %d of 128\n", colours);
        if (same != pixels || colours != 128) exit = 1;
    }
    // `header` and `bits` point into these blocks, so they are released only after the last
    // comparison. The host frees what the plug-in allocated.
    LocalUnlock(hInfo);
    LocalUnlock(hBits);
    LocalFree(hInfo);
    LocalFree(hBits);
    FreeLibrary(module);
    return exit;
}
