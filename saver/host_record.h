// The host's request record turned into a picture, checked so that nothing
// outside what the host handed over is read: only an 8-bit uncompressed DIB.
//
//   BITMAPINFOHEADER  biSize >= 40; the colour table starts at offset biSize
//                     (a BITMAPV4/V5 header is 108/124 bytes)
//                     biBitCount 8, biCompression 0 (BI_RGB)
//                     biClrUsed entries in the table, 0 meaning 256, at most 256
//   pixels            |biHeight| rows of (biWidth + 3) & ~3 bytes
#pragma once

#include "grp/image_view.h"
#include "saver/dp_records.h"
#include "saver/save_grp.h"
#include "saver/user_dialogs.h"

namespace plugin {

struct HostPicture {
    SaveFault fault = SaveFault::kNone;  // kNone, kNoRecord or kHeader
    grp::ImageView view;                 // valid when fault is kNone
};

// Reads the record's size, then its two double pointers and the header's
// fields (40 bytes). Reads nothing more when the size is not 28.
HostPicture PictureFromRecord(const DPEncodeParam* param);

// What _DPEncode does: the record, then SaveGrp, then the outcome's message
// in a box. 1 when both files were saved, else 0.
int SaveFromHost(const char* fileName, const DPEncodeParam* param, const UserDialogs& dialogs,
                 const SaveOptions& options = SaveOptions::ForWindowsDll());

}  // namespace plugin
