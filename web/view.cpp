/*
 * Turns one GRP file into JSON facts plus numbered byte blocks in the caller's WebResult. ViewGrp
 * decodes the image first and stops there with an error if that fails. It then settles one colour
 * table, from the palette file or a grey ramp, and both the RGBA pixels and the optional PNG are
 * made from that table. An unusable palette gives only a note, so the picture still shows.
 */
#include "web/view.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "grp/grp_image.h"
#include "grp/palette.h"
#include "grp/palette_name.h"
#include "imageio/input_formats.h"
#include "imageio/png_output.h"

namespace grp_web {

using Colours = std::array<grp::Rgb, grp::kPaletteEntries>;

std::string PaletteNameFor(const std::string& imageName) {
    return grp::MakePaletteName(imageName, grp::FileNameRules::Posix(4096));
}

// A false return does not mean empty JSON: "file" and "bytes" are set before decoding, and if the
// pixel buffer cannot be allocated the size, palette and colour entries are there beside "error".
bool ViewGrp(const GrpFile& grpFile, const GrpFile* paletteFile, bool makePng, WebResult& result) {
    nlohmann::ordered_json& j = result.json;
    j["file"] = grpFile.name;
    j["bytes"] = grpFile.bytes.size();
    grp::DecodedGrp image;
    grp::DecodeResult decoded;
    try {
        decoded = grp::DecodeGrpImage(grpFile.bytes.data(), grpFile.bytes.size(), image);
    } catch (const std::bad_alloc&) {
        // Turned into a status so that running out of memory takes the same exit as a decoder
        // refusal.
        decoded.status = grp::GrpStatus::kOutOfMemory;
    }
    if (decoded.status != grp::GrpStatus::kOk) {
        // The tool's words for the file (grp decode, grp info); a picture is named as what it is.
        const grp_tool::InputFormat* format = grp_tool::FindInputFormat(grpFile.bytes.data(), grpFile.bytes.size());
        if (decoded.status == grp::GrpStatus::kOutOfMemory) {
            j["error"] = "out of memory";
        } else if (format != nullptr) {
            j["error"] = "a " + std::string(format->name) + " file, not a GRP file";
        } else {
            j["error"] = std::string("not a valid GRP image: ") + grp::DescribeGrpStatus(decoded.status) + " at byte offset " +
                         std::to_string(decoded.offset);
        }
        // "fault" and "offset" are given only for damaged GRP data; for a recognised picture
        // format or a lack of memory the offset would mean nothing.
        if (decoded.status != grp::GrpStatus::kOutOfMemory && format == nullptr) {
            j["fault"] = grp::DescribeGrpStatus(decoded.status);
            j["offset"] = decoded.offset;
        }
        return false;
    }
    const std::int64_t raw = image.width * image.height;
    j["width"] = image.width;
    j["height"] = image.height;
    j["raw_bytes"] = raw;
    // An image without pixels would divide by zero, so its ratio is null. Otherwise it is file
    // bytes per pixel as a string: 500 bytes for 1000 pixels give "0.5000".
    if (raw > 0) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.4f", static_cast<double>(grpFile.bytes.size()) / static_cast<double>(raw));
        j["ratio"] = ratio;
    } else {
        j["ratio"] = nullptr;
    }
    j["runs"] = image.runs;
    j["literals"] = image.literals;

    Colours colours{};
    bool havePalette = false;
    // The tool's warnings for a palette file it cannot use (grp decode).
    if (paletteFile == nullptr) {
        j["palette"] = nullptr;
        const std::string expected = PaletteNameFor(grpFile.name);
        j["note"] = (expected.empty() ? std::string("no palette file") : "no palette file " + expected) + "; using a grey ramp";
    } else if (!grp::DecodePaletteFile(paletteFile->bytes.data(), paletteFile->bytes.size(), colours)) {
        j["palette"] = paletteFile->name;
        const std::size_t size = paletteFile->bytes.size();
        j["note"] = "not a 256-byte palette file: " + paletteFile->name + " (" +
                    (size > grp::kPaletteFileBytes ? std::string("longer than 256 bytes") : std::to_string(size) + " bytes, not 256") +
                    "); using a grey ramp";
    } else {
        j["palette"] = paletteFile->name;
        havePalette = true;
    }
    if (havePalette) {
        // Each entry as the file stores it: 5 bits a channel.
        nlohmann::ordered_json swatches = nlohmann::ordered_json::array();
        for (std::size_t k = 0; k < grp::kPaletteEntries; ++k) {
            // Big-endian word with red in bits 6-10, green in 11-15 and blue in 1-5. Bytes 07 C0
            // make 0x07C0, which gives {31, 0, 0}.
            const unsigned word = unsigned{paletteFile->bytes[2 * k]} << 8 | paletteFile->bytes[2 * k + 1];
            swatches.push_back({word >> 6 & 0x1F, word >> 11 & 0x1F, word >> 1 & 0x1F});
        }
        j["swatches"] = std::move(swatches);
    } else {
        // Replaces the whole table, so nothing a failed palette decode may have written stays in
        // it.
        colours = grp::GreyRamp();  // as grp decode shows it
    }
    nlohmann::ordered_json shown = nlohmann::ordered_json::array();
    for (const grp::Rgb& c : colours) shown.push_back({c.red, c.green, c.blue});
    j["colours"] = std::move(shown);

    // RGBA for the canvas, top row first.
    std::vector<std::uint8_t> rgba;
    try {
        rgba.resize(static_cast<std::size_t>(raw) * 4);
    } catch (const std::bad_alloc&) {
        j["error"] = "out of memory";
        return false;
    }
    std::uint8_t* out = rgba.data();
    // Writes four bytes a pixel into a buffer sized from width * height, so the pixel count must
    // match that product.
    for (const std::uint8_t index : image.pixels) {
        const grp::Rgb& c = colours[index];
        out[0] = c.red, out[1] = c.green, out[2] = c.blue, out[3] = 255;
        out += 4;
    }
    j["rgba"] = result.AddBlob(std::move(rgba));
    if (makePng && raw > 0) {
        // The PNG that grp decode writes for the file: the same writer, into memory.
        char* bytes = nullptr;
        std::size_t size = 0;
        std::FILE* file = open_memstream(&bytes, &size);
        std::string error;
        const bool written = file != nullptr &&
                             grp_tool::WritePalettePng(file, image.width, image.height, image.pixels, colours, grp_tool::kFastPng, error);
        // fclose comes before the test of `written` so that the stream is closed after a failed
        // write too; `bytes` and `size` are only final once it has closed. On failure "png" is
        // left out and the view still succeeds.
        if (file != nullptr && std::fclose(file) == 0 && written) {
            j["png"] = result.AddBlob(std::vector<std::uint8_t>(bytes, bytes + size));
        }
        // The memory stream's buffer belongs to the caller, even after a failed write; freeing
        // null is harmless if the stream never opened.
        std::free(bytes);
    }
    return true;
}

}  // namespace grp_web
