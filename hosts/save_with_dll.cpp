// A minimal host for the real plug-in: loads grp_saver.dll from this
// program's folder, hands it an 8-bit BMP the way the host hands over its
// image (a 28-byte request with two double pointers), and calls _DPEncode.
// Message boxes are the DLL's own, real ones.
//   save_with_dll INPUT.bmp OUTPUT.GRP     exit 0 when _DPEncode gave 1
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/win_host.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_with_dll INPUT.bmp OUTPUT.GRP\n");
        return 2;
    }
    const std::vector<std::uint8_t> bmp = win_host::ReadBytes(argv[1]);
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') {
        std::fprintf(stderr, "save_with_dll: %s is not a BMP file\n", argv[1]);
        return 2;
    }
    std::uint32_t offBits;
    std::memcpy(&offBits, &bmp[10], 4);
    if (offBits >= bmp.size()) {
        std::fprintf(stderr, "save_with_dll: %s has no pixels\n", argv[1]);
        return 2;
    }

    const std::string dll = win_host::BesideThisProgram("grp_saver.dll");
    HMODULE module = LoadLibraryA(dll.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "save_with_dll: cannot load %s\n", dll.c_str());
        return 2;
    }
    using EncodeFn = int(__cdecl*)(const char*, const void*);
    const auto encode = win_host::Find<EncodeFn>(module, "_DPEncode");
    if (encode == nullptr) {
        std::fprintf(stderr, "save_with_dll: no _DPEncode in %s\n", dll.c_str());
        return 2;
    }

    // BITMAPINFOHEADER with the colour table after it, and the pixels.
    const win_host::SaveRequest request(&bmp[14], &bmp[offBits]);
    const int result = encode(argv[2], request.record);
    std::printf("_DPEncode(\"%s\") = %d\n", argv[2], result);
    FreeLibrary(module);
    return result == 1 ? 0 : 1;
}
