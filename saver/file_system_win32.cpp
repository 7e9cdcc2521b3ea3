#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>

#include "saver/file_system.h"
#include "saver/windows_error.h"
#include "windows/wide_text.h"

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
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION: return ENOTSUP;
        default: return EIO;
    }
}

int LastErrno() { return ErrnoOf(GetLastError()); }

// The code page of the file functions' byte-string names.
UINT NameCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// A name as the wide functions take it. Names near MAX_PATH (a temporary's
// name is 11 bytes longer than its target's) take the long form "\\?\C:\..."
// of the full path, which has no such limit; names stored as Windows stores
// them have nothing left for that form's missing normalisation to do.
std::wstring Wide(const std::string& path) {
    const std::wstring wide = grp_windows::ToWide(path, NameCodePage());
    if (wide.size() < MAX_PATH - 12 || wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return wide;
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string Narrow(const std::wstring& wide) { return grp_windows::FromWide(wide, NameCodePage()); }

// A file that is open at this moment cannot be replaced or renamed, not even
// when it was opened with every sharing flag: another program (a virus
// scanner, an indexer) may hold it for a moment. Such errors are tried again
// for about a quarter of a second before they count.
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

// A handle for looking at a file or folder's identity and final path only
// (no read, write or delete access, so no other program's sharing is touched).
HANDLE OpenForAttributes(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::wstring FinalPath(HANDLE handle) {
    wchar_t buffer[1024];
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return length == 0 || length >= 1024 ? std::wstring() : std::wstring(buffer, length);
}

// True when the regular file at `path` is reached through a link that its
// attributes do not show (Wine shows a POSIX symbolic link to a file as the
// file itself): its final path is not its folder's final path and its own
// name in that folder.
bool ReachedThroughLink(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
    const std::size_t cut = full.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return false;
    std::wstring folder = full.substr(0, cut + 1);
    if (folder.size() > 3 || folder.compare(0, 4, L"\\\\?\\") == 0) folder.pop_back();  // keep "C:\"
    const HANDLE file = OpenForAttributes(path), dir = OpenForAttributes(folder);
    std::wstring filePath, folderPath;
    if (file != INVALID_HANDLE_VALUE) filePath = FinalPath(file);
    if (dir != INVALID_HANDLE_VALUE) folderPath = FinalPath(dir);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (dir != INVALID_HANDLE_VALUE) CloseHandle(dir);
    if (filePath.empty() || folderPath.empty()) return false;  // cannot tell: the attributes stand
    if (folderPath.back() != L'\\') folderPath += L'\\';
    return _wcsicmp(filePath.c_str(), (folderPath + found.cFileName).c_str()) != 0;
}

bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

int ErrnoOfWindowsError(unsigned long error) { return ErrnoOf(error); }

PathState PlatformFileSystem::Inspect(const std::string& path) {
    const std::wstring name = Wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {PathKind::kAbsent, 0};
        return {PathKind::kOther, ErrnoOf(error)};
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {PathKind::kLink, 0};
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return {PathKind::kOther, 0};
    if (ReachedThroughLink(name)) return {PathKind::kLink, 0};
    return {PathKind::kRegularFile, 0};
}

int PlatformFileSystem::CheckReplaceable(const std::string& path) {
    const std::wstring name = Wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : LastErrno();
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
    // Replacing needs the right to delete the old file; a program that holds
    // it open without sharing denies that.
    HANDLE handle = INVALID_HANDLE_VALUE;
    const bool opened = WithRetries([&] {
        handle = CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    if (!opened) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : ErrnoOf(error);  // gone meanwhile: nothing in the way
    }
    CloseHandle(handle);
    return 0;
}

int PlatformFileSystem::Create(const std::string& path, NewFile& file) {
    file = {};
    const std::wstring name = Wide(path);
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrno();
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    file.file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (file.file == nullptr) {
        const int error = errno != 0 ? errno : EIO;
        if (fd < 0) {
            CloseHandle(handle);
        } else {
            _close(fd);
        }
        DeleteFileW(name.c_str());
        return error;
    }
    file.path = path;
    return 0;
}

int PlatformFileSystem::Finish(NewFile& file, bool toDisk) {
    if (file.file == nullptr) return EBADF;
    int error = 0;
    if (std::fflush(file.file) != 0) error = errno != 0 ? errno : EIO;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.file)));
    if (error == 0 && toDisk && !FlushFileBuffers(handle)) error = LastErrno();
    if (std::fclose(file.file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    file.file = nullptr;
    return error;
}

// Windows has no file without a name that a link puts in place: a save
// takes named temporaries.
int PlatformFileSystem::CreateUnnamed(const std::string&, NewFile& file) {
    file = {};
    return ENOTSUP;
}

int PlatformFileSystem::Name(NewFile&, const std::string&) { return ENOTSUP; }

int PlatformFileSystem::Link(const std::string& path, const std::string& alias) {
    return CreateHardLinkW(Wide(alias).c_str(), Wide(path).c_str(), nullptr) ? 0 : LastErrno();
}

int PlatformFileSystem::Rename(const std::string& from, const std::string& to) {
    const std::wstring source = Wide(from), target = Wide(to);
    return WithRetries([&] {
               return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
           })
               ? 0
               : LastErrno();
}

int PlatformFileSystem::Remove(const std::string& path) {
    const std::wstring name = Wide(path);
    return WithRetries([&] { return DeleteFileW(name.c_str()) != 0; }) ? 0 : LastErrno();
}

int PlatformFileSystem::List(const std::string& prefix, std::vector<std::string>& names) {
    names.clear();
    const std::size_t cut = prefix.find_last_of("\\/");
    const std::string lead = cut == std::string::npos ? std::string() : prefix.substr(0, cut + 1);
    const std::wstring start = Wide(prefix.substr(lead.size()));
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((Wide(prefix) + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? 0 : ErrnoOf(error);
    }
    do {
        // The pattern also matches short 8.3 names: only names that truly begin so count.
        if (_wcsnicmp(found.cFileName, start.c_str(), start.size()) == 0) names.push_back(lead + Narrow(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return 0;
}

int PlatformFileSystem::Identify(const std::string& path, FileId& id) {
    const HANDLE handle = OpenForAttributes(Wide(path));
    if (handle == INVALID_HANDLE_VALUE) return LastErrno();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    const int error = ok ? 0 : LastErrno();
    CloseHandle(handle);
    if (ok) id = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    return error;
}

namespace {

// 0 when the file open as `handle` is a regular file reached by its own name
// `name`, with `info` filled; kIsLink or kNotRegular.
int CheckRegular(HANDLE handle, const std::wstring& name, BY_HANDLE_FILE_INFORMATION& info) {
    if (!GetFileInformationByHandle(handle, &info)) return LastErrno();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kIsLink;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        return kNotRegular;
    }
    return ReachedThroughLink(name) ? kIsLink : 0;
}

// What the attributes of `name` say before anything opens it (a pipe is
// never opened): 0 for a file, kIsLink, kNotRegular, or the errno.
int LookBeforeOpening(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            // Listed but reaching nothing: a link whose target is gone.
            WIN32_FIND_DATAW found;
            const HANDLE search = FindFirstFileW(name.c_str(), &found);
            if (search != INVALID_HANDLE_VALUE) {
                FindClose(search);
                return kIsLink;
            }
        }
        return ErrnoOf(error);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kIsLink;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return kNotRegular;
    return 0;
}

}  // namespace

int PlatformFileSystem::ReadOwnFile(const std::string& path, std::size_t keep, FileFacts& facts) {
    facts = {};
    const std::wstring name = Wide(path);
    if (const int error = LookBeforeOpening(name)) return error;
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrno();
    BY_HANDLE_FILE_INFORMATION info{};
    int error = CheckRegular(handle, name, info);
    if (error == 0) {
        facts.id = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
        facts.links = info.nNumberOfLinks;
        ContentHash hash;
        std::vector<unsigned char> buffer(65536);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
                error = LastErrno();
                break;
            }
            if (got == 0) break;
            if (facts.head.size() < keep) {
                const std::size_t take = keep - facts.head.size() < got ? keep - facts.head.size() : got;
                facts.head.append(reinterpret_cast<const char*>(buffer.data()), take);
            }
            hash.Add(buffer.data(), got);
            facts.size += got;
        }
        facts.hash = hash.Value();
    }
    CloseHandle(handle);
    return error;
}

namespace {

constexpr int kAgain = -1;
// The name exists for CREATE_NEW and not for anything that looks at it:
// removed by its holder meanwhile, or (when it stays so) a link whose target
// is gone, which Wine does not list.
constexpr int kNothingThere = -2;

// One attempt at the lock (see Lock): 0 with `lock` held; kAgain or
// EWOULDBLOCK to try again; another errno to give up.
int TryLock(const std::string& path, const std::wstring& name, HeldLock& lock) {
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    bool made = true;
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A lock file whose removal is pending refuses new handles for a moment.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return kAgain;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return ErrnoOf(error);
        made = false;
        const int look = LookBeforeOpening(name);
        if (look == ENOENT) return kNothingThere;
        // A name that exists and cannot be looked at (Wine's view of a pipe) is no lock file.
        if (look != 0) return look == kIsLink || look == EACCES ? look : kNotRegular;
        // Looked at through a handle without access first: a link, a file
        // with other names or a read-only one is never opened for writing.
        const HANDLE seen = OpenForAttributes(name);
        if (seen == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? kAgain : LastErrno();
        BY_HANDLE_FILE_INFORMATION info{};
        int bad = CheckRegular(seen, name, info);
        if (bad == 0 && info.nNumberOfLinks != 1) bad = kHasOtherNames;
        if (bad == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) bad = EACCES;
        if (bad == 0) {
            handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (handle == INVALID_HANDLE_VALUE) {
                const DWORD why = GetLastError();
                bad = why == ERROR_FILE_NOT_FOUND || why == ERROR_ACCESS_DENIED || why == ERROR_SHARING_VIOLATION
                          ? kAgain
                          : ErrnoOf(why);
            } else if (!SameFile(seen, handle)) {
                bad = kAgain;
            }
        }
        CloseHandle(seen);
        if (bad != 0) {
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
            return bad;
        }
    }
    OVERLAPPED at{};
    int error = 0;
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const HANDLE named = OpenForAttributes(name);
        const bool same = named != INVALID_HANDLE_VALUE && SameFile(handle, named);
        if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
        if (same) {
            lock = {reinterpret_cast<std::intptr_t>(handle), path, made};
            return 0;
        }
        error = kAgain;
    } else {
        const DWORD why = GetLastError();
        error = why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING ? EWOULDBLOCK : ErrnoOf(why);
    }
    if (made && error != kAgain && error != EWOULDBLOCK) {
        // Made here and not lockable: this attempt's own file goes with its handle.
        FILE_DISPOSITION_INFO remove{};
        remove.DeleteFile = TRUE;
        SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    }
    CloseHandle(handle);
    return error;
}

}  // namespace

// LockFileEx on a lock file: the lock goes with the handle, which Windows
// closes when its process dies. The lock file is made with CREATE_NEW or,
// when it exists, looked at first (a link, a folder, a file with other names
// or a read-only one is refused) and opened without following a reparse
// point. The holder removes it when it is done; a handle of a file that was
// meanwhile removed and made again is not the lock: it is taken again,
// within the same deadline.
int PlatformFileSystem::Lock(const std::string& path, std::chrono::milliseconds wait, HeldLock& lock) {
    const std::wstring name = Wide(path);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(wait.count());
    for (int nothingThere = 0;;) {
        const int error = TryLock(path, name, lock);
        nothingThere = error == kNothingThere ? nothingThere + 1 : 0;
        if (nothingThere == 3) return kIsLink;
        if (error != EWOULDBLOCK && error != kAgain && error != kNothingThere) return error;
        if (GetTickCount64() >= deadline) return EWOULDBLOCK;
        Sleep(2);
    }
}

int PlatformFileSystem::ReadNote(HeldLock& lock, std::string& text) {
    const auto handle = reinterpret_cast<HANDLE>(lock.handle);
    char buffer[kMaxNoteBytes];
    DWORD got = 0;
    OVERLAPPED at{};
    if (!ReadFile(handle, buffer, sizeof buffer, &got, &at) && GetLastError() != ERROR_HANDLE_EOF) return LastErrno();
    text.assign(buffer, got);
    return 0;
}

int PlatformFileSystem::WriteNote(HeldLock& lock, const std::string& text) {
    const auto handle = reinterpret_cast<HANDLE>(lock.handle);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) return LastErrno();
    DWORD put = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &put, nullptr)) return LastErrno();
    return put == text.size() ? 0 : EIO;
}

void PlatformFileSystem::Unlock(HeldLock& lock, bool keepFile) {
    if (lock.handle == -1) return;
    const auto handle = reinterpret_cast<HANDLE>(lock.handle);
    if (!keepFile && lock.made) {
        FILE_DISPOSITION_INFO remove{};
        remove.DeleteFile = TRUE;
        SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    } else if (!keepFile) {
        // A lock file that was there before: removed by its name (never
        // through a link) while its name still reaches the held file.
        const std::wstring name = Wide(lock.path);
        const HANDLE named = OpenForAttributes(name);
        const bool same = named != INVALID_HANDLE_VALUE && SameFile(handle, named);
        if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
        if (same) DeleteFileW(name.c_str());
    }
    CloseHandle(handle);  // releases the lock; a removed file goes with the last handle
    lock = {};
}

void PlatformFileSystem::Pause(std::chrono::milliseconds time) { Sleep(static_cast<DWORD>(time.count())); }

std::uint64_t PlatformFileSystem::Seed() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^ std::uint64_t{GetCurrentProcessId()} << 32 ^
           std::uint64_t{GetCurrentThreadId()} << 16;
}

}  // namespace plugin
