// GIF through giflib, from the file's bytes in memory: the first frame's
// indices as they are, on the logical screen when it fits there. Later
// frames are skipped without decoding them, and counted for a note.
#include <gif_lib.h>

#include <cstring>

#include "imageio/readers.h"

namespace grp_tool {

namespace {

constexpr std::uint64_t kMaxPixelsPerByte = 4096 * 8 / 12 + 1;

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* in = static_cast<MemoryReader*>(gif->UserData);
    std::size_t n = count < 0 ? 0 : static_cast<std::size_t>(count);
    if (n > in->size - in->at) n = in->size - in->at;
    std::memcpy(out, in->data + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

struct GifCloser {
    GifFileType* gif = nullptr;
    ~GifCloser() {
        int ignored;
        if (gif != nullptr) DGifCloseFile(gif, &ignored);
    }
};

std::string GifError(int code) {
    if (code == D_GIF_ERR_NOT_ENOUGH_MEM) return "out of memory";
    const char* text = GifErrorString(code);
    return std::string("damaged GIF: ") + (text ? text : "unknown error");
}

bool SkipExtension(GifFileType* gif, int& transparent, bool beforeFirstFrame) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && beforeFirstFrame) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

bool SkipImage(GifFileType* gif) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

// The first frame's rows, in file order (interlaced: four passes).
bool ReadFrame(GifFileType* gif, Picture& picture, std::int64_t left, std::int64_t top) {
    const GifImageDesc& d = gif->Image;
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int step = d.Interlace ? kStep[pass] : 1;
        for (int y = d.Interlace ? kStart[pass] : 0; y < d.Height; y += step) {
            std::uint8_t* row = picture.storage.get() + static_cast<std::size_t>(top + y) * picture.stride +
                                static_cast<std::size_t>(left);
            if (DGifGetLine(gif, row, d.Width) == GIF_ERROR) return false;
        }
    }
    return true;
}

}  // namespace

bool ReadGif(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error) {
    MemoryReader in{data, size};
    GifCloser closer;
    int code = 0;
    closer.gif = DGifOpen(&in, ReadFromMemory, &code);
    GifFileType* gif = closer.gif;
    if (gif == nullptr) {
        error = GifError(code);
        return false;
    }
    picture.kind = "GIF";
    picture.indexed = true;
    int transparent = NO_TRANSPARENT_COLOR;
    int frames = 0;
    bool damagedLater = false;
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
                    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
                    if (map == nullptr) {
                        error = "damaged GIF: its first frame has no colour table";
                        return false;
                    }
                    // The frame on its logical screen when it lies inside it, else alone.
                    const std::int64_t right = std::int64_t{d.Left} + d.Width, bottom = std::int64_t{d.Top} + d.Height;
                    const bool onScreen = right <= gif->SWidth && bottom <= gif->SHeight;
                    const std::int64_t width = onScreen ? gif->SWidth : d.Width, height = onScreen ? gif->SHeight : d.Height;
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
                    const bool covers = !onScreen || (d.Width == gif->SWidth && d.Height == gif->SHeight);
                    if (!covers) {
                        std::memset(picture.storage.get(), gif->SBackGroundColor, picture.stride * static_cast<std::size_t>(height));
                        picture.notes.push_back("its first frame (" + std::to_string(d.Width) + "x" + std::to_string(d.Height) +
                                                " at " + std::to_string(d.Left) + "," + std::to_string(d.Top) +
                                                ") is placed on its " + std::to_string(width) + "x" +
                                                std::to_string(height) + " screen of background index " +
                                                std::to_string(gif->SBackGroundColor));
                    } else {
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
                    if (transparent >= 0 && transparent < map->ColorCount) {
                        picture.palette[static_cast<std::size_t>(transparent)].a = 0;
                    }
                    if (!ReadFrame(gif, picture, onScreen ? d.Left : 0, onScreen ? d.Top : 0)) {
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
    if (frames > 1) picture.notes.push_back("GIF with " + std::to_string(frames) + " frames: the first is saved");
    if (damagedLater) picture.notes.push_back("the file is damaged after its first frame; the first frame is whole");
    return true;
}

}  // namespace grp_tool
