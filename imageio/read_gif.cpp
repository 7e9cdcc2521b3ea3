// GIF through giflib, from the file's bytes in memory: the first frame's
// indices as they are, on the logical screen when it fits there (later
// frames are skipped without decoding them, and counted for a note); or
// every frame as a viewer shows it, composited on the logical screen.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imageio/readers.h"

namespace grp_tool {

namespace {

// Works out to 32768 / 12 = 2730, plus 1 because the division rounds down: 2731. The size checks
// divide a frame's pixel count by this and compare the result with the file size, so a 1000x1000
// frame (1000000 / 2731 = 366) is refused in a file of fewer than 366 bytes.
constexpr std::uint64_t kMaxPixelsPerByte = 4096 * 8 / 12 + 1;

// A borrowed view of the file's bytes with a read position. `at` never passes `size`, which keeps
// the subtraction `size - at` from wrapping.
struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// The read callback giflib calls for its input; `UserData` is the pointer given to DGifOpen. A
// short count is how giflib learns that the data has ended: with 10 bytes, `at` 8 and a request
// for 5, it copies 2, returns 2, and returns 0 from then on.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* in = static_cast<MemoryReader*>(gif->UserData);
    // A negative count becomes 0 here; cast directly, it would turn into a huge size.
    std::size_t n = count < 0 ? 0 : static_cast<std::size_t>(count);
    if (n > in->size - in->at) n = in->size - in->at;
    std::memcpy(out, in->data + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

// A GIF opened on bytes in memory, closed when this goes.
struct GifCloser {
    // giflib keeps a pointer to this member for as long as the GIF is open, so the object has to
    // stay where it is.
    MemoryReader in;
    GifFileType* gif = nullptr;
    GifCloser(const std::uint8_t* data, std::size_t size) : in{data, size} {}
    // A copy would close the same handle twice, and its handle would still read through the first
    // object's `in`. Deleting the copies rules out moves too.
    GifCloser(const GifCloser&) = delete;
    GifCloser& operator=(const GifCloser&) = delete;
    ~GifCloser() {
        int ignored;
        // The handle is null when Open was not called or failed. DGifCloseFile reports through a
        // code that a destructor has nobody to pass to.
        if (gif != nullptr) DGifCloseFile(gif, &ignored);
    }
    bool Open(std::string& error);
};

// Running out of memory is kept apart from damage, since it says nothing about the file.
// GifErrorString gives null for codes it does not know, and building a string from null is
// undefined, hence the fallback text.
std::string GifError(int code) {
    if (code == D_GIF_ERR_NOT_ENOUGH_MEM) return "out of memory";
    const char* text = GifErrorString(code);
    return std::string("damaged GIF: ") + (text ? text : "unknown error");
}

// Call this once, before using `gif`. DGifOpen already reads the header and the screen descriptor,
// so the screen's size, background index and colour table can be used as soon as this returns
// true.
bool GifCloser::Open(std::string& error) {
    int code = 0;
    gif = DGifOpen(&in, ReadFromMemory, &code);
    if (gif == nullptr) error = GifError(code);
    return gif != nullptr;
}

// Consumes one whole extension record. `transparent` changes only for a graphics control block met
// before the first frame, as later ones belong to later frames; if several come first, the last
// one counts.
bool SkipExtension(GifFileType* gif, int& transparent, bool beforeFirstFrame) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    // giflib hands over a sub-block with its length in byte 0 and the data after it, so a control
    // block needs a length of at least 4 and its data starts at `block + 1`.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && beforeFirstFrame) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    }
    // Reads on until giflib gives a null block, the end of the extension. Stopping earlier would
    // leave the next DGifGetRecordType reading extension data as a record type.
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

// Steps over the compressed sub-blocks of the image whose descriptor was just read. Nothing is
// decoded, so only missing or unreadable blocks make it fail; bad LZW codes inside them go
// unnoticed.
bool SkipPixels(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

// The descriptor has to be read first: it moves giflib to the start of the pixel data that
// SkipPixels passes over.
bool SkipImage(GifFileType* gif) { return DGifGetImageDesc(gif) != GIF_ERROR && SkipPixels(gif); }

// A frame's rows into `out`, rows `stride` bytes apart, in file order (interlaced: four passes).
bool ReadPixels(GifFileType* gif, int width, int height, bool interlace, std::uint8_t* out, std::size_t stride) {
    // The first row and the row distance of each interlace pass. For a height of 10 the passes
    // give rows 0, 8; then 4; then 2, 6; then 1, 3, 5, 7, 9, so each row is written once.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (interlace ? 4 : 1); ++pass) {
        const int step = interlace ? kStep[pass] : 1;
        // A pass whose first row lies below the frame reads nothing: with a height of 1 only the
        // first pass has a row.
        for (int y = interlace ? kStart[pass] : 0; y < height; y += step) {
            // Writes `width` bytes and leaves the rest of the stride alone; the caller fills what
            // lies beside the frame.
            if (DGifGetLine(gif, out + static_cast<std::size_t>(y) * stride, width) == GIF_ERROR) return false;
        }
    }
    return true;
}

}  // namespace

// Walks the records once. Trouble up to and including the first frame's pixels returns false with
// `error` set, and `picture` may then be partly filled; trouble after that only adds a note, since
// the picture is already complete.
bool ReadGif(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error) {
    GifCloser closer(data, size);
    if (!closer.Open(error)) return false;
    GifFileType* gif = closer.gif;
    picture.kind = "GIF";
    picture.indexed = true;
    // Kept outside the loop because the control extension naming the index is a record of its own,
    // read before the frame it applies to.
    int transparent = NO_TRANSPARENT_COLOR;
    int frames = 0;
    bool damagedLater = false;
    // A `break` inside the switch leaves only the switch, so the cases end the walk through
    // `done`; the record type check above the switch can break out of the loop directly.
    for (bool done = false; !done;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            if (frames == 0) {
                error = GifError(gif->Error);
                return false;
            }
            damagedLater = true;
            break;
        }
        switch (type) {
            case EXTENSION_RECORD_TYPE:
                if (!SkipExtension(gif, transparent, frames == 0)) {
                    if (frames == 0) {
                        error = GifError(gif->Error);
                        return false;
                    }
                    damagedLater = true;
                    done = true;
                }
                break;
            case IMAGE_DESC_RECORD_TYPE:
                if (frames > 0) {
                    // A later frame is counted only after all its blocks were passed over, so a
                    // frame cut short is missing from the count in the note.
                    if (!SkipImage(gif)) {
                        damagedLater = true;
                        done = true;
                    } else {
                        ++frames;
                    }
                    break;
                }
                {
                    if (DGifGetImageDesc(gif) == GIF_ERROR) {
                        error = GifError(gif->Error);
                        return false;
                    }
                    const GifImageDesc& d = gif->Image;
                    if (d.Width <= 0 || d.Height <= 0) {
                        error = "GIF whose first frame is " + std::to_string(d.Width) + "x" + std::to_string(d.Height) +
                                ": no picture to save";
                        return false;
                    }
                    // A 12-bit LZW code stands for at most 4096 pixels: a file too
                    // small for the frame it claims is refused before room is made.
                    if (std::uint64_t(d.Width) * std::uint64_t(d.Height) / kMaxPixelsPerByte > size) {
                        error = "damaged GIF: " + std::to_string(size) + " bytes cannot hold the " +
                                std::to_string(d.Width) + "x" + std::to_string(d.Height) + " frame it claims";
                        return false;
                    }
                    // A frame's own table takes precedence over the screen's.
                    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
                    if (map == nullptr) {
                        error = "damaged GIF: its first frame has no colour table";
                        return false;
                    }
                    // The frame on its logical screen when it lies inside it, else alone.
                    const std::int64_t right = std::int64_t{d.Left} + d.Width, bottom = std::int64_t{d.Top} + d.Height;
                    // Testing the right and bottom edges is enough, since a GIF's offsets are
                    // unsigned. A 100x50 frame at 10,0 on a 100x100 screen ends at 110, so the
                    // picture becomes the 100x50 frame alone and its offset is dropped.
                    const bool onScreen = right <= gif->SWidth && bottom <= gif->SHeight;
                    const std::int64_t width = onScreen ? gif->SWidth : d.Width, height = onScreen ? gif->SHeight : d.Height;
                    // Checked on the size that will be saved, and before the pixels are allocated.
                    if (!WithinLimits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits,
                                      "GIF", error)) {
                        return false;
                    }
                    picture.width = static_cast<std::int32_t>(width);
                    picture.height = static_cast<std::int32_t>(height);
                    picture.stride = IndexedStride(width);
                    picture.storage = AllocatePixels(picture.stride * static_cast<std::size_t>(height));
                    if (!picture.storage) {
                        error = "out of memory";
                        return false;
                    }
                    picture.pixels = picture.storage.get();
                    // A frame that lies inside the screen and has the same size must start at 0,0,
                    // so its rows will overwrite every pixel. A frame saved alone does so as well.
                    const bool covers = !onScreen || (d.Width == gif->SWidth && d.Height == gif->SHeight);
                    if (!covers) {
                        // The frame will leave part of the screen unwritten, so the whole buffer,
                        // padding included, starts as the background index.
                        std::memset(picture.storage.get(), gif->SBackGroundColor, picture.stride * static_cast<std::size_t>(height));
                        picture.notes.push_back("its first frame (" + std::to_string(d.Width) + "x" + std::to_string(d.Height) +
                                                " at " + std::to_string(d.Left) + "," + std::to_string(d.Top) +
                                                ") is placed on its " + std::to_string(width) + "x" +
                                                std::to_string(height) + " screen of background index " +
                                                std::to_string(gif->SBackGroundColor));
                    } else {
                        // ReadPixels writes each row's `width` pixels but not the bytes up to the
                        // stride, which would otherwise keep whatever the allocation held.
                        for (std::int64_t y = 0; y < height; ++y) {  // the padding
                            std::memset(picture.storage.get() + y * static_cast<std::int64_t>(picture.stride) + width, 0,
                                        picture.stride - static_cast<std::size_t>(width));
                        }
                    }
                    picture.palette.resize(static_cast<std::size_t>(map->ColorCount));
                    for (int k = 0; k < map->ColorCount; ++k) {
                        const GifColorType& c = map->Colors[k];
                        picture.palette[static_cast<std::size_t>(k)] = {c.Red, c.Green, c.Blue, 255};
                    }
                    // Skips both "no transparent colour", which is negative, and an index beyond
                    // the table, which would write past the palette's end.
                    if (transparent >= 0 && transparent < map->ColorCount) {
                        picture.palette[static_cast<std::size_t>(transparent)].a = 0;
                    }
                    // The address of the frame's top left pixel. With a stride of 100, a frame at
                    // 10,5 starts at byte 510; stepping by the picture's stride then puts its rows
                    // under one another.
                    std::uint8_t* at = picture.storage.get() + static_cast<std::size_t>(onScreen ? d.Top : 0) * picture.stride +
                                      static_cast<std::size_t>(onScreen ? d.Left : 0);
                    // A first frame that breaks off is refused even if some rows were decoded,
                    // which is what lets the later damage note call it whole.
                    if (!ReadPixels(gif, d.Width, d.Height, d.Interlace, at, picture.stride)) {
                        error = GifError(gif->Error);
                        return false;
                    }
                    frames = 1;
                }
                break;
            case TERMINATE_RECORD_TYPE:
            default:
                done = true;
                break;
        }
    }
    if (frames == 0) {
        error = "GIF with no frame: no picture to save";
        return false;
    }
    if (frames > 1) {
        picture.notes.push_back("GIF with " + std::to_string(frames) + " frames: the first is saved (--frames saves each)");
    }
    if (damagedLater) picture.notes.push_back("the file is damaged after its first frame; the first frame is whole");
    return true;
}

// ---- every frame ------------------------------------------------------------------

namespace {

// One frame's descriptor joined with the control extension before it. The defaults are what a
// frame without such an extension gets.
struct FrameInfo {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    // Borrowed from giflib, which frees a frame's own table on reading the next descriptor. Use
    // the colours only inside `onFrame`; in a stored FrameInfo this pointer is good only for a
    // null test.
    const ColorMapObject* map = nullptr;  // the frame's own table, else the screen's
    bool localMap = false;
    int transparent = NO_TRANSPARENT_COLOR;
    int disposal = DISPOSAL_UNSPECIFIED;
};

// Walks the file's records; `onFrame(info)` reads or skips each frame's
// pixels. False on damage before the first frame; damage later ends the
// walk with `damagedLater`.
template <class OnFrame>
bool WalkFrames(GifFileType* gif, OnFrame onFrame, int& frames, bool& damagedLater, std::string& error) {
    frames = 0;
    damagedLater = false;
    // Collects control settings from extensions until the image descriptor they apply to arrives.
    FrameInfo next;
    // Turns a failure into the return value: false before any whole frame, true with
    // `damagedLater` set afterwards. A message `onFrame` has already put in `error` is kept rather
    // than replaced by giflib's.
    auto fail = [&]() {
        if (frames == 0) {
            if (error.empty()) error = GifError(gif->Error);
            return false;
        }
        damagedLater = true;
        return true;
    };
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return fail();
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return fail();
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                    next.transparent = gcb.TransparentColor;
                    next.disposal = gcb.DisposalMode;
                }
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail();
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) return fail();
            const GifImageDesc& d = gif->Image;
            next.left = d.Left, next.top = d.Top, next.width = d.Width, next.height = d.Height;
            next.interlace = d.Interlace;
            next.localMap = d.ColorMap != nullptr;
            next.map = d.ColorMap ? d.ColorMap : gif->SColorMap;
            // `onFrame` must consume all the frame's pixel data or return false, or the next
            // record would be read from the middle of it. The count goes up only after it
            // succeeds.
            if (!onFrame(next)) return fail();
            ++frames;
            // Control settings hold for one frame; without the reset, the next frame would inherit
            // this one's transparency and disposal.
            next = FrameInfo{};
        } else {
            return true;  // the trailer, or a record type no GIF has
        }
    }
}

// The screen in indices (one table, one transparent index at most) or in
// RGBA, drawn frame by frame.
struct Canvas {
    bool indexed = true;
    int width = 0, height = 0;
    // Bytes a pixel: 1 while `indexed`, 4 for RGBA. It has to be changed together with `indexed`.
    std::size_t pixelBytes = 1;
    // `saved` holds the canvas as it was before a frame that asks for the previous state back.
    // Rows here are packed, without padding.
    std::vector<std::uint8_t> pixels, saved;
    std::uint8_t fill[4] = {0, 0, 0, 0};  // what "restore to background" leaves

    // Does no bounds check, so callers clamp first. On an RGBA canvas 100 wide, pixel 3,2 is at (2
    // * 100 + 3) * 4 = byte 812.
    std::uint8_t* At(int x, int y) {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * pixelBytes;
    }
    // `right` and `bottom` are exclusive, so an empty rectangle clears nothing. Only the first
    // `pixelBytes` bytes of `fill` are used; its fourth byte stays 0, so an RGBA canvas clears to
    // transparent.
    void Clear(int left, int top, int right, int bottom) {
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) std::memcpy(At(x, y), fill, pixelBytes);
        }
    }
};

// kNeedsRgba means the indexed attempt cannot show this GIF: its frames are to be dropped and the
// drawing repeated in RGBA. kDone can still mean that damage ended the walk early, with a note on
// the first picture.
enum class Composite { kDone, kFailed, kNeedsRgba };

// Decodes and composites every frame, at most `maxFrames` (those the first
// pass found whole: decoding a damaged frame may get further than skipping
// it did, and the limits were checked for that many); `frames` gets a
// picture per frame.
Composite CompositeFrames(const std::uint8_t* data, std::size_t size, Canvas& canvas, const ColorMapObject* screenMap,
                          int key, std::size_t maxFrames, std::vector<Picture>& frames, std::string& error) {
    GifCloser closer(data, size);
    if (!closer.Open(error)) return Composite::kFailed;
    std::vector<std::uint8_t> frame;
    bool needsRgba = false;
    // Handles one frame in a fixed order: decode, keep the old canvas if it will be wanted, paint,
    // copy the canvas out as a picture, then apply the disposal. Returning false stops the walk,
    // and the code after it sorts out why.
    auto draw = [&](const FrameInfo& f) {
        if (frames.size() >= maxFrames) return false;  // damaged from here on
        if (std::uint64_t(f.width) * std::uint64_t(f.height) / kMaxPixelsPerByte > size) {
            error = "damaged GIF: " + std::to_string(size) + " bytes cannot hold the " + std::to_string(f.width) + "x" +
                    std::to_string(f.height) + " frame it claims";
            // Gives giflib's error field a code that is not the memory one, as that field later
            // decides between a failure and a damage note.
            closer.gif->Error = D_GIF_ERR_DATA_TOO_BIG;
            return false;
        }
        frame.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
        if (!ReadPixels(closer.gif, f.width, f.height, f.interlace, frame.data(), static_cast<std::size_t>(f.width))) return false;
        // Cuts the frame to the canvas. On a canvas 100 wide, a frame 20 wide at 90 covers x from
        // 90 to 99 and uses its first 10 columns; one wholly outside gives an empty range.
        const int left = std::clamp(f.left, 0, canvas.width), top = std::clamp(f.top, 0, canvas.height);
        const int right = std::clamp(f.left + f.width, 0, canvas.width), bottom = std::clamp(f.top + f.height, 0, canvas.height);
        // Has to come before the first pixel is painted, or the saved canvas would already contain
        // this frame.
        if (f.disposal == DISPOSE_PREVIOUS) canvas.saved = canvas.pixels;
        for (int y = top; y < bottom; ++y) {
            const std::uint8_t* src = frame.data() + static_cast<std::size_t>(y - f.top) * static_cast<std::size_t>(f.width);
            for (int x = left; x < right; ++x) {
                const int index = src[x - f.left];
                // A transparent pixel keeps what earlier frames left there. Without a transparent
                // index the value is negative and matches no pixel.
                if (index == f.transparent) continue;
                if (canvas.indexed) {
                    // On an indexed canvas the key always means see-through. If one frame has 5 as
                    // its transparent index and another, with none, paints with 5, a single byte
                    // cannot mean both.
                    needsRgba |= index == key;  // an opaque pixel of the key's index
                    *canvas.At(x, y) = static_cast<std::uint8_t>(index);
                } else {
                    std::uint8_t* p = canvas.At(x, y);
                    const ColorMapObject* map = f.map ? f.map : screenMap;
                    // An index outside the table, or a frame with no table at all, is drawn as
                    // opaque black instead of reading past the colours.
                    if (map != nullptr && index < map->ColorCount) {
                        p[0] = map->Colors[index].Red, p[1] = map->Colors[index].Green, p[2] = map->Colors[index].Blue;
                    } else {
                        p[0] = p[1] = p[2] = 0;
                    }
                    p[3] = 255;
                }
            }
        }
        // Stops before a picture is made, since this attempt will be thrown away.
        if (needsRgba) return false;
        // The frame as shown, then what its disposal leaves for the next.
        frames.emplace_back();
        Picture& picture = frames.back();
        picture.width = canvas.width;
        picture.height = canvas.height;
        picture.indexed = canvas.indexed;
        picture.kind = "GIF frame";
        picture.stride = canvas.indexed ? IndexedStride(canvas.width) : static_cast<std::size_t>(canvas.width) * 4;
        picture.storage = AllocatePixels(picture.stride * static_cast<std::size_t>(canvas.height));
        if (!picture.storage) {
            // Marks the failure as lack of memory. On the first frame GifError turns the code into
            // the message; on a later one the check after the walk finds it.
            closer.gif->Error = D_GIF_ERR_NOT_ENOUGH_MEM;
            return false;
        }
        picture.pixels = picture.storage.get();
        const std::size_t rowBytes = static_cast<std::size_t>(canvas.width) * canvas.pixelBytes;
        for (int y = 0; y < canvas.height; ++y) {
            std::uint8_t* row = picture.storage.get() + static_cast<std::size_t>(y) * picture.stride;
            // The canvas is packed but the picture's rows are `stride` apart, so each is copied on
            // its own and the remainder zeroed. In RGBA the two lengths are equal and nothing is
            // left to zero.
            std::memcpy(row, canvas.At(0, y), rowBytes);
            std::memset(row + rowBytes, 0, picture.stride - rowBytes);
        }
        if (canvas.indexed && screenMap != nullptr) {
            for (int k = 0; k < screenMap->ColorCount; ++k) {
                const GifColorType& c = screenMap->Colors[k];
                // Each picture gets its own copy of the table, in which the key alone has alpha 0.
                picture.palette.push_back({c.Red, c.Green, c.Blue, static_cast<std::uint8_t>(k == key ? 0 : 255)});
            }
        }
        // Disposal follows the copy above, so the picture shows the frame and only the next one
        // sees the cleared area.
        if (f.disposal == DISPOSE_BACKGROUND) canvas.Clear(left, top, right, bottom);
        // Swapping brings the old canvas back without a copy; what ends up in `saved` is
        // overwritten before it is used again.
        if (f.disposal == DISPOSE_PREVIOUS) canvas.pixels.swap(canvas.saved);
        return true;
    };
    int count = 0;
    bool damagedLater = false;
    const bool walked = WalkFrames(closer.gif, draw, count, damagedLater, error);
    // Tested before `walked`, because stopping on the first frame for this reason also makes
    // WalkFrames return false.
    if (needsRgba) return Composite::kNeedsRgba;
    if (!walked) {
        return Composite::kFailed;
    }
    if (damagedLater) {
        // The walk treats every failure after the first frame as damage; running out of memory
        // must fail the read instead of returning fewer pictures with a misleading note.
        if (closer.gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM) {
            error = "out of memory";
            return Composite::kFailed;
        }
        // The first picture exists here: `damagedLater` is set only once at least one frame was
        // drawn.
        frames.front().notes.push_back("the file is damaged after frame " + std::to_string(count) + "; the " +
                                       std::to_string(count) + " frames before are whole");
    }
    return Composite::kDone;
}

}  // namespace

bool ReadGifFrames(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, std::vector<Picture>& frames,
                   std::string& error) {
    frames.clear();
    // First pass: the frames' tables, keys and extents, pixels skipped.
    std::vector<FrameInfo> infos;
    int screenWidth = 0, screenHeight = 0, background = 0;
    const ColorMapObject* screenMap = nullptr;
    {
        GifCloser closer(data, size);
        if (!closer.Open(error)) return false;
        int count = 0;
        bool damagedLater = false;
        auto skip = [&](const FrameInfo& f) {
            infos.push_back(f);
            return SkipPixels(closer.gif);
        };
        if (!WalkFrames(closer.gif, skip, count, damagedLater, error)) return false;
        if (damagedLater) infos.pop_back();
        screenWidth = closer.gif->SWidth, screenHeight = closer.gif->SHeight;
        background = closer.gif->SBackGroundColor;
        // This table belongs to the first pass's `closer`, so the second pass runs inside the same
        // block, while that handle is still open.
        screenMap = closer.gif->SColorMap ? closer.gif->SColorMap : nullptr;
        if (infos.empty()) {
            error = "GIF with no frame: no picture to save";
            return false;
        }
        // A screen of no size: the frames' extent.
        if (screenWidth <= 0 || screenHeight <= 0) {
            // Frames of 20x10 at 0,0 and 10x10 at 15,5 on a 0x0 screen give 25x15.
            for (const FrameInfo& f : infos) {
                screenWidth = std::max(screenWidth, f.left + f.width);
                screenHeight = std::max(screenHeight, f.top + f.height);
            }
        }
        const std::uint64_t area = std::uint64_t(screenWidth) * std::uint64_t(screenHeight);
        if (!WithinLimits(static_cast<std::uint64_t>(screenWidth), static_cast<std::uint64_t>(screenHeight), limits, "GIF", error)) {
            return false;
        }
        // WithinLimits judged one picture, but each frame becomes a full screen picture, so the
        // total counts too: 50 frames of 1000x1000 are 50 million pixels.
        if (area == 0 || area * infos.size() > limits.maxPixels) {
            error = "GIF of " + std::to_string(infos.size()) + " frames of " + std::to_string(screenWidth) + "x" +
                    std::to_string(screenHeight) + ": " +
                    (area == 0 ? std::string("no picture to save") : "more pixels together than the tool reads (" + FormatCount(limits.maxPixels) + ")");
            return false;
        }
        // Indices when one table serves every frame and one index at most is transparent.
        try {
            Canvas canvas;
            int key = NO_TRANSPARENT_COLOR;
            bool indexed = screenMap != nullptr;
            for (const FrameInfo& f : infos) {
                // A frame with its own table, or with none to use, rules out indices, as the
                // pictures share the screen's table.
                indexed &= !f.localMap && f.map != nullptr;
                if (f.transparent != NO_TRANSPARENT_COLOR) {
                    // Frames with keys 3, none and 3 stay indexed with key 3; 3 and then 7 go to
                    // RGBA. Once `indexed` is false the key is no longer used.
                    if (key != NO_TRANSPARENT_COLOR && key != f.transparent) indexed = false;
                    key = f.transparent;
                }
            }
            // Two attempts are enough: only an indexed canvas can ask for RGBA, so the second
            // never asks again.
            for (int attempt = 0; attempt < 2; ++attempt) {
                canvas.indexed = indexed;
                canvas.width = screenWidth, canvas.height = screenHeight;
                canvas.pixelBytes = indexed ? 1 : 4;
                // Cleared areas take the transparent index when there is one, so that they show as
                // see-through, and the screen's background index otherwise.
                if (indexed) canvas.fill[0] = static_cast<std::uint8_t>(key != NO_TRANSPARENT_COLOR ? key : background);
                canvas.pixels.assign(static_cast<std::size_t>(area) * canvas.pixelBytes, 0);
                canvas.Clear(0, 0, screenWidth, screenHeight);
                // Drops the pictures an abandoned indexed attempt has already made.
                frames.clear();
                // In RGBA, transparency is in each pixel's alpha, so no key is passed.
                const Composite result = CompositeFrames(data, size, canvas, screenMap, indexed ? key : NO_TRANSPARENT_COLOR, infos.size(),
                                                           frames, error);
                if (result == Composite::kDone) break;
                if (result == Composite::kFailed) return false;
                indexed = false;  // an opaque pixel of the key's index: drawn in RGBA instead
            }
        } catch (const std::bad_alloc&) {
            error = "out of memory";
            return false;
        }
    }
    return true;
}

// What ReadGif and ReadGifFrames allocate: the picture (RGBA at worst) and
// the first frame's indices; for --frames every frame's picture, and the
// canvas and the canvas before it (RGBA at worst) while they are drawn.
ReadCost GifReadCost(const std::uint8_t* data, std::size_t size, bool frames) {
    GifCloser closer(data, size);
    std::string error;
    if (!closer.Open(error)) return {};
    std::uint64_t width = static_cast<std::uint64_t>(std::max(0, closer.gif->SWidth));
    std::uint64_t height = static_cast<std::uint64_t>(std::max(0, closer.gif->SHeight));
    std::uint64_t largestFrame = 0;
    int count = 0;
    bool damagedLater = false;
    std::uint64_t extentWidth = 0, extentHeight = 0;
    auto skip = [&](const FrameInfo& f) {
        extentWidth = std::max<std::uint64_t>(extentWidth, static_cast<std::uint64_t>(std::max(0, f.left + f.width)));
        extentHeight = std::max<std::uint64_t>(extentHeight, static_cast<std::uint64_t>(std::max(0, f.top + f.height)));
        largestFrame = std::max<std::uint64_t>(largestFrame, std::uint64_t(std::max(0, f.width)) * std::uint64_t(std::max(0, f.height)));
        // One frame is all a single picture needs; every frame for --frames.
        return frames ? SkipPixels(closer.gif) : false;
    };
    WalkFrames(closer.gif, skip, count, damagedLater, error);
    if (width == 0 || height == 0) width = extentWidth, height = extentHeight;
    if (width > grp::kMaxInputSide || height > grp::kMaxInputSide) return {};  // refused by the reader
    const std::uint64_t area = width * height;
    // At least one picture is reckoned with, even if no frame was passed over whole.
    const std::uint64_t given = frames ? static_cast<std::uint64_t>(std::max(count, 1)) : 1;
    ReadCost cost;
    cost.pixels = area * given;
    cost.trueColour = true;  // frames of different tables or keys are drawn in RGBA
    cost.kept = area * 4 * given;
    // Ten frames of 100x100 with `frames` set keep 400000 bytes. Working memory is 80000 for the
    // canvas and its saved copy, plus 10000 if the largest frame fills the screen.
    cost.working = frames ? area * 4 * 2 + largestFrame : largestFrame;
    return cost;
}

}  // namespace grp_tool
