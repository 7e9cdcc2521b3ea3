// The Qt image format plug-in for GRP files (Qt 5 and Qt 6, one source).
// GRP has no signature, so the plug-in is chosen by the format name "grp",
// which Qt takes from a file's suffix in any case or from the caller.
//
// Reading gives a Format_Indexed8 picture, the file's indices as they are,
// with the 128 colours of the palette file beside it when the device is a
// QFile (the saver's naming rule), else the grey ramp; the text key
// "Palette" says which ("title.pal", or "grey ramp: " and why). The size is
// answered from a counting pass, without decoding. A damaged file is
// refused with the decoder's words, as a warning and as the text key
// "Error" (QImageReader's own error text is fixed by Qt).
//
// Writing takes a Format_Indexed8 picture with at most 128 colours and
// saves the pair (the image and its palette file) through the saver's safe
// save, indices kept; only to a QFile, since a pair is two files.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>

class GrpImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "grp.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};
