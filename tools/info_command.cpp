// grp info: what a GRP file holds, as text or JSON Lines.
#include <algorithm>
#include <utility>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "saver/save_grp.h"
#include "tools/command_line.h"
#include "tools/command_table.h"
#include "tools/grp_files.h"
#include "tools/json_names.h"
#include "tools/messages.h"
#include "tools/names.h"
#include "tools/platform.h"
#include "tools/report.h"

namespace grp_tool {

namespace {

// CLI11 writes into these fields while it parses, because DefineInfo binds each option to one of
// them; RunInfo reads them only afterwards.
struct InfoOptions {
    std::vector<std::string> files;  // "-": standard input; folders with -r
    bool recursive = false;
    bool json = false;
    bool quiet = false;
};

// Whether `name` ends in `extension` (lower case), in any case.
bool HasExtension(const std::string& name, const std::string& extension) {
    // Without this test the subtraction below would wrap for a name shorter than the extension,
    // and substr would throw.
    if (name.size() < extension.size()) return false;
    std::string tail = name.substr(name.size() - extension.size());
    // Only ASCII letters are folded, so the result does not depend on the locale and the bytes of
    // UTF-8 names stay as they are: "TITLE.GRP" ends in ".grp".
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == extension;
}

bool HasGrpExtension(const std::string& name) { return HasExtension(name, ".grp"); }

// The files to describe: each argument, a folder (with -r) as the GRP files
// under it in name order; what a walk does not take is named, with why.
std::vector<std::string> FilesToDescribe(const InfoOptions& options, Report& report) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const std::string& argument : options.files) {
        std::error_code ec;
        // Whatever is not a folder passes through unchanged, even a name that does not exist:
        // ReadGrpFile then gives the reason. An error from is_directory also counts as "not a
        // folder" and takes this way.
        if (!options.recursive || argument == "-" || !fs::is_directory(PathOf(argument), ec)) {
            files.push_back(argument);
            continue;
        }
        std::vector<std::string> here;
        std::vector<std::pair<std::string, std::string>> skipped;  // named in name order, after the walk
        fs::recursive_directory_iterator it(PathOf(argument), ec), end;
        // A folder that cannot be opened fails by itself; the walk goes on with the next argument.
        if (ec) {
            report.Fail(argument, Tr("cannot read the folder: {1}", {ec.message()}));
            continue;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) {
                report.Fail(NameOf(it->path()), Tr("cannot read the folder: {1}", {ec.message()}));
                ec.clear();
                it.disable_recursion_pending();
                continue;
            }
            std::error_code typeError;
            // Folders are not listed themselves; the iterator goes down into them on its own.
            if (it->is_directory(typeError)) continue;
            const std::string name = NameOf(it->path());
            // The name is tested before the kind, so a FIFO called "x.txt" is reported for its
            // name, and only one called "x.grp" for not being a regular file.
            if (!HasGrpExtension(name)) {
                // Palette files go with their GRP files; anything else is named.
                if (!HasExtension(name, ".pal")) skipped.emplace_back(name, Tr("skipped: not a GRP file by its name (.GRP)"));
                continue;
            }
            // is_regular_file follows symbolic links, so a link to a regular file is taken. If the
            // kind cannot be found out the answer is false, and the entry is noted as skipped.
            if (!it->is_regular_file(typeError)) {
                skipped.emplace_back(name, Tr("skipped: not a regular file"));
                continue;
            }
            here.push_back(name);
        }
        // Directory iteration has no fixed order, so both lists are sorted to make runs
        // repeatable. The pairs compare by name first.
        std::sort(skipped.begin(), skipped.end());
        for (const auto& [name, why] : skipped) report.Note(name, why);
        // Each folder is sorted on its own and then appended, so the order of the arguments is
        // kept: for "b a" the files under b come before those under a. A file reached through two
        // arguments is listed twice.
        std::sort(here.begin(), here.end());
        files.insert(files.end(), here.begin(), here.end());
    }
    return files;
}

// What one output line is made from. The members are references to the locals of one turn of
// RunInfo's loop, so a Facts must not be kept beyond that turn.
struct Facts {
    const std::string& file;
    const GrpFile& loaded;
    const std::string& palette;
    PaletteState state;
    const std::string& why;  // the palette's state in words, but for kValid
    const std::array<grp::Rgb, grp::kPaletteEntries>& colours;  // when kValid
};

// The indices the pixels use, and the distinct colours they have with the palette.
struct Usage {
    // lowest and highest stay -1 when there are no pixels; test count before printing them.
    int count = 0, lowest = -1, highest = -1;
    int colours = 0;
};

// Marks each index that occurs, then walks the marks in ascending order. Pixels 0, 5, 5, 9, where
// 0 and 9 have the same colour, give count 3, lowest 0, highest 9 and colours 2. The colours
// figure means something only for kValid, which both callers check before they print it.
Usage CountUsage(const Facts& f) {
    std::array<bool, 256> used{};
    for (std::uint8_t index : f.loaded.image.pixels) used[index] = true;
    Usage u;
    std::vector<std::uint32_t> colours;
    for (int k = 0; k < 256; ++k) {
        if (!used[static_cast<std::size_t>(k)]) continue;
        ++u.count;
        if (u.lowest < 0) u.lowest = k;
        u.highest = k;
        // A pixel can hold an index beyond the palette's entries. It counts as used but has no
        // colour, and the test keeps the lookup inside the array.
        if (k < static_cast<int>(grp::kPaletteEntries)) {
            const grp::Rgb& c = f.colours[static_cast<std::size_t>(k)];
            // Packing the three parts into one number makes equal colours equal integers: red 1,
            // green 2, blue 3 becomes 0x010203.
            colours.push_back(std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue);
        }
    }
    // std::unique only drops neighbours that are equal, so the sort has to come first.
    std::sort(colours.begin(), colours.end());
    u.colours = static_cast<int>(std::unique(colours.begin(), colours.end()) - colours.begin());
    return u;
}

// A name in JSON: as a string (bytes that are not UTF-8 as U+FFFD), and for
// such a name its bytes in hex as well under `key`_bytes, so that no two
// names print alike and a script gets the name back.
// What a save of this file that was interrupted left beside it, if anything.
void NoteInterruptedSave(const std::string& file, Report& report) {
    std::string names;
    for (const std::string& name : plugin::InterruptedSaveFiles(file.c_str(), ToolSaveOptions())) {
        names += (names.empty() ? "" : ", ") + QuoteName(name);
    }
    // Stays silent when nothing was left behind, which keeps the note out of ordinary runs.
    if (!names.empty()) {
        report.Note(file, "leftovers of an interrupted save: " + names + " (the next save of this file finishes or undoes it)");
    }
}

// ordered_json keeps the keys in the order they are set here, so moving an assignment changes the
// output. Values that do not apply are written as null rather than left out; only palette_error
// and the "_bytes" keys come and go.
std::string JsonLine(const Facts& f) {
    const grp::DecodedGrp& g = f.loaded.image;
    // The size without compression, at one byte a pixel: 320x200 gives 64000.
    const std::int64_t raw = g.width * g.height;
    nlohmann::ordered_json j;
    PutJsonName(j, "file", f.file);
    j["width"] = g.width;
    j["height"] = g.height;
    j["bytes"] = f.loaded.bytes;
    j["raw_bytes"] = raw;
    if (raw > 0) {
        // Rounded to four decimals: 1000 bytes for 3000 raw is 0.33333..., scaled to 3333.33,
        // rounded to 3333 and stored as 0.3333. An image without pixels takes the other branch,
        // which avoids a division by zero.
        j["ratio"] = std::round(static_cast<double>(f.loaded.bytes) / static_cast<double>(raw) * 1e4) / 1e4;
    } else {
        j["ratio"] = nullptr;
    }
    j["runs"] = g.runs;
    j["literals"] = g.literals;
    // A missing palette is null here even when its expected name is known; the text form prints
    // that name.
    if (f.state == PaletteState::kMissing) {
        j["palette"] = nullptr;
    } else {
        PutJsonName(j, "palette", f.palette);
    }
    j["palette_valid"] = f.state == PaletteState::kValid;
    // An invalid palette gets no palette_error: it shows as a palette name with palette_valid
    // false.
    if (f.state == PaletteState::kUnreadable) j["palette_error"] = f.why;
    const Usage u = CountUsage(f);
    j["indices_used"] = u.count;
    if (u.count > 0) {
        // Two integers in braces become a JSON array, so a file that uses only index 7 gives
        // [7,7].
        j["index_range"] = {u.lowest, u.highest};
    } else {
        j["index_range"] = nullptr;
    }
    if (f.state == PaletteState::kValid) {
        j["colours"] = u.colours;
    } else {
        j["colours"] = nullptr;
    }
    // Indent -1 keeps the object on one line, as JSON Lines needs. The replace handler matters for
    // names that are not UTF-8: the default one would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The tail of the text line, such as ", 3 indices used (0–9), 2 colours". The range is left out
// when no index is used, the colours when the palette is not valid.
std::string UsageText(const Facts& f) {
    const Usage u = CountUsage(f);
    std::string text = ", " + std::to_string(u.count) + (u.count == 1 ? " index used" : " indices used");
    if (u.count > 0) text += " (" + std::to_string(u.lowest) + "–" + std::to_string(u.highest) + ")";
    if (f.state == PaletteState::kValid) text += ", " + std::to_string(u.colours) + (u.colours == 1 ? " colour" : " colours");
    return text;
}

std::string TextLine(const Facts& f) {
    const grp::DecodedGrp& g = f.loaded.image;
    const std::int64_t raw = g.width * g.height;
    // "null" remains when the image has no pixels, the same word the JSON form shows.
    char ratio[32] = "null";
    if (raw > 0) std::snprintf(ratio, sizeof ratio, "%.4f", static_cast<double>(f.loaded.bytes) / static_cast<double>(raw));
    std::string palette;
    switch (f.state) {
        // An empty palette name means that there is no place to look, as for standard input, so it
        // reads "none" instead of naming a missing file.
        case PaletteState::kMissing: palette = f.palette.empty() ? "none" : "missing (" + QuoteName(f.palette) + ")"; break;
        case PaletteState::kUnreadable: palette = QuoteName(f.palette) + " (unreadable: " + f.why + ")"; break;
        case PaletteState::kInvalid: palette = QuoteName(f.palette) + " (invalid: not 256 bytes)"; break;
        case PaletteState::kValid: palette = QuoteName(f.palette) + " (valid)"; break;
    }
    return QuoteName(f.file) + ": " + std::to_string(g.width) + "x" + std::to_string(g.height) + ", " + std::to_string(f.loaded.bytes) +
           " bytes (raw " + std::to_string(raw) + " bytes, ratio " + ratio + "), " + std::to_string(g.runs) + " runs, " +
           std::to_string(g.literals) + " literals, palette " + palette + UsageText(f);
}

int RunInfo(const InfoOptions& options) {
    // Standard output is the data; the summary goes with the errors.
    Report report(options.quiet, std::cerr, std::cerr);
    const std::vector<std::string> files = FilesToDescribe(options, report);
    for (const std::string& file : files) {
        try {
            GrpFile loaded;
            std::string error;
            if (!ReadGrpFile(file, loaded, error)) {
                // This compares the wording of ReadGrpFile's error, so a change to that text must
                // be made here too or the hint about -r disappears.
                if (error == "is a directory" && !options.recursive) error += " " + Tr("(-r describes the GRP files in it)");
                if (options.json) {  // a line for every input
                    nlohmann::ordered_json j;
                    PutJsonName(j, "file", file);
                    j["error"] = error;
                    std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
                }
                // The error goes to the report as well as into the JSON line, so it reaches
                // standard error in both forms.
                report.Fail(file, error);
                continue;
            }
            const std::string palettePath = DefaultPaletteName(file);
            std::array<grp::Rgb, grp::kPaletteEntries> colours{};
            std::string why;
            const PaletteState state = LoadPalette(palettePath, colours, why);
            const Facts facts{file, loaded, palettePath, state, why, colours};
            std::cout << (options.json ? JsonLine(facts) : TextLine(facts)) << "\n";
            // Standard input has no file beside which leftovers could lie.
            if (file != "-") NoteInterruptedSave(file, report);
            report.Done();
        } catch (const std::bad_alloc&) {
            // The try block is inside the loop, so a file too big for memory fails alone; its
            // buffers are released before the next one is read.
            report.Fail(file, Tr("out of memory"));
        }
    }
    // The total counts the files after folders were expanded, not the arguments given.
    report.Summary(files.size(), N_("{1} described, {2} failed"));
    return report.ExitStatus();
}

}  // namespace

CommandRun DefineInfo(CLI::App& command) {
    // CLI11 keeps references to these fields until parsing, long after this function has returned.
    // The returned function holds a share of the same object, which keeps it alive until the
    // command runs.
    auto options = std::make_shared<InfoOptions>();
    // With no FILE the parse fails, and the program ends with the usage status 2 before RunInfo is
    // called.
    command.add_option("FILE", options->files, Tr("GRP image files ('-': standard input); folders with -r"))->required();
    command.add_flag("-r,--recursive", options->recursive,
                     Tr("Describe the GRP files in folders and the folders in them, in name order"));
    command.add_flag("--json", options->json, Tr("One JSON object per file and line (JSON Lines)"));
    command.add_flag("-q,--quiet", options->quiet, Tr("Print errors only"));
    SetExamples(command, {
        {"grp info title.GRP", N_("size, compression and whether title.pal is there and valid")},
        {"grp info --json data/*.GRP", N_("one JSON object a file, for scripts")},
        {"grp info - <title.GRP", N_("a GRP file from standard input")},
        {"grp info -r --json data", N_("every GRP file under data, one JSON object a file")},
    });
    return [options] { return RunInfo(*options); };
}

}  // namespace grp_tool
