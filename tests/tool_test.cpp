// The grp tool as a user runs it: the real binary on real files.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/reference_encoder.h"

#ifndef GRP_TOOL_PATH
#error "GRP_TOOL_PATH must name the grp binary"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One palette entry. The members go in r, g, b order, which the brace initialisers throughout the
// tests depend on; MakeBmp reorders them because BMP stores blue first.
struct Colour {
    std::uint8_t r, g, b;
    // EXPECT_EQ on palette entries needs this comparison.
    bool operator==(const Colour&) const = default;
};

// A file that cannot be opened gives empty Bytes rather than an error, so a missing output shows
// up as a mismatch against non-empty expected bytes.
Bytes ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const fs::path& p, const Bytes& b) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // next Run sees the whole file.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A PNG of the given colour type; `samples` holds the rows top first.
void WritePng(const fs::path& path, int width, int height, int colorType, int bitDepth, const Bytes& samples,
              const std::vector<Colour>& palette = {}) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal assertion returns from the function it stands in, which is why this helper returns
    // void; it does not end the calling test.
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a nonzero value, which turns a write error
    // into a failed assertion. It must be set before the calls below that may fail.
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    for (const Colour& c : palette) plte.push_back({c.r, c.g, c.b});
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    png_write_info(png, info);
    // The row size comes from the data, so one helper serves every format. For a 7x5 picture, 35
    // samples give 7 bytes a row, packed 4-bit data gives 20 / 5 = 4, and RGB gives 105 / 5 = 21.
    // The height must not be zero, and all rows must be equally long.
    const std::size_t rowBytes = samples.size() / static_cast<std::size_t>(height);
    for (int y = 0; y < height; ++y) png_write_row(png, &samples[static_cast<std::size_t>(y) * rowBytes]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Reads a palette PNG back: its indices and palette.
bool ReadPalettePng(const fs::path& path, int& width, int& height, Bytes& indices, std::vector<Colour>& palette) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error in any later call lands here and becomes a false result, so a damaged PNG
    // fails the caller's assertion instead of ending the test program.
    if (setjmp(png_jmpbuf(png))) {
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    width = static_cast<int>(png_get_image_width(png, info));
    height = static_cast<int>(png_get_image_height(png, info));
    // The rows are read below with one byte per pixel into slices of exactly width bytes. Other
    // colour types or depths have a different row size, so they are refused before anything is
    // read.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || png_get_bit_depth(png, info) != 8) return false;
    indices.assign(static_cast<std::size_t>(width * height), 0);
    for (int y = 0; y < height; ++y) png_read_row(png, &indices[static_cast<std::size_t>(y * width)], nullptr);
    png_colorp plte;
    int count;
    png_get_PLTE(png, info, &plte, &count);
    palette.clear();
    for (int k = 0; k < count; ++k) palette.push_back({plte[k].red, plte[k].green, plte[k].blue});
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// An uncompressed 8-bit BMP, bottom-up or top-down.
Bytes MakeBmp(int width, int height, const Bytes& topFirst, const std::vector<Colour>& palette, bool topDown) {
    // BMP rows are padded to a multiple of four bytes: a width of 7 gives (7 + 3) & ~3 = 8. The
    // padding bytes keep the zero they were created with.
    const int stride = (width + 3) & ~3;
    // The pixels follow the 14-byte file header, the 40-byte info header and four bytes per
    // colour. Five colours put them at 14 + 40 + 20 = 74, and a 7x5 picture makes a file of 74 + 8
    // * 5 = 114 bytes.
    const auto offBits = static_cast<std::uint32_t>(14 + 40 + 4 * palette.size());
    Bytes file(offBits + static_cast<std::size_t>(stride * height), 0);
    // Copies the value in the machine's own byte order, which matches BMP only on a little-endian
    // host.
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B', file[1] = 'M';
    put32(2, static_cast<std::uint32_t>(file.size()));
    put32(10, offBits);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    // A negative height is how BMP marks rows stored top first.
    put32(22, static_cast<std::uint32_t>(topDown ? -height : height));
    file[26] = 1, file[28] = 8;
    put32(46, static_cast<std::uint32_t>(palette.size()));
    for (std::size_t k = 0; k < palette.size(); ++k) {
        // The colour table starts at 54, straight after both headers, as blue, green, red and a
        // fourth byte left at zero.
        file[54 + 4 * k] = palette[k].b, file[55 + 4 * k] = palette[k].g, file[56 + 4 * k] = palette[k].r;
    }
    for (int r = 0; r < height; ++r) {
        // In a bottom-up file of 5 rows, picture row 0 goes to stored row 4 and row 4 to stored
        // row 0.
        const int memoryRow = topDown ? r : height - 1 - r;
        std::memcpy(&file[offBits + static_cast<std::size_t>(memoryRow * stride)], &topFirst[static_cast<std::size_t>(r * width)],
                    static_cast<std::size_t>(width));
    }
    return file;
}

// The colour as it comes back after being stored with 5 bits a channel. The top five bits are kept
// and their upper bits are repeated in the low three, so that full intensity stays full: 255 and
// 248 both become 31 and then 255. The colour 17, 99, 201 becomes 16, 99, 206.
Colour FiveBit(Colour c) {
    auto widen = [](std::uint8_t v) { return static_cast<std::uint8_t>((v >> 3) << 3 | (v >> 3) >> 2); };
    return {widen(c.r), widen(c.g), widen(c.b)};
}

// Gives each test its own scratch folder, a small picture with its palette, and Run to start the
// tool there. Paths given to the tool are relative to that folder, while the tests themselves
// reach the files through dir_.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders. The folder is emptied first, since leftovers such as an old .pal file
        // would change what encode does.
        dir_ = fs::temp_directory_path() / ("grp_tool_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // 7x5 with runs, single pixels and a row ending in a run; 5 colours.
        pixels_ = {0, 0, 0, 1, 2, 2, 2,  //
                   3, 3, 3, 3, 3, 3, 3,  //
                   4, 0, 4, 0, 4, 0, 4,  //
                   1, 1, 2, 2, 3, 3, 4,  //
                   0, 1, 2, 3, 4, 4, 4};
        // The last colour has low bits that 5-bit storage drops, so the round trip checks the
        // rounding as well as the order.
        palette_ = {{255, 255, 255}, {248, 0, 0}, {0, 248, 0}, {0, 0, 248}, {17, 99, 201}};
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs grp with `args` in the scratch folder; stdin from /dev/null.
    int Run(const std::string& args) {
        // The redirections belong to the tool, which starts after the cd, so both text files land
        // in the scratch folder. The arguments reach the shell unquoted and are split at spaces;
        // names with spaces or shell characters need their own quotes.
        const std::string command = "cd '" + dir_.string() + "' && LC_ALL=C.UTF-8 '" GRP_TOOL_PATH "' " + args +
                                    " </dev/null >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        out_ = Text("out.txt");
        err_ = Text("err.txt");
        // The captured text is deleted once read, so the folder holds only what the test and the
        // tool put there.
        fs::remove(dir_ / "out.txt");
        fs::remove(dir_ / "err.txt");
        // A tool killed by a signal gives -1, which matches none of the exit codes the tests
        // expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Text(const char* name) {
        const Bytes b = ReadFile(dir_ / name);
        return std::string(b.begin(), b.end());
    }

    // Encodes `input`, checks the GRP's bytes, decodes it to PNG and checks
    // the indices and the 5-bit palette.
    void ExpectRoundTrip(const std::string& input, const Bytes& expectedIndices) {
        ASSERT_EQ(Run("encode " + input), 0) << err_;
        const std::string stem = fs::path(input).stem().string();
        EXPECT_EQ(ReadFile(dir_ / (stem + ".GRP")), grp_test::ReferenceEncode(expectedIndices, 7, 5)) << input;
        // The .out.png name keeps the decoded picture from overwriting an input such as pal8.png.
        // No palette is named, so the colours checked below show that decode finds the one encode
        // wrote.
        ASSERT_EQ(Run("decode " + stem + ".GRP -o " + stem + ".out.png"), 0) << err_;
        int width = 0, height = 0;
        Bytes indices;
        std::vector<Colour> palette;
        ASSERT_TRUE(ReadPalettePng(dir_ / (stem + ".out.png"), width, height, indices, palette)) << input;
        EXPECT_EQ(width, 7);
        EXPECT_EQ(height, 5);
        EXPECT_EQ(indices, expectedIndices) << input;
        // The decoded palette has 128 entries however few colours the input had; only the entries
        // the input defined are compared.
        ASSERT_EQ(palette.size(), 128u);
        for (std::size_t k = 0; k < palette_.size(); ++k) EXPECT_EQ(palette[k], FiveBit(palette_[k])) << input << " colour " << k;
    }

    fs::path dir_;
    Bytes pixels_;
    std::vector<Colour> palette_;
    // Output of the latest Run only; each call replaces both, so check them before running the
    // tool again.
    std::string out_, err_;
};

TEST_F(ToolTest, EveryInputKindRoundTrips) {
    WritePng(dir_ / "pal8.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    ExpectRoundTrip("pal8.png", pixels_);

    Bytes packed;  // 4-bit: two indices a byte, rows padded to whole bytes
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; x += 2) {
            const std::uint8_t hi = pixels_[static_cast<std::size_t>(y * 7 + x)];
            // With 7 pixels a row, the last byte has no second pixel and its low half is zero. The
            // first row 0, 0, 0, 1, 2, 2, 2 packs to 00 01 22 20.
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
        rgba.insert(rgba.end(), {c.r, c.g, c.b, 255});
    }
    WritePng(dir_ / "rgb.png", 7, 5, PNG_COLOR_TYPE_RGB, 8, rgb);
    ExpectRoundTrip("rgb.png", pixels_);
    WritePng(dir_ / "rgba.png", 7, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
    ExpectRoundTrip("rgba.png", pixels_);

    WriteFile(dir_ / "up.bmp", MakeBmp(7, 5, pixels_, palette_, false));
    ExpectRoundTrip("up.bmp", pixels_);
    WriteFile(dir_ / "down.bmp", MakeBmp(7, 5, pixels_, palette_, true));
    ExpectRoundTrip("down.bmp", pixels_);
}

TEST_F(ToolTest, RefusesWhatItCannotSaveAndGoesOnWithTheRest) {
    WritePng(dir_ / "good.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    // Both pixels have the same colour and differ only in alpha, so exactly one is counted as not
    // opaque.
    WritePng(dir_ / "clear.png", 2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, Bytes{1, 2, 3, 255, 1, 2, 3, 0});
    Bytes many;  // 129 distinct colours
    for (int i = 0; i < 129; ++i) many.insert(many.end(), {static_cast<std::uint8_t>(i), 0, 0});
    WritePng(dir_ / "many.png", 129, 1, PNG_COLOR_TYPE_RGB, 8, many);
    WriteFile(dir_ / "text.png", {'h', 'e', 'l', 'l', 'o'});
    Bytes cut = ReadFile(dir_ / "good.png");  // a PNG that ends inside its pixels
    // The closing chunk takes 12 bytes and the checksum of the pixel data 4, so cutting 20 also
    // removes the last 4 bytes of compressed pixels.
    cut.resize(cut.size() - 20);
    WriteFile(dir_ / "cut.png", cut);

    // The good file comes last, so its output proves that the failures before it did not stop the
    // run. One failed input is enough for exit code 1. The tool itself has to create the out
    // folder.
    EXPECT_EQ(Run("encode clear.png many.png text.png missing.png cut.png good.png -o out"), 1);
    EXPECT_NE(err_.find("grp: cut.png: damaged PNG"), std::string::npos) << err_;
    EXPECT_NE(err_.find("grp: clear.png: 1 pixel is not opaque and GRP has no transparency: use --background '#RRGGBB'"),
              std::string::npos) << err_;
    EXPECT_NE(err_.find("grp: many.png: 129 colours; GRP holds 128: use --colors 128"), std::string::npos) << err_;
    EXPECT_NE(err_.find("grp: text.png: not a PNG, GIF or BMP file"), std::string::npos) << err_;
    EXPECT_NE(err_.find("grp: missing.png: cannot open"), std::string::npos) << err_;
    EXPECT_EQ(ReadFile(dir_ / "out" / "good.GRP"), grp_test::ReferenceEncode(pixels_, 7, 5));
    EXPECT_EQ(ReadFile(dir_ / "out" / "good.pal").size(), 256u);
    // A refused input must leave neither half of the GRP and palette pair behind.
    for (const char* name : {"clear", "many", "text", "missing", "cut"}) {
        EXPECT_FALSE(fs::exists(dir_ / "out" / (std::string(name) + ".GRP"))) << name;
        EXPECT_FALSE(fs::exists(dir_ / "out" / (std::string(name) + ".pal"))) << name;
    }
}

TEST_F(ToolTest, ExistingPaletteIsKeptUnlessYes) {
    WritePng(dir_ / "pic.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    WriteFile(dir_ / "pic.pal", {1, 2, 3});
    // Both rounds must leave the folder as it was, because the second round and the --yes run
    // below start from the same files. The missing GRP shows that a refusal over the palette stops
    // the picture from being written too.
    for (const char* flags : {"--no", ""}) {  // without a terminal the answer is No too
        EXPECT_EQ(Run(std::string("encode pic.png ") + flags), 1) << flags;
        EXPECT_NE(err_.find("パレットファイル「pic.pal」がすでに存在します。"), std::string::npos) << err_;
        EXPECT_EQ(ReadFile(dir_ / "pic.pal"), (Bytes{1, 2, 3}));
        EXPECT_FALSE(fs::exists(dir_ / "pic.GRP"));
    }
    EXPECT_EQ(Run("encode pic.png --yes"), 0) << err_;
    EXPECT_EQ(ReadFile(dir_ / "pic.pal").size(), 256u);
    EXPECT_TRUE(fs::exists(dir_ / "pic.GRP"));
}

TEST_F(ToolTest, MalformedGrpFilesAreDescribedAndGiveNoOutput) {
    struct Case {
        Bytes file;
        const char* words;
    };
    // In the first case the offset equals the file length, 2, where the next byte should have
    // been. In the third, 0x01 and 0xFF form a row of one pixel, then 0x01 0x02 form a row of two;
    // the offset 2 is where that second row starts, not where it goes wrong.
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
        // A failed decode must not leave a partly written file under its temporary name either.
        EXPECT_FALSE(fs::exists(dir_ / "bad.png.part"));
        EXPECT_EQ(Run("info bad.GRP"), 1);
        EXPECT_NE(err_.find(c.words), std::string::npos) << err_;
    }
}

TEST_F(ToolTest, DecodeWithoutPaletteUsesAGreyRampAndSaysSo) {
    // One row of two pixels: 0x00 and 0x7F are the lowest and highest indices, the first 0xFF ends
    // the row and the second ends the picture. They match the two ends of the ramp checked below,
    // entries 0 and 127.
    WriteFile(dir_ / "lone.GRP", {0x00, 0x7F, 0xFF, 0xFF});
    EXPECT_EQ(Run("decode lone.GRP"), 0) << err_;
    EXPECT_NE(err_.find("warning"), std::string::npos);
    int width, height;
    Bytes indices;
    std::vector<Colour> palette;
    // Without -o, .png is added to the whole input name, so lone.GRP becomes lone.GRP.png.
    ASSERT_TRUE(ReadPalettePng(dir_ / "lone.GRP.png", width, height, indices, palette));
    EXPECT_EQ(indices, (Bytes{0x00, 0x7F}));
    EXPECT_EQ(palette[0], (Colour{0, 0, 0}));
    EXPECT_EQ(palette[127], (Colour{255, 255, 255}));
    // The grey ramp stands in only when no palette was asked for; a palette named with -p that
    // cannot be found is an error.
    EXPECT_EQ(Run("decode lone.GRP -p nowhere.pal"), 1) << "a named palette must exist";
}

TEST_F(ToolTest, InfoAsJsonLines) {
    WritePng(dir_ / "a.png", 7, 5, PNG_COLOR_TYPE_PALETTE, 8, pixels_, palette_);
    ASSERT_EQ(Run("encode a.png"), 0);
    // A lone picture end byte is a valid picture with no rows. Its raw size is 0, so the ratio has
    // to be null rather than a division by zero. The two-byte palette is reported as invalid, yet
    // info still exits with 0.
    WriteFile(dir_ / "b.GRP", {0xFF});
    WriteFile(dir_ / "b.pal", {1, 2});
    ASSERT_EQ(Run("info --json a.GRP b.GRP"), 0) << err_;
    const Bytes grp = grp_test::ReferenceEncode(pixels_, 7, 5);
    const std::string first = "{\"file\":\"a.GRP\",\"width\":7,\"height\":5,\"bytes\":" + std::to_string(grp.size()) +
                              ",\"raw_bytes\":35,\"ratio\":" + [&] {
                                  char r[16];
                                  std::snprintf(r, sizeof r, "%.4f", static_cast<double>(grp.size()) / 35.0);
                                  // Counts by row for the fixture picture: runs 2 + 1 + 0 + 3 + 1
                                  // = 7 and literals 1 + 0 + 7 + 1 + 4 = 13. Two equal pixels
                                  // already count as a run, as the fourth row shows.
                                  return std::string(r);
                              }() + ",\"runs\":7,\"literals\":13,\"palette\":\"a.pal\",\"palette_valid\":true}\n";
    const std::string second = "{\"file\":\"b.GRP\",\"width\":0,\"height\":0,\"bytes\":1,\"raw_bytes\":0,\"ratio\":null,"
                               "\"runs\":0,\"literals\":0,\"palette\":\"b.pal\",\"palette_valid\":false}\n";
    // The whole output is compared, so key order, number format and the order of the files are all
    // part of what is checked.
    EXPECT_EQ(out_, first + second);
}

TEST_F(ToolTest, SampleGivesTheBytesTheDllGives) {
    // samples/title.GRP and title.pal are what the real DLL writes for
    // samples/title.bmp (the Wine end-to-end test compares with them too).
    fs::copy_file(fs::path(GRP_SAMPLES_DIR) / "title.png", dir_ / "title.png");
    // Encoding a copy keeps the new GRP and palette in the scratch folder, away from the reference
    // files they are compared with.
    ASSERT_EQ(Run("encode title.png"), 0) << err_;
    EXPECT_EQ(ReadFile(dir_ / "title.GRP"), ReadFile(fs::path(GRP_SAMPLES_DIR) / "title.GRP"));
    EXPECT_EQ(ReadFile(dir_ / "title.pal"), ReadFile(fs::path(GRP_SAMPLES_DIR) / "title.pal"));
}

// Exit code 2 means the command line was wrong, while 1 in the other tests means a file failed.
// x.png does not exist here, so getting 2 shows that the options are rejected before the missing
// file decides the result.
TEST_F(ToolTest, UsageAndExitCodes) {
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_NE(out_.find("encode"), std::string::npos);
    EXPECT_EQ(Run("encode --help"), 0);
    EXPECT_NE(out_.find("--yes"), std::string::npos);
    EXPECT_EQ(Run(""), 2);
    EXPECT_EQ(Run("encode --bogus x.png"), 2);
    EXPECT_NE(err_.find("--bogus"), std::string::npos) << err_;
    EXPECT_NE(err_.find("Usage:"), std::string::npos) << err_;
    EXPECT_EQ(Run("encode --yes --no x.png"), 2);
    EXPECT_EQ(Run("frobnicate"), 2);
}

}  // namespace
