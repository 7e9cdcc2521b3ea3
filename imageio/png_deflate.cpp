// The PNG writer's compressor: libdeflate, one whole slice in one call. Its
// data ends with a final block on some bit; for a slice that is not the
// last, zlib's inflate walks the data block by block to find where the final
// block starts and where it ends, the final bit is cleared and an empty
// stored block brings the end to a byte boundary (five bytes at most), so
// that the next slice's data follows as further blocks of the same stream.
// The slices start without the data before them as a window (libdeflate
// takes no dictionary): a few hundred bytes to a few kilobytes more a slice;
// at level 9 each slice is also deflated by zlib with that window, and the
// smaller kept.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "imageio/png_output.h"
#include "imageio/png_slices.h"

namespace grp_tool::png {

namespace {

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Where the final block of raw deflate data starts and where it ends, in
// bits from the data's first; false if the data is not one whole stream.
bool FindFinalBlock(const std::uint8_t* data, std::size_t size, std::size_t& finalStart, std::size_t& end) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&z, inflateEnd);
    std::vector<std::uint8_t> scratch(std::size_t{1} << 16);  // the pixels, not kept
    z.next_in = const_cast<Bytef*>(data);
    std::size_t fed = 0;
    finalStart = 0;
    for (;;) {
        if (z.avail_in == 0 && fed < size) {
            const std::size_t step = std::min<std::size_t>(size - fed, std::numeric_limits<uInt>::max());
            z.avail_in = static_cast<uInt>(step);
            fed += step;
        }
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        const int status = inflate(&z, Z_BLOCK);
        if (status != Z_OK) return false;  // Z_BLOCK stops after the last block, before the stream's end
        if ((z.data_type & 128) != 0) {  // between two blocks
            const std::size_t here = static_cast<std::size_t>(z.next_in - data) * 8 - static_cast<unsigned>(z.data_type & 7);
            if ((z.data_type & 64) != 0) {  // the block just ended was the final one
                end = here;
                return true;
            }
            finalStart = here;  // the next block's header, perhaps the final one
        }
    }
}

// The deflate data of `bytes` (its first `skip` bytes already taken) made
// into blocks that others can follow: the final bit cleared, the end brought
// to a byte boundary by an empty stored block.
bool MakeJoinable(Bytes& bytes, std::size_t skip) {
    std::size_t finalStart = 0, end = 0;
    if (!FindFinalBlock(bytes.data() + skip, bytes.size() - skip, finalStart, end)) return false;
    std::uint8_t* const data = bytes.data() + skip;
    data[finalStart / 8] = static_cast<std::uint8_t>(data[finalStart / 8] & ~(1u << (finalStart % 8)));
    const std::size_t used = (end + 7) / 8;
    bytes.resize(skip + used);
    const unsigned spare = static_cast<unsigned>(used * 8 - end);  // unused high bits of the last byte
    if (spare != 0) bytes.back() = static_cast<std::uint8_t>(bytes.back() & ((1u << (8 - spare)) - 1));
    // A stored block's header is three 0 bits (not final, stored), then
    // the rest of its byte; then LEN 0 and NLEN 0xFFFF.
    if (spare < 3) bytes.push_back(0);
    bytes.insert(bytes.end(), {0x00, 0x00, 0xFF, 0xFF});
    return true;
}

// zlib's deflate at `level` and `strategy` of `rows` filtered rows of
// `rowBytes`, which fill(k, n, to) writes (rows k to k + n), a step of about
// 256 KiB at a time, after `dictionary` (the 32 KiB before the slice, so that
// matches across the slice's start are found as a single stream would find
// them), ended by a sync flush, or for the last slice by the final block.
// The data goes into `out` after its first `skip` bytes; `adler` is
// continued over the rows.
template <typename Fill>
bool DeflateWithZlib(std::size_t rowBytes, std::size_t rows, Fill fill, const std::vector<std::uint8_t>& dictionary,
                     int level, int strategy, bool last, Bytes& out, std::size_t skip,
                     std::uint32_t& adler) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return false;
    const std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&z, deflateEnd);
    if (!dictionary.empty() &&
        deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK) {
        return false;
    }
    const std::size_t stepRows = std::max<std::size_t>(1, kMinSliceBytes / rowBytes);
    Bytes step(std::min(stepRows, rows) * rowBytes);
    out.resize(skip + deflateBound(&z, static_cast<uLong>(std::min<std::size_t>(rows * rowBytes, std::numeric_limits<uLong>::max() / 2))) + 64);
    std::size_t written = skip;
    for (std::size_t done = 0; done < rows;) {
        const std::size_t n = std::min(stepRows, rows - done);
        fill(done, n, step.data());
        const std::size_t bytes = n * rowBytes;
        adler = libdeflate_adler32(adler, step.data(), bytes);
        done += n;
        const int flush = done < rows ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        z.next_in = step.data();
        z.avail_in = static_cast<uInt>(bytes);
        for (;;) {
            if (out.size() - written < 64) out.resize(out.size() * 2);
            const std::size_t room = std::min<std::size_t>(out.size() - written, std::numeric_limits<uInt>::max());
            z.next_out = out.data() + written;
            z.avail_out = static_cast<uInt>(room);
            const int status = deflate(&z, flush);
            written += room - z.avail_out;
            if (status == Z_STREAM_ERROR) return false;
            if (flush == Z_FINISH ? status == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
        }
    }
    out.resize(written);
    return true;
}

// The filtered bytes of the rows just before row `first`, up to a window.
std::vector<std::uint8_t> WindowBefore(const std::uint8_t* pixels, std::size_t width, std::size_t first) {
    const std::size_t rowBytes = width + 1;
    const std::size_t before = std::min(first, (kWindow + rowBytes - 1) / rowBytes);
    std::vector<std::uint8_t> window(before * rowBytes);
    for (std::size_t k = 0; k < before; ++k) FilterRow(pixels, width, first - before + k, window.data() + k * rowBytes);
    if (window.size() > kWindow) window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(kWindow));
    return window;
}

// The slice by libdeflate, made joinable unless it is the last.
bool DeflateWithLibdeflate(const Bytes& filtered, int level, bool last, std::size_t skip,
                           Bytes& out, bool& outOfMemory) {
    const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(level));
    if (!compressor) {
        outOfMemory = true;
        return false;
    }
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), filtered.size());
    out.resize(skip + bound);
    const std::size_t size =
        libdeflate_deflate_compress(compressor.get(), filtered.data(), filtered.size(), out.data() + skip, bound);
    if (size == 0) return false;
    out.resize(skip + size);
    return last || MakeJoinable(out, skip);
}

}  // namespace

void DeflateSlice(const std::uint8_t* pixels, std::size_t width, Method method, Slice& slice) noexcept {
    try {
        const std::size_t rowBytes = width + 1;
        const std::size_t bytes = slice.rows * rowBytes;
        const std::size_t skip = slice.first ? 2 : 0;
        const auto fill = [&](std::size_t k, std::size_t n, std::uint8_t* to) {
            for (std::size_t i = 0; i < n; ++i) FilterRow(pixels, width, slice.firstRow + k + i, to + i * rowBytes);
        };
        Bytes zlibOut;
        std::uint32_t adler = 1;
        if (method.runLengths || method.alsoZlib) {
            // zlib with the window before the slice: run lengths, or at level
            // 9 beside libdeflate's slice, where it is the smaller (drawn
            // pictures whose slices' first rows repeat rows of the slice
            // before).
            const std::vector<std::uint8_t> window =
                slice.firstRow > 0 ? WindowBefore(pixels, width, slice.firstRow) : std::vector<std::uint8_t>{};
            if (!DeflateWithZlib(rowBytes, slice.rows, fill, window, method.runLengths ? 1 : 9,
                                 method.runLengths ? Z_RLE : Z_DEFAULT_STRATEGY, slice.last, zlibOut, skip, adler)) {
                return;
            }
        }
        if (method.runLengths) {
            slice.compressed = std::move(zlibOut);
        } else {
            // libdeflate takes the slice's filtered rows in one block.
            Bytes filtered(bytes);
            fill(0, slice.rows, filtered.data());
            if (!DeflateWithLibdeflate(filtered, method.level, slice.last, skip, slice.compressed, slice.outOfMemory)) return;
            if (method.alsoZlib && zlibOut.size() < slice.compressed.size()) slice.compressed = std::move(zlibOut);
            adler = libdeflate_adler32(1, filtered.data(), bytes);
        }
        if (slice.first) PutZlibHeader(method.zlibLevel, slice.compressed.data());
        slice.adler = adler;
        slice.filteredBytes = bytes;
        FinishSlice(slice);
        slice.ok = true;
    } catch (const std::bad_alloc&) {
        slice.outOfMemory = true;
    }
}

// The default: run lengths (zlib's Z_RLE, level 1), which on palette
// pictures of short runs of random colours is the smallest and the fastest,
// unless a sample of rows from all over the picture shows that libdeflate's
// level 7 makes it a tenth smaller (drawn pictures and tile sheets, whose
// rows repeat each other's patterns at a distance), or that libdeflate's
// level 1 makes it smaller at all (noise, where runs are rare and its
// Huffman blocks fit the bytes more closely). Level 9 is
// libdeflate's smallest, 12, or zlib's 9 slice by slice where that is the
// smaller; the others as asked (0 stored, 1 fastest).
Method ChooseMethod(const std::uint8_t* pixels, std::size_t width, std::size_t height, int level) {
    if (level == 9) return {12, 9, true, false};
    if (level != kFastPng) return {level, level, false, false};
    const Method runLengths{1, 1, false, true}, matches{7, 7, false, false}, fastest{1, 1, false, false};
    const std::size_t rowBytes = width + 1;
    if (height * rowBytes <= (std::size_t{1} << 16)) return runLengths;  // too small to matter
    // Up to 16 runs of rows of about 16 KiB each, spread evenly.
    const std::size_t rowsPerRun = std::max<std::size_t>(1, (std::size_t{1} << 14) / rowBytes);
    const std::size_t runs = std::min<std::size_t>(16, height / rowsPerRun);
    Bytes sample;
    for (std::size_t r = 0; r < runs; ++r) {
        const std::size_t first = r * (height - rowsPerRun) / std::max<std::size_t>(1, runs - 1);
        const std::size_t at = sample.size();
        sample.resize(at + rowsPerRun * rowBytes);
        for (std::size_t k = 0; k < rowsPerRun; ++k) FilterRow(pixels, width, first + k, sample.data() + at + k * rowBytes);
    }
    Bytes rle, lz;
    bool outOfMemory = false;
    std::uint32_t adler = 1;
    const auto fromSample = [&](std::size_t k, std::size_t n, std::uint8_t* to) {
        std::memcpy(to, sample.data() + k * rowBytes, n * rowBytes);
    };
    if (!DeflateWithZlib(rowBytes, sample.size() / rowBytes, fromSample, {}, 1, Z_RLE, true, rle, 0, adler) ||
        !DeflateWithLibdeflate(sample, matches.level, true, 0, lz, outOfMemory)) {
        return runLengths;
    }
    if (lz.size() * 10 < rle.size() * 9) return matches;
    Bytes fast;
    if (!DeflateWithLibdeflate(sample, fastest.level, true, 0, fast, outOfMemory)) return runLengths;
    return fast.size() < rle.size() ? fastest : runLengths;
}

}  // namespace grp_tool::png
