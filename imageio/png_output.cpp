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

namespace grp_tool {

namespace {

// The PNG file, written here without libpng: the signature, IHDR, PLTE, the
// IDAT chunks of one zlib stream, IEND. The filtered rows are split into
// slices that are deflated at the same time, each slice ending on a byte
// boundary with a sync flush so that the raw deflate streams join into one;
// each slice starts with the 32 KiB before it as its dictionary, so matches
// across slice boundaries are found as a single stream would find them.
// Each slice becomes one IDAT chunk (any split of the stream over IDATs is
// valid); the zlib header goes before the first, the stream's Adler-32,
// combined from the slices' own, after the last.

constexpr std::size_t kWindow = 32768;
// A slice gets at least this many filtered bytes: below it, starting a
// thread costs more than it saves.
constexpr std::size_t kMinSliceBytes = std::size_t{1} << 18;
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

uLong Crc(uLong crc, const std::uint8_t* data, std::size_t size);

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

// One chunk: length, type, data, CRC-32 of type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t size) {
    PutBig32(out, static_cast<std::uint32_t>(size));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    PutBig32(out, static_cast<std::uint32_t>(Crc(crc32(0L, out.data() + typeAt, 4), data, size)));
}

// The filtered row of picture row `y` into `out` (1 + width bytes): filter
// "none", or "up" where the row repeats the one above (it becomes zeros).
void FilterRow(const std::uint8_t* pixels, std::size_t width, std::size_t y, std::uint8_t* out) {
    const std::uint8_t* row = pixels + y * width;
    if (y > 0 && std::memcmp(row, row - width, width) == 0) {
        out[0] = 2;
        std::memset(out + 1, 0, width);
    } else {
        out[0] = 0;
        std::memcpy(out + 1, row, width);
    }
}

struct Method {
    int level;
    int strategy;
};

struct Slice {
    std::size_t firstRow = 0, rows = 0;
    bool first = false, last = false;
    std::vector<std::uint8_t> compressed;  // this slice's IDAT data (the first's begins with the zlib header)
    std::vector<uLong> pieceCrcs;          // CRC-32 of "IDAT" and each piece of at most kMaxChunkBytes
    uLong adler = 1;                       // of its filtered bytes
    std::size_t filteredBytes = 0;
    bool ok = false;
    bool outOfMemory = false;
};

// The zlib header: deflate with a 32 KiB window, no dictionary, the level's
// class in FLEVEL, and the check bits that make it a multiple of 31.
std::array<std::uint8_t, 2> ZlibHeader(int level) {
    const unsigned flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    const unsigned cmf = 0x78;
    unsigned flg = flevel << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

uLong Crc(uLong crc, const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        const std::size_t step = std::min<std::size_t>(size - at, std::numeric_limits<uInt>::max());
        crc = crc32(crc, data + at, static_cast<uInt>(step));
        at += step;
    }
    return crc;
}

// Deflates the filtered rows of `slice`. The rows are filtered in steps into
// a small buffer, with the 32 KiB before the slice as the dictionary.
void DeflateSlice(const std::uint8_t* pixels, std::size_t width, Method method, Slice& slice) noexcept {
    try {
        const std::size_t rowBytes = width + 1;
        z_stream z{};
        if (deflateInit2(&z, method.level, Z_DEFLATED, -15, 8, method.strategy) != Z_OK) {
            slice.outOfMemory = true;
            return;
        }
        const std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&z, deflateEnd);
        if (slice.firstRow > 0) {
            // The filtered bytes of the rows just before the slice, up to a window.
            const std::size_t before = std::min(slice.firstRow, (kWindow + rowBytes - 1) / rowBytes);
            std::vector<std::uint8_t> dictionary(before * rowBytes);
            for (std::size_t k = 0; k < before; ++k)
                FilterRow(pixels, width, slice.firstRow - before + k, dictionary.data() + k * rowBytes);
            const std::size_t take = std::min(dictionary.size(), kWindow);
            if (method.level != 0 &&
                deflateSetDictionary(&z, dictionary.data() + dictionary.size() - take, static_cast<uInt>(take)) != Z_OK) {
                return;
            }
        }
        // Rows are filtered a step of about 256 KiB at a time.
        const std::size_t stepRows = std::max<std::size_t>(1, kMinSliceBytes / rowBytes);
        std::vector<std::uint8_t> filtered(std::min(stepRows, slice.rows) * rowBytes);
        slice.compressed.resize(deflateBound(&z, static_cast<uLong>(std::min<std::size_t>(
                                                     slice.rows * rowBytes, std::numeric_limits<uLong>::max() / 2))) +
                                64);
        std::size_t written = 0;
        if (slice.first) {
            const auto header = ZlibHeader(method.level);
            std::memcpy(slice.compressed.data(), header.data(), header.size());
            written = header.size();
        }
        uLong adler = adler32(0L, nullptr, 0);
        for (std::size_t done = 0; done < slice.rows;) {
            const std::size_t n = std::min(stepRows, slice.rows - done);
            for (std::size_t k = 0; k < n; ++k) FilterRow(pixels, width, slice.firstRow + done + k, filtered.data() + k * rowBytes);
            const std::size_t bytes = n * rowBytes;
            adler = adler32_z(adler, filtered.data(), bytes);
            done += n;
            const int flush = done < slice.rows ? Z_NO_FLUSH : slice.last ? Z_FINISH : Z_SYNC_FLUSH;
            z.next_in = filtered.data();
            z.avail_in = static_cast<uInt>(bytes);
            for (;;) {
                if (slice.compressed.size() - written < 64) slice.compressed.resize(slice.compressed.size() * 2);
                const std::size_t room = std::min<std::size_t>(slice.compressed.size() - written, std::numeric_limits<uInt>::max());
                z.next_out = slice.compressed.data() + written;
                z.avail_out = static_cast<uInt>(room);
                const int status = deflate(&z, flush);
                written += room - z.avail_out;
                if (status == Z_STREAM_ERROR) return;
                if (flush == Z_FINISH ? status == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
            }
        }
        slice.compressed.resize(written);
        // The chunks' checksums here too, in parallel: the last slice's last
        // one is continued over the stream's Adler-32 once all are done.
        const uLong typeCrc = crc32(0L, reinterpret_cast<const Bytef*>("IDAT"), 4);
        for (std::size_t p = 0; p < PieceCount(written); ++p)
            slice.pieceCrcs.push_back(Crc(typeCrc, slice.compressed.data() + p * kMaxChunkBytes, PieceBytes(written, p)));
        slice.adler = adler;
        slice.filteredBytes = slice.rows * rowBytes;
        slice.ok = true;
    } catch (const std::bad_alloc&) {
        slice.outOfMemory = true;
    }
}

// The compression of the default: run lengths (zlib's Z_RLE, level 1), which
// on palette pictures of noise and long runs is as small as zlib gets; drawn
// pictures whose rows repeat each other's patterns at a distance are far
// smaller with LZ77 matches, so a sample of rows from all over the picture
// is compressed both ways first, and the smaller way taken.
Method ChooseMethod(const std::uint8_t* pixels, std::size_t width, std::size_t height) {
    const Method rle{1, Z_RLE}, lz77{6, Z_DEFAULT_STRATEGY};
    const std::size_t rowBytes = width + 1;
    // Up to 16 runs of rows of about 16 KiB each, spread evenly.
    const std::size_t rowsPerRun = std::max<std::size_t>(1, (std::size_t{1} << 14) / rowBytes);
    if (height * rowBytes <= (std::size_t{1} << 16)) return rle;  // too small to matter
    const std::size_t runs = std::min<std::size_t>(16, height / rowsPerRun);
    std::vector<std::uint8_t> sample;
    for (std::size_t r = 0; r < runs; ++r) {
        const std::size_t first = r * (height - rowsPerRun) / std::max<std::size_t>(1, runs - 1);
        const std::size_t at = sample.size();
        sample.resize(at + rowsPerRun * rowBytes);
        for (std::size_t k = 0; k < rowsPerRun; ++k) FilterRow(pixels, width, first + k, sample.data() + at + k * rowBytes);
    }
    auto size = [&](Method m) {
        uLongf out = compressBound(static_cast<uLong>(sample.size()));
        std::vector<Bytef> buffer(out);
        z_stream z{};
        if (deflateInit2(&z, m.level, Z_DEFLATED, -15, 8, m.strategy) != Z_OK) return std::numeric_limits<uLong>::max();
        z.next_in = sample.data();
        z.avail_in = static_cast<uInt>(sample.size());
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(out);
        deflate(&z, Z_FINISH);
        const uLong total = z.total_out;
        deflateEnd(&z);
        return total;
    };
    // LZ77 costs several times the time of run lengths: taken only where it
    // saves a good part of the file.
    return size(lz77) * 4 < size(rle) * 3 ? lz77 : rle;
}

}  // namespace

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
        const Method method = level == kFastPng ? ChooseMethod(pixels.data(), w, h) : Method{level, Z_DEFAULT_STRATEGY};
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
                threads.emplace_back(DeflateSlice, pixels.data(), w, method, std::ref(parts[k]));
            } catch (const std::system_error&) {
                inline_.push_back(k);
            }
        }
        DeflateSlice(pixels.data(), w, method, parts[0]);
        for (std::size_t k : inline_) DeflateSlice(pixels.data(), w, method, parts[k]);
        for (std::thread& t : threads) t.join();
        for (const Slice& s : parts) {
            if (!s.ok) {
                error = s.outOfMemory ? "out of memory" : "the compressor failed";
                return false;
            }
        }

        std::vector<std::uint8_t> head;
        static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        head.insert(head.end(), kSignature, kSignature + 8);
        std::vector<std::uint8_t> ihdr;
        PutBig32(ihdr, static_cast<std::uint32_t>(width));
        PutBig32(ihdr, static_cast<std::uint32_t>(height));
        ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});  // 8 bits, palette, deflate, adaptive filters, no interlace
        PutChunk(head, "IHDR", ihdr.data(), ihdr.size());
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
        end.pieceCrcs.back() = Crc(end.pieceCrcs.back(), end.compressed.data() + before, 4);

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
