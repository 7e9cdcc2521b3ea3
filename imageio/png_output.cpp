#include "imageio/png_output.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "imageio/png_slices.h"

namespace grp_tool {

namespace {

// The PNG file, written here without libpng: the signature, IHDR, PLTE, the
// IDAT chunks of one zlib stream, IEND. The filtered rows are split into
// slices that are compressed at the same time (png_slices.h), each slice's
// raw deflate data ending on a byte boundary so that they join into one
// stream. Each slice becomes one IDAT chunk (any split of the stream over
// IDATs is valid); the zlib header goes before the first, the stream's
// Adler-32, combined from the slices' own, after the last.

using png::kMinSliceBytes;
using png::Slice;

// A slice's data goes out in IDAT chunks of this size, the last one taking the
// rest (and, for the last slice, the 4 bytes of the Adler-32): a chunk's
// length field is 31 bits.
constexpr std::size_t kMaxChunkBytes = std::size_t{1} << 30;

// The pieces a slice of `size` bytes is cut into: whole chunks, the last one
// taking what is left.
std::size_t PieceCount(std::size_t size) { return std::max<std::size_t>(1, size / kMaxChunkBytes); }
std::size_t PieceBytes(std::size_t size, std::size_t piece) {
    return piece + 1 < PieceCount(size) ? kMaxChunkBytes : size - piece * kMaxChunkBytes;
}

uLong Crc(uLong crc, const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        const std::size_t step = std::min<std::size_t>(size - at, std::numeric_limits<uInt>::max());
        crc = crc32(crc, data + at, static_cast<uInt>(step));
        at += step;
    }
    return crc;
}

template <typename Bytes>
void PutBig32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// One chunk: length, type, data, CRC-32 of type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t size) {
    PutBig32(out, static_cast<std::uint32_t>(size));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    PutBig32(out, static_cast<std::uint32_t>(Crc(crc32(0L, out.data() + typeAt, 4), data, size)));
}

}  // namespace

// The chunks' checksums in the slice's thread too: the last slice's last one
// is continued over the stream's Adler-32 once all are done.
void png::FinishSlice(Slice& slice) {
    const std::size_t written = slice.compressed.size();
    const uLong typeCrc = crc32(0L, reinterpret_cast<const Bytef*>("IDAT"), 4);
    for (std::size_t p = 0; p < PieceCount(written); ++p)
        slice.pieceCrcs.push_back(static_cast<std::uint32_t>(
            Crc(typeCrc, slice.compressed.data() + p * kMaxChunkBytes, PieceBytes(written, p))));
}

unsigned PngSlicesFor(std::int64_t width, std::int64_t height) {
    const auto bytes = static_cast<std::uint64_t>(width + 1) * static_cast<std::uint64_t>(height);
    const std::uint64_t bySize = std::max<std::uint64_t>(1, bytes / kMinSliceBytes);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::uint64_t>({bySize, cores, static_cast<std::uint64_t>(height)}));
}

bool WritePalettePng(std::FILE* file, std::int64_t width, std::int64_t height, std::span<const std::uint8_t> pixels,
                     const std::array<grp::Rgb, grp::kPaletteEntries>& colours, int level, std::string& error,
                     unsigned slices) {
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        error = "a PNG needs at least one pixel; this picture is " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    if (pixels.size() / w < h) {
        error = "fewer pixels than the picture's size";
        return false;
    }
    try {
        const png::Method method = png::ChooseMethod(pixels.data(), w, h, level);
        if (slices == 0) slices = PngSlicesFor(width, height);
        slices = static_cast<unsigned>(std::min<std::size_t>(slices, h));

        std::vector<Slice> parts(slices);
        for (std::size_t k = 0; k < slices; ++k) {
            parts[k].firstRow = h * k / slices;
            parts[k].rows = h * (k + 1) / slices - parts[k].firstRow;
            parts[k].first = k == 0;
            parts[k].last = k + 1 == slices;
        }
        // Every slice but the first in a thread of its own; where no thread
        // can be started (a system without threads), the slice runs here.
        std::vector<std::thread> threads;
        std::vector<std::size_t> inline_;
        for (std::size_t k = 1; k < slices; ++k) {
            try {
                threads.emplace_back(png::DeflateSlice, pixels.data(), w, method, std::ref(parts[k]));
            } catch (const std::system_error&) {
                inline_.push_back(k);
            }
        }
        png::DeflateSlice(pixels.data(), w, method, parts[0]);
        for (std::size_t k : inline_) png::DeflateSlice(pixels.data(), w, method, parts[k]);
        for (std::thread& t : threads) t.join();
        for (const Slice& s : parts) {
            if (!s.ok) {
                error = s.outOfMemory ? "out of memory" : "the compressor failed";
                return false;
            }
        }

        static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::vector<std::uint8_t> head(kSignature, kSignature + 8);
        // Width, height, then 8 bits, palette, deflate, adaptive filters, no interlace.
        std::uint8_t ihdr[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 3, 0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            ihdr[k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (24 - 8 * k));
            ihdr[4 + k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (24 - 8 * k));
        }
        PutChunk(head, "IHDR", ihdr, sizeof ihdr);
        std::uint8_t plte[3 * grp::kPaletteEntries];
        for (std::size_t k = 0; k < grp::kPaletteEntries; ++k) {
            plte[3 * k] = colours[k].red;
            plte[3 * k + 1] = colours[k].green;
            plte[3 * k + 2] = colours[k].blue;
        }
        PutChunk(head, "PLTE", plte, sizeof plte);

        // The stream's Adler-32, combined from the slices', ends the last chunk.
        uLong adler = parts[0].adler;
        for (std::size_t k = 1; k < slices; ++k)
            adler = adler32_combine(adler, parts[k].adler, static_cast<z_off_t>(parts[k].filteredBytes));
        Slice& end = parts.back();
        const std::size_t before = end.compressed.size();
        PutBig32(end.compressed, static_cast<std::uint32_t>(adler));
        end.pieceCrcs.back() = static_cast<std::uint32_t>(Crc(end.pieceCrcs.back(), end.compressed.data() + before, 4));

        auto put = [&](const std::vector<std::uint8_t>& bytes) {
            return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        };
        if (!put(head)) {
            error = std::strerror(errno);
            return false;
        }
        // Each piece as it lies: its length and type, the bytes, its CRC.
        std::vector<std::uint8_t> chunk;
        for (const Slice& s : parts) {
            // The last slice's bytes now hold the Adler-32 too: the pieces are
            // those of its data without it.
            const std::size_t data = s.last ? s.compressed.size() - 4 : s.compressed.size();
            for (std::size_t piece = 0; piece < PieceCount(data); ++piece) {
                const std::size_t at = piece * kMaxChunkBytes;
                const std::size_t n = PieceBytes(data, piece) + (s.last && piece + 1 == PieceCount(data) ? 4 : 0);
                chunk.clear();
                PutBig32(chunk, static_cast<std::uint32_t>(n));
                chunk.insert(chunk.end(), {'I', 'D', 'A', 'T'});
                std::vector<std::uint8_t> crc;
                PutBig32(crc, static_cast<std::uint32_t>(s.pieceCrcs[piece]));
                if (!put(chunk) || std::fwrite(s.compressed.data() + at, 1, n, file) != n || !put(crc)) {
                    error = std::strerror(errno);
                    return false;
                }
            }
        }
        chunk.clear();
        PutChunk(chunk, "IEND", nullptr, 0);
        if (!put(chunk) || std::fflush(file) != 0) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

}  // namespace grp_tool
