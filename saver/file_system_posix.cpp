#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

// A file made unnamed in the folder (Linux's O_TMPFILE) is linked in place
// through its /proc/self/fd entry: linkat never replaces a name, and the
// file vanishes when it is closed without one. Elsewhere, or where /proc is
// missing, the save takes named temporaries.
int PlatformFileSystem::CreateUnnamed(const std::string& path, NewFile& file) {
    file = {};
#if defined(O_TMPFILE) && defined(AT_SYMLINK_FOLLOW)
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    file.file = fdopen(fd, "wb");
    if (file.file == nullptr) {
        const int error = errno;
        close(fd);
        return error;
    }
    std::setvbuf(file.file, nullptr, _IONBF, 0);
    return 0;
#else
    (void)path;
    return ENOTSUP;
#endif
}

int PlatformFileSystem::Name(NewFile& file, const std::string& path) {
#if defined(O_TMPFILE) && defined(AT_SYMLINK_FOLLOW)
    if (file.file == nullptr || !file.path.empty()) return EBADF;
    if (std::fflush(file.file) != 0) return errno;
    const int fd = fileno(file.file);
    struct stat st{};
    if (fstat(fd, &st) != 0) return errno;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    file.path = path;
    file.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return 0;
#else
    (void)file;
    (void)path;
    return ENOTSUP;
#endif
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

int PlatformFileSystem::Identify(const std::string& path, FileId& id) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return errno;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return 0;
}

namespace {

// Opens `path` without following a link and without waiting on a pipe or a
// device; -1 with errno, kIsLink for a link.
int OpenNoFollow(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP) errno = kIsLink;
    return fd;
}

// 0 when `st` is a regular file of this user; kNotRegular or kOtherOwner.
int CheckOwnRegular(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return kNotRegular;
    if (st.st_uid != geteuid()) return kOtherOwner;
    return 0;
}

}  // namespace

int PlatformFileSystem::ReadOwnFile(const std::string& path, std::size_t keep, FileFacts& facts) {
    facts = {};
    const int fd = OpenNoFollow(path, O_RDONLY);
    if (fd < 0) return errno == ENXIO ? kNotRegular : errno;
    struct stat st{};
    int error = fstat(fd, &st) != 0 ? errno : CheckOwnRegular(st);
    // Another user's file is read all the same (the old palette may be one); the result says whose it is.
    const bool otherOwner = error == kOtherOwner;
    if (otherOwner) error = 0;
    if (error == 0) {
        facts.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        facts.links = static_cast<std::uint32_t>(st.st_nlink);
        ContentHash hash;
        std::vector<unsigned char> buffer(65536);
        for (;;) {
            const ssize_t got = read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = errno;
                break;
            }
            if (got == 0) break;
            const auto n = static_cast<std::size_t>(got);
            if (facts.head.size() < keep) {
                facts.head.append(reinterpret_cast<const char*>(buffer.data()), std::min(n, keep - facts.head.size()));
            }
            hash.Add(buffer.data(), n);
            facts.size += n;
        }
        facts.hash = hash.Value();
    }
    close(fd);
    return error == 0 && otherOwner ? kOtherOwner : error;
}

namespace {

// One attempt at the lock: 0 with `lock` held; kAgain (the file changed
// meanwhile) or EWOULDBLOCK to try again; another errno to give up.
constexpr int kAgain = -1;

int TryLock(const std::string& path, HeldLock& lock) {
    bool made = true;
    int fd = OpenNoFollow(path, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        // Read-only first: a file of another user, or with other names, is
        // looked at and never written.
        fd = OpenNoFollow(path, O_RDONLY);
        if (fd < 0 && errno == ENOENT) return kAgain;  // removed by its holder meanwhile
    }
    if (fd < 0) return errno == ENXIO ? kNotRegular : errno;
    struct stat held{};
    int error = fstat(fd, &held) != 0 ? errno : CheckOwnRegular(held);
    if (error == 0 && held.st_nlink != 1) error = held.st_nlink == 0 ? kAgain : kHasOtherNames;
    if (error == 0 && !made && (held.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) error = EACCES;
    if (error == 0 && !made) {
        // The checked file, now for writing: still the same one, or again.
        const int rw = OpenNoFollow(path, O_RDWR);
        struct stat again{};
        if (rw < 0) {
            error = errno == ENOENT ? kAgain : errno;
        } else if (fstat(rw, &again) != 0 || again.st_dev != held.st_dev || again.st_ino != held.st_ino) {
            error = kAgain;
        }
        close(fd);
        fd = rw;
    }
    if (error == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) error = errno == EINTR ? EWOULDBLOCK : errno;
    if (error == 0) {
        struct stat named{};
        if (lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            lock = {fd, path, made};
            return 0;
        }
        error = kAgain;  // removed by the holder before this lock was taken
    }
    if (fd >= 0) close(fd);
    if (made && error != kAgain && error != EWOULDBLOCK) {
        // Made here and not lockable (a file system without locks): this
        // attempt's own file goes, if its name still reaches it.
        struct stat named{};
        if (lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            unlink(path.c_str());
        }
    }
    return error;
}

}  // namespace

// flock() locks belong to the open file, so two threads of one process
// exclude each other as two processes do. The lock file is made with
// O_EXCL or, when it exists, opened without following a link and checked
// before anything is written to it. Its holder removes it when it is done;
// a save that locked a file just removed (its path now names another file,
// or none) locks again, within the same deadline.
int PlatformFileSystem::Lock(const std::string& path, std::chrono::milliseconds wait, HeldLock& lock) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int error = TryLock(path, lock);
        if (error != EWOULDBLOCK && error != kAgain) return error;
        if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int PlatformFileSystem::ReadNote(HeldLock& lock, std::string& text) {
    char buffer[kMaxNoteBytes];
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
    for (std::size_t done = 0; done < text.size();) {
        // The rest after a short write, for the error that cut it (a full disk, a size limit).
        const ssize_t put = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        done += static_cast<std::size_t>(put);
    }
    struct stat st{};
    if (fstat(fd, &st) != 0) return errno;
    if (static_cast<std::uint64_t>(st.st_size) > text.size() && ftruncate(fd, static_cast<off_t>(text.size())) != 0) return errno;
    return 0;
}

void PlatformFileSystem::Unlock(HeldLock& lock, bool keepFile) {
    if (lock.handle < 0) return;
    if (!keepFile) {
        // While still held: the next save makes a new one. Only when the
        // name still reaches the held file (unlink never follows a link).
        struct stat held{}, named{};
        if (fstat(static_cast<int>(lock.handle), &held) == 0 && lstat(lock.path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            unlink(lock.path.c_str());
        }
    }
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
