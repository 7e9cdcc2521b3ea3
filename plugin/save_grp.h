// The save operation behind _DPEncode: checks the host's request and the
// picture, writes the palette file (asking first when one exists), then the
// GRP image file. Every failure shows one message and gives 0; 1 means both
// files were written completely.
#pragma once

#include "grp/palette.h"
#include "plugin/dp_records.h"
#include "plugin/user_dialogs.h"

namespace plugin {

// `fileName` is the image file's path as the file system takes it; `charset`
// says how to walk its bytes (Shift_JIS in the DLL, UTF-8 on POSIX).
int SaveGrp(const char* fileName, const DPEncodeParam* param, const UserDialogs& dialogs,
            grp::NameCharset charset = grp::NameCharset::kShiftJis);

}  // namespace plugin
