#include "grp/palette.h"
#include "grp/palette_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(EncodePaletteEntry, ColourTable) {
    struct Case {
        std::uint8_t red, green, blue;
        std::uint16_t word;
    };
    const Case cases[] = {
        {255, 255, 255, 0xFFFE}, {0, 0, 0, 0x0000},    {248, 0, 0, 0x07C0},  {0, 248, 0, 0xF800},
        {0, 0, 248, 0x003E},     {24, 16, 8, 0x10C2},  {23, 15, 7, 0x0880},  {3, 2, 1, 0x0000},
        {128, 128, 128, 0x8420},
    };
    for (const Case& c : cases) {
        const std::uint8_t quad[4] = {c.blue, c.green, c.red, 0xAB};
        EXPECT_EQ(grp::EncodePaletteEntry(quad), c.word) << int{c.red} << "," << int{c.green} << "," << int{c.blue};
    }
}

TEST(WritePaletteFile, WritesEntries0To127HighByteFirstAndNothingElse) {
    grp_test::TestImage image = grp_test::TestImage::Make(1, 1, {0});
    image.SetColour(0, 255, 255, 255);
    image.SetColour(1, 248, 0, 0);
    image.SetColour(127, 0, 0, 248);
    Bytes withHighEntries;
    {
        grp_test::TestImage noisy = image;
        for (std::size_t k = 128; k < 256; ++k) noisy.SetColour(k, 200, 100, 50);
        grp::ByteSink sink(withHighEntries);
        grp::WritePaletteFile(noisy.View(), sink);
        ASSERT_TRUE(sink.Finish());
    }
    Bytes expected(256, 0);
    expected[0] = 0xFF, expected[1] = 0xFE;      // entry 0 white
    expected[2] = 0x07, expected[3] = 0xC0;      // entry 1 red
    expected[254] = 0x00, expected[255] = 0x3E;  // entry 127 blue
    EXPECT_EQ(withHighEntries, expected);
}

// Shift_JIS names, walked as the DLL walks them, but with trailing dots and
// spaces kept (as on a POSIX file system).
constexpr grp::FileNameRules kShiftJisNames{grp::NameCharset::kShiftJis, grp::kWindowsMaxPath, false};

TEST(MakePaletteName, ReplacesTheExtensionOfTheLastComponentOnly) {
    struct Case {
        const char* image;
        const char* palette;
    };
    // Shift_JIS: 表 is 95 5C and ソ is 83 5C, so their trail byte looks like '\'.
    const Case cases[] = {
        {"C:\\pics\\title.GRP", "C:\\pics\\title.pal"},
        {"a.grp", "a.pal"},
        {"x.", "x.pal"},
        {"a.b.grp", "a.b.pal"},
        {"C:\\d.x\\pic", "C:\\d.x\\pic.pal"},
        {"/home/u/d.x/pic", "/home/u/d.x/pic.pal"},
        {"pic", "pic.pal"},
        {".grp", ".grp.pal"},
        {"C:\\pics\\.grp", "C:\\pics\\.grp.pal"},
        {"C:\\\x95\x5C.grp", "C:\\\x95\x5C.pal"},                  // 表.grp
        {"C:\\\x83\x5C\x83\x74\x83\x67\\a.grp", "C:\\\x83\x5C\x83\x74\x83\x67\\a.pal"},  // ソフト\a.grp
        {"C:\\d.x\\\x95\x5C", "C:\\d.x\\\x95\x5C.pal"},            // 表 with no extension in a dotted folder
        {"x.pal ", "x.pal"},                                       // the space is part of the name here
    };
    for (const Case& c : cases) EXPECT_EQ(grp::MakePaletteName(c.image, kShiftJisNames), c.palette) << c.image;
}

TEST(MakePaletteName, WindowsNamesLoseTrailingDotsAndSpacesFirst) {
    struct Case {
        const char* image;
        const char* stored;
        const char* palette;
    };
    const Case cases[] = {
        {"x.pal ", "x.pal", "x.pal"},  // the image would be its own palette
        {"x.pal.", "x.pal", "x.pal"},
        {"pic.grp.", "pic.grp", "pic.pal"},
        {"C:\\d\\a.grp . .", "C:\\d\\a.grp", "C:\\d\\a.pal"},
        {"C:\\d.x. \\pic", "C:\\d.x. \\pic", "C:\\d.x. \\pic.pal"},  // only the last component
        {"C:\\\x95\x5C.", "C:\\\x95\x5C", "C:\\\x95\x5C.pal"},     // 表. : the trail byte stays
        {"C:\\d\\ . ", "C:\\d\\", ""},                               // nothing left of the name
    };
    const grp::FileNameRules windows = grp::FileNameRules::Windows();
    for (const Case& c : cases) {
        EXPECT_EQ(grp::StoredFileName(c.image, windows), c.stored) << c.image;
        EXPECT_EQ(grp::MakePaletteName(c.image, windows), c.palette) << c.image;
    }
    EXPECT_EQ(grp::StoredFileName("x.pal. ", grp::FileNameRules::Posix(4096)), "x.pal. ");
}

TEST(MakePaletteName, WalksUtf8NamesBytewise) {
    // う.png in UTF-8 is E3 81 86 2E ...: read as Shift_JIS, 86 would swallow the dot.
    EXPECT_EQ(grp::MakePaletteName("d/\xE3\x81\x86.png", grp::FileNameRules::Posix(4096)), "d/\xE3\x81\x86.pal");
}

TEST(MakePaletteName, RefusesNamesItCannotHold) {
    for (const char* bad : {"", "C:\\pics\\", "dir/"}) EXPECT_EQ(grp::MakePaletteName(bad, kShiftJisNames), "") << bad;
    // 255 + ".pal" = 259 bytes fits in 260; one more does not, even if the image name itself would.
    const std::string fits = std::string(255, 'a') + ".grp";
    EXPECT_EQ(grp::MakePaletteName(fits, kShiftJisNames), std::string(255, 'a') + ".pal");
    EXPECT_EQ(grp::MakePaletteName(std::string(256, 'a'), kShiftJisNames), "");
    // The caller's limit: a POSIX tool passes its own.
    EXPECT_EQ(grp::MakePaletteName(std::string(256, 'a'), grp::FileNameRules::Posix(4096)), std::string(256, 'a') + ".pal");
    EXPECT_EQ(grp::MakePaletteName(std::string(4092, 'a'), grp::FileNameRules::Posix(4096)), "");
}

TEST(DecodePaletteFile, WidensEachChannelAndRefusesOtherSizes) {
    Bytes file(256, 0);
    file[0] = 0xFF, file[1] = 0xFE;  // white
    file[2] = 0x84, file[3] = 0x20;  // grey 128 -> 5-bit 16 -> 132
    file[4] = 0x07, file[5] = 0xC0;  // red 31
    std::array<grp::Rgb, grp::kPaletteEntries> colours{};
    ASSERT_TRUE(grp::DecodePaletteFile(file.data(), file.size(), colours));
    EXPECT_EQ(colours[0], (grp::Rgb{255, 255, 255}));
    EXPECT_EQ(colours[1], (grp::Rgb{132, 132, 132}));
    EXPECT_EQ(colours[2], (grp::Rgb{255, 0, 0}));
    EXPECT_EQ(colours[3], (grp::Rgb{0, 0, 0}));
    EXPECT_FALSE(grp::DecodePaletteFile(file.data(), 255, colours));
    file.push_back(0);
    EXPECT_FALSE(grp::DecodePaletteFile(file.data(), file.size(), colours));
}

}  // namespace
