#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>

#include "saver/file_system.h"
#include "saver/temporary_name.h"
#include "saver/windows_error.h"

namespace plugin {

namespace {

// The errno value for a Windows error, as the C runtime converts them.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_CURRENT_DIRECTORY: return EACCES;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY: return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        default: return EIO;
    }
}

int LastErrno() { return ErrnoOf(GetLastError()); }

// A file that is open at this moment cannot be replaced or renamed, not even
// when it was opened with every sharing flag: another save of the same name
// (or a virus scanner, or an indexer) may hold it for a moment. Such errors
// are tried again for about a quarter of a second before they count.
template <typename Try>
bool WithRetries(Try attempt) {
    for (int i = 0;; ++i) {
        if (attempt()) return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || i == 10) return false;
        Sleep(25);
        SetLastError(error);
    }
}

// What differs between calls, threads and processes, for temporary names.
std::uint64_t Seed() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^ std::uint64_t{GetCurrentProcessId()} << 32 ^
           std::uint64_t{GetCurrentThreadId()} << 16;
}

}  // namespace

int ErrnoOfWindowsError(unsigned long error) { return ErrnoOf(error); }

PathState InspectPath(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {PathKind::kAbsent, 0};
        return {PathKind::kOther, ErrnoOf(error)};
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return {PathKind::kOther, 0};
    return {PathKind::kRegularFile, 0};
}

int CheckReplaceable(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : LastErrno();
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
    // Replacing needs the right to delete the old file; a program that holds
    // it open without sharing denies that.
    HANDLE handle = INVALID_HANDLE_VALUE;
    const bool opened = WithRetries([&] {
        handle = CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    if (!opened) {
        const DWORD error = GetLastError();
        // Gone meanwhile (another save moved it aside): nothing in the way.
        return error == ERROR_FILE_NOT_FOUND ? 0 : ErrnoOf(error);
    }
    CloseHandle(handle);
    return 0;
}

int CreateTemporaryBeside(const std::string& target, const char* tag, TemporaryFile& temp) {
    temp = {};
    int error = EEXIST;
    for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string path = TemporaryName(target, tag, Seed(), attempt);
        const HANDLE handle =
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = LastErrno();
            continue;
        }
        const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
        temp.file = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (temp.file == nullptr) {
            error = errno != 0 ? errno : EIO;
            if (fd < 0) {
                CloseHandle(handle);
            } else {
                _close(fd);
            }
            DeleteFileA(path.c_str());
            return error;
        }
        temp.path = path;
        return 0;
    }
    return error;
}

int FinishTemporary(TemporaryFile& temp) {
    if (temp.file == nullptr) return EBADF;
    int error = 0;
    if (std::fflush(temp.file) != 0) error = errno != 0 ? errno : EIO;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(temp.file)));
    if (error == 0 && !FlushFileBuffers(handle)) error = LastErrno();
    if (std::fclose(temp.file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    temp.file = nullptr;
    return error;
}

int MoveIntoPlace(const char* from, const char* to) {
    return WithRetries([&] { return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0; })
               ? 0
               : LastErrno();
}

int RemoveFile(const char* path) { return DeleteFileA(path) ? 0 : LastErrno(); }

}  // namespace plugin
