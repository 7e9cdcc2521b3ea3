// Every text the plug-in shows or hands to the host, as Shift_JIS (code page
// 932) bytes. texts.cpp is written in UTF-8 and compiled to CP932.
#pragma once

#include <string>

namespace plugin {

extern const char kPluginTitle[];        // caption of every message box
extern const char kSizeMessage[];        // cbSize is not 28, or no picture in the record
extern const char kPictureKindMessage[]; // the picture is not 8-bit uncompressed with at most 256 colours
extern const char kRangeMessage[];       // a pixel index is 128 or above
extern const char kOverwriteQuestion[];  // the palette file exists; "%s" = its name
extern const char kPaletteMessage[];     // the palette file cannot be written
extern const char kImageMessage[];       // the image file cannot be written, the palette was (no longer shown:
                                         // a save now replaces both files or neither)
extern const char kImageKeptPaletteMessage[];  // the image file cannot be written; the palette is as it was
extern const char kUndoMessage[];        // ... nor the old palette put back; "%s" = where it is kept
extern const char kUndoNewPaletteMessage[];  // ... nor the new palette (there was no old one) removed

extern const char kLockFileMessage[];     // the lock file cannot be used; "%s" = its name, a reason line follows
extern const char kLockIsLink[];          // the reasons
extern const char kLockHasOtherNames[];
extern const char kLockNotRegular[];
extern const char kLockOtherOwner[];
extern const char kLockNotWritable[];
extern const char kLockNoLocks[];
extern const char kSaveFailedLine[];      // the last line of those messages
extern const char kUnprovenMessage[];     // a file named as an interrupted save's is not that save's; "%s" = its name
extern const char kNamesFoldedMessage[];  // the file system gives the image and the palette one name

extern const char kInfoName[];
extern const char kInfoFileType[];
extern const char kInfoExtension[];
extern const char kInfoCopyright[];
extern const char kInfoVersion[];
extern const char kInfoDescription[];

// kOverwriteQuestion with `paletteName` in the place of "%s".
std::string FormatOverwriteQuestion(const char* paletteName);

// kUndoMessage with `oldPaletteName` in the place of "%s".
std::string FormatUndoMessage(const char* oldPaletteName);

// kLockFileMessage with `lockName`, then `reason` (one of kLockIsLink ...)
// and kSaveFailedLine.
std::string FormatLockFileMessage(const char* lockName, const char* reason);

// kUnprovenMessage with `fileName` in the place of "%s".
std::string FormatUnprovenMessage(const char* fileName);

}  // namespace plugin
