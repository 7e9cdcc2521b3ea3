// Whether a file may be claimed as a GRP image. GRP files have no signature,
// so a reader that said yes to every file would take other formats' files
// away from their readers: the name must end in ".grp" and the first bytes
// must follow the GRP grammar (grp/grp_image.h) as far as they go.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ifgrp {

// The head of a file as hosts hand it over: 2 KB, zeros past the file's end.
inline constexpr std::size_t kHeadBytes = 2048;

// True when the name, as Windows stores it (without trailing dots and
// spaces), ends in ".grp" in any case. A '.' is never the second byte of a
// Shift_JIS character, so no character is split.
bool HasGrpExtension(const char* fileName);

// True when `head` can be the start of a GRP file, zero-filled past its end:
// no count byte at a row start or right after a count, no count 0x80 or
// 0x81, every row as wide as the first, up to the end of the buffer or to the
// picture end, and after a picture end nothing but zeros.
bool IsGrpHead(const std::uint8_t* head, std::size_t size);

}  // namespace ifgrp
