#include "import/load_picture.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "grp/palette.h"
#include "grp/palette_name.h"

namespace ifgrp {
namespace {

using Colours = std::array<grp::Rgb, grp::kPaletteEntries>;

constexpr int kProgressRows = 16;          // rows copied between two progress calls
constexpr DWORD kReadChunk = DWORD{1} << 24;  // bytes per ReadFile call
constexpr std::size_t kColourTableEntries = 256;
constexpr std::size_t kBitmapInfoBytes = sizeof(BITMAPINFOHEADER) + kColourTableEntries * sizeof(RGBQUAD);
// The largest pixel block handed over: more than a 32-bit process can hold
// beside the decoded picture anyway.

class FileHandle {
public:
    explicit FileHandle(const char* name)
        : handle_(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {}
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

bool ReadExactly(HANDLE file, std::uint8_t* into, std::uint64_t count) {
    for (std::uint64_t done = 0; done < count;) {
        const auto want = static_cast<DWORD>(count - done < kReadChunk ? count - done : kReadChunk);
        DWORD got = 0;
        if (!::ReadFile(file, into + done, want, &got, nullptr) || got == 0) return false;
        done += got;
    }
    return true;
}

struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};

// The file's bytes from `offset` to its end.
int ReadFileFrom(const char* name, long offset, FileBytes& bytes) {
    if (offset < 0) return kOtherError;
    const FileHandle file(name);
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart < offset) return kCannotRead;
    const auto count = static_cast<std::uint64_t>(size.QuadPart - offset);
    if (count > PTRDIFF_MAX) return kOutOfMemory;
    // Not zero-filled: every byte is read over.
    bytes.data.reset(new (std::nothrow) std::uint8_t[count > 0 ? static_cast<std::size_t>(count) : 1]);
    if (!bytes.data) return kOutOfMemory;
    LARGE_INTEGER start;
    start.QuadPart = offset;
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !ReadExactly(file.get(), bytes.data.get(), count)) {
        return kCannotRead;
    }
    bytes.size = static_cast<std::size_t>(count);
    return kSuccess;
}

// The colours of the palette file that the saver writes beside `imageName`,
// or the grey ramp when there is none or it is not 256 bytes.
Colours PaletteBeside(const char* imageName) {
    Colours colours = grp::GreyRamp();
    const std::string name = grp::MakePaletteName(imageName, grp::FileNameRules::Windows());
    if (name.empty()) return colours;
    const FileHandle file(name.c_str());
    LARGE_INTEGER size;
    std::uint8_t block[grp::kPaletteFileBytes];
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart != static_cast<LONGLONG>(sizeof block) ||
        !ReadExactly(file.get(), block, sizeof block)) {
        return colours;
    }
    Colours read;
    if (grp::DecodePaletteFile(block, sizeof block, read)) colours = read;
    return colours;
}

int ResultOf(grp::GrpStatus status) {
    switch (status) {
        case grp::GrpStatus::kOk: return kSuccess;
        case grp::GrpStatus::kMissingPictureEnd:
        case grp::GrpStatus::kTrailingBytes:
        case grp::GrpStatus::kCountWithoutValue:
        case grp::GrpStatus::kCountAfterCount:
        case grp::GrpStatus::kZeroLengthRun:
        case grp::GrpStatus::kOnePixelRun:
        case grp::GrpStatus::kRowWidthMismatch: return kDamaged;
        // Over the decoder's limits is more than a 32-bit process can hold.
        case grp::GrpStatus::kTooLarge:
        case grp::GrpStatus::kOutOfMemory: return kOutOfMemory;
    }
    return kOtherError;
}

// The GRP bytes that `buf`, `len` and `flag` name: the caller's memory, or
// the file's bytes read into `file`.
struct GrpBytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    FileBytes file;
};

int GetBytes(const char* buf, long len, unsigned flag, GrpBytes& bytes) {
    if (buf == nullptr) return kOtherError;
    const unsigned input = flag & kInputMask;
    if (input == kInputFile) {
        const int result = ReadFileFrom(buf, len, bytes.file);
        bytes.data = bytes.file.data.get();
        bytes.size = bytes.file.size;
        return result;
    }
    if (input == kInputMemory && len >= 0) {
        bytes.data = reinterpret_cast<const std::uint8_t*>(buf);
        bytes.size = static_cast<std::size_t>(len);
        return kSuccess;
    }
    return kOtherError;
}

// The bytes, and the picture's size by the decoder's count-only pass, which
// stores no pixels: the same checks and the same word on the bytes as a full
// decode.
LoadOutcome BytesAndSize(const char* buf, long len, unsigned flag, GrpBytes& bytes, grp::GrpSize& size) {
    LoadOutcome outcome;
    outcome.result = GetBytes(buf, len, flag, bytes);
    if (outcome.result != kSuccess) return outcome;
    outcome.decode = grp::MeasureGrpImage(bytes.data, bytes.size, size);
    outcome.result = ResultOf(outcome.decode.status);
    // A valid file of no pixels: nothing a DIB can hold.
    if (outcome.result == kSuccess && (size.width == 0 || size.height == 0)) outcome.result = kOtherError;
    return outcome;
}

// The two handles of a DIB, freed unless handed over.
class DibHandles {
public:
    DibHandles() = default;
    ~DibHandles() {
        if (info_ != nullptr) LocalFree(info_);
        if (bits_ != nullptr) LocalFree(bits_);
    }
    DibHandles(const DibHandles&) = delete;
    DibHandles& operator=(const DibHandles&) = delete;

    bool Allocate(std::size_t infoBytes, std::size_t bitsBytes) {
        info_ = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, infoBytes);
        bits_ = LocalAlloc(LMEM_MOVEABLE, bitsBytes);  // every byte is written, padding too
        return info_ != nullptr && bits_ != nullptr;
    }
    HLOCAL info() const { return info_; }
    HLOCAL bits() const { return bits_; }
    void HandOver(HLOCAL* info, HLOCAL* bits) {
        *info = info_;
        *bits = bits_;
        info_ = bits_ = nullptr;
    }

private:
    HLOCAL info_ = nullptr;
    HLOCAL bits_ = nullptr;
};

class Locked {
public:
    explicit Locked(HLOCAL handle) : handle_(handle), bytes_(static_cast<std::uint8_t*>(LocalLock(handle))) {}
    ~Locked() {
        if (bytes_ != nullptr) LocalUnlock(handle_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    std::uint8_t* bytes() const { return bytes_; }

private:
    HLOCAL handle_;
    std::uint8_t* bytes_;
};

bool Stop(ProgressFn progress, int num, int denom, long data) {
    return progress != nullptr && progress(num, denom, data) != 0;
}

void FillBitmapInfo(std::uint8_t* into, std::int32_t width, std::int32_t height, std::uint64_t bitsBytes,
                    const Colours& colours) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;  // positive: bottom row first
    header.biPlanes = 1;
    header.biBitCount = 8;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(bitsBytes);
    header.biClrUsed = kColourTableEntries;
    std::memcpy(into, &header, sizeof header);
    // Entries 128..255 stay black (the block is zero-filled).
    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(into + sizeof header);
    for (std::size_t k = 0; k < grp::kPaletteEntries; ++k) {
        table[k] = {colours[k].blue, colours[k].green, colours[k].red, 0};
    }
}

// The host's progress call every kProgressRows rows while the rows are
// decoded (not after the last: that call comes once the DIB is complete).
struct ProgressCalls {
    ProgressFn progress;
    long data;
    std::int64_t rows;
};

bool RowsDone(std::int64_t done, void* context) {
    const auto* calls = static_cast<const ProgressCalls*>(context);
    if (done >= calls->rows) return true;
    return !Stop(calls->progress, static_cast<int>(done), static_cast<int>(calls->rows), calls->data);
}

// Decodes the picture straight into the host's DIB, bottom row first, calling
// `progress` before the first row, every kProgressRows rows and after the last.
int DecodeIntoDib(const GrpBytes& bytes, const grp::GrpSize& size, const Colours& colours, HLOCAL* bitmapInfo,
                  HLOCAL* bits, ProgressFn progress, long progressData) {
    const auto width = static_cast<std::uint64_t>(size.width);
    const auto height = static_cast<std::uint64_t>(size.height);
    const std::uint64_t stride = (width + 3) & ~std::uint64_t{3};
    const std::uint64_t bitsBytes = stride * height;  // no overflow: the decoder caps width * height
    if (bitsBytes > grp::kMaxDibBitsBytes) return kOutOfMemory;
    const auto rows = static_cast<int>(height);

    DibHandles dib;
    if (!dib.Allocate(kBitmapInfoBytes, static_cast<std::size_t>(bitsBytes))) return kOutOfMemory;
    {
        const Locked header(dib.info());
        if (header.bytes() == nullptr) return kMemoryError;
        FillBitmapInfo(header.bytes(), static_cast<std::int32_t>(width), rows, bitsBytes, colours);
    }
    if (Stop(progress, 0, rows, progressData)) return kStopped;
    {
        const Locked target(dib.bits());
        if (target.bytes() == nullptr) return kMemoryError;
        const auto w = static_cast<std::size_t>(width), s = static_cast<std::size_t>(stride);
        if (s != w) {  // the decoder writes the pixels only
            for (std::size_t m = 0; m < static_cast<std::size_t>(rows); ++m) std::memset(target.bytes() + m * s + w, 0, s - w);
        }
        ProgressCalls calls{progress, progressData, rows};
        grp::RowTarget rowTarget;
        rowTarget.top = target.bytes() + static_cast<std::size_t>(rows - 1) * s;  // the top row is the last in memory
        rowTarget.stride = -static_cast<std::ptrdiff_t>(s);
        rowTarget.width = size.width;
        rowTarget.height = size.height;
        rowTarget.rowsDone = RowsDone;
        rowTarget.context = &calls;
        rowTarget.rowsPerCall = kProgressRows;
        grp::GrpSize decoded;
        const grp::DecodeResult result = grp::DecodeGrpInto(bytes.data, bytes.size, rowTarget, decoded);
        if (decoded.stopped) return kStopped;
        // The same bytes that were measured: nothing else can come back.
        if (result.status != grp::GrpStatus::kOk || decoded.width != size.width || decoded.height != size.height) {
            return result.status == grp::GrpStatus::kOutOfMemory ? kOutOfMemory : kOtherError;
        }
    }
    if (Stop(progress, rows, rows, progressData)) return kStopped;
    dib.HandOver(bitmapInfo, bits);
    return kSuccess;
}

}  // namespace

LoadOutcome ReadPictureInfo(const char* buf, long len, unsigned flag, PictureInfo& info) {
    GrpBytes bytes;
    grp::GrpSize size;
    const LoadOutcome outcome = BytesAndSize(buf, len, flag, bytes, size);
    if (outcome.result != kSuccess) return outcome;
    info = {};
    info.width = static_cast<std::int32_t>(size.width);
    info.height = static_cast<std::int32_t>(size.height);
    info.colorDepth = 8;
    return outcome;
}

// The file's bytes (or the caller's), the count-only pass for the size, the
// DIB, and the rows decoded straight into it: the DIB is the only
// picture-sized block besides the file's bytes.
LoadOutcome ReadPicture(const char* buf, long len, unsigned flag, HLOCAL* bitmapInfo, HLOCAL* bits,
                        ProgressFn progress, long progressData) {
    if (bitmapInfo == nullptr || bits == nullptr) return {};
    GrpBytes bytes;
    grp::GrpSize size;
    LoadOutcome outcome = BytesAndSize(buf, len, flag, bytes, size);
    if (outcome.result != kSuccess) return outcome;
    const Colours colours = (flag & kInputMask) == kInputFile ? PaletteBeside(buf) : grp::GreyRamp();
    outcome.result = DecodeIntoDib(bytes, size, colours, bitmapInfo, bits, progress, progressData);
    return outcome;
}

}  // namespace ifgrp
