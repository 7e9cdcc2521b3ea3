// grp_thumbnail.dll: Explorer's thumbnails of GRP files. A COM in-process
// server of one class, a thumbnail provider that Explorer (or any host)
// initialises with the file's name, so that the palette file beside it can
// be found. The installer registers the class for .grp.
#include <windows.h>

#include <olectl.h>
#include <propsys.h>
#include <thumbcache.h>
#include <unknwn.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "grp/limits.h"
#include "grp/palette.h"
#include "grp/palette_name.h"
#include "thumbnail/thumbnail_picture.h"
#include "windows/wide_text.h"

namespace {

// {87789ECD-E091-4C39-B041-DDFDC7F9605D}: the class the installer registers.
constexpr CLSID kThumbnailClass = {0x87789ecd, 0xe091, 0x4c39, {0xb0, 0x41, 0xdd, 0xfd, 0xc7, 0xf9, 0x60, 0x5d}};

// Objects and locks alive in this DLL, for DllCanUnloadNow.
std::atomic<long> liveObjects{0};

// The whole file `name` when it holds at most `limit` bytes; false otherwise
// (missing, unreadable, larger, a folder).
bool ReadWhole(const std::wstring& name, std::uint64_t limit, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
              static_cast<std::uint64_t>(size.QuadPart) <= limit;
    if (ok) {
        try {
            bytes.resize(static_cast<std::size_t>(size.QuadPart));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    for (std::size_t have = 0; ok && have < bytes.size();) {
        const std::size_t left = bytes.size() - have;
        DWORD got = 0;
        ok = ReadFile(file, bytes.data() + have, left < (DWORD{1} << 30) ? static_cast<DWORD>(left) : DWORD{1} << 30, &got, nullptr) &&
             got > 0;
        have += got;
    }
    CloseHandle(file);
    if (!ok) bytes.clear();
    return ok;
}

class ThumbnailProvider final : public IThumbnailProvider, public IInitializeWithFile {
public:
    ThumbnailProvider() { ++liveObjects; }
    ~ThumbnailProvider() { --liveObjects; }
    ThumbnailProvider(const ThumbnailProvider&) = delete;
    ThumbnailProvider& operator=(const ThumbnailProvider&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IThumbnailProvider))) {
            *object = static_cast<IThumbnailProvider*>(this);
        } else if (IsEqualIID(iid, __uuidof(IInitializeWithFile))) {
            *object = static_cast<IInitializeWithFile*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --references_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // The file's name; the file is read when the thumbnail is asked for.
    HRESULT STDMETHODCALLTYPE Initialize(LPCWSTR path, DWORD /*mode*/) override {
        if (path == nullptr) return E_INVALIDARG;
        if (!path_.empty()) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
        try {
            path_ = path;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetThumbnail(UINT side, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override {
        if (bitmap == nullptr || alpha == nullptr) return E_POINTER;
        *bitmap = nullptr;
        *alpha = WTSAT_UNKNOWN;
        if (path_.empty()) return E_UNEXPECTED;
        try {
            return Make(side, *bitmap, *alpha);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    HRESULT Make(UINT side, HBITMAP& bitmap, WTS_ALPHATYPE& alpha) const {
        std::vector<std::uint8_t> grp, palette;
        if (!ReadWhole(path_, grp::kMaxGrpFileBytes, grp)) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        // The palette file as the saver names it beside the image (UTF-8 names
        // as Windows stores them); none, or one of another size: the grey ramp.
        const grp::FileNameRules rules{grp::NameCharset::kUtf8, 3 * (grp::kWindowsMaxPath - 1) + 1, true};
        const std::wstring paletteName =
            grp_windows::ToWide(grp::MakePaletteName(grp_windows::FromWide(path_, CP_UTF8), rules), CP_UTF8, MB_ERR_INVALID_CHARS);
        const bool hasPalette = !paletteName.empty() && ReadWhole(paletteName, grp::kPaletteFileBytes, palette) &&
                                palette.size() == grp::kPaletteFileBytes;
        grp_thumbnail::Thumbnail picture;
        const grp::DecodeResult result = grp_thumbnail::MakeThumbnail(grp.data(), grp.size(), hasPalette ? palette.data() : nullptr,
                                                                      palette.size(), side, picture);
        if (result.status == grp::GrpStatus::kOutOfMemory) return E_OUTOFMEMORY;
        if (result.status != grp::GrpStatus::kOk || picture.bgra.empty()) return E_FAIL;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = static_cast<LONG>(picture.width);
        info.bmiHeader.biHeight = -static_cast<LONG>(picture.height);  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (made == nullptr || bits == nullptr) {
            if (made != nullptr) DeleteObject(made);
            return E_OUTOFMEMORY;
        }
        std::memcpy(bits, picture.bgra.data(), picture.bgra.size());
        bitmap = made;
        alpha = WTSAT_RGB;
        return S_OK;
    }

    std::atomic<long> references_{1};
    std::wstring path_;
};

class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One factory for the DLL's life: its references are the DLL's locks.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++liveObjects); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--liveObjects); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* provider = new (std::nothrow) ThumbnailProvider();
        if (provider == nullptr) return E_OUTOFMEMORY;
        const HRESULT result = provider->QueryInterface(iid, object);
        provider->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) ++liveObjects; else --liveObjects;
        return S_OK;
    }
};

ClassFactory factory;

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, kThumbnailClass)) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return liveObjects == 0 ? S_OK : S_FALSE; }

namespace {

constexpr const wchar_t* kClassKey = L"Software\\Classes\\CLSID\\{87789ECD-E091-4C39-B041-DDFDC7F9605D}";
constexpr const wchar_t* kClassName = L"{87789ECD-E091-4C39-B041-DDFDC7F9605D}";
constexpr const wchar_t* kHandlerKey = L"Software\\Classes\\.grp\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

// Sets value `name` (nullptr: the default) of HKCU\`key`, making the key.
bool SetUserValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY opened = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const bool ok = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return ok;
}

// The default value of HKCU\`key`, or empty.
std::wstring UserValue(const wchar_t* key) {
    wchar_t value[64] = {};
    DWORD bytes = sizeof value - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) return {};
    return value;
}

// Deletes HKCU\`key` when it holds neither keys nor values (a file type's
// key may hold the user's own association).
void DeleteIfEmpty(const wchar_t* key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return;
    DWORD keys = 1, values = 1;
    const bool empty = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                                        nullptr) == ERROR_SUCCESS &&
                       keys == 0 && values == 0;
    RegCloseKey(opened);
    if (empty) RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

}  // namespace

// regsvr32 grp_thumbnail.dll: the thumbnails for the user alone, where no
// installer registered them (the zip's DLL); the installer writes the same
// keys, for the user or for all users.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&DllRegisterServer), &self)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return HRESULT_FROM_WIN32(GetLastError());
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        path.resize(path.size() * 2);
    }
    const std::wstring server = std::wstring(kClassKey) + L"\\InprocServer32";
    const bool ok = SetUserValue(kClassKey, nullptr, L"GRP thumbnails") && SetUserValue(server, nullptr, path) &&
                    SetUserValue(server, L"ThreadingModel", L"Apartment") && SetUserValue(kHandlerKey, nullptr, kClassName);
    return ok ? S_OK : SELFREG_E_CLASS;
}

// regsvr32 /u grp_thumbnail.dll: the keys above; the handler of .grp only
// while it names this class.
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    if (UserValue(kHandlerKey) == kClassName) RegDeleteTreeW(HKEY_CURRENT_USER, kHandlerKey);
    DeleteIfEmpty(L"Software\\Classes\\.grp\\ShellEx");
    DeleteIfEmpty(L"Software\\Classes\\.grp");
    const LSTATUS gone = RegDeleteTreeW(HKEY_CURRENT_USER, kClassKey);
    DeleteIfEmpty(L"Software\\Classes\\CLSID");
    return gone == ERROR_SUCCESS || gone == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}
