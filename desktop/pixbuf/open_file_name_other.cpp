#include "desktop/pixbuf/open_file_name.h"

namespace grp_desktop {

// No portable way to learn an open file's name: the grey ramp there.
std::string NameOfOpenFile(int) { return {}; }

}  // namespace grp_desktop
