// The reader table in-process: each format is told by its first bytes only
// (both GIF versions, RIFF with WEBP at byte 8, no signature cut short), a
// file that is no more than its signature is refused with a reason, a
// GIF87a picture is read, and the inputs that once crashed a reader each
// give what they give now.
#include "imageio/input_formats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "palettes/palette_formats.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

const char* FormatOf(const Bytes& bytes) {
    const grp_tool::InputFormat* format = grp_tool::FindInputFormat(bytes.data(), bytes.size());
    return format == nullptr ? "none" : format->name.data();
}

TEST(InputFormats, EachFormatIsToldByItsSignature) {
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string_view format;  // "none": no reader takes it
    };
    const Case cases[] = {
        {"PNG", Of("\x89PNG\r\n\x1A\n"sv), "PNG"},
        {"PNG cut short", Of("\x89PNG\r\n\x1A"sv), "none"},
        {"GIF87a", Of("GIF87a"), "GIF"},
        {"GIF89a", Of("GIF89a"), "GIF"},
        {"GIF88a", Of("GIF88a"), "none"},
        {"GIF8 cut short", Of("GIF8"), "none"},
        {"BMP", Of("BM"), "BMP"},
        {"B alone", Of("B"), "none"},
        {"JPEG", Of("\xFF\xD8\xFF"sv), "JPEG"},
        {"JPEG cut short", Of("\xFF\xD8"sv), "none"},
        {"RIFF WEBP", Of("RIFF\x10\0\0\0WEBP"sv), "WebP"},
        {"RIFF WAVE", Of("RIFF\x10\0\0\0WAVE"sv), "none"},
        {"RIFF, WEBP cut short", Of("RIFF\x10\0\0\0WEB"sv), "none"},
        {"RIFF alone", Of("RIFF"), "none"},
        {"WEBP without RIFF", Of("RIFX\x10\0\0\0WEBP"sv), "none"},
        {"empty", {}, "none"},
        {"a GRP file", {0x01, 0x83, 0xFF, 0xFF}, "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatOf(c.bytes), c.format) << c.name;
}

TEST(InputFormats, ASignatureAloneIsRefusedWithAReason) {
    using namespace std::string_view_literals;
    for (const Bytes& bytes : {Of("\x89PNG\r\n\x1A\n"sv), Of("GIF87a"), Of("GIF89a"), Of("BM"), Of("\xFF\xD8\xFF"sv),
                               Of("RIFF\x04\0\0\0WEBP"sv)}) {
        SCOPED_TRACE(FormatOf(bytes));
        grp_tool::Picture picture;
        std::string error;
        EXPECT_FALSE(grp_tool::ReadPictureBytes(bytes.data(), bytes.size(), {}, picture, error));
        EXPECT_FALSE(error.empty());
        std::vector<grp_tool::Picture> frames;
        error.clear();
        EXPECT_FALSE(grp_tool::ReadFrameBytes(bytes.data(), bytes.size(), {}, frames, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(InputFormats, ReadsAGif87aPicture) {
    // 2 x 1, a colour table of two (red, blue), pixels 1 0; LZW with codes of
    // 3 bits: clear (4), 1, 0, end (5).
    const Bytes gif = {'G', 'I', 'F', '8', '7', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF,
                       0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0x02, 0x02, 0x0C, 0x0A, 0x00, 0x3B};
    grp_tool::Picture picture;
    std::string error;
    ASSERT_TRUE(grp_tool::ReadPictureBytes(gif.data(), gif.size(), {}, picture, error)) << error;
    EXPECT_EQ(picture.width, 2);
    EXPECT_EQ(picture.height, 1);
    ASSERT_TRUE(picture.indexed);
    const std::uint8_t* row = picture.Row(0);
    ASSERT_GE(picture.palette.size(), 2u);
    EXPECT_EQ(picture.palette[row[0]], (grp_tool::Rgba{0, 0, 255, 255}));
    EXPECT_EQ(picture.palette[row[1]], (grp_tool::Rgba{255, 0, 0, 255}));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The inputs that once crashed a reader (fuzz/crashers/), each by name with
// what it gives now: a refusal with its reason, or the whole frames before
// the damage with a note that says so.
TEST(Crashers, EachGivesWhatItGivesNow) {
    struct Case {
        const char* file;
        const char* error;    // the refusal; "" when it is read
        std::size_t frames;   // read as an animation: the frames kept
        const char* note;     // on the last frame kept
        const char* picture;  // read as one picture: the refusal, "" when it is read
    };
    const char* damagedAfterOne = "the file is damaged after frame 1; the 1 frames before are whole";
    const Case cases[] = {
        {"bmp_alpha_masks_past_a_52_byte_header.bmp", "damaged BMP: shorter than its headers", 0, "",
         "damaged BMP: shorter than its headers"},
        {"gif_frames_beyond_the_whole_ones_a.gif", "", 1, damagedAfterOne, "GIF whose first frame is 0x1: no picture to save"},
        {"gif_frames_beyond_the_whole_ones_b.gif", "", 1, damagedAfterOne, ""},
        {"gif_frames_beyond_the_whole_ones_c.gif", "", 1, damagedAfterOne, "GIF whose first frame is 0x1: no picture to save"},
        {"gif_frames_beyond_the_whole_ones_d.gif", "", 1, damagedAfterOne, "damaged GIF: its first frame has no colour table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = ReadFile(std::string(GRP_CRASHERS_DIR) + "/imageio/" + c.file);
        std::string error;
        std::vector<grp_tool::Picture> frames;
        const bool read = grp_tool::ReadFrameBytes(bytes.data(), bytes.size(), {}, frames, error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(read, *c.error == '\0');
        if (read) {
            ASSERT_EQ(frames.size(), c.frames);
            ASSERT_FALSE(frames.back().notes.empty());
            EXPECT_EQ(frames.back().notes.back(), c.note);
        }
        grp_tool::Picture picture;
        error.clear();
        EXPECT_EQ(grp_tool::ReadPictureBytes(bytes.data(), bytes.size(), {}, picture, error), *c.picture == '\0');
        EXPECT_EQ(error, c.picture);
    }
}

TEST(Crashers, APaletteOfNoColoursIsRefused) {
    const Bytes bytes = ReadFile(std::string(GRP_CRASHERS_DIR) + "/palettes/gimp_palette_of_no_colours.gpl");
    grp_palettes::ReadPalette palette;
    std::string error;
    EXPECT_FALSE(grp_palettes::ReadPaletteBytes(bytes.data(), bytes.size(), palette, error));
    EXPECT_EQ(error, "a GIMP palette with no colours");
}

}  // namespace
