// A viewer of our own for the real import plug-in: loads ifgrp.spi with
// LoadLibraryA, finds its five exports by name and calls them as viewers do,
// on real files in a scratch folder under Wine. The round trip saves through
// the real grp_saver.dll and reads back through ifgrp.spi.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "grp/grp_image.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/test_image.h"
#include "hosts/win_host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using grp_test::ReferenceEncode;
using grp_test::TestImage;
using win_host::BesideThisProgram;
using win_host::Cp932;
using win_host::Find;
using win_host::ReadBytes;

using win_host::GetPictureFn;
using win_host::GetPictureInfoFn;
using win_host::GetPluginInfoFn;
using win_host::IsSupportedFn;
using win_host::PictureInfo;
using ProgressFn = int(__stdcall*)(int, int, long);
using EncodeFn = int(__cdecl*)(const char*, const void*);

// The low three bits of the flag pick the input kind: the tests below expect 2 and 7 to be
// refused, while 0x8 and 0x70 on top of a valid kind change nothing. With kFile the length
// argument is an offset into the file, with kMemory it is the number of bytes in the buffer.
constexpr unsigned kFile = 0, kMemory = 1;
const std::string kSamples = GRP_SAMPLES_DIR;  // Z:/... as Wine maps the build machine's root
// Relative to the working directory. The trailing backslash lets the tests append plain file names
// to it.
const std::string kDir = "spi\\";              // this program's files, in the scratch folder

// ---- The two DLLs, loaded once ----------------------------------------------------------

struct Spi {
    // Stays null when the load fails, and SetUp turns that into a failure of each test.
    HMODULE module = nullptr;
    GetPluginInfoFn getPluginInfo = nullptr;
    IsSupportedFn isSupported = nullptr;
    GetPictureInfoFn getPictureInfo = nullptr;
    GetPictureFn getPicture = nullptr;
    GetPictureFn getPreview = nullptr;
    // SetUp does not check this one, so the tests that need no saver still run without it; the
    // round trips assert it themselves.
    EncodeFn saverEncode = nullptr;  // _DPEncode of grp_saver.dll
};

const Spi& Dll() {
    // A function-local static is initialised once even if several threads arrive together. The
    // modules are never freed, so the pointers taken from them hold until the process ends.
    static const Spi spi = [] {
        Spi s;
        s.module = LoadLibraryA(BesideThisProgram("ifgrp.spi").c_str());
        if (s.module != nullptr) {
            s.getPluginInfo = Find<GetPluginInfoFn>(s.module, "GetPluginInfo");
            s.isSupported = Find<IsSupportedFn>(s.module, "IsSupported");
            s.getPictureInfo = Find<GetPictureInfoFn>(s.module, "GetPictureInfo");
            s.getPicture = Find<GetPictureFn>(s.module, "GetPicture");
            s.getPreview = Find<GetPictureFn>(s.module, "GetPreview");
        }
        if (HMODULE saver = LoadLibraryA(BesideThisProgram("grp_saver.dll").c_str())) {
            s.saverEncode = Find<EncodeFn>(saver, "_DPEncode");
        }
        return s;
    }();
    return spi;
}

// ---- Texts, converted here by Windows itself --------------------------------------------

// ---- Files ----------------------------------------------------------------------------------

void WriteBytes(const std::string& name, const Bytes& bytes) { ASSERT_TRUE(win_host::WriteBytes(name, bytes)) << name; }

// ---- Pictures and what the plug-in should give for them -----------------------------------

struct Rgb {
    std::uint8_t red, green, blue;
};

// A 5-bit channel widened to 8 bits: the five high bits, then their top three.
std::uint8_t Widen(std::uint8_t channel) {
    // For example 200 gives v = 25, then 25 << 3 = 200 and 25 >> 2 = 6, together 206. The ends of
    // the range stay put: 0 gives 0 and 255 gives 248 | 7 = 255.
    const unsigned v = channel >> 3u;
    return static_cast<std::uint8_t>(v << 3 | v >> 2);
}

// The colours expected when there is no usable palette: memory images, and files whose palette
// file is absent or of the wrong size.
Rgb GreyRamp(std::size_t k) {
    // Integer division, meant for k up to 127: 64 gives 16320 / 127 = 128, and 127 gives exactly
    // 255.
    const auto v = static_cast<std::uint8_t>(k * 255 / 127);
    return {v, v, v};
}

// Indices 0..127 with stretches of 1 to 9 equal pixels: literals and runs.
Bytes Pixels(std::int32_t width, std::int32_t height, unsigned seed) {
    // A fixed seed gives the same picture on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    Bytes p(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // The inner loop advances i. Its own bounds check cuts the last stretch at the end of the
    // picture; stretches take no notice of row ends, so an encoder has to split them there.
    for (std::size_t i = 0; i < p.size();) {
        const auto v = static_cast<std::uint8_t>(rng() % 128u);
        for (unsigned n = 1 + rng() % 9u; n > 0 && i < p.size(); --n) p[i++] = v;
    }
    return p;
}

// The DIB rows a viewer expects: bottom row first, each padded to 4 bytes with zeros.
Bytes BottomUp(const Bytes& topFirst, std::size_t width, std::size_t height) {
    // Rounds up to the next multiple of 4: width 5 gives 8, width 37 gives 40, width 4 stays 4.
    const std::size_t stride = (width + 3) & ~std::size_t{3};
    Bytes bits(stride * height, 0);
    for (std::size_t r = 0; r < height; ++r) {
        // With 5 x 2 pixels the stride is 8, so picture row 0 lands at byte 8 and row 1 at byte 0.
        // The three bytes after each row keep the zero they were built with.
        std::memcpy(&bits[(height - 1 - r) * stride], &topFirst[r * width], width);
    }
    return bits;
}

// The palette file of colours (k * 2, 255 - k, k * 37 % 256), byte for byte.
Rgb TestColour(std::size_t k) {
    // The casts wrap above 255, which matters only for the saver, which is given all 256 entries:
    // k = 200 has red 400 - 256 = 144. For k = 10 the colour is (20, 245, 114).
    return {static_cast<std::uint8_t>(k * 2), static_cast<std::uint8_t>(255 - k),
            static_cast<std::uint8_t>(k * 37 % 256)};
}
Bytes TestPaletteFile() {
    Bytes pal;
    for (std::size_t k = 0; k < 128; ++k) {
        const Rgb c = TestColour(k);
        // Five bits each of green, red and blue from the top down, with bit 0 left clear. For k =
        // 10 the channels shrink to green 30, red 2, blue 14, so the word is F000 | 0080 | 001C =
        // F09C, stored high byte first as F0 9C. 128 such words make 256 bytes.
        const unsigned word = (c.green >> 3u) << 11 | (c.red >> 3u) << 6 | (c.blue >> 3u) << 1;
        pal.push_back(static_cast<std::uint8_t>(word >> 8));
        pal.push_back(static_cast<std::uint8_t>(word & 0xFF));
    }
    return pal;
}
// What the plug-in should show for a colour that went through the palette file, where the low
// three bits of each channel are lost: (20, 245, 114) comes back as (16, 247, 115).
Rgb TestColourWidened(std::size_t k) {
    const Rgb c = TestColour(k);
    return {Widen(c.red), Widen(c.green), Widen(c.blue)};
}

// ---- Calling the plug-in --------------------------------------------------------------------

struct Dib {
    // A value that no test expects, so a result that was never filled in cannot pass for a real
    // answer.
    int result = -100;
    bool handedOver = false;  // both handles set
    bool unlocked = false;    // both lock counts 0 when handed over
    BITMAPINFOHEADER header{};
    // LocalSize may report more than was asked for, so this is checked as a minimum, not for
    // equality.
    std::size_t infoSize = 0;
    std::array<RGBQUAD, 256> colours{};
    Bytes bits;  // the pixel block as handed over, its LocalSize bytes
};

// GetPicture, then the handles copied out and LocalFree'd as a host does.
Dib GetPicture(const char* buf, long len, unsigned flag, ProgressFn progress = nullptr, long data = 0) {
    Dib dib;
    HANDLE info = nullptr, bits = nullptr;
    dib.result = Dll().getPicture(buf, len, flag, &info, &bits, reinterpret_cast<FARPROC>(reinterpret_cast<void*>(progress)), data);
    dib.handedOver = info != nullptr && bits != nullptr;
    // Nothing was handed over, so there is nothing to free. If just one handle was set, the
    // copying is skipped but that handle is still freed below, and handedOver stays false.
    if (info == nullptr && bits == nullptr) return dib;
    if (dib.handedOver) {
        // Read before the LocalLock calls below, which raise the count of a movable block
        // themselves.
        dib.unlocked = (LocalFlags(info) & LMEM_LOCKCOUNT) == 0 && (LocalFlags(bits) & LMEM_LOCKCOUNT) == 0;
        dib.infoSize = LocalSize(info);
        if (const auto* p = static_cast<const std::uint8_t*>(LocalLock(info))) {
            std::memcpy(&dib.header, p, sizeof dib.header);
            // The 256 colours of 4 bytes follow the 40-byte header directly. If the block is too
            // short they stay zero here, and ExpectDib reports the size.
            if (dib.infoSize >= 40 + 1024) std::memcpy(dib.colours.data(), p + 40, 1024);
            LocalUnlock(info);
        }
        if (const auto* p = static_cast<const std::uint8_t*>(LocalLock(bits))) {
            // The bytes are copied because the locked pointer is worthless once the handle has
            // been freed. The copy needs as much room again as the picture, which is why the tests
            // with 256 MiB pictures call the export directly.
            dib.bits.assign(p, p + LocalSize(bits));
            LocalUnlock(bits);
        }
    }
    // LocalFree returns null on success and the handle itself on failure, so a handle that is
    // invalid or already freed shows up here.
    EXPECT_EQ(info ? LocalFree(info) : nullptr, nullptr) << "the info handle frees";
    EXPECT_EQ(bits ? LocalFree(bits) : nullptr, nullptr) << "the pixel handle frees";
    return dib;
}

// The memory form: there is no file name to find a palette by, so callers expect GreyRamp colours.
Dib GetPicture(const Bytes& bytes) {
    return GetPicture(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()), kMemory);
}

// Everything a viewer checks in a picture handed over.
void ExpectDib(const Dib& dib, std::int32_t width, std::int32_t height, const Bytes& topFirst,
               Rgb (*colour)(std::size_t)) {
    // A failed ASSERT leaves only this function, not the test that called it. That is enough to
    // keep the checks below from reading handles and blocks that were never delivered.
    ASSERT_EQ(dib.result, 0);
    ASSERT_TRUE(dib.handedOver);
    EXPECT_TRUE(dib.unlocked);
    EXPECT_GE(dib.infoSize, 40u + 256u * 4u);
    const BITMAPINFOHEADER& h = dib.header;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, width);
    EXPECT_EQ(h.biHeight, height);  // positive: bottom-up
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(h.biClrUsed, 256u);
    const Bytes expected = BottomUp(topFirst, static_cast<std::size_t>(width), static_cast<std::size_t>(height));
    // Has to come before std::equal, which reads expected.size() bytes from dib.bits without a
    // bound of its own. Bytes past the expected ones are allowed, since the block may be larger
    // than requested.
    ASSERT_GE(dib.bits.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dib.bits.begin())) << "pixels and zero padding";
    for (std::size_t k = 0; k < 256; ++k) {
        // The format holds 128 colours, and pixel values stay below 128. The upper half of the
        // DIB's 256 entries must be black whatever palette is in use.
        const Rgb want = k < 128 ? colour(k) : Rgb{0, 0, 0};
        const RGBQUAD& got = dib.colours[k];
        ASSERT_EQ((std::array{got.rgbRed, got.rgbGreen, got.rgbBlue, got.rgbReserved}),
                  (std::array<BYTE, 4>{want.red, want.green, want.blue, 0}))
            << "colour " << k;
    }
}

PictureInfo GetInfo(const char* buf, long len, unsigned flag, int& result) {
    PictureInfo info;
    // Filled with 0xCC so that a field the plug-in leaves unwritten shows up as a wrong value
    // instead of passing as a lucky zero.
    std::memset(&info, 0xCC, sizeof info);
    result = Dll().getPictureInfo(buf, len, flag, &info);
    return info;
}

// Private memory committed in this process: grows with every block not freed.
std::size_t CommittedBytes() {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION m;
    // Steps from region to region: the next query starts where the last region ended. VirtualQuery
    // returns 0 for an address beyond the user range, which ends the loop.
    for (auto* at = static_cast<const char*>(nullptr); VirtualQuery(at, &m, sizeof m) == sizeof m;
         at = static_cast<const char*>(m.BaseAddress) + m.RegionSize) {
        // Leaves out DLL images, mapped files and address space that is merely reserved, so the
        // reservations of AddressSpaceBallast do not disturb the count.
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) total += m.RegionSize;
        // In 32 bits the end of the topmost region can overflow to a low address; without this
        // check the walk would start again from the bottom and never finish.
        if (static_cast<const char*>(m.BaseAddress) + m.RegionSize < at) break;  // wrapped around
    }
    return total;
}

// The largest block of address space that can be reserved now.
std::size_t LargestFreeBlock() {
    // Binary search: a block of low MiB could be reserved (or low is 0), and one above high could
    // not. The first try is (0 + 2048 + 1) / 2 = 1024 MiB. The largest, 2048 << 20, is 2^31 and
    // still fits a 32-bit size_t.
    std::size_t low = 0, high = 2048;  // MiB
    while (low < high) {
        // Rounded up so that low = mid always makes progress. With low 2 and high 3, rounding down
        // would try 2 for ever.
        const std::size_t mid = (low + high + 1) / 2;
        if (void* p = VirtualAlloc(nullptr, mid << 20, MEM_RESERVE, PAGE_NOACCESS)) {
            // Given back at once, since a block still held would spoil the next try. The answer is
            // therefore a snapshot and reserves nothing for the caller.
            VirtualFree(p, 0, MEM_RELEASE);
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return low << 20;
}

// How many blocks of `bytes` can be reserved at once.
int FreeBlocksOf(std::size_t bytes) {
    // Each block is held until the counting is over; released earlier, the same hole would be
    // handed out again and the loop would not end.
    std::vector<void*> taken;
    while (void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS)) taken.push_back(p);
    for (void* p : taken) VirtualFree(p, 0, MEM_RELEASE);
    return static_cast<int>(taken.size());
}

// Address space taken (reserved, never committed) for as long as it lives,
// so that only `blocks` free blocks of about `size` bytes are left, and none
// other of 64 MiB or more: a crowded 32-bit process.
class AddressSpaceBallast {
public:
    // First takes each hole of 64 MiB or more, then opens `blocks` of them again. If too few are
    // large enough, fewer are opened and no error is raised, so the tests confirm the layout with
    // FreeBlocksOf before relying on it.
    AddressSpaceBallast(int blocks, std::size_t size) {
        std::vector<std::pair<void*, std::size_t>> all;
        // Takes the largest hole each time until what is left is too small to matter. A
        // reservation that fails is simply tried again with a fresh measurement.
        for (std::size_t largest; (largest = LargestFreeBlock()) >= (64u << 20);) {
            if (void* p = VirtualAlloc(nullptr, largest, MEM_RESERVE, PAGE_NOACCESS)) all.emplace_back(p, largest);
        }
        // Ascending, so that the smallest block that will do is opened and the larger ones stay
        // closed.
        std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.second < b.second; });
        // Free the smallest blocks that hold `size`, each cut down to `size`:
        // the rest of it taken again while the holes made before are held,
        // so that it can only go into its own block.
        std::vector<void*> holes;
        // By reference, because `block` is replaced below: the address to keep is that of the part
        // taken again, not of the block released.
        for (auto& [block, bytes] : all) {
            if (blocks > 0 && bytes >= size) {
                VirtualFree(block, 0, MEM_RELEASE);
                // A 700 MiB block opened for a size of 300 MiB is released, 400 MiB of it are
                // taken again and 300 MiB stay free. An exact fit leaves nothing to take back,
                // hence the null.
                block = bytes > size ? VirtualAlloc(nullptr, bytes - size, MEM_RESERVE, PAGE_NOACCESS) : nullptr;
                // Plugs the new hole for now. Left open, it could swallow the remainder of the
                // next block, and the next hole would then come out larger than `size`.
                holes.push_back(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
                --blocks;
            }
            if (block != nullptr) blocks_.push_back(block);
        }
        // Opened together only when all the remainders are in place, so none of them can settle in
        // a hole. From here on the holes are free for the plug-in.
        for (void* hole : holes) {
            if (hole != nullptr) VirtualFree(hole, 0, MEM_RELEASE);
        }
    }
    // MEM_RELEASE requires a size of 0 and frees the whole reservation made at that address.
    ~AddressSpaceBallast() {
        for (void* block : blocks_) VirtualFree(block, 0, MEM_RELEASE);
    }
    // A copy would hold the same addresses and release them a second time.
    AddressSpaceBallast(const AddressSpaceBallast&) = delete;
    AddressSpaceBallast& operator=(const AddressSpaceBallast&) = delete;

private:
    std::vector<void*> blocks_;
};

// ---- __stdcall, seen from the stack -------------------------------------------------------

// Pushes `count` 32-bit arguments, calls `fn` and returns the bytes of them
// still on the stack afterwards: 0 when `fn` removed them itself (__stdcall).
extern "C" int __cdecl StackLeftAfterCall(const void* fn, const std::uint32_t* args, int count);
// After the frame is set up, fn is at 8(%ebp), args at 12 and count at 16. %edi keeps the stack
// pointer from before the arguments; both calling conventions preserve it across the call.
// Arguments are pushed last first, so args[0] ends up on top. What %esp still lacks compared with
// %edi is the result, which replaces the called function's own return value in %eax. Restoring
// %esp from %edi keeps the stack right whichever side removed the arguments.
asm(R"(
    .text
    .globl _StackLeftAfterCall
_StackLeftAfterCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl %edi, %eax
    subl %esp, %eax
    movl %edi, %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

// The control for the stack measurement: its caller has to remove the two arguments, so StackLeft
// must report 2 * 4 = 8 bytes. Without it, the zeros seen for the exports would prove nothing.
extern "C" int __cdecl CdeclProbe(int a, int b) { return a + b; }

// Takes pointers and std::uintptr_t only: reinterpret_cast does not turn an int into a
// std::uintptr_t, which is why callers spell out std::uintptr_t{1}. Each argument becomes one
// 32-bit word, so this fits 32-bit programs only.
template <typename... A>
int StackLeft(const void* fn, A... args) {
    const std::uint32_t words[] = {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(args))...};
    return StackLeftAfterCall(fn, words, static_cast<int>(sizeof...(A)));
}

// ---- The fixture ----------------------------------------------------------------------------

const Bytes kWorkedExample = {0x01, 0x83, 0x02, 0x03, 0xFF, 0x00, 0x85, 0xFF, 0xFF};
// kWorkedExample decoded by hand: 01 is a pixel and 83 makes it three in all, 02 and 03 stand
// alone, and FF ends the row at width 5. Then 00 85 is five zeros, FF ends the second row, and the
// last FF ends the picture.
const Bytes kWorkedPixels = {1, 1, 1, 2, 3, 0, 0, 0, 0, 0};

class SpiTest : public ::testing::Test {
protected:
    // Runs once before the first test. The result is ignored because the folder may be there from
    // an earlier run, which does no harm.
    static void SetUpTestSuite() { CreateDirectoryA(kDir.c_str(), nullptr); }
    // Googletest skips the test body after a fatal failure here, so the tests can call these
    // pointers without checking them again.
    void SetUp() override {
        ASSERT_NE(Dll().module, nullptr) << "LoadLibraryA(ifgrp.spi) failed";
        ASSERT_NE(Dll().getPluginInfo, nullptr);
        ASSERT_NE(Dll().isSupported, nullptr);
        ASSERT_NE(Dll().getPictureInfo, nullptr);
        ASSERT_NE(Dll().getPicture, nullptr);
        ASSERT_NE(Dll().getPreview, nullptr);
    }
};

TEST_F(SpiTest, PluginInfoTexts) {
    // Converted first because the plug-in's lengths count bytes, not characters: each kana takes
    // two bytes in the buffer and in the return value.
    const std::string about = Cp932("TARNO-GRP ローダプラグイン 1.2 Copyright (C) 2026 TARNO-GRP saver authors");
    const struct {
        int number;
        std::string text;
    } texts[] = {{0, "00IN"}, {1, about}, {2, "*.GRP"}, {3, "TARNO-GRP File"}};
    for (const auto& t : texts) {
        char buf[256];
        // The 0x55 fill makes a missing terminator or a stray write visible, which zeros would
        // hide.
        std::memset(buf, 0x55, sizeof buf);
        EXPECT_EQ(Dll().getPluginInfo(t.number, buf, sizeof buf), static_cast<int>(t.text.size())) << t.number;
        EXPECT_EQ(std::string(buf), t.text) << t.number;
    }
    // Short buffers: at most buflen - 1 bytes and a NUL; never half of a
    // double-byte character ("TARNO-GRP " is 10 bytes, then ロ takes two).
    const struct {
        int number, bufLen, copied;
    } cuts[] = {{0, 3, 2}, {0, 5, 4}, {0, 1, 0}, {1, 11, 10}, {1, 12, 10}, {1, 13, 12}, {3, 5, 4}};
    // For text 1, a buffer of 12 has room for 11 bytes, but the eleventh would be half of ロ, so 10
    // are copied; with 13 the whole character fits and 12 are copied. A buffer of 1 also returns 0
    // but does get its NUL, unlike the buffers of no length further down.
    for (const auto& c : cuts) {
        char buf[32];
        std::memset(buf, 0x55, sizeof buf);
        EXPECT_EQ(Dll().getPluginInfo(c.number, buf, c.bufLen), c.copied) << c.number << " in " << c.bufLen;
        EXPECT_EQ(buf[c.copied], '\0');
        EXPECT_EQ(std::string(buf), (c.number == 0 ? std::string("00IN") : c.number == 1 ? about
                                                                                            : std::string("TARNO-GRP File"))
                                        .substr(0, static_cast<std::size_t>(c.copied)));
        EXPECT_EQ(static_cast<unsigned char>(buf[c.copied + 1]), 0x55u) << "nothing written past the NUL";
    }
    // Unknown numbers and no room: 0, the buffer untouched.
    const std::pair<int, int> unknown[] = {{4, 64}, {-1, 64}, {100, 64}, {0, 0}, {0, -5}};
    for (const auto& [number, bufLen] : unknown) {
        char buf[64];
        std::memset(buf, 0x55, sizeof buf);
        EXPECT_EQ(Dll().getPluginInfo(number, buf, bufLen), 0) << number << " in " << bufLen;
        EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x55u);
    }
}

TEST_F(SpiTest, FiveStdcallExportsByPlainName) {
    for (const char* decorated : {"_GetPluginInfo@12", "GetPluginInfo@12", "_IsSupported@8", "GetPicture@28",
                                  "SpiGetPicture", "SpiGetPicture@28", "_GetPreview@28"}) {
        // A decorated name found here would mean that the export table carries the compiler's
        // spelling, while viewers look up the plain one.
        EXPECT_EQ(GetProcAddress(Dll().module, decorated), nullptr) << decorated;
    }
    // Each call leaves nothing on the stack: the callee removes its arguments
    // (which a __cdecl function does not).
    ASSERT_EQ(StackLeft(reinterpret_cast<const void*>(&CdeclProbe), std::uintptr_t{1}, std::uintptr_t{2}), 8);
    char text[16];
    const std::string name = kDir + "stack.grp";
    WriteBytes(name, kWorkedExample);
    PictureInfo info;
    HANDLE hInfo = nullptr, hBits = nullptr;
    const auto* head = kWorkedExample.data();
    // The pointer form of IsSupported is given a full 2 KB block, as a viewer would pass, with
    // zeros after the nine bytes of the picture.
    Bytes head2k(2048, 0);
    std::copy(kWorkedExample.begin(), kWorkedExample.end(), head2k.begin());
    EXPECT_EQ(StackLeft(reinterpret_cast<const void*>(Dll().getPluginInfo), std::uintptr_t{0}, text, std::uintptr_t{16}), 0);
    EXPECT_EQ(StackLeft(reinterpret_cast<const void*>(Dll().isSupported), name.c_str(), head2k.data()), 0);
    EXPECT_EQ(StackLeft(reinterpret_cast<const void*>(Dll().getPictureInfo), head, std::uintptr_t{9}, std::uintptr_t{1}, &info), 0);
    // StackLeft returns the stack count and drops the export's own result, so success is judged by
    // the handles. They belong to the caller, who has to free them.
    EXPECT_EQ(StackLeft(reinterpret_cast<const void*>(Dll().getPicture), head, std::uintptr_t{9}, std::uintptr_t{1}, &hInfo,
                        &hBits, std::uintptr_t{0}, std::uintptr_t{0}),
              0);
    ASSERT_NE(hInfo, nullptr);
    LocalFree(hInfo);
    LocalFree(hBits);
    // Cleared so that the checks after GetPreview show whether it wrote to them.
    hInfo = hBits = nullptr;
    EXPECT_EQ(StackLeft(reinterpret_cast<const void*>(Dll().getPreview), head, std::uintptr_t{9}, std::uintptr_t{1}, &hInfo,
                        &hBits, std::uintptr_t{0}, std::uintptr_t{0}),
              0);
    EXPECT_EQ(hInfo, nullptr);
    // Called the ordinary way this time, because its return value matters: -1 and untouched
    // handles, whether the input is memory or a file.
    EXPECT_EQ(Dll().getPreview(name.c_str(), 0, kFile, &hInfo, &hBits, nullptr, 0), -1);
    EXPECT_EQ(hInfo, nullptr);
    EXPECT_EQ(hBits, nullptr);
}

// ---- IsSupported -------------------------------------------------------------------------------

// The answer for `bytes` under `name`, through a 2 KB head and through an open
// handle; the handle's position (`start`) is where the plug-in must leave it.
struct Answers {
    int head = -1, handle = -1;
    bool positionKept = false;
};

// `start` must not exceed the size of `bytes`, or the subtraction below would wrap around. A file
// shorter than 2 KB leaves zeros at the end of the head.
Answers AskIsSupported(const std::string& name, const Bytes& bytes, long start = 0) {
    Answers a;
    Bytes head(2048, 0);
    std::copy_n(bytes.begin() + start, std::min<std::size_t>(bytes.size() - static_cast<std::size_t>(start), 2048),
                head.begin());
    // Pointer and handle both travel in one DWORD, which holds an address only in a 32-bit
    // process.
    a.head = Dll().isSupported(name.c_str(), static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(head.data())));
    WriteBytes(name, bytes);
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << name;
    SetFilePointer(file, start, nullptr, FILE_BEGIN);
    a.handle = Dll().isSupported(name.c_str(), static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(file)));
    // Moving by 0 from the current position changes nothing and returns where the handle stands.
    a.positionKept = SetFilePointer(file, 0, nullptr, FILE_CURRENT) == static_cast<DWORD>(start);
    CloseHandle(file);
    return a;
}

Bytes Repeat(Bytes piece, std::size_t times) {
    Bytes out;
    while (times-- > 0) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

TEST_F(SpiTest, IsSupportedOnNameAndGrammarInBothForms) {
    const Bytes sampleGrp = ReadBytes(kSamples + "/title.GRP");
    const Bytes samplePng = ReadBytes(kSamples + "/title.png");
    const Bytes sampleBmp = ReadBytes(kSamples + "/title.bmp");
    ASSERT_GT(sampleGrp.size(), 2048u);
    ASSERT_FALSE(samplePng.empty());
    ASSERT_FALSE(sampleBmp.empty());
    Bytes wide = ReferenceEncode(Pixels(5000, 2, 3), 5000, 2);  // 2 KB ends inside the first row
    Bytes cutInRun = Repeat({0x01, 0x02}, 1023);                // ... the last value's count beyond the 2 KB
    cutInRun.insert(cutInRun.end(), {0x05, 0x90, 0xFF});
    Bytes zeroFill = kWorkedExample;  // zeros after the end look like the fill
    zeroFill.insert(zeroFill.end(), 40, 0x00);
    Bytes afterJunk(100 + kWorkedExample.size(), 0xEE);  // the picture starts where the handle stands
    std::copy(kWorkedExample.begin(), kWorkedExample.end(), afterJunk.begin() + 100);

    // In each case both forms must give the same answer. The refused grammar cases break one rule
    // each: a count needs a pixel value just before it in the same row, counts start at 0x82, rows
    // must have equal widths, and nothing but zeros may follow the end. In long-row, for example,
    // the first row has 2 pixels and 01 83 makes 3.
    const struct {
        const char* name;
        Bytes bytes;
        int yes;
        long start = 0;
    } cases[] = {
        {"title.GRP", sampleGrp, 1},
        {"worked.grp", kWorkedExample, 1},
        {"upper.GRP", kWorkedExample, 1},
        {"mixed.gRp", kWorkedExample, 1},
        {"wide.grp", wide, 1},
        {"cut-in-run.grp", cutInRun, 1},
        {"zero-fill.grp", zeroFill, 1},
        {"empty-picture.grp", {0xFF}, 1},
        {"empty-rows.grp", {0xFF, 0xFF, 0xFF}, 1},
        {"after-junk.grp", afterJunk, 1, 100},
        {"title-png.grp", samplePng, 0},  // other formats renamed .grp
        {"title-bmp.grp", sampleBmp, 0},
        {"worked.png", kWorkedExample, 0},  // a GRP under another name
        {"worked.grp.png", kWorkedExample, 0},
        {"worked.gr", kWorkedExample, 0},
        {"worked_grp", kWorkedExample, 0},
        {"count-at-row-start.grp", {0x01, 0xFF, 0x82, 0xFF, 0xFF}, 0},
        {"count-first.grp", {0x85, 0x01, 0xFF, 0xFF}, 0},
        {"count-after-count.grp", {0x01, 0x83, 0x83, 0xFF, 0xFF}, 0},
        {"count-80.grp", {0x01, 0x80, 0xFF, 0xFF}, 0},
        {"count-81.grp", {0x01, 0x81, 0xFF, 0xFF}, 0},
        {"short-row.grp", {0x01, 0x02, 0xFF, 0x01, 0xFF, 0xFF}, 0},
        {"long-row.grp", {0x01, 0x02, 0xFF, 0x01, 0x83, 0xFF, 0xFF}, 0},
        {"pixels-after-empty-row.grp", {0xFF, 0x01, 0xFF, 0xFF}, 0},
        {"bytes-after-end.grp", {0x01, 0xFF, 0xFF, 0x05}, 0},
        {"end-after-end.grp", {0x01, 0xFF, 0xFF, 0xFF}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answers a = AskIsSupported(kDir + c.name, c.bytes, c.start);
        EXPECT_EQ(a.head, c.yes) << "2 KB head";
        EXPECT_EQ(a.handle, c.yes) << "file handle";
        EXPECT_TRUE(a.positionKept);
    }
    // Without a name the answer must be 0. The second argument is a bare number behind which this
    // test has put no data.
    EXPECT_EQ(Dll().isSupported(nullptr, 1u << 16), 0);
}

TEST_F(SpiTest, IsSupportedAgreesWithTheDecoderOnSmallFiles) {
    // Random files of value, count and end bytes: whatever the decoder reads
    // is claimed; whatever it faults before the file's end is not, except
    // zeros after the picture end, which look like the fill.
    std::mt19937 rng(11);
    // 0xFF stands three times among the eleven bytes, so that rows and whole pictures end often
    // enough within files of at most 12 bytes.
    const std::uint8_t alphabet[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0x82, 0x83, 0xFE, 0xFF, 0xFF, 0xFF};
    int claimed = 0, refused = 0;
    Bytes head(2048, 0);
    for (int i = 0; i < 20000; ++i) {
        Bytes file(1 + rng() % 12u);
        for (auto& b : file) b = alphabet[rng() % sizeof alphabet];
        grp::DecodedGrp image;
        const grp::DecodeResult r = grp::DecodeGrpImage(file.data(), file.size(), image);
        int expected;
        if (r.status == grp::GrpStatus::kOk) {
            expected = 1;
        } else if (r.status == grp::GrpStatus::kMissingPictureEnd) {
            continue;  // the file ends early: a longer file may go on from here
        } else if (r.status == grp::GrpStatus::kTrailingBytes) {
            // The offset is taken as the place where the surplus begins. 01 FF FF 00 should be
            // claimed, though the decoder rejects it, because inside a 2 KB head that zero cannot
            // be told from padding.
            expected = std::all_of(file.begin() + static_cast<long>(r.offset), file.end(), [](auto b) { return b == 0; });
        } else {
            expected = 0;
        }
        // Cleared each time, or the tail of a longer earlier file would follow a shorter one.
        std::fill(head.begin(), head.end(), 0);
        std::copy(file.begin(), file.end(), head.begin());
        // The name supplies only the extension here; this test creates no file called r.grp.
        const int yes = Dll().isSupported("r.grp", static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(head.data())));
        ASSERT_EQ(yes, expected) << "file " << ::testing::PrintToString(file) << " status "
                                 << grp::DescribeGrpStatus(r.status);
        (yes ? claimed : refused)++;
    }
    // Guards against an empty success: if the random files were nearly all of one kind, the
    // comparison above would show little.
    EXPECT_GT(claimed, 100);
    EXPECT_GT(refused, 1000);
}

// ---- GetPictureInfo and GetPicture -------------------------------------------------------

TEST_F(SpiTest, FileAndMemoryWithTheOffset) {
    // Width 37 is no multiple of 4, so each DIB row carries three bytes of padding that ExpectDib
    // checks as well.
    const std::int32_t width = 37, height = 23;
    const Bytes pixels = Pixels(width, height, 5);
    const Bytes grpFile = ReferenceEncode(pixels, width, height);
    Bytes withJunk(100 + grpFile.size(), 0x42);  // the GRP starts 100 bytes into the file
    std::copy(grpFile.begin(), grpFile.end(), withJunk.begin() + 100);
    WriteBytes(kDir + "plain.grp", grpFile);
    WriteBytes(kDir + "plain.pal", TestPaletteFile());
    WriteBytes(kDir + "inside.dat", withJunk);
    WriteBytes(kDir + "inside.pal", TestPaletteFile());
    WriteBytes(kDir + "nopal.grp", grpFile);
    WriteBytes(kDir + "shortpal.grp", grpFile);
    WriteBytes(kDir + "shortpal.pal", Bytes(255, 0x11));
    WriteBytes(kDir + "longpal.grp", grpFile);
    WriteBytes(kDir + "longpal.pal", Bytes(257, 0x11));

    // Kept in named strings because the table below stores only their c_str() pointers, which must
    // stay valid through the loop.
    const std::string plain = kDir + "plain.grp", inside = kDir + "inside.dat", nopal = kDir + "nopal.grp",
                      shortpal = kDir + "shortpal.grp", longpal = kDir + "longpal.grp";
    // The palette file is found by replacing the extension, so inside.dat uses inside.pal. Only a
    // size of exactly 256 bytes counts; 255 or 257 bytes give the grey ramp and no error.
    const struct {
        const char* what;
        const char* buf;
        long len;
        unsigned flag;
        Rgb (*colour)(std::size_t);
    } cases[] = {
        {"file", plain.c_str(), 0, kFile, TestColourWidened},
        {"file, reserved flag bits", plain.c_str(), 0, kFile | 0x70, TestColourWidened},
        {"file at offset 100", inside.c_str(), 100, kFile, TestColourWidened},
        {"no palette file", nopal.c_str(), 0, kFile, GreyRamp},
        {"palette of 255 bytes", shortpal.c_str(), 0, kFile, GreyRamp},
        {"palette of 257 bytes", longpal.c_str(), 0, kFile, GreyRamp},
        {"memory", reinterpret_cast<const char*>(grpFile.data()), static_cast<long>(grpFile.size()), kMemory, GreyRamp},
        {"memory, reserved flag bits", reinterpret_cast<const char*>(grpFile.data()), static_cast<long>(grpFile.size()),
         kMemory | 0x8, GreyRamp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int result;
        const PictureInfo info = GetInfo(c.buf, c.len, c.flag, result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(info.left, 0);
        EXPECT_EQ(info.top, 0);
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.height, height);
        EXPECT_EQ(info.xDensity, 0);
        EXPECT_EQ(info.yDensity, 0);
        EXPECT_EQ(info.colorDepth, 8);
        EXPECT_EQ(info.hInfo, nullptr);
        ExpectDib(GetPicture(c.buf, c.len, c.flag), width, height, pixels, c.colour);
    }
}

TEST_F(SpiTest, WidthsAndRowsAsTheDibLaysThemOut) {
    // The widths cover each remainder modulo 4, and with it each amount of padding from 0 to 3
    // bytes.
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {1, 5}, {2, 3}, {3, 2}, {4, 4}, {5, 1}, {127, 3}, {253, 2}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Bytes pixels = Pixels(width, height, static_cast<unsigned>(width * 100 + height));
        ExpectDib(GetPicture(ReferenceEncode(pixels, width, height)), width, height, pixels, GreyRamp);
    }
    // The one picture here that does not depend on ReferenceEncode: both its bytes and its pixels
    // were written down by hand.
    ExpectDib(GetPicture(kWorkedExample), 5, 2, kWorkedPixels, GreyRamp);
}

TEST_F(SpiTest, DamagedAndUnreadable) {
    const struct {
        const char* what;
        Bytes bytes;
    } damaged[] = {
        {"empty file", {}},
        {"no picture end", {0x01, 0x83, 0xFF}},
        {"ends inside a row", {0x01, 0x83}},
        {"bytes after the end", {0x01, 0xFF, 0xFF, 0x00}},
        {"count at a row start", {0x01, 0xFF, 0x82, 0xFF, 0xFF}},
        {"count after count", {0x01, 0x83, 0x83, 0xFF, 0xFF}},
        {"count 0x80", {0x01, 0x80, 0xFF, 0xFF}},
        {"count 0x81", {0x01, 0x81, 0xFF, 0xFF}},
        {"rows of two widths", {0x01, 0x02, 0xFF, 0x01, 0xFF, 0xFF}},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        const std::string name = kDir + "damaged.grp";
        WriteBytes(name, d.bytes);
        // A valid palette lies beside the file, so the error can come only from the picture.
        WriteBytes(kDir + "damaged.pal", TestPaletteFile());
        // The data pointer of an empty vector may be null, and a null buffer is expected to give
        // 8, as in the table below. The empty string provides a real address with a length of 0,
        // which must give 3.
        const char* mem = d.bytes.empty() ? "" : reinterpret_cast<const char*>(d.bytes.data());
        const long size = static_cast<long>(d.bytes.size());
        int result;
        GetInfo(name.c_str(), 0, kFile, result);
        EXPECT_EQ(result, 3) << "info, file";
        GetInfo(mem, size, kMemory, result);
        EXPECT_EQ(result, 3) << "info, memory";
        for (const Dib& dib : {GetPicture(name.c_str(), 0, kFile), GetPicture(mem, size, kMemory)}) {
            EXPECT_EQ(dib.result, 3);
            EXPECT_FALSE(dib.handedOver);
        }
    }
    // A memory image cut short is damaged too.
    EXPECT_EQ(GetPicture(reinterpret_cast<const char*>(kWorkedExample.data()), 8, kMemory).result, 3);

    WriteBytes(kDir + "ok.grp", kWorkedExample);
    CreateDirectoryA((kDir + "folder.grp").c_str(), nullptr);
    const std::string ok = kDir + "ok.grp", missing = kDir + "missing.grp", folder = kDir + "folder.grp";
    const char* mem = reinterpret_cast<const char*>(kWorkedExample.data());
    // The expected codes sort the failures: 3 for data that does not decode, 6 for a file that
    // cannot be read, 8 for input the plug-in does not accept. At offset 9, the size of ok.grp,
    // nothing is left and it counts as an empty picture; offset 10 lies beyond the file. The two
    // pictures without area give 8 here although IsSupported claims them.
    const struct {
        const char* what;
        const char* buf;
        long len;
        unsigned flag;
        int result;
    } others[] = {
        {"no such file", missing.c_str(), 0, kFile, 6},
        {"a folder", folder.c_str(), 0, kFile, 6},
        {"offset past the end", ok.c_str(), 10, kFile, 6},
        {"offset at the end", ok.c_str(), 9, kFile, 3},
        {"negative offset", ok.c_str(), -1, kFile, 8},
        {"negative length", mem, -1, kMemory, 8},
        {"no buffer", nullptr, 9, kMemory, 8},
        {"no file name", nullptr, 0, kFile, 8},
        {"input kind 2", mem, 9, 2, 8},
        {"input kind 7", mem, 9, 7, 8},
        {"a picture of height 0", "\xFF", 1, kMemory, 8},
        {"a picture of width 0", "\xFF\xFF\xFF", 3, kMemory, 8},
    };
    for (const auto& o : others) {
        SCOPED_TRACE(o.what);
        int result;
        GetInfo(o.buf, o.len, o.flag, result);
        EXPECT_EQ(result, o.result) << "info";
        const Dib dib = GetPicture(o.buf, o.len, o.flag);
        EXPECT_EQ(dib.result, o.result);
        EXPECT_FALSE(dib.handedOver);
    }
    // No place to put the result.
    HANDLE h = nullptr;
    EXPECT_EQ(Dll().getPictureInfo(mem, 9, kMemory, nullptr), 8);
    EXPECT_EQ(Dll().getPicture(mem, 9, kMemory, nullptr, &h, nullptr, 0), 8);
    EXPECT_EQ(Dll().getPicture(mem, 9, kMemory, &h, nullptr, nullptr, 0), 8);
    // When one of the two places is missing, the other must not receive a handle, as nobody would
    // know to free it.
    EXPECT_EQ(h, nullptr);
}

// ---- Progress ----------------------------------------------------------------------------------

struct ProgressLog {
    std::vector<std::pair<int, int>> calls;
    // Left at -1 it never matches, because the index compared with it starts at 0.
    int stopAtCall = -1;  // answer non-zero on this call (0-based), or never
    bool dataPassedBack = true;
};

// Must be __stdcall, as the plug-in calls it through a pointer of that type. The non-zero answer
// is what asks the plug-in to stop.
int __stdcall RecordProgress(int num, int denom, long data) {
    // An address above 2 GiB becomes a negative long in AsData; converting it back through an
    // unsigned type of the same width restores it unchanged.
    auto* log = reinterpret_cast<ProgressLog*>(static_cast<std::uintptr_t>(data));
    log->calls.emplace_back(num, denom);
    return static_cast<int>(log->calls.size()) - 1 == log->stopAtCall ? 1 : 0;
}

// The plug-in gets the bare address, so the log must outlive the call it is passed to.
long AsData(ProgressLog& log) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(&log)); }

TEST_F(SpiTest, ProgressFromZeroToHeight) {
    // 15, 16 and 17 lie on either side of the largest step allowed below, where a final report
    // might be lost or sent twice.
    for (const int height : {1, 2, 15, 16, 17, 100}) {
        SCOPED_TRACE(height);
        const Bytes pixels = Pixels(9, height, 1);
        const Bytes file = ReferenceEncode(pixels, 9, height);
        ProgressLog log;
        const Dib dib = GetPicture(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()), kMemory,
                                   RecordProgress, AsData(log));
        ExpectDib(dib, 9, height, pixels, GreyRamp);
        ASSERT_GE(log.calls.size(), 2u);
        EXPECT_EQ(log.calls.front(), std::pair(0, height));
        EXPECT_EQ(log.calls.back(), std::pair(height, height));
        for (std::size_t i = 1; i < log.calls.size(); ++i) {
            EXPECT_EQ(log.calls[i].second, height);
            // Strictly rising, so the last row must not be reported a second time when the height
            // falls exactly on a step.
            EXPECT_GT(log.calls[i].first, log.calls[i - 1].first);
            EXPECT_LE(log.calls[i].first - log.calls[i - 1].first, 16) << "every few rows";
        }
    }
}

TEST_F(SpiTest, ProgressStopsALargePicture) {
    // 4096 x 4096, long runs: 16 MiB of pixels from a small file.
    Bytes row;
    // The values 0 to 4, four runs of 1000 pixels and one of 96, so a row takes only a few bytes
    // in the file.
    for (int x = 0; x < 4096; ++x) row.push_back(static_cast<std::uint8_t>(x / 1000));
    Bytes file;
    for (int r = 0; r < 4096; ++r) {
        const Bytes one = ReferenceEncode(row, 4096, 1);
        // A picture of one row ends in two FF bytes, one for the row and one for the picture.
        // Dropping the last lets the rows follow one another, and the single FF after the loop
        // ends the whole picture.
        file.insert(file.end(), one.begin(), one.end() - 1);
    }
    file.push_back(0xFF);
    const auto* mem = reinterpret_cast<const char*>(file.data());
    const auto size = static_cast<long>(file.size());
    // A complete run first, to learn how many calls there are and what they report. It also means
    // that memory the heap keeps after a first load is already part of the count taken below.
    ProgressLog all;
    ASSERT_EQ(GetPicture(mem, size, kMemory, RecordProgress, AsData(all)).result, 0);
    const int calls = static_cast<int>(all.calls.size());
    ASSERT_GE(calls, 3);
    const std::size_t before = CommittedBytes();
    for (const int stopAt : {0, 1, calls / 2, calls - 1 /* after the last row */}) {
        SCOPED_TRACE(stopAt);
        ProgressLog log;
        log.stopAtCall = stopAt;
        const Dib dib = GetPicture(mem, size, kMemory, RecordProgress, AsData(log));
        EXPECT_EQ(dib.result, 1);
        EXPECT_FALSE(dib.handedOver);
        ASSERT_EQ(static_cast<int>(log.calls.size()), stopAt + 1) << "no call after the stop";
        // Up to the stop, the reports must be the same as in the complete run.
        EXPECT_EQ(log.calls.back(), all.calls[static_cast<std::size_t>(stopAt)]);
    }
    // One picture left behind would add 16 MiB, far more than the 1 MiB allowed for heap movement.
    EXPECT_LT(CommittedBytes(), before + (1u << 20)) << "the stopped pictures left memory behind";
}

// ---- The round trip through both DLLs ----------------------------------------------------------

// Saves `topFirst` with the real saver, as the host hands it over.
int SaveWithSaver(const std::string& name, const std::string& palette, std::int32_t width, std::int32_t height, const Bytes& topFirst,
                  bool topDown) {
    TestImage image = TestImage::Make(width, height, topFirst, 0x7F, topDown);
    for (std::size_t k = 0; k < 256; ++k) {
        const Rgb c = TestColour(k);
        image.SetColour(k, c.red, c.green, c.blue);
    }
    // The request is given a pointer to the image's pixels, so `image` has to stay alive until
    // saverEncode returns.
    const win_host::SaveRequest request(image.header.bytes, image.bits.data());
    // No palette file there before: an existing one would bring up a question.
    DeleteFileA(name.c_str());
    DeleteFileA(palette.c_str());
    return Dll().saverEncode(name.c_str(), request.record);
}

TEST_F(SpiTest, RoundTripThroughTheSaver) {
    ASSERT_NE(Dll().saverEncode, nullptr) << "grp_saver.dll beside this program";
    const struct {
        std::int32_t width, height;
        bool topDown;
    } sizes[] = {{1, 1, false}, {1, 9, true}, {2, 2, false}, {3, 5, true}, {5, 2, false},
                 {6, 7, true},  {7, 3, false}, {130, 4, true}, {301, 40, false}, {1001, 30, true}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + (s.topDown ? " top-down" : " bottom-up"));
        const std::string stem = kDir + "round" + std::to_string(s.width) + "x" + std::to_string(s.height);
        const std::string name = stem + ".grp";
        const Bytes pixels = Pixels(s.width, s.height, static_cast<unsigned>(s.width + s.height));
        ASSERT_EQ(SaveWithSaver(name, stem + ".pal", s.width, s.height, pixels, s.topDown), 1);
        // AskIsSupported writes the same bytes back under the same name, so GetPicture below still
        // reads what the saver produced.
        const Answers a = AskIsSupported(name, ReadBytes(name));
        EXPECT_EQ(a.head, 1);
        EXPECT_EQ(a.handle, 1);
        ExpectDib(GetPicture(name.c_str(), 0, kFile), s.width, s.height, pixels, TestColourWidened);
    }
}

TEST_F(SpiTest, RoundTripFindsThePaletteTheSaverWrote) {
    ASSERT_NE(Dll().saverEncode, nullptr);
    // 表示\ソース.grp: 表 is 95 5C and ソ is 83 5C, trail bytes that look like '\'.
    const std::string japanese = kDir + Cp932("表示");
    // Checks the premise of the test: a 5C byte past the folder prefix, which can only be the
    // second half of a character, as no separator has been added yet.
    ASSERT_NE(japanese.find('\x5C', kDir.size()), std::string::npos);
    CreateDirectoryA(japanese.c_str(), nullptr);
    CreateDirectoryA((kDir + "dotted.dir").c_str(), nullptr);
    // A file without the extension is not claimed, yet GetPicture must load it. The dot in
    // dotted.dir must not pass for the start of an extension, which would send the search to a
    // wrong palette name.
    const struct {
        std::string name, palette;
        int supported;
    } names[] = {
        {japanese + "\\" + Cp932("ソース.grp"), japanese + "\\" + Cp932("ソース.pal"), 1},
        {kDir + "dotted.dir\\noext", kDir + "dotted.dir\\noext.pal", 0},
        {kDir + "trailing.GRP. .", kDir + "trailing.pal", 1},  // Windows stores trailing.GRP
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        const Bytes pixels = Pixels(33, 17, 8);
        ASSERT_EQ(SaveWithSaver(n.name, n.palette, 33, 17, pixels, false), 1);
        // 256 bytes is the one size the plug-in accepts. Checking it here keeps a saver problem
        // from showing up as wrong colours further down.
        ASSERT_EQ(ReadBytes(n.palette).size(), 256u) << "the saver's palette file";
        const Answers a = AskIsSupported(n.name, ReadBytes(n.name));
        EXPECT_EQ(a.head, n.supported);
        EXPECT_EQ(a.handle, n.supported);
        ExpectDib(GetPicture(n.name.c_str(), 0, kFile), 33, 17, pixels, TestColourWidened);
    }
}

TEST_F(SpiTest, TheSampleThroughThePlugin) {
    // samples/title.GRP and title.pal against samples/title.bmp, the picture
    // they were saved from: its indices, and its colours kept to 5 bits.
    const Bytes bmp = ReadBytes(kSamples + "/title.bmp");
    // 14 bytes of file header, 40 of info header and 1024 of colour table make 1078, so the header
    // and colour reads below stay inside the buffer.
    ASSERT_GT(bmp.size(), 1078u);
    std::int32_t width, height;
    std::uint32_t offBits;
    // Copied with memcpy because the 4-byte fields at 10, 18 and 22 are not aligned for direct
    // access.
    std::memcpy(&offBits, &bmp[10], 4);
    std::memcpy(&width, &bmp[18], 4);
    std::memcpy(&height, &bmp[22], 4);
    ASSERT_EQ(width, 160);
    ASSERT_EQ(height, 120);
    const std::string name = kSamples + "/title.GRP";
    // The temporary from ReadBytes lives until the end of the full expression, so the head stays
    // valid during the call.
    EXPECT_EQ(Dll().isSupported(name.c_str(), static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(
                                                   ReadBytes(name).data()))),
              1);
    const Dib dib = GetPicture(name.c_str(), 0, kFile);
    ASSERT_EQ(dib.result, 0);
    EXPECT_EQ(dib.header.biWidth, 160);
    EXPECT_EQ(dib.header.biHeight, 120);
    ASSERT_GE(dib.bits.size(), 160u * 120u);
    EXPECT_TRUE(std::equal(bmp.begin() + offBits, bmp.begin() + offBits + 160 * 120, dib.bits.begin()))
        << "both bottom-up, rows of 160 bytes";
    for (std::size_t k = 0; k < 128; ++k) {
        // Each entry of the BMP's colour table is stored as blue, green, red and a spare byte. The
        // table has full 8-bit channels, so Widen reduces them to what the 5-bit palette can give
        // back.
        const std::uint8_t* q = &bmp[14 + 40 + 4 * k];
        EXPECT_EQ((std::array{dib.colours[k].rgbBlue, dib.colours[k].rgbGreen, dib.colours[k].rgbRed}),
                  (std::array{Widen(q[0]), Widen(q[1]), Widen(q[2])}))
            << "colour " << k;
    }
}

// ---- Memory --------------------------------------------------------------------------------------

TEST_F(SpiTest, AFewHundredLoadsLeaveMemoryFlat) {
    const Bytes pixels = Pixels(640, 480, 2);
    const Bytes file = ReferenceEncode(pixels, 640, 480);
    const std::string name = kDir + "loop.grp";
    WriteBytes(name, file);
    WriteBytes(kDir + "loop.pal", TestPaletteFile());
    Bytes damaged = file;
    // 0x81 is no valid count, so the copy must be refused with 3 wherever this byte falls.
    damaged[damaged.size() / 2] = 0x81;
    // Each round takes the ways out that could lose memory: success from file and from memory,
    // size only, damaged data, and a stop by the viewer. An ASSERT in here leaves just this
    // lambda.
    auto round = [&] {
        const Dib dib = GetPicture(name.c_str(), 0, kFile);
        ASSERT_EQ(dib.result, 0);
        ASSERT_GE(dib.bits.size(), pixels.size());
        int result;
        GetInfo(name.c_str(), 0, kFile, result);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(GetPicture(file).result, 0);
        ASSERT_EQ(GetPicture(damaged).result, 3);
        ProgressLog log;
        // The sixth call surely comes: 480 rows in steps of at most 16 need at least 31 calls.
        log.stopAtCall = 5;
        ASSERT_EQ(GetPicture(name.c_str(), 0, kFile, RecordProgress, AsData(log)).result, 1);
    };
    for (int i = 0; i < 20; ++i) round();  // the heaps settle
    const std::size_t before = CommittedBytes();
    for (int i = 0; i < 300; ++i) round();
    const std::size_t after = CommittedBytes();
    // Losing a single 4 KiB page in each of the 300 rounds would add about 1.2 MB and exceed this
    // limit.
    EXPECT_LT(after, before + 64 * 1024) << "committed " << before << " -> " << after << " bytes";
}

// 16384 x 16384, each pixel unlike its neighbours: a file as large as its
// 256 MiB of pixels. Row r holds (x + r) % 128.
constexpr int kBigSide = 16384;
// Going one pixel to the right changes the value by 1 modulo 128, so no two neighbours are equal
// and no run can form. The values stay below 128 and can stand in the file as they are.
std::uint8_t BigValue(int x, int row) { return static_cast<std::uint8_t>((x + row) % 128); }

constexpr std::size_t kBigBytes = std::size_t{kBigSide} * kBigSide;  // 256 MiB
// A hole of this size takes one block of 256 MiB; two would need 512 MiB.
constexpr std::size_t kRoomForOne = 300u << 20;                      // one big block, never two

TEST_F(SpiTest, A16384SquarePictureLoadsWithRoomForTwoBlocks) {
    // The file's bytes, the decoded pixels and the DIB are each 256 MiB; only
    // two of them are ever held at once, so two free blocks that hold one
    // each are enough.
    const std::string name = kDir + "big.grp";
    {
        Bytes file;
        // One byte per pixel, one FF per row and one for the end. Without the reserve, growing
        // would hold the old and the new buffer at the same time, which may not fit in a 32-bit
        // process.
        file.reserve(kBigBytes + kBigSide + 1);
        for (int r = 0; r < kBigSide; ++r) {
            for (int x = 0; x < kBigSide; ++x) file.push_back(BigValue(x, r));
            file.push_back(0xFF);
        }
        file.push_back(0xFF);
        WriteBytes(name, file);
    }
    // Measured after the file's buffer is gone, so that its 256 MiB do not hide a leak.
    const std::size_t before = CommittedBytes();
    HANDLE info = nullptr, bits = nullptr;
    {
        const AddressSpaceBallast ballast(2, kRoomForOne);
        ASSERT_EQ(FreeBlocksOf(kBigBytes), 2) << "the address space could not be laid out";
        ASSERT_EQ(Dll().getPicture(name.c_str(), 0, kFile, &info, &bits, nullptr, 0), 0);
    }
    const auto* p = static_cast<const std::uint8_t*>(LocalLock(bits));
    ASSERT_NE(p, nullptr);
    int wrongRows = 0;
    // The side is a multiple of 4, so rows have no padding and the stride equals the width.
    for (int m = 0; m < kBigSide; ++m, p += kBigSide) {  // memory row m is picture row kBigSide - 1 - m
        for (int x = 0; x < kBigSide; ++x) {
            if (p[x] != BigValue(x, kBigSide - 1 - m)) {
                ++wrongRows;
                break;
            }
        }
    }
    EXPECT_EQ(wrongRows, 0);
    LocalUnlock(bits);
    EXPECT_EQ(LocalFree(info), nullptr);
    EXPECT_EQ(LocalFree(bits), nullptr);
    EXPECT_LT(CommittedBytes(), before + (1u << 20));
    // The file is over 256 MiB, so unlike the small ones it is not left in the scratch folder.
    DeleteFileA(name.c_str());
}

TEST_F(SpiTest, NoRoomForTheDibIsFourWithNothingLeft) {
    // 16384 x 16384 of long runs from a 4 MB memory image. With no room for a
    // 256 MiB block the size is still told (the count-only pass stores no
    // pixels) but the DIB does not fit; with room for one the picture loads:
    // the rows are decoded straight into the DIB, nothing picture-sized beside it.
    Bytes row(kBigSide / 2, 0x11);
    // The left half of each row is 0x11 and the right half 0x22, which makes long runs while still
    // showing a shift along the row.
    row.resize(kBigSide, 0x22);
    Bytes one = ReferenceEncode(row, kBigSide, 1);
    one.pop_back();
    Bytes file;
    for (int r = 0; r < kBigSide; ++r) file.insert(file.end(), one.begin(), one.end());
    file.push_back(0xFF);
    const auto* mem = reinterpret_cast<const char*>(file.data());
    const auto size = static_cast<long>(file.size());
    const std::size_t before = CommittedBytes();
    {
        // Opens no hole at all, so no free block of 64 MiB or more remains.
        const AddressSpaceBallast ballast(0, kRoomForOne);
        ASSERT_EQ(FreeBlocksOf(kBigBytes), 0) << "the address space could not be laid out";
        int result;
        const PictureInfo info = GetInfo(mem, size, kMemory, result);
        EXPECT_EQ(result, 0) << "the size needs no room for the pixels";
        EXPECT_EQ(info.width, kBigSide);
        EXPECT_EQ(info.height, kBigSide);
        ProgressLog log;
        const Dib dib = GetPicture(mem, size, kMemory, RecordProgress, AsData(log));
        EXPECT_EQ(dib.result, 4);
        EXPECT_FALSE(dib.handedOver);
        // A viewer must not see progress for a picture that cannot be delivered.
        EXPECT_TRUE(log.calls.empty()) << "no progress before the DIB exists";
    }
    EXPECT_LT(CommittedBytes(), before + (1u << 20));
    {
        const AddressSpaceBallast ballast(1, kRoomForOne);
        ASSERT_EQ(FreeBlocksOf(kBigBytes), 1);
        HANDLE info = nullptr, bits = nullptr;  // looked at in place: no room for a copy
        ASSERT_EQ(Dll().getPicture(mem, size, kMemory, &info, &bits, nullptr, 0), 0) << "room for the DIB alone";
        const auto* p = static_cast<const std::uint8_t*>(LocalLock(bits));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(LocalSize(bits), kBigBytes);
        // The first and last byte, and the two on either side of the row boundary in the middle,
        // which must be 0x22 and 0x11. All rows are alike, so the bottom-up order makes no
        // difference to the expected value.
        for (const std::size_t at : {std::size_t{0}, kBigBytes / 2 - 1, kBigBytes / 2, kBigBytes - 1}) {
            EXPECT_EQ(p[at], row[at % kBigSide]) << at;
        }
        LocalUnlock(bits);
        EXPECT_EQ(LocalFree(info), nullptr);
        EXPECT_EQ(LocalFree(bits), nullptr);
    }
}

TEST_F(SpiTest, OutOfMemoryIsFourWithNothingLeft) {
    // 32768 x 32768: 1 GiB of pixels, more than a 32-bit process has in one
    // block, let alone twice. The file itself is 17 MB of long runs.
    constexpr int kSide = 32768;
    const Bytes row(kSide, 0x21);
    const Bytes one = ReferenceEncode(row, kSide, 1);
    Bytes file;
    // One spare byte is counted per row, which leaves room for the final FF. Reserving once avoids
    // holding two copies while the buffer grows.
    file.reserve(one.size() * kSide);
    for (int r = 0; r < kSide; ++r) file.insert(file.end(), one.begin(), one.end() - 1);
    file.push_back(0xFF);
    const std::size_t before = CommittedBytes();
    int result;
    GetInfo(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()), kMemory, result);
    EXPECT_TRUE(result == 0 || result == 4) << result;  // the decoded picture alone may fit
    const Dib dib = GetPicture(file);
    EXPECT_EQ(dib.result, 4);
    EXPECT_FALSE(dib.handedOver);
    EXPECT_LT(CommittedBytes(), before + (1u << 20));
}

// ---- Threads -------------------------------------------------------------------------------------

TEST_F(SpiTest, ThreadsLoadAtOnce) {
    constexpr int kThreads = 4;
    std::vector<Bytes> pixels, files;
    for (int t = 0; t < kThreads; ++t) {
        // Width, height and content differ for each thread, so state shared between calls inside
        // the plug-in would show up as wrong pixels. The widths 200 to 203 also cover each amount
        // of padding.
        pixels.push_back(Pixels(200 + t, 150 - t, static_cast<unsigned>(t)));
        files.push_back(ReferenceEncode(pixels.back(), 200 + t, 150 - t));
    }
    // Each thread touches only its own element, so no lock is needed. The results are checked
    // after the join, in the main thread.
    int failures[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; the
        // shared vectors are captured by reference and are only read.
        threads.emplace_back([&, t] {
            const std::size_t w = 200 + static_cast<std::size_t>(t), h = 150 - static_cast<std::size_t>(t);
            const Bytes expected = BottomUp(pixels[static_cast<std::size_t>(t)], w, h);
            for (int i = 0; i < 40; ++i) {
                HANDLE info = nullptr, bits = nullptr;
                const Bytes& f = files[static_cast<std::size_t>(t)];
                if (Dll().getPicture(reinterpret_cast<const char*>(f.data()), static_cast<long>(f.size()), kMemory,
                                     &info, &bits, nullptr, 0) != 0) {
                    ++failures[t];
                    // After a failure there are no handles to lock or free.
                    continue;
                }
                const auto* p = static_cast<const std::uint8_t*>(LocalLock(bits));
                if (std::memcmp(p, expected.data(), expected.size()) != 0) ++failures[t];
                LocalUnlock(bits);
                LocalFree(info);
                LocalFree(bits);
            }
        });
    }
    // Has to come before the counts are read, and before the vectors the threads use go out of
    // scope.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
