/*
 * Recognises palette files by their bytes and turns them into a list of colours, and writes such a
 * list back in a chosen format. ReadPaletteBytes tests signatures first, then hex text, then bare
 * sizes, and hands the bytes to the matching reader. The text readers share Lines, Trim and
 * ParseTriple or ParseHexLine, whose views point into the caller's bytes, so these must outlive
 * the call. WritePaletteBytes builds each format in `out` and leaves the PNG swatch to
 * WriteSwatch. Nothing is kept between calls; a false result usually comes with a text in `error`.
 */
#include "palettes/palette_formats.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace grp_palettes {

namespace {

using grp::Rgb;

// More entries than any editor's palette has; a text file of more is refused
// before its colours are kept.
constexpr std::size_t kMaxEntries = 65536;

// The view's length comes from a search for the terminating NUL. That gives all 8 bytes because
// the signature has no zero byte in it.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

// One row serves three lookups: format to name, name to format and file ending to format. Each
// takes the first row that matches, so the order of rows matters where endings overlap.
struct FormatRow {
    PaletteFormat format;
    std::string_view name;
    std::string_view ending;  // of a file name, lower case
};
// ".jasc.pal" before ".pal": the longer ending wins.
constexpr FormatRow kFormats[] = {
    {PaletteFormat::kJasc, "jasc", ".jasc.pal"}, {PaletteFormat::kGrp, "pal", ".pal"}, {PaletteFormat::kGimp, "gpl", ".gpl"},
    {PaletteFormat::kAct, "act", ".act"},       {PaletteFormat::kHex, "hex", ".hex"}, {PaletteFormat::kPng, "png", ".png"},
};

// The size is passed explicitly, so zero bytes in binary data do not cut the view short. Nothing
// is copied.
std::string_view AsText(const std::uint8_t* data, std::size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The file's lines without their line ends (LF or CR LF).
std::vector<std::string_view> Lines(std::string_view text) {
    // An empty text gives no lines, and a final line end adds no empty line: "a\n\nb\n" gives "a",
    // "" and "b". Empty lines inside are kept so that an index still matches the line number in
    // error texts.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The casts to unsigned char are needed because isspace is undefined for negative values, which
// bytes from 0x80 up have where char is signed.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// "R G B" at the start of `line` (whitespace between), each 0..255.
bool ParseTriple(std::string_view line, Rgb& colour) {
    // Text after the third number is accepted if whitespace parts it from the number, so "255 0
    // 16\tIndex 4" gives 255, 0, 16. `colour` is set only once all three values are good.
    int values[3];
    for (int& v : values) {
        line = Trim(line);
        // Counting goes on to a fourth digit only to refuse it: "0255" fails although its value
        // would fit. With three digits at most, `v` stays at 999 or less before the range check.
        std::size_t digits = 0;
        while (digits < line.size() && digits < 4 && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
        if (digits == 0 || digits > 3) return false;
        v = 0;
        for (std::size_t i = 0; i < digits; ++i) v = v * 10 + (line[i] - '0');
        if (v > 255) return false;
        line.remove_prefix(digits);
        // Without this check "12a 0 0" would pass the 12 and fail later, and "1 2 3x" would be
        // accepted.
        if (!line.empty() && !std::isspace(static_cast<unsigned char>(line.front()))) return false;
    }
    colour = {static_cast<std::uint8_t>(values[0]), static_cast<std::uint8_t>(values[1]), static_cast<std::uint8_t>(values[2])};
    return true;
}

// Returns -1 for anything that is not a hex digit; ParseHexLine tests for that before it shifts
// and joins the two halves.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "rrggbb" or "#rrggbb", spaces around allowed.
bool ParseHexLine(std::string_view line, Rgb& colour) {
    // Only one '#' is dropped, and no space may follow it, since exactly six characters must
    // remain. "#1fa0C8" gives 31, 160, 200.
    line = Trim(line);
    if (!line.empty() && line.front() == '#') line.remove_prefix(1);
    if (line.size() != 6) return false;
    std::uint8_t bytes[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = HexDigit(line[2 * i]), lo = HexDigit(line[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    colour = {bytes[0], bytes[1], bytes[2]};
    return true;
}

// `line` is an index from 0, and the text counts from 1 as editors do.
std::string LineError(const char* kind, std::size_t line, const std::string& what) {
    return std::string("damaged ") + kind + ": line " + std::to_string(line + 1) + ": " + what;
}

// Starts at index 1 because ReadPaletteBytes has already matched the first line. Colours are
// appended as they are read, so after a failure `palette` can hold the ones before the bad line.
bool ReadGimp(const std::vector<std::string_view>& lines, ReadPalette& palette, std::string& error) {
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string_view line = Trim(lines[n]);
        if (line.empty() || line.front() == '#' || line.starts_with("Name:") || line.starts_with("Columns:")) continue;
        Rgb c;
        if (!ParseTriple(line, c)) {
            error = LineError("GIMP palette", n, "not a colour \"R G B\" of 0-255");
            return false;
        }
        if (palette.colours.size() == kMaxEntries) {
            error = "a GIMP palette of more than " + std::to_string(kMaxEntries) + " colours";
            return false;
        }
        palette.colours.push_back(c);
    }
    if (palette.colours.empty()) {
        error = "a GIMP palette with no colours";
        return false;
    }
    return true;
}

// The layout is fixed: header, version, count, then one colour on each line. Unlike in ReadGimp, a
// blank or comment line among the counted ones is an error, while lines after the last counted one
// are ignored.
bool ReadJasc(const std::vector<std::string_view>& lines, ReadPalette& palette, std::string& error) {
    if (lines.size() < 3 || Trim(lines[1]) != "0100") {
        error = "damaged JASC palette: its second line is not the version 0100";
        return false;
    }
    const std::string_view countText = Trim(lines[2]);
    std::size_t count = 0;
    // The limit is tested before each multiplication, so `count` cannot overflow however long the
    // digits run. "700000" is refused at its sixth digit, when `count` is 70000; "70000" leaves
    // the loop and is caught by the test below.
    for (char ch : countText) {
        if (!std::isdigit(static_cast<unsigned char>(ch)) || count > kMaxEntries) {
            error = "damaged JASC palette: line 3: not a count of colours";
            return false;
        }
        count = count * 10 + static_cast<std::size_t>(ch - '0');
    }
    if (countText.empty() || count == 0 || count > kMaxEntries) {
        error = "damaged JASC palette: line 3: not a count of colours";
        return false;
    }
    // The subtraction cannot wrap, because fewer than three lines were refused at the top.
    if (lines.size() - 3 < count) {
        error = "damaged JASC palette: it counts " + std::to_string(count) + " colours and holds " + std::to_string(lines.size() - 3) + " lines";
        return false;
    }
    for (std::size_t n = 3; n < 3 + count; ++n) {
        Rgb c;
        if (!ParseTriple(lines[n], c)) {
            error = LineError("JASC palette", n, "not a colour \"R G B\" of 0-255");
            return false;
        }
        palette.colours.push_back(c);
    }
    return true;
}

// Every line that is not empty is one colour rrggbb.
bool ReadHex(const std::vector<std::string_view>& lines, ReadPalette& palette) {
    // Colours are gathered apart and moved over only on success. ReadPaletteBytes merely tries
    // this reader, and after a failure ReadAct appends to the same palette, which must still be
    // empty. For the same reason there is no error text.
    std::vector<Rgb> colours;
    for (std::string_view line : lines) {
        if (Trim(line).empty()) continue;
        Rgb c;
        if (!ParseHexLine(line, c) || colours.size() == kMaxEntries) return false;
        colours.push_back(c);
    }
    if (colours.empty()) return false;
    palette.colours = std::move(colours);
    return true;
}

// The widening to 32 bits before the shift keeps a top byte of 0x80 or more from running into the
// sign bit of an int.
std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The PLTE chunk of a palette PNG, its chunks' CRCs checked on the way.
bool ReadPng(const std::uint8_t* data, std::size_t size, ReadPalette& palette, std::string& error) {
    // The caller has matched the signature, so `size` is at least 8 and `size - at` cannot wrap.
    // It stays so because each step forward is checked against the bytes left.
    std::size_t at = kPngSignature.size();
    int colourType = -1;
    // 12 is what a chunk takes besides its body: 4 bytes each of length, type and CRC. A chunk cut
    // off by the end of the file leaves the loop and ends in the errors at the bottom.
    while (size - at >= 12) {
        const std::uint32_t length = Big32(data + at);
        if (length > size - at - 12) break;
        const std::uint8_t* type = data + at + 4;
        const std::uint8_t* body = type + 4;
        // The CRC covers type and body but not the length field, hence `length + 4` from `type`.
        const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, type, length + 4));
        if (crc != Big32(body + length)) {
            error = "damaged PNG: the CRC of its " + std::string(reinterpret_cast<const char*>(type), 4) + " chunk is wrong";
            return false;
        }
        // Byte 9 of IHDR follows width (4), height (4) and bit depth (1). Until it is read the
        // type is -1, so a PLTE ahead of IHDR is refused as well.
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) colourType = body[9];
        if (std::memcmp(type, "PLTE", 4) == 0) {
            if (colourType != 3) {
                error = "a PNG of colour type " + std::to_string(colourType) + ", not a palette PNG: its PLTE is only a suggestion";
                return false;
            }
            // 768 bytes are 256 entries of 3. The check also keeps the copy loop below from
            // reading past the body on a length such as 4.
            if (length % 3 != 0 || length == 0 || length > 768) {
                error = "damaged PNG: a PLTE chunk of " + std::to_string(length) + " bytes";
                return false;
            }
            for (std::uint32_t k = 0; k < length; k += 3) palette.colours.push_back({body[k], body[k + 1], body[k + 2]});
            return true;
        }
        // A palette must come before the pixel data, so there is no point in looking further.
        // Other chunks are stepped over once their CRC is right.
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
        at += 12 + length;
    }
    error = colourType == 3 ? "damaged PNG: no PLTE chunk before its pixels"
                            : "a PNG without a palette (colour type " + std::to_string(colourType) + ")";
    return false;
}

// 768 bytes: 256 entries, of which entries from 128 on that are all black
// are the table's padding; 772: the count in bytes 768-769.
void ReadAct(const std::uint8_t* data, std::size_t size, ReadPalette& palette) {
    // The caller must have checked that `size` is 768 or 772; nothing here does. A stated count of
    // 0 or above 256 is ignored and all 256 entries are kept. Without a count, one non-zero byte
    // from offset 384 on keeps the whole table.
    std::size_t count = 256;
    if (size == 772) {
        const std::size_t stated = std::size_t{data[768]} << 8 | data[769];
        if (stated >= 1 && stated <= 256) count = stated;
    } else if (std::all_of(data + 3 * 128, data + 768, [](std::uint8_t b) { return b == 0; })) {
        count = 128;
    }
    for (std::size_t k = 0; k < count; ++k) palette.colours.push_back({data[3 * k], data[3 * k + 1], data[3 * k + 2]});
}

void Append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void AppendBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// `type` must have four characters. The length field counts the body alone, while the CRC runs
// over type and body as they lie in `out`. `start` is an index, since a pointer would not survive
// the vector growing.
void AppendChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& body) {
    AppendBig32(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    Append(out, std::string_view(type, 4));
    out.insert(out.end(), body.begin(), body.end());
    AppendBig32(out, static_cast<std::uint32_t>(::crc32(0, out.data() + start, static_cast<uInt>(body.size() + 4))));
}

// Draws the palette as 16 by 8 square cells, one colour each; a `cell` of 16 gives 256 by 128
// pixels. Both refusals come before anything is added to `out`.
bool WriteSwatch(const std::vector<Rgb>& colours, int cell, std::vector<std::uint8_t>& out, std::string& error) {
    if (cell < 1 || cell > 64) {
        error = "a swatch cell of " + std::to_string(cell) + " pixels: 1 to 64";
        return false;
    }
    if (colours.size() > 128) {
        error = "a swatch holds 128 colours, not " + std::to_string(colours.size());
        return false;
    }
    const std::uint32_t width = 16 * static_cast<std::uint32_t>(cell), height = 8 * static_cast<std::uint32_t>(cell);
    std::vector<std::uint8_t> raw;
    raw.reserve((width + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < width; ++x) {
            // With a `cell` of 2, the pixel x = 5, y = 3 lies in column 2 of row 1, so k is 18.
            // Cells beyond the last colour use index 0, because an index without a PLTE entry
            // would make the PNG invalid.
            const std::size_t k = (y / static_cast<std::uint32_t>(cell)) * 16 + x / static_cast<std::uint32_t>(cell);
            raw.push_back(static_cast<std::uint8_t>(k < colours.size() ? k : 0));
        }
    }
    // `packedSize` goes in as the room available and comes back as the bytes used, so the buffer
    // is cut down afterwards. With room from compressBound, the buffer cannot prove too small.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        error = "out of memory";
        return false;
    }
    packed.resize(packedSize);
    Append(out, kPngSignature);
    std::vector<std::uint8_t> header;
    AppendBig32(header, width);
    AppendBig32(header, height);
    header.insert(header.end(), {8, 3, 0, 0, 0});  // 8-bit palette, no interlace
    AppendChunk(out, "IHDR", header);
    std::vector<std::uint8_t> plte;
    for (const Rgb& c : colours) plte.insert(plte.end(), {c.red, c.green, c.blue});
    AppendChunk(out, "PLTE", plte);
    AppendChunk(out, "IDAT", packed);
    AppendChunk(out, "IEND", {});
    return true;
}

}  // namespace

std::string_view FormatName(PaletteFormat format) {
    for (const FormatRow& row : kFormats) {
        if (row.format == format) return row.name;
    }
    return "";
}

// The match is exact and case-sensitive, unlike the one on file endings below.
std::optional<PaletteFormat> FormatNamed(std::string_view name) {
    for (const FormatRow& row : kFormats) {
        if (row.name == name) return row.format;
    }
    return std::nullopt;
}

// "Sky.JASC.PAL" is lowered first and so gives kJasc. Only the name is looked at, not the file.
std::optional<PaletteFormat> FormatForFileName(std::string_view fileName) {
    std::string lower(fileName);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const FormatRow& row : kFormats) {
        if (lower.ends_with(row.ending)) return row.format;
    }
    return std::nullopt;
}

// The order of the tests decides what ambiguous bytes are. Once a PNG, GIMP or JASC header
// matches, `format` is set and that reader's verdict is final, even when it fails.
bool ReadPaletteBytes(const std::uint8_t* data, std::size_t size, ReadPalette& palette, std::string& error) {
    palette.colours.clear();
    const std::string_view text = AsText(data, size);
    if (text.starts_with(kPngSignature)) {
        palette.format = PaletteFormat::kPng;
        return ReadPng(data, size, palette, error);
    }
    if (text.starts_with("GIMP Palette") || text.starts_with("JASC-PAL")) {
        const std::vector<std::string_view> lines = Lines(text);
        // The prefix test above guarantees a first line. The whole line must match here, trailing
        // spaces aside; "GIMP Palette 2" falls through to the tests below.
        if (Trim(lines.front()) == "GIMP Palette") {
            palette.format = PaletteFormat::kGimp;
            return ReadGimp(lines, palette, error);
        }
        if (Trim(lines.front()) == "JASC-PAL") {
            palette.format = PaletteFormat::kJasc;
            return ReadJasc(lines, palette, error);
        }
    }
    // Nine bytes are the longest plain line, "#rrggbb" with CR LF, so larger input is not split at
    // all. This comes before the size tests because 32 lines of "#rrggbb" with LF also make 256
    // bytes, and 96 make 768.
    if (size <= kMaxEntries * 9 && ReadHex(Lines(text), palette)) {
        palette.format = PaletteFormat::kHex;
        return true;
    }
    if (size == grp::kPaletteFileBytes) {
        std::array<Rgb, grp::kPaletteEntries> colours;
        grp::DecodePaletteFile(data, size, colours);
        palette.format = PaletteFormat::kGrp;
        palette.colours.assign(colours.begin(), colours.end());
        return true;
    }
    if (size == 768 || size == 772) {
        palette.format = PaletteFormat::kAct;
        ReadAct(data, size, palette);
        return true;
    }
    error = "not a palette file: " + std::to_string(size) + " bytes, not 256, and not a GIMP, JASC, hex, " +
            "Adobe colour table (768 or 772 bytes) or palette PNG file";
    return false;
}

bool WritePaletteBytes(PaletteFormat format, const std::vector<Rgb>& colours, std::string_view name, int cell,
                       std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    // The upper limit also keeps the kAct case within its table: entry 255 ends at byte 767, just
    // before the count.
    if (colours.empty() || colours.size() > 256) {
        error = "a palette of " + std::to_string(colours.size()) + " colours: 1 to 256 can be written";
        return false;
    }
    auto triple = [](const Rgb& c, const char* separator) {
        return std::to_string(c.red) + separator + std::to_string(c.green) + separator + std::to_string(c.blue);
    };
    switch (format) {
        case PaletteFormat::kGrp: {
            // Writes kPaletteEntries words whatever the length of the list, since the reader knows
            // this format by its exact size. A shorter list is filled up with default Rgb values.
            // EncodePaletteEntry takes blue, green, red and a zero byte, and its word is stored
            // high byte first.
            for (std::size_t k = 0; k < grp::kPaletteEntries; ++k) {
                const Rgb c = k < colours.size() ? colours[k] : Rgb{};
                const std::uint8_t quad[4] = {c.blue, c.green, c.red, 0};
                const std::uint16_t word = grp::EncodePaletteEntry(quad);
                out.insert(out.end(), {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
            }
            return true;
        }
        case PaletteFormat::kGimp:
            Append(out, "GIMP Palette\nName: ");
            Append(out, name);
            Append(out, "\nColumns: 16\n#\n");
            for (std::size_t k = 0; k < colours.size(); ++k) {
                char line[64];
                // ParseTriple ignores the "Index" part when the file is read back, as the tab ends
                // the third number.
                std::snprintf(line, sizeof line, "%3d %3d %3d\tIndex %zu\n", colours[k].red, colours[k].green, colours[k].blue, k);
                Append(out, line);
            }
            return true;
        case PaletteFormat::kAct:
            // The 772-byte form is used because it states the count: 16 colours give the bytes 0,
            // 16 and 256 give 1, 0. Black entries at the end thus survive reading back, which the
            // 768-byte form could not ensure.
            out.assign(772, 0);
            for (std::size_t k = 0; k < colours.size(); ++k) {
                out[3 * k] = colours[k].red, out[3 * k + 1] = colours[k].green, out[3 * k + 2] = colours[k].blue;
            }
            out[768] = static_cast<std::uint8_t>(colours.size() >> 8), out[769] = static_cast<std::uint8_t>(colours.size());
            out[770] = out[771] = 0xFF;  // no transparent entry
            return true;
        case PaletteFormat::kHex:
            for (const Rgb& c : colours) {
                char line[16];
                std::snprintf(line, sizeof line, "%02x%02x%02x\n", c.red, c.green, c.blue);
                Append(out, line);
            }
            return true;
        case PaletteFormat::kJasc:
            // The count must equal the number of colour lines that follow, as ReadJasc goes by it.
            // Lines strips the CR again on reading.
            Append(out, "JASC-PAL\r\n0100\r\n" + std::to_string(colours.size()) + "\r\n");
            for (const Rgb& c : colours) Append(out, triple(c, " ") + "\r\n");
            return true;
        case PaletteFormat::kPng:
            return WriteSwatch(colours, cell, out, error);
    }
    return false;
}

}  // namespace grp_palettes
