// The save on real files in a scratch folder, with scripted dialogs: the
// picture it takes, the host record it is handed, and what a failure leaves.
#include "saver/save_grp.h"
#include "saver/temporary_name.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "grp/picture_header.h"
#include "saver/host_record.h"
#include "saver/texts.h"
#include "tests/support/files.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_image.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using grp_test::ScriptedDialogs;
using grp_test::TestImage;
using plugin::SaveStatus;

using grp_test::ReadFile;
using grp_test::WriteFile;

using grp_test::Listing;

// The 5 by 2 example encoded by hand. A lone pixel is its value, a run is the value and then 0x80
// plus its length, so 1 1 1 2 3 becomes 01 83 02 03. FF ends each row and one more FF ends the
// picture. The second row, five zeros, is 00 85 FF.
const Bytes kWorkedExample = {0x01, 0x83, 0x02, 0x03, 0xFF, 0x00, 0x85, 0xFF, 0xFF};

// Fixture for the saves: each test gets a scratch folder in dir_ and the worked example in image_,
// which a test may replace before it calls Save. The two helpers enter at different levels. Save
// calls the saver directly and returns its outcome, while SaveFromHost goes through the host's
// record and gets back 1 or 0.
class SaveGrpTest : public grp_test::ScratchDir {
protected:
    // The base set-up runs first because the tests rely on dir_ being there. The two low colours
    // match ExpectedPalette, so a change here needs the same change there.
    void SetUp() override {
        ScratchDir::SetUp();
        // Worked example: top row 1 1 1 2 3, bottom row 0 0 0 0 0.
        image_ = TestImage::Make(5, 2, {1, 1, 1, 2, 3, 0, 0, 0, 0, 0});
        image_.SetColour(0, 255, 255, 255);
        image_.SetColour(1, 248, 0, 0);
        image_.SetColour(200, 1, 2, 3);  // beyond 127: never read
    }

    // Failures come back only in the outcome. The dialogs record the question about an existing
    // palette, so a test that expects an error text asks SaveMessage for it.
    plugin::SaveOutcome Save(const fs::path& name, const ScriptedDialogs& dialogs) {
        return plugin::SaveGrp(image_.View(), name.c_str(), dialogs, plugin::SaveOptions::ForPosixTool());
    }
    // Through the host's record, as _DPEncode does, with the tool's names.
    int SaveFromHost(const fs::path& name, const ScriptedDialogs& dialogs, const void* header,
                     std::uint32_t cbSize = 28) {
        // The record holds the addresses of pointers, not the pointers themselves, so both need a
        // local variable that lives until the call returns.
        const void* info = header;
        const void* bits = image_.bits.data();
        plugin::DPEncodeParam param{};
        param.cbSize = cbSize;
        param.ppInfo = &info;
        param.ppBits = &bits;
        return plugin::SaveFromHost(name.c_str(), &param, dialogs, plugin::SaveOptions::ForPosixTool());
    }

    // 128 entries of two bytes, high byte first, the lowest bit clear. White gives FF FE. Red 248
    // keeps its top five bits, 31, shifted left by 6: 0x07C0, stored as 07 C0. The other entries
    // of the test image are black and stay 0.
    static Bytes ExpectedPalette() {
        Bytes palette(256, 0);
        palette[0] = 0xFF, palette[1] = 0xFE, palette[2] = 0x07, palette[3] = 0xC0;
        return palette;
    }

    // The picture that Save and SaveFromHost take their pixels from. SaveFromHost uses only its
    // bits, as the header comes from the caller.
    TestImage image_;
};

// The old image is 1000 bytes and the new one 9, so a save that wrote over the start without
// replacing the whole file would leave a tail and fail the comparison. No palette exists yet,
// hence no question.
TEST_F(SaveGrpTest, WritesBothFilesAndOverwritesTheImageSilently) {
    WriteFile(dir_ / "title.GRP", Bytes(1000, 0x55));
    ScriptedDialogs dialogs;
    EXPECT_EQ(Save(dir_ / "title.GRP", dialogs).status, SaveStatus::kSaved);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(ReadFile(dir_ / "title.GRP"), kWorkedExample);
    EXPECT_EQ(ReadFile(dir_ / "title.pal"), ExpectedPalette());
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"title.GRP", "title.pal"}));
}

TEST_F(SaveGrpTest, TopDownAndEmptyPictures) {
    // The same pixels stored top row first must give the same bytes as the bottom-up picture from
    // SetUp, so the row order in memory may not reach the file.
    image_ = TestImage::Make(5, 2, {1, 1, 1, 2, 3, 0, 0, 0, 0, 0}, 0, /*topDown=*/true);
    ScriptedDialogs dialogs;
    EXPECT_EQ(Save(dir_ / "down.grp", dialogs).status, SaveStatus::kSaved);
    EXPECT_EQ(ReadFile(dir_ / "down.grp"), kWorkedExample);

    // With no rows there are no row ends, and only the FF that ends the picture is left. The
    // palette is still written at its full 256 bytes.
    image_ = TestImage::Make(7, 0, {});
    EXPECT_EQ(Save(dir_ / "empty.grp", dialogs).status, SaveStatus::kSaved);
    EXPECT_EQ(ReadFile(dir_ / "empty.grp"), Bytes{0xFF});
    EXPECT_EQ(ReadFile(dir_ / "empty.pal").size(), 256u);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(SaveGrpTest, WrongRecordSizeReadsNothingElse) {
    // 28 is the one size accepted, so its neighbours 27 and 29 show that the comparison is exact
    // and not a minimum.
    for (std::uint32_t size : {0u, 27u, 29u, 40u}) {
        ScriptedDialogs dialogs;
        plugin::DPEncodeParam param{};
        param.cbSize = size;  // the pointers stay null: reading them would crash
        EXPECT_EQ(plugin::SaveFromHost((dir_ / "a.grp").c_str(), &param, dialogs), 0);
        // Unlike SaveGrp, the host entry shows the failure text itself, so exactly one dialog is
        // expected for each refused record.
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, plugin::kSizeMessage);
    }
    ScriptedDialogs dialogs;
    // A null record is answered like one of the wrong size.
    EXPECT_EQ(plugin::SaveFromHost((dir_ / "a.grp").c_str(), nullptr, dialogs), 0);
    EXPECT_EQ(dialogs.shown.at(0).text, plugin::kSizeMessage);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// Only an 8-bit uncompressed DIB is taken, its colour table at biSize.
TEST_F(SaveGrpTest, HostRecordHeaders) {
    // One header variation and what the host entry makes of it. The fields go into the header
    // unchanged, and message is compared only when saved is false.
    struct Case {
        const char* what;
        std::uint32_t biSize;
        std::uint16_t bitCount;
        std::uint32_t compression;
        std::uint32_t clrUsed;
        bool saved;
        const char* message = nullptr;  // when refused
    };
    const Case cases[] = {
        {"V3 header", 40, 8, 0, 0, true},
        {"V4 header", 108, 8, 0, 0, true},
        {"V5 header", 124, 8, 0, 0, true},
        {"two colours", 40, 8, 0, 2, true},
        // A damaged record gets the size message, a picture of another kind its own.
        {"header too short", 39, 8, 0, 0, false, plugin::kSizeMessage},
        {"1-bit", 40, 1, 0, 0, false, plugin::kPictureKindMessage},
        {"4-bit", 40, 4, 0, 0, false, plugin::kPictureKindMessage},
        {"24-bit", 40, 24, 0, 0, false, plugin::kPictureKindMessage},
        {"RLE8", 40, 8, 1, 0, false, plugin::kPictureKindMessage},
        {"257 colours", 40, 8, 0, 257, false, plugin::kPictureKindMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "h.grp");
        fs::remove_all(dir_ / "h.pal");
        // The header, then the table where biSize puts it, exactly as long as biClrUsed says.
        grp::PictureHeader header;
        header.SetSize(5, 2);
        header.Set32(grp::kBiSize, c.biSize);
        header.Set16(grp::kBiBitCount, c.bitCount);
        header.Set32(grp::kBiCompression, c.compression);
        header.Set32(grp::kBiClrUsed, c.clrUsed);
        // A biClrUsed of 0 stands for the full table of an 8-bit picture, 256 entries.
        const std::size_t entries = c.clrUsed == 0 ? 256 : c.clrUsed;
        // The larger of biSize and 40 keeps room for the 40 header bytes when biSize claims 39.
        // The V4 case takes 108 + 256 * 4 = 1132 bytes, the two-colour case 40 + 2 * 4 = 48.
        Bytes record(std::max<std::size_t>(c.biSize, 40) + entries * 4, 0xEE);  // 0xEE: never a colour read
        std::copy(header.bytes, header.bytes + 40, record.begin());
        // The part of a longer header past byte 40 is filled with 0xEE. Were the table read at
        // byte 40 instead of at biSize, the colours would come out wrong and the palette
        // comparison would fail.
        std::fill(record.begin() + 40, record.begin() + std::max<std::size_t>(c.biSize, 40), 0xEE);
        Bytes table(entries * 4, 0);
        // Table entries are four bytes in the order blue, green, red, reserved. Entry 1 starts at
        // byte 4, so its red is byte 6.
        table[0] = table[1] = table[2] = 255;  // entry 0 white
        if (entries > 1) table[6] = 248;       // entry 1 red
        std::copy(table.begin(), table.end(), record.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(c.biSize, 40)));
        // A table shorter than 128 entries is never read past its end (ASan watches).
        ScriptedDialogs dialogs;
        const int result = SaveFromHost(dir_ / "h.grp", dialogs, record.data());
        // The two-colour case expects the same 256-byte palette as the full tables, so entries the
        // picture does not have are written as 0.
        if (c.saved) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(dialogs.shown.empty());
            EXPECT_EQ(ReadFile(dir_ / "h.grp"), kWorkedExample);
            EXPECT_EQ(ReadFile(dir_ / "h.pal"), ExpectedPalette());
        } else {
            // A refused header must leave neither file behind. Both were removed at the top of the
            // loop, so anything found here comes from this case.
            EXPECT_EQ(result, 0);
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].text, c.message);
            EXPECT_FALSE(fs::exists(dir_ / "h.grp"));
            EXPECT_FALSE(fs::exists(dir_ / "h.pal"));
        }
    }
}

TEST_F(SaveGrpTest, PicturesTheReaderWouldRefuseAreNotWritten) {
    struct Case {
        std::int32_t width, height;
    };
    // Width 0 with 2^31 rows would be 2 GiB of row ends; 2^31 pixels exceed DecodeLimits.
    for (const Case c : {Case{0, INT32_MIN}, Case{1 << 16, 1 << 15}, Case{1 << 16, -(1 << 15)}}) {
        grp::PictureHeader header;
        header.SetSize(c.width, c.height);
        ScriptedDialogs dialogs;
        // The header promises far more rows than this one byte, so the refusal has to come from
        // the dimensions alone, before any pixel is touched.
        const std::uint8_t noRows[1] = {0};  // nothing behind: reading any row would be caught
        const plugin::SaveOutcome outcome =
            plugin::SaveGrp(header.View(noRows), (dir_ / "huge.grp").c_str(), dialogs, plugin::SaveOptions::ForPosixTool());
        EXPECT_EQ(outcome.status, SaveStatus::kBadRecord) << c.width << "x" << c.height;
        EXPECT_EQ(plugin::SaveMessage(outcome), plugin::kSizeMessage);
    }
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SaveGrpTest, PixelAbove127InAnyRowTouchesNoFile) {
    // The first and last pixel of each row: 0 and 4 on top, 5 and 9 below. A check that skipped a
    // row or stopped one pixel short would let one of them through.
    for (std::size_t pixel : {0u, 4u, 5u, 9u}) {
        Bytes pixels = {1, 1, 1, 2, 3, 0, 0, 0, 0, 0};
        // 0x80 is the lowest value refused. From there on a byte in the file would read as a run
        // length or an end mark, not as a pixel.
        pixels[pixel] = 0x80;
        image_ = TestImage::Make(5, 2, pixels);
        ScriptedDialogs dialogs;
        const plugin::SaveOutcome outcome = Save(dir_ / "a.grp", dialogs);
        EXPECT_EQ(outcome.status, SaveStatus::kPixelRange);
        EXPECT_EQ(plugin::SaveMessage(outcome), plugin::kRangeMessage);
        EXPECT_TRUE(dialogs.shown.empty());
    }
    // image_ still holds the last picture of the loop, with 0x80 at pixel 9. The range check
    // therefore has to come before the question about the palette, or the user would be asked
    // about a save that cannot happen.
    WriteFile(dir_ / "b.pal", {1});  // an existing palette: not even asked about
    ScriptedDialogs dialogs;
    EXPECT_EQ(Save(dir_ / "b.grp", dialogs).status, SaveStatus::kPixelRange);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(fs::exists(dir_ / "b.grp"));
}

TEST_F(SaveGrpTest, ExistingPaletteIsReplacedOnlyOnYes) {
    const fs::path palette = dir_ / "ソース.pal";
    WriteFile(palette, {9, 9, 9});

    // The scripted answer is no. The question carries the palette's full path as its text, and
    // declining leaves the image unwritten as well, since the two files belong together.
    ScriptedDialogs no(false);
    EXPECT_EQ(Save(dir_ / "ソース.grp", no).status, SaveStatus::kDeclined);
    ASSERT_EQ(no.shown.size(), 1u);
    EXPECT_TRUE(no.shown[0].question);
    EXPECT_EQ(no.shown[0].text, palette.string());
    EXPECT_EQ(ReadFile(palette), (Bytes{9, 9, 9}));
    EXPECT_FALSE(fs::exists(dir_ / "ソース.grp"));

    // Whatever its permissions: a palette nobody may read is still there.
    fs::permissions(palette, fs::perms::none);
    ScriptedDialogs noAgain(false);
    EXPECT_EQ(Save(dir_ / "ソース.grp", noAgain).status, SaveStatus::kDeclined);
    EXPECT_EQ(noAgain.shown.size(), 1u);
    // The permissions are given back before the yes, because a palette that may not be written
    // makes the save fail instead of replacing it.
    fs::permissions(palette, fs::perms::owner_read | fs::perms::owner_write);

    ScriptedDialogs yes(true);
    EXPECT_EQ(Save(dir_ / "ソース.grp", yes).status, SaveStatus::kSaved);
    EXPECT_EQ(yes.shown.size(), 1u);
    EXPECT_EQ(ReadFile(palette), ExpectedPalette());
    EXPECT_EQ(ReadFile(dir_ / "ソース.grp"), kWorkedExample);
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"ソース.grp", "ソース.pal"}));
}

TEST_F(SaveGrpTest, RefusesNamesWhosePaletteCannotStandBeside) {
    // A single component of PATH_MAX characters is longer than any path the system takes, so no
    // palette name can be formed from it.
    const std::string longName = (dir_ / std::string(PATH_MAX, 'n')).string() + ".grp";
    // An image called self.pal would be its own palette, and the ending counts in either case. The
    // name ending in a slash has no file part to derive a palette name from. All are refused
    // before any question, even though the dialogs would say yes.
    for (const std::string& name : {(dir_ / "self.pal").string(), (dir_ / "self.PAL").string(), longName,
                                    (dir_ / "folder/").string()}) {
        ScriptedDialogs dialogs(true);
        const plugin::SaveOutcome outcome = Save(name, dialogs);
        EXPECT_EQ(outcome.status, SaveStatus::kPaletteFailed) << name;
        EXPECT_EQ(plugin::SaveMessage(outcome), plugin::kPaletteMessage);
        EXPECT_TRUE(dialogs.shown.empty());
    }
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SaveGrpTest, PaletteGoesBesideTheImageInADottedFolder) {
    // The image name has no ending but its folder has a dot. Looking for the last dot in the whole
    // path would cut inside the folder's name and give d.pal, which the last check rules out.
    fs::create_directory(dir_ / "d.x");
    ScriptedDialogs dialogs;
    EXPECT_EQ(Save(dir_ / "d.x" / "pic", dialogs).status, SaveStatus::kSaved);
    EXPECT_EQ(ReadFile(dir_ / "d.x" / "pic.pal"), ExpectedPalette());
    EXPECT_FALSE(fs::exists(dir_ / "d.pal"));
}

TEST_F(SaveGrpTest, LargePictureMatchesTheReferenceEncoder) {
    Bytes pixels(333 * 77);
    // The value changes every 7 pixels, and i / 333 adds the row number, so the picture mixes runs
    // with shorter ones cut at the row ends: 333 is 47 * 7 + 4.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i / 7 + i / 333) % 128);
    image_ = TestImage::Make(333, 77, pixels, 0x7F);
    ScriptedDialogs dialogs;
    ASSERT_EQ(Save(dir_ / "big.grp", dialogs).status, SaveStatus::kSaved);
    EXPECT_EQ(ReadFile(dir_ / "big.grp"), grp_test::ReferenceEncode(pixels, 333, 77));
}

// ---- Failures leave the old pair as it was, and no temporary ----------------

// Runs `save` in a child process with a file-size limit and SIGXFSZ ignored
// (so a write past the limit fails with EFBIG); gives the outcome's status.
SaveStatus SaveUnderSizeLimit(rlim_t bytes, const std::function<plugin::SaveOutcome()>& save) {
    // The limit is set in a child because it applies to the whole process, and an unprivileged
    // process cannot raise a lowered hard limit again. The tests that follow would inherit it.
    const pid_t child = fork();
    if (child == 0) {
        // The default action of SIGXFSZ ends the process, and the save would never get to see the
        // failed write or clean up after it.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips the destructors and exit handlers that the child shares with the test
        // program, so the scratch folder stays for the parent to inspect. The status travels as
        // the exit code.
        _exit(static_cast<int>(save().status));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that died from a signal is reported as kSaved. No case with a size limit expects
    // that value, so a crash shows up as a failed comparison.
    return WIFEXITED(status) ? static_cast<SaveStatus>(WEXITSTATUS(status)) : SaveStatus::kSaved;
}

// Every case starts from a fresh old pair in its own folder, spoils one thing, saves, and then
// finds both old files byte for byte and nothing beside them, no temporary and no lock file.
TEST_F(SaveGrpTest, EveryFailureLeavesTheOldPairAndNoTemporary) {
    const Bytes oldImage(3000, 0x11), oldPalette(256, 0x22);
    Bytes big(300 * 100);
    // Neighbouring pixels differ by 7 modulo 128, so there are no runs and the file grows to 30000
    // pixels, 100 row ends and the final mark: 30101 bytes, well past the 4096 limit.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 % 128);

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> arrange;  // given the folder
        SaveStatus status;
        bool asked;
        rlim_t sizeLimit = 0;  // bytes a file may grow to, 0 for none
    };
    // Replacing a file by renaming needs only a writable folder, so the read-only cases hold only
    // if the save looks at the file's own permissions. With a limit of 4096 the 256-byte palette
    // fits and the image does not; with 100 the palette is already too large, and it is the one
    // reported.
    const Case cases[] = {
        {"read-only palette", [](const fs::path& d) { fs::permissions(d / "pic.pal", fs::perms::owner_read); },
         SaveStatus::kPaletteFailed, true},
        {"read-only image", [](const fs::path& d) { fs::permissions(d / "pic.GRP", fs::perms::owner_read); },
         SaveStatus::kImageFailed, true},
        {"image too large for the file-size limit", [](const fs::path&) {}, SaveStatus::kImageFailed, true, 4096},
        {"palette too large for the file-size limit", [](const fs::path&) {}, SaveStatus::kPaletteFailed, true, 100},
        {"folder not writable", [](const fs::path& d) { fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec); },
         SaveStatus::kPaletteFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path d = dir_ / "case";
        std::error_code ec;
        // The folder must be writable before its contents can be removed. The error code takes the
        // failure on the first pass, when the folder does not exist yet.
        fs::permissions(d, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(d);
        fs::create_directory(d);
        WriteFile(d / "pic.GRP", oldImage);
        WriteFile(d / "pic.pal", oldPalette);
        // Runs after both old files are written, since it may take away the right to write them or
        // to add anything to the folder.
        c.arrange(d);
        image_ = TestImage::Make(300, 100, big);
        ScriptedDialogs dialogs(true);
        const std::string name = (d / "pic.GRP").string();
        SaveStatus status;
        if (c.sizeLimit != 0) {
            // The save happens in the child's copy of memory, so what its dialogs record never
            // reaches this process. That is why the number of questions is checked only in the
            // other branch.
            status = SaveUnderSizeLimit(c.sizeLimit, [&] { return Save(name, dialogs); });
        } else {
            // root may write where the permissions say no: only the permission bits count here.
            if (std::string(c.what) == "folder not writable" && geteuid() == 0) continue;
            status = Save(name, dialogs).status;
            EXPECT_EQ(dialogs.shown.size(), c.asked ? 1u : 0u);
        }
        EXPECT_EQ(status, c.status);
        // Owner access returns before the checks and stays afterwards, so that the folder can be
        // removed again.
        fs::permissions(d, fs::perms::owner_all, fs::perm_options::add, ec);
        EXPECT_EQ(ReadFile(d / "pic.GRP"), oldImage);
        EXPECT_EQ(ReadFile(d / "pic.pal"), oldPalette);
        EXPECT_EQ(Listing(d), (std::set<std::string>{"pic.GRP", "pic.pal"}));
    }
}

TEST_F(SaveGrpTest, WhatIsNotARegularFileIsNeverOpened) {
    // Old contents for the images whose palette place is taken by something else, and for checking
    // that a refused palette leaves the image alone.
    const Bytes oldImage(30, 0x11);
    // A pipe nobody writes to: opening it for reading or writing would block for ever.
    ASSERT_EQ(mkfifo((dir_ / "fifo.pal").c_str(), 0666), 0);
    WriteFile(dir_ / "fifo.GRP", oldImage);
    fs::create_directory(dir_ / "folder.pal");
    WriteFile(dir_ / "folder.GRP", oldImage);
    fs::create_directory(dir_ / "image.GRP");
    WriteFile(dir_ / "image.pal", {7});
    // The palette's place is examined before the question and the image's only after it, so a bad
    // palette is refused with no dialog and a bad image after one.
    const struct {
        const char* name;
        SaveStatus status;
        std::size_t shown;
    } cases[] = {
        {"fifo.GRP", SaveStatus::kPaletteFailed, 0},
        {"folder.GRP", SaveStatus::kPaletteFailed, 0},
        {"image.GRP", SaveStatus::kImageFailed, 1},  // the existing palette is asked about first
    };
    const std::set<std::string> before = Listing(dir_);
    for (const auto& c : cases) {
        ScriptedDialogs dialogs(true);
        const plugin::SaveOutcome outcome = Save(dir_ / c.name, dialogs);
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.fault, plugin::SaveFault::kNotRegularFile) << c.name;
        EXPECT_EQ(dialogs.shown.size(), c.shown) << c.name;
    }
    // Names are compared for the whole folder, but contents only for regular files, because
    // reading fifo.pal here would block the test itself.
    EXPECT_EQ(Listing(dir_), before);
    EXPECT_EQ(ReadFile(dir_ / "fifo.GRP"), oldImage);
    EXPECT_EQ(ReadFile(dir_ / "image.pal"), Bytes{7});
}

// Killed while the image is written: the old pair, the save's temporaries
// (the complete new palette, the image's) and its lock file; the next save
// of the pair removes them.
TEST_F(SaveGrpTest, KilledMidSaveLeavesTheOldPair) {
    const Bytes oldImage(50, 0x11), oldPalette(256, 0x22);
    WriteFile(dir_ / "pic.GRP", oldImage);
    WriteFile(dir_ / "pic.pal", oldPalette);
    // 8192 by 8192 is 67108864 pixels, enough for the writing to last while the parent watches the
    // folder.
    Bytes pixels(std::size_t{8192} * 8192);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i ^ i >> 7) * 13 % 128);
    image_ = TestImage::Make(8192, 8192, pixels);
    pixels.clear();
    const pid_t child = fork();
    // The child inherits the finished picture, so its time goes into the save and not into
    // building pixels.
    if (child == 0) {
        ScriptedDialogs yes(true);
        _exit(static_cast<int>(Save(dir_ / "pic.GRP", yes).status));
    }
    // Kill once the image's temporary holds some bytes.
    bool seen = false;
    // Up to 20000 looks with 200 microseconds between them, about four seconds of sleep at least,
    // before the test gives up. The wait is bounded so that a save that never makes a temporary
    // fails the test and does not hang it.
    for (int i = 0; i < 20000 && !seen; ++i) {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::error_code ec;
            if (entry.path().filename().string().rfind("pic.GRP.tmp-", 0) == 0 && fs::file_size(entry.path(), ec) > 0) seen = true;
        }
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // SIGKILL cannot be caught, so no clean-up code in the save runs. What remains in the folder
    // is exactly what had been written by then.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Both checks come after waitpid, so the child is reaped even when the test stops here. The
    // second rejects a run in which the save finished first and nothing was interrupted.
    ASSERT_TRUE(seen) << "the save never wrote a temporary";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save ended before it was killed";
    EXPECT_EQ(ReadFile(dir_ / "pic.GRP"), oldImage);
    EXPECT_EQ(ReadFile(dir_ / "pic.pal"), oldPalette);
    const std::set<std::string> left = Listing(dir_);
    // At most five names: the old pair, the lock file and one temporary for each of the two files.
    EXPECT_LE(left.size(), 5u);
    for (const std::string& name : left) {
        EXPECT_TRUE(name == "pic.GRP" || name == "pic.pal" || name == "pic.pal.lock" || name.rfind("pic.GRP.tmp-", 0) == 0 ||
                    name.rfind("pic.pal.tmp-", 0) == 0)
            << name;
    }
    // A small picture is enough for the second save. It must succeed despite the leftovers and
    // clear them, so that only the pair remains.
    image_ = TestImage::Make(5, 2, {1, 1, 1, 2, 3, 0, 0, 0, 0, 0});
    ScriptedDialogs yes(true);
    EXPECT_EQ(Save(dir_ / "pic.GRP", yes).status, SaveStatus::kSaved);
    EXPECT_EQ(ReadFile(dir_ / "pic.GRP"), kWorkedExample);
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"pic.GRP", "pic.pal"}));
}

// Two saves of one name at once: each file is one save's whole file.
TEST_F(SaveGrpTest, SimultaneousSavesNeverMixAFile) {
    Bytes a(700 * 700), b(700 * 700);
    // The first picture has runs of three, the second no two equal neighbours, so the two files
    // differ in length and content. A file with parts of both would equal neither.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i / 3 % 128), b[i] = static_cast<std::uint8_t>(i % 5);
    const TestImage first = TestImage::Make(700, 700, a), second = TestImage::Make(700, 700, b);
    const Bytes fileA = grp_test::ReferenceEncode(a, 700, 700), fileB = grp_test::ReferenceEncode(b, 700, 700);
    for (int round = 0; round < 4; ++round) {
        std::thread other([&] {
            // Each thread has its own dialogs, and both answer yes because a palette may already
            // be there from the other save or from an earlier round.
            ScriptedDialogs yes(true);
            EXPECT_EQ(plugin::SaveGrp(second.View(), (dir_ / "same.grp").c_str(), yes).status, SaveStatus::kSaved);
        });
        ScriptedDialogs yes(true);
        EXPECT_EQ(plugin::SaveGrp(first.View(), (dir_ / "same.grp").c_str(), yes).status, SaveStatus::kSaved);
        // The join comes before the files are read, and it also keeps the lambda's references to
        // the local variables valid.
        other.join();
        const Bytes saved = ReadFile(dir_ / "same.grp");
        EXPECT_TRUE(saved == fileA || saved == fileB) << "round " << round;
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{"same.grp", "same.pal"}));
    }
}

// A symbolic link in either place is refused, never followed or replaced:
// the link and what it names stay as they were.
TEST_F(SaveGrpTest, LinksAreRefusedAndLeftAlone) {
    fs::create_directory(dir_ / "elsewhere");
    WriteFile(dir_ / "elsewhere" / "target.txt", {7, 7});
    struct Case {
        const char* image;
        const char* link;  // the link's name, to the target
        SaveStatus status;
    };
    // The three places for a link: the palette, the image itself, and a palette link whose target
    // does not exist. A test for existence follows links and would call the last one absent, so
    // the save must look at the link itself.
    for (const Case c : {Case{"a.GRP", "a.pal", SaveStatus::kPaletteFailed}, Case{"b.GRP", "b.GRP", SaveStatus::kImageFailed},
                         Case{"c.GRP", "c.pal", SaveStatus::kPaletteFailed}}) {
        SCOPED_TRACE(c.link);
        if (std::string(c.image) == "c.GRP") {
            fs::create_symlink(dir_ / "nowhere", dir_ / c.link);  // a link to nothing: still a link
        } else {
            fs::create_symlink(dir_ / "elsewhere" / "target.txt", dir_ / c.link);
        }
        ScriptedDialogs yes(true);
        const plugin::SaveOutcome outcome = Save(dir_ / c.image, yes);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.fault, plugin::SaveFault::kLink);
        EXPECT_TRUE(fs::is_symlink(dir_ / c.link));
        // Checked after every case, including the dangling one, so that a write through any of the
        // links would show.
        EXPECT_EQ(ReadFile(dir_ / "elsewhere" / "target.txt"), (Bytes{7, 7}));
    }
    // No image was made for a or c and no palette for b, so a refusal on one side also keeps the
    // other file from appearing.
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a.pal", "b.GRP", "c.pal", "elsewhere"}));
}

// What an interrupted save left, as `grp info` names it: only the files of
// that pair with an identifier.
TEST_F(SaveGrpTest, InterruptedSaveFilesAreNamed) {
    // The third to fifth names are the ones wanted. The last four are near misses: an identifier
    // of five characters, one in capitals, a longer stem that begins with pic, and an ending in
    // another case.
    for (const char* name : {"pic.GRP", "pic.pal", "pic.GRP.tmp-abc123", "pic.pal.old-abc123", "pic.pal.tmp-zz9zz9",
                             "pic.GRP.tmp-abc12", "pic.GRP.tmp-ABC123", "picture.GRP.tmp-abc123", "pic.grp.tmp-abc123"}) {
        WriteFile(dir_ / name, {1});
    }
    std::vector<std::string> found = plugin::InterruptedSaveFiles((dir_ / "pic.GRP").c_str(), plugin::SaveOptions::ForPosixTool());
    std::set<std::string> names;
    // The function returns paths. They are reduced to file names and put in a set, so the order in
    // which the folder is read does not matter.
    for (const std::string& path : found) names.insert(fs::path(path).filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"pic.GRP.tmp-abc123", "pic.pal.old-abc123", "pic.pal.tmp-zz9zz9"}));
    EXPECT_TRUE(plugin::InterruptedSaveFiles((dir_ / "other.GRP").c_str(), plugin::SaveOptions::ForPosixTool()).empty());
}

// Three processes save one name at once, 30 rounds: after each round the pair
// in place is one save's image and the same save's palette.
TEST_F(SaveGrpTest, ThreeProcessesSavingOneNameKeepAPair) {
    // Pictures and expected files are made before any fork, so each child inherits its picture and
    // the parent keeps all the answers to compare with.
    std::vector<TestImage> pictures;
    std::vector<Bytes> images, palettes;
    for (int k = 1; k <= 3; ++k) {
        Bytes pixels(600 * 600);
        // Multiplying the row number by k makes the three pictures differ from the second row on.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 600 * static_cast<std::size_t>(k)) % 128);
        pictures.push_back(TestImage::Make(600, 600, pixels));
        // Colour 0 marks the palette with its save. Red 8 * k keeps k in its top five bits, and k
        // shifted left by 6 lands in the low byte: for k = 3, red 24 gives 00 C0.
        pictures.back().SetColour(0, static_cast<std::uint8_t>(8 * k), 0, 0);
        images.push_back(grp_test::ReferenceEncode(pixels, 600, 600));
        Bytes palette(256, 0);
        palette[1] = static_cast<std::uint8_t>(k << 6);
        palettes.push_back(palette);
    }
    int mismatched = 0;
    for (int round = 0; round < 30; ++round) {
        pid_t children[3];
        for (int k = 0; k < 3; ++k) {
            children[k] = fork();
            if (children[k] == 0) {
                ScriptedDialogs yes(true);
                const plugin::SaveOutcome outcome = plugin::SaveGrp(pictures[static_cast<std::size_t>(k)].View(),
                                                                    (dir_ / "same.GRP").c_str(), yes, plugin::SaveOptions::ForPosixTool());
                // Every child must succeed, so a save that finds the pair locked has to wait for
                // its turn and not give up. The exit code carries only success or failure.
                _exit(outcome.status == SaveStatus::kSaved ? 0 : 1);
            }
        }
        for (const pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        const Bytes image = ReadFile(dir_ / "same.GRP"), palette = ReadFile(dir_ / "same.pal");
        bool pair = false;
        // Image and palette must match the same k. Checking each file alone would accept one
        // save's image beside another's palette.
        for (std::size_t k = 0; k < 3; ++k) pair = pair || (image == images[k] && palette == palettes[k]);
        // Mismatches are counted over all rounds, so a failure shows how often the pair came
        // apart.
        if (!pair) ++mismatched;
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{"same.GRP", "same.pal"})) << "round " << round;
    }
    EXPECT_EQ(mismatched, 0);
}

// A save waits for another process's save of the pair only so long, then
// says so and touches nothing; a lock whose holder died is free at once.
TEST_F(SaveGrpTest, ASecondSaveWaitsBoundedForTheLock) {
    WriteFile(dir_ / "pic.GRP", {1});
    WriteFile(dir_ / "pic.pal", Bytes(256, 2));
    // The pipe orders the two processes: the parent's read returns only once the child has
    // written, which it does with the lock already held.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        plugin::PlatformFileSystem files;
        plugin::HeldLock lock;
        // The child takes the very lock file the save uses, named after the palette, with no
        // waiting. Lock gives 0 on success, and the lock lasts as long as its HeldLock.
        if (files.Lock((dir_ / "pic.pal.lock").string(), std::chrono::milliseconds(0), lock) != 0) _exit(1);
        const char byte = 1;
        (void)!write(ready[1], &byte, 1);
        pause();  // until killed: the system releases the lock
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    plugin::SaveOptions options = plugin::SaveOptions::ForPosixTool();
    // A short wait keeps the test quick. The holder never lets go by itself, so the save is sure
    // to run out of time.
    options.lockWait = std::chrono::milliseconds(200);
    ScriptedDialogs yes(true);
    const plugin::SaveOutcome busy = plugin::SaveGrp(image_.View(), (dir_ / "pic.GRP").c_str(), yes, options);
    EXPECT_EQ(busy.status, SaveStatus::kImageFailed);
    EXPECT_EQ(busy.fault, plugin::SaveFault::kBusy);
    EXPECT_STREQ(plugin::SaveMessage(busy), plugin::kImageKeptPaletteMessage);
    EXPECT_EQ(ReadFile(dir_ / "pic.GRP"), Bytes{1});
    kill(holder, SIGKILL);
    // Waiting for the holder to be gone makes sure its lock has been released before the next save
    // tries it.
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ScriptedDialogs again(true);
    // The lock file itself is still there after the kill. The save must take it over without
    // treating its presence as a lock, and remove it at the end.
    EXPECT_EQ(plugin::SaveGrp(image_.View(), (dir_ / "pic.GRP").c_str(), again, options).status, SaveStatus::kSaved);
    EXPECT_EQ(ReadFile(dir_ / "pic.GRP"), kWorkedExample);
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"pic.GRP", "pic.pal"}));
}

// Names of up to 255 bytes, the longest a folder holds: the save's own
// files beside them get shorter names of their own.
TEST_F(SaveGrpTest, NamesOfTheLongestComponentAreSaved) {
    // An ending such as .tmp-abcdef adds 11 bytes, so a name of 244 just fits into 255 and one of
    // 245 does not. The lengths lie on both sides of that edge and go up to the maximum.
    for (const std::size_t length : {243u, 244u, 245u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string stem(length - 4, 'p');
        ScriptedDialogs yes(true);
        WriteFile(dir_ / (stem + ".pal"), {9});  // replaced: its old palette gets a second name too
        const plugin::SaveOutcome outcome = Save(dir_ / (stem + ".GRP"), yes);
        EXPECT_EQ(outcome.status, SaveStatus::kSaved) << plugin::DescribeSaveOutcome(outcome);
        EXPECT_EQ(ReadFile(dir_ / (stem + ".GRP")), kWorkedExample);
        EXPECT_EQ(ReadFile(dir_ / (stem + ".pal")), ExpectedPalette());
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{stem + ".GRP", stem + ".pal"}));
        // The pair is removed so that the next length finds an empty folder and its listing holds
        // only its own two names.
        fs::remove(dir_ / (stem + ".GRP"));
        fs::remove(dir_ / (stem + ".pal"));
    }
}

// Long names of multi-byte characters: the companions of an 81 × "あ" name
// (247 bytes with ".GRP") are cut before a character, never inside one; a
// name longer than the folder holds is refused as too long.
TEST_F(SaveGrpTest, LongJapaneseNamesAreCutAtACharacter) {
    std::string stem;
    for (int i = 0; i < 81; ++i) stem += "\xE3\x81\x82";  // あ
    // With 11 more bytes these 247-byte names would reach 258, so both have to be shortened.
    for (const std::string& name : {stem + ".GRP", stem + ".pal"}) {
        const std::string companion = plugin::TemporaryName(name, "abcdef");
        EXPECT_LE(companion.size(), plugin::kMaxComponentBytes);
        // The tilde marks where the original name was cut. Each character before it takes three
        // bytes, so a cut between characters falls on a multiple of 3, and what precedes it must
        // be an unchanged start of the name.
        const std::size_t cut = companion.find('~');
        ASSERT_NE(cut, std::string::npos) << companion;
        EXPECT_EQ(cut % 3, 0u) << "cut inside a character: " << cut;
        EXPECT_EQ(companion.compare(0, cut, name, 0, cut), 0);
    }
    ScriptedDialogs yes(true);
    WriteFile(dir_ / (stem + ".pal"), {9});
    const plugin::SaveOutcome saved = Save(dir_ / (stem + ".GRP"), yes);
    EXPECT_EQ(saved.status, SaveStatus::kSaved) << plugin::DescribeSaveOutcome(saved);
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{stem + ".GRP", stem + ".pal"}));

    std::string tooLong;
    for (int i = 0; i < 84; ++i) tooLong += "\xE3\x81\x82";  // 256 bytes with ".GRP"
    const plugin::SaveOutcome refused = Save(dir_ / (tooLong + ".GRP"), yes);
    // The fault tells this refusal from other failures, and the line for it adds the system's own
    // words for the error.
    EXPECT_EQ(refused.fault, plugin::SaveFault::kNameTooLong);
    EXPECT_EQ(plugin::DescribeSaveOutcome(refused), "name too long for this file system: File name too long");
}

// A saved or declined outcome has no message, because the user has nothing to be told. Callers
// must therefore expect a null pointer.
TEST(SaveOutcomeWords, MessageAndLineForEachFailure) {
    EXPECT_EQ(plugin::SaveMessage({SaveStatus::kSaved, "", 0}), nullptr);
    EXPECT_EQ(plugin::SaveMessage({SaveStatus::kDeclined, "", 0}), nullptr);
    EXPECT_STREQ(plugin::SaveMessage({SaveStatus::kImageFailed, "", 0}), plugin::kImageKeptPaletteMessage);
    const plugin::SaveOutcome full{SaveStatus::kPaletteFailed, "out/pic.pal", ENOSPC, plugin::SaveFault::kWrite};
    // The line joins the words for the fault with the system's text for the error number. The path
    // in the outcome is not part of it.
    EXPECT_EQ(plugin::DescribeSaveOutcome(full), "cannot write: No space left on device");
}

}  // namespace
