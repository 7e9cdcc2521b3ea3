// The gdk-pixbuf loader through gdk-pixbuf's own API, with a private
// loaders cache and MIME database (desktop_env.sh): the colours are held to
// `grp decode`'s PNG as gdk-pixbuf's PNG loader reads it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "desktop/pixbuf/open_file_name.h"
#include "grp/palette.h"
#include "tests/support/files.h"

namespace {

using grp_test::Bytes;
using grp_test::ReadFile;
using grp_test::WriteFile;
namespace fs = std::filesystem;

// Loads GRP files through gdk-pixbuf and compares pixels, options and error texts with what the
// grp tool and the decoder give. For each test the fixture has the tool encode a sample PNG, and
// the tests write those bytes under the names they need. A load by file name can find the palette
// file beside the picture, while a load from bytes has no name and must come out grey. main sets
// the environment before gdk-pixbuf is first used, as the module and MIME lookups depend on it.
std::string Quoted(const fs::path& p) {
    std::string out = "'";
    // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
    // quote and opens it again: a'b becomes 'a'\''b'.
    for (const char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool Grp(const std::string& arguments) {
    // The tool's output is dropped, so a failure shows only as false; a tool the shell cannot
    // start gives false as well.
    return std::system((std::string(GRP_TOOL_PATH) + " " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// The pixels as RGB bytes, rows packed, without alpha.
Bytes Rgb(GdkPixbuf* pixbuf) {
    Bytes out;
    // Rows may be padded, so the stride is asked for and not computed from the width. Two images
    // with different padding or an alpha channel still compare equal by their colours.
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x)
            for (int c = 0; c < 3; ++c) out.push_back(pixels[y * stride + x * channels + c]);
    return out;
}

// Deleter that lets a unique_ptr own one GObject reference.
struct Unref {
    void operator()(gpointer p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

class PixbufLoader : public grp_test::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // A fatal failure here keeps the test body from running, so no test works with empty
        // sample bytes.
        ASSERT_TRUE(Grp("encode -q -o " + Quoted(dir_ / "expected") + " " + Quoted(fs::path(GRP_SAMPLES_DIR) / "title.png")));
        grp_ = ReadFile(dir_ / "expected" / "title.GRP");
        pal_ = ReadFile(dir_ / "expected" / "title.pal");
        // No nopal.pal is ever written beside it, which makes this the file whose decoding gives
        // the grey reference.
        WriteFile(dir_ / "nopal.grp", grp_);
    }

    // `grp decode`'s PNG of `file` (grey without a palette file), through gdk-pixbuf's PNG loader.
    Bytes Decoded(const fs::path& file) {
        const fs::path png = dir_ / "decoded.png";
        // Without this, a failed decode would leave the picture of an earlier call to be compared.
        fs::remove(png);
        EXPECT_TRUE(Grp("decode -q --yes " + Quoted(file) + " -o " + Quoted(png)));
        Pixbuf pixbuf(gdk_pixbuf_new_from_file(png.c_str(), nullptr));
        // Empty bytes on failure make the caller's comparison fail where a null pixbuf would
        // crash.
        return pixbuf ? Rgb(pixbuf.get()) : Bytes{};
    }

    // The file fed to a GdkPixbufLoader in chunks of `chunk` bytes, as
    // viewers and the thumbnailer load: bytes only, no name.
    Pixbuf LoadIncrementally(const Bytes& bytes, std::size_t chunk, GError** error) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-grp", error);
        if (loader == nullptr) return nullptr;
        bool ok = true;
        // Stops at the first refused chunk. The last one may be shorter: 10 bytes in chunks of 4
        // go as 4, 4 and 2.
        for (std::size_t at = 0; ok && at < bytes.size(); at += chunk)
            ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(chunk, bytes.size() - at), error);
        // A loader has to be closed before its last reference goes, also after a failed write, so
        // the close stands before `&& ok`. It gets `error` only when no write has failed, because
        // a GError that is already set must not be set again.
        ok = gdk_pixbuf_loader_close(loader, ok ? error : nullptr) && ok;
        GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        // The loader owns the pixbuf it returns; without a reference of our own it would go with
        // the loader on the next line.
        if (pixbuf != nullptr) g_object_ref(pixbuf);
        g_object_unref(loader);
        return Pixbuf(pixbuf);
    }

    Bytes grp_, pal_;
};

TEST_F(PixbufLoader, FromAFileWithItsPaletteAsTheToolDecodes) {
    struct Case {
        const char* what;
        std::string name, palette;
        Bytes paletteBytes;
        std::string option;  // the pixbuf's option "palette"; %s is the folder
    };
    // Files of earlier cases stay in the folder, so each case has a base name of its own; a shared
    // one could pick up another case's palette.
    const std::vector<Case> cases = {
        {"with its palette", "title.GRP", "title.pal", pal_, "%s/title.pal"},
        {"lower case", "lower.grp", "lower.pal", pal_, "%s/lower.pal"},
        {"a Japanese name", "タイトル.GRP", "タイトル.pal", pal_, "%s/タイトル.pal"},
        {"no palette file", "nopal.grp", "", {}, "grey ramp: no palette file %s/nopal.pal"},
        {"a palette of 300 bytes", "long.grp", "long.pal", Bytes(300, 0x33), "grey ramp: %s/long.pal is not a 256-byte palette file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir_ / c.name, grp_);
        if (!c.palette.empty()) WriteFile(dir_ / c.palette, c.paletteBytes);
        GError* error = nullptr;
        Pixbuf pixbuf(gdk_pixbuf_new_from_file((dir_ / c.name).c_str(), &error));
        ASSERT_TRUE(pixbuf) << (error ? error->message : "no error");
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 160);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 120);
        EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
        EXPECT_TRUE(Rgb(pixbuf.get()) == Decoded(dir_ / c.name)) << "colours differ from grp decode's";
        std::string option = c.option;
        option.replace(option.find("%s"), 2, dir_.string());
        // Null when the loader set no such option; it is compared as "" so that the test reports a
        // mismatch.
        const char* got = gdk_pixbuf_get_option(pixbuf.get(), "palette");
        EXPECT_EQ(got ? got : "", option);
    }
}

TEST_F(PixbufLoader, ThroughALinkThePaletteIsTheLinkedFilesOwn) {
    fs::create_directories(dir_ / "art");
    WriteFile(dir_ / "art" / "title.GRP", grp_);
    WriteFile(dir_ / "art" / "title.pal", pal_);
    // There is no link.pal beside the link, so the palette can only be found by following the link
    // to its target's folder.
    fs::create_symlink(dir_ / "art" / "title.GRP", dir_ / "link.grp");
    Pixbuf pixbuf(gdk_pixbuf_new_from_file((dir_ / "link.grp").c_str(), nullptr));
    ASSERT_TRUE(pixbuf);
    EXPECT_EQ(std::string(gdk_pixbuf_get_option(pixbuf.get(), "palette")), (dir_ / "art" / "title.pal").string());
    EXPECT_TRUE(Rgb(pixbuf.get()) == Decoded(dir_ / "art" / "title.GRP"));
}

// The name the whole-file load takes its palette by: only one that names
// the open file itself.
TEST_F(PixbufLoader, AnOpenFilesNameOnlyWhileItNamesThatFile) {
    struct Case {
        const char* what;
        // A plain function pointer: the lambdas below capture nothing and get the folder as an
        // argument.
        void (*meanwhile)(const fs::path& dir);  // done while the file is open
        std::string name;                        // what is told, "" for none
    };
    const std::vector<Case> cases = {
        {"as opened", [](const fs::path&) {}, "a.grp"},
        {"renamed", [](const fs::path& d) { fs::rename(d / "a.grp", d / "b.grp"); }, "b.grp"},
        {"removed", [](const fs::path& d) { fs::remove(d / "a.grp"); }, ""},
        {"removed, another file made in its place",
         [](const fs::path& d) {
             fs::remove(d / "a.grp");
             // The old name exists again but belongs to a different file. The open descriptor
             // keeps the first file alive, so the two cannot be mistaken for one by a reused inode
             // number.
             WriteFile(d / "a.grp", {0x01, 0xFF, 0xFF});
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, such as the b.grp of the rename.
        fs::remove_all(dir_ / "open");
        fs::create_directories(dir_ / "open");
        WriteFile(dir_ / "open" / "a.grp", grp_);
        const int fd = ::open((dir_ / "open" / "a.grp").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        c.meanwhile(dir_ / "open");
        EXPECT_EQ(grp_desktop::NameOfOpenFile(fd), c.name.empty() ? std::string() : (dir_ / "open" / c.name).string());
        ::close(fd);
    }
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // A pipe is a valid descriptor without a path in the file system.
    EXPECT_EQ(grp_desktop::NameOfOpenFile(ends[0]), "");
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(grp_desktop::NameOfOpenFile(-1), "");
}

TEST_F(PixbufLoader, IncrementalLoadsKnowNoNameAndAreGrey) {
    WriteFile(dir_ / "title.GRP", grp_);
    // The palette lies right beside the picture, so a grey result shows that it was not looked up.
    WriteFile(dir_ / "title.pal", pal_);
    const Bytes grey = Decoded(dir_ / "nopal.grp");
    // Chunks of 1 and 7 bytes split runs and rows between writes; the last size hands over the
    // whole file at once.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, grp_.size()}) {
        SCOPED_TRACE(chunk);
        GError* error = nullptr;
        Pixbuf pixbuf = LoadIncrementally(grp_, chunk, &error);
        ASSERT_TRUE(pixbuf) << (error ? error->message : "no error");
        EXPECT_TRUE(Rgb(pixbuf.get()) == grey);
        EXPECT_EQ(std::string(gdk_pixbuf_get_option(pixbuf.get(), "palette")),
                  "grey ramp: the reader was given no file name");
    }
    // A scaled load goes through the loader too, as the thumbnailer's does.
    Pixbuf scaled(gdk_pixbuf_new_from_file_at_scale((dir_ / "title.GRP").c_str(), 160, 120, TRUE, nullptr));
    ASSERT_TRUE(scaled);
    // 160 x 120 is the picture's own size, so no scaling blends the colours and they can be
    // compared exactly.
    EXPECT_TRUE(Rgb(scaled.get()) == grey);
    // The size alone.
    gint width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info((dir_ / "title.GRP").c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    // The name is a copy to be freed; the format itself belongs to gdk-pixbuf and is not.
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "grp");
    g_free(name);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
}

TEST_F(PixbufLoader, TheSizeAloneAllocatesNoPicture) {
    // 65536 x 16384 pixels in runs of index 0: 17 MB of file, 3 GiB of RGB.
    Bytes row;
    // A count byte is 0x80 plus the run length, so 0xFE is 126 pixels and 520 runs make 65520. The
    // 0x90 below adds 16 to reach 65536, and 0xFF ends the row.
    for (int run = 0; run < 520; ++run) row.insert(row.end(), {0x00, 0xFE});
    row.insert(row.end(), {0x00, 0x90, 0xFF});
    Bytes file;
    for (int r = 0; r < 16384; ++r) file.insert(file.end(), row.begin(), row.end());
    // A second 0xFF after the last row's own ends the picture.
    file.push_back(0xFF);
    WriteFile(dir_ / "huge.grp", file);
    gint width = 0, height = 0;
    ASSERT_NE(gdk_pixbuf_get_file_info((dir_ / "huge.grp").c_str(), &width, &height), nullptr);
    EXPECT_EQ(width, 65536);
    EXPECT_EQ(height, 16384);
}

TEST_F(PixbufLoader, DamagedFilesAreErrorsWithTheDecodersWords) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string words;
    };
    // The offsets count from 0. In the second case the row ends at offset 2 and the file stops
    // where offset 3 should hold the picture end; in the third the picture ends at offset 2, so
    // the extra byte is at 3. A lone 0xFF ends the picture before any row.
    const std::vector<Case> cases = {
        {"a run of one pixel", {0x05, 0x81, 0xFF, 0xFF},
         "not a valid GRP image: run of one pixel (count byte 0x81); a single pixel is stored as a literal at byte offset 1"},
        {"no picture end", {0x01, 0x02, 0xFF},
         "not a valid GRP image: file ends before the picture end byte 0xFF at byte offset 3"},
        {"bytes after the end", {0x01, 0xFF, 0xFF, 0x00}, "not a valid GRP image: bytes after the picture end byte 0xFF at byte offset 3"},
        {"no pixels", {0xFF}, "a picture of 0x0 pixels; an image needs at least one pixel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir_ / "bad.grp", c.bytes);
        GError* error = nullptr;
        EXPECT_FALSE(Pixbuf(gdk_pixbuf_new_from_file((dir_ / "bad.grp").c_str(), &error)));
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE));
        // gdk-pixbuf puts the file's name in front.
        const std::string message = error->message;
        // Compares only the tail, as long as the expected words. The min keeps the start at 0 when
        // the message is shorter than they are.
        EXPECT_EQ(message.substr(message.size() - std::min(message.size(), c.words.size())), c.words) << message;
        // Frees the error and sets it to null, as the next call needs an empty one.
        g_clear_error(&error);
        EXPECT_FALSE(LoadIncrementally(c.bytes, 2, &error));
        ASSERT_NE(error, nullptr);
        // Loaded from bytes there is no file name to put in front, so the whole message must
        // match.
        EXPECT_EQ(std::string(error->message), c.words);
        g_clear_error(&error);
    }
}

TEST_F(PixbufLoader, TheMimeTypeIsKnownByNameInAnyCase) {
    for (const char* name : {"a.grp", "b.GRP", "c.Grp", "タイトル.GRP"}) {
        SCOPED_TRACE(name);
        gboolean uncertain = FALSE;
        gchar* type = g_content_type_guess(name, grp_.data(), grp_.size(), &uncertain);
        gchar* mime = g_content_type_get_mime_type(type);
        EXPECT_STREQ(mime, "image/x-grp");
        g_free(mime);
        g_free(type);
    }
    // A longer suffix that merely begins with .grp must not match; with no data given, the name
    // alone decides.
    gchar* other = g_content_type_guess("a.grpx", nullptr, 0, nullptr);
    gchar* mime = g_content_type_get_mime_type(other);
    EXPECT_STRNE(mime, "image/x-grp");
    g_free(mime);
    g_free(other);
}

}  // namespace

int main(int argc, char** argv) {
    // This build's loader and MIME type only (desktop_env.sh made them).
    setenv("GDK_PIXBUF_MODULE_FILE", GRP_DESKTOP_ENV "/loaders.cache", 1);
    // The build's own data folder comes first, with the system's behind it for the other types.
    setenv("XDG_DATA_DIRS", GRP_DESKTOP_ENV "/data:/usr/share", 1);
    // Keeps MIME settings in the user's home folder from changing the results.
    setenv("XDG_DATA_HOME", GRP_DESKTOP_ENV "/home", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
