// BMP: the file header (14 bytes), an info header of 40 to 124 bytes (or the
// OS/2 core header of 12, with 16-bit sizes and 3-byte colour entries), bit
// fields, a colour table, then the pixels at bfOffBits. Rows are bottom-up
// for a positive height, top-down for a negative one, each padded to 4 bytes.
// Reads 1/4/8-bit (8-bit uncompressed viewed where it lies in the file's
// bytes), RLE4, RLE8, and 16/24/32-bit true colour with or without bit fields.
#include <bit>
#include <cstring>
#include <new>

#include "imageio/readers.h"

namespace grp_tool {

namespace {

// Turns the bytes of a BMP held in memory into a Picture of palette indices or RGBA, or gives
// false and an error text. ReadBmp drives the work: ReadHeader checks the headers and fills the
// Header that the later steps share, the format and the size limits are checked next, and then one
// of four paths delivers the pixels. Uncompressed 8-bit rows stay in the caller's buffer; the
// other forms go through Allocate and then DecodeRle, UnpackRows or ConvertTrueColour. These
// helpers rely on the offsets ReadHeader has checked, so they must run after it. Rows keep the
// file's order, and bottomUp tells which way that is.
enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// Built byte by byte, so neither the alignment of p nor the host's byte order matters. Each byte
// is widened before its shift, since p[3] << 24 on a promoted int could reach the sign bit. The
// bytes 36 04 00 00 give 0x436, which is 1078.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The defaults double as the values for a core header, which lacks these fields: compression stays
// kRgb, coloursUsed stays 0 (a full table) and the masks stay 0 (no channel).
struct Header {
    std::uint32_t offBits = 0;
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    bool core = false;             // the OS/2 12-byte header
    unsigned colourEntryBytes = 4;  // 3 after a core header
    std::uint32_t masks[4] = {};  // red, green, blue, alpha
    std::uint64_t headersEnd = 0;  // first byte after the headers and bit fields
    std::uint64_t rows = 0;
};

std::string KindOf(const Header& h) {
    if (h.compression == kRle8) return "RLE8 BMP";
    if (h.compression == kRle4) return "RLE4 BMP";
    return std::to_string(h.bitCount) + (h.core ? "-bit OS/2 BMP" : "-bit BMP");
}

// The fields of a 40- to 124-byte info header, and the bit fields after it.
bool ReadInfoHeader(const std::uint8_t* data, std::size_t size, Header& h, std::string& error) {
    // The caller has already made sure of 14 + 40 bytes, which covers the fixed fields read here.
    // Width and height are signed in the file, so their 32 bits are copied unchanged into a signed
    // integer; a top-down picture depends on the minus sign surviving.
    std::int32_t signedValue;
    std::uint32_t v = Le32(data + 18);
    std::memcpy(&signedValue, &v, 4);
    h.width = signedValue;
    v = Le32(data + 22);
    std::memcpy(&signedValue, &v, 4);
    h.height = signedValue;
    h.bitCount = Le16(data + 28);
    h.compression = Le32(data + 30);
    h.coloursUsed = Le32(data + 46);
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        const std::size_t count = h.compression == kAlphaBitFields ? 4 : 3;
        const std::uint8_t* at = data + 54;  // right after a 40-byte header, or inside a longer one
        const std::uint64_t masksEnd = 54 + 4 * std::uint64_t{count};
        // After a 40-byte header this moves headersEnd from 54 to 66 for three masks, or to 70 for
        // four. A 56-byte or longer header already ends at 70 or beyond and is left alone. The
        // colour table and the check on offBits both start from this value.
        if (h.headersEnd < masksEnd) h.headersEnd = masksEnd;  // a header too short for them is followed by them
        if (size < h.headersEnd) {
            error = "damaged BMP: shorter than its headers";
            return false;
        }
        for (std::size_t k = 0; k < count; ++k) h.masks[k] = Le32(at + 4 * k);
        // With plain bit fields the alpha mask counts only when the header itself is long enough
        // to hold it. After a shorter header those four bytes belong to whatever comes next, such
        // as the pixels. Offset 66 is 54 plus the three colour masks.
        if (count == 3 && h.headerSize >= 56) h.masks[3] = Le32(data + 66);
    }
    return true;
}

bool ReadHeader(const std::uint8_t* data, std::size_t size, Header& h, std::string& error) {
    // The 14-byte file header plus the 4-byte size field of the info header: the least that must
    // be there before the kind of header is known.
    if (size < 18) {
        error = "damaged BMP: shorter than its headers";
        return false;
    }
    h.offBits = Le32(data + 10);
    h.headerSize = Le32(data + 14);
    const std::uint32_t hs = h.headerSize;
    if (hs != 12 && hs != 40 && hs != 52 && hs != 56 && hs != 108 && hs != 124) {
        error = "BMP with a " + std::to_string(hs) + "-byte header: the tool reads 12-, 40-, 108- and 124-byte headers";
        return false;
    }
    // Summed in 64 bits and checked before any further field is read; the readers below do not
    // check the fixed fields again.
    if (size < 14 + std::uint64_t{hs}) {
        error = "damaged BMP: shorter than its headers";
        return false;
    }
    h.headersEnd = 14 + std::uint64_t{hs};
    if (hs == 12) {
        // OS/2 1.x: 16-bit unsigned width and height (rows always bottom-up),
        // planes, bit count; no compression, no bit fields.
        h.core = true;
        h.colourEntryBytes = 3;
        h.width = Le16(data + 18);
        h.height = Le16(data + 20);
        h.bitCount = Le16(data + 24);
    } else if (!ReadInfoHeader(data, size, h, error)) {
        return false;
    }
    if (h.offBits < h.headersEnd) {
        error = "damaged BMP: its pixels would start inside its headers (bfOffBits " + std::to_string(h.offBits) + ")";
        return false;
    }
    // From here on offBits lies between headersEnd and size, so the later size - h.offBits and
    // h.offBits - h.headersEnd cannot wrap around. Equality passes here; whether enough bytes
    // follow is settled by ReadBmp or DecodeRle.
    if (h.offBits > size) {
        error = "damaged BMP: shorter than its pixels";
        return false;
    }
    // INT32_MIN is refused because its negation does not fit in 32 bits, and the row count is
    // stored in the picture as an int32_t.
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) {
        error = KindOf(h) + " of " + std::to_string(h.width) + "x" + std::to_string(h.height) + ": no picture to save";
        return false;
    }
    h.rows = h.height < 0 ? static_cast<std::uint64_t>(-std::int64_t{h.height}) : static_cast<std::uint64_t>(h.height);
    return true;
}

// The colour table, which lies between the headers and the pixels.
void ReadColourTable(const std::uint8_t* data, const Header& h, Picture& picture) {
    // Called for 1, 4 and 8 bits only, so the shift gives 2, 16 or 256. A count of 0 stands for
    // the full table, and a larger claim is cut to it, as no index could reach the surplus.
    std::uint64_t entries = h.coloursUsed == 0 || h.coloursUsed > (1u << h.bitCount) ? (1u << h.bitCount) : h.coloursUsed;
    // The table may not run into the pixels. With headersEnd 54 and offBits 118 there is room for
    // (118 - 54) / 4 = 16 entries, even if the header claims 256. As offBits is at most the file's
    // size, this also keeps the reads below inside the file.
    const std::uint64_t room = (h.offBits - h.headersEnd) / h.colourEntryBytes;
    if (entries > room) entries = room;
    picture.palette.resize(static_cast<std::size_t>(entries));
    for (std::size_t k = 0; k < picture.palette.size(); ++k) {
        const std::uint8_t* q = data + h.headersEnd + h.colourEntryBytes * k;
        // Entries are stored blue, green, red. The fourth byte of a 4-byte entry is not taken as
        // alpha; each colour is opaque.
        picture.palette[k] = {q[2], q[1], q[0], 255};
    }
}

// The picture's storage owns the buffer and pixels only points into it, so the two must be set
// together. The decoders write through storage.
bool Allocate(Picture& picture, std::size_t bytes, std::string& error) {
    picture.storage = AllocatePixels(bytes);
    if (!picture.storage) {
        error = "out of memory";
        return false;
    }
    picture.pixels = picture.storage.get();
    return true;
}

// RLE8 and RLE4: pairs (count, value) for runs, (0, n) for n literal pixels
// padded to a 16-bit boundary, (0, 0) row end, (0, 1) picture end, (0, 2)
// a move right and up. Pixels the data never sets keep index 0.
bool DecodeRle(const std::uint8_t* data, std::size_t size, const Header& h, Picture& picture, std::string& error) {
    const std::size_t stride = picture.stride;
    const auto width = static_cast<std::uint64_t>(h.width);
    std::uint8_t* out = picture.storage.get();
    // Clearing comes first because runs, row ends and moves can leave gaps; it also settles the
    // padding at the end of each row.
    std::memset(out, 0, stride * static_cast<std::size_t>(h.rows));
    const bool four = h.compression == kRle4;
    std::uint64_t x = 0, y = 0, written = 0;
    // Writes inside the picture only, but advances x in either case. Within a row x never goes
    // back, and y never decreases, so no pixel is written twice; that is why `written` can be
    // subtracted from the pixel count at the end.
    auto put = [&](std::uint8_t index) {
        if (x < width && y < h.rows) {
            out[y * stride + x] = index;
            ++written;
        }
        ++x;
    };
    std::size_t p = h.offBits;
    bool ended = false;
    // p never exceeds size, which keeps size - p from wrapping. Data that stops between two pairs,
    // with no end marker, is accepted; the pixels still missing are counted below.
    while (!ended && y < h.rows && size - p >= 2) {
        const std::uint8_t n = data[p], v = data[p + 1];
        p += 2;
        if (n > 0) {
            // A run longer than the rest of the row is cut at the right edge and does not continue
            // on the next one. For RLE4 the two halves of v alternate: a count of 5 with 0x1A
            // gives 1, 10, 1, 10, 1.
            for (unsigned i = 0; i < n && x < width; ++i) {
                put(four ? static_cast<std::uint8_t>(i % 2 == 0 ? v >> 4 : v & 0x0F) : v);
            }
            continue;
        }
        switch (v) {
            case 0: x = 0, ++y; break;
            case 1: ended = true; break;
            case 2:
                // A move cut off by the end of the file ends the picture quietly, unlike a cut-off
                // literal, which is an error.
                if (size - p < 2) {
                    ended = true;
                    break;
                }
                x += data[p], y += data[p + 1];
                p += 2;
                break;
            default: {
                // v is at least 3 here. Five RLE4 literals take (5 + 1) / 2 = 3 bytes and one of
                // padding.
                const std::size_t bytes = four ? (v + 1u) / 2 : v;
                if (size - p < bytes) {
                    error = "damaged " + KindOf(h) + ": the file ends inside its pixels";
                    return false;
                }
                for (unsigned i = 0; i < v && x < width; ++i) {
                    put(four ? static_cast<std::uint8_t>(i % 2 == 0 ? data[p + i / 2] >> 4 : data[p + i / 2] & 0x0F)
                             : data[p + i]);
                }
                // The whole literal is stepped over even when the row's edge cut it short, so that
                // the next pair is read from its proper place. The padding byte may be absent at
                // the very end of the file, hence the clamp on p.
                p += bytes + (bytes & 1);
                if (p > size) p = size;
            }
        }
    }
    const std::uint64_t unset = width * h.rows - written;
    if (unset > 0) {
        picture.notes.push_back(FormatCount(unset) + " pixels that the " + KindOf(h) +
                                " data skips or never reaches are given index 0");
    }
    return true;
}

// Packed 1- and 4-bit rows, each unpacked to a byte an index.
void UnpackRows(const std::uint8_t* src, std::size_t srcStride, const Header& h, Picture& picture) {
    const unsigned bits = h.bitCount, perByte = 8 / bits, mask = (1u << bits) - 1;
    for (std::uint64_t r = 0; r < h.rows; ++r) {
        const std::uint8_t* in = src + r * srcStride;
        std::uint8_t* out = picture.storage.get() + r * picture.stride;
        for (std::int32_t x = 0; x < h.width; ++x) {
            // The leftmost pixel sits in the highest bits. At 4 bits x = 0 shifts by 4 and x = 1
            // by 0; at 1 bit x = 5 shifts by 8 - 6 = 2.
            const unsigned shift = 8 - bits * (static_cast<unsigned>(x) % perByte + 1);
            out[x] = static_cast<std::uint8_t>(in[static_cast<unsigned>(x) / perByte] >> shift & mask);
        }
    }
}

struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint32_t max = 0;
};

// The mask 0x7C00 gives shift 10 and max 31. A zero mask is left out because countr_zero would
// return 32, and shifting a 32-bit value by 32 is undefined; its max of 0 is never used as a
// divisor, since Extract returns first.
Channel MakeChannel(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask != 0) {
        c.shift = static_cast<unsigned>(std::countr_zero(mask));
        c.max = mask >> c.shift;
    }
    return c;
}

std::uint8_t Extract(const Channel& c, std::uint32_t pixel, std::uint8_t absent) {
    if (c.mask == 0) return absent;
    const std::uint32_t v = (pixel & c.mask) >> c.shift;
    // Scales 0..max to 0..255, rounding to nearest: with max 31, 16 becomes (4080 + 15) / 31 = 132
    // and 31 becomes 255. The product is taken in 64 bits because a mask may be up to 32 bits
    // wide.
    return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + c.max / 2) / c.max);
}

// 16-, 24- and 32-bit pixels to RGBA.
void ConvertTrueColour(const std::uint8_t* src, std::size_t srcStride, const Header& h, Picture& picture) {
    std::uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    // Without bit fields the layout is fixed: 5 bits a channel at 16 bits, else blue, green, red
    // bytes from the lowest up. The alpha mask is 0, so the top byte of a 32-bit pixel is ignored
    // and Extract supplies 255.
    if (h.compression == kRgb) {
        if (h.bitCount == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
        else masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0;
    }
    const Channel ch[4] = {MakeChannel(masks[0]), MakeChannel(masks[1]), MakeChannel(masks[2]), MakeChannel(masks[3])};
    const unsigned bytesPerPixel = h.bitCount / 8u;
    bool anyAlpha = false;
    for (std::uint64_t r = 0; r < h.rows; ++r) {
        const std::uint8_t* in = src + r * srcStride;
        std::uint8_t* out = picture.storage.get() + r * picture.stride;
        for (std::int32_t x = 0; x < h.width; ++x, in += bytesPerPixel, out += 4) {
            std::uint32_t pixel = in[0] | std::uint32_t{in[1]} << 8;
            if (bytesPerPixel >= 3) pixel |= std::uint32_t{in[2]} << 16;
            if (bytesPerPixel == 4) pixel |= std::uint32_t{in[3]} << 24;
            out[0] = Extract(ch[0], pixel, 0);
            out[1] = Extract(ch[1], pixel, 0);
            out[2] = Extract(ch[2], pixel, 0);
            out[3] = Extract(ch[3], pixel, 255);
            // Looks at the scaled value, not the raw bits. It can be judged only after the last
            // row, which is why opaque alpha is filled in by a second walk.
            anyAlpha |= out[3] != 0;
        }
    }
    if (ch[3].mask != 0 && !anyAlpha) {
        // An alpha mask whose every value is 0 marks an unused channel, not
        // a picture that is all transparent.
        for (std::uint64_t r = 0; r < h.rows; ++r) {
            std::uint8_t* out = picture.storage.get() + r * picture.stride;
            for (std::int32_t x = 0; x < h.width; ++x) out[4 * x + 3] = 255;
        }
        picture.notes.push_back("its alpha channel is 0 everywhere: taken as opaque");
    }
}

}  // namespace

// On false, `error` is set and the picture may be partly filled. On true for uncompressed 8-bit
// data, picture.pixels points into `data`, so those bytes must outlive the picture.
bool ReadBmp(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture, std::string& error) {
    Header h;
    if (!ReadHeader(data, size, h, error)) return false;
    const std::string kind = KindOf(h);
    const bool indexed = h.bitCount == 1 || h.bitCount == 4 || h.bitCount == 8;
    const bool supported = (indexed && h.compression == kRgb) || (h.bitCount == 8 && h.compression == kRle8) ||
                           (h.bitCount == 4 && h.compression == kRle4) ||
                           (h.bitCount == 24 && h.compression == kRgb) ||
                           ((h.bitCount == 16 || h.bitCount == 32) &&
                            (h.compression == kRgb || h.compression == kBitFields || h.compression == kAlphaBitFields));
    if (!supported) {
        error = "BMP of " + std::to_string(h.bitCount) + "-bit pixels with compression " + std::to_string(h.compression) +
                ": the tool reads 1/4/8-bit, RLE4, RLE8 and 16/24/32-bit BMPs";
        return false;
    }
    // Before any allocation, since width and height are only claims of the file. It also bounds
    // the products of stride and rows further down.
    if (!WithinLimits(static_cast<std::uint64_t>(h.width), h.rows, limits, kind, error)) return false;

    picture.width = h.width;
    picture.height = static_cast<std::int32_t>(h.rows);
    picture.indexed = indexed;
    picture.bottomUp = h.height > 0;
    picture.kind = kind;
    if (indexed) ReadColourTable(data, h, picture);

    const bool compressed = h.compression == kRle8 || h.compression == kRle4;
    // Rounds the row's bits up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) /
    // 32 = 3 words, 12 bytes. With at least one pixel of one bit the result is 4 or more, so the
    // division below is never by zero.
    const std::uint64_t srcStride = (static_cast<std::uint64_t>(h.width) * h.bitCount + 31) / 32 * 4;
    // Dividing the bytes at hand, instead of multiplying stride by rows, leaves nothing to
    // overflow. RLE data has no length known beforehand, so DecodeRle checks it as it reads.
    if (!compressed && (size - h.offBits) / srcStride < h.rows) {
        error = "damaged " + kind + ": shorter than its pixels (" + std::to_string(srcStride * h.rows) +
                " bytes from offset " + std::to_string(h.offBits) + ", the file has " + std::to_string(size) + ")";
        return false;
    }
    const std::uint8_t* src = data + h.offBits;
    if (h.bitCount == 8 && !compressed) {
        // The rows have the stride of the tool's indexed pictures: used where they lie.
        picture.stride = static_cast<std::size_t>(srcStride);
        picture.pixels = src;
        return true;
    }
    picture.stride = indexed ? IndexedStride(h.width) : static_cast<std::size_t>(h.width) * 4;
    if (!Allocate(picture, picture.stride * static_cast<std::size_t>(h.rows), error)) return false;
    if (compressed) return DecodeRle(data, size, h, picture, error);
    if (indexed) {
        UnpackRows(src, static_cast<std::size_t>(srcStride), h, picture);
    } else {
        ConvertTrueColour(src, static_cast<std::size_t>(srcStride), h, picture);
    }
    return true;
}

// What ReadBmp allocates: nothing for 8-bit rows it views where they lie,
// else the pixels (indices up to 8 bits a pixel, RGBA above).
ReadCost BmpReadCost(const std::uint8_t* data, std::size_t size, bool) {
    if (size < 26) return {};
    const std::uint32_t headerSize = Le32(data + 14);
    std::uint64_t width = 0, rows = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = kRgb;
    if (headerSize == 12) {
        width = Le16(data + 18), rows = Le16(data + 20), bitCount = Le16(data + 24);
    } else {
        if (size < 34) return {};
        std::int32_t w, h;
        const std::uint32_t rawWidth = Le32(data + 18), rawHeight = Le32(data + 22);
        std::memcpy(&w, &rawWidth, 4);
        std::memcpy(&h, &rawHeight, 4);
        if (w <= 0 || h == 0 || h == INT32_MIN) return {};
        width = static_cast<std::uint64_t>(w), rows = static_cast<std::uint64_t>(h < 0 ? -std::int64_t{h} : h);
        bitCount = Le16(data + 28), compression = Le32(data + 30);
    }
    if (width > grp::kMaxInputSide || rows > grp::kMaxInputSide) return {};  // refused by the reader
    ReadCost cost;
    cost.pixels = width * rows;
    cost.trueColour = bitCount > 8;
    if (bitCount == 8 && compression == kRgb) return cost;
    cost.kept = (cost.trueColour ? width * 4 : IndexedStride(static_cast<std::int64_t>(width))) * rows;
    return cost;
}

}  // namespace grp_tool
