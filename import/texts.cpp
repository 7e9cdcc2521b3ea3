// Compiled with -fexec-charset=CP932: every literal below becomes Shift_JIS.
// The tests compare each one with an independent conversion of this text.
#include "import/texts.h"

#include <cstring>

#include "grp_version.h"  // GRP_VERSION, from the project version

namespace ifgrp {

const char kApiVersion[] = "00IN";
const char kAboutText[] = "TARNO-GRP ローダプラグイン " GRP_VERSION " Copyright (C) 2026 TARNO-GRP saver authors";
const char kFilePattern[] = "*.GRP";
const char kFormatName[] = "TARNO-GRP File";

const char* PluginInfoText(int infoNo) {
    switch (infoNo) {
        case 0: return kApiVersion;
        case 1: return kAboutText;
        case 2: return kFilePattern;
        case 3: return kFormatName;
        default: return nullptr;
    }
}

namespace {

bool IsShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

int CopyInfoText(const char* text, char* buf, int bufLen) {
    if (text == nullptr || buf == nullptr || bufLen <= 0) return 0;
    const auto room = static_cast<std::size_t>(bufLen - 1);
    std::size_t n = 0;
    for (std::size_t length = std::strlen(text); n < length;) {
        const std::size_t step = IsShiftJisLead(static_cast<unsigned char>(text[n])) ? 2 : 1;
        if (n + step > room) break;
        n += step;
    }
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace ifgrp
