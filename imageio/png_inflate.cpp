// Slices of a zlib stream inflated at the same time. zlib's raw inflate
// says what libdeflate's does not: where it stopped. A slice is taken only
// where its data ends with the decoder between two blocks, no bit left over
// and no final block seen (so the next slice's data starts a block, as it
// does in the whole stream), its rows exactly given, and every distance
// within the slice (zlib refuses one "too far back" when it has no window).
// Then the slices' rows are the whole stream's, byte for byte. Each slice is
// inflated a piece at a time into a small buffer and unfiltered from there
// into its rows' places, so the rows are written once. The threads' buffers
// and zlib's state come from one block made before they start: a thread
// that allocates makes the C library set up room of its own (a new arena,
// more mappings) while the others wait on the same lock for their page
// faults.
#include "imageio/png_inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "grp/large_pages.h"
#include "imageio/picture.h"
#include "imageio/png_slices.h"

namespace grp_tool::png {

namespace {

// The filtered bytes inflated at a time, into each thread's own buffer
// (zlib copies the last 32 KiB of each piece into its window).
constexpr std::size_t kPieceBytes = std::size_t{1} << 17;
// A slice's first rows that need the row before the slice (filters up,
// average and Paeth) wait, filtered, until that row is in place; beyond
// this many bytes of them the slices are given up.
constexpr std::size_t kMostWaitingBytes = std::size_t{1} << 15;
// zlib's state for one slice: its window and tables.
constexpr std::size_t kZlibStateBytes = std::size_t{48} << 10;

// The room of the slices' threads and of the slices, in one block: each
// thread's piece and zlib state, then each slice's waiting rows and window.
constexpr std::size_t kThreadRoomBytes = kPieceBytes + kZlibStateBytes;
constexpr std::size_t kSliceRoomBytes = kMostWaitingBytes + kWindow;

// Bytes [x, x + n) of a row with `filter`, from its filtered bytes `in`
// into `out` (the row's pixels; bytes before x already done), over `up`
// (the row above, or null for the first row).
void Unfilter(std::uint8_t filter, const std::uint8_t* in, std::size_t x, std::size_t n, std::uint8_t* out,
              const std::uint8_t* up) {
    const std::size_t end = x + n;
    switch (filter) {
        case 0: std::memcpy(out + x, in, n); break;
        case 1:
            for (; x < end; ++x, ++in) *(out + x) = static_cast<std::uint8_t>(*in + (x > 0 ? out[x - 1] : 0));
            break;
        case 2:
            if (up == nullptr) {
                std::memcpy(out + x, in, n);
            } else {
                for (; x < end; ++x, ++in) out[x] = static_cast<std::uint8_t>(*in + up[x]);
            }
            break;
        case 3:
            for (; x < end; ++x, ++in) {
                const unsigned left = x > 0 ? out[x - 1] : 0u, above = up ? up[x] : 0u;
                out[x] = static_cast<std::uint8_t>(*in + ((left + above) >> 1));
            }
            break;
        default:
            for (; x < end; ++x, ++in) {
                const int a = x > 0 ? out[x - 1] : 0, b = up ? up[x] : 0, c = up && x > 0 ? up[x - 1] : 0;
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                out[x] = static_cast<std::uint8_t>(*in + predictor);
            }
            break;
    }
}

std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Rows {
    std::uint8_t* pixels;
    std::size_t width, stride;
    std::uint8_t* Row(std::size_t y) const { return pixels + y * stride; }
};

struct SliceJob {
    ImageChunk chunk{nullptr, 0};
    bool crcChecked = false;
    const std::uint8_t* in = nullptr;
    std::size_t inSize = 0;
    std::size_t firstRow = 0, endRow = 0;
    bool last = false;
    bool ok = false;
    bool farBack = false;  // refers to data before the slice
    std::uint32_t adler = 1;
    std::uint8_t pixelOr = 0;  // the slice's pixels OR-ed together
    // The filtered first rows that need the row before the slice (room for
    // kMostWaitingBytes), and the last 32 KiB of its filtered bytes, for the
    // slice after it (room for kWindow).
    std::uint8_t* waiting = nullptr;
    std::size_t waitingBytes = 0;
    std::uint8_t* window = nullptr;
    std::size_t windowBytes = 0;
};

// The filtered bytes of a slice's rows as they come, unfiltered into place.
class RowSink {
public:
    RowSink(const Rows& rows, SliceJob& job) : rows_(rows), job_(job), y_(job.firstRow) {}

    // False where a filter is unknown, the rows are more than the slice's,
    // or too many wait.
    bool Take(const std::uint8_t* in, std::size_t n) {
        while (n > 0) {
            if (y_ == job_.endRow) return false;
            if (x_ == 0) {
                filter_ = *in;
                if (filter_ > 4) return false;
                // Up, average and Paeth need the row above: the slice's first
                // rows wait while the row above is one that waits or is not
                // this slice's.
                waits_ = filter_ >= 2 && y_ > 0 && (y_ == job_.firstRow || waits_);
                if (waits_) {
                    if (job_.waitingBytes + rows_.width + 1 > kMostWaitingBytes) return false;
                    job_.waiting[job_.waitingBytes++] = filter_;
                }
                ++in;
                --n;
                ++x_;
                continue;
            }
            const std::size_t take = std::min(n, rows_.width + 1 - x_);
            if (waits_) {
                std::memcpy(job_.waiting + job_.waitingBytes, in, take);
                job_.waitingBytes += take;
            } else {
                std::uint8_t* out = rows_.Row(y_);
                Unfilter(filter_, in, x_ - 1, take, out, y_ > 0 ? out - rows_.stride : nullptr);
                job_.pixelOr |= OrOfBytes(out + x_ - 1, take);
            }
            in += take;
            n -= take;
            x_ += take;
            if (x_ == rows_.width + 1) {
                if (!waits_) PadRow(rows_, y_);
                ++y_;
                x_ = 0;
            }
        }
        return true;
    }
    bool Complete() const { return y_ == job_.endRow && x_ == 0; }

    static void PadRow(const Rows& rows, std::size_t y) { std::memset(rows.Row(y) + rows.width, 0, rows.stride - rows.width); }

private:
    const Rows& rows_;
    SliceJob& job_;
    std::size_t y_;
    std::size_t x_ = 0;  // where in the filtered row: 0 is its filter byte
    std::uint8_t filter_ = 0;
    bool waits_ = false;
};

// A thread's room: the piece its slices are inflated into, and zlib's
// state, handed out from a block of its own (no allocation in the threads).
struct ThreadRoom {
    std::uint8_t* piece;
    std::uint8_t* zlib;
    std::size_t zlibUsed = 0;
};

voidpf TakeZlibRoom(voidpf opaque, uInt items, uInt size) {
    auto* room = static_cast<ThreadRoom*>(opaque);
    const std::size_t bytes = (std::size_t{items} * size + 63) & ~std::size_t{63};
    if (bytes > kZlibStateBytes - room->zlibUsed) return Z_NULL;
    void* at = room->zlib + room->zlibUsed;
    room->zlibUsed += bytes;
    return at;
}
void LeaveZlibRoom(voidpf, voidpf) {}

struct FreeBlock {
    void operator()(std::uint8_t* block) const { std::free(block); }
};

// One slice by zlib's raw inflate, with the `windowBytes` at `window` as its
// window (the filtered bytes just before the slice; none: the slice must
// stand alone), a piece at a time into the thread's room.
void InflateSlice(const Rows& rows, SliceJob& job, const std::uint8_t* window, std::size_t windowBytes,
                  ThreadRoom& room) noexcept {
    job.ok = job.farBack = false;
    job.adler = 1;
    job.pixelOr = 0;
    if (!job.crcChecked) {
        // The chunk's CRC, of its type and data.
        if (libdeflate_crc32(0, job.chunk.data - 4, job.chunk.size + 4) != Big32(job.chunk.data + job.chunk.size)) return;
        job.crcChecked = true;
    }
    try {
        job.waitingBytes = 0;
        room.zlibUsed = 0;
        z_stream z{};
        z.zalloc = TakeZlibRoom;
        z.zfree = LeaveZlibRoom;
        z.opaque = &room;
        if (inflateInit2(&z, -15) != Z_OK) return;
        const std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&z, inflateEnd);
        if (windowBytes > 0 && inflateSetDictionary(&z, window, static_cast<uInt>(windowBytes)) != Z_OK) return;
        RowSink sink(rows, job);
        z.next_in = const_cast<Bytef*>(job.in);
        z.avail_in = static_cast<uInt>(job.inSize);
        int status;
        for (;;) {
            z.next_out = room.piece;
            z.avail_out = static_cast<uInt>(kPieceBytes);
            status = inflate(&z, Z_NO_FLUSH);
            const std::size_t got = kPieceBytes - z.avail_out;
            job.adler = static_cast<std::uint32_t>(libdeflate_adler32(job.adler, room.piece, got));
            if (!sink.Take(room.piece, got)) return;
            if (status == Z_STREAM_END) break;
            if (status == Z_BUF_ERROR && z.avail_in == 0 && got == 0) break;  // nothing more in the data
            if (status != Z_OK) {
                job.farBack = status == Z_DATA_ERROR && z.msg != nullptr &&
                              std::strcmp(z.msg, "invalid distance too far back") == 0;
                return;
            }
            // All taken, nothing held back; or all taken with the piece full
            // at a block's end (another call would leave mode TYPE, and
            // data_type would no longer say "between two blocks").
            if (z.avail_in == 0 && (z.avail_out != 0 || (z.data_type & 128) != 0)) break;
        }
        if (!sink.Complete()) return;
        if (job.last) {
            // The final block, then exactly the Adler-32.
            if (status != Z_STREAM_END || z.avail_in != 4) return;
        } else {
            // All of the data taken, between two blocks (mode TYPE: 128), no
            // bit held, no final block.
            if (status == Z_STREAM_END || z.avail_in != 0 || z.data_type != 128) return;
            uInt kept = 0;
            if (inflateGetDictionary(&z, job.window, &kept) != Z_OK || kept > kWindow) return;
            job.windowBytes = kept;
        }
        job.ok = true;
    } catch (const std::exception&) {
        job.ok = false;
    }
}

// The rows of a slice that waited, now that the row before it is in place.
void UnfilterWaiting(const Rows& rows, SliceJob& job) {
    const std::size_t rowBytes = rows.width + 1;
    for (std::size_t k = 0; k * rowBytes < job.waitingBytes; ++k) {
        const std::uint8_t* in = job.waiting + k * rowBytes;
        std::uint8_t* out = rows.Row(job.firstRow + k);
        Unfilter(in[0], in + 1, 0, rows.width, out, out - rows.stride);
        job.pixelOr |= OrOfBytes(out, rows.width);
        RowSink::PadRow(rows, job.firstRow + k);
    }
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

std::uint64_t SlicesWorkingBytes(std::uint64_t filteredBytes) {
    const std::uint64_t slices = std::min<std::uint64_t>(kMostSlices, filteredBytes / kMinSliceBytes);
    if (slices < 2) return 0;
    const std::uint64_t threads = std::min<std::uint64_t>(slices, kMostSliceThreads);
    // The threads' room and the slices' in one large block, as InflateSlices makes it.
    return grp::LargeBlockBytes(threads * kThreadRoomBytes + slices * kSliceRoomBytes) +
           slices * sizeof(SliceJob) + threads * sizeof(ThreadRoom);
}

bool InflateSlices(std::span<const ImageChunk> chunks, std::size_t width, std::size_t rows, std::size_t stride,
                   unsigned threads, std::uint8_t* pixels, std::uint8_t* pixelOr) noexcept {
    const std::size_t n = chunks.size();
    if (n < 2 || n > kMostSlices || n > rows || width == 0 || stride < width || chunks[0].size < 2 ||
        chunks[n - 1].size < 4) {
        return false;
    }
    // The zlib header as libdeflate takes it: deflate with a 32 KiB window,
    // the check bits right, no preset dictionary.
    const std::uint8_t* head = chunks[0].data;
    if (head[0] != 0x78 || (head[0] * 256u + head[1]) % 31 != 0 || (head[1] & 0x20) != 0) return false;
    const Rows picture{pixels, width, stride};
    const std::size_t rowBytes = width + 1;
    try {
        std::vector<SliceJob> jobs(n);
        for (std::size_t k = 0; k < n; ++k) {
            SliceJob& job = jobs[k];
            job.firstRow = rows * k / n;
            job.endRow = rows * (k + 1) / n;
            job.chunk = chunks[k];
            job.in = chunks[k].data + (k == 0 ? 2 : 0);
            job.inSize = chunks[k].size - (k == 0 ? 2 : 0);
            job.last = k + 1 == n;
            // zlib counts its input in 32 bits, and the Adler-32s combine
            // over lengths of a `long`, 32 bits on Windows.
            if (job.inSize > INT_MAX || (job.endRow - job.firstRow) * rowBytes > INT_MAX) return false;
        }
        // All the threads' room and the slices' in one block, made here.
        const std::size_t count = std::min<std::size_t>({n, std::max(1u, threads), kMostSliceThreads});
        // Of large pages: giving back a few megabytes of small ones took a
        // quarter of a millisecond once the slices were done.
        const std::unique_ptr<std::uint8_t, FreeBlock> room(static_cast<std::uint8_t*>(
            grp::AllocateLargeBlock(count * kThreadRoomBytes + n * kSliceRoomBytes)));
        if (!room) return false;
        std::uint8_t* const block = room.get();
        std::vector<ThreadRoom> rooms;
        rooms.reserve(count);
        for (std::size_t t = 0; t < count; ++t) {
            std::uint8_t* at = block + t * kThreadRoomBytes;
            rooms.push_back({at, at + kPieceBytes});
        }
        for (std::size_t k = 0; k < n; ++k) {
            jobs[k].waiting = block + count * kThreadRoomBytes + k * kSliceRoomBytes;
            jobs[k].window = jobs[k].waiting + kMostWaitingBytes;
        }
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        const auto work = [&](std::size_t t) noexcept {
            for (std::size_t k; (k = next.fetch_add(1)) < n;) {
                InflateSlice(picture, jobs[k], nullptr, 0, rooms[t]);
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
        helpers.reserve(count - 1);
        for (std::size_t t = 1; t < count; ++t) {
            try {
                helpers.emplace_back(work, t);
            } catch (const std::system_error&) {
                break;  // no more threads: the ones started and this one do the rest
            }
        }
        work(0);
        for (std::thread& t : helpers) t.join();
        helpers.clear();
        if (failed || !jobs[0].ok) return false;
        // In order: a slice that reaches back, inflated again with the
        // window the slice before left; then the rows that waited for the
        // row before their slice.
        for (std::size_t k = 1; k < n; ++k) {
            if (!jobs[k].ok) {
                if (!jobs[k].farBack) return false;
                InflateSlice(picture, jobs[k], jobs[k - 1].window, jobs[k - 1].windowBytes, rooms[0]);
                if (!jobs[k].ok) return false;
            }
            UnfilterWaiting(picture, jobs[k]);
        }
        uLong adler = jobs[0].adler;
        std::uint8_t all = jobs[0].pixelOr;
        for (std::size_t k = 1; k < n; ++k) {
            const std::size_t bytes = (jobs[k].endRow - jobs[k].firstRow) * rowBytes;
            adler = adler32_combine(adler, jobs[k].adler, static_cast<z_off_t>(bytes));
            all |= jobs[k].pixelOr;
        }
        if (static_cast<std::uint32_t>(adler) != Big32(chunks[n - 1].data + chunks[n - 1].size - 4)) return false;
        if (pixelOr != nullptr) *pixelOr = all;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace grp_tool::png
