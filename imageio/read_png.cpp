// PNG through libpng, from the file's bytes in memory. Palette PNGs keep
// their indices (1, 2 and 4 bits unpacked to a byte each); every other
// colour type becomes 8-bit RGBA: grey expanded, 16-bit channels scaled,
// tRNS turned into alpha. The rows of a sound 8-bit palette PNG without
// interlace are inflated (the slices of a PNG this tool wrote at the
// same time, png_inflate.h; any other stream in one call by libdeflate) and
// unfiltered here; anything that path does not take as it stands goes
// through libpng, whose words name the fault.
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "imageio/png_errors.h"
#include "imageio/png_inflate.h"
#include "imageio/readers.h"

namespace grp_tool {

namespace {

constexpr std::uint64_t kMaxDeflateRatio = 1032;

std::string PngKind(int colorType, int bitDepth) {
    const char* kind = "PNG";
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY: kind = "grey PNG"; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: kind = "grey+alpha PNG"; break;
        case PNG_COLOR_TYPE_RGB: kind = "RGB PNG"; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: kind = "RGBA PNG"; break;
        case PNG_COLOR_TYPE_PALETTE: kind = "palette PNG"; break;
        default: break;
    }
    return std::to_string(bitDepth) + "-bit " + kind;
}

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* in = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (in->size - in->at < count) png_error(png, "file ends early");
    std::memcpy(out, in->data + in->at, count);
    in->at += count;
}

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The IDATs' data made one block where it lies in a file's writable bytes:
// each chunk's data moved down over the 12 bytes (CRC, length, type) before
// it. The destructor puts every byte back, so a read that then goes to
// libpng (or fails) sees the file as it was.
class JoinedInPlace {
public:
    JoinedInPlace(std::uint8_t* data, std::size_t first, std::vector<std::uint32_t> lengths)
        : data_(data), first_(first), lengths_(std::move(lengths)) {
        gaps_.resize(12 * (lengths_.size() - 1));
        std::size_t from = first_ + 8, to = from;
        for (std::size_t k = 0; k < lengths_.size(); ++k) {
            if (k > 0) std::memcpy(gaps_.data() + 12 * (k - 1), data_ + from - 12, 12);
            std::memmove(data_ + to, data_ + from, lengths_[k]);
            to += lengths_[k];
            from += lengths_[k] + 12;
        }
    }
    JoinedInPlace(const JoinedInPlace&) = delete;
    JoinedInPlace& operator=(const JoinedInPlace&) = delete;
    ~JoinedInPlace() {
        // From the last chunk back: each moves up to where it was, over
        // nothing that has yet to move.
        std::size_t to = first_ + 8, from = first_ + 8;
        for (std::size_t k = 0; k + 1 < lengths_.size(); ++k) {
            to += lengths_[k] + 12;
            from += lengths_[k];
        }
        for (std::size_t k = lengths_.size(); k-- > 1;) {
            std::memmove(data_ + to, data_ + from, lengths_[k]);
            std::memcpy(data_ + to - 12, gaps_.data() + 12 * (k - 1), 12);
            to -= lengths_[k - 1] + 12;
            from -= lengths_[k - 1];
        }
    }

private:
    std::uint8_t* data_;
    std::size_t first_;  // where the first IDAT chunk starts
    std::vector<std::uint32_t> lengths_;
    std::vector<std::uint8_t> gaps_;  // the 12 bytes before each chunk's data but the first's
};

// The chunks of a PNG from the first IDAT on, when they are exactly what the
// fast path takes: IDATs in one run, then only text and time chunks, then
// IEND, every CRC after the IDATs right (the IDATs' own are checked by
// the slices' threads or CheckImageCrcs). `chunks` gets each IDAT's data
// where it lies, and `first` where the first IDAT chunk starts.
bool FindImageData(const std::uint8_t* data, std::size_t size, std::vector<png::ImageChunk>& chunks, std::size_t& first) {
    std::size_t at = 8;
    bool inRun = false, seen = false;
    for (;;) {
        if (size - at < 12) return false;
        const std::uint32_t length = Big32(data + at);
        if (length > 0x7FFFFFFFu || size - at - 12 < length) return false;
        const std::uint8_t* type = data + at + 4;
        const std::uint32_t crc = Big32(data + at + 8 + length);
        const bool isIdat = std::memcmp(type, "IDAT", 4) == 0;
        if (!isIdat && seen) {
            // Chunks before the first IDAT were checked by libpng.
            if (libdeflate_crc32(0, type, 4 + std::size_t{length}) != crc) return false;
        }
        if (isIdat) {
            if (!inRun && seen) return false;  // a second run of IDATs
            if (!seen) first = at;
            inRun = seen = true;
            chunks.push_back({data + at + 8, length});
        } else if (seen) {
            inRun = false;
            if (std::memcmp(type, "IEND", 4) == 0) break;
            if (std::memcmp(type, "tEXt", 4) != 0 && std::memcmp(type, "zTXt", 4) != 0 &&
                std::memcmp(type, "iTXt", 4) != 0 && std::memcmp(type, "tIME", 4) != 0) {
                return false;
            }
        }
        at += 12 + std::size_t{length};
    }
    return true;
}

// Each IDAT's CRC, of its type and data.
bool CheckImageCrcs(const std::vector<png::ImageChunk>& chunks) {
    for (const png::ImageChunk& c : chunks) {
        if (libdeflate_crc32(0, c.data - 4, c.size + 4) != Big32(c.data + c.size)) return false;
    }
    return true;
}

// The IDATs' data as one block: the chunk itself where there is one, else
// joined in the file's own bytes where `writable` is given (`inPlace` then
// holds them so), else joined into `joined` (one block, sized first).
bool JoinImageData(const std::vector<png::ImageChunk>& chunks, std::size_t first, std::uint8_t* writable,
                   PixelStorage& joined, std::unique_ptr<JoinedInPlace>& inPlace,
                   const std::uint8_t*& idat, std::size_t& idatSize) {
    std::size_t total = 0;
    for (const png::ImageChunk& c : chunks) total += c.size;
    idatSize = total;
    if (chunks.size() == 1) {
        idat = chunks[0].data;
        return true;
    }
    if (writable != nullptr) {
        // No new block: its page faults would cost more than the moves.
        std::vector<std::uint32_t> lengths;
        lengths.reserve(chunks.size());
        for (const png::ImageChunk& c : chunks) lengths.push_back(static_cast<std::uint32_t>(c.size));
        inPlace = std::make_unique<JoinedInPlace>(writable, first, std::move(lengths));
        idat = writable + first + 8;
        return true;
    }
    joined = AllocatePixels(total);
    if (!joined) return false;
    std::size_t put = 0;
    for (const png::ImageChunk& c : chunks) {
        std::memcpy(joined.get() + put, c.data, c.size);
        put += c.size;
    }
    idat = joined.get();
    return true;
}

// The rows of an 8-bit palette PNG's image data (its IDATs' data in
// `chunks`), unfiltered into picture.storage: inflated into the same block,
// each filtered row of 1 + width bytes starting at or after where its pixels
// go, so that the rows are unfiltered in place from the top. The slices of a
// PNG this tool wrote are inflated at the same time; any other stream, or a
// slice that does not stand as one, is inflated in one call after the
// IDATs are joined (`writable`, `first`: JoinImageData). False, with nothing
// kept, where the data is not exactly the rows (libpng then says why).
bool ReadPaletteRows(const std::vector<png::ImageChunk>& chunks, std::size_t first, std::uint8_t* writable,
                     std::uint32_t width, std::uint32_t height, Picture& picture) {
    const std::size_t w = width, stride = picture.stride, rowBytes = w + 1;
    // Room before the filtered rows where a row's stride is longer than its
    // filtered bytes (widths 1 or 2 past a multiple of 4).
    const std::size_t lead = stride > rowBytes ? (stride - rowBytes) * height : 0;
    const std::size_t filteredBytes = rowBytes * height;
    auto storage = AllocatePixels(std::max(stride * height, lead + filteredBytes));
    if (!storage) return false;
    std::uint8_t* const block = storage.get();
    const unsigned cores = std::thread::hardware_concurrency();
    std::uint8_t pixelOr = 0;
    if (png::WorthSlicing(chunks, rowBytes, height, cores) &&
        png::InflateSlices(chunks, w, height, stride, cores, block, &pixelOr)) {
        picture.storage = std::move(storage);
        picture.pixels = picture.storage.get();
        picture.indexOr = pixelOr;
        return true;
    }
    if (!CheckImageCrcs(chunks)) return false;
    // Joined IDATs put back as this function returns.
    PixelStorage joined;
    std::unique_ptr<JoinedInPlace> inPlace;
    const std::uint8_t* idat = nullptr;
    std::size_t idatSize = 0;
    if (!JoinImageData(chunks, first, writable, joined, inPlace, idat, idatSize)) return false;
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater) return false;
    // A stream that declares a window below 32 KiB goes to libpng, which
    // holds it to that window.
    if (idatSize < 2 || idat[0] != 0x78) return false;
    std::size_t taken = 0;
    // Exactly the rows, and the whole of the image data: anything else is a
    // fault libpng names.
    if (libdeflate_zlib_decompress_ex(inflater.get(), idat, idatSize, block + lead, filteredBytes, &taken, nullptr) !=
            LIBDEFLATE_SUCCESS ||
        taken != idatSize) {
        return false;
    }
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = block + lead + y * rowBytes;
        const std::uint8_t filter = in[0];
        ++in;
        std::uint8_t* out = block + y * stride;
        const std::uint8_t* up = y > 0 ? out - stride : nullptr;
        switch (filter) {
            case 0: std::memmove(out, in, w); break;
            case 1:
                out[0] = in[0];
                for (std::size_t x = 1; x < w; ++x) out[x] = static_cast<std::uint8_t>(in[x] + out[x - 1]);
                break;
            case 2:
                if (up == nullptr) {
                    std::memmove(out, in, w);
                } else {
                    for (std::size_t x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(in[x] + up[x]);
                }
                break;
            case 3:
                for (std::size_t x = 0; x < w; ++x) {
                    const unsigned left = x > 0 ? out[x - 1] : 0u, above = up ? up[x] : 0u;
                    out[x] = static_cast<std::uint8_t>(in[x] + ((left + above) >> 1));
                }
                break;
            case 4:
                for (std::size_t x = 0; x < w; ++x) {
                    const int a = x > 0 ? out[x - 1] : 0, b = up ? up[x] : 0, c = up && x > 0 ? up[x - 1] : 0;
                    const int p = a + b - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    out[x] = static_cast<std::uint8_t>(in[x] + predictor);
                }
                break;
            default: return false;
        }
        pixelOr |= OrOfBytes(out, w);
        std::memset(out + w, 0, stride - w);  // the padding, defined
    }
    picture.storage = std::move(storage);
    picture.pixels = picture.storage.get();
    picture.indexOr = pixelOr;
    return true;
}

// The reader of ReadPng and ReadPngInPlace: `writable`, where given, is
// `data` itself, which the one-call path may rearrange for a while.
bool ReadPngBytes(const std::uint8_t* data, std::uint8_t* writable, std::size_t size, const ReadLimits& limits,
                  Picture& picture, std::string& error) {
    // Everything with a destructor that lives past the setjmp is made before
    // it: jumping back must not skip one.
    ReadStructs r;
    MemoryReader in{data, size};
    std::string libpngError;
    std::vector<png_bytep> rows;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &libpngError, OnPngError, OnPngWarning);
    r.info = r.png ? png_create_info_struct(r.png) : nullptr;
    if (!r.info) {
        error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(r.png))) {
        error = libpngError == "out of memory" || libpngError == "Out of memory" ? "out of memory"
                                                                                  : "damaged PNG: " + libpngError;
        return false;
    }
    png_set_read_fn(r.png, &in, ReadFromMemory);
    // The tool's own bounds in place of libpng's default of 1,000,000 a side;
    // the pixel count is checked below, before anything is allocated for it.
    png_set_user_limits(r.png, limits.maxSide, limits.maxSide);
    png_read_info(r.png, r.info);
    const png_uint_32 width = png_get_image_width(r.png, r.info), height = png_get_image_height(r.png, r.info);
    const int colorType = png_get_color_type(r.png, r.info), bitDepth = png_get_bit_depth(r.png, r.info);
    picture.kind = PngKind(colorType, bitDepth);
    if (!WithinLimits(width, height, limits, picture.kind, error)) return false;
    // Deflate packs at most 1032 bytes into one: a file too small for the
    // rows it claims is refused before room is made for them.
    const std::uint64_t rawBytes = (std::uint64_t{png_get_rowbytes(r.png, r.info)} + 1) * height;
    if (rawBytes / kMaxDeflateRatio > size + 1024) {
        error = "damaged PNG: " + std::to_string(size) + " bytes cannot hold the " + std::to_string(width) + "x" +
                std::to_string(height) + " picture it claims";
        return false;
    }

    picture.width = static_cast<std::int32_t>(width);
    picture.height = static_cast<std::int32_t>(height);
    picture.indexed = colorType == PNG_COLOR_TYPE_PALETTE;
    picture.indexOr = -1;  // known only once a road that ORs its rows has read them all
    if (picture.indexed) {
        png_set_packing(r.png);  // 1-, 2-, 4-bit indices to one byte each, values unchanged
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(r.png, r.info, &entries, &count);
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) png_get_tRNS(r.png, r.info, &alpha, &alphaCount, nullptr);
        picture.palette.resize(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) {
            picture.palette[static_cast<std::size_t>(k)] = {entries[k].red, entries[k].green, entries[k].blue,
                                                            k < alphaCount ? alpha[k] : png_byte{255}};
        }
        picture.stride = IndexedStride(width);
        if (bitDepth == 8 && png_get_interlace_type(r.png, r.info) == PNG_INTERLACE_NONE) {
            // No libpng call in this block (the file's bytes are put back
            // before ReadPaletteRows returns).
            std::vector<png::ImageChunk> chunks;
            std::size_t first = 0;
            if (FindImageData(data, size, chunks, first) && ReadPaletteRows(chunks, first, writable, width, height, picture)) {
                return true;
            }
        }
    } else {
        png_set_expand(r.png);  // grey 1/2/4 to 8 bits, tRNS to alpha
        png_set_scale_16(r.png);
        png_set_gray_to_rgb(r.png);
        png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
        picture.stride = std::size_t{width} * 4;
    }
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) > picture.stride) png_error(r.png, "unexpected row size");
    picture.storage = AllocatePixels(picture.stride * height);
    if (!picture.storage) {
        error = "out of memory";
        return false;
    }
    picture.pixels = picture.storage.get();
    rows.resize(height);  // at most maxSide pointers
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = picture.storage.get() + y * picture.stride;
    png_read_image(r.png, rows.data());
    png_read_end(r.png, nullptr);
    if (picture.indexed) {
        // libpng leaves the padding of each row as it was: make it defined.
        for (png_uint_32 y = 0; y < height; ++y) std::memset(rows[y] + width, 0, picture.stride - width);
    }
    return true;
}

}  // namespace

bool ReadPng(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error) {
    return ReadPngBytes(data, nullptr, size, limits, picture, error);
}

bool ReadPngInPlace(std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error) {
    return ReadPngBytes(data, data, size, limits, picture, error);
}

// What ReadPng allocates: the pixels (indices for a palette PNG, else RGBA),
// a row pointer a row, and libpng's few rows of up to 8 bytes a pixel.
ReadCost PngReadCost(const std::uint8_t* data, std::size_t size, bool) {
    // The first chunk is IHDR: its length, "IHDR", width, height, depth, colour type.
    if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) return {};
    const auto be32 = [](const std::uint8_t* p) {
        return std::uint64_t{p[0]} << 24 | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 8 | p[3];
    };
    const std::uint64_t width = be32(data + 16), height = be32(data + 20);
    if (width > grp::kMaxInputSide || height > grp::kMaxInputSide) return {};  // refused by the reader
    ReadCost cost;
    cost.pixels = width * height;
    cost.trueColour = data[25] != PNG_COLOR_TYPE_PALETTE;
    cost.kept = (cost.trueColour ? width * 4 : IndexedStride(static_cast<std::int64_t>(width))) * height;
    cost.working = height * sizeof(png_bytep) + 4 * 8 * width + (std::uint64_t{1} << 16);
    if (!cost.trueColour) {
        // The one-call path: its block holds the filtered rows too (a byte a
        // row more than the picture at most), the IDATs joined where there
        // are several (at most the file), and libdeflate's decompressor;
        // or the slices' own buffers.
        cost.kept = std::max(cost.kept, (width + 1) * height);
        cost.working += size + (std::uint64_t{1} << 15) + png::SlicesWorkingBytes((width + 1) * height);
    }
    return cost;
}

}  // namespace grp_tool
