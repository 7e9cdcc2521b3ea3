// Asks for a GRP file's thumbnail as Explorer does: the thumbnail class
// created through COM (as the registry names it), initialised with the
// file's name, asked for a thumbnail of SIDE pixels. Writes its pixels as
// 8-bit red, green, blue, top row first, to OUT and prints
// "WIDTHxHEIGHT alpha N", or "no thumbnail: 0xHRESULT" (exit 3).
//   thumbnail_host.exe FILE.GRP SIDE OUT.rgb
#include <windows.h>

#include <objbase.h>
#include <propsys.h>
#include <thumbcache.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

// {87789ECD-E091-4C39-B041-DDFDC7F9605D}
constexpr CLSID kThumbnailClass = {0x87789ecd, 0xe091, 0x4c39, {0xb0, 0x41, 0xdd, 0xfd, 0xc7, 0xf9, 0x60, 0x5d}};

int Fail(const char* what, HRESULT result) {
    std::printf("%s: 0x%08lx\n", what, static_cast<unsigned long>(result));
    return 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: thumbnail_host FILE.GRP SIDE OUT.rgb\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    IInitializeWithFile* init = nullptr;
    HRESULT result = CoCreateInstance(kThumbnailClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IInitializeWithFile),
                                      reinterpret_cast<void**>(&init));
    if (FAILED(result)) return Fail("cannot create the thumbnail class", result);
    result = init->Initialize(argv[1], STGM_READ);
    if (FAILED(result)) return Fail("cannot initialise it with the file", result);
    IThumbnailProvider* provider = nullptr;
    result = init->QueryInterface(__uuidof(IThumbnailProvider), reinterpret_cast<void**>(&provider));
    init->Release();
    if (FAILED(result)) return Fail("no thumbnail provider", result);
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    result = provider->GetThumbnail(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)), &bitmap, &alpha);
    provider->Release();
    if (FAILED(result)) {
        if (bitmap != nullptr) std::printf("a bitmap came with the failure\n");
        return Fail("no thumbnail", result);
    }
    DIBSECTION dib{};
    if (GetObjectW(bitmap, sizeof dib, &dib) != sizeof dib || dib.dsBm.bmBitsPixel != 32 || dib.dsBm.bmBits == nullptr) {
        std::printf("the thumbnail is not a 32-bit DIB section\n");
        return 3;
    }
    // The pixels as GDI gives them, top row first whatever the bitmap's own order.
    const LONG width = dib.dsBm.bmWidth, height = dib.dsBm.bmHeight;
    BITMAPINFO want{};
    want.bmiHeader.biSize = sizeof want.bmiHeader;
    want.bmiHeader.biWidth = width;
    want.bmiHeader.biHeight = -height;
    want.bmiHeader.biPlanes = 1;
    want.bmiHeader.biBitCount = 32;
    want.bmiHeader.biCompression = BI_RGB;
    std::vector<unsigned char> bgra(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), bgra.data(), &want, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != height) {
        std::printf("GetDIBits gave %d rows of %ld\n", rows, height);
        return 3;
    }
    std::vector<unsigned char> rgb;
    for (std::size_t k = 0; k < bgra.size(); k += 4) {
        rgb.push_back(bgra[k + 2]);
        rgb.push_back(bgra[k + 1]);
        rgb.push_back(bgra[k]);
    }
    FILE* out = _wfopen(argv[3], L"wb");
    if (out == nullptr || std::fwrite(rgb.data(), 1, rgb.size(), out) != rgb.size() || std::fclose(out) != 0) return 2;
    std::printf("%ldx%ld alpha %d\n", width, height, static_cast<int>(alpha));
    DeleteObject(bitmap);
    CoUninitialize();
    return 0;
}
