// The file-system operations of a save that never leaves a user's file half
// written: what a path is, new files created exclusively, a second name for
// an old file, putting a file in place, a lock on a name. SaveGrp reaches
// them through FileSystem, so that a test can make any one of them fail;
// PlatformFileSystem is the real one, one implementation per platform
// (file_system_posix.cpp, file_system_win32.cpp), chosen by the build.
// Paths are byte strings as the platform takes them. Errors are errno
// values on every platform (Windows errors are converted), so one
// strerror() describes them.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plugin {

enum class PathKind {
    kAbsent,       // nothing of that name
    kRegularFile,  // a file that may be replaced
    kLink,         // a symbolic link, junction or other reparse point: never replaced, never followed
    kOther,        // a folder, a device, a pipe, or what could not be looked at
};

struct PathState {
    PathKind kind = PathKind::kAbsent;
    int error = 0;  // with kOther: why it could not be looked at (0 if it could)
};

// Which file a name reaches, as the file system tells files apart.
struct FileId {
    std::uint64_t volume = 0, index = 0;
    bool operator==(const FileId&) const = default;
};

// A new file open for binary writing. `path` is empty for a file made
// without a name (CreateUnnamed) until Name gives it one; `id` is the file
// Name gave it to.
struct NewFile {
    std::FILE* file = nullptr;
    std::string path;
    FileId id{};
};

// A lock held on a name (see Lock). `made`: this lock made its file (only
// then may its handle remove it).
struct HeldLock {
    std::intptr_t handle = -1;
    std::string path;
    bool made = false;
};

// What a file holds, as ReadOwnFile found it.
struct FileFacts {
    FileId id;
    std::uint64_t size = 0;
    std::uint32_t links = 0;  // its names (hard links)
    std::uint64_t hash = 0;   // ContentHash of all its bytes
    std::string head;         // its first bytes, as many as were asked for
};

// Why a name cannot be the lock file or a file of the save (errno values
// that Lock and ReadOwnFile give for them).
inline constexpr int kIsLink = ELOOP;          // a symbolic link or reparse point, or reached through one
inline constexpr int kHasOtherNames = EMLINK;  // a file with more than one name (a hard link)
inline constexpr int kOtherOwner = EPERM;      // another user's file
inline constexpr int kNotRegular = ENODEV;     // a folder, a pipe, a device

// The most of a lock file's text that ReadNote reads.
inline constexpr std::size_t kMaxNoteBytes = 4096;

// A 64-bit hash of bytes handed over in any pieces (the same for any cut).
class ContentHash {
public:
    void Add(const void* data, std::size_t count);
    std::uint64_t Value() const;

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15u;
    std::uint64_t pending_ = 0;
    unsigned pendingBytes_ = 0;
    std::uint64_t total_ = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // What `path` is, from its attributes; the path is never opened for
    // reading or writing, so a pipe or a device cannot block or be touched.
    virtual PathState Inspect(const std::string& path) = 0;

    // 0 when the regular file `path` may be replaced (or is gone meanwhile);
    // EACCES when it is read-only (no write permission bit, whoever asks) or,
    // on Windows, open in another program without sharing; another errno
    // when it cannot be checked.
    virtual int CheckReplaceable(const std::string& path) = 0;

    // Creates `path`, which must not exist, open for binary writing. 0 or errno.
    virtual int Create(const std::string& path, NewFile& file) = 0;

    // Writes out what is buffered, flushes the file to the disk when
    // `toDisk`, and closes it (whatever happens, it is closed afterwards).
    // 0, or the errno of the first step that failed.
    virtual int Finish(NewFile& file, bool toDisk) = 0;

    // Creates a new file without a name in the folder of `path` (the part
    // before its last separator), open for binary writing, for Name to name.
    // ENOTSUP where the platform cannot (then a save takes named
    // temporaries); EOPNOTSUPP, EISDIR or EINVAL where the file system
    // refuses; another errno.
    virtual int CreateUnnamed(const std::string& path, NewFile& file) {
        (void)path;
        file = {};
        return ENOTSUP;
    }

    // Writes out what is buffered and gives the file made by CreateUnnamed
    // the name `path`, never replacing what is there (EEXIST, a link too).
    // The file stays open (Finish closes it; a file closed without a name
    // is gone). 0 with `file.path` and `file.id` set, or errno.
    virtual int Name(NewFile& file, const std::string& path) {
        (void)file;
        (void)path;
        return ENOTSUP;
    }

    // Gives the existing file `path` the second name `alias` (a hard link),
    // so that the file stays when `path` is replaced. 0 or errno.
    virtual int Link(const std::string& path, const std::string& alias) = 0;

    // Puts `from` in the place of `to` in one step, replacing `to` when it
    // exists. 0 or errno.
    virtual int Rename(const std::string& from, const std::string& to) = 0;

    // Removes the file `path`. 0 or errno.
    virtual int Remove(const std::string& path) = 0;

    // The names in the folder of `prefix` (the part before its last
    // separator; the current folder when it has none) that begin with the
    // last component of `prefix`, each with that folder in front, as
    // `prefix` writes it. 0 or errno.
    virtual int List(const std::string& prefix, std::vector<std::string>& names) = 0;

    // Which file `path` names, without following a link. 0, ENOENT or errno.
    virtual int Identify(const std::string& path, FileId& id) = 0;

    // Reads the regular file `path`, opened without following a link and
    // without waiting on a pipe: its identity, size, names, the hash of its
    // bytes and its first `keep` bytes. 0; kOtherOwner (POSIX) when it was
    // read but is another user's file; kIsLink, kNotRegular, ENOENT or
    // another errno when it was not read.
    virtual int ReadOwnFile(const std::string& path, std::size_t keep, FileFacts& facts) = 0;

    // Takes the lock on `path` (a lock file of that name, made if need be),
    // waiting at most `wait` while another process or thread holds it; the
    // wait ends at its deadline whatever happens meanwhile. The operating
    // system releases it when the holder dies; the file stays. A name that
    // is not a regular file of this user with one name, writable, is never
    // opened for writing: kIsLink, kHasOtherNames, kNotRegular, kOtherOwner,
    // EACCES. A lock file made here and not locked (ENOLCK) is removed. 0
    // with `lock` held, EWOULDBLOCK when the wait ran out, or another errno.
    virtual int Lock(const std::string& path, std::chrono::milliseconds wait, HeldLock& lock) = 0;
    // The lock file's text (what its last holder wrote), and a new one. 0 or errno.
    virtual int ReadNote(HeldLock& lock, std::string& text) = 0;
    virtual int WriteNote(HeldLock& lock, const std::string& text) = 0;
    // Releases a lock taken by Lock, removing its lock file unless `keepFile`
    // (by its name, never through a link; by its handle only when it made it).
    virtual void Unlock(HeldLock& lock, bool keepFile) = 0;

    // Waits a little before an operation is tried again.
    virtual void Pause(std::chrono::milliseconds time) = 0;

    // What differs between calls, threads and processes, for new names.
    virtual std::uint64_t Seed() = 0;
};

// The operating system's file system.
class PlatformFileSystem final : public FileSystem {
public:
    PathState Inspect(const std::string& path) override;
    int CheckReplaceable(const std::string& path) override;
    int Create(const std::string& path, NewFile& file) override;
    int Finish(NewFile& file, bool toDisk) override;
    int CreateUnnamed(const std::string& path, NewFile& file) override;
    int Name(NewFile& file, const std::string& path) override;
    int Link(const std::string& path, const std::string& alias) override;
    int Rename(const std::string& from, const std::string& to) override;
    int Remove(const std::string& path) override;
    int List(const std::string& prefix, std::vector<std::string>& names) override;
    int Identify(const std::string& path, FileId& id) override;
    int ReadOwnFile(const std::string& path, std::size_t keep, FileFacts& facts) override;
    int Lock(const std::string& path, std::chrono::milliseconds wait, HeldLock& lock) override;
    int ReadNote(HeldLock& lock, std::string& text) override;
    int WriteNote(HeldLock& lock, const std::string& text) override;
    void Unlock(HeldLock& lock, bool keepFile) override;
    void Pause(std::chrono::milliseconds time) override;
    std::uint64_t Seed() override;
};

// The same for other writers of whole files (the tool's PNG outputs), with
// the real file system: a temporary beside a target, named target + "." +
// tag + "-" + six letters or digits (pic.png.tmp-k3x9q2).
using TemporaryFile = NewFile;
int CheckReplaceable(const char* path);
int CreateTemporaryBeside(const std::string& target, const char* tag, TemporaryFile& temp);
int FinishTemporary(TemporaryFile& temp, bool toDisk = true);
int MoveIntoPlace(const char* from, const char* to);
int RemoveFile(const char* path);

}  // namespace plugin
