// Loaded with LD_PRELOAD into the real tool: flock() fails with ENOLCK, as on
// a file system without locks (some network shares).
#include <sys/file.h>

#include <cerrno>

extern "C" int flock(int, int) {
    errno = ENOLCK;
    return -1;
}
