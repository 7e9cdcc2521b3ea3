// GetPictureInfo and GetPicture behind the exports: the GRP bytes from a file
// or from memory, the strict decoder, the palette file beside the image, and
// the picture handed over as a bottom-up 8-bit DIB in two LocalAlloc handles.
#pragma once

#include <windows.h>

#include "grp/grp_image.h"
#include "import/spi_records.h"

namespace ifgrp {

// What became of one request: the result for the host, and the decoder's
// word on the bytes (status and offset of the fault; kOk when the bytes were
// never decoded), which the result alone does not tell.
struct LoadOutcome {
    int result = kOtherError;
    grp::DecodeResult decode;
};

// `buf`, `len`, `flag` as the host passes them. Fills `info` on success.
LoadOutcome ReadPictureInfo(const char* buf, long len, unsigned flag, PictureInfo& info);

// On success `*bitmapInfo` holds a 40-byte BITMAPINFOHEADER and 256 RGBQUADs,
// `*bits` the rows bottom row first, each padded with zeros to 4 bytes; both
// unlocked, for the host to LocalFree. Otherwise neither is touched and
// nothing is kept. `progress` may be null.
LoadOutcome ReadPicture(const char* buf, long len, unsigned flag, HLOCAL* bitmapInfo, HLOCAL* bits,
                        ProgressFn progress, long progressData);

}  // namespace ifgrp
