#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "saver/file_system.h"
#include "saver/temporary_name.h"

namespace plugin {

namespace {

// What differs between calls and processes, for temporary names.
std::uint64_t Seed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 30 ^
           static_cast<std::uint64_t>(getpid()) << 16;
}

}  // namespace

PathState InspectPath(const char* path) {
    struct stat st{};
    if (lstat(path, &st) != 0) {
        if (errno == ENOENT) return {PathKind::kAbsent, 0};
        return {PathKind::kOther, errno};
    }
    // A link is followed to what it names: a link to a regular file is
    // replaced by the new file, a link to anything else is left alone.
    if (S_ISLNK(st.st_mode) && stat(path, &st) != 0) return {PathKind::kOther, errno};
    return {S_ISREG(st.st_mode) ? PathKind::kRegularFile : PathKind::kOther, 0};
}

int CheckReplaceable(const char* path) {
    struct stat st{};
    if (stat(path, &st) != 0) return errno == ENOENT ? 0 : errno;  // gone meanwhile: nothing in the way
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    return access(path, W_OK) == 0 ? 0 : errno;
}

int CreateTemporaryBeside(const std::string& target, const char* tag, TemporaryFile& temp) {
    temp = {};
    int error = EEXIST;
    for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string path = TemporaryName(target, tag, Seed(), attempt);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
            continue;
        }
        temp.file = fdopen(fd, "wb");
        if (temp.file == nullptr) {
            error = errno;
            close(fd);
            unlink(path.c_str());
            return error;
        }
        // The encoders' sink hands over blocks of 256 KiB: unbuffered, each
        // goes to write() whole instead of through stdio's 4 KiB buffer.
        std::setvbuf(temp.file, nullptr, _IONBF, 0);
        temp.path = path;
        return 0;
    }
    return error;
}

int FinishTemporary(TemporaryFile& temp) {
    if (temp.file == nullptr) return EBADF;
    int error = 0;
    if (std::fflush(temp.file) != 0) error = errno;
    if (error == 0 && fsync(fileno(temp.file)) != 0) error = errno;
    if (std::fclose(temp.file) != 0 && error == 0) error = errno;
    temp.file = nullptr;
    return error;
}

int MoveIntoPlace(const char* from, const char* to) { return std::rename(from, to) == 0 ? 0 : errno; }

int RemoveFile(const char* path) { return unlink(path) == 0 ? 0 : errno; }

}  // namespace plugin
