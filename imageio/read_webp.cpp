// WebP through libwebp, from the file's bytes in memory: lossy and lossless,
// with or without alpha, to 8-bit RGBA. An animation is decoded by libwebp's
// animation decoder, each frame as a viewer shows it (composited on the
// canvas by the frames' blending and disposal); the single-picture reader
// keeps its first frame, with a note.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "imageio/readers.h"

namespace grp_tool {

namespace {

// Meant for a status other than OK: an OK passed here would fall into the default and read as
// damaged headers. The first text is exactly "out of memory", the wording readers.h sets for that
// failure.
std::string StatusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "damaged WebP: the file ends early";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP with a feature libwebp does not read";
        default: return "damaged WebP: its headers are damaged";
    }
}

// Owns the decoder so that every return of ReadAnimation, early or not, frees it. The canvas that
// WebPAnimDecoderGetNext hands out lives inside the decoder and goes with it.
struct AnimationDecoder {
    WebPAnimDecoder* decoder = nullptr;
    ~AnimationDecoder() {
        if (decoder != nullptr) WebPAnimDecoderDelete(decoder);
    }
};

// Rows are packed without padding, so width 3 gives a stride of 12 bytes. Both callers rely on
// that: one copies a whole canvas in a single memcpy, the other passes the stride to libwebp. The
// sizes must have passed WithinLimits first, as nothing is checked here.
bool AllocateRgba(Picture& picture, std::uint32_t width, std::uint32_t height, std::string& error) {
    picture.width = static_cast<std::int32_t>(width);
    picture.height = static_cast<std::int32_t>(height);
    picture.indexed = false;
    picture.stride = std::size_t{width} * 4;
    picture.storage = AllocatePixels(picture.stride * height);
    if (!picture.storage) {
        error = "out of memory";
        return false;
    }
    picture.pixels = picture.storage.get();
    return true;
}

// The frames of an animation, at most `wanted` of them (the rest counted).
bool ReadAnimation(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, std::size_t wanted,
                   std::vector<Picture>& frames, std::uint32_t& frameCount, std::string& error) {
    WebPAnimDecoderOptions options;
    // Fails when the library's ABI version does not fit the headers compiled against. It also
    // fills in the defaults, so the fields below must be set after it.
    if (!WebPAnimDecoderOptionsInit(&options)) {
        error = "WebP: libwebp's animation decoder does not match its headers";
        return false;
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    // Only points at the file's bytes, which must outlive the decoder.
    const WebPData bytes{data, size};
    AnimationDecoder animation;
    animation.decoder = WebPAnimDecoderNew(&bytes, &options);
    if (animation.decoder == nullptr) {
        error = "damaged WebP: its animation cannot be read";
        return false;
    }
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(animation.decoder, &info) || info.frame_count == 0) {
        error = "damaged WebP: its animation has no frames";
        return false;
    }
    frameCount = info.frame_count;
    // ReadWebp asks for 1 and ReadWebpFrames for SIZE_MAX, which this cuts to the file's own
    // count. Since that count is not zero here, success always leaves at least one frame.
    const std::uint64_t count = std::min<std::uint64_t>(wanted, info.frame_count);
    const std::uint64_t canvas = std::uint64_t{info.canvas_width} * info.canvas_height;
    // ReadFeatures has already checked a single canvas, so only several frames need the sum. For
    // example, 30 frames of 1000x1000 come to 30,000,000 pixels, and a total equal to the limit
    // still passes. The check comes before the reserve below, which it keeps in bounds.
    if (count > 1 && canvas * count > limits.maxPixels) {
        error = "WebP of " + std::to_string(info.frame_count) + " frames of " + std::to_string(info.canvas_width) + "x" +
                std::to_string(info.canvas_height) + ": larger than the tool reads (" + FormatCount(limits.maxPixels) +
                " pixels)";
        return false;
    }
    frames.clear();
    frames.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t k = 0; k < count; ++k) {
        std::uint8_t* canvasPixels = nullptr;
        int timestamp = 0;
        // Frames must be fetched in order, as each is composited on the ones before it. A failure
        // returns false with the earlier frames still in the vector, so callers must go by the
        // result.
        if (!WebPAnimDecoderGetNext(animation.decoder, &canvasPixels, &timestamp)) {
            error = "damaged WebP: frame " + std::to_string(k + 1) + " of " + std::to_string(info.frame_count) +
                    " cannot be read";
            return false;
        }
        Picture& frame = frames.emplace_back();
        frame.kind = "animated WebP";
        if (!AllocateRgba(frame, info.canvas_width, info.canvas_height, error)) return false;
        // Copied because the decoder reuses this canvas for the next frame.
        std::memcpy(frame.storage.get(), canvasPixels, frame.stride * info.canvas_height);
    }
    return true;
}

// The canvas of a file, checked against the limits before anything is made for it.
bool ReadFeatures(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, WebPBitstreamFeatures& features,
                  std::string& error) {
    // Parses headers only; for an animation the width and height are those of the canvas.
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK) {
        error = StatusText(status);
        return false;
    }
    return WithinLimits(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height), limits,
                        "WebP", error);
}

}  // namespace

bool ReadWebp(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error) {
    WebPBitstreamFeatures features;
    if (!ReadFeatures(data, size, limits, features, error)) return false;
    // WebPDecodeRGBAInto does not take animations, so they have to branch off here.
    if (features.has_animation) {
        std::vector<Picture> frames;
        std::uint32_t frameCount = 0;
        if (!ReadAnimation(data, size, limits, 1, frames, frameCount, error)) return false;
        picture = std::move(frames.front());
        // Added after the move above, which replaces the whole picture, notes included.
        if (frameCount > 1) {
            picture.notes.push_back("WebP with " + std::to_string(frameCount) + " frames: the first is saved (--frames saves each)");
        }
        return true;
    }
    picture.kind = features.format == 2 ? "lossless WebP" : "lossy WebP";
    if (!AllocateRgba(picture, static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                      error)) {
        return false;
    }
    const std::size_t bytes = picture.stride * static_cast<std::size_t>(picture.height);
    if (WebPDecodeRGBAInto(data, size, picture.storage.get(), bytes, static_cast<int>(picture.stride)) == nullptr) {
        // The pixels pointer refers into the storage, so both are cleared together.
        picture.storage.reset();
        picture.pixels = nullptr;
        error = "damaged WebP: its picture data is damaged";
        return false;
    }
    return true;
}

// A still picture comes back as a single frame through ReadWebp, which parses the headers again.
bool ReadWebpFrames(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, std::vector<Picture>& frames,
                    std::string& error) {
    WebPBitstreamFeatures features;
    if (!ReadFeatures(data, size, limits, features, error)) return false;
    if (!features.has_animation) {
        frames.clear();
        return ReadWebp(data, size, limits, frames.emplace_back(), error);
    }
    std::uint32_t frameCount = 0;
    return ReadAnimation(data, size, limits, SIZE_MAX, frames, frameCount, error);
}

// What ReadWebp and ReadWebpFrames allocate: the RGBA pictures given and
// libwebp's own: a lossless picture's ARGB rows, a lossy one's alpha plane;
// an animation's canvas and the canvas before it.
ReadCost WebpReadCost(const std::uint8_t* data, std::size_t size, bool frames) {
    WebPBitstreamFeatures features;
    // An empty cost reserves nothing; the reader reports the fault itself.
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.width <= 0 || features.height <= 0) return {};
    const auto width = static_cast<std::uint64_t>(features.width), height = static_cast<std::uint64_t>(features.height);
    const std::uint64_t area = width * height;
    ReadCost cost;
    cost.trueColour = true;
    if (!features.has_animation) {
        cost.pixels = area;
        cost.kept = area * 4;
        // For 100x50, lossless gives 20,000 + 6,400 = 26,400 bytes and lossy 5,000 + 6,400 =
        // 11,400.
        cost.working = (features.format == 2 ? area * 4 : area) + 64 * width;
        return cost;
    }
    std::uint64_t given = 1;
    // The features hold no frame count, so the demuxer is needed for it. Without `frames` one
    // picture is counted, as ReadWebp keeps just the first.
    if (frames) {
        const WebPData bytes{data, size};
        WebPDemuxer* demuxer = WebPDemux(&bytes);
        if (demuxer == nullptr) return {};
        given = std::max<std::uint64_t>(1, WebPDemuxGetI(demuxer, WEBP_FF_FRAME_COUNT));
        WebPDemuxDelete(demuxer);
    }
    cost.pixels = area * given;
    cost.kept = area * 4 * given;
    // Does not grow with the frame count, unlike `kept`: ten frames of 100x50 keep 200,000 bytes
    // but work in 60,000.
    cost.working = area * 4 * 3;
    return cost;
}

}  // namespace grp_tool
