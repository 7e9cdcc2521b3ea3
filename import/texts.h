// The texts that GetPluginInfo hands out, as Shift_JIS (code page 932) bytes.
// texts.cpp is written in UTF-8 and compiled to CP932.
#pragma once

#include <cstddef>

namespace ifgrp {

extern const char kApiVersion[];   // 0: the interface version
extern const char kAboutText[];    // 1: name, version and copyright
extern const char kFilePattern[];  // 2: the files it reads
extern const char kFormatName[];   // 3: the format, for open dialogs

// Text number `infoNo`, or nullptr for an unknown number.
const char* PluginInfoText(int infoNo);

// Copies `text` into `buf` (at most bufLen - 1 bytes, never half of a
// double-byte character, then a NUL); returns the bytes copied.
int CopyInfoText(const char* text, char* buf, int bufLen);

}  // namespace ifgrp
