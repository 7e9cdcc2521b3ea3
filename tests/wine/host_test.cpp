// A host of our own for the real DLL: loads grp_saver.dll with LoadLibraryA,
// finds both exports by name, lays out the request record exactly as the host
// does, and calls them. MessageBoxA is replaced in the DLL's import address
// table, so every caption, text and type is checked and answered from here.
// Runs under Wine in a scratch folder prepared by prepare.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "grp/picture_header.h"
#include "tests/support/expected_texts.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/test_image.h"
#include "hosts/win_host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using grp_test::TestImage;
using win_host::BesideThisProgram;
using win_host::Cp932;
using win_host::Find;
using win_host::ReadBytes;
using EncodeFn = int(__cdecl*)(const char*, const void*);
using GetInfoFn = int(__cdecl*)(void*);

// ---- Recorded message boxes ---------------------------------------------------

struct Box {
    bool ownerNull;
    std::string text, caption;
    UINT type;
};
// Shared by the whole test program, since the fake box has no other way to reach the running test.
// SetUp empties it, and a test that saves more than once clears it between saves so that indexes
// and counts refer to the latest save.
std::vector<Box> g_boxes;
// Given back for Yes/No boxes, while other kinds get IDOK. It starts as No in each test, so a test
// that overlooks an existing palette sees its save refused instead of the file replaced.
int g_answer = IDNO;

CRITICAL_SECTION* BoxLock() {
    static CRITICAL_SECTION lock = [] {
        CRITICAL_SECTION l;
        InitializeCriticalSection(&l);
        return l;
    }();
    return &lock;
}

// Must keep MessageBoxA's exact signature and WINAPI convention, because the DLL calls it through
// the patched import slot and in a 32-bit build the callee removes the arguments from the stack.
// MB_TYPEMASK strips the icon bits before the comparison: MB_YESNO | MB_ICONQUESTION is 0x24, and
// 0x24 & 0x0F is 4, which is MB_YESNO.
int WINAPI FakeMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    EnterCriticalSection(BoxLock());  // two saves at once may both ask
    // The texts are copied into strings because the DLL's buffers need not outlive the call. A
    // null text or caption is recorded as an empty one.
    g_boxes.push_back({owner == nullptr, text ? text : "", caption ? caption : "", type});
    LeaveCriticalSection(BoxLock());
    return (type & MB_TYPEMASK) == MB_YESNO ? g_answer : IDOK;
}

// Points the DLL's MessageBoxA import at FakeMessageBoxA. False if not found.
bool PatchMessageBox(HMODULE module) {
    // A module handle is the address the DLL is loaded at, and the offsets in its PE headers are
    // relative to that address, hence the repeated additions of base.
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The descriptor array carries no count; an entry with a zero Name ends it.
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0; ++imp) {
        if (_stricmp(reinterpret_cast<char*>(base + imp->Name), "USER32.dll") != 0) continue;
        // Two parallel arrays describe the imports. OriginalFirstThunk still leads to the names
        // after loading, while FirstThunk has been filled with the resolved addresses. So the name
        // is looked up in the first and the slot at the same index is changed in the second; both
        // pointers must advance together.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name record, so its value must not be followed as an
            // address.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byName->Name), "MessageBoxA") != 0) continue;
            DWORD old;
            // The import table may lie in a page that is read-only once the DLL is loaded, where a
            // plain write would end the process. The page is made writable for the one store and
            // then given its former protection back; the second call reuses old because
            // VirtualProtect demands somewhere to put the previous value.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
            slots->u1.Function = reinterpret_cast<DWORD_PTR>(&FakeMessageBoxA);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

// ---- Texts, converted here by Windows itself ------------------------------------

std::string Expected(const char* name) {
    // Looks the text up by its label and converts it to code page 932, the form in which the DLL's
    // boxes are recorded. An unknown label fails the test and gives an empty string.
    for (const auto& t : grp_test::kExpectedTexts) {
        if (std::strcmp(t.name, name) == 0) return Cp932(t.utf8);
    }
    ADD_FAILURE() << "no text " << name;
    return {};
}

std::string Question(const std::string& paletteName) {
    // The text needs a "%s", which is replaced by the name just as the DLL passed it, folder
    // included. Without one, find gives npos and replace throws std::out_of_range.
    std::string q = Expected("question");
    return q.replace(q.find("%s"), 2, paletteName);
}

// ---- Files --------------------------------------------------------------------

// A file, a folder, or a link to a device (which has no attributes under Wine).
bool Exists(const std::string& name) {
    // Attributes are asked first because they also answer for a folder, which fopen cannot open.
    // The fallback opens for reading, so the check cannot create the file it looks for.
    if (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
}

// A whole file whose name may pass MAX_PATH, through the long form "\\?\C:\...".
Bytes ReadLong(const std::string& name) {
    // With a length of -1 the conversion counts the terminating NUL, which the final subtraction
    // drops: a 249-byte ASCII name gives 250, and the string becomes 249 long. The buffer has one
    // place per byte plus the NUL, which is enough because a character takes no more wide units
    // than it has bytes.
    std::wstring relative(name.size() + 1, L'\0');
    relative.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, relative.data(), static_cast<int>(relative.size()))) - 1);
    wchar_t full[1024];
    // The "\\?\" form is taken literally, without resolving relative parts, so the name has to be
    // made absolute first.
    const DWORD length = GetFullPathNameW(relative.c_str(), 1024, full, nullptr);
    const std::wstring wide = L"\\\\?\\" + std::wstring(full, length);
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    // One read of up to 65536 bytes, cut to what arrived. That covers the small pairs compared
    // here; a longer file would come back shortened. A file that cannot be opened gives an empty
    // result.
    Bytes bytes(1 << 16);
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

// The assertion returns from this helper alone; the calling test is marked failed but carries on.
void WriteBytes(const std::string& name, const Bytes& bytes) { ASSERT_TRUE(win_host::WriteBytes(name, bytes)) << name; }

// Names in `folder`, without "." and "..".
std::set<std::string> Listing(const std::string& folder) {
    // A folder that does not exist gives the same empty set as an empty one, so a test expecting
    // no entries has to make sure that the folder is there.
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.insert(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// `bytes` of memory that end right where a PAGE_NOACCESS page begins: a read
// one byte past the end is an access violation, which ends this process.
class GuardedBuffer {
public:
    // Rounds up to whole 4096-byte pages, adds one page as the barrier and places the data against
    // it. For 13 bytes there is one data page and data_ is base_ + 4096 - 13; for 4096 bytes data_
    // equals base_. Zero bytes still get one page, and data_ then points at the barrier itself, so
    // reading even one byte faults.
    explicit GuardedBuffer(std::size_t bytes) {
        const std::size_t pages = (bytes + 4095) / 4096 + (bytes == 0 ? 1 : 0);
        base_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, (pages + 1) * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_ + pages * 4096, 4096, PAGE_NOACCESS, &old);
        data_ = base_ + pages * 4096 - bytes;
    }
    // Two copies would both release the same pages.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    // MEM_RELEASE requires a size of 0 and the very address VirtualAlloc returned, which is why
    // base_ is kept beside data_.
    ~GuardedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
    std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* base_;
    std::uint8_t* data_;
};

// ---- The DLL, loaded once ---------------------------------------------------------

struct Plugin {
    // The members keep their null or false values when a step of the loading fails. SetUp checks
    // each of them, so the failure is reported there rather than as a crash in the first call.
    HMODULE module = nullptr;
    EncodeFn encode = nullptr;
    GetInfoFn getInfo = nullptr;
    bool patched = false;
};

Plugin& Dll() {
    // Runs once, at the first call, and the DLL then stays loaded for the rest of the process. The
    // import patch and the function pointers therefore hold for every test.
    static Plugin plugin = [] {
        Plugin p;
        p.module = LoadLibraryA(BesideThisProgram("grp_saver.dll").c_str());
        if (p.module != nullptr) {
            p.encode = Find<EncodeFn>(p.module, "_DPEncode");
            p.getInfo = Find<GetInfoFn>(p.module, "_DPGetInfo");
            p.patched = PatchMessageBox(p.module);
        }
        return p;
    }();
    return plugin;
}

// The request record as the host lays it; the host fields the plug-in never
// reads hold 0xCC.
struct HostRequest : win_host::SaveRequest {
    // The record refers to the image's memory instead of holding a copy, so the image must outlive
    // the request. The default of 28 is the record size the DLL accepts.
    HostRequest(const TestImage& image, std::uint32_t cbSize = 28)
        : HostRequest(image.header.bytes, image.bits.data(), cbSize) {}
    HostRequest(const void* info, const void* bits, std::uint32_t cbSize = 28) : SaveRequest(info, bits, cbSize, 0xCC) {}
};

class DllTest : public ::testing::Test {
protected:
    // Fatal assertions, because a test body that went on would call through a null pointer or,
    // with the import unpatched, open a real message box and wait for somebody to close it.
    void SetUp() override {
        ASSERT_NE(Dll().module, nullptr) << "LoadLibraryA(grp_saver.dll) failed: " << GetLastError();
        ASSERT_NE(Dll().encode, nullptr);
        ASSERT_NE(Dll().getInfo, nullptr);
        ASSERT_TRUE(Dll().patched) << "no MessageBoxA import from USER32.dll";
        g_boxes.clear();
        g_answer = IDNO;
        image_ = TestImage::Make(5, 2, {1, 1, 1, 2, 3, 0, 0, 0, 0, 0}, 0x7F);
        image_.SetColour(0, 255, 255, 255);
        image_.SetColour(1, 248, 0, 0);
        image_.SetColour(2, 0, 248, 0);
        image_.SetColour(127, 128, 128, 128);
        image_.SetColour(128, 255, 255, 255);  // beyond 127: never read
    }

    // Returns the DLL's own result, which these tests expect to be 1 for a finished save and 0 for
    // a refused or failed one. The request exists only during the call, while image_ stays for the
    // test to change and save again.
    int Save(const std::string& name, std::uint32_t cbSize = 28) {
        HostRequest request(image_, cbSize);
        return Dll().encode(name.c_str(), request.record);
    }

    // 128 entries of two bytes, high byte first, with five bits each for green, red and blue from
    // the top and the lowest bit 0. Grey 128 gives 16 in each part: 16 << 11 | 16 << 6 | 16 << 1
    // is 0x8420. Entry 127 sits at bytes 254 and 255, and entries SetUp leaves alone are expected
    // to be zero.
    static Bytes ExpectedPalette() {
        Bytes palette(256, 0);
        palette[0] = 0xFF, palette[1] = 0xFE;      // white
        palette[2] = 0x07, palette[3] = 0xC0;      // red 248
        palette[4] = 0xF8, palette[5] = 0x00;      // green 248
        palette[254] = 0x84, palette[255] = 0x20;  // grey 128
        return palette;
    }

    // The count is asserted first because the lines after it index the first box; it also proves
    // that no question came before the message.
    void ExpectOneMessage(const char* name) {
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].text, Expected(name));
        EXPECT_EQ(g_boxes[0].caption, Expected("title"));
        EXPECT_EQ(g_boxes[0].type, 0u);  // MB_OK, no icon
        EXPECT_TRUE(g_boxes[0].ownerNull);
    }

    TestImage image_;
};

// The GRP of SetUp's 5 x 2 picture. Row one, 1 1 1 2 3, is the value 1 followed by 0x83 for a run
// of 3 in total, then 2 and 3 without counts, then 0xFF for the end of the row. Row two is 0 with
// 0x85 for five pixels and its 0xFF. The last 0xFF ends the picture.
const Bytes kWorkedExample = {0x01, 0x83, 0x02, 0x03, 0xFF, 0x00, 0x85, 0xFF, 0xFF};

TEST_F(DllTest, SavesBothFilesByteForByte) {
    // An existing image alone raises no question; an existing palette does. As the answer is No
    // here, each save in this test uses a name whose palette is not there yet.
    WriteBytes("title.GRP", Bytes(50, 0x11));  // replaced without a question
    EXPECT_EQ(Save("title.GRP"), 1);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(ReadBytes("title.GRP"), kWorkedExample);
    EXPECT_EQ(ReadBytes("title.pal"), ExpectedPalette());

    // A bigger picture, against the reference encoder; and a top-down one.
    Bytes pixels(301 * 40);
    // Stretches of 130 equal pixels ignore the row width of 301, so they cross row ends. Value 2
    // covers pixels 260 to 389: 41 of them close row 0 and 89 open row 1, where the run has to
    // start afresh.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i / 130 % 128);
    // Both memory orders are compared with the same reference, because the file holds the rows top
    // first however the bitmap stores them.
    for (bool topDown : {false, true}) {
        image_ = TestImage::Make(301, 40, pixels, 0xFF, topDown);
        EXPECT_EQ(Save(topDown ? "down.grp" : "up.grp"), 1);
        EXPECT_EQ(ReadBytes(topDown ? "down.grp" : "up.grp"), grp_test::ReferenceEncode(pixels, 301, 40));
    }
    // Stretches of 1 to 130 pixels: every path of the block encoder in the 32-bit build.
    std::uint32_t seed = 99;
    // A fixed seed makes the same picture on every run, so a failure can be repeated. The shift
    // drops the low bits, which repeat after short periods in a generator of this kind.
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    pixels.clear();
    // A stretch is appended whole and may overshoot the picture by up to 129 pixels; the resize
    // after the loop cuts it to 1001 x 30.
    while (pixels.size() < 1001u * 30u) {
        const auto v = static_cast<std::uint8_t>(next() % 128u);
        const std::uint32_t lengths[] = {1, 1, 2, 2, 3, 7, 16, 63, 64, 65, 125, 126, 127, 130};
        pixels.insert(pixels.end(), lengths[next() % 14u], v);
    }
    pixels.resize(1001u * 30u);
    image_ = TestImage::Make(1001, 30, pixels);
    EXPECT_EQ(Save("mixed.grp"), 1);
    EXPECT_EQ(ReadBytes("mixed.grp"), grp_test::ReferenceEncode(pixels, 1001, 30));

    // No rows leaves just the byte that ends the picture, yet the palette is still written in
    // full.
    image_ = TestImage::Make(3, 0, {});
    EXPECT_EQ(Save("empty.grp"), 1);
    EXPECT_EQ(ReadBytes("empty.grp"), Bytes{0xFF});
    EXPECT_EQ(ReadBytes("empty.pal").size(), 256u);
}

TEST_F(DllTest, WrongRecordSize) {
    // One below and one above the 28 bytes expected, so the size has to match exactly and a larger
    // record is not accepted either.
    for (std::uint32_t size : {27u, 29u}) {
        g_boxes.clear();
        std::uint8_t record[28] = {};
        std::memcpy(record, &size, 4);  // null pointers behind: reading them would crash
        EXPECT_EQ(Dll().encode("size.grp", record), 0);
        ExpectOneMessage("size");
    }
    EXPECT_FALSE(Exists("size.grp"));
    EXPECT_FALSE(Exists("size.pal"));
}

TEST_F(DllTest, PixelAbove127InAnyRow) {
    // The first pixel of the first row, one in the middle of the second row (7 is row 1, column
    // 2), and the very last one. Checking the last shows that the whole picture is examined before
    // any file appears.
    for (std::size_t pixel : {0u, 7u, 9u}) {
        g_boxes.clear();
        Bytes pixels = {1, 1, 1, 2, 3, 0, 0, 0, 0, 0};
        pixels[pixel] = 0x80;
        image_ = TestImage::Make(5, 2, pixels);
        EXPECT_EQ(Save("range.grp"), 0);
        ExpectOneMessage("range");
    }
    EXPECT_FALSE(Exists("range.grp"));
    EXPECT_FALSE(Exists("range.pal"));
}

TEST_F(DllTest, OverwriteQuestionAndBothAnswers) {
    // Just the palette exists, which is enough to raise the question. The refusals must leave its
    // bytes alone and create no image.
    WriteBytes("ask.pal", {9, 9, 9});
    g_answer = IDNO;
    EXPECT_EQ(Save("ask.grp"), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, Question("ask.pal"));
    EXPECT_EQ(g_boxes[0].caption, Expected("title"));
    EXPECT_EQ(g_boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_TRUE(g_boxes[0].ownerNull);
    EXPECT_EQ(ReadBytes("ask.pal"), (Bytes{9, 9, 9}));
    EXPECT_FALSE(Exists("ask.grp"));

    g_boxes.clear();
    g_answer = IDCANCEL;  // anything but Yes is No
    EXPECT_EQ(Save("ask.grp"), 0);
    EXPECT_EQ(ReadBytes("ask.pal"), (Bytes{9, 9, 9}));

    g_boxes.clear();
    g_answer = IDYES;
    // The same save succeeds once the answer is Yes, with the question as its single box; a
    // finished save reports nothing.
    EXPECT_EQ(Save("ask.grp"), 1);
    EXPECT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(ReadBytes("ask.pal"), ExpectedPalette());
    EXPECT_EQ(ReadBytes("ask.grp"), kWorkedExample);
}

TEST_F(DllTest, FilesThatCannotBeCreated) {
    // A folder with the palette's name cannot be replaced by a file. The single box expected here
    // also shows that a folder, unlike an existing palette file, does not lead to the question.
    ASSERT_TRUE(CreateDirectoryA("nopal.pal", nullptr));
    EXPECT_EQ(Save("nopal.grp"), 0);
    ExpectOneMessage("palette");
    EXPECT_FALSE(Exists("nopal.grp"));

    g_boxes.clear();
    ASSERT_TRUE(CreateDirectoryA("noimg.grp", nullptr));
    EXPECT_EQ(Save("noimg.grp"), 0);
    ExpectOneMessage("image, palette kept");
    EXPECT_FALSE(Exists("noimg.pal")) << "nothing is written when the image cannot be";

    g_boxes.clear();
    // The palette's name is the image's with the extension .pal, and Windows ignores case, so both
    // would be the same file. The save has to refuse instead of overwriting one with the other.
    EXPECT_EQ(Save("self.PAL"), 0);  // its own palette file
    ExpectOneMessage("palette");
    EXPECT_FALSE(Exists("self.PAL"));
}

TEST_F(DllTest, DiskFillingUpHalfwayLeavesNoHalfFile) {
    // tiny\ is an 8 KiB file system: the palette fits, a 30 KB image does not.
    if (!Exists("tiny")) GTEST_SKIP() << "no small file system mounted (needs root)";
    // Neighbouring pixels differ by 7 modulo 128, so there are no runs to shorten: 30000 pixel
    // bytes, 100 row ends and the final byte make 30101 bytes, far beyond 8192.
    Bytes pixels(300 * 100);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 128);
    image_ = TestImage::Make(300, 100, pixels);
    EXPECT_EQ(Save("tiny\\big.grp"), 0);
    ExpectOneMessage("image, palette kept");
    EXPECT_FALSE(Exists("tiny\\big.pal"));
    EXPECT_FALSE(Exists("tiny\\big.grp")) << "the half-written image must be removed";

    // The palette itself cannot be written once the disk is full.
    g_boxes.clear();
    std::FILE* filler = std::fopen("tiny\\filler", "wb");
    ASSERT_NE(filler, nullptr);
    const Bytes block(1024, 0);
    // Each block is flushed at once. Otherwise stdio would keep it in its buffer and report
    // success after the disk was already full.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    EXPECT_EQ(Save("tiny\\last.grp"), 0);
    ExpectOneMessage("palette");
    EXPECT_FALSE(Exists("tiny\\last.pal")) << "the half-written palette must be removed";
    EXPECT_FALSE(Exists("tiny\\last.grp"));
}

// ---- A failure leaves the old pair as it was, and no temporary ----------------

// Empties `folder` (made if need be), read-only files included.
void FreshFolder(const std::string& folder) {
    // The result is ignored because an existing folder is as good as a new one.
    CreateDirectoryA(folder.c_str(), nullptr);
    // Listing has finished its search before the first deletion, so removing files cannot disturb
    // the enumeration.
    for (const std::string& name : Listing(folder)) {
        const std::string path = folder + "\\" + name;
        // DeleteFileA refuses a read-only file, which some cases leave behind.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
}

// Writes to `path` until the disk takes no more.
void FillUp(const std::string& path) {
    std::FILE* filler = std::fopen(path.c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const Bytes block(512, 0);
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
}

TEST_F(DllTest, EveryFailureLeavesTheOldPairAndNoTemporary) {
    const Bytes oldImage(100, 0x11), oldPalette(256, 0x22);
    // Again without runs: 90000 pixels, 300 row ends and the final byte come to 90301 bytes,
    // against the 65536 of the small file system.
    Bytes big(300 * 300);  // about 90 KB of GRP: more than "small" (64 KiB) holds
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 % 128);
    // Filled by hold for the cases that need an open handle, and closed by the loop below after
    // the save, so one case cannot affect the next.
    HANDLE held = INVALID_HANDLE_VALUE;
    auto hold = [&held](const std::string& path) {
        // Open in "another program" without sharing: nobody else may read, write or delete it.
        held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << path;
    };
    // arrange receives the folder's path and runs when the old pair is already in place, since it
    // locks or marks those files. boxes lists the expected boxes in the order they appear.
    struct Case {
        const char* what;
        const char* folder;  // "small" is a 64 KiB file system (needs root)
        std::function<void(const std::string&)> arrange;
        int answer;
        std::vector<const char*> boxes;  // "question", or the message's name
    };
    // The old palette is present in every case, so the question always comes first, and the cases
    // answered Yes then get one failure message. With No, the question stays alone.
    const Case cases[] = {
        {"read-only image", "fault",
         [](const std::string& f) { SetFileAttributesA((f + "\\pic.grp").c_str(), FILE_ATTRIBUTE_READONLY); }, IDYES,
         {"question", "image, palette kept"}},
        {"read-only palette", "fault",
         [](const std::string& f) { SetFileAttributesA((f + "\\pic.pal").c_str(), FILE_ATTRIBUTE_READONLY); }, IDYES,
         {"question", "palette"}},
        {"image open elsewhere without sharing", "fault", [&](const std::string& f) { hold(f + "\\pic.grp"); }, IDYES,
         {"question", "image, palette kept"}},
        {"palette open elsewhere without sharing", "fault", [&](const std::string& f) { hold(f + "\\pic.pal"); }, IDYES,
         {"question", "palette"}},
        {"a palette nobody else may read is still asked about", "fault",
         [&](const std::string& f) { hold(f + "\\pic.pal"); }, IDNO, {"question"}},
        {"no room for the image", "small", [](const std::string&) {}, IDYES, {"question", "image, palette kept"}},
        {"no room for anything", "small", [](const std::string& f) { FillUp(f + "\\filler"); }, IDYES,
         {"question", "palette"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string f = c.folder;
        // Leaves out this case and goes on with the others; GTEST_SKIP would end the whole test.
        if (f == "small" && !Exists("small")) {
            std::printf("[ skipped  ] %s: no small file system mounted (needs root)\n", c.what);
            continue;
        }
        FreshFolder(f);
        WriteBytes(f + "\\pic.grp", oldImage);
        WriteBytes(f + "\\pic.pal", oldPalette);
        c.arrange(f);
        image_ = TestImage::Make(300, 300, big);
        g_boxes.clear();
        g_answer = c.answer;
        EXPECT_EQ(Save(f + "\\pic.grp"), 0);
        ASSERT_EQ(g_boxes.size(), c.boxes.size());
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            const std::string box = c.boxes[i];
            EXPECT_EQ(g_boxes[i].text, box == "question" ? Question(f + "\\pic.pal") : Expected(c.boxes[i]));
        }
        // The handle shares nothing, so it has to be closed before the files can be read back or
        // deleted. Resetting it keeps the next case from closing it a second time.
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
        SetFileAttributesA((f + "\\pic.grp").c_str(), FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesA((f + "\\pic.pal").c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(ReadBytes(f + "\\pic.grp"), oldImage);
        EXPECT_EQ(ReadBytes(f + "\\pic.pal"), oldPalette);
        // The filler belongs to the test. Any other name beyond the pair would be a temporary the
        // failed save left behind.
        std::set<std::string> left = Listing(f);
        left.erase("filler");
        EXPECT_EQ(left, (std::set<std::string>{"pic.grp", "pic.pal"}));
        FreshFolder(f);
    }
}

// Run by file_size_limit.sh under a file-size limit (SIGXFSZ ignored, so a
// write past it fails): skipped otherwise.
TEST_F(DllTest, FileSizeLimitLeavesTheOldPair) {
    const char* limit = std::getenv("GRP_FSIZE_LIMIT");
    if (limit == nullptr) GTEST_SKIP() << "run by file_size_limit.sh";
    const long bytes = std::strtol(limit, nullptr, 10);
    // Together with the check on the encoded size below, this places the limit between the two
    // files: the 256-byte palette can be written, while the image of 160401 bytes cannot, so the
    // failure falls on the image.
    ASSERT_GT(bytes, 256) << "the palette must fit";
    const Bytes oldImage(100, 0x11), oldPalette(256, 0x22);
    FreshFolder("limit");
    WriteBytes("limit\\pic.grp", oldImage);
    WriteBytes("limit\\pic.pal", oldPalette);
    Bytes pixels(400 * 400);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 128);
    image_ = TestImage::Make(400, 400, pixels);
    ASSERT_GT(grp_test::ReferenceEncode(pixels, 400, 400).size(), static_cast<std::size_t>(bytes));
    g_answer = IDYES;
    EXPECT_EQ(Save("limit\\pic.grp"), 0);
    // The question about the old palette comes first, so the failure is the second box.
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[1].text, Expected("image, palette kept"));
    EXPECT_EQ(ReadBytes("limit\\pic.grp"), oldImage);
    EXPECT_EQ(ReadBytes("limit\\pic.pal"), oldPalette);
    EXPECT_EQ(Listing("limit"), (std::set<std::string>{"pic.grp", "pic.pal"}));
}

// Run by kill_test.sh, which kills this process while the image is written.
TEST_F(DllTest, LargeSaveToBeKilled) {
    const char* name = std::getenv("GRP_SAVE_TO_KILL");
    if (name == nullptr) GTEST_SKIP() << "run by kill_test.sh";
    const std::int32_t width = 8192, height = 16384;  // 128 MiB
    // Changes SetUp's picture in place. A width of 8192 is a multiple of 4, so rows need no
    // padding and the buffer is exactly width times height.
    image_.header.SetSize(width, height);
    image_.bits.resize(std::size_t{width} * height);
    for (std::size_t i = 0; i < image_.bits.size(); ++i) image_.bits[i] = static_cast<std::uint8_t>((i ^ i >> 9) * 13 % 128);
    g_answer = IDYES;
    // Flushed before the long save starts, so that a script can tell when it begins; text still in
    // the buffer would be lost when the process is killed.
    std::printf("saving\n");
    std::fflush(stdout);
    EXPECT_EQ(Save(name), 1);
}

// ---- Only the record's own bytes are read ----------------------------------------

std::uint16_t PaletteWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // Packs the top five bits of each colour. Red 200, green 155 and blue 188 become 25, 19 and
    // 23, and 19 << 11 | 25 << 6 | 23 << 1 is 0x9E6E, stored as 9E 6E.
    return static_cast<std::uint16_t>((green >> 3) << 11 | (red >> 3) << 6 | (blue >> 3) << 1);
}

TEST_F(DllTest, NeverReadsOutsideAConsistentRecord) {
    // Header, table and rows each end at a no-access page.
    for (const std::uint32_t colours : {256u, 16u, 1u}) {
        // 70 widths pass through each of the four paddings many times and cross 64 pixels; the
        // three table sizes put the end of the colour table in different places.
        for (std::int32_t width = 1; width <= 70; ++width) {
            for (const bool topDown : {false, true}) {
                SCOPED_TRACE(std::to_string(colours) + " colours, width " + std::to_string(width) +
                             (topDown ? " top-down" : " bottom-up"));
                const std::int32_t height = 3;
                // Bitmap rows are padded to a multiple of 4 bytes: width 5 gives 8, and width 4
                // stays 4.
                const std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
                grp::PictureHeader header;
                // A negative height marks a bitmap whose first row in memory is the top one.
                header.SetSize(width, topDown ? -height : height);
                header.SetColourCount(colours);
                Bytes expectedPalette(256, 0);
                for (std::uint32_t k = 0; k < colours; ++k) {
                    const auto red = static_cast<std::uint8_t>(k * 2), green = static_cast<std::uint8_t>(255 - k),
                               blue = static_cast<std::uint8_t>(k * 7);
                    header.SetColour(k, red, green, blue);
                    // A GRP palette has 128 entries, so colours from 128 on are put into the
                    // header but must not reach the file. With 16 colours or 1, the remaining
                    // entries are expected to be zero.
                    if (k < 128) {
                        const std::uint16_t word = PaletteWord(red, green, blue);
                        expectedPalette[2 * k] = static_cast<std::uint8_t>(word >> 8);
                        expectedPalette[2 * k + 1] = static_cast<std::uint8_t>(word);
                    }
                }
                // Each buffer is exactly as long as its part of the record, so reading a colour
                // the header does not announce, or anything past the last row, ends the process at
                // once.
                GuardedBuffer info(header.Size()), bits(stride * height);
                std::memcpy(info.data(), header.bytes, header.Size());
                Bytes pixels(static_cast<std::size_t>(width) * height);
                for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i / 3 + i % 5) % 128);
                // 0x7F is a legal pixel, so padding taken for pixels would raise no error; it
                // would show up as a difference from the reference.
                std::memset(bits.data(), 0x7F, stride * height);  // padding that looks like a pixel
                for (std::int32_t r = 0; r < height; ++r) {
                    // Picture row r lies at memory row r when top-down and mirrored otherwise:
                    // with three rows, row 0 of a bottom-up picture is memory row 2.
                    const std::int32_t memoryRow = topDown ? r : height - 1 - r;
                    std::memcpy(bits.data() + static_cast<std::size_t>(memoryRow) * stride,
                                &pixels[static_cast<std::size_t>(r) * width], static_cast<std::size_t>(width));
                }
                // Without this, the palette of the previous round would raise the question, and a
                // file left from it could pass for this round's result.
                DeleteFileA("guard.grp");
                DeleteFileA("guard.pal");
                g_boxes.clear();
                HostRequest request(info.data(), bits.data());
                ASSERT_EQ(Dll().encode("guard.grp", request.record), 1);
                EXPECT_TRUE(g_boxes.empty());
                EXPECT_EQ(ReadBytes("guard.grp"), grp_test::ReferenceEncode(pixels, width, height));
                EXPECT_EQ(ReadBytes("guard.pal"), expectedPalette);

                // The very last byte handed over, out of range: found, and nothing more read.
                bits.data()[stride * height - 1] = 0x80;
                // With a padded width the byte changed above is padding, so a real pixel is
                // changed too: the end of the picture's bottom row. For width 5 and stride 8 that
                // is byte 2 * 8 + 4 = 20 when top-down, and byte 4 when bottom-up, where the
                // bottom row comes first in memory.
                if (width % 4 != 0) bits.data()[(topDown ? height - 1 : 0) * stride + static_cast<std::size_t>(width) - 1] = 0x80;
                // The pair saved a moment ago still exists, so the question may come up before the
                // range message. Yes keeps it from ending the save, and the check looks at the
                // last box.
                g_answer = IDYES;
                EXPECT_EQ(Dll().encode("guard.grp", request.record), 0);
                ASSERT_FALSE(g_boxes.empty());
                EXPECT_EQ(g_boxes.back().text, Expected("range"));
            }
        }
    }
}

TEST_F(DllTest, OnlyEightBitUncompressedPicturesAreRead) {
    // A BITMAPV5HEADER (124 bytes): the colour table comes after it.
    {
        GuardedBuffer info(124 + 256 * 4);
        std::memset(info.data(), 0xEE, 124);  // V4/V5 fields: masks, colour space, never colours
        // The order matters: this copy brings the original header size at offset 0 with it, and
        // the size of 124 has to be written over it afterwards. The colour table then moves from
        // offset 40 to offset 124.
        std::memcpy(info.data(), image_.header.bytes, 40);
        const std::uint32_t v5 = 124;
        std::memcpy(info.data(), &v5, 4);
        std::memcpy(info.data() + 124, image_.header.bytes + 40, 256 * 4);
        HostRequest request(info.data(), image_.bits.data());
        EXPECT_EQ(Dll().encode("v5.grp", request.record), 1);
        EXPECT_TRUE(g_boxes.empty());
        EXPECT_EQ(ReadBytes("v5.grp"), kWorkedExample);
        EXPECT_EQ(ReadBytes("v5.pal"), ExpectedPalette());
    }
    // Other pictures of 5 x 2 pixels, each with exactly the bytes its kind needs.
    struct Case {
        const char* what;
        std::uint16_t bitCount;
        std::uint32_t compression, colours;
        std::size_t bitsBytes;
    };
    // Rows are padded to 4 bytes here too: five pixels take 4 bytes at 1 or 4 bits, 8 at 8 bits
    // and 16 at 24 bits, where 15 bytes are rounded up.
    const Case cases[] = {
        {"1-bit", 1, 0, 2, 4 * 2},
        {"4-bit", 4, 0, 16, 4 * 2},
        {"24-bit", 24, 0, 0, 16 * 2},
        {"RLE8", 8, 1, 256, 6},
        {"header of 39 bytes", 8, 0, 256, 8 * 2},
        {"257 colours", 8, 0, 257, 8 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grp::PictureHeader header;
        header.SetSize(5, 2);
        header.Set16(grp::kBiBitCount, c.bitCount);
        header.Set32(grp::kBiCompression, c.compression);
        header.Set32(grp::kBiClrUsed, c.colours);
        if (std::string(c.what) == "header of 39 bytes") header.Set32(grp::kBiSize, 39);
        const std::size_t tableEntries = c.colours > 256 ? 256 : c.colours;  // a 257th would be past the end
        GuardedBuffer info(40 + tableEntries * 4), bits(c.bitsBytes);
        std::memcpy(info.data(), header.bytes, 40 + tableEntries * 4);
        // Every byte would be a valid 8-bit pixel, so the refusal must come from the header and
        // not from the pixel check.
        std::memset(bits.data(), 0x01, c.bitsBytes);
        g_boxes.clear();
        HostRequest request(info.data(), bits.data());
        EXPECT_EQ(Dll().encode("kind.grp", request.record), 0);
        // A damaged record gets the size message; a picture of another kind, its own.
        ExpectOneMessage(std::string(c.what) == "header of 39 bytes" ? "size" : "picture kind");
        EXPECT_FALSE(Exists("kind.grp"));
        EXPECT_FALSE(Exists("kind.pal"));
    }
}

TEST_F(DllTest, NamesAsWindowsStoresThem) {
    // Windows drops trailing dots and spaces: these name another picture's palette.
    WriteBytes("x.pal", {1, 2, 3});
    // Once the trailing character is dropped, the image would be its own palette file. One message
    // and no question are expected even though x.pal exists.
    for (const char* name : {"x.pal ", "x.pal."}) {
        SCOPED_TRACE(name);
        g_boxes.clear();
        g_answer = IDYES;
        EXPECT_EQ(Save(name), 0);
        ExpectOneMessage("palette");
        EXPECT_EQ(ReadBytes("x.pal"), (Bytes{1, 2, 3}));
    }
    g_boxes.clear();
    // The dot at the end must go before the extension is looked for; otherwise the palette would
    // be called named.grp.pal.
    EXPECT_EQ(Save("named.grp."), 1);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(ReadBytes("named.grp"), kWorkedExample);
    EXPECT_EQ(ReadBytes("named.pal"), ExpectedPalette());
    EXPECT_FALSE(Exists("named.grp.pal"));
}

// One per thread, so the two saves share no memory through it. The result starts at -1, which
// neither a finished nor a refused save returns in these tests.
struct SaveJob {
    const TestImage* image;
    int result;
};

// Both threads save under the same name. The outcome goes back through the job and is checked in
// the main thread after both have ended.
DWORD WINAPI SaveSame(void* job) {
    auto* j = static_cast<SaveJob*>(job);
    HostRequest request(*j->image);
    j->result = Dll().encode("same.grp", request.record);
    return 0;
}

TEST_F(DllTest, TwoSavesAtOnceNeverMixAFile) {
    Bytes a(600 * 600), b(600 * 600);
    // The first picture has runs of three and the second changes at every pixel, so their encoded
    // files differ and a mixture would match neither.
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<std::uint8_t>(i / 3 % 128);
        b[i] = static_cast<std::uint8_t>(i % 5);
    }
    const TestImage first = TestImage::Make(600, 600, a), second = TestImage::Make(600, 600, b);
    const Bytes fileA = grp_test::ReferenceEncode(a, 600, 600), fileB = grp_test::ReferenceEncode(b, 600, 600);
    g_answer = IDYES;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        SaveJob jobs[2] = {{&first, -1}, {&second, -1}};
        HANDLE threads[2];
        for (int t = 0; t < 2; ++t) {
            threads[t] = CreateThread(nullptr, 0, SaveSame, &jobs[t], 0, nullptr);
            ASSERT_NE(threads[t], nullptr);
        }
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        for (HANDLE t : threads) CloseHandle(t);
        EXPECT_EQ(jobs[0].result, 1);
        EXPECT_EQ(jobs[1].result, 1);
        // Depending on timing, a save may or may not find the other's palette, so the number of
        // questions is not fixed, but any other box is a failure. Reading the list without the
        // lock is possible because both threads have finished.
        for (const Box& box : g_boxes) {
            if (box.text != Question("same.pal")) ADD_FAILURE() << "box: " << (box.text == Expected("palette") ? "palette" : box.text == Expected("image, palette kept") ? "image" : "other");
        }
        g_boxes.clear();
        const Bytes saved = ReadBytes("same.grp");
        EXPECT_TRUE(saved == fileA || saved == fileB) << "a GRP made of both saves";
        for (const std::string& name : Listing(".")) {
            // rfind with position 0 tests whether the name starts with "same."; whatever matches
            // besides the pair is a leftover of a save.
            if (name.rfind("same.", 0) == 0) {
                EXPECT_TRUE(name == "same.grp" || name == "same.pal") << name;
            }
        }
    }
}

TEST_F(DllTest, JapaneseFolderAndFileNames) {
    // 表示\ソース.grp: 表 is 95 5C and ソ is 83 5C, trail bytes that look like '\'.
    const std::string folder = Cp932("表示");
    // Makes sure that the converted name really contains a 5C byte. Without it, the saves below
    // would pass even if the DLL took such a byte for a path separator.
    ASSERT_NE(folder.find('\x5C'), std::string::npos);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string image = folder + "\\" + Cp932("ソース.grp");
    const std::string palette = folder + "\\" + Cp932("ソース.pal");
    EXPECT_EQ(Save(image), 1);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(ReadBytes(image), kWorkedExample);
    EXPECT_EQ(ReadBytes(palette), ExpectedPalette());

    // The pair now exists, so the same save asks; the question has to show the palette's full
    // relative name with its double-byte characters whole.
    g_answer = IDNO;
    EXPECT_EQ(Save(image), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, Question(palette));
}

TEST_F(DllTest, GetInfoFillsOffsets4To28) {
    alignas(4) std::uint8_t first[32], second[32];
    // The two fills differ in every byte. Where both records agree after the calls, the byte was
    // written; one left alone would still differ. This is how the comparison of 28 bytes proves
    // that offsets 4 to 31 are filled completely.
    std::memset(first, 0xAA, sizeof first);
    std::memset(second, 0x55, sizeof second);
    EXPECT_EQ(Dll().getInfo(first), 1);
    EXPECT_EQ(Dll().getInfo(second), 1);
    const std::uint8_t untouchedA[4] = {0xAA, 0xAA, 0xAA, 0xAA}, untouchedB[4] = {0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(std::memcmp(first, untouchedA, 4), 0);
    EXPECT_EQ(std::memcmp(second, untouchedB, 4), 0);
    EXPECT_EQ(std::memcmp(first + 4, second + 4, 28), 0) << "same values and text addresses on every call";
    std::uint32_t code;
    std::memcpy(&code, first + 4, 4);
    EXPECT_EQ(code, 0x2001u);
    const char* names[] = {"info name", "info file type", "info extension", "info copyright", "info version",
                           "info description"};
    // Six text addresses of 4 bytes each, at offsets 8 to 28, so the last one ends with the
    // 32-byte record. Copying 4 bytes into a pointer relies on this being a 32-bit program.
    for (int i = 0; i < 6; ++i) {
        const char* text;
        std::memcpy(&text, first + 8 + 4 * i, 4);
        EXPECT_EQ(std::string(text), Expected(names[i])) << names[i];
    }
}

// ---- Names the DLL refuses, and names near MAX_PATH -----------------------------

TEST_F(DllTest, DeviceNamesAreRefusedBeforeAnythingIsAsked) {
    ASSERT_TRUE(CreateDirectoryA("dev", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // With Yes, a question would not stop the save, and the single box expected below proves that
    // none was asked.
    g_answer = IDYES;
    // A device name counts in any case, with one extension or several, with a space before the dot
    // and with dots or spaces at the end. Each of these has to be recognised.
    for (const char* name : {"dev\\nul.grp", "dev\\NUL", "dev\\con.grp", "dev\\Com1.grp", "dev\\lpt1.x.grp",
                             "dev\\conin$.grp", "dev\\CONOUT$.GRP", "dev\\aux .grp", "dev\\prn.grp. "}) {
        SCOPED_TRACE(name);
        g_boxes.clear();
        EXPECT_EQ(Save(name), 0);
        ExpectOneMessage("image, palette kept");
    }
    EXPECT_TRUE(Listing("dev").empty());
}

TEST_F(DllTest, NamesUpToMaxPathAreSaved) {
    // Relative names of 249 to 259 bytes in folders of 60-byte names: the
    // temporaries' names pass MAX_PATH. 260 bytes leave no room for the end.
    const std::string folder = "long";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string base = folder;
    for (int i = 0; i < 3; ++i) {
        base += "\\" + std::string(60, static_cast<char>('a' + i));
        CreateDirectoryA(base.c_str(), nullptr);
    }
    base += "\\";
    // base is 188 bytes long: 4 for the folder, three times 61, and the last backslash. For length
    // 249 the name gets 57 letters and the extension, and for 259 it gets 67. MAX_PATH is 260 with
    // the terminating NUL, so 259 is the longest that fits.
    for (std::size_t length = 249; length <= 260; ++length) {
        SCOPED_TRACE(length);
        const std::string image = base + std::string(length - base.size() - 4, 'p') + ".grp";
        ASSERT_EQ(image.size(), length);
        const std::string palette = image.substr(0, image.size() - 4) + ".pal";
        g_boxes.clear();
        if (length < 260) {
            EXPECT_EQ(Save(image), 1);
            EXPECT_TRUE(g_boxes.empty());
            EXPECT_EQ(ReadLong(image), kWorkedExample);
            EXPECT_EQ(ReadLong(palette), ExpectedPalette());
        } else {
            EXPECT_EQ(Save(image), 0);
            ExpectOneMessage("palette");
        }
    }
    // Listing appends its own backslash, so the one at the end of base is cut off. Lengths 249 to
    // 259 are eleven pairs, hence 22 files, and a temporary left by any save would raise the
    // count.
    std::set<std::string> left = Listing(base.substr(0, base.size() - 1));
    EXPECT_EQ(left.size(), 22u) << "only the pairs";
    // A name of 250 bytes in one component: the save's own files get shorter names.
    const std::string stem = folder + "\\" + std::string(246, 'q');
    g_boxes.clear();
    g_answer = IDYES;
    // An old palette makes the save replace a file as well as create one, so the names it uses for
    // its own files are tried on both ways.
    WriteBytes(stem + ".pal", {9});
    EXPECT_EQ(Save(stem + ".grp"), 1);
    EXPECT_EQ(ReadLong(stem + ".grp"), kWorkedExample);
    EXPECT_EQ(ReadLong(stem + ".pal"), ExpectedPalette());
    EXPECT_EQ(Listing(folder).size(), 3u) << "the folder of 60-byte names and one pair";
}

TEST_F(DllTest, EmptyRowsAreBoundedLikeAnyRows) {
    // Width 0 and 2^31 - 1 rows would be 2 GiB of row ends.
    for (const std::int32_t height : {0x7FFFFFFF, (1 << 24) + 1}) {
        g_boxes.clear();
        grp::PictureHeader header;
        header.SetSize(0, height);
        const std::uint8_t none[4] = {};
        HostRequest request(header.bytes, none);
        EXPECT_EQ(Dll().encode("rows.grp", request.record), 0);
        ExpectOneMessage("size");
        EXPECT_FALSE(Exists("rows.grp"));
        EXPECT_FALSE(Exists("rows.pal"));
    }
}

// ---- Steps for the scripts of real-process tests (real_saves.sh, kill_at_events.sh) ----

// Picture number k (1..9) of 1000 x 1000 pixels: its first pixel and the
// first colour say which it is, the rest keep the encoder busy.
Bytes NumberedPixels(int k) {
    Bytes pixels(1000 * 1000);
    // Adding k shifts every pixel, so two numbered pictures differ everywhere and a file mixed
    // from two of them matches none. Each row also starts from a different value.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 1000 + static_cast<std::size_t>(k)) % 128);
    pixels[0] = static_cast<std::uint8_t>(k);
    return pixels;
}

TestImage Numbered(int k) {
    TestImage image = TestImage::Make(1000, 1000, NumberedPixels(k));
    // The palette keeps five bits of each colour, so the red steps by 8 to survive: 8 * k >> 3 is
    // k again, and the first palette word is k << 6, for example 0x0240 for picture 9.
    image.SetColour(0, static_cast<std::uint8_t>(8 * k), 0, 0);
    return image;
}

// Saves GRP_SCRIPT_SAVE (answering GRP_SCRIPT_ANSWER, "yes" by default) with
// picture GRP_SCRIPT_PICTURE (1..9; else the worked example), and prints the
// result and the boxes by name.
TEST_F(DllTest, ScriptSave) {
    const char* name = std::getenv("GRP_SCRIPT_SAVE");
    if (name == nullptr) GTEST_SKIP() << "run by the real-process scripts";
    const char* answer = std::getenv("GRP_SCRIPT_ANSWER");
    // Just the exact word "no" refuses; any other value, or none, means Yes.
    g_answer = answer != nullptr && std::string(answer) == "no" ? IDNO : IDYES;
    const char* number = std::getenv("GRP_SCRIPT_PICTURE");
    if (number != nullptr) image_ = Numbered(std::atoi(number));
    // The result is printed and not checked, so the test passes whatever the save gives and the
    // calling script has to judge the output.
    const int result = Save(name);
    std::printf("result=%d\n", result);
    for (const Box& box : g_boxes) {
        // The later checks override the earlier ones: an exact text first, then the undo message,
        // then the question. The last two contain a file name and so cannot equal a stored text
        // with its "%s".
        std::string which = "other";
        for (const auto& t : grp_test::kExpectedTexts) {
            if (box.text == Cp932(t.utf8)) which = t.name;
        }
        // The undo message names where the old palette is: "box=undo NAME".
        const std::string undo = Expected("undo"), at = undo.substr(0, undo.find("%s")), end = undo.substr(undo.find("%s") + 2);
        // The size must exceed both fixed parts together, so the beginning and end cannot overlap
        // and the name between them is not empty.
        if (box.text.size() > at.size() + end.size() && box.text.compare(0, at.size(), at) == 0 &&
            box.text.compare(box.text.size() - end.size(), end.size(), end) == 0) {
            which = "undo " + box.text.substr(at.size(), box.text.size() - at.size() - end.size());
        }
        // The question is told by its buttons and icon, whatever name its text contains.
        if (box.type == static_cast<UINT>(MB_YESNO | MB_ICONQUESTION)) which = "question";
        std::printf("box=%s\n", which.c_str());
        // And its words in UTF-8, lines joined by '|', for messages that name a file.
        std::wstring wide(box.text.size(), L'\0');
        wide.resize(static_cast<std::size_t>(MultiByteToWideChar(932, 0, box.text.data(), static_cast<int>(box.text.size()),
                                                                 wide.data(), static_cast<int>(wide.size()))));
        // One UTF-16 unit needs at most 3 bytes in UTF-8, so the buffer is large enough before it
        // is cut to the real length.
        std::string utf8(wide.size() * 3, '\0');
        utf8.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                                 utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
        // Keeps each box on a single line of output, so that a script can read it line by line.
        for (char& c : utf8) {
            if (c == '\n') c = '|';
        }
        std::printf("text=%s\n", utf8.c_str());
    }
    std::fflush(stdout);
}

// Which numbered picture GRP_SCRIPT_PAIR and its palette hold: "pair=I/P"
// (0 for neither).
TEST_F(DllTest, ScriptWhichPair) {
    const char* name = std::getenv("GRP_SCRIPT_PAIR");
    if (name == nullptr) GTEST_SKIP() << "run by the real-process scripts";
    const std::string image = name, palette = image.substr(0, image.rfind('.')) + ".pal";
    const Bytes imageBytes = ReadBytes(image), paletteBytes = ReadBytes(palette);
    int imageIs = 0, paletteIs = 0;
    for (int k = 1; k <= 9; ++k) {
        Bytes expectedPalette(256, 0);
        // The same value Numbered's first colour leads to: for picture 3 it is 3 << 6 = 0x00C0,
        // stored as 00 C0, with the rest of the palette zero.
        const std::uint16_t word = static_cast<std::uint16_t>((8 * k >> 3) << 6);
        expectedPalette[0] = static_cast<std::uint8_t>(word >> 8);
        expectedPalette[1] = static_cast<std::uint8_t>(word);
        if (paletteBytes == expectedPalette) paletteIs = k;
        // An absent or empty image is ruled out before the costly encoding. Equal numbers in the
        // printed pair mean that image and palette come from the same save, while 0 marks a file
        // that matches no numbered picture.
        if (!imageBytes.empty() && imageBytes == grp_test::ReferenceEncode(NumberedPixels(k), 1000, 1000)) imageIs = k;
    }
    std::printf("pair=%d/%d\n", imageIs, paletteIs);
    std::fflush(stdout);
}

// As a viewer or a scanner does: opens the image GRP_SCRIPT_HOLD without
// delete sharing as soon as a save writes its temporary, and its palette
// once that holds picture 1's palette; holds them for GRP_SCRIPT_HOLD_MS
// milliseconds.
TEST_F(DllTest, ScriptHoldOpen) {
    const char* name = std::getenv("GRP_SCRIPT_HOLD");
    if (name == nullptr) GTEST_SKIP() << "run by the real-process scripts";
    const std::string image = name, palette = image.substr(0, image.rfind('.')) + ".pal";
    // Others may still read and write the files, but without FILE_SHARE_DELETE they cannot delete
    // or rename them while they are held.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    Bytes newPalette(256, 0);
    newPalette[0] = 0x00, newPalette[1] = 0x40;  // red 8: picture 1's first colour
    std::printf("watching\n");
    std::fflush(stdout);
    // Index 0 is the palette and index 1 the image, although the image is caught first.
    HANDLE held[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    // Both files held for GRP_SCRIPT_HOLD_MS from when both are caught; the
    // save that is watched for may take long to start on a busy machine, so
    // it is waited for up to a minute.
    const DWORD holdMs = static_cast<DWORD>(std::atoi(std::getenv("GRP_SCRIPT_HOLD_MS")));
    // Serves two purposes: first the deadline for the watching, then, once both files are held,
    // the end of the holding time.
    DWORD until = GetTickCount() + 60000;
    bool writing = false, told = false;
    // The signed difference stays right when the millisecond counter wraps to 0. With until at 100
    // and the counter at 0xFFFFFF00, it is -356, so the loop goes on.
    while (static_cast<LONG>(GetTickCount() - until) < 0) {
        if (!writing) {
            WIN32_FIND_DATAA found;
            // A save's temporary is named after the image with ".tmp-" and more behind it, so a
            // match shows that a save is under way.
            const HANDLE search = FindFirstFileA((image + ".tmp-*").c_str(), &found);
            writing = search != INVALID_HANDLE_VALUE;
            if (writing) FindClose(search);
        }
        // Each tried until it is open: the save may hold one for a moment.
        if (writing && held[1] == INVALID_HANDLE_VALUE) {
            held[1] = CreateFileA(image.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        // Waits until the new palette is in place, so the palette is caught after its replacement
        // and not before. The image is already held by then.
        if (held[1] != INVALID_HANDLE_VALUE && held[0] == INVALID_HANDLE_VALUE && ReadBytes(palette) == newPalette) {
            held[0] = CreateFileA(palette.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        {
            if (!told && held[0] != INVALID_HANDLE_VALUE && held[1] != INVALID_HANDLE_VALUE) {
                std::printf("holding both\n");
                std::fflush(stdout);
                told = true;
                // Runs once, guarded by told; without that, every pass would push the end further
                // away and the files would not be released.
                until = GetTickCount() + holdMs;
            }
        }
        // Gives up the time slice without a fixed delay, because the moment between the save's
        // steps may be shorter than any sleep.
        Sleep(0);
    }
    // Either handle may still be invalid if the minute passed before the save got that far.
    for (HANDLE h : held) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
}

TEST_F(DllTest, ExportsByOrdinalMatchTheNames) {
    // MAKEINTRESOURCEA passes a number in place of a name, so a host may find the exports as 1 and
    // 2 as well. The names without the leading underscore must not resolve.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(Dll().module, MAKEINTRESOURCEA(1))),
              reinterpret_cast<void*>(Dll().encode));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(Dll().module, MAKEINTRESOURCEA(2))),
              reinterpret_cast<void*>(Dll().getInfo));
    EXPECT_EQ(GetProcAddress(Dll().module, "DPEncode"), nullptr);
    EXPECT_EQ(GetProcAddress(Dll().module, "PluginEncode"), nullptr);
}

}  // namespace
