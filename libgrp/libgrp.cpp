// The C interface over grp/ (the formats) and saver/ (the save of a pair).
// Each function checks the caller's sizes before it touches memory, turns
// the core's results into a grp_status and catches everything: nothing is
// thrown across the interface.
#include "libgrp/libgrp.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "grp/grp_image.h"
#include "grp/palette.h"
#include "grp/palette_name.h"
#include "grp_version.h"
#include "saver/save_grp.h"

namespace {

// Returns its own `status`, so a caller can report and leave in one statement. All four fields are
// written on each call: a later success overwrites an old fault with zeros, and a null `error`
// simply drops the details.
grp_status Report(grp_error* error, grp_status status, std::uint64_t offset = 0, int osError = 0,
                  int fault = GRP_FAULT_NONE) {
    if (error != nullptr) *error = {status, offset, osError, fault};
    return status;
}

// The cases name the enumerators one by one with no default, so a compiler that checks switches
// over enums can point at a new decoder status that has no public code yet.
grp_status FromDecoder(grp::GrpStatus status) {
    switch (status) {
        case grp::GrpStatus::kOk: return GRP_OK;
        case grp::GrpStatus::kMissingPictureEnd: return GRP_MISSING_PICTURE_END;
        case grp::GrpStatus::kTrailingBytes: return GRP_TRAILING_BYTES;
        case grp::GrpStatus::kCountWithoutValue: return GRP_COUNT_WITHOUT_VALUE;
        case grp::GrpStatus::kCountAfterCount: return GRP_COUNT_AFTER_COUNT;
        case grp::GrpStatus::kZeroLengthRun: return GRP_ZERO_LENGTH_RUN;
        case grp::GrpStatus::kOnePixelRun: return GRP_ONE_PIXEL_RUN;
        case grp::GrpStatus::kRowWidthMismatch: return GRP_ROW_WIDTH_MISMATCH;
        case grp::GrpStatus::kTooLarge: return GRP_TOO_LARGE;
        case grp::GrpStatus::kOutOfMemory: return GRP_OUT_OF_MEMORY;
    }
    // Reached only by a value outside the cases above; it must still come out as a failure, not as
    // GRP_OK.
    return GRP_OUT_OF_MEMORY;
}

// Also serves to reset: grp_measure and grp_decode pass an empty size before their first check, so
// that a refused call leaves no stale numbers in `info`. A null `info` means the caller does not
// want them.
void FillInfo(grp_info* info, const grp::GrpSize& size) {
    if (info != nullptr) *info = {size.width, size.height, size.runs, size.literals};
}

// The caller's rows: `height` rows of `width` bytes, `stride` apart, within
// `size` bytes at `pixels`.
struct Rows {
    // Borrowed from the caller, not owned. May be null when the picture has no pixels.
    const std::uint8_t* pixels;
    std::size_t size;
    std::int64_t width;
    std::int64_t height;
    // Bytes from the start of one memory row to the start of the next; the last row needs only
    // `width` bytes, not a full stride.
    std::size_t stride;
    // True when the first row in memory is the bottom row of the picture.
    bool bottomUp;

    // Has to hold before Row() is used on a picture with pixels: it is what keeps each row inside
    // the buffer.
    bool Valid() const {
        if (width < 0 || height < 0) return false;
        // With no pixels nothing is read, so the pointer, the size and the stride are not looked
        // at and may hold anything.
        if (width == 0 || height == 0) return true;
        if (pixels == nullptr || stride < static_cast<std::size_t>(width)) return false;
        const auto w = static_cast<std::size_t>(width);
        if (size < w) return false;
        // (height - 1) * stride + width <= size, without overflow.
        const auto gaps = static_cast<std::size_t>(height - 1);
        // Dividing avoids a product that could wrap. Width 5, height 3, stride 8 needs 2 * 8 + 5 =
        // 21 bytes: with size 21, (21 - 5) / 2 = 8 and the stride passes; with size 20 the
        // quotient is 7 and it fails. A single row has no gaps, which also keeps the divisor from
        // being zero.
        return gaps == 0 || stride <= (size - w) / gaps;
    }
    // Picture row `row`, 0 the top row.
    const std::uint8_t* Row(std::int64_t row) const {
        // Of 3 bottom-up rows, picture row 0 is memory row 2 and picture row 2 is memory row 0.
        // `row` must lie in 0..height - 1; it is not checked here.
        const auto memoryRow = static_cast<std::size_t>(bottomUp ? height - 1 - row : row);
        return pixels + memoryRow * stride;
    }
};

// Within what a GRP reader takes, so that every file written reads back.
bool WithinReader(std::int64_t width, std::int64_t height) {
    // Default-constructed limits, so the encoder follows the decoder's own numbers and keeps no
    // second copy of them. Both sizes must already be known not to be negative.
    const grp::DecodeLimits limits;
    if (width > limits.maxWidth || height > limits.maxRows) return false;
    // The quotient rounds down, which gives the same answer as comparing width * height without
    // forming the product: for a limit of 100 pixels and width 30 it is 3, so 3 rows (90) pass and
    // 4 (120) do not. Width 0 is let through first because it cannot divide.
    return width == 0 || height <= limits.maxPixels / width;
}

// The first pixel above 127 as row * width + column, top row 0; -1 when none.
std::int64_t FirstPixelBeyondRange(const Rows& rows) {
    // Goes through picture rows, not memory rows, so the pixel reported is the same for a top-down
    // and a bottom-up buffer.
    for (std::int64_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* row = rows.Row(r);
        // One row at a time as a picture of height 1: the caller's stride need not be that of a
        // DIB, and with a single row it does not matter. The narrowing of the width relies on
        // CheckPicture having tested the size first.
        const grp::ImageView line{static_cast<std::int32_t>(rows.width), 1, nullptr, row, 0};
        if (grp::CheckPixelRange(line)) continue;
        for (std::int64_t x = 0; x < rows.width; ++x) {
            // CheckPixelRange only says that the row has such a pixel; this loop finds where. Row
            // 2, column 3 of a picture 10 wide gives 23.
            if (row[x] > grp::kMaxPixelIndex) return r * rows.width + x;
        }
    }
    return -1;
}

// The checks grp_encode and grp_save_pair share: the rows, the size, the range.
grp_status CheckPicture(const Rows& rows, grp_error* error) {
    // The order matters: the rows must be known to lie in the buffer before the range check reads
    // them, and the size must be within the limits before that check narrows the width.
    if (!rows.Valid()) return Report(error, GRP_BAD_ARGUMENT);
    if (!WithinReader(rows.width, rows.height)) return Report(error, GRP_TOO_LARGE);
    if (const std::int64_t at = FirstPixelBeyondRange(rows); at >= 0) {
        return Report(error, GRP_PIXEL_RANGE, static_cast<std::uint64_t>(at));
    }
    // Success leaves `error` unwritten; the calling function reports the final result itself.
    return GRP_OK;
}

// Stands in for a user when the save asks a question: the caller's replace flag, given beforehand,
// is the answer to each overwrite question, whatever the file name. Messages are dropped, since
// the outcome goes back through grp_error.
class AnswerDialogs final : public plugin::UserDialogs {
public:
    explicit AnswerDialogs(bool replace) : replace_(replace) {}
    void ShowMessage(const char*) const override {}
    bool AskOverwrite(const char*) const override { return replace_; }

private:
    bool replace_;
};

// Not one to one: kNoRecord and kHeader both become GRP_FAULT_PICTURE, so ToSaveFault cannot tell
// them apart again. A new fault needs a case in both functions, or grp_describe loses its reason.
int FromSaveFault(plugin::SaveFault fault) {
    using plugin::SaveFault;
    switch (fault) {
        case SaveFault::kNone: return GRP_FAULT_NONE;
        case SaveFault::kNoRecord:
        case SaveFault::kHeader: return GRP_FAULT_PICTURE;
        case SaveFault::kBeyondReader: return GRP_FAULT_BEYOND_READER;
        case SaveFault::kPixelRange: return GRP_FAULT_PIXEL_RANGE;
        case SaveFault::kNoPaletteName: return GRP_FAULT_NO_PALETTE_NAME;
        case SaveFault::kOwnPalette: return GRP_FAULT_OWN_PALETTE;
        case SaveFault::kNotRegularFile: return GRP_FAULT_NOT_REGULAR_FILE;
        case SaveFault::kLink: return GRP_FAULT_LINK;
        case SaveFault::kDeviceName: return GRP_FAULT_DEVICE_NAME;
        case SaveFault::kBusy: return GRP_FAULT_BUSY;
        case SaveFault::kNotReplaceable: return GRP_FAULT_NOT_REPLACEABLE;
        case SaveFault::kCreate: return GRP_FAULT_CREATE;
        case SaveFault::kWrite: return GRP_FAULT_WRITE;
        case SaveFault::kPutInPlace: return GRP_FAULT_PUT_IN_PLACE;
        case SaveFault::kNameTooLong: return GRP_FAULT_NAME_TOO_LONG;
        case SaveFault::kLockFile: return GRP_FAULT_LOCK_FILE;
        case SaveFault::kUnproven: return GRP_FAULT_UNPROVEN;
        case SaveFault::kNamesFolded: return GRP_FAULT_NAMES_FOLDED;
    }
    return GRP_FAULT_NONE;
}

// The way back, for grp_describe, which rebuilds a SaveOutcome from the caller's grp_error. The
// number comes from a struct the caller can fill, so any value must be accepted; an unknown one
// counts as no fault.
plugin::SaveFault ToSaveFault(int fault) {
    using plugin::SaveFault;
    switch (fault) {
        // Stands for kNoRecord as well, which FromSaveFault merged into the same code.
        case GRP_FAULT_PICTURE: return SaveFault::kHeader;
        case GRP_FAULT_BEYOND_READER: return SaveFault::kBeyondReader;
        case GRP_FAULT_PIXEL_RANGE: return SaveFault::kPixelRange;
        case GRP_FAULT_NO_PALETTE_NAME: return SaveFault::kNoPaletteName;
        case GRP_FAULT_OWN_PALETTE: return SaveFault::kOwnPalette;
        case GRP_FAULT_NOT_REGULAR_FILE: return SaveFault::kNotRegularFile;
        case GRP_FAULT_LINK: return SaveFault::kLink;
        case GRP_FAULT_DEVICE_NAME: return SaveFault::kDeviceName;
        case GRP_FAULT_BUSY: return SaveFault::kBusy;
        case GRP_FAULT_NOT_REPLACEABLE: return SaveFault::kNotReplaceable;
        case GRP_FAULT_CREATE: return SaveFault::kCreate;
        case GRP_FAULT_WRITE: return SaveFault::kWrite;
        case GRP_FAULT_PUT_IN_PLACE: return SaveFault::kPutInPlace;
        case GRP_FAULT_NAME_TOO_LONG: return SaveFault::kNameTooLong;
        case GRP_FAULT_LOCK_FILE: return SaveFault::kLockFile;
        case GRP_FAULT_UNPROVEN: return SaveFault::kUnproven;
        case GRP_FAULT_NAMES_FOLDED: return SaveFault::kNamesFolded;
        default: return SaveFault::kNone;
    }
}

// `fault` and the system error are passed on only for the failures that have them; the two file
// failures and the failed undo carry both.
grp_status FromSaveOutcome(const plugin::SaveOutcome& outcome, grp_error* error) {
    using plugin::SaveStatus;
    const int fault = FromSaveFault(outcome.fault);
    switch (outcome.status) {
        case SaveStatus::kSaved: return Report(error, GRP_OK);
        // EEXIST is set here, not taken from the outcome: a refusal is the caller's own answer to
        // a file that exists.
        case SaveStatus::kDeclined: return Report(error, GRP_DECLINED, 0, EEXIST);
        case SaveStatus::kBadRecord:
            // Splits one save status in two, so that a picture beyond the reader's limits gets the
            // same code here as from CheckPicture.
            return Report(error, outcome.fault == plugin::SaveFault::kBeyondReader ? GRP_TOO_LARGE : GRP_BAD_ARGUMENT, 0,
                          0, fault);
        // The outcome is reported without a position, hence offset 0. The exact pixel comes from
        // CheckPicture, which SavePair runs before the save.
        case SaveStatus::kPixelRange: return Report(error, GRP_PIXEL_RANGE, 0, 0, fault);
        case SaveStatus::kPaletteFailed: return Report(error, GRP_PALETTE_FAILED, 0, outcome.osError, fault);
        case SaveStatus::kImageFailed: return Report(error, GRP_IMAGE_FAILED, 0, outcome.osError, fault);
        case SaveStatus::kUndoFailed: return Report(error, GRP_UNDO_FAILED, 0, outcome.osError, fault);
    }
    return Report(error, GRP_IMAGE_FAILED, 0, outcome.osError, fault);
}

// Turns the caller's rows and RGB colours into the DIB view that SaveGrp takes. It catches nothing
// itself: the vectors may throw, and grp_save_pair turns that into a status.
grp_status SavePair(const char* imageName, const Rows& rows, const std::uint8_t* rgb, std::size_t colours,
                    bool replacePalette, grp_error* error) {
    // A null `rgb` is fine as long as it claims no colours.
    if (imageName == nullptr || (rgb == nullptr && colours > 0)) return Report(error, GRP_BAD_ARGUMENT);
    if (const grp_status bad = CheckPicture(rows, error); bad != GRP_OK) return bad;

    // The colour table as the save reads it: blue, green, red, reserved.
    const std::size_t count = std::min<std::size_t>(colours, grp::kMaxColourCount);
    // At least one entry even for no colours, so that data() points at real memory. The fill with
    // zeros also sets each reserved byte, which the loop below skips.
    std::vector<std::uint8_t> table(4 * std::max<std::size_t>(count, 1), 0);
    for (std::size_t k = 0; k < count; ++k) {
        // Red and blue change places: colour 1 comes from rgb[3..5], and its blue, rgb[5], goes to
        // table[4].
        table[4 * k] = rgb[3 * k + 2];
        table[4 * k + 1] = rgb[3 * k + 1];
        table[4 * k + 2] = rgb[3 * k];
    }

    // The rows as a DIB lays them out: the caller's own when their stride is
    // the DIB's, else a copy.
    const auto width = static_cast<std::int32_t>(rows.width);
    const auto height = static_cast<std::int32_t>(rows.height);
    // Rounds up to a multiple of 4: width 5 gives 8, width 8 stays 8.
    const std::size_t dibStride = (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
    // Gives the view a non-null pointer when a picture without pixels comes with a null one.
    static const std::uint8_t kNoPixels[4] = {};
    const std::uint8_t* bits = rows.pixels != nullptr ? rows.pixels : kNoPixels;
    // Declared outside the block below because `bits` may point into it until SaveGrp returns.
    std::vector<std::uint8_t> copy;
    if (width > 0 && height > 0 && rows.stride != dibStride) {
        // New elements are zero, so the padding at the end of each row is zero without being
        // written.
        copy.resize(dibStride * static_cast<std::size_t>(height));
        for (std::int64_t r = 0; r < rows.height; ++r) {
            // The copy keeps the caller's row order in memory, so the sign of the height in the
            // view is right for both the copy and the original. Writing the rows top-down here
            // would turn a bottom-up picture over.
            const auto memoryRow = static_cast<std::size_t>(rows.bottomUp ? rows.height - 1 - r : r);
            std::memcpy(copy.data() + memoryRow * dibStride, rows.Row(r), static_cast<std::size_t>(width));
        }
        bits = copy.data();
    }
    // A positive height is a bottom-up DIB, a negative one top-down.
    const grp::ImageView view{width, rows.bottomUp ? height : -height, table.data(), bits,
                              static_cast<std::uint32_t>(count)};
    const AnswerDialogs dialogs(replacePalette);
    return FromSaveOutcome(plugin::SaveGrp(view, imageName, dialogs, plugin::SaveOptions::ForPosixTool()), error);
}

}  // namespace

extern "C" {

// A string constant in the library; the caller must not free it.
const char* grp_version(void) { return GRP_VERSION; }

// Takes a plain int so that any number gets a text, and the result is not null for an unknown one.
// The seven grammar faults borrow the decoder's words, so both describe a fault alike.
const char* grp_status_text(int status) {
    switch (status) {
        case GRP_OK: return "done";
        case GRP_MISSING_PICTURE_END: return grp::DescribeGrpStatus(grp::GrpStatus::kMissingPictureEnd);
        case GRP_TRAILING_BYTES: return grp::DescribeGrpStatus(grp::GrpStatus::kTrailingBytes);
        case GRP_COUNT_WITHOUT_VALUE: return grp::DescribeGrpStatus(grp::GrpStatus::kCountWithoutValue);
        case GRP_COUNT_AFTER_COUNT: return grp::DescribeGrpStatus(grp::GrpStatus::kCountAfterCount);
        case GRP_ZERO_LENGTH_RUN: return grp::DescribeGrpStatus(grp::GrpStatus::kZeroLengthRun);
        case GRP_ONE_PIXEL_RUN: return grp::DescribeGrpStatus(grp::GrpStatus::kOnePixelRun);
        case GRP_ROW_WIDTH_MISMATCH: return grp::DescribeGrpStatus(grp::GrpStatus::kRowWidthMismatch);
        case GRP_TOO_LARGE: return "picture larger than a GRP reader takes, or than the rows given for it";
        case GRP_OUT_OF_MEMORY: return "out of memory";
        case GRP_BAD_ARGUMENT: return "a missing pointer, a negative size, or rows beyond the buffer";
        case GRP_BUFFER_TOO_SMALL: return "the output buffer is too small";
        case GRP_PIXEL_RANGE: return "uses palette indices above 127";
        case GRP_BAD_PALETTE_FILE: return "not a 256-byte palette file";
        case GRP_NO_PALETTE_NAME: return "no palette file name can be made from this name";
        case GRP_DECLINED: return "the palette file exists; not replaced";
        case GRP_PALETTE_FAILED: return "the palette file cannot be written; nothing changed";
        case GRP_IMAGE_FAILED: return "the image file cannot be written; nothing changed";
        case GRP_UNDO_FAILED: return "the new image cannot be put in place nor the old palette file put back";
        default: return "unknown status";
    }
}

// Returns the full length without the NUL, even when the text was cut: a result of `size` or more
// means it did not fit, and size 0 only asks for the length. With size 5, "out of memory" stores
// "out " and returns 13.
size_t grp_describe(const grp_error* error, char* text, size_t size) {
    std::string words;
    try {
        if (error == nullptr) {
            words = grp_status_text(GRP_BAD_ARGUMENT);
        } else if (error->status >= GRP_PALETTE_FAILED && error->status <= GRP_UNDO_FAILED) {
            plugin::SaveOutcome outcome;
            outcome.status = error->status == GRP_PALETTE_FAILED ? plugin::SaveStatus::kPaletteFailed
                             : error->status == GRP_IMAGE_FAILED ? plugin::SaveStatus::kImageFailed
                                                                 : plugin::SaveStatus::kUndoFailed;
            outcome.fault = ToSaveFault(error->fault);
            outcome.osError = error->os_error;
            words = plugin::DescribeSaveOutcome(outcome);
            if (error->status == GRP_UNDO_FAILED) words += "; the pair may not match";
        } else {
            words = grp_status_text(error->status);
            // A range by number again. For these statuses `offset` counts bytes of the GRP data;
            // for GRP_PIXEL_RANGE below it is a pixel number, row * width + column.
            if (error->status >= GRP_MISSING_PICTURE_END && error->status <= GRP_TOO_LARGE) {
                words += " at byte offset " + std::to_string(error->offset);
            } else if (error->status == GRP_PIXEL_RANGE) {
                words += " (pixel " + std::to_string(error->offset) + ")";
            } else if (error->os_error != 0) {
                words += std::string(": ") + std::strerror(error->os_error);
            }
        }
    } catch (...) {
        // Building the text can itself run out of memory; the caller then gets an empty string and
        // length 0 instead of an exception.
        words.clear();
    }
    if (text != nullptr && size > 0) {
        const std::size_t n = std::min(words.size(), size - 1);
        std::memcpy(text, words.data(), n);
        text[n] = '\0';
    }
    return words.size();
}

grp_status grp_measure(const uint8_t* data, size_t size, grp_info* info, grp_error* error) {
    FillInfo(info, {});
    // Null data of size 0 passes as an empty file and gets the decoder's verdict.
    if (data == nullptr && size > 0) return Report(error, GRP_BAD_ARGUMENT);
    try {
        grp::GrpSize measured;
        const grp::DecodeResult result = grp::MeasureGrpImage(data, size, measured);
        // Filled whatever the status, so after a fault `info` holds what the measuring pass left
        // in `measured`. grp_decode fills it on success only.
        FillInfo(info, measured);
        return Report(error, FromDecoder(result.status), result.offset);
    } catch (...) {
        return Report(error, GRP_OUT_OF_MEMORY);
    }
}

grp_status grp_decode(const uint8_t* data, size_t size, uint8_t* pixels, size_t pixels_size, int64_t width,
                      int64_t height, size_t stride, int bottom_up, grp_info* info, grp_error* error) {
    FillInfo(info, {});
    // Built only for its Valid() check of the output buffer; the decoder writes through `target`
    // instead.
    const Rows rows{pixels, pixels_size, width, height, stride, bottom_up != 0};
    // Valid() accepts any stride when there are no pixels, so the limit is tested separately:
    // below, the stride becomes a signed step that may be negated.
    if ((data == nullptr && size > 0) || !rows.Valid() || stride > static_cast<std::size_t>(PTRDIFF_MAX)) {
        return Report(error, GRP_BAD_ARGUMENT);
    }
    try {
        grp::RowTarget target;
        const auto step = static_cast<std::ptrdiff_t>(stride);
        // Bottom-up output starts at the last memory row and steps back: height 3 and stride 8
        // give pixels + 16 and a step of -8. Without the test for height > 0, a height of 0 would
        // turn into row -1.
        target.top = bottom_up != 0 && height > 0 ? pixels + static_cast<std::size_t>(height - 1) * stride : pixels;
        target.stride = bottom_up != 0 ? -step : step;
        target.width = width;
        target.height = height;
        grp::GrpSize decoded;
        const grp::DecodeResult result = grp::DecodeGrpInto(data, size, target, decoded);
        if (result.status == grp::GrpStatus::kOk) FillInfo(info, decoded);
        return Report(error, FromDecoder(result.status), result.offset);
    } catch (...) {
        return Report(error, GRP_OUT_OF_MEMORY);
    }
}

// The worst case is one byte per pixel, as a count byte stands for at least one pixel, plus a row
// end per row and the picture end: 4 x 2 gives 8 + 2 + 1 = 11. An answer of 0 can only mean a
// refused size, because even an empty picture needs 1.
size_t grp_encode_bound(int64_t width, int64_t height) {
    if (width < 0 || height < 0 || !WithinReader(width, height)) return 0;
    return static_cast<std::size_t>(width * height + height + 1);
}

grp_status grp_encode(const uint8_t* pixels, size_t pixels_size, int64_t width, int64_t height, size_t stride,
                      int bottom_up, uint8_t* out, size_t out_size, size_t* written, grp_error* error) {
    // Set before any check, so that each failure leaves 0 here.
    if (written != nullptr) *written = 0;
    const Rows rows{pixels, pixels_size, width, height, stride, bottom_up != 0};
    if (out == nullptr && out_size > 0) return Report(error, GRP_BAD_ARGUMENT);
    if (const grp_status bad = CheckPicture(rows, error); bad != GRP_OK) return bad;
    try {
        std::vector<std::uint8_t> bytes;
        grp::ByteSink sink(bytes);
        for (std::int64_t r = 0; r < height; ++r) grp::EncodeGrpRow(rows.Row(r), width, sink);
        // A row end at the start of a row is what the reader takes as the end of the picture. A
        // picture of height 0 consists of this byte alone.
        sink.Put(grp::kRowEnd);
        // Must come before `bytes` is used; the sink reports failed storage here, not at each Put.
        if (!sink.Finish()) return Report(error, GRP_OUT_OF_MEMORY);
        // Nothing has been copied yet, and the offset carries the size needed, so the caller can
        // retry with it. A call with null `out` and size 0 ends here too, since there is at least
        // the picture end to store; the copy below therefore has a real buffer.
        if (bytes.size() > out_size) return Report(error, GRP_BUFFER_TOO_SMALL, bytes.size());
        std::memcpy(out, bytes.data(), bytes.size());
        if (written != nullptr) *written = bytes.size();
        return Report(error, GRP_OK);
    } catch (...) {
        return Report(error, GRP_OUT_OF_MEMORY);
    }
}

grp_status grp_read_palette(const uint8_t* data, size_t size, uint8_t rgb[3 * GRP_PALETTE_ENTRIES], grp_error* error) {
    if ((data == nullptr && size > 0) || rgb == nullptr) return Report(error, GRP_BAD_ARGUMENT);
    // Decoded into a local first, so `rgb` stays as it was when the file is refused.
    std::array<grp::Rgb, grp::kPaletteEntries> colours{};
    // Null data of size 0 counts as a bad palette file, not as a bad argument, and is caught
    // before the decoder sees the pointer.
    if (data == nullptr || !grp::DecodePaletteFile(data, size, colours)) return Report(error, GRP_BAD_PALETTE_FILE);
    for (std::size_t k = 0; k < grp::kPaletteEntries; ++k) {
        rgb[3 * k] = colours[k].red;
        rgb[3 * k + 1] = colours[k].green;
        rgb[3 * k + 2] = colours[k].blue;
    }
    return Report(error, GRP_OK);
}

grp_status grp_write_palette(const uint8_t* rgb, size_t colours, uint8_t out[GRP_PALETTE_FILE_BYTES], grp_error* error) {
    if ((rgb == nullptr && colours > 0) || out == nullptr) return Report(error, GRP_BAD_ARGUMENT);
    // Zero-filled, so colours the caller does not give are encoded from black.
    std::array<std::uint8_t, 4 * grp::kPaletteEntries> quad{};
    // Colours beyond the entries of the file are ignored, not refused.
    const std::size_t count = std::min(colours, grp::kPaletteEntries);
    for (std::size_t k = 0; k < count; ++k) {
        // EncodePaletteEntry takes the DIB order blue, green, red, reserved, while the caller
        // gives red first.
        std::uint8_t entry[4] = {rgb[3 * k + 2], rgb[3 * k + 1], rgb[3 * k], 0};
        std::memcpy(&quad[4 * k], entry, 4);
    }
    for (std::size_t k = 0; k < grp::kPaletteEntries; ++k) {
        const std::uint16_t word = grp::EncodePaletteEntry(&quad[4 * k]);
        // High byte first, whatever the machine's byte order: the word 0x1234 is stored as 12 34.
        out[2 * k] = static_cast<std::uint8_t>(word >> 8);
        out[2 * k + 1] = static_cast<std::uint8_t>(word & 0xFF);
    }
    return Report(error, GRP_OK);
}

void grp_grey_ramp(uint8_t rgb[3 * GRP_PALETTE_ENTRIES]) {
    // There is no status to return, so a null pointer is simply ignored.
    if (rgb == nullptr) return;
    const std::array<grp::Rgb, grp::kPaletteEntries> ramp = grp::GreyRamp();
    for (std::size_t k = 0; k < grp::kPaletteEntries; ++k) {
        rgb[3 * k] = ramp[k].red;
        rgb[3 * k + 1] = ramp[k].green;
        rgb[3 * k + 2] = ramp[k].blue;
    }
}

grp_status grp_palette_name(const char* image_name, char* name, size_t size, size_t* length, grp_error* error) {
    if (length != nullptr) *length = 0;
    if (image_name == nullptr || (name == nullptr && size > 0)) return Report(error, GRP_BAD_ARGUMENT);
    try {
        // The same naming rules as SavePair hands to SaveGrp. If the two differed, the name told
        // here might not be the file that a save writes.
        const std::string palette = grp::MakePaletteName(image_name, plugin::SaveOptions::ForPosixTool().names);
        if (palette.empty()) return Report(error, GRP_NO_PALETTE_NAME);
        // Set before the size test, so it is known even when the buffer is too small. It leaves
        // out the NUL, while the offset reported below includes it: a 10-byte name in a 10-byte
        // buffer gives length 10 and offset 11.
        if (length != nullptr) *length = palette.size();
        if (palette.size() >= size) return Report(error, GRP_BUFFER_TOO_SMALL, palette.size() + 1);
        std::memcpy(name, palette.c_str(), palette.size() + 1);
        return Report(error, GRP_OK);
    } catch (...) {
        return Report(error, GRP_OUT_OF_MEMORY);
    }
}

grp_status grp_save_pair(const char* image_name, const uint8_t* pixels, size_t pixels_size, int64_t width,
                         int64_t height, size_t stride, int bottom_up, const uint8_t* rgb, size_t colours,
                         int replace_palette, grp_error* error) {
    try {
        // The braces fill Rows in the order of its fields; pixels_size and width are both
        // integers, so a changed order could still compile.
        return SavePair(image_name, {pixels, pixels_size, width, height, stride, bottom_up != 0}, rgb, colours,
                        replace_palette != 0, error);
    } catch (...) {
        return Report(error, GRP_OUT_OF_MEMORY);
    }
}

}  // extern "C"
