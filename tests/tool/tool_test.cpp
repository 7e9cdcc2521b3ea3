// The grp tool as a user runs it: the real binary on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/input_formats.h"
#include "tests/support/cannot_run.h"
#include "tests/support/expected_texts.h"
#include "tests/support/picture_files.h"
#include "tests/support/reference_encoder.h"

#ifndef GRP_TOOL_PATH
#error "GRP_TOOL_PATH must name the grp binary"
#endif

namespace {

using grp_test::Bytes;
using grp_test::Colour;
using grp_test::FiveBit;
using grp_test::ReadFile;
using grp_test::ReadPalettePng;
using grp_test::WriteFile;
using grp_test::WritePng;
namespace fs = std::filesystem;

// An uncompressed 8-bit BMP, bottom-up or top-down.
Bytes MakeBmp(int width, int height, const Bytes& topFirst, const std::vector<Colour>& palette, bool topDown) {
    // Rows are padded to a multiple of 4 bytes, as BMP asks: a width of 7 gives (7 + 3) & ~3 = 8.
    const int stride = (width + 3) & ~3;
    // The pixels start after the 14-byte file header, the 40-byte info header and 4 bytes for each
    // palette entry; five colours give 14 + 40 + 20 = 74.
    const auto offBits = static_cast<std::uint32_t>(14 + 40 + 4 * palette.size());
    // The buffer starts out as zeros, so header fields not set below, such as the compression
    // field, read 0, and the row padding is zero as well.
    Bytes file(offBits + static_cast<std::size_t>(stride * height), 0);
    // Copies the value in the host's byte order, which is the order a BMP needs on a little-endian
    // host. The offsets passed in are those of the header fields.
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B', file[1] = 'M';
    put32(2, static_cast<std::uint32_t>(file.size()));
    put32(10, offBits);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    // A negative height is how a BMP says that its first stored row is the top one. The cast keeps
    // the two's complement bits, which is what the signed field holds.
    put32(22, static_cast<std::uint32_t>(topDown ? -height : height));
    // One colour plane and 8 bits a pixel. Both fields are 16 bits wide, and their high bytes keep
    // the zero from the fill.
    file[26] = 1, file[28] = 8;
    // The number of palette entries has to be given here, because a zero in this field of an 8-bit
    // BMP means the full 256 entries and the pixels would then be looked for too far on.
    put32(46, static_cast<std::uint32_t>(palette.size()));
    for (std::size_t k = 0; k < palette.size(); ++k) {
        // Palette entries are stored blue, green, red and a fourth byte that stays 0.
        file[54 + 4 * k] = palette[k].b, file[55 + 4 * k] = palette[k].g, file[56 + 4 * k] = palette[k].r;
    }
    for (int r = 0; r < height; ++r) {
        // topFirst counts rows from the top; a bottom-up file stores them the other way round.
        // With a height of 5, row 0 goes to stored row 4 and row 4 to stored row 0.
        const int memoryRow = topDown ? r : height - 1 - r;
        std::memcpy(&file[offBits + static_cast<std::size_t>(memoryRow * stride)], &topFirst[static_cast<std::size_t>(r * width)],
                    static_cast<std::size_t>(width));
    }
    return file;
}

// Looks up the plug-in's message by its name in the shared table and gives it as UTF-8. An unknown
// name gives an empty string, which find() reports at position 0, so a test that expects the text
// to be absent fails instead of passing by accident.
std::string Utf8Text(const char* name) {
    for (const auto& t : grp_test::kExpectedTexts) {
        if (std::strcmp(t.name, name) == 0) return t.utf8;
    }
    return {};
}

// The fixture behind every test here: a scratch folder (dir_, from the base class), a small
// reference picture, and Run, which starts the real binary through the shell and keeps its two
// output streams. Tests arrange files in dir_, call Run, then look at the exit status, out_, err_
// and the folder.
class ToolTest : public grp_test::ScratchDir {
protected:
    void SetUp() override {
        // The base class's own set-up must still run, as this override replaces it.
        ScratchDir::SetUp();
        // 7x5 with runs, single pixels and a row ending in a run; 5 colours.
        pixels_ = {0, 0, 0, 1, 2, 2, 2,  //
                   3, 3, 3, 3, 3, 3, 3,  //
                   4, 0, 4, 0, 4, 0, 4,  //
                   1, 1, 2, 2, 3, 3, 4,  //
                   0, 1, 2, 3, 4, 4, 4};
        // The last colour has channels that are not multiples of 8 (17, 99, 201), so a round trip
        // changes it and the comparison has to go through FiveBit.
        palette_ = {{255, 255, 255}, {248, 0, 0}, {0, 248, 0}, {0, 0, 248}, {17, 99, 201}};
    }
    // Runs grp with `args` in the scratch folder; stdin from `input` (a file
    // there) or /dev/null. `runner` goes before the tool (prlimit ...),
    // `shell` before the whole command.
    int Run(const std::string& args, const std::string& input = "/dev/null", const std::string& runner = "",
            const std::string& shell = "") {
        // The cd comes first, so file names in `args` and `input` are relative to the scratch
        // folder. LC_ALL=C.UTF-8 stands before the runner on purpose: a runner of "env
        // LC_ALL=ja_JP.UTF-8" is started with it and then overrides it for the tool.
        const std::string command = "cd '" + dir_.string() + "' && " + shell + " LC_ALL=C.UTF-8 " + runner + " '" GRP_TOOL_PATH
                                    "' " + args + " <'" + input + "' >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        // Both streams are read before the files are removed; they stay in out_ and err_ until the
        // next Run replaces them.
        out_ = Text("out.txt");
        err_ = Text("err.txt");
        // The captured output must not stay in the folder: tests that list it afterwards expect to
        // find just their own files and the tool's.
        fs::remove(dir_ / "out.txt");
        fs::remove(dir_ / "err.txt");
        // std::system gives a wait status, not an exit code. A shell that did not exit normally
        // becomes -1, which no test expects, so it cannot pass for one of the tool's codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reads a file of the scratch folder as text, byte for byte, so that control characters and
    // invalid UTF-8 reach the checks unchanged.
    std::string Text(const char* name) {
        const Bytes b = ReadFile(dir_ / name);
        return std::string(b.begin(), b.end());
    }

    // Encodes `input`, checks the GRP's bytes, decodes it to PNG and checks
    // the indices and the 5-bit palette.
    void ExpectRoundTrip(const std::string& input, const Bytes& expectedIndices) {
        // The input must be a 7x5 picture using palette_. A failed ASSERT in this helper leaves
        // the helper alone, not the calling test, so the caller goes on with its next format.
        ASSERT_EQ(Run("encode " + input), 0) << err_;
        // The stem names the files: pal8.png is encoded to pal8.GRP and decoded to pal8.out.png,
        // so the decoded picture does not land on the input.
        const std::string stem = fs::path(input).stem().string();
        // The encoder in the test support is a second implementation, so the GRP bytes are checked
        // against something other than the tool's own decoder.
        EXPECT_EQ(ReadFile(dir_ / (stem + ".GRP")), grp_test::ReferenceEncode(expectedIndices, 7, 5)) << input;
        ASSERT_EQ(Run("decode " + stem + ".GRP -o " + stem + ".out.png"), 0) << err_;
        int width = 0, height = 0;
        Bytes indices;
        std::vector<Colour> palette;
        ASSERT_TRUE(ReadPalettePng(dir_ / (stem + ".out.png"), width, height, indices, palette)) << input;
        EXPECT_EQ(width, 7);
        EXPECT_EQ(height, 5);
        EXPECT_EQ(indices, expectedIndices) << input;
        // The decoded PNG has all 128 entries that a GRP palette holds, although the source has
        // five; the loop below compares those five.
        ASSERT_EQ(palette.size(), 128u);
        // A GRP palette keeps 5 bits a channel, so the source colours are reduced the same way
        // before they are compared.
        for (std::size_t k = 0; k < palette_.size(); ++k) EXPECT_EQ(palette[k], FiveBit(palette_[k])) << input << " colour " << k;
    }

    // Palette indices of the 7x5 reference picture, top row first, with no padding between rows.
    Bytes pixels_;
    std::vector<Colour> palette_;
    // Standard output and standard error of the latest Run. A second Run inside a check overwrites
    // them, so look at the first run's text before starting another.
    std::string out_, err_;
};

// The same picture goes in as palette PNGs of 8 and 4 bits, as truecolour with and without alpha,
// and as BMPs in both row orders; each has to come out as the same indices.
TEST_F(ToolTest, EveryInputKindRoundTrips) {
    WritePng(dir_ / "pal8.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    ExpectRoundTrip("pal8.png", pixels_);

    Bytes packed;  // 4-bit: two indices a byte, rows padded to whole bytes
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; x += 2) {
            const std::uint8_t hi = pixels_[static_cast<std::size_t>(y * 7 + x)];
            // The width is odd, so the last pixel of a row has no partner and its low half is 0.
            // The first row 0 0 0 1 2 2 2 packs to 00 01 22 20, and five rows make 20 bytes.
            const std::uint8_t lo = x + 1 < 7 ? pixels_[static_cast<std::size_t>(y * 7 + x + 1)] : 0;
            packed.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
    }
    WritePng(dir_ / "pal4.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 4, packed, palette_);
    ExpectRoundTrip("pal4.png", pixels_);

    // Truecolour: colours indexed in first-seen order, which here is 0, 1, 2, 3, 4.
    Bytes rgb, rgba;
    for (std::uint8_t p : pixels_) {
        const Colour c = palette_[p];
        rgb.insert(rgb.end(), {c.r, c.g, c.b});
        // Alpha 255 in every pixel: a fully opaque picture has to be accepted and give the same
        // result as the one without alpha.
        rgba.insert(rgba.end(), {c.r, c.g, c.b, 255});
    }
    WritePng(dir_ / "rgb.png", 7, 5, PNG_COLOR_TYPE_RGB, 8, rgb);
    ExpectRoundTrip("rgb.png", pixels_);
    WritePng(dir_ / "rgba.png", 7, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
    ExpectRoundTrip("rgba.png", pixels_);

    // MakeBmp takes the rows top first in both cases, so the expected indices do not change with
    // the order in the file.
    WriteFile(dir_ / "up.bmp", MakeBmp(7, 5, pixels_, palette_, false));
    ExpectRoundTrip("up.bmp", pixels_);
    WriteFile(dir_ / "down.bmp", MakeBmp(7, 5, pixels_, palette_, true));
    ExpectRoundTrip("down.bmp", pixels_);
}

// One batch mixes five inputs that must each be refused with a reason of their own and one good
// picture. The good one is last on the command line, so its pair shows that the failures before it
// did not end the run.
TEST_F(ToolTest, RefusesWhatItCannotSaveAndGoesOnWithTheRest) {
    WritePng(dir_ / "good.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    // Two pixels of the same colour, one opaque and one fully transparent, which is why the
    // message below counts 1 pixel.
    WritePng(dir_ / "clear.png", 2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, Bytes{1, 2, 3, 255, 1, 2, 3, 0});
    Bytes many;  // 129 distinct colours, as many at 5 bits a channel
    // Red takes the low five bits of i and green the bits above, both shifted into the top five
    // bits of the channel. So i = 31 gives (248, 0, 0), i = 32 gives (0, 8, 0) and i = 128 gives
    // (0, 32, 0): no two of the 129 merge at 5 bits a channel.
    for (int i = 0; i < 129; ++i) many.insert(many.end(), {static_cast<std::uint8_t>((i & 31) << 3), static_cast<std::uint8_t>(i >> 5 << 3), 0});
    WritePng(dir_ / "many.png", 129, 1, PNG_COLOR_TYPE_RGB, 8, many);
    WriteFile(dir_ / "text.png", {'h', 'e', 'l', 'l', 'o'});
    Bytes cut = ReadFile(dir_ / "good.png");  // a PNG that ends inside its pixels
    // The closing IEND chunk takes 12 bytes, so cutting 20 also removes 8 from the chunk before
    // it: its 4-byte CRC and the last 4 bytes of its data.
    cut.resize(cut.size() - 20);
    WriteFile(dir_ / "cut.png", cut);

    // A single failed input makes the whole batch exit 1, even though good.png is saved.
    EXPECT_EQ(Run("encode --strict clear.png many.png text.png missing.png cut.png good.png -o out"), 1);
    EXPECT_NE(err_.find("grp: cut.png: damaged PNG"), std::string::npos) << err_;
    EXPECT_NE(err_.find("grp: clear.png: 1 pixel is not opaque and GRP has no transparency: use --background '#RRGGBB'"),
              std::string::npos) << err_;
    EXPECT_NE(err_.find("grp: many.png: 129 colours; GRP holds 128: use --colors 128"), std::string::npos) << err_;
    // The list of formats comes from the tool's own function, so this check keeps up when a format
    // is added.
    EXPECT_NE(err_.find("grp: text.png: not a " + grp_tool::InputFormatNames(" or ") + " file"), std::string::npos) << err_;
    EXPECT_NE(err_.find("grp: missing.png: cannot open"), std::string::npos) << err_;
    EXPECT_EQ(ReadFile(dir_ / "out" / "good.GRP"), grp_test::ReferenceEncode(pixels_, 7, 5));
    // The palette file has a fixed size whatever the picture uses: 128 entries of two bytes are
    // 256 bytes, although good.png has five colours.
    EXPECT_EQ(ReadFile(dir_ / "out" / "good.pal").size(), 256u);
    // Neither half of a pair may appear for a refused input: a palette without its image would be
    // as wrong as an image without its palette.
    for (const char* name : {"clear", "many", "text", "missing", "cut"}) {
        EXPECT_FALSE(fs::exists(dir_ / "out" / (std::string(name) + ".GRP"))) << name;
        EXPECT_FALSE(fs::exists(dir_ / "out" / (std::string(name) + ".pal"))) << name;
    }
}

// A rerun over the tool's own outputs: no flag, --no and --yes, each over a
// different palette file, the very pair the save would write, and the same
// palette beside a different image. Declining is not a failure (exit 3);
// an identical pair is left as it is (not even rewritten); an identical
// palette is no question. Under an English locale no Japanese text.
TEST_F(ToolTest, RerunsOverExistingPairs) {
    WritePng(dir_ / "pic.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    // A first run into the empty folder gives the reference pair; the cases below put its halves
    // back or replace them.
    ASSERT_EQ(Run("encode pic.png"), 0) << err_;
    const Bytes pair[2] = {ReadFile(dir_ / "pic.GRP"), ReadFile(dir_ / "pic.pal")};
    enum class Existing { kDifferentPalette, kSamePair, kSamePaletteOnly };
    struct Case {
        Existing existing;
        const char* flags;
        int status;
        const char* line;  // on standard output or standard error
        // Compared with the palette file's inode, because the contents alone cannot tell a file
        // left in place from one written again with the same bytes.
        bool rewritten;    // the files in place are new ones (another inode)
    };
    // Three states of the folder, each with no flag, with --no and with --yes. Only a different
    // palette leads to a question, so only there do the flags change the outcome. When just the
    // palette matches, the line calls it unchanged, yet both files are put in place anew and its
    // inode changes.
    const Case cases[] = {
        {Existing::kDifferentPalette, "", 3, "grp: pic.pal exists; replace it? [y/N] no (standard input is not a terminal; --yes replaces it)", false},
        {Existing::kDifferentPalette, "--no", 3, "grp: pic.pal exists; replace it? [y/N] no (--no)", false},
        {Existing::kDifferentPalette, "--yes", 0, "pic.png -> pic.GRP + pic.pal (replaced pic.pal)", true},
        {Existing::kSamePair, "", 0, "pic.png -> pic.GRP + pic.pal (unchanged)", false},
        {Existing::kSamePair, "--no", 0, "pic.png -> pic.GRP + pic.pal (unchanged)", false},
        {Existing::kSamePair, "--yes", 0, "pic.png -> pic.GRP + pic.pal (unchanged)", false},
        {Existing::kSamePaletteOnly, "", 0, "pic.png -> pic.GRP + pic.pal (pic.pal unchanged)", true},
        {Existing::kSamePaletteOnly, "--no", 0, "pic.png -> pic.GRP + pic.pal (pic.pal unchanged)", true},
        {Existing::kSamePaletteOnly, "--yes", 0, "pic.png -> pic.GRP + pic.pal (pic.pal unchanged)", true},
    };
    auto inode = [&](const char* name) {
        struct stat st {};
        // A file that does not exist counts as inode 0, so a file appearing where there was none
        // also shows as a change.
        return ::stat((dir_ / name).c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.flags) + " over case " + std::to_string(static_cast<int>(c.existing)));
        // Both files go first, so that nothing from the case before decides this one.
        fs::remove(dir_ / "pic.GRP");
        fs::remove(dir_ / "pic.pal");
        WriteFile(dir_ / "pic.pal", c.existing == Existing::kDifferentPalette ? Bytes{1, 2, 3} : pair[1]);
        if (c.existing == Existing::kSamePair) WriteFile(dir_ / "pic.GRP", pair[0]);
        // A lone picture end byte, an empty picture, stands in for an image that differs from the
        // one to be saved.
        if (c.existing == Existing::kSamePaletteOnly) WriteFile(dir_ / "pic.GRP", Bytes{0xFF});
        // Taken after the files are arranged and before the tool runs; the comparison below means
        // nothing in any other order.
        const ino_t before[2] = {inode("pic.GRP"), inode("pic.pal")};
        EXPECT_EQ(Run(std::string("encode pic.png ") + c.flags), c.status) << out_ << err_;
        // The result line of a save and the question go to different streams, so both are
        // searched.
        EXPECT_NE((out_ + err_).find(c.line), std::string::npos) << out_ << err_;
        EXPECT_EQ(err_.find("パレットファイル"), std::string::npos) << "the plug-in's Japanese text under an English locale";
        if (c.status == 0) {
            EXPECT_EQ(ReadFile(dir_ / "pic.GRP"), pair[0]);
            EXPECT_EQ(ReadFile(dir_ / "pic.pal"), pair[1]);
        } else {
            // Declining keeps the old palette and writes no image either, as an image beside a
            // palette that is not its own would show wrong colours.
            EXPECT_EQ(ReadFile(dir_ / "pic.pal"), (Bytes{1, 2, 3}));
            EXPECT_FALSE(fs::exists(dir_ / "pic.GRP"));
            EXPECT_NE(err_.find("grp: pic.png: pic.pal exists; not replaced (--yes replaces it)"), std::string::npos) << err_;
        }
        EXPECT_EQ(inode("pic.pal") != before[1], c.rewritten) << "the palette file rewritten or left";
        // The image's inode is checked just for the identical pair, the state in which the tool
        // must leave both files alone.
        if (c.existing == Existing::kSamePair) {
            EXPECT_EQ(inode("pic.GRP"), before[0]) << "the image file left as it is";
        }
    }
    // The last case left a good pair in place, so the palette is made different again to bring the
    // question back.
    WriteFile(dir_ / "pic.pal", {1, 2, 3});
    EXPECT_EQ(Run("encode -q --no pic.png"), 3);
    // Compared in full, not searched: with -q neither the question nor its answer may be printed,
    // just this one line.
    EXPECT_EQ(err_, "grp: pic.png: pic.pal exists; not replaced (--yes replaces it)\n") << "-q: the error line only";
    // A batch: the summary counts each kind; one failure makes it exit 1.
    fs::copy_file(dir_ / "pic.png", dir_ / "again.png");
    // again.png gets its pair now, so in the batches below it counts as unchanged, while pic.png
    // still meets the three-byte palette and is not replaced.
    ASSERT_EQ(Run("encode again.png"), 0) << err_;
    WriteFile(dir_ / "text.png", {'h', 'i'});
    EXPECT_EQ(Run("encode again.png pic.png --no"), 3) << err_;
    EXPECT_NE(out_.find("0 saved, 1 unchanged, 1 not replaced, 0 failed"), std::string::npos) << out_;
    // Adding an input that fails turns the status from 3 into 1: a failure outweighs a declined
    // replacement.
    EXPECT_EQ(Run("encode again.png pic.png text.png --no"), 1) << err_;
    EXPECT_NE(out_.find("0 saved, 1 unchanged, 1 not replaced, 1 failed"), std::string::npos) << out_;
}

// Each case breaks the save at a different point and runs twice, under an English and a Japanese
// locale. Both times the old image and palette must be as they were and no other file may be left
// behind.
TEST_F(ToolTest, EncodeFailuresLeaveTheOldPairAndSayWhy) {
    Bytes pixels(200 * 100);  // about 20 KB of GRP
    // The indices go 0, 2, 4, 1, 3 and round again, so no two neighbours are equal and no run can
    // shorten the file. That keeps the image well above the 4096-byte limit used below, while the
    // 256-byte palette fits under it.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 5);
    WritePng(dir_ / "pic.png", 200, 100, PNG_COLOR_TYPE_PALETTE, 8, pixels, palette_);
    // The old pair is filled with two different byte values that the tool would not write for this
    // picture, so any change to either file shows.
    const Bytes oldImage(100, 0x11), oldPalette(256, 0x22);
    struct Case {
        const char* what;
        const char* flags;
        // A plain function pointer, so the lambdas in the table cannot capture anything; the
        // folder is handed to them instead.
        void (*arrange)(const fs::path&);
        const char* runner;  // before the tool
        // A name for Utf8Text, except "question", which the loop treats apart: it means that the
        // tool asks, so the exit status is 3 and the Japanese text is the question itself.
        const char* message;  // the plug-in's message, by name
        const char* line;     // the tool's own words about it
    };
    const char* kLimit = "prlimit --fsize=4096";  // writes past 4 KiB fail (EFBIG, SIGXFSZ ignored)
    // The two size limits pick which half fails: 4096 bytes let the palette through and stop the
    // image, while 200 bytes stop the 256-byte palette.
    const Case cases[] = {
        {"read-only palette", "--yes", [](const fs::path& d) { fs::permissions(d / "pic.pal", fs::perms::owner_read); }, "",
         "palette", "pic.pal: cannot replace: Permission denied"},
        {"read-only image", "--yes", [](const fs::path& d) { fs::permissions(d / "pic.GRP", fs::perms::owner_read); }, "",
         "image, palette kept", "pic.GRP: cannot replace: Permission denied"},
        {"image past the file-size limit", "--yes", [](const fs::path&) {}, kLimit, "image, palette kept",
         "pic.GRP: cannot write: File too large"},
        {"palette past the file-size limit", "--yes", [](const fs::path&) {}, "prlimit --fsize=200", "palette",
         "pic.pal: cannot write: File too large"},
        {"a pipe in the palette's place", "--yes",
         [](const fs::path& d) {
             // The old palette has to go first, as mkfifo fails when the name is already taken.
             fs::remove(d / "pic.pal");
             mkfifo((d / "pic.pal").c_str(), 0666);
         },
         "", "palette", "pic.pal: not a regular file"},
        {"a palette nobody may read is still asked about", "--no",
         [](const fs::path& d) { fs::permissions(d / "pic.pal", fs::perms::none); }, "", "question",
         "pic.pal exists; not replaced"},
    };
    // The old pair again, then the case's own change to the folder.
    const auto arrange = [&](const Case& c) {
        // The case before may have left a file read-only, unreadable or a pipe. Access is given
        // back before the removal, and the error_code forms ignore a file that is not there, as in
        // the first case.
        for (const char* name : {"pic.GRP", "pic.pal"}) {
            std::error_code ec;
            fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::owner_write, ec);
            fs::remove(dir_ / name, ec);
        }
        WriteFile(dir_ / "pic.GRP", oldImage);
        WriteFile(dir_ / "pic.pal", oldPalette);
        // The case's change comes last, since most of these changes act on the old files just
        // written.
        c.arrange(dir_);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arrange(c);
        const bool question = std::string(c.message) == "question";
        // The shell ignores SIGXFSZ, and an ignored signal stays ignored in the programs it
        // starts. A write past the limit then returns an error that the tool can report, instead
        // of ending it by a signal.
        EXPECT_EQ(Run(std::string("encode pic.png ") + c.flags, "/dev/null", c.runner, "trap '' XFSZ;"), question ? 3 : 1);
        EXPECT_NE(err_.find(c.line), std::string::npos) << err_;
        const std::string expected = question ? "パレットファイル「pic.pal」がすでに存在します。" : Utf8Text(c.message);
        EXPECT_EQ(err_.find(expected), std::string::npos) << "the plug-in's Japanese text under an English locale\n" << err_;
        // Under a Japanese locale the plug-in's own text comes above the tool's line.
        arrange(c);
        // This env comes after the LC_ALL that Run sets and so wins. LANGUAGE is emptied because
        // gettext would otherwise let it choose the language over LC_ALL. The case's own runner
        // follows, so env starts prlimit and prlimit starts the tool.
        EXPECT_EQ(Run(std::string("encode pic.png ") + c.flags, "/dev/null", std::string("env LC_ALL=ja_JP.UTF-8 LANGUAGE= ") + c.runner,
                      "trap '' XFSZ;"),
                  question ? 3 : 1);
        EXPECT_NE(err_.find(expected), std::string::npos) << err_;
        EXPECT_EQ(ReadFile(dir_ / "pic.GRP"), oldImage);
        struct stat st {};
        // In the pipe case the palette's place holds a FIFO, and reading that would wait for a
        // writer, so only a regular file is compared.
        if (::stat((dir_ / "pic.pal").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // One case took away every permission; the test needs to read the file again to
            // compare it.
            fs::permissions(dir_ / "pic.pal", fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(ReadFile(dir_ / "pic.pal"), oldPalette);
        }
        // The exact set of names catches any temporary or lock file left by a failed save. Run has
        // already removed its own two output files.
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir_)) left.insert(entry.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{"pic.png", "pic.GRP", "pic.pal"}));
    }
}

// Every file here breaks one rule of the row coding. decode and info must both refuse it with the
// same words and offset, and decode must leave neither the PNG nor a partial file.
TEST_F(ToolTest, MalformedGrpFilesAreDescribedAndGiveNoOutput) {
    struct Case {
        Bytes file;
        const char* words;
    };
    // A byte of 0x80 + n repeats the pixel value before it to n pixels in all, and 0xFF ends a
    // row, or the picture where a row would start. The first file has a run of three and then just
    // stops at offset 2. The second opens with a count. The third has a first row of one pixel and
    // a second, starting at offset 2, of two.
    const Case cases[] = {
        {{0x01, 0x83}, "file ends before the picture end byte 0xFF at byte offset 2"},
        {{0x85, 0xFF, 0xFF}, "run count byte at the start of a row, with no pixel value before it at byte offset 0"},
        {{0x01, 0xFF, 0x01, 0x02, 0xFF, 0xFF}, "row covers a different number of pixels than the first row at byte offset 2"},
    };
    for (const Case& c : cases) {
        WriteFile(dir_ / "bad.GRP", c.file);
        EXPECT_EQ(Run("decode bad.GRP -o bad.png"), 1);
        EXPECT_NE(err_.find(c.words), std::string::npos) << err_;
        EXPECT_FALSE(fs::exists(dir_ / "bad.png"));
        EXPECT_FALSE(fs::exists(dir_ / "bad.png.part"));
        // info has to read the whole picture to describe it, so it finds the same damage without
        // writing anything.
        EXPECT_EQ(Run("info bad.GRP"), 1);
        EXPECT_NE(err_.find(c.words), std::string::npos) << err_;
    }
}

TEST_F(ToolTest, DecodeWithoutPaletteUsesAGreyRampAndSaysSo) {
    // Two single pixels, the end of the row and the end of the picture: 2x1 with the lowest and
    // the highest index.
    WriteFile(dir_ / "lone.GRP", {0x00, 0x7F, 0xFF, 0xFF});
    // With neither -o nor a palette beside the file the run still succeeds: the output name is the
    // input's name with .png added, and the warning tells of the grey ramp.
    EXPECT_EQ(Run("decode lone.GRP"), 0) << err_;
    EXPECT_NE(err_.find("warning"), std::string::npos);
    int width, height;
    Bytes indices;
    std::vector<Colour> palette;
    ASSERT_TRUE(ReadPalettePng(dir_ / "lone.GRP.png", width, height, indices, palette));
    EXPECT_EQ(indices, (Bytes{0x00, 0x7F}));
    // The ends of the ramp: index 0 is black and index 127, the last one, is full white.
    EXPECT_EQ(palette[0], (Colour{0, 0, 0}));
    EXPECT_EQ(palette[127], (Colour{255, 255, 255}));
    // A palette the user names is a demand, not a default, so there is no fallback to grey here.
    EXPECT_EQ(Run("decode lone.GRP -p nowhere.pal"), 1) << "a named palette must exist";
}

TEST_F(ToolTest, InfoAsJsonLines) {
    WritePng(dir_ / "a.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    ASSERT_EQ(Run("encode a.png"), 0);
    // A single picture end byte is a valid picture with no rows. It brings out the values that
    // have no meaning then: ratio and index_range become null.
    WriteFile(dir_ / "b.GRP", {0xFF});
    // Two bytes are too short for a palette, so the file is named but marked invalid, and the
    // colour count is null. The run still exits 0, because the picture itself can be described.
    WriteFile(dir_ / "b.pal", {1, 2});
    ASSERT_EQ(Run("info --json a.GRP b.GRP"), 0) << err_;
    const Bytes grp = grp_test::ReferenceEncode(pixels_, 7, 5);
    // Built by hand as text, so the order of the keys and the number format are checked too. The
    // seven runs are two in the first row, one in the second, three pairs in the fourth and one in
    // the last; the other 13 pixels are literals. With 5 row ends and the picture end that is 14 +
    // 13 + 6 = 33 bytes.
    const std::string first = "{\"file\":\"a.GRP\",\"width\":7,\"height\":5,\"bytes\":" + std::to_string(grp.size()) +
                              ",\"raw_bytes\":35,\"ratio\":" + [&] {
                                  char r[16];
                                  // The ratio is GRP bytes to pixels with four decimals: 33 / 35
                                  // is printed as 0.9429.
                                  std::snprintf(r, sizeof r, "%.4f", static_cast<double>(grp.size()) / 35.0);
                                  return std::string(r);
                              }() + ",\"runs\":7,\"literals\":13,\"palette\":\"a.pal\",\"palette_valid\":true,"
                                     "\"indices_used\":5,\"index_range\":[0,4],\"colours\":5}\n";
    const std::string second = "{\"file\":\"b.GRP\",\"width\":0,\"height\":0,\"bytes\":1,\"raw_bytes\":0,\"ratio\":null,"
                               "\"runs\":0,\"literals\":0,\"palette\":\"b.pal\",\"palette_valid\":false,"
                               "\"indices_used\":0,\"index_range\":null,\"colours\":null}\n";
    // Compared as a whole: one line for each file, in the order of the command line, and nothing
    // else on standard output.
    EXPECT_EQ(out_, first + second);
}

// encode --json: one object an input, in input order, whatever became of
// it; -r names what it skips and why; info -r describes the GRP files of a tree.
TEST_F(ToolTest, EncodeJsonAndWalksSayWhatTheyDidAndSkipped) {
    fs::create_directories(dir_ / "art" / "ui");
    WritePng(dir_ / "art" / "a.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    Bytes many;  // 256 colours (300 pixels), more than 128 at 5 bits a channel
    for (int i = 0; i < 300; ++i) many.insert(many.end(), {static_cast<std::uint8_t>(i * 13), static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i)});
    WritePng(dir_ / "art" / "ui" / "many.png", 300, 1, PNG_COLOR_TYPE_RGB, 8, many);
    WriteFile(dir_ / "art" / "ui" / "broken.png", {'n', 'o'});
    WriteFile(dir_ / "art" / "notes.txt", {'h', 'i'});
    // The name ends in .png but it is a pipe, so the walk must skip it by its kind. Opening it
    // would wait for a writer that never comes.
    ASSERT_EQ(mkfifo((dir_ / "art" / "pipe.png").c_str(), 0666), 0);

    // Exit 1 comes from broken.png. Files skipped by the walk are notes, not failures.
    ASSERT_EQ(Run("encode -r art -o out"), 1) << err_;
    EXPECT_NE(out_.find("art/notes.txt: skipped: not a picture by its name (.png .gif"), std::string::npos) << out_;
    EXPECT_NE(out_.find("art/pipe.png: skipped: not a regular file"), std::string::npos) << out_;

    // The same command again into the same folder, so a.png now meets the identical pair that the
    // first run saved.
    ASSERT_EQ(Run("encode --json -r art -o out"), 1) << err_;
    std::vector<nlohmann::json> lines, notes;
    std::istringstream in(out_);
    for (std::string line; std::getline(in, line);) {
        // Results carry an "input" key and the walk's notes do not; the two kinds are sorted into
        // separate lists, so the checks do not depend on how they are interleaved.
        nlohmann::json j = nlohmann::json::parse(line);  // throws on invalid JSON
        (j.contains("input") ? lines : notes).push_back(std::move(j));
    }
    ASSERT_EQ(lines.size(), 3u) << out_;  // name order: a.png, ui/broken.png, ui/many.png
    ASSERT_EQ(notes.size(), 2u) << out_;   // what the walk did not take
    EXPECT_EQ(notes[0]["file"], "art/notes.txt");
    EXPECT_EQ(notes[1]["note"], "skipped: not a regular file");
    EXPECT_EQ(lines[0]["input"], "art/a.png");
    EXPECT_EQ(lines[0]["ok"], true);
    EXPECT_EQ(lines[0]["outputs"][0]["grp"], "out/a.GRP");
    EXPECT_EQ(lines[0]["outputs"][0]["unchanged"], true) << "saved by the run before";
    EXPECT_EQ(lines[0]["outputs"][0]["indices"], 5);
    // The error figures belong to a picture whose colours had to be reduced; a.png keeps its five,
    // so the key is absent instead of 0.
    EXPECT_FALSE(lines[0]["outputs"][0].contains("mean_error"));
    EXPECT_EQ(lines[1]["input"], "art/ui/broken.png");
    EXPECT_EQ(lines[1]["ok"], false);
    // rfind with position 0 matches at the very start only, so this is a test for a prefix;
    // whatever detail follows is left open.
    EXPECT_EQ(lines[1]["error"].get<std::string>().rfind("not a PNG, GIF, BMP, JPEG or WebP file", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2]["outputs"][0]["pal"], "out/ui/many.pal");
    EXPECT_EQ(lines[2]["outputs"][0]["indices"], 128);
    EXPECT_GT(lines[2]["outputs"][0]["mean_error"].get<double>(), 0.0);
    EXPECT_GT(lines[2]["outputs"][0]["max_error"].get<int>(), 0);
    EXPECT_EQ(lines[2]["notes"][0].get<std::string>().rfind("256 colours reduced to 128 (GRP holds 128, 5 bits a channel); mean error ", 0), 0u)
        << lines[2];
    EXPECT_EQ(err_, "") << "with --json the errors are in the objects";

    ASSERT_EQ(Run("info out"), 1);
    EXPECT_NE(err_.find("grp: out: is a directory (-r describes the GRP files in it)"), std::string::npos) << err_;
    ASSERT_EQ(Run("info -r out art"), 0) << err_;
    // Position 0 means that the description of out comes first, as out is named before art.
    EXPECT_EQ(out_.find("out/a.GRP: 7x5, "), 0u) << out_;
    EXPECT_NE(out_.find("\nout/ui/many.GRP: 300x1, "), std::string::npos) << out_;
    EXPECT_NE(err_.find("art/a.png: skipped: not a GRP file by its name (.GRP)"), std::string::npos) << err_;
    EXPECT_EQ(err_.find("a.pal"), std::string::npos) << "palette files go with their GRP files\n" << err_;
}

TEST_F(ToolTest, SampleGivesTheBytesTheDllGives) {
    // samples/title.GRP and title.pal are what the real DLL writes for
    // samples/title.bmp (the Wine end-to-end test compares with them too).
    fs::copy_file(fs::path(GRP_SAMPLES_DIR) / "title.png", dir_ / "title.png");
    // The output names follow the input, so title.png gives title.GRP and title.pal, the names of
    // the two files compared below.
    ASSERT_EQ(Run("encode title.png"), 0) << err_;
    EXPECT_EQ(ReadFile(dir_ / "title.GRP"), ReadFile(fs::path(GRP_SAMPLES_DIR) / "title.GRP"));
    EXPECT_EQ(ReadFile(dir_ / "title.pal"), ReadFile(fs::path(GRP_SAMPLES_DIR) / "title.pal"));
}

// Status 2 is kept for command lines that are themselves wrong, apart from 1 for inputs that fail;
// help that is asked for is a success.
TEST_F(ToolTest, UsageAndExitCodes) {
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_NE(out_.find("encode"), std::string::npos);
    EXPECT_EQ(Run("encode --help"), 0);
    EXPECT_NE(out_.find("--yes"), std::string::npos);
    // No command at all is a usage error, not a request for help.
    EXPECT_EQ(Run(""), 2);
    EXPECT_EQ(Run("encode --bogus x.png"), 2);
    EXPECT_NE(err_.find("--bogus"), std::string::npos) << err_;
    EXPECT_NE(err_.find("Usage:"), std::string::npos) << err_;
    // The two answers contradict each other, so the pair is refused before any file is looked at:
    // x.png does not exist and would otherwise give status 1.
    EXPECT_EQ(Run("encode --yes --no x.png"), 2);
    EXPECT_EQ(Run("frobnicate"), 2);
}

// Output that cannot be written fails the run, with a line that says so,
// for every command that writes to standard output.
TEST_F(ToolTest, AFullStandardOutputFailsTheRun) {
    fs::copy_file(fs::path(GRP_SAMPLES_DIR) / "title.png", dir_ / "title.png");
    ASSERT_EQ(Run("encode title.png"), 0) << err_;
    struct Case {
        const char* command;
        const char* line;
    };
    // /dev/full takes the open and fails each write with "No space left on device". Some lines are
    // checked without that reason. In the last case standard output is the picture's destination,
    // so the message is about that input and its output "-".
    const Case cases[] = {
        {"info title.GRP", "grp: cannot write to standard output: No space left on device"},
        {"info --json title.GRP", "grp: cannot write to standard output: No space left on device"},
        {"--version", "grp: cannot write to standard output"},
        {"--help", "grp: cannot write to standard output"},
        {"encode --help", "grp: cannot write to standard output"},
        {"encode title.png -o again/", "grp: cannot write to standard output"},
        {"decode title.GRP -o title.out.png", "grp: cannot write to standard output: No space left on device"},
        {"palette title.pal -o title.gpl", "grp: cannot write to standard output: No space left on device"},
        {"decode title.GRP -o -", "grp: title.GRP: cannot write -: No space left on device; no output"},
    };
    for (const Case& c : cases) {
        // Run's own redirections come last in its command: '#' ends it before them (err.txt is still read).
        EXPECT_EQ(Run(std::string(c.command) + " 2>err.txt >/dev/full #"), 1) << c.command;
        // The '#' also cuts off Run's redirection of standard error, so the command sends it to
        // err.txt itself for Run to pick up.
        EXPECT_NE(err_.find(c.line), std::string::npos) << c.command << ": " << err_;
    }
}

// Outputs, batches and conventions: each case sets up files, runs the real
// binary once, and checks the exit status, a line it must print and what
// is on disk afterwards.
TEST_F(ToolTest, OutputsBatchesAndConventions) {
    WritePng(dir_ / "a.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    // This pair is the reference for the whole table, and many cases use a.GRP and a.pal as their
    // input.
    ASSERT_EQ(Run("encode a.png"), 0) << err_;
    const Bytes grp = ReadFile(dir_ / "a.GRP"), pal = ReadFile(dir_ / "a.pal");
    // A lambda run on the spot, so that png can be const. It uses EXPECT because ASSERT cannot be
    // used in a function that returns a value; the size check after it stops the test when nothing
    // was decoded.
    const Bytes png = [&] {
        EXPECT_EQ(Run("decode a.GRP -o reference.png"), 0) << err_;
        return ReadFile(dir_ / "reference.png");
    }();
    ASSERT_GT(png.size(), 8u);
    const Bytes old = {'o', 'l', 'd'};
    std::vector<Colour> wide(201, Colour{1, 2, 3});  // index 200 is its last entry
    Bytes high = pixels_;
    // Index 200 is valid in an 8-bit PNG with 201 entries but lies above 127, the last index of a
    // GRP, so --exact has to refuse this picture.
    high[3] = 200;
    WritePng(dir_ / "high.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, high, wide);
    WriteFile(dir_ / "a.bmp", MakeBmp(7, 5, Bytes(35, 1), palette_, false));  // same stem as a.png, other pixels
    // Serves the symlink case as the target folder and the -p case as a palette name that is a
    // directory.
    fs::create_directory(dir_ / "real");
    std::string deep;  // 5 x 80 bytes
    // Each folder name is 79 letters, below the 255-byte limit that common file systems set for
    // one name, while the whole path goes far past 260 bytes.
    for (int k = 0; k < 5; ++k) deep += (k ? "/" : "") + std::string(79, static_cast<char>('p' + k));
    // Opened in the first case's setUp and closed in its check, so it has to live outside both
    // lambdas.
    int fifo = -1;

    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string args;
        int status;
        std::string says;  // in standard output or standard error
        std::function<void()> check;
        // Left empty, the loop below picks the input itself; the default values let most cases
        // leave out the last two fields.
        std::string input = "";   // standard input, a file here (default: a.GRP for "decode - ", else none)
        std::string runner = "";  // before the tool
    };
    // As root every file is readable: the unreadable palette is read by nobody then.
    const std::string asUser = ::getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    // What a.bmp must encode to: 35 pixels of index 1, different from a.png's picture, so a file
    // on disk shows which of the two inputs was saved.
    const Bytes bmpGrp = grp_test::ReferenceEncode(Bytes(35, 1), 7, 5);
    // The cases share one folder and run in this order, and some build on earlier ones: the
    // --palette case uses the pfifo made by the case before it, and "a folder without -r" uses the
    // tree of the -r case. Moving or removing a case can break a later one.
    const Case cases[] = {
        {"a FIFO is written, not replaced",
         [&] {
             ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
             fifo = ::open((dir_ / "fifo").c_str(), O_RDWR | O_NONBLOCK);  // a reader, so that grp's open does not block
         },
         "decode a.GRP -o fifo", 0, "a.GRP -> fifo",
         [&] {
             struct stat st {};
             // lstat shows whether the name still is the FIFO itself; a tool that wrote a
             // temporary file and renamed it over the name would have left a regular file here.
             EXPECT_TRUE(::lstat((dir_ / "fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
             // The buffer is 16 bytes longer than the picture, so extra bytes after it would be
             // read too and make the comparison fail.
             Bytes got(png.size() + 16);
             // The tool has finished, so the picture is waiting in the pipe. The descriptor does
             // not block: an empty pipe gives -1, which becomes an empty result and a failed
             // comparison, not a hang.
             const ssize_t n = ::read(fifo, got.data(), got.size());
             got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
             EXPECT_EQ(got, png);
             ::close(fifo);
         }},
        {"a symlink is followed",
         [&] {
             WriteFile(dir_ / "real" / "t.png", old);
             // A relative target counts from the link's own folder, so both links lead into real/;
             // the second leads to a file that does not exist yet.
             fs::create_symlink("real/t.png", dir_ / "link.png");
             fs::create_symlink("real/new.png", dir_ / "dangling.png");
         },
         "decode a.GRP -o link.png --yes", 0, "(replaced)",
         [&] {
             EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
             EXPECT_EQ(ReadFile(dir_ / "real" / "t.png"), png);
             // The dangling link needs no --yes, since there is nothing behind it to replace. The
             // file is created at the target and the link stays a link.
             EXPECT_EQ(Run("decode a.GRP -o dangling.png"), 0) << err_;
             EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
             EXPECT_EQ(ReadFile(dir_ / "real" / "new.png"), png);
         }},
        {"the input is refused", [] {}, "decode a.GRP -o a.GRP --yes", 1, "grp: a.GRP: the output a.GRP is this file",
         [&] { EXPECT_EQ(ReadFile(dir_ / "a.GRP"), grp); }},
        {"its palette is refused", [] {}, "decode a.GRP -o ./a.pal --yes", 1, "is its palette file",
         [&] { EXPECT_EQ(ReadFile(dir_ / "a.pal"), pal); }},
        {"a file named OUT.part is left alone", [&] { WriteFile(dir_ / "out.png.part", old); }, "decode a.GRP -o out.png", 0,
         "a.GRP -> out.png",
         [&] {
             EXPECT_EQ(ReadFile(dir_ / "out.png.part"), old);
             EXPECT_EQ(ReadFile(dir_ / "out.png"), png);
             // Any other name with out.png in it would be a temporary that the tool did not
             // remove.
             for (const auto& e : fs::directory_iterator(dir_)) {
                 const std::string name = e.path().filename().string();
                 EXPECT_TRUE(name.find("out.png") == std::string::npos || name == "out.png" || name == "out.png.part")
                     << "temporary left: " << name;
             }
         }},
        {"an existing output is kept without --yes (not a failure: 3)", [&] { WriteFile(dir_ / "kept.png", old); }, "decode a.GRP -o kept.png",
         3, "grp: a.GRP: kept.png exists; not replaced", [&] { EXPECT_EQ(ReadFile(dir_ / "kept.png"), old); }},
        {"a batch does not write one output twice", [] {}, "encode a.png a.bmp -o batch --yes", 1,
         "grp: a.bmp: this run writes batch/a.GRP from a.png",
         [&] {
             // The picture in place is that of a.png, the first input; --yes does not allow a
             // later input of the same run to replace it.
             EXPECT_EQ(ReadFile(dir_ / "batch" / "a.GRP"), grp);
             EXPECT_NE(out_.find("1 saved, 1 failed"), std::string::npos) << out_;
         }},
        {"a refused save leaves no -o folder", [] {}, "encode --exact high.png -o made/deeper", 1, "grp: high.png: ",
         [&] { EXPECT_FALSE(fs::exists(dir_ / "made")); }},
        {"--yes says in one line what it replaced", [&] { WriteFile(dir_ / "b.pal", old); fs::copy_file(dir_ / "a.png", dir_ / "b.png"); },
         "encode b.png --yes", 0, "b.png -> b.GRP + b.pal (replaced b.pal)",
         [&] { EXPECT_EQ(err_, ""); }},
        {"-q prints errors only", [&] { fs::copy_file(dir_ / "a.png", dir_ / "c.png"); }, "encode -q c.png missing.png", 1,
         "grp: missing.png: cannot open",
         [&] {
             EXPECT_EQ(out_, "");
             EXPECT_EQ(ReadFile(dir_ / "c.GRP"), grp);
         }},
        {"decode of several files into a folder", [&] { fs::copy_file(dir_ / "a.GRP", dir_ / "d.GRP"); },
         "decode a.GRP d.GRP nothing.GRP -o pngs -p a.pal", 1, "2 decoded, 1 failed",
         [&] {
             // In a folder the PNG takes the whole input name, a.GRP.png. The -p palette serves
             // every input, so d.GRP gives the same picture although it has no palette of its own.
             EXPECT_EQ(ReadFile(dir_ / "pngs" / "a.GRP.png"), png);
             EXPECT_EQ(ReadFile(dir_ / "pngs" / "d.GRP.png"), png);
         }},
        {"- is standard input and standard output", [] {}, "decode - -o - -p a.pal", 0, "- -> - (7x5)",
         [&] { EXPECT_EQ(Bytes(out_.begin(), out_.end()), png); }},
        {"a 400-byte folder is the platform's to refuse, not the DLL's 260 bytes", [] {}, "encode a.png -o " + deep, 0,
         "a.png -> " + deep + "/a.GRP + " + deep + "/a.pal",
         [&] {
             EXPECT_EQ(ReadFile(dir_ / deep / "a.GRP"), grp);
             EXPECT_EQ(Run("info " + deep + "/a.GRP"), 0) << err_;
             // info and decode have to open a path this long as well, and find the palette that
             // lies beside the image.
             EXPECT_NE(out_.find("palette " + deep + "/a.pal (valid)"), std::string::npos) << out_;
             EXPECT_EQ(Run("decode " + deep + "/a.GRP -o deep.png"), 0) << err_;
             EXPECT_EQ(err_, "") << "the palette beside it is found";
             EXPECT_EQ(ReadFile(dir_ / "deep.png"), png);
         }},
        {"-o naming a file says why", [&] { WriteFile(dir_ / "afile", old); }, "encode a.png -o afile", 1,
         "grp: a.png: cannot create the folder afile: Not a directory", [] {}},
        {"--version", [] {}, "--version", 0, "grp 1.2\n", [] {}},
        {"an unknown command is named", [] {}, "frobnicate a.GRP", 2, "grp: unknown command 'frobnicate'",
         [&] { EXPECT_NE(err_.find("Usage: grp [OPTIONS]"), std::string::npos) << err_; }},
        {"a usage error shows the command's usage", [] {}, "decode", 2, "Usage: grp decode [OPTIONS] FILE...", [] {}},
        {"-o FILE.GRP names the image, its palette beside it", [] {}, "encode a.png -o named/TITLE.GRP", 0,
         "a.png -> named/TITLE.GRP + named/TITLE.pal",
         [&] {
             EXPECT_EQ(ReadFile(dir_ / "named" / "TITLE.GRP"), grp);
             EXPECT_EQ(ReadFile(dir_ / "named" / "TITLE.pal"), pal);
             EXPECT_FALSE(fs::exists(dir_ / "named" / "a.GRP"));
         }},
        {"-o DIR/ is a folder also for one input", [] {}, "encode a.png -o slash.GRP/", 0, "a.png -> slash.GRP/a.GRP",
         [&] { EXPECT_EQ(ReadFile(dir_ / "slash.GRP" / "a.GRP"), grp); }},
        {"-o FILE.GRP takes one input", [] {}, "encode a.png high.png -o two.GRP", 2, "grp: -o two.GRP names one image file",
         [&] { EXPECT_FALSE(fs::exists(dir_ / "two.GRP")); }},
        {"- reads standard input", [] {}, "encode - -o stdin.GRP", 0, "- -> stdin.GRP + stdin.pal",
         [&] {
             EXPECT_EQ(ReadFile(dir_ / "stdin.GRP"), grp);
             EXPECT_EQ(ReadFile(dir_ / "stdin.pal"), pal);
         },
         "a.png"},
        {"- needs -o FILE.GRP", [] {}, "encode -", 1, "grp: -: standard input has no name for the GRP file", [] {}, "a.png"},
        {"-r keeps the tree, skips what is not a picture and refuses a collision before saving",
         [&] {
             fs::create_directories(dir_ / "tree" / "hires");
             fs::create_directories(dir_ / "tree" / "lores");
             fs::copy_file(dir_ / "a.png", dir_ / "tree" / "hires" / "x.png");
             fs::copy_file(dir_ / "a.png", dir_ / "tree" / "lores" / "x.png");
             // x.bmp sorts before x.png, so in lores the BMP is saved and the PNG refused, while
             // hires/x.png has a folder of its own and does not collide.
             fs::copy_file(dir_ / "a.bmp", dir_ / "tree" / "lores" / "x.bmp");
             WriteFile(dir_ / "tree" / "notes.txt", old);
         },
         "encode -r tree -o treeout", 1, "grp: tree/lores/x.png: this run writes treeout/lores/x.GRP from tree/lores/x.bmp",
         [&] {
             EXPECT_EQ(ReadFile(dir_ / "treeout" / "hires" / "x.GRP"), grp);
             EXPECT_EQ(ReadFile(dir_ / "treeout" / "lores" / "x.GRP"), bmpGrp) << "the first in name order is saved";
             EXPECT_FALSE(fs::exists(dir_ / "treeout" / "notes.GRP"));
             EXPECT_NE(out_.find("2 saved, 1 failed"), std::string::npos) << out_;
         }},
        {"a folder without -r", [] {}, "encode tree", 1, "grp: tree: is a directory",
         [&] { EXPECT_FALSE(fs::exists(dir_ / "tree.GRP")); }},
        {"a newline in a name is quoted as a shell would",
         [&] { fs::copy_file(dir_ / "a.png", dir_ / "new\nline.png"); }, "encode \"$(printf 'new\\nline.png')\"", 0,
         "'new'$'\\n''line.png' -> 'new'$'\\n''line.GRP' + 'new'$'\\n''line.pal'\n",
         [&] { EXPECT_EQ(ReadFile(dir_ / "new\nline.GRP"), grp); }},
        {"an unreadable palette says why",
         [&] {
             fs::copy_file(dir_ / "a.GRP", dir_ / "u.GRP");
             WriteFile(dir_ / "u.pal", pal);
             // The decode still succeeds here, because the palette was merely found beside the
             // image; the two cases after this name one with -p and must fail.
             fs::permissions(dir_ / "u.pal", fs::perms::none);
         },
         "decode u.GRP -o -", 0, "grp: warning: u.GRP: cannot read the palette file u.pal: Permission denied; using a grey ramp",
         [] {}, "", asUser},
        {"-p naming a folder says why", [] {}, "decode a.GRP -p real -o pf.png", 1,
         "grp: a.GRP: cannot read the palette file real: Is a directory; no output",
         [&] { EXPECT_FALSE(fs::exists(dir_ / "pf.png")); }},
        {"-p naming a FIFO says why, without waiting on it", [&] { ASSERT_EQ(::mkfifo((dir_ / "pfifo").c_str(), 0600), 0); },
         "decode a.GRP -p pfifo -o pf.png", 1, "grp: a.GRP: cannot read the palette file pfifo: not a regular file (a FIFO)",
         [&] { EXPECT_FALSE(fs::exists(dir_ / "pf.png")); }},
        {"--palette naming a FIFO says why, without waiting on it", [] {}, "encode a.png --palette pfifo -o pf/", 1,
         "grp: pfifo: cannot read the palette file: not a regular file (a FIFO); nothing written",
         [&] { EXPECT_FALSE(fs::exists(dir_ / "pf")); }},
        {"a run that writes nothing leaves no folder", [] {}, "decode - - -o outd", 1,
         "grp: -: standard input has no name for a PNG in outd", [&] { EXPECT_FALSE(fs::exists(dir_ / "outd")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs right before its own command, so it sees what the earlier cases left. An ASSERT in
        // it ends the lambda alone, and the command still runs.
        c.setUp();
        const bool fromStdin = c.args.rfind("decode - ", 0) == 0;
        // A case's own input comes first, then a.GRP for commands that decode from standard input,
        // otherwise /dev/null, so that no run can wait for a terminal.
        const std::string input = !c.input.empty() ? c.input : fromStdin ? "a.GRP" : "/dev/null";
        EXPECT_EQ(Run(c.args, input, c.runner), c.status) << out_ << err_;
        EXPECT_NE((out_ + err_).find(c.says), std::string::npos) << out_ << err_;
        // Comes after the checks of out_ and err_, because some checks call Run again and replace
        // both.
        c.check();
    }
}

TEST_F(ToolTest, InfoReadsStandardInputAndWritesAnyNameAsJson) {
    WriteFile(dir_ / "lone.GRP", {0x00, 0x7F, 0xFF, 0xFF});
    EXPECT_EQ(Run("info -", "lone.GRP"), 0) << err_;
    // The whole line is fixed: 4 bytes for 2 pixels give the ratio 2.0000, and 0 and 127 are the
    // two indices used.
    EXPECT_EQ(out_, "-: 2x1, 4 bytes (raw 2 bytes, ratio 2.0000), 0 runs, 2 literals, palette none, 2 indices used (0–127)\n");

    const std::string name = "caf\xE9.GRP";  // Latin-1, not UTF-8
    WriteFile(dir_ / name, {0x00, 0x7F, 0xFF, 0xFF});
    // Quoted for the shell, which passes the stray byte on as it is. The second file has a plain
    // name and is the counterpart without the extra key.
    EXPECT_EQ(Run("info --json '" + name + "' lone.GRP"), 0) << err_;
    std::istringstream lines(out_);
    std::string line;
    std::vector<nlohmann::json> objects;
    while (std::getline(lines, line)) objects.push_back(nlohmann::json::parse(line));  // throws on invalid JSON
    ASSERT_EQ(objects.size(), 2u) << out_;
    // JSON text has to be UTF-8, so the byte E9 is shown as U+FFFD, whose UTF-8 form is EF BF BD.
    // That loses the real name, and file_bytes gives it back.
    EXPECT_EQ(objects[0]["file"], "caf\xEF\xBF\xBD.GRP");
    const std::string hex = objects[0]["file_bytes"];  // the name's own bytes, two hex digits each
    std::string bytes;
    // Two digits at a time: "63" becomes 0x63, the letter c. The bound k + 1 keeps an odd digit at
    // the end from being read as a pair.
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) bytes += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    EXPECT_EQ(bytes, name);
    EXPECT_FALSE(objects[1].contains("file_bytes")) << "a UTF-8 name is its string alone";
    EXPECT_EQ(objects[0]["width"], 2);
    EXPECT_EQ(objects[1]["file"], "lone.GRP");
    // The summary goes to standard error, so standard output holds nothing but JSON lines.
    EXPECT_NE(err_.find("2 described, 0 failed"), std::string::npos) << err_;
}

TEST_F(ToolTest, EveryCompressionSettingGivesThePixelsBack) {
    // Rows that repeat the row above (written filtered "up") between rows that do not.
    const Bytes pixels = {1, 1, 1, 2, 3, 4, 5,  //
                          1, 1, 1, 2, 3, 4, 5,  //
                          1, 1, 1, 2, 3, 4, 5,  //
                          9, 8, 7, 7, 7, 7, 7,  //
                          9, 8, 7, 7, 7, 7, 7,  //
                          0, 0, 0, 0, 0, 0, 0};
    WriteFile(dir_ / "rows.GRP", grp_test::ReferenceEncode(pixels, 7, 6));
    // The empty entry is the tool's own default; 0 and 9 are the two ends of zlib's range.
    for (const char* level : {"", "--level 0", "--level 1", "--level 9"}) {
        // --yes is needed because every round writes the same rows.png.
        ASSERT_EQ(Run(std::string("decode rows.GRP -o rows.png --yes ") + level), 0) << level << err_;
        int width = 0, height = 0;
        Bytes indices;
        std::vector<Colour> palette;
        ASSERT_TRUE(ReadPalettePng(dir_ / "rows.png", width, height, indices, palette)) << level;
        EXPECT_EQ(width, 7);
        EXPECT_EQ(height, 6);
        EXPECT_EQ(indices, pixels) << level;
    }
    // A level out of range is a usage error with status 2, not a failed file.
    EXPECT_EQ(Run("decode rows.GRP -o rows.png --yes --level 10"), 2);
}

TEST_F(ToolTest, DecodesAPictureWiderThanLibpngsDefaultLimit) {
    Bytes row;  // one row of 1,000,001 pixels of index 0: runs of 126, then one of 65
    // 126 is the longest run that a count byte can hold: 0x80 + 126 is 0xFE, and one more would be
    // 0xFF, the end of the row. 1000001 / 126 gives 7936 full runs, or 999936 pixels.
    for (int k = 0; k < 1000001 / 126; ++k) row.insert(row.end(), {0x00, 0xFE});
    // The 65 pixels left over take the count byte 0x80 + 65 = 0xC1, followed by the end of the row
    // and the end of the picture.
    row.insert(row.end(), {0x00, static_cast<std::uint8_t>(0x80 + 1000001 % 126), 0xFF, 0xFF});
    WriteFile(dir_ / "wide.GRP", row);
    // libpng refuses widths above 1,000,000 unless the program raises its limit, and this picture
    // is one pixel wider.
    ASSERT_EQ(Run("decode wide.GRP -o wide.png"), 0) << err_;
    const Bytes png = ReadFile(dir_ / "wide.png");
    ASSERT_GT(png.size(), 24u);
    // The size is read straight from the file: 8 bytes of signature, 4 of length and 4 of type put
    // the width at offset 16 and the height at 20, both big-endian. 0x000F4241 is 1000001. No PNG
    // reader with a width limit of its own is involved.
    EXPECT_EQ((Bytes{png.begin() + 16, png.begin() + 24}), (Bytes{0x00, 0x0F, 0x42, 0x41, 0, 0, 0, 1}));  // IHDR 1000001 x 1
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang answers through __has_feature. That test has a
// level of its own, because a preprocessor without __has_feature could not parse it in one
// combined condition.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A PNG chunk: length, type, data, CRC.
void PutChunk(Bytes& file, const char* type, const Bytes& data) {
    // The length counts the data alone, not the type or the CRC, so the empty IEND chunk stores 0.
    const auto n = static_cast<std::uint32_t>(data.size());
    file.insert(file.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n)});
    // Marks where the CRC starts: it covers the type and the data but not the length in front of
    // them.
    const std::size_t start = file.size();
    // The type has to be exactly four characters; its terminating zero is not copied.
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    const uLong crc = crc32(0, &file[start], static_cast<uInt>(file.size() - start));
    // Most significant byte first, like the length.
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// The file is a few dozen bytes but claims 16384 x 16384 pixels of 4 bytes, 1 GiB once decoded,
// twice the memory allowed. The tool must report that input and still save the next one.
TEST_F(ToolTest, APngThatClaimsAHugePictureFailsCleanlyUnderAMemoryLimit) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
    Bytes big = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(big, "IHDR", {0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 6, 0, 0, 0});  // 16384 x 16384 RGBA
    // Five zero bytes, compressed, make a valid zlib stream that is far shorter than the first
    // row, which alone would need 1 + 65536 bytes.
    Bytes idat(64);
    uLongf size = static_cast<uLongf>(idat.size());
    const Bytes row(5, 0);
    ASSERT_EQ(compress(idat.data(), &size, row.data(), static_cast<uLong>(row.size())), Z_OK);
    // compress has set size to the bytes it really used; the rest of the buffer must not get into
    // the chunk.
    idat.resize(size);
    PutChunk(big, "IDAT", idat);
    PutChunk(big, "IEND", {});
    WriteFile(dir_ / "big.png", big);
    WritePng(dir_ / "good.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);

    // The real binary in a child process with 512 MiB of address space.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set in the child so that the test program keeps its own memory. It carries over
    // to the shell and then to the tool. Should the shell not start, _exit ends the child without
    // running the test framework's clean-up a second time.
    if (child == 0) {
        const rlim_t bytes = rlim_t{512} << 20;
        // The soft and the hard limit are equal, so the tool cannot raise its own limit.
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
        // exec puts the tool in the shell's place, so a signal that ends it is seen by waitpid as
        // a signal and not as an exit code made by the shell.
        const std::string command = "cd '" + dir_.string() + "' && exec '" GRP_TOOL_PATH "' encode big.png good.png >out.txt 2>err.txt";
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string err = Text("err.txt");
    // Being ended by a signal is the outcome this test is meant to rule out; it is told apart from
    // an ordinary failure, and the signal is named.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    // Two answers are accepted: running out of memory while decoding, or refusing the picture by
    // its size, with the number 16384 in the text.
    const bool says = err.find("grp: big.png: out of memory") != std::string::npos ||
                      (err.find("grp: big.png: ") != std::string::npos && err.find("16384") != std::string::npos);
    EXPECT_TRUE(says) << err;
    EXPECT_EQ(ReadFile(dir_ / "good.GRP"), grp_test::ReferenceEncode(pixels_, 7, 5)) << "the batch goes on";
}

}  // namespace

namespace {

// Batches in parallel: the same files and the same lines, in the same order,
// as one input at a time, failures included.
TEST_F(ToolTest, ParallelBatchGivesTheBytesAndTheOrderOfOneJob) {
    std::string names;
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%03d.png", i);
        names += std::string(" ") + name;
        // True for 5, 72 and 139, so three of the 200 inputs fail and 197 are saved.
        if (i % 67 == 5) {  // a few that fail, among the rest
            WriteFile(dir_ / name, {'n', 'o', 't'});
            continue;
        }
        Bytes pixels = pixels_;  // each picture its own: the input's number in base 5 across the pixels
        // The four lowest base-5 digits of i go to pixels 0, 9, 18 and 27. 199 gives 4, 4, 2, 1,
        // and four digits tell 625 pictures apart, so a result written under another input's name
        // would be noticed.
        for (int k = 0, v = i; k < 4; ++k, v /= 5) pixels[static_cast<std::size_t>(k * 9)] = static_cast<std::uint8_t>(v % 5);
        WritePng(dir_ / name, 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels, palette_);
    }
    // The single job is the reference. Its status is 1 because of the three bad inputs, and the
    // parallel run must give the same.
    ASSERT_EQ(Run("encode -j 1 -o one" + names), 1);
    const std::string outOne = out_, errOne = err_;
    ASSERT_EQ(Run("encode -j 8 -o eight" + names), 1);
    auto renamed = [](std::string text) {
        // Output folders are the one expected difference between the two texts. The loop ends
        // because the replacement does not contain "one/" itself.
        for (std::size_t at; (at = text.find("one/")) != std::string::npos;) text.replace(at, 4, "eight/");
        return text;
    };
    // Compares the whole text, so lines printed in the order in which jobs finish, not in input
    // order, would fail here.
    EXPECT_EQ(out_, renamed(outOne));
    EXPECT_EQ(err_, renamed(errOne));
    EXPECT_NE(out_.find("197 saved, 3 failed\n"), std::string::npos) << out_;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "one")) {
        ++files;
        // Goes by the files of the first folder; the count of the second, below, catches any that
        // only it has.
        EXPECT_EQ(ReadFile(dir_ / "eight" / entry.path().filename()), ReadFile(entry.path())) << entry.path();
    }
    EXPECT_EQ(files, 2u * 197);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "eight"), fs::directory_iterator()), 2 * 197);
}

// Two batches at once into one new folder, each input's name in both with
// other pictures and palettes: every pair in place is whole, one batch's or
// the other's, and nothing else is left (no lock file, no temporary).
TEST_F(ToolTest, TwoBatchesAtOnceIntoOneNewFolderLeaveWholePairsOnly) {
    constexpr int kCount = 150;
    std::vector<Colour> otherPalette = palette_;
    // Turning the blue channel round (201 becomes 54, 0 becomes 255) makes every colour differ, so
    // the palette files of the two batches cannot be equal.
    for (Colour& c : otherPalette) c.b = static_cast<std::uint8_t>(255 - c.b);
    for (const char* batch : {"a", "b"}) {
        fs::create_directory(dir_ / batch);
        for (int i = 0; i < kCount; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "p%03d.png", i);
            Bytes pixels = pixels_;
            for (int k = 0, v = i; k < 4; ++k, v /= 5) pixels[static_cast<std::size_t>(k * 9)] = static_cast<std::uint8_t>(v % 5);
            // Pixel 1 is not among those that carry the number, so this makes the picture differ
            // from the one of the same name in batch a. Image and palette then both tell which
            // batch they came from.
            if (batch[0] == 'b') pixels[1] = static_cast<std::uint8_t>((pixels[1] + 1) % 5);
            WritePng(dir_ / batch / name, 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels, batch[0] == 'a' ? palette_ : otherPalette);
        }
        // Each batch first runs alone into a folder of its own; those pairs are what the shared
        // folder is compared with.
        ASSERT_EQ(Run(std::string("encode -q -r ") + batch + " -o " + batch + "-alone/"), 0) << err_;
    }
    // How the two processes overlap changes from run to run, so the race is tried three times.
    for (int round = 0; round < 3; ++round) {
        // The folder must not exist when the two start, so that creating it is part of the race as
        // well.
        fs::remove_all(dir_ / "both");
        // One batch in name order, the other the other way round: they meet in the middle.
        std::string backwards;
        // Numbers are padded to three digits to match the names written above: 7 becomes
        // b/p007.png.
        for (int i = kCount - 1; i >= 0; --i) backwards += " b/p" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + ".png";
        const std::string tool = "'" GRP_TOOL_PATH "' encode -q --yes -j 4 ";
        // Both tools start in the background, and the shell then waits for each by its process id,
        // so a failure of either one reaches the status.
        const int status = std::system(("cd '" + dir_.string() + "' && { " + tool + "-r a -o both/ & pa=$!; " + tool +
                                        backwards + " -o both/ & pb=$!; wait $pa && wait $pb; } >out.txt 2>err.txt")
                                           .c_str());
        const Bytes err = ReadFile(dir_ / "err.txt");
        ASSERT_EQ(status, 0) << std::string(err.begin(), err.end());
        int fromA = 0, fromB = 0;
        for (int i = 0; i < kCount; ++i) {
            char stem[16];
            std::snprintf(stem, sizeof stem, "p%03d", i);
            // True only when image and palette both equal the given batch's pair. A picture from
            // one batch with the palette of the other matches neither, which is the mix this test
            // looks for.
            const auto same = [&](const char* batch) {
                return ReadFile(dir_ / "both" / (std::string(stem) + ".GRP")) ==
                           ReadFile(dir_ / (std::string(batch) + "-alone") / (std::string(stem) + ".GRP")) &&
                       ReadFile(dir_ / "both" / (std::string(stem) + ".pal")) ==
                           ReadFile(dir_ / (std::string(batch) + "-alone") / (std::string(stem) + ".pal"));
            };
            const bool a = same("a"), b = same("b");
            EXPECT_TRUE(a || b) << stem << ": a mixed pair";
            fromA += a, fromB += b;
        }
        // Printed to show how the two batches shared the names; a round where one of them won
        // everything would have tested little.
        std::printf("round %d: %d from a, %d from b\n", round, fromA, fromB);
        // Two files for each name and no more, so a lock file or a temporary left behind changes
        // the count.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "both"), fs::directory_iterator()), 2 * kCount)
            << "round " << round << ": " << fromA << " pairs from a, " << fromB << " from b";
    }
}

// The overwrite question on a terminal (a pty from `script`), in English
// and, under a Japanese locale, in Japanese, with the plug-in's own
// question above it; the answer typed decides.
TEST_F(ToolTest, TheQuestionOnATerminalInTheUsersLanguage) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GRP_CANNOT_RUN("script (util-linux) is not installed");
    // `locale -a` may spell the name ja_JP.utf8 or ja_JP.UTF-8; the pattern takes both, whatever
    // the case of the letters.
    if (std::system("locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\\?8'") != 0) GRP_CANNOT_RUN("no ja_JP.UTF-8 locale");
    WritePng(dir_ / "pic.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    const Bytes old(256, 0x22);
    struct Case {
        const char* locale;
        const char* answer;
        const char* question;
        bool replaced;
        // True for the two runs under the Japanese locale; in English the plug-in's text must not
        // show.
        bool pluginText;  // the plug-in's Japanese question above the tool's
    };
    const Case cases[] = {
        {"LC_ALL=C.UTF-8", "y", "grp: pic.pal exists; replace it? [y/N] ", true, false},
        {"LANG=ja_JP.UTF-8", "n", "grp: pic.pal は既に存在します。置き換えますか? [y/N] ", false, true},
        {"LANG=ja_JP.UTF-8", "y", "grp: pic.pal は既に存在します。置き換えますか? [y/N] ", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.answer);
        // The old palette is put back every round, since an accepted replacement in the round
        // before would leave nothing to ask about.
        WriteFile(dir_ / "pic.pal", old);
        fs::remove(dir_ / "pic.GRP");
        // The pause lets the tool reach its question before the answer is typed. `script` gives it
        // a terminal, and with -e passes on its exit status. The env call removes LC_ALL, LANGUAGE
        // and LC_MESSAGES, which would otherwise override a case that sets LANG.
        const std::string command = "cd '" + dir_.string() + "' && (sleep 0.5; printf '" + c.answer +
                                    "\\n') | script -qec \"env -u LC_ALL -u LANGUAGE -u LC_MESSAGES " + c.locale + " '" GRP_TOOL_PATH
                                    "' encode pic.png\" /dev/null >tty.txt 2>&1";
        // This is the raw wait status, which has the exit code in its second byte: exit 3 appears
        // as 3 * 256 = 768.
        ASSERT_EQ(std::system(command.c_str()), c.replaced ? 0 : 3 * 256);
        const std::string tty = Text("tty.txt");
        EXPECT_EQ(tty.find("パレットファイル「pic.pal」がすでに存在します。") != std::string::npos, c.pluginText) << tty;
        EXPECT_NE(tty.find(c.question), std::string::npos) << tty;
        // Replaced means that the file is no longer the old one; the image appears exactly when
        // the palette was replaced.
        EXPECT_EQ(ReadFile(dir_ / "pic.pal") == old, !c.replaced) << tty;
        EXPECT_EQ(fs::exists(dir_ / "pic.GRP"), c.replaced) << tty;
    }
}

}  // namespace

namespace {

// A batch longer than a second shows one progress line on a terminal's
// standard error, cleared at the end; none when standard error is a file.
// The batch is made long on any machine: its first input is a FIFO that
// gets its picture two seconds after the tool starts.
TEST_F(ToolTest, ProgressLineOnlyOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GRP_CANNOT_RUN("script (util-linux) is not installed");
    WritePng(dir_ / "a.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    fs::create_directory(dir_ / "many");
    // Twenty copies and the slow picture make the 21 that the progress line shows after its slash.
    for (int i = 0; i < 20; ++i) fs::copy_file(dir_ / "a.png", dir_ / "many" / ("s" + std::to_string(i) + ".png"));
    // The writer gives up after 20 s, so that a tool that never opens the FIFO cannot hang the test.
    const std::string slowWriter = "cd '" + dir_.string() + "' || exit 1; rm -f slow.png; mkfifo slow.png || exit 1; "
                                   "(sleep 2; timeout 20 sh -c 'cat a.png > slow.png') & ";
    // Standard output goes to /dev/null inside the terminal session, so tty.txt gets what the tool
    // writes to standard error. One job keeps the other inputs from being worked on while the
    // first one waits. The status is stored before `wait`, which would otherwise replace it.
    const std::string command = slowWriter + "script -qec \"'" GRP_TOOL_PATH
                                "' encode -j 1 slow.png -r many -o out >/dev/null\" /dev/null >tty.txt 2>&1; status=$?; wait; exit $status";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string tty = Text("tty.txt");
    // A carriage return and the code that erases to the end of the line: each update overwrites
    // the one before it.
    EXPECT_NE(tty.find("\r\033[K"), std::string::npos) << tty.substr(0, 200);
    EXPECT_NE(tty.find("/21 slow.png"), std::string::npos) << tty.substr(0, 200);
    EXPECT_TRUE(tty.ends_with("\r\033[K")) << "cleared at the end: " << tty.substr(tty.size() > 80 ? tty.size() - 80 : 0);
    EXPECT_TRUE(fs::exists(dir_ / "out" / "slow.GRP"));
    // The second run has to save everything again, as the first did, instead of meeting pairs
    // already in place.
    fs::remove_all(dir_ / "out");
    // The same slow batch, with a new FIFO and writer, but with standard error going to a file; it
    // lasts just as long, so the silence checked below does not come from a quick finish.
    const std::string toFile = slowWriter + "'" GRP_TOOL_PATH
                               "' encode -j 1 slow.png -r many -o out >/dev/null 2>err.txt; status=$?; wait; exit $status";
    ASSERT_EQ(std::system(toFile.c_str()), 0);
    EXPECT_EQ(Text("err.txt"), "") << "no progress line when standard error is not a terminal";
}

}  // namespace
