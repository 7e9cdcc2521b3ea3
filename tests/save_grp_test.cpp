// The save operation on real files in a scratch folder, with scripted dialogs.
#include "plugin/save_grp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/texts.h"
#include "tests/reference_encoder.h"
#include "tests/scripted_dialogs.h"
#include "tests/test_image.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using grp_test::ScriptedDialogs;
using grp_test::TestImage;

// Runs the save on real files and compares the bytes it leaves on disk, the dialogs it shows and
// its return value, 1 for saved and 0 for refused or failed. The fixture makes a scratch folder
// and a small picture for each test; a test may replace the picture, then passes a name and
// scripted dialogs to Save, which builds the record and calls the plugin. Together the tests pin
// the order of a save: record size, pixel range, question about an existing palette, palette file,
// image file. A stop at one step leaves the later files untouched.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, with no error of its own.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are out before the
    // save under test runs.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

class SaveGrpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process number and test name keep tests that run at the same time in separate folders.
        dir_ = fs::temp_directory_path() /
               ("save_grp_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Worked example: top row 1 1 1 2 3, bottom row 0 0 0 0 0.
        image_ = TestImage::Make(5, 2, {1, 1, 1, 2, 3, 0, 0, 0, 0, 0});
        image_.SetColour(0, 255, 255, 255);
        image_.SetColour(1, 248, 0, 0);
        image_.SetColour(200, 1, 2, 3);  // beyond 127: never read
    }
    // remove_all deletes a symbolic link itself and does not follow it, so links to /dev/full are
    // no danger here.
    void TearDown() override { fs::remove_all(dir_); }

    int Save(const fs::path& name, const ScriptedDialogs& dialogs, std::uint32_t cbSize = 28) {
        // Taken afresh on each call because tests assign a new image_, which can move its buffers.
        // The record holds the addresses of these two pointers, so they are members that outlive
        // the setup.
        info_ = image_.info.data();
        bits_ = image_.bits.data();
        plugin::DPEncodeParam param{};
        param.cbSize = cbSize;
        param.ppInfo = &info_;
        param.ppBits = &bits_;
        return plugin::SaveGrp(name.c_str(), &param, dialogs, grp::NameCharset::kUtf8);
    }

    // 128 colours of two bytes, high byte first, five bits per channel and the lowest bit clear.
    // White gives 0xFFFE; 248 gives 248 >> 3 = 31, and 31 << 6 = 0x07C0. Colours not set in SetUp
    // stay zero.
    static Bytes ExpectedPalette() {
        Bytes palette(256, 0);
        palette[0] = 0xFF, palette[1] = 0xFE, palette[2] = 0x07, palette[3] = 0xC0;
        return palette;
    }

    fs::path dir_;
    TestImage image_;
    const void* info_ = nullptr;
    const void* bits_ = nullptr;
};

// 01 83 is colour 1 three times, 02 and 03 stand alone, FF ends the row; 00 85 is colour 0 five
// times, FF ends that row and the last FF the picture.
const Bytes kWorkedExample = {0x01, 0x83, 0x02, 0x03, 0xFF, 0x00, 0x85, 0xFF, 0xFF};

TEST_F(SaveGrpTest, WritesBothFilesAndOverwritesTheImageSilently) {
    // Longer than the nine bytes of the new image, so a leftover tail would show up in the
    // comparison.
    WriteFile(dir_ / "title.GRP", Bytes(1000, 0x55));
    ScriptedDialogs dialogs;
    EXPECT_EQ(Save(dir_ / "title.GRP", dialogs), 1);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(ReadFile(dir_ / "title.GRP"), kWorkedExample);
    EXPECT_EQ(ReadFile(dir_ / "title.pal"), ExpectedPalette());
}

TEST_F(SaveGrpTest, TopDownAndEmptyPictures) {
    image_ = TestImage::Make(5, 2, {1, 1, 1, 2, 3, 0, 0, 0, 0, 0}, 0, /*topDown=*/true);
    ScriptedDialogs dialogs;
    EXPECT_EQ(Save(dir_ / "down.grp", dialogs), 1);
    EXPECT_EQ(ReadFile(dir_ / "down.grp"), kWorkedExample);

    image_ = TestImage::Make(7, 0, {});
    EXPECT_EQ(Save(dir_ / "empty.grp", dialogs), 1);
    // No rows, so only the mark that ends the picture remains.
    EXPECT_EQ(ReadFile(dir_ / "empty.grp"), Bytes{0xFF});
    EXPECT_EQ(ReadFile(dir_ / "empty.pal").size(), 256u);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(SaveGrpTest, WrongRecordSizeReadsNothingElse) {
    // 27 and 29 lie right beside the accepted 28: the size must match exactly, and a larger record
    // is refused too.
    for (std::uint32_t size : {0u, 27u, 29u, 40u}) {
        ScriptedDialogs dialogs;
        info_ = nullptr;
        plugin::DPEncodeParam param{};
        param.cbSize = size;  // the pointers stay null: reading them would crash
        EXPECT_EQ(plugin::SaveGrp((dir_ / "a.grp").c_str(), &param, dialogs), 0);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, plugin::kSizeMessage);
    }
    ScriptedDialogs dialogs;
    EXPECT_EQ(plugin::SaveGrp((dir_ / "a.grp").c_str(), nullptr, dialogs), 0);
    EXPECT_EQ(dialogs.shown.at(0).text, plugin::kSizeMessage);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SaveGrpTest, PixelAbove127InAnyRowTouchesNoFile) {
    // The first and last pixel of both rows, so a check that skips a row or stops one short is
    // noticed.
    for (std::size_t pixel : {0u, 4u, 5u, 9u}) {
        Bytes pixels = {1, 1, 1, 2, 3, 0, 0, 0, 0, 0};
        pixels[pixel] = 0x80;
        image_ = TestImage::Make(5, 2, pixels);
        ScriptedDialogs dialogs;
        EXPECT_EQ(Save(dir_ / "a.grp", dialogs), 0);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, plugin::kRangeMessage);
    }
    WriteFile(dir_ / "b.pal", {1});  // an existing palette: not even asked about
    ScriptedDialogs dialogs;
    // image_ is still the last one from the loop, with 0x80 at pixel 9.
    EXPECT_EQ(Save(dir_ / "b.grp", dialogs), 0);
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_FALSE(fs::exists(dir_ / "b.grp"));
}

TEST_F(SaveGrpTest, ExistingPaletteIsReplacedOnlyOnYes) {
    const fs::path palette = dir_ / "ソース.pal";
    WriteFile(palette, {9, 9, 9});

    ScriptedDialogs no(false);
    EXPECT_EQ(Save(dir_ / "ソース.grp", no), 0);
    ASSERT_EQ(no.shown.size(), 1u);
    EXPECT_TRUE(no.shown[0].question);
    // The question's frame is Shift_JIS; compare its ends and the name between them.
    const std::string format = plugin::kOverwriteQuestion;
    // The +2 steps over the two characters of "%s".
    const std::string head = format.substr(0, format.find("%s")), tail = format.substr(format.find("%s") + 2);
    EXPECT_EQ(no.shown[0].text, head + palette.string() + tail);
    EXPECT_EQ(ReadFile(palette), (Bytes{9, 9, 9}));
    // The answer No also stops the image, so an old palette is never left beside a new picture.
    EXPECT_FALSE(fs::exists(dir_ / "ソース.grp"));

    ScriptedDialogs yes(true);
    EXPECT_EQ(Save(dir_ / "ソース.grp", yes), 1);
    EXPECT_EQ(yes.shown.size(), 1u);
    EXPECT_EQ(ReadFile(palette), ExpectedPalette());
    EXPECT_EQ(ReadFile(dir_ / "ソース.grp"), kWorkedExample);
}

TEST_F(SaveGrpTest, UnwritableFilesGiveTheirMessage) {
    // A folder in the palette's place: the palette message, no image file.
    fs::create_directory(dir_ / "p.pal");
    ScriptedDialogs yes(true);  // the folder may be taken for an existing file
    EXPECT_EQ(Save(dir_ / "p.grp", yes), 0);
    // Only the last dialog counts, since a question may come before it.
    EXPECT_EQ(yes.shown.back().text, plugin::kPaletteMessage);
    EXPECT_FALSE(fs::exists(dir_ / "p.grp"));

    // A folder in the image's place: the image message, the palette stays.
    fs::create_directory(dir_ / "i.grp");
    ScriptedDialogs dialogs;
    EXPECT_EQ(Save(dir_ / "i.grp", dialogs), 0);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, plugin::kImageMessage);
    EXPECT_EQ(ReadFile(dir_ / "i.pal"), ExpectedPalette());
}

TEST_F(SaveGrpTest, FullDiskIsAFailureAndLeavesNoHalfFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
    // /dev/full opens normally but fails writes with "no space left", which buffered output may
    // notice only when it is flushed or closed.
    fs::create_symlink("/dev/full", dir_ / "fp.pal");
    ScriptedDialogs yes(true);  // /dev/full reads as an existing file
    EXPECT_EQ(Save(dir_ / "fp.grp", yes), 0);
    EXPECT_EQ(yes.shown.back().text, plugin::kPaletteMessage);
    // symlink_status looks at the link itself; a plain exists on the path would follow it to the
    // device.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "fp.pal")));
    EXPECT_FALSE(fs::exists(dir_ / "fp.grp"));

    fs::create_symlink("/dev/full", dir_ / "fi.grp");
    ScriptedDialogs dialogs;
    EXPECT_EQ(Save(dir_ / "fi.grp", dialogs), 0);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, plugin::kImageMessage);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "fi.grp")));
    EXPECT_EQ(ReadFile(dir_ / "fi.pal"), ExpectedPalette());
}

TEST_F(SaveGrpTest, RefusesNamesWhosePaletteCannotStandBeside) {
    // 304 bytes with the ending, over the usual limit of 255 for one name.
    const std::string longName = (dir_ / std::string(300, 'n')).string() + ".grp";
    // With .pal or .PAL the palette's name would be the image's own, at least where case is
    // ignored; "folder/" has no file name at all.
    for (const std::string& name : {(dir_ / "self.pal").string(), (dir_ / "self.PAL").string(), longName,
                                    (dir_ / "folder/").string()}) {
        ScriptedDialogs dialogs(true);
        EXPECT_EQ(Save(name, dialogs), 0) << name;
        ASSERT_EQ(dialogs.shown.size(), 1u) << name;
        EXPECT_EQ(dialogs.shown[0].text, plugin::kPaletteMessage) << name;
    }
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SaveGrpTest, PaletteGoesBesideTheImageInADottedFolder) {
    fs::create_directory(dir_ / "d.x");
    ScriptedDialogs dialogs;
    // "pic" has no ending, so the last dot in the path belongs to the folder; cutting there would
    // give d.pal.
    EXPECT_EQ(Save(dir_ / "d.x" / "pic", dialogs), 1);
    EXPECT_EQ(ReadFile(dir_ / "d.x" / "pic.pal"), ExpectedPalette());
    EXPECT_FALSE(fs::exists(dir_ / "d.pal"));
}

TEST_F(SaveGrpTest, LargePictureMatchesTheReferenceEncoder) {
    Bytes pixels(333 * 77);
    // Runs of seven that also step up by one at each row: pixels 329 to 332 are 47, and 333, the
    // first of the next row, is 48. The remainder keeps values within 127.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i / 7 + i / 333) % 128);
    image_ = TestImage::Make(333, 77, pixels, 0x7F);
    ScriptedDialogs dialogs;
    ASSERT_EQ(Save(dir_ / "big.grp", dialogs), 1);
    EXPECT_EQ(ReadFile(dir_ / "big.grp"), grp_test::ReferenceEncode(pixels, 333, 77));
}

}  // namespace
