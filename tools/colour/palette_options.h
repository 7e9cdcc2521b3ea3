// One palette for many pictures: a palette file given by the user
// (--palette FILE.pal), or one built over every input of the run
// (--shared-palette).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/picture.h"
#include "tools/colour/prepare_picture.h"

namespace grp_tool {

// A palette file's largest size: a PNG swatch or a text palette of 256
// entries is far smaller.
inline constexpr std::uint64_t kMaxPaletteFileBytes = std::uint64_t{1} << 24;

// The colours of a palette file's bytes (the caller reads the file): our
// 256-byte file (each 5-bit channel widened), or a GIMP, JASC, hex, Adobe
// or PNG palette told by content, of at most 128 colours. `origin` names it
// in messages; `notes` names the colours that change when kept to 5 bits a
// channel.
bool PaletteFromBytes(const std::uint8_t* bytes, std::size_t size, const std::string& origin, FixedPalette& palette,
                      std::vector<std::string>& notes, std::string& error);

// One palette over several pictures: the union of their visible colours
// when it fits (sorted, so the same pictures in any order give the same
// palette; at 5 bits a channel when only that fits), else, with --colors N,
// one reduction over all of them. The indices their transparent pixels keep
// are kept out of it.
class SharedPaletteBuilder {
public:
    // `what` names the pictures in the note: "picture", "frame".
    explicit SharedPaletteBuilder(const ColourOptions& options, const char* what = "picture");
    ~SharedPaletteBuilder();
    SharedPaletteBuilder(const SharedPaletteBuilder&) = delete;
    SharedPaletteBuilder& operator=(const SharedPaletteBuilder&) = delete;
    // Settles the picture's transparency (its notes say how) and adds its
    // colours; a picture that cannot be settled is left out (it is refused
    // when it is saved). False only when the reduction's histogram fails.
    bool Add(Picture& picture, std::string& error);
    // `note` says what the palette is made of.
    bool Finish(FixedPalette& palette, std::string& note, std::string& error);

private:
    struct State;
    const ColourOptions& options_;
    const char* what_;
    std::unique_ptr<State> state_;
};

// Reads every input once (every frame of an animation with `frames`) into
// one SharedPaletteBuilder. Inputs that cannot be read are left out here.
bool BuildSharedPalette(const std::vector<std::string>& inputs, const ReadLimits& limits, const ColourOptions& options,
                        bool frames, FixedPalette& palette, std::string& note, std::string& error);

}  // namespace grp_tool
