// libpng's error callbacks for the tool: the error pointer is a std::string
// that receives the message, and control goes back to the caller's setjmp.
#pragma once

#include <png.h>

#include <string>

namespace grp_tool {

inline void OnPngError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

inline void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace grp_tool
