// The Qt image plug-in through Qt's own QImageReader and QImageWriter, as
// any Qt program reaches it (built once for each Qt): what it reads is held
// to `grp decode`'s PNG (read by Qt's own PNG reader) and to the plain
// reference decoder; what it writes is held to `grp encode`'s bytes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QStringList>

#include <cstdlib>
#include <string>
#include <vector>

#include "grp/palette.h"
#include "tests/support/files.h"
#include "tests/support/reference_decoder.h"

namespace {

using grp_test::Bytes;
using grp_test::ReadFile;
using grp_test::WriteFile;
namespace fs = std::filesystem;

QString Q(const fs::path& p) { return QFile::decodeName(p.string().c_str()); }

std::string Quoted(const fs::path& p) {
    std::string out = "'";
    for (const char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the grp tool; true when it exits 0.
bool Grp(const std::string& arguments) {
    return std::system((std::string(GRP_TOOL_PATH) + " " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// The warnings Qt's message handler got, for the plug-in's words.
QStringList g_warnings;
void KeepWarnings(QtMsgType, const QMessageLogContext&, const QString& text) { g_warnings << text; }

// Each pixel's colour, row by row, whatever the picture's format.
std::vector<QRgb> Colours(const QImage& image) {
    std::vector<QRgb> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) out.push_back(image.pixel(x, y) | 0xFF000000u);
    return out;
}

std::vector<std::uint8_t> Indices(const QImage& image) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        out.insert(out.end(), row, row + image.width());
    }
    return out;
}

class QtPlugin : public grp_test::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        g_warnings.clear();
        // The sample's pair as `grp encode` writes it: the expected bytes.
        ASSERT_TRUE(Grp("encode -q -o " + Quoted(dir_ / "expected") + " " + Quoted(fs::path(GRP_SAMPLES_DIR) / "title.png")));
        grp_ = ReadFile(dir_ / "expected" / "title.GRP");
        pal_ = ReadFile(dir_ / "expected" / "title.pal");
        ASSERT_EQ(pal_.size(), grp::kPaletteFileBytes);
    }

    // `grp decode`'s PNG of `file` (with its palette file, or grey without), read by Qt's PNG reader.
    QImage Decoded(const fs::path& file) {
        const fs::path png = dir_ / "decoded.png";
        fs::remove(png);
        EXPECT_TRUE(Grp("decode -q --yes " + Quoted(file) + " -o " + Quoted(png)));
        return QImage(Q(png));
    }

    Bytes grp_, pal_;
};

// A damaged file: a run of one pixel at byte offset 1.
const Bytes kDamaged = {0x05, 0x81, 0xFF, 0xFF};
const char kDamagedWords[] =
    "not a valid GRP image: run of one pixel (count byte 0x81); a single pixel is stored as a literal at byte offset 1";

TEST_F(QtPlugin, ReadsFilesAsTheToolDecodesThem) {
    struct Case {
        const char* what;
        std::string name;        // the GRP file's name
        std::string palette;     // its palette file's name, "" for none
        Bytes paletteBytes;      // what that file holds
        QString paletteText;     // the text key "Palette", with %1 for the folder
    };
    const Bytes shortPalette(100, 0x11);
    const std::vector<Case> cases = {
        {"with its palette", "title.GRP", "title.pal", pal_, QStringLiteral("%1/title.pal")},
        {"lower-case suffix", "lower.grp", "lower.pal", pal_, QStringLiteral("%1/lower.pal")},
        {"a Japanese name", "タイトル.GRP", "タイトル.pal", pal_, QStringLiteral("%1/タイトル.pal")},
        {"no palette file", "nopal.grp", "", {}, QStringLiteral("grey ramp: no palette file %1/nopal.pal")},
        {"a palette file of 100 bytes", "short.grp", "short.pal", shortPalette,
         QStringLiteral("grey ramp: %1/short.pal is not a 256-byte palette file")},
    };
    grp::DecodedGrp reference;
    ASSERT_EQ(grp_test::ReferenceDecode(grp_.data(), grp_.size(), reference).status, grp::GrpStatus::kOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir_ / c.name, grp_);
        if (!c.palette.empty()) WriteFile(dir_ / c.palette, c.paletteBytes);
        QImageReader reader(Q(dir_ / c.name));
        EXPECT_EQ(reader.format(), QByteArray("grp"));
        EXPECT_EQ(reader.size(), QSize(160, 120));  // before any decoding
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.format(), QImage::Format_Indexed8);
        EXPECT_EQ(image.colorCount(), 128);
        EXPECT_EQ(Indices(image), std::vector<std::uint8_t>(reference.pixels.begin(), reference.pixels.end()));
        const QImage decoded = Decoded(dir_ / c.name);
        ASSERT_EQ(decoded.size(), image.size());
        EXPECT_TRUE(Colours(image) == Colours(decoded)) << "colours differ from grp decode's";
        EXPECT_EQ(image.text(QStringLiteral("Palette")).toStdString(), c.paletteText.arg(Q(dir_)).toStdString());
        // Without a palette the colours are the grey ramp, as in every reader.
        if (c.palette.empty()) {
            EXPECT_EQ(image.color(127), qRgb(255, 255, 255));
        }
    }
}

TEST_F(QtPlugin, ClaimsGrpByNameOnly) {
    struct Case {
        const char* name;
        QByteArray format;  // given to the reader, or empty
        bool read;
    };
    const std::vector<Case> cases = {
        {"a.grp", {}, true}, {"b.GRP", {}, true}, {"c.Grp", {}, true},
        {"d.bin", {}, false},     // no signature to find it by
        {"e.bin", "grp", true},   // the caller names the format
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir_ / c.name, grp_);
        QImageReader reader(Q(dir_ / c.name), c.format);
        EXPECT_EQ(!reader.read().isNull(), c.read);
    }
    // Bytes alone are not claimed either.
    QByteArray bytes(reinterpret_cast<const char*>(grp_.data()), static_cast<int>(grp_.size()));
    QBuffer buffer(&bytes);
    EXPECT_TRUE(QImageReader(&buffer).read().isNull());
    // Every list of formats a Qt program offers has it, for reading and writing.
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("grp"));
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("grp"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-grp"));
}

TEST_F(QtPlugin, MemoryDeviceReadsInTheGreyRamp) {
    QByteArray bytes(reinterpret_cast<const char*>(grp_.data()), static_cast<int>(grp_.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "grp");
    EXPECT_EQ(reader.size(), QSize(160, 120));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.text(QStringLiteral("Palette")), QStringLiteral("grey ramp: the device has no file name"));
    const auto grey = grp::GreyRamp();
    for (std::size_t k = 0; k < grey.size(); ++k)
        EXPECT_EQ(image.color(static_cast<int>(k)), qRgb(grey[k].red, grey[k].green, grey[k].blue));
    WriteFile(dir_ / "nopal.grp", grp_);
    EXPECT_TRUE(Colours(image) == Colours(Decoded(dir_ / "nopal.grp")));
}

TEST_F(QtPlugin, ReadsFromQtResourcesWithTheirPalette) {
    const fs::path samples(GRP_SAMPLES_DIR);
    const QImage disk = QImageReader(Q(samples / "title.GRP")).read();
    ASSERT_FALSE(disk.isNull());
    const QImage withPalette = QImageReader(QStringLiteral(":/title.GRP")).read();
    ASSERT_FALSE(withPalette.isNull());
    EXPECT_TRUE(Colours(withPalette) == Colours(disk));
    EXPECT_EQ(withPalette.text(QStringLiteral("Palette")), QStringLiteral(":/title.pal"));
    const QImage grey = QImageReader(QStringLiteral(":/nopal.grp")).read();
    ASSERT_FALSE(grey.isNull());
    EXPECT_EQ(grey.text(QStringLiteral("Palette")), QStringLiteral("grey ramp: no palette file :/nopal.pal"));
    EXPECT_EQ(Indices(grey), Indices(disk));
    EXPECT_EQ(grey.color(127), qRgb(255, 255, 255));
}

TEST_F(QtPlugin, RefusesDamagedFilesWithTheDecodersWords) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"a run of one pixel", kDamaged, kDamagedWords},
        {"no picture end", {0x01, 0x02, 0xFF}, "not a valid GRP image: file ends before the picture end byte 0xFF at byte offset 3"},
        {"an empty file", {}, "not a valid GRP image: file ends before the picture end byte 0xFF at byte offset 0"},
        {"no pixels", {0xFF}, "a picture of 0x0 pixels; an image needs at least one pixel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_warnings.clear();
        WriteFile(dir_ / "bad.grp", c.bytes);
        QImageReader reader(Q(dir_ / "bad.grp"));
        EXPECT_FALSE(reader.size().isValid());
        EXPECT_TRUE(reader.read().isNull());
        EXPECT_EQ(reader.text(QStringLiteral("Error")).toStdString(), c.words);
        EXPECT_TRUE(g_warnings.contains(Q(dir_ / "bad.grp") + QStringLiteral(": ") + QString::fromStdString(c.words)))
            << g_warnings.join(QStringLiteral("|")).toStdString();
    }
}

// 65536 x 16384 pixels (2^30, the decoder's limit), each row runs of index
// 0: a file of 17 MB whose picture would take 1 GiB.
Bytes HugePicture() {
    Bytes row;
    for (int run = 0; run < 520; ++run) row.insert(row.end(), {0x00, 0xFE});  // 520 x 126 pixels
    row.insert(row.end(), {0x00, 0x90, 0xFF});                                 // and 16 more
    Bytes file;
    file.reserve(row.size() * 16384 + 1);
    for (int r = 0; r < 16384; ++r) file.insert(file.end(), row.begin(), row.end());
    file.push_back(0xFF);
    return file;
}

TEST_F(QtPlugin, TheSizeIsMeasuredWithoutDecoding) {
    WriteFile(dir_ / "huge.grp", HugePicture());
    QImageReader reader(Q(dir_ / "huge.grp"));
    EXPECT_EQ(reader.size(), QSize(65536, 16384));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Beyond QImageReader's allocation limit: refused before any pixel is decoded.
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_EQ(reader.text(QStringLiteral("Error")).toStdString(),
              "the picture of 65536x16384 pixels is larger than QImageReader's allocation limit");
#endif
}

TEST_F(QtPlugin, WritesThePairAsTheToolDoes) {
    WriteFile(dir_ / "title.GRP", grp_);
    WriteFile(dir_ / "title.pal", pal_);
    const QImage image = QImageReader(Q(dir_ / "title.GRP")).read();
    ASSERT_FALSE(image.isNull());
    for (const std::string name : {"out.GRP", "出力.grp"}) {
        SCOPED_TRACE(name);
        QImageWriter writer(Q(dir_ / name));
        ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        EXPECT_EQ(ReadFile(dir_ / name), grp_);
        const fs::path palette = fs::path(dir_ / name).replace_extension(".pal");
        EXPECT_EQ(ReadFile(palette), pal_);
    }
    // A picture made in a program: indices kept, colours to 5 bits.
    QImage made(3, 2, QImage::Format_Indexed8);
    made.setColorTable({qRgb(255, 255, 255), qRgb(248, 0, 0), qRgb(0, 0, 248)});
    const uchar top[] = {0, 1, 1}, bottom[] = {2, 2, 2};
    std::copy(top, top + 3, made.scanLine(0));
    std::copy(bottom, bottom + 3, made.scanLine(1));
    ASSERT_TRUE(QImageWriter(Q(dir_ / "made.grp")).write(made));
    EXPECT_EQ(ReadFile(dir_ / "made.grp"), (Bytes{0x00, 0x01, 0x82, 0xFF, 0x02, 0x83, 0xFF, 0xFF}));
    const Bytes pal = ReadFile(dir_ / "made.pal");
    ASSERT_EQ(pal.size(), 256u);
    EXPECT_EQ(Bytes(pal.begin(), pal.begin() + 8), (Bytes{0xFF, 0xFE, 0x07, 0xC0, 0x00, 0x3E, 0x00, 0x00}));
}

TEST_F(QtPlugin, RefusesWhatAPairCannotHold) {
    QImage rgb(4, 4, QImage::Format_RGB32);
    rgb.fill(Qt::red);
    QImage many(4, 4, QImage::Format_Indexed8);
    QVector<QRgb> table(129, qRgb(1, 2, 3));
    many.setColorTable(table);
    many.fill(0);
    QImage high(4, 4, QImage::Format_Indexed8);
    high.setColorTable(QVector<QRgb>(128, qRgb(9, 9, 9)));
    high.fill(0);
    high.scanLine(2)[3] = 128;  // an index beyond what GRP stores
    struct Case {
        const char* what;
        QImage image;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"true colour", rgb, "a GRP file holds palette indices; the picture must be Format_Indexed8 with at most 128 colours"},
        {"129 colours", many, "the picture has 129 colours; a GRP palette holds 128"},
        {"index 128", high, "the picture uses palette indices from 128 on; a GRP file takes 0 to 127"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_warnings.clear();
        fs::remove(dir_ / "x.grp");
        QImageWriter writer(Q(dir_ / "x.grp"));
        EXPECT_FALSE(writer.write(c.image));
        EXPECT_FALSE(fs::exists(dir_ / "x.pal"));
        EXPECT_TRUE(g_warnings.contains(Q(dir_ / "x.grp") + QStringLiteral(": ") + QString::fromStdString(c.words)))
            << g_warnings.join(QStringLiteral("|")).toStdString();
    }
    // A pair is two files: a memory device takes none.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "grp");
    QImage fine(2, 1, QImage::Format_Indexed8);
    fine.setColorTable({qRgb(0, 0, 0)});
    fine.fill(0);
    EXPECT_FALSE(writer.write(fine));
    EXPECT_EQ(buffer.size(), 0);
}

TEST_F(QtPlugin, AnExistingPaletteIsReplacedUnlessTheWriterSaysNo) {
    WriteFile(dir_ / "title.GRP", grp_);
    WriteFile(dir_ / "title.pal", pal_);
    const QImage image = QImageReader(Q(dir_ / "title.GRP")).read();
    const Bytes oldGrp = {0x01, 0xFF, 0xFF}, oldPal(256, 0x42);
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        WriteFile(dir_ / "pair.grp", oldGrp);
        WriteFile(dir_ / "pair.pal", oldPal);
        QImageWriter writer(Q(dir_ / "pair.grp"));
        if (!replace) writer.setText(QStringLiteral("ReplacePalette"), QStringLiteral("no"));
        EXPECT_EQ(writer.write(image), replace);
        EXPECT_EQ(ReadFile(dir_ / "pair.pal"), replace ? pal_ : oldPal);
        // QImageWriter empties the image file when it opens it, before any plug-in runs.
        EXPECT_EQ(ReadFile(dir_ / "pair.grp"), replace ? grp_ : Bytes{});
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--installed") {
        // For the install test: reads argv[2] through the plug-in found on
        // QT_PLUGIN_PATH alone, and writes it as a PNG to argv[3].
        QCoreApplication::setLibraryPaths({QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH"))});
        const QImage image = QImageReader(QString::fromLocal8Bit(argv[2])).read();
        return !image.isNull() && image.save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
    }
    // This build's plug-in only, not one installed on the system.
    QCoreApplication::setLibraryPaths({QStringLiteral(GRP_QT_PLUGIN_DIR)});
    qInstallMessageHandler(KeepWarnings);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
