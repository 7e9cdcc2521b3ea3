/*
 * Lets Qt read a GRP file as an Indexed8 QImage and write one back as an image and its palette. On
 * the read side Measure gathers the device's bytes once and keeps them with the measured size, so
 * that a question for the size and the later read share one pass over the device; ReadImage then
 * decodes those bytes and adds the colours that Palette looked up. On the write side WriteImage
 * checks the picture, lays it out as the saver's view and calls SaveGrp, so setOption has to come
 * before write to have an effect. Failures on both sides end in error_, which the Description
 * option gives back.
 */
#include "desktop/qt/grp_image_plugin.h"

#include <QFile>
#include <QImage>
#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "desktop/grp_desktop.h"
#include "grp/image_view.h"
#include "saver/save_grp.h"
#include "saver/user_dialogs.h"

namespace {

constexpr char kFormat[] = "grp";
// Also the size of a buffer on the stack in Measure, so a much larger value would strain threads
// with small stacks.
constexpr qint64 kReadChunk = 64 * 1024;

// What a QImage holds: a signed int a side; in Qt 5 also at most INT_MAX
// bytes in all, which the decoder's pixel limit (2^30) keeps.
grp::DecodeLimits QtLimits() {
    grp::DecodeLimits limits;
    // The 3 leaves room to round a row up to a multiple of 4 within an int: the widest row
    // allowed, 2147483644, is itself such a multiple.
    limits.maxWidth = std::min<std::int64_t>(limits.maxWidth, std::numeric_limits<int>::max() - 3);
    limits.maxRows = std::min<std::int64_t>(limits.maxRows, std::numeric_limits<int>::max());
    return limits;
}

// The largest file a picture within `limits` can take.
std::uint64_t MaxFileBytes(const grp::DecodeLimits& limits) {
    return static_cast<std::uint64_t>(limits.maxPixels) + static_cast<std::uint64_t>(limits.maxRows) + 1;
}

// Empty for a device that is not a QFile, such as a QBuffer; callers take that as "no name" and
// use the grey ramp or a general word in the warning.
QString NameOf(const QIODevice* device) {
    if (const auto* file = qobject_cast<const QFile*>(device)) return file->fileName();
    return {};
}

// A palette file in Qt's resources (":/..."), through QFile; real files go
// through the non-blocking regular-file read.
int ReadThroughQt(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes) {
    // The results are errno values because PaletteBeside sorts by them: ENOENT becomes kMissing,
    // EACCES kUnreadable and EFBIG kNotPalette.
    const QString name = QFile::decodeName(path.c_str());
    if (!name.startsWith(QLatin1Char(':'))) return grp_desktop::ReadRegularFile(path, maxBytes, bytes);
    QFile file(name);
    if (!file.exists()) return ENOENT;
    if (!file.open(QIODevice::ReadOnly)) return EACCES;
    if (file.size() > static_cast<qint64>(maxBytes)) return EFBIG;
    const QByteArray data = file.readAll();
    bytes.assign(data.begin(), data.end());
    return 0;
}

// The save's question has no one to answer it here; `replace` is the
// writer's choice (see GrpImageHandler::WriteImage).
class NoDialogs final : public plugin::UserDialogs {
public:
    // Messages are dropped because WriteImage reports from the SaveOutcome that the save returns.
    // The answer is fixed when the object is made, so options have to be set before the write.
    explicit NoDialogs(bool replace) : replace_(replace) {}
    void ShowMessage(const char*) const override {}
    bool AskOverwrite(const char*) const override { return replace_; }

private:
    bool replace_;
};

// measured_ holds a usable size only while measuredOk_ is true. fault_ is Measure's lasting
// verdict on the input, while error_ is the last failure reported to the caller, by a read or a
// write.
class GrpImageHandler final : public QImageIOHandler {
public:
    // There is no signature to peek at, so a readable device is enough here; damaged bytes show up
    // only in Measure or the decoder.
    bool canRead() const override {
        if (device() == nullptr || !device()->isReadable()) return false;
        setFormat(kFormat);
        return true;
    }

    // Nothing is thrown into Qt: memory that runs out is a failure.
    bool read(QImage* image) override {
        try {
            return ReadImage(image);
        } catch (const std::bad_alloc&) {
            return Fail("out of memory");
        }
    }

    bool write(const QImage& image) override {
        try {
            return WriteImage(image);
        } catch (const std::bad_alloc&) {
            return Refuse(NameOf(device()), "out of memory");
        }
    }

    bool supportsOption(ImageOption option) const override {
        return option == Size || option == ImageFormat || option == Description;
    }

    QVariant option(ImageOption option) const override {
        switch (option) {
            case Size:
                // The option is const in Qt's interface, but the size is known only after the
                // whole input is read, so Measure fills its caches through the cast. A failure
                // gives an invalid QVariant and leaves the reason in fault_, for read to report.
                if (!const_cast<GrpImageHandler*>(this)->Measure()) return {};
                return QSize(static_cast<int>(measured_.width), static_cast<int>(measured_.height));
            case ImageFormat: return QImage::Format_Indexed8;
            case Description: {
                // Text keys as QImageReader::text() takes them: "key: value", "\n\n" between.
                QString text;
                // A device open only for writing has no palette to tell of, so its text holds just
                // the error, if there is one.
                if (device() != nullptr && device()->isReadable()) text = QStringLiteral("Palette: ") + PaletteText();
                if (!error_.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + QStringLiteral("Error: ") + error_;
                return text;
            }
            default: return {};
        }
    }

    void setOption(ImageOption option, const QVariant& value) override {
        if (option != Description) return;
        // QImageWriter::setText("ReplacePalette", "no") comes as "ReplacePalette: no".
        const QStringList pairs = value.toString().split(QStringLiteral("\n\n"));
        // "ReplacePalette: No" splits at the first colon into the key and " No", which is trimmed
        // and compared without case, so the flag becomes false. Other values make it true; without
        // the key the flag stays as it was, and of several pairs the last one counts.
        for (const QString& pair : pairs) {
            if (pair.section(QLatin1Char(':'), 0, 0).trimmed() == QLatin1String("ReplacePalette"))
                replacePalette_ = pair.section(QLatin1Char(':'), 1).trimmed().compare(QLatin1String("no"), Qt::CaseInsensitive) != 0;
        }
    }

private:
    bool ReadImage(QImage* image) {
        if (!Measure()) return Fail(fault_);
        const QSize size(static_cast<int>(measured_.width), static_cast<int>(measured_.height));
        // Filled as a local and assigned to *image only at the end, so a failed decode leaves the
        // caller's image as it was.
        QImage picture;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        if (!QImageIOHandler::allocateImage(size, QImage::Format_Indexed8, &picture))
            return Fail("the picture of " + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                        " pixels is larger than QImageReader's allocation limit");
#else
        picture = QImage(size, QImage::Format_Indexed8);
#endif
        if (picture.isNull()) return Fail("out of memory");
        // The stride is the image's own bytesPerLine, as Qt pads rows: a picture 5 pixels wide has
        // rows 8 bytes apart.
        const grp::DecodeResult result =
            grp_desktop::DecodePicture(reinterpret_cast<const std::uint8_t*>(bytes_.constData()),
                                       static_cast<std::size_t>(bytes_.size()), measured_, picture.bits(),
                                       static_cast<std::ptrdiff_t>(picture.bytesPerLine()), limits_);
        if (result.status != grp::GrpStatus::kOk) return Fail(grp_desktop::DescribeReadFault(result, limits_));

        const grp_desktop::Palette& palette = Palette();
        QVector<QRgb> table;
        table.reserve(static_cast<int>(grp::kPaletteEntries));
        for (const grp::Rgb& c : palette.colours) table.append(qRgb(c.red, c.green, c.blue));
        picture.setColorTable(table);
        picture.setText(QStringLiteral("Palette"), PaletteText());
        *image = picture;
        return true;
    }

    // Writes the pair through the saver's save. QImageWriter has opened the
    // image file (and so emptied it) before a plug-in runs, so an existing
    // palette file is replaced unless the writer's text "ReplacePalette" is
    // "no"; then the save is refused and the palette stays.
    bool WriteImage(const QImage& image) {
        // The saver opens files by name and derives the palette's name from it, so a device
        // without one is refused. QSaveFile fails this cast too, since it derives from QFileDevice
        // and not from QFile.
        auto* file = qobject_cast<QFile*>(device());
        if (file == nullptr || file->fileName().isEmpty())
            return Refuse(QString(), "a GRP picture is saved as two files (the image and its palette), so only to a "
                                     "named file, not to this device");
        const QByteArray name = QFile::encodeName(file->fileName());
        if (image.format() != QImage::Format_Indexed8)
            return Refuse(file->fileName(), "a GRP file holds palette indices; the picture must be Format_Indexed8 "
                                            "with at most 128 colours");
        if (image.colorCount() > static_cast<int>(grp::kPaletteEntries))
            return Refuse(file->fileName(), "the picture has " + std::to_string(image.colorCount()) +
                                                " colours; a GRP palette holds 128");

        // The colour table as the save reads it (blue, green, red, 0).
        const QVector<QRgb> colours = image.colorTable();
        // The vector starts as zeros, which supplies the fourth byte of each entry: colour 2 fills
        // bytes 8 to 10, and byte 11 stays 0.
        std::vector<std::uint8_t> table(static_cast<std::size_t>(colours.size()) * grp::kRgbQuadBytes);
        for (int k = 0; k < colours.size(); ++k) {
            table[4 * static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(qBlue(colours[k]));
            table[4 * static_cast<std::size_t>(k) + 1] = static_cast<std::uint8_t>(qGreen(colours[k]));
            table[4 * static_cast<std::size_t>(k) + 2] = static_cast<std::uint8_t>(qRed(colours[k]));
        }
        // An Indexed8 QImage's rows are 4-byte aligned, as the save's view
        // takes them; a picture made over foreign memory may not be.
        QImage rows = image;
        // For a width of 5 the save expects (5 + 3) & ~3 = 8 bytes a row; an image over foreign
        // memory with 5 is copied into rows of Qt's own layout. Otherwise rows just shares the
        // caller's pixels.
        if (rows.bytesPerLine() != ((rows.width() + 3) & ~3)) rows = image.copy();
        if (rows.bytesPerLine() != ((rows.width() + 3) & ~3))
            return Refuse(file->fileName(), "the picture's rows are not laid out as the save takes them");
        // The view only points at the pixels and the table, so rows and table have to live until
        // SaveGrp returns.
        grp::ImageView view;
        view.width = rows.width();
        view.height = -rows.height();  // top row first
        view.bits = rows.constBits();
        view.colours = table.data();
        view.colourCount = static_cast<std::uint32_t>(colours.size());

        const NoDialogs dialogs(replacePalette_);
        const plugin::SaveOutcome outcome =
            plugin::SaveGrp(view, name.constData(), dialogs, plugin::SaveOptions::ForPosixTool());
        // outcome.path is used where the file concerned may be the palette and not the image the
        // caller named.
        switch (outcome.status) {
            case plugin::SaveStatus::kSaved: return true;
            case plugin::SaveStatus::kDeclined:
                return Refuse(QFile::decodeName(outcome.path.c_str()),
                              "exists and is kept (ReplacePalette: no); nothing saved");
            case plugin::SaveStatus::kPixelRange:
                return Refuse(file->fileName(), "the picture uses palette indices from 128 on; a GRP file takes 0 to 127");
            default:
                return Refuse(QFile::decodeName(outcome.path.c_str()), plugin::DescribeSaveOutcome(outcome));
        }
    }

    // Reads the device's bytes once (at most what a picture within the
    // limits can take) and measures the picture; false with fault_ set.
    bool Measure() {
        // Both verdicts are remembered, because the bytes are taken from the device: a second pass
        // would start where the first one ended.
        if (measuredOk_) return true;
        if (!fault_.empty()) return false;
        QIODevice* in = device();
        if (in == nullptr || !in->isReadable()) {
            fault_ = "the device cannot be read";
            return false;
        }
        const std::uint64_t maxBytes = MaxFileBytes(limits_);
        // A sequential device, such as a socket or pipe, cannot tell its full size beforehand; for
        // it the check inside the loop keeps the limit.
        if (!in->isSequential() && static_cast<std::uint64_t>(in->size() - in->pos()) > maxBytes) {
            fault_ = "larger than any GRP picture this reader takes";
            return false;
        }
        try {
            if (!in->isSequential()) bytes_.reserve(static_cast<int>(std::min<qint64>(in->size() - in->pos(), std::numeric_limits<int>::max())));
            char chunk[kReadChunk];
            for (;;) {
                const qint64 got = in->read(chunk, kReadChunk);
                if (got < 0) {
                    fault_ = "cannot read: " + in->errorString().toStdString();
                    return false;
                }
                if (got == 0) break;
                // Checked before the append, so bytes_ never grows past maxBytes, even if a file
                // gets longer while it is read.
                if (static_cast<std::uint64_t>(bytes_.size()) + static_cast<std::uint64_t>(got) > maxBytes) {
                    fault_ = "larger than any GRP picture this reader takes";
                    return false;
                }
                bytes_.append(chunk, static_cast<int>(got));
            }
        } catch (const std::bad_alloc&) {
            fault_ = "out of memory";
            return false;
        }
        const grp::DecodeResult result = grp_desktop::MeasurePicture(
            reinterpret_cast<const std::uint8_t*>(bytes_.constData()), static_cast<std::size_t>(bytes_.size()), measured_, limits_);
        if (result.status != grp::GrpStatus::kOk) {
            fault_ = grp_desktop::DescribeReadFault(result, limits_);
            return false;
        }
        // A size without pixels can pass the measuring, but a QImage of such a size is null, so it
        // is refused here with its own words.
        if (measured_.width <= 0 || measured_.height <= 0) {
            fault_ = grp_desktop::DescribeEmptyPicture(measured_);
            return false;
        }
        measuredOk_ = true;
        return true;
    }

    // Looked up once and kept, so the colours in the picture and the text that names their source
    // agree even if the palette file changes in between.
    const grp_desktop::Palette& Palette() const {
        if (!paletteLooked_) {
            const QString name = NameOf(device());
            palette_ = name.isEmpty() ? grp_desktop::GreyPalette()
                                      : grp_desktop::PaletteBeside(QFile::encodeName(name).toStdString(), ReadThroughQt);
            paletteLooked_ = true;
        }
        return palette_;
    }

    QString PaletteText() const {
        const grp_desktop::Palette& palette = Palette();
        if (palette.source == grp_desktop::PaletteSource::kNoFileName)
            return QStringLiteral("grey ramp: the device has no file name");
        // The description may contain a path in file system bytes, so it is decoded as a file name
        // and not as UTF-8.
        return QFile::decodeName(grp_desktop::DescribePalette(palette).c_str());
    }

    // Returns false so that callers can report and leave in one statement. The text goes through
    // "%s", so a percent sign in a file name is not read as a format.
    bool Fail(const std::string& why) {
        const QString name = NameOf(device());
        error_ = QString::fromStdString(why);
        qWarning("%s: %s", name.isEmpty() ? "GRP image" : qUtf8Printable(name), why.c_str());
        return false;
    }

    // Unlike Fail it is given the name, since a save can fail over the palette file while the
    // device is the image.
    bool Refuse(const QString& name, const std::string& why) {
        qWarning("%s: %s", name.isEmpty() ? "GRP image" : qUtf8Printable(name), why.c_str());
        error_ = QString::fromStdString(why);
        return false;
    }

    grp::DecodeLimits limits_ = QtLimits();
    QByteArray bytes_;
    grp::GrpSize measured_;
    bool measuredOk_ = false;
    std::string fault_;
    QString error_;
    bool replacePalette_ = true;
    mutable grp_desktop::Palette palette_;
    mutable bool paletteLooked_ = false;
};

}  // namespace

QImageIOPlugin::Capabilities GrpImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const {
    // Claimed by name only: without a signature, bytes alone cannot tell a GRP file.
    if (format.toLower() != kFormat) return {};
    // Without a device Qt asks what the format can do in general, so both directions are claimed.
    if (device == nullptr) return Capabilities(CanRead | CanWrite);
    Capabilities what;
    if (device->isReadable()) what |= CanRead;
    if (device->isWritable()) what |= CanWrite;
    return what;
}

// The caller owns the new handler. The device is only attached here; nothing is read from it until
// the size or the picture is asked for.
QImageIOHandler* GrpImagePlugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new GrpImageHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
}
