/*
 * Turns the host's request record into a picture view, saves it and reports the result. The view
 * points into the host's own header, colour table and pixels, so these must stay in place until
 * SaveGrp returns. A fault in the record skips the save but shares its message and return path.
 */
#include "saver/host_record.h"

#include <cstring>

#include "grp/picture_header.h"

namespace plugin {

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more never reaches a signed
    // int's sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Copies the bits unchanged: FE FF FF FF gives -2, as in a top-down DIB's negative height.
std::int32_t SignedLe32(const std::uint8_t* p) {
    const std::uint32_t v = Le32(p);
    std::int32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}

// No header of any DIB version is this large; a bigger biSize is a damaged
// record, and would move the colour table far past it.

}  // namespace

HostPicture PictureFromRecord(const DPEncodeParam* param) {
    if (param == nullptr || param->cbSize != kDPEncodeParamSize) return {SaveFault::kNoRecord, {}};
    if (param->ppInfo == nullptr || *param->ppInfo == nullptr || param->ppBits == nullptr) {
        return {SaveFault::kNoRecord, {}};
    }
    const auto* header = static_cast<const std::uint8_t*>(*param->ppInfo);
    const std::uint32_t headerBytes = Le32(header + grp::kBiSize);
    // A header size no DIB has: a damaged record rather than a picture of another kind.
    if (headerBytes < grp::kInfoHeaderBytes || headerBytes > grp::kMaxHostHeaderBytes) return {SaveFault::kNoRecord, {}};
    if (Le16(header + grp::kBiBitCount) != 8 || Le32(header + grp::kBiCompression) != 0) {
        return {SaveFault::kHeader, {}};
    }
    const std::uint32_t used = Le32(header + grp::kBiClrUsed);
    if (used > grp::kMaxColourCount) return {SaveFault::kHeader, {}};

    HostPicture picture;
    picture.view.width = SignedLe32(header + grp::kBiWidth);
    picture.view.height = SignedLe32(header + grp::kBiHeight);
    picture.view.colours = header + headerBytes;
    picture.view.colourCount = used == 0 ? grp::kMaxColourCount : used;
    // May be null here; SaveGrp refuses that only when the picture has pixels.
    picture.view.bits = static_cast<const std::uint8_t*>(*param->ppBits);
    return picture;
}

int SaveFromHost(const char* fileName, const DPEncodeParam* param, const UserDialogs& dialogs,
                 const SaveOptions& options) {
    const HostPicture picture = PictureFromRecord(param);
    SaveOutcome outcome;
    if (picture.fault != SaveFault::kNone) {
        outcome.status = SaveStatus::kBadRecord;
        outcome.fault = picture.fault;
    } else {
        outcome = SaveGrp(picture.view, fileName, dialogs, options);
    }
    // The text may belong to outcome, which must outlive the box. A declined overwrite has no
    // message, yet returns 0.
    if (const char* message = SaveMessage(outcome)) dialogs.ShowMessage(message);
    return outcome.status == SaveStatus::kSaved ? 1 : 0;
}

}  // namespace plugin
