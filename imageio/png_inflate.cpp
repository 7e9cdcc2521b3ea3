// Slices of a zlib stream inflated at the same time. zlib's raw inflate
// says what libdeflate's does not: where it stopped. A slice is taken only
// where its data ends with the decoder between two blocks, no bit left over
// and no final block seen (so the next slice's data starts a block, as it
// does in the whole stream), its rows exactly filled, and every distance
// within the slice (zlib refuses one "too far back" when it has no window).
// Then the slices' output is the whole stream's, byte for byte.
#include "imageio/png_inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "imageio/png_slices.h"

namespace grp_tool::png {

namespace {

struct SliceJob {
    const std::uint8_t* in = nullptr;
    std::size_t inSize = 0;
    std::uint8_t* out = nullptr;
    std::size_t outSize = 0;
    bool last = false;
    bool ok = false;
    bool farBack = false;  // refers to data before the slice
    std::uint32_t adler = 1;
};

// One slice by zlib's raw inflate, with `window` bytes before `job.out` as
// its window (none: the slice must stand alone).
void InflateSlice(SliceJob& job, std::size_t window) noexcept {
    job.ok = job.farBack = false;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return;
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&z, inflateEnd);
    if (window > 0 && inflateSetDictionary(&z, job.out - window, static_cast<uInt>(window)) != Z_OK) return;
    z.next_in = const_cast<Bytef*>(job.in);
    z.avail_in = static_cast<uInt>(job.inSize);
    z.next_out = job.out;
    z.avail_out = static_cast<uInt>(job.outSize);
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_DATA_ERROR && z.msg != nullptr && std::strcmp(z.msg, "invalid distance too far back") == 0) {
        job.farBack = true;
        return;
    }
    if (z.avail_out != 0) return;
    if (job.last) {
        // The final block, then exactly the Adler-32.
        if (status != Z_STREAM_END || z.avail_in != 4) return;
    } else {
        // All of the data taken, between two blocks (mode TYPE: 128), no bit
        // held, no final block.
        if (status != Z_OK || z.avail_in != 0 || z.data_type != 128) return;
    }
    job.adler = static_cast<std::uint32_t>(libdeflate_adler32(1, job.out, job.outSize));
    job.ok = true;
}

std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

bool WorthSlicing(std::span<const ImageChunk> chunks, std::size_t rowBytes, std::size_t rows, unsigned cores) {
    const std::size_t n = chunks.size();
    if (cores < kSliceCores || n < 2 || n > rows || n > std::max<std::size_t>(1, rowBytes * rows / kMinSliceBytes)) {
        return false;
    }
    std::size_t data = 0;
    for (const ImageChunk& c : chunks) data += c.size;
    if (rowBytes * rows / kSliceRatio > data) return false;
    static const std::uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (chunks[k].size < 5 || std::memcmp(chunks[k].data + chunks[k].size - 4, kEmptyStored, 4) != 0) return false;
    }
    return true;
}

bool InflateSlices(std::span<const ImageChunk> chunks, std::size_t rowBytes, std::size_t rows, unsigned threads,
                   std::uint8_t* out) noexcept {
    const std::size_t n = chunks.size();
    if (n < 2 || n > rows || chunks[0].size < 2 || chunks[n - 1].size < 4) return false;
    // The zlib header as libdeflate takes it: deflate with a 32 KiB window,
    // the check bits right, no preset dictionary.
    const std::uint8_t* head = chunks[0].data;
    if (head[0] != 0x78 || (head[0] * 256u + head[1]) % 31 != 0 || (head[1] & 0x20) != 0) return false;
    try {
        std::vector<SliceJob> jobs(n);
        for (std::size_t k = 0; k < n; ++k) {
            SliceJob& job = jobs[k];
            const std::size_t firstRow = rows * k / n, endRow = rows * (k + 1) / n;
            job.in = chunks[k].data + (k == 0 ? 2 : 0);
            job.inSize = chunks[k].size - (k == 0 ? 2 : 0);
            job.out = out + firstRow * rowBytes;
            job.outSize = (endRow - firstRow) * rowBytes;
            job.last = k + 1 == n;
            // zlib counts in 32 bits, and the Adler-32s combine over lengths of a
            // `long`, 32 bits on Windows.
            if (job.inSize > INT_MAX || job.outSize > INT_MAX || job.outSize == 0) return false;
        }
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        const auto work = [&]() noexcept {
            for (std::size_t k; (k = next.fetch_add(1)) < n;) {
                InflateSlice(jobs[k], 0);
                if (!jobs[k].ok && !jobs[k].farBack) failed = true;
                if (failed) return;  // the whole stream goes the other way: stop early
            }
        };
        std::vector<std::thread> helpers;
        struct Joiner {
            std::vector<std::thread>& threads;
            ~Joiner() {
                for (std::thread& t : threads) t.join();
            }
        } joiner{helpers};
        const std::size_t helperCount = std::min<std::size_t>(n, std::max(1u, threads)) - 1;
        helpers.reserve(helperCount);
        for (std::size_t t = 0; t < helperCount; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no more threads: the ones started and this one do the rest
            }
        }
        work();
        for (std::thread& t : helpers) t.join();
        helpers.clear();
        if (failed) return false;
        // A slice that reaches back, in order, once the one before it is in
        // place: with up to a window of the rows before it.
        for (std::size_t k = 1; k < n; ++k) {
            if (jobs[k].ok) continue;
            if (!jobs[k].farBack || !jobs[k - 1].ok) return false;
            InflateSlice(jobs[k], std::min<std::size_t>(kWindow, static_cast<std::size_t>(jobs[k].out - out)));
            if (!jobs[k].ok) return false;
        }
        if (!jobs[0].ok) return false;
        uLong adler = jobs[0].adler;
        for (std::size_t k = 1; k < n; ++k) adler = adler32_combine(adler, jobs[k].adler, static_cast<z_off_t>(jobs[k].outSize));
        return static_cast<std::uint32_t>(adler) == Big32(chunks[n - 1].data + chunks[n - 1].size - 4);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace grp_tool::png
