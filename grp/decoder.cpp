// The strict GRP reader, in one pass over the file: each row is decoded by a
// vector kernel (kernels.h) as far as it can go in one go, and byte by byte
// where it stops (row ends, faults, limits, the tail of the file). The byte
// step is the whole rule; the plain path uses nothing else.
#include <cstring>

#include "grp/code_path.h"
#include "grp/grp_image.h"
#include "grp/simd/kernels.h"

namespace grp {

const char* DescribeGrpStatus(GrpStatus status) {
    switch (status) {
        case GrpStatus::kOk: return "valid GRP image";
        case GrpStatus::kMissingPictureEnd: return "file ends before the picture end byte 0xFF";
        case GrpStatus::kTrailingBytes: return "bytes after the picture end byte 0xFF";
        case GrpStatus::kCountWithoutValue: return "run count byte at the start of a row, with no pixel value before it";
        case GrpStatus::kCountAfterCount: return "run count byte right after another run count byte";
        case GrpStatus::kZeroLengthRun: return "run of zero pixels (count byte 0x80)";
        case GrpStatus::kOnePixelRun: return "run of one pixel (count byte 0x81); a single pixel is stored as a literal";
        case GrpStatus::kRowWidthMismatch: return "row covers a different number of pixels than the first row";
        case GrpStatus::kTooLarge: return "picture larger than the decoder's limit";
        case GrpStatus::kOutOfMemory: return "out of memory";
    }
    return "unknown status";
}

namespace {

// Room kept after the last pixel: a kernel's stores past its stop, and the
// longest run's fill.
constexpr std::size_t kSlack = kernels::kDecodeSpill + 256;
// No valid file holds more than 63 pixels a byte (126 in a two-byte run).
constexpr std::int64_t kMostPixelsPerByte = 63;

std::int64_t Smaller(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

// The most pixels this file can give within the limits.
std::int64_t MostPixels(std::size_t size, const DecodeLimits& limits) {
    const auto bytes = static_cast<std::int64_t>(size);
    if (bytes > limits.maxPixels / kMostPixelsPerByte) return limits.maxPixels;
    return Smaller(limits.maxPixels, kMostPixelsPerByte * bytes);
}

// Row ends (bytes 0xFF) among `count` bytes, eight at a time: a byte of
// ~word is 0 exactly where the file has 0xFF, and the high bit of
// ((x & 0x7F..) + 0x7F..) | x is set exactly where a byte of x is not 0.
// Those bits are added up bytewise over up to 255 words and the eight sums
// added once (no popcount assumed, no multiply a word).
std::size_t CountRowEnds(const std::uint8_t* p, std::size_t count) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    std::size_t ends = 0, i = 0;
    while (count - i >= 8) {
        std::size_t words = (count - i) / 8;
        if (words > 255) words = 255;
        std::uint64_t notEnds = 0;  // byte k: the words' bytes k that are not 0xFF
        for (std::size_t w = 0; w < words; ++w, i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            const std::uint64_t x = ~word;
            notEnds += ((((x & kLow7) + kLow7) | x) & kHigh) >> 7;
        }
        const std::uint64_t pairs = (notEnds & kLowBytes) + ((notEnds >> 8) & kLowBytes);  // four sums <= 510
        ends += 8 * words - static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
    }
    for (; i < count; ++i) ends += p[i] == kRowEnd;
    return ends;
}

// Files up to this size have their row ends counted; larger ones sampled.
constexpr std::size_t kCountedFileBytes = std::size_t{256} << 10;
constexpr std::size_t kSamples = 32;
constexpr std::size_t kSampleBytes = std::size_t{4} << 10;

// Rows the file holds, from its row ends (one more than the rows: the
// picture end): all of them counted in a small file, in a large one those of
// 32 windows spread over it, scaled to its size. 0 when the windows hold too
// few to tell (rows of thousands of bytes).
std::int64_t GuessRows(const std::uint8_t* data, std::size_t size) {
    if (size <= kCountedFileBytes) return static_cast<std::int64_t>(CountRowEnds(data, size));
    std::size_t ends = 0;
    for (std::size_t k = 0; k < kSamples; ++k) {
        ends += CountRowEnds(data + (size - kSampleBytes) / (kSamples - 1) * k, kSampleBytes);
    }
    if (ends < 8) return 0;
    return static_cast<std::int64_t>(static_cast<double>(size) * static_cast<double>(ends) /
                                     static_cast<double>(kSamples * kSampleBytes));
}

// Pixels to reserve before decoding: the first row's width (a scan of that
// row only) times the rows guessed from the row ends, or where they cannot
// tell, from the rows the file would hold if every row took as many bytes as
// the first; an eighth to spare, never more than the limits allow. (A sheet's
// flat first row alone would guess many times the picture.) A short guess
// grows later, a long one costs only address space.
std::int64_t GuessPixels(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) {
    const std::int64_t most = MostPixels(size, limits);
    std::int64_t width = 0;
    std::size_t at = 0;
    for (; at < size && data[at] != kRowEnd && width <= most; ++at) {
        const std::uint8_t b = data[at];
        width += b <= kMaxPixelIndex ? 1 : (b > kRunFlag + 1 ? b - kRunFlag - 1 : 0);
    }
    if (width == 0) return 0;
    std::int64_t rows = GuessRows(data, size);
    if (rows == 0) rows = static_cast<std::int64_t>(size / (at + 1)) + 1;
    if (width > most / rows) return most;
    const std::int64_t guess = width * rows;
    return Smaller(most, guess + guess / 8);
}

// Pictures guessed at this many pixels or more (the guess is an eighth over
// the picture: about 14 million pixels and up) are written past the caches
// where a kernel can. Measured on a processor with a 32 MiB L3: from there
// the picture and its file no longer fit it together, and writing the
// picture through it cost more than streaming it to memory (4096 x 4096
// noise 10 % faster); below, the caches won (2896 x 2896 a quarter slower
// streamed). A caller that reads the picture back then finds it in memory,
// where at this size most of it would be anyway.
constexpr std::size_t kStreamedPixels = std::size_t{16} << 20;

// Where a read puts its pixels.
enum class Output {
    kPicture,  // the whole picture, into the caller's PixelBuffer
    kRows,     // each row into a row buffer, then into the caller's memory
    kCount,    // nowhere: a window the rows run through, for their counts only
};

// Pixels the row and count forms keep room for past a row's end, so that the
// kernel's widest chunk of runs fits anywhere in the row.
constexpr std::size_t kRowRoom = std::size_t{8} << 10;
// The count form's window, and the room below which it starts afresh.
constexpr std::size_t kCountWindow = std::size_t{64} << 10;

// One read in progress. Positions are indices, so that they survive the
// buffer's growth; the kernels get pointers for the length of a call. In the
// row and count forms each row starts at pixels[0] (`done` pixels before it).
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    DecodeLimits limits;
    kernels::DecodeChunksFn chunks;
    PixelBuffer& pixels;
    std::int64_t most;        // MostPixels()
    Output output = Output::kPicture;
    const RowTarget* target = nullptr;  // kRows
    std::int64_t done = 0;    // pixels before pixels[0]
    std::size_t used = 0;     // pixels written in `pixels`
    std::int64_t rowFirst = 0;  // the current row's first pixel, counted from the picture's first
    std::int64_t width = -1;  // unknown until the first row ends
    std::int64_t height = 0;
    std::int64_t runs = 0;
    std::int64_t values = 0;  // value bytes: literals and the values of runs
    bool stopped = false;     // the target's progress call said stop
    bool stream = false;      // the picture is large: the kernel may write it past the caches
    std::size_t rowAt = 0;    // the current row's first byte

    std::int64_t Pixels() const { return done + static_cast<std::int64_t>(used); }
    std::int64_t InRow() const { return Pixels() - rowFirst; }
};

// The count form's window starts afresh from the last pixel written (which
// a run's count repeats); the pixels themselves are not kept.
void Slide(Reader& r) {
    if (r.used <= 1) return;
    r.pixels.data()[0] = r.pixels.data()[r.used - 1];
    r.done += static_cast<std::int64_t>(r.used - 1);
    r.used = 1;
}

// Room for `count` more pixels and the slack after them. The limits have
// been checked, so the buffer never grows past them.
bool MakeRoom(Reader& r, std::size_t count) {
    std::size_t need = r.used + count + kSlack;
    if (need <= r.pixels.capacity()) return true;
    if (r.output == Output::kCount) {
        Slide(r);
        need = r.used + count + kSlack;
        if (need <= r.pixels.capacity()) return true;
    }
    const std::size_t ceiling = static_cast<std::size_t>(r.most) + kSlack;
    std::size_t grown = r.pixels.capacity() + r.pixels.capacity() / 2 + (std::size_t{1} << 16);
    if (grown > ceiling) grown = ceiling;
    if (grown < need) grown = need;
    r.pixels.SetSize(r.used);  // keep what is written
    return r.pixels.SetCapacity(grown);
}

// Runs the kernel over the current row as far as it goes. Into the whole
// picture it stops at the limits; in the row and count forms only at the end
// of the room, and the caller checks the limits after it.
void RunKernel(Reader& r) {
    if (r.output == Output::kCount && r.pixels.capacity() - kSlack - r.used < kRowRoom) Slide(r);
    std::uint8_t* const base = r.pixels.data();
    const std::size_t roomEnd = r.pixels.capacity() - kSlack;
    std::size_t stop = roomEnd;
    if (r.output == Output::kPicture) {
        const std::int64_t limit = Smaller(r.rowFirst + r.limits.maxWidth, r.limits.maxPixels);
        if (limit < static_cast<std::int64_t>(roomEnd)) stop = static_cast<std::size_t>(limit);
    }
    if (r.used >= stop) return;
    kernels::DecodeCursor cursor{r.data, r.at, r.size - 1, base + r.used, base + stop, r.runs, r.values, r.stream};
    if (r.output == Output::kPicture && r.width > 0) {
        // Rows of the first row's width may be taken whole, their ends too.
        cursor.rowOut = base + r.rowFirst;
        cursor.rowAt = r.rowAt;
        cursor.width = r.width;
        cursor.maxWidth = r.limits.maxWidth;
        cursor.rowsLeft = r.limits.maxRows - r.height - 1;
        cursor.rowsStop = r.limits.maxPixels < static_cast<std::int64_t>(roomEnd) ? base + r.limits.maxPixels : base + roomEnd;
    }
    r.chunks(cursor);
    if (cursor.rowEnds > 0) {
        r.height += cursor.rowEnds;
        r.rowFirst = cursor.rowOut - base;
        r.rowAt = cursor.rowAt;
    }
    r.at = cursor.at;
    r.used = static_cast<std::size_t>(cursor.out - base);
    r.runs = cursor.runs;
    r.values = cursor.values;
}

// One byte of a row that is not its end: a literal, or a count for the value
// before it. Returns kOk to go on.
GrpStatus DecodeByte(Reader& r, std::size_t rowStart) {
    const std::uint8_t b = r.data[r.at];
    const std::int64_t inRow = r.InRow();
    const std::int64_t inPicture = r.Pixels();
    if (b <= kMaxPixelIndex) {
        if (inRow + 1 > r.limits.maxWidth || inPicture + 1 > r.limits.maxPixels) return GrpStatus::kTooLarge;
        if (!MakeRoom(r, 1)) return GrpStatus::kOutOfMemory;
        r.pixels.data()[r.used++] = b;
        ++r.values;
        return GrpStatus::kOk;
    }
    // A count: only right after a value of this row.
    if (r.at == rowStart) return GrpStatus::kCountWithoutValue;
    if (r.data[r.at - 1] > kMaxPixelIndex) return GrpStatus::kCountAfterCount;
    const int n = b - kRunFlag;
    if (n == 0) return GrpStatus::kZeroLengthRun;
    if (n == 1) return GrpStatus::kOnePixelRun;
    if (inRow + n - 1 > r.limits.maxWidth || inPicture + n - 1 > r.limits.maxPixels) return GrpStatus::kTooLarge;
    if (!MakeRoom(r, static_cast<std::size_t>(n - 1))) return GrpStatus::kOutOfMemory;
    std::uint8_t* const o = r.pixels.data() + r.used;
    std::memset(o, o[-1], static_cast<std::size_t>(n - 1));
    r.used += static_cast<std::size_t>(n - 1);
    ++r.runs;
    return GrpStatus::kOk;
}

// The row form: the finished row into the caller's memory, and the progress
// call every rowsPerCall rows.
void PutRow(Reader& r, std::int64_t row, std::int64_t count) {
    const RowTarget& t = *r.target;
    if (count > 0) std::memcpy(t.top + row * t.stride, r.pixels.data(), static_cast<std::size_t>(count));
    const std::int64_t rows = row + 1;
    if (t.rowsDone != nullptr && t.rowsPerCall > 0 && rows % t.rowsPerCall == 0 && !t.rowsDone(rows, t.context)) {
        r.stopped = true;
    }
}

// One row, from its first byte to its 0xFF (which is consumed).
DecodeResult DecodeRow(Reader& r) {
    r.rowAt = r.at;
    const std::size_t& rowStart = r.rowAt;  // moves on where the kernel takes whole rows
    if (r.output != Output::kPicture) {  // each row from the start of the room
        r.done = r.Pixels();
        r.used = 0;
    }
    r.rowFirst = r.Pixels();
    const std::int64_t runsBefore = r.runs, valuesBefore = r.values;
    bool kernel = r.chunks != nullptr;
    for (;;) {
        // The kernel reads the byte before its first one and a chunk ahead.
        if (kernel && r.at > 0 && r.size - r.at > 32) {
            RunKernel(r);
            if (r.output != Output::kPicture && (r.InRow() > r.limits.maxWidth || r.Pixels() > r.limits.maxPixels)) {
                // Past a limit: the row again byte by byte, which names the byte.
                r.at = rowStart;
                r.done = r.rowFirst;
                r.used = 0;
                r.runs = runsBefore;
                r.values = valuesBefore;
                kernel = false;
                continue;
            }
        }
        if (r.at == r.size) return {GrpStatus::kMissingPictureEnd, r.at};
        if (r.data[r.at] == kRowEnd) break;
        const GrpStatus status = DecodeByte(r, rowStart);
        if (status != GrpStatus::kOk) return {status, r.at};
        ++r.at;
    }
    const std::int64_t count = r.InRow();
    if (r.width < 0) r.width = count;
    if (count != r.width) return {GrpStatus::kRowWidthMismatch, rowStart};
    if (++r.height > r.limits.maxRows) return {GrpStatus::kTooLarge, rowStart};
    if (r.output == Output::kRows) PutRow(r, r.height - 1, count);
    ++r.at;
    return {GrpStatus::kOk, 0};
}

// A 0xFF where a row would start ends the picture when earlier rows have
// pixels or when it is the file's last byte; otherwise it is an empty row.
bool AtPictureEnd(const Reader& r) { return r.data[r.at] == kRowEnd && (r.width > 0 || r.at + 1 == r.size); }

// Every row and the picture's end.
DecodeResult DecodeRows(Reader& r) {
    for (;;) {
        if (r.at == r.size) return {GrpStatus::kMissingPictureEnd, r.at};
        if (AtPictureEnd(r)) break;
        const DecodeResult row = DecodeRow(r);
        if (row.status != GrpStatus::kOk || r.stopped) return row;
    }
    if (r.at + 1 != r.size) return {GrpStatus::kTrailingBytes, r.at + 1};
    return {GrpStatus::kOk, 0};
}

DecodeResult Decode(Reader& r, DecodedGrp& image) {
    const auto guess = static_cast<std::size_t>(GuessPixels(r.data, r.size, r.limits));
    // A buffer the caller reuses keeps its block, and the pages it touched.
    if (!r.pixels.Reserve(guess + kSlack)) return {GrpStatus::kOutOfMemory, 0};
    r.stream = guess >= kStreamedPixels;
    const DecodeResult result = DecodeRows(r);
    if (result.status != GrpStatus::kOk) return result;
    r.pixels.SetSize(r.used);
    // A guess far too long gives its memory back.
    const std::size_t spare = r.pixels.capacity() - r.used;
    if (spare > r.used / 4 + (std::size_t{1} << 20)) (void)r.pixels.SetCapacity(r.used + kSlack);
    image.width = r.width < 0 ? 0 : r.width;
    image.height = r.height;
    image.runs = r.runs;
    image.literals = r.values - r.runs;
    return {GrpStatus::kOk, 0};
}

// The row and count forms: what the read found, or nothing when it failed.
DecodeResult Finish(const Reader& r, DecodeResult result, GrpSize& size) {
    size = {};
    if (result.status != GrpStatus::kOk) return result;
    size.width = r.width < 0 ? 0 : r.width;
    size.height = r.height;
    size.runs = r.runs;
    size.literals = r.values - r.runs;
    size.stopped = r.stopped;
    return result;
}

}  // namespace

DecodeResult DecodeGrpImage(const std::uint8_t* data, std::size_t size, DecodedGrp& image,
                            const DecodeLimits& limits, CodePath path) {
    // Start afresh, but keep the pixel buffer's memory for reuse.
    image.width = image.height = image.runs = image.literals = 0;
    image.pixels.Clear();
    const kernels::Kernels& kernels = kernels::KernelsFor(path);
    Reader reader{data, size, 0, limits, kernels.decodeChunks, image.pixels, MostPixels(size, limits)};
    const DecodeResult result = Decode(reader, image);
    if (reader.stream && kernels.fenceStores != nullptr) kernels.fenceStores();
    if (result.status != GrpStatus::kOk) {
        image.width = image.height = image.runs = image.literals = 0;
        image.pixels.Clear();  // nothing half read is handed out
        if (result.status == GrpStatus::kOutOfMemory) (void)image.pixels.SetCapacity(0);
    }
    return result;
}


DecodeResult MeasureGrpImage(const std::uint8_t* data, std::size_t size, GrpSize& measured, const DecodeLimits& limits,
                             CodePath path) {
    PixelBuffer window;
    if (!window.SetCapacity(kCountWindow + kSlack)) {
        measured = {};
        return {GrpStatus::kOutOfMemory, 0};
    }
    Reader reader{data, size, 0, limits, kernels::KernelsFor(path).decodeChunks, window, MostPixels(size, limits),
                  Output::kCount};
    return Finish(reader, DecodeRows(reader), measured);
}

DecodeResult DecodeGrpInto(const std::uint8_t* data, std::size_t size, const RowTarget& target, GrpSize& decoded,
                           const DecodeLimits& limits, CodePath path) {
    // The target's size is a limit like the others.
    DecodeLimits within = limits;
    within.maxWidth = Smaller(limits.maxWidth, target.width < 0 ? 0 : target.width);
    within.maxRows = Smaller(limits.maxRows, target.height < 0 ? 0 : target.height);
    within.maxPixels = Smaller(limits.maxPixels, within.maxWidth * within.maxRows);
    PixelBuffer row;
    if (!row.SetCapacity(static_cast<std::size_t>(within.maxWidth) + kRowRoom + kSlack)) {
        decoded = {};
        return {GrpStatus::kOutOfMemory, 0};
    }
    Reader reader{data, size, 0, within, kernels::KernelsFor(path).decodeChunks, row, MostPixels(size, within),
                  Output::kRows, &target};
    return Finish(reader, DecodeRows(reader), decoded);
}

}  // namespace grp
