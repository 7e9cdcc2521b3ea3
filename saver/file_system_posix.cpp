#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

#include "saver/file_system.h"

namespace plugin {

PathState PlatformFileSystem::Inspect(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {PathKind::kAbsent, 0};
        return {PathKind::kOther, errno};
    }
    if (S_ISLNK(st.st_mode)) return {PathKind::kLink, 0};
    return {S_ISREG(st.st_mode) ? PathKind::kRegularFile : PathKind::kOther, 0};
}

int PlatformFileSystem::CheckReplaceable(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;  // gone meanwhile: nothing in the way
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    return access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

int PlatformFileSystem::Create(const std::string& path, NewFile& file) {
    file = {};
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    file.file = fdopen(fd, "wb");
    if (file.file == nullptr) {
        const int error = errno;
        close(fd);
        unlink(path.c_str());
        return error;
    }
    // The encoders' sink hands over blocks of 256 KiB: unbuffered, each
    // goes to write() whole instead of through stdio's 4 KiB buffer.
    std::setvbuf(file.file, nullptr, _IONBF, 0);
    file.path = path;
    return 0;
}

int PlatformFileSystem::Finish(NewFile& file, bool toDisk) {
    if (file.file == nullptr) return EBADF;
    int error = 0;
    if (std::fflush(file.file) != 0) error = errno;
    if (error == 0 && toDisk && fsync(fileno(file.file)) != 0) error = errno;
    if (std::fclose(file.file) != 0 && error == 0) error = errno;
    file.file = nullptr;
    return error;
}

int PlatformFileSystem::Link(const std::string& path, const std::string& alias) {
    return link(path.c_str(), alias.c_str()) == 0 ? 0 : errno;
}

int PlatformFileSystem::Rename(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PlatformFileSystem::Remove(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

int PlatformFileSystem::List(const std::string& prefix, std::vector<std::string>& names) {
    names.clear();
    const std::size_t slash = prefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    const std::string lead = slash == std::string::npos ? std::string() : folder;
    const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return errno;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, start.size(), start) == 0) names.push_back(lead + name);
    }
    const int error = errno;
    closedir(dir);
    return error;
}

// flock() locks belong to the open file, so two threads of one process
// exclude each other as two processes do. The lock file is removed by its
// holder when it is done; a save that locked a file just removed (its path
// now names another file, or none) locks again.
int PlatformFileSystem::Lock(const std::string& path, std::chrono::milliseconds wait, HeldLock& lock) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat held{}, named{};
            if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                lock = {fd, path};
                return 0;
            }
            close(fd);
            continue;  // removed by the holder before this lock was taken
        }
        const int error = errno;
        close(fd);
        if (error != EWOULDBLOCK && error != EINTR) return error;
        if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int PlatformFileSystem::ReadNote(HeldLock& lock, std::string& text) {
    char buffer[64];
    const ssize_t got = pread(static_cast<int>(lock.handle), buffer, sizeof buffer, 0);
    if (got < 0) return errno;
    text.assign(buffer, static_cast<std::size_t>(got));
    return 0;
}

int PlatformFileSystem::WriteNote(HeldLock& lock, const std::string& text) {
    const int fd = static_cast<int>(lock.handle);
    // Cut only what the new note leaves over: on ext4 a file truncated to
    // nothing is written out to the disk when it is closed (auto_da_alloc),
    // which would cost every save a wait on the disk for its lock file.
    const ssize_t put = pwrite(fd, text.data(), text.size(), 0);
    if (put < 0) return errno;
    if (static_cast<std::size_t>(put) != text.size()) return EIO;
    struct stat st{};
    if (fstat(fd, &st) != 0) return errno;
    if (static_cast<std::uint64_t>(st.st_size) > text.size() && ftruncate(fd, static_cast<off_t>(text.size())) != 0) return errno;
    return 0;
}

void PlatformFileSystem::Unlock(HeldLock& lock, bool keepFile) {
    if (lock.handle < 0) return;
    if (!keepFile) unlink(lock.path.c_str());  // while still held: the next save makes a new one
    close(static_cast<int>(lock.handle));
    lock = {};
}

void PlatformFileSystem::Pause(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

std::uint64_t PlatformFileSystem::Seed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 30 ^
           static_cast<std::uint64_t>(getpid()) << 16 ^
           static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) << 40;
}

}  // namespace plugin
