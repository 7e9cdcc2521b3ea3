#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "desktop/pixbuf/open_file_name.h"

namespace grp_desktop {

// /proc/self/fd/N links to the file's path, with links and ".." resolved,
// and follows a rename. A file removed since shows a " (deleted)" suffix,
// and its name may be taken by another file: the name counts only if it
// names the descriptor's own file.
std::string NameOfOpenFile(int fd) {
    struct stat open {};
    if (fd < 0 || ::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode)) return {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string name(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), name.data(), name.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= name.size()) return {};
    name.resize(static_cast<std::size_t>(length));
    if (name.front() != '/') return {};  // "pipe:[...]", "anon_inode:...": no file name
    struct stat named {};
    if (::stat(name.c_str(), &named) != 0 || named.st_dev != open.st_dev || named.st_ino != open.st_ino) return {};
    return name;
}

}  // namespace grp_desktop
