// A Windows error code as the errno value the C runtime converts it to, so
// that one strerror() describes errors on every platform. Windows only
// (defined in file_system_win32.cpp).
#pragma once

namespace plugin {

int ErrnoOfWindowsError(unsigned long error);

}  // namespace plugin
