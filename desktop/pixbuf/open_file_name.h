// The name of the file open on a descriptor, where the system can tell it:
// the one platform-specific step of the gdk-pixbuf loader, one file per
// platform (open_file_name_linux.cpp, open_file_name_other.cpp).
#pragma once

#include <string>

namespace grp_desktop {

// The path of the regular file open on `fd`, checked to name that same
// file now (same device and inode); "" when it cannot be told: the file was
// renamed or removed meanwhile, or the system has no way to ask.
std::string NameOfOpenFile(int fd);

}  // namespace grp_desktop
