// A host of our own for the real DLL: loads grp_saver.dll with LoadLibraryA,
// finds both exports by name, lays out the request record exactly as the host
// does, and calls them. MessageBoxA is replaced in the DLL's import address
// table, so every caption, text and type is checked and answered from here.
// Runs under Wine in a scratch folder prepared by prepare.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/expected_texts.h"
#include "tests/reference_encoder.h"
#include "tests/test_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using grp_test::TestImage;
using EncodeFn = int(__cdecl*)(const char*, const void*);
using GetInfoFn = int(__cdecl*)(void*);

// ---- Recorded message boxes ---------------------------------------------------

struct Box {
    bool ownerNull;
    std::string text, caption;
    UINT type;
};
std::vector<Box> g_boxes;
int g_answer = IDNO;

int WINAPI FakeMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    g_boxes.push_back({owner == nullptr, text ? text : "", caption ? caption : "", type});
    return (type & MB_TYPEMASK) == MB_YESNO ? g_answer : IDOK;
}

// Points the DLL's MessageBoxA import at FakeMessageBoxA. False if not found.
bool PatchMessageBox(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0; ++imp) {
        if (_stricmp(reinterpret_cast<char*>(base + imp->Name), "USER32.dll") != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byName->Name), "MessageBoxA") != 0) continue;
            DWORD old;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
            slots->u1.Function = reinterpret_cast<DWORD_PTR>(&FakeMessageBoxA);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

// ---- Texts, converted here by Windows itself ------------------------------------

std::string Cp932(const char* utf8) {
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), wide);
    const int bytes = WideCharToMultiByte(932, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(932, 0, w.c_str(), -1, s.data(), bytes, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

std::string Expected(const char* name) {
    for (const auto& t : grp_test::kExpectedTexts) {
        if (std::strcmp(t.name, name) == 0) return Cp932(t.utf8);
    }
    ADD_FAILURE() << "no text " << name;
    return {};
}

std::string Question(const std::string& paletteName) {
    std::string q = Expected("question");
    return q.replace(q.find("%s"), 2, paletteName);
}

// ---- Files --------------------------------------------------------------------

// A file, a folder, or a link to a device (which has no attributes under Wine).
bool Exists(const std::string& name) {
    if (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
}

Bytes ReadFile(const std::string& name) {
    Bytes bytes;
    if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

void WriteFile(const std::string& name, const Bytes& bytes) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// ---- The DLL, loaded once ---------------------------------------------------------

struct Plugin {
    HMODULE module = nullptr;
    EncodeFn encode = nullptr;
    GetInfoFn getInfo = nullptr;
    bool patched = false;
};

Plugin& Dll() {
    static Plugin plugin = [] {
        Plugin p;
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string dllPath(path);
        dllPath = dllPath.substr(0, dllPath.find_last_of('\\') + 1) + "grp_saver.dll";
        p.module = LoadLibraryA(dllPath.c_str());
        if (p.module != nullptr) {
            p.encode = reinterpret_cast<EncodeFn>(reinterpret_cast<void*>(GetProcAddress(p.module, "_DPEncode")));
            p.getInfo = reinterpret_cast<GetInfoFn>(reinterpret_cast<void*>(GetProcAddress(p.module, "_DPGetInfo")));
            p.patched = PatchMessageBox(p.module);
        }
        return p;
    }();
    return plugin;
}

// The request record as the host lays it: 28 bytes, two double pointers.
struct HostRequest {
    std::uint8_t record[28] = {};
    const void* infoCell = nullptr;
    const void* bitsCell = nullptr;

    HostRequest(const TestImage& image, std::uint32_t cbSize = 28) {
        infoCell = image.header.bytes;
        bitsCell = image.bits.data();
        const auto infoAddress = reinterpret_cast<std::uintptr_t>(&infoCell);
        const auto bitsAddress = reinterpret_cast<std::uintptr_t>(&bitsCell);
        std::memcpy(record, &cbSize, 4);
        std::memset(record + 4, 0xCC, 16);  // host fields the plug-in never reads
        std::memcpy(record + 20, &infoAddress, 4);
        std::memcpy(record + 24, &bitsAddress, 4);
    }
};

class DllTest : public ::testing::Test {
protected:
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

    int Save(const std::string& name, std::uint32_t cbSize = 28) {
        HostRequest request(image_, cbSize);
        return Dll().encode(name.c_str(), request.record);
    }

    static Bytes ExpectedPalette() {
        Bytes palette(256, 0);
        palette[0] = 0xFF, palette[1] = 0xFE;      // white
        palette[2] = 0x07, palette[3] = 0xC0;      // red 248
        palette[4] = 0xF8, palette[5] = 0x00;      // green 248
        palette[254] = 0x84, palette[255] = 0x20;  // grey 128
        return palette;
    }

    void ExpectOneMessage(const char* name) {
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].text, Expected(name));
        EXPECT_EQ(g_boxes[0].caption, Expected("title"));
        EXPECT_EQ(g_boxes[0].type, 0u);  // MB_OK, no icon
        EXPECT_TRUE(g_boxes[0].ownerNull);
    }

    TestImage image_;
};

const Bytes kWorkedExample = {0x01, 0x83, 0x02, 0x03, 0xFF, 0x00, 0x85, 0xFF, 0xFF};

TEST_F(DllTest, SavesBothFilesByteForByte) {
    WriteFile("title.GRP", Bytes(50, 0x11));  // replaced without a question
    EXPECT_EQ(Save("title.GRP"), 1);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(ReadFile("title.GRP"), kWorkedExample);
    EXPECT_EQ(ReadFile("title.pal"), ExpectedPalette());

    // A bigger picture, against the reference encoder; and a top-down one.
    Bytes pixels(301 * 40);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i / 130 % 128);
    for (bool topDown : {false, true}) {
        image_ = TestImage::Make(301, 40, pixels, 0xFF, topDown);
        EXPECT_EQ(Save(topDown ? "down.grp" : "up.grp"), 1);
        EXPECT_EQ(ReadFile(topDown ? "down.grp" : "up.grp"), grp_test::ReferenceEncode(pixels, 301, 40));
    }
    // Stretches of 1 to 130 pixels: every path of the block encoder in the 32-bit build.
    std::uint32_t seed = 99;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    pixels.clear();
    while (pixels.size() < 1001u * 30u) {
        const auto v = static_cast<std::uint8_t>(next() % 128u);
        const std::uint32_t lengths[] = {1, 1, 2, 2, 3, 7, 16, 63, 64, 65, 125, 126, 127, 130};
        pixels.insert(pixels.end(), lengths[next() % 14u], v);
    }
    pixels.resize(1001u * 30u);
    image_ = TestImage::Make(1001, 30, pixels);
    EXPECT_EQ(Save("mixed.grp"), 1);
    EXPECT_EQ(ReadFile("mixed.grp"), grp_test::ReferenceEncode(pixels, 1001, 30));

    image_ = TestImage::Make(3, 0, {});
    EXPECT_EQ(Save("empty.grp"), 1);
    EXPECT_EQ(ReadFile("empty.grp"), Bytes{0xFF});
    EXPECT_EQ(ReadFile("empty.pal").size(), 256u);
}

TEST_F(DllTest, WrongRecordSize) {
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
    WriteFile("ask.pal", {9, 9, 9});
    g_answer = IDNO;
    EXPECT_EQ(Save("ask.grp"), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, Question("ask.pal"));
    EXPECT_EQ(g_boxes[0].caption, Expected("title"));
    EXPECT_EQ(g_boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_TRUE(g_boxes[0].ownerNull);
    EXPECT_EQ(ReadFile("ask.pal"), (Bytes{9, 9, 9}));
    EXPECT_FALSE(Exists("ask.grp"));

    g_boxes.clear();
    g_answer = IDCANCEL;  // anything but Yes is No
    EXPECT_EQ(Save("ask.grp"), 0);
    EXPECT_EQ(ReadFile("ask.pal"), (Bytes{9, 9, 9}));

    g_boxes.clear();
    g_answer = IDYES;
    EXPECT_EQ(Save("ask.grp"), 1);
    EXPECT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(ReadFile("ask.pal"), ExpectedPalette());
    EXPECT_EQ(ReadFile("ask.grp"), kWorkedExample);
}

TEST_F(DllTest, FilesThatCannotBeCreated) {
    ASSERT_TRUE(CreateDirectoryA("nopal.pal", nullptr));
    EXPECT_EQ(Save("nopal.grp"), 0);
    ExpectOneMessage("palette");
    EXPECT_FALSE(Exists("nopal.grp"));

    g_boxes.clear();
    ASSERT_TRUE(CreateDirectoryA("noimg.grp", nullptr));
    EXPECT_EQ(Save("noimg.grp"), 0);
    ExpectOneMessage("image");
    EXPECT_FALSE(Exists("noimg.pal")) << "nothing is written when the image cannot be";

    g_boxes.clear();
    EXPECT_EQ(Save("self.PAL"), 0);  // its own palette file
    ExpectOneMessage("palette");
    EXPECT_FALSE(Exists("self.PAL"));
}

TEST_F(DllTest, DiskFillingUpHalfwayLeavesNoHalfFile) {
    // tiny\ is an 8 KiB file system: the palette fits, a 30 KB image does not.
    if (!Exists("tiny")) GTEST_SKIP() << "no small file system mounted (needs root)";
    Bytes pixels(300 * 100);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 128);
    image_ = TestImage::Make(300, 100, pixels);
    EXPECT_EQ(Save("tiny\\big.grp"), 0);
    ExpectOneMessage("image");
    EXPECT_FALSE(Exists("tiny\\big.pal"));
    EXPECT_FALSE(Exists("tiny\\big.grp")) << "the half-written image must be removed";

    // The palette itself cannot be written once the disk is full.
    g_boxes.clear();
    std::FILE* filler = std::fopen("tiny\\filler", "wb");
    ASSERT_NE(filler, nullptr);
    const Bytes block(1024, 0);
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    EXPECT_EQ(Save("tiny\\last.grp"), 0);
    ExpectOneMessage("palette");
    EXPECT_FALSE(Exists("tiny\\last.pal")) << "the half-written palette must be removed";
    EXPECT_FALSE(Exists("tiny\\last.grp"));
}

TEST_F(DllTest, JapaneseFolderAndFileNames) {
    // 表示\ソース.grp: 表 is 95 5C and ソ is 83 5C, trail bytes that look like '\'.
    const std::string folder = Cp932("表示");
    ASSERT_NE(folder.find('\x5C'), std::string::npos);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string image = folder + "\\" + Cp932("ソース.grp");
    const std::string palette = folder + "\\" + Cp932("ソース.pal");
    EXPECT_EQ(Save(image), 1);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(ReadFile(image), kWorkedExample);
    EXPECT_EQ(ReadFile(palette), ExpectedPalette());

    g_answer = IDNO;
    EXPECT_EQ(Save(image), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, Question(palette));
}

TEST_F(DllTest, GetInfoFillsOffsets4To28) {
    alignas(4) std::uint8_t first[32], second[32];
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
    for (int i = 0; i < 6; ++i) {
        const char* text;
        std::memcpy(&text, first + 8 + 4 * i, 4);
        EXPECT_EQ(std::string(text), Expected(names[i])) << names[i];
    }
}

TEST_F(DllTest, ExportsByOrdinalMatchTheNames) {
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(Dll().module, MAKEINTRESOURCEA(1))),
              reinterpret_cast<void*>(Dll().encode));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(Dll().module, MAKEINTRESOURCEA(2))),
              reinterpret_cast<void*>(Dll().getInfo));
    EXPECT_EQ(GetProcAddress(Dll().module, "DPEncode"), nullptr);
    EXPECT_EQ(GetProcAddress(Dll().module, "PluginEncode"), nullptr);
}

}  // namespace
