// The tool's platform seam on Windows (tools/platform.h). Names are UTF-8
// and go to the wide functions; Windows errors become errno values (as the
// save's own seam converts them), so the messages read as on POSIX.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "windows/wide_text.h"
#include "saver/windows_error.h"
#include "tools/messages.h"
#include "tools/platform.h"

namespace grp_tool {

namespace {

// ReadFile takes at most a DWORD of bytes at once: files over 4 GiB are
// read in steps of this size.
constexpr DWORD kReadStep = DWORD{1} << 30;

std::string Utf8(const wchar_t* text, std::size_t length) { return grp_windows::FromWide({text, length}, CP_UTF8); }

// A UTF-8 name as the wide functions take it.
std::wstring Wide(const std::string& name) { return grp_windows::ToWide(name, CP_UTF8); }

HANDLE StdHandle(StdStream stream) {
    return GetStdHandle(stream == StdStream::kIn ? STD_INPUT_HANDLE : stream == StdStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// A handle that only looks at what a name is: no access, every sharing
// mode, folders too; a pipe or device is not read.
HANDLE OpenToInspect(const std::string& name) {
    return CreateFileW(Wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

class Handle {
public:
    explicit Handle(HANDLE handle, bool owned = true) : handle_(handle), owned_(owned) {}
    ~Handle() {
        if (owned_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

private:
    HANDLE handle_;
    bool owned_;
};

// UTF-8 text for a console, written as UTF-16 (WriteConsoleW): shown in the
// console's characters whatever its code page. A character split across two
// writes waits for its last byte.
class ConsoleBuffer final : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}
    ~ConsoleBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        pending_ += static_cast<char>(c);
        if (c == '\n' || pending_.size() >= 4096) sync();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        if (pending_.size() >= 4096 || std::memchr(s, '\n', static_cast<std::size_t>(n)) != nullptr) sync();
        return n;
    }
    int sync() override {
        // Only whole UTF-8 characters: a trailing lead byte and its first
        // continuation bytes wait.
        std::size_t whole = pending_.size();
        for (std::size_t back = 0; back < 4 && back < pending_.size(); ++back) {
            const auto byte = static_cast<unsigned char>(pending_[pending_.size() - 1 - back]);
            if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
            const std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (need > back + 1) whole = pending_.size() - 1 - back;
            break;
        }
        const std::wstring wide = Wide(pending_.substr(0, whole));
        pending_.erase(0, whole);
        DWORD written = 0;
        for (std::size_t at = 0; at < wide.size(); at += written) {
            if (!WriteConsoleW(console_, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written, nullptr) || written == 0) {
                return -1;
            }
        }
        return 0;
    }

private:
    HANDLE console_;
    std::string pending_;
};

}  // namespace

struct StdStreams::State {
    std::unique_ptr<ConsoleBuffer> out, err;
    std::streambuf* oldOut = nullptr;
    std::streambuf* oldErr = nullptr;
    DWORD oldOutMode = 0, oldErrMode = 0;
};

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

StdStreams::StdStreams() : state_(std::make_unique<State>()) {
    // Pictures and GRP files pass through standard input and output as bytes;
    // a console's input stays text, so that an answer typed there ends
    // without its CR.
    if (!IsTerminal(StdStream::kIn)) _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // A console also takes the escape sequences of the progress line.
    if (GetConsoleMode(StdHandle(StdStream::kOut), &state_->oldOutMode)) {
        SetConsoleMode(StdHandle(StdStream::kOut), state_->oldOutMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        state_->out = std::make_unique<ConsoleBuffer>(StdHandle(StdStream::kOut));
        state_->oldOut = std::cout.rdbuf(state_->out.get());
    }
    if (GetConsoleMode(StdHandle(StdStream::kErr), &state_->oldErrMode)) {
        SetConsoleMode(StdHandle(StdStream::kErr), state_->oldErrMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        state_->err = std::make_unique<ConsoleBuffer>(StdHandle(StdStream::kErr));
        state_->oldErr = std::cerr.rdbuf(state_->err.get());
    }
}

StdStreams::~StdStreams() {
    if (state_->oldOut != nullptr) {
        std::cout.flush();
        std::cout.rdbuf(state_->oldOut);
        SetConsoleMode(StdHandle(StdStream::kOut), state_->oldOutMode);
    }
    if (state_->oldErr != nullptr) {
        std::cerr.flush();
        std::cerr.rdbuf(state_->oldErr);
        SetConsoleMode(StdHandle(StdStream::kErr), state_->oldErrMode);
    }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i], std::wcslen(wide[i])));
    LocalFree(wide);
    return arguments;
}

std::string SystemUiLanguage() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    const int n = GetLocaleInfoW(locale, LOCALE_SISO639LANGNAME, name, LOCALE_NAME_MAX_LENGTH);
    return n > 1 ? Utf8(name, static_cast<std::size_t>(n - 1)) : std::string();
}

bool TakesDroppedPaths() { return true; }

bool OwnsConsole() {
    // A console that only this process is attached to was made for it.
    DWORD processes[2] = {};
    return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForKey() {
    const Handle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    if (!input.valid()) return;
    std::cout.flush();
    std::cerr << Tr("Press any key to close this window.") << std::endl;
    FlushConsoleInputBuffer(input.get());
    for (;;) {
        INPUT_RECORD record{};
        DWORD got = 0;
        // Without a console window to type in (Wine without a display) the
        // read fails: nothing to wait for.
        if (!ReadConsoleInputW(input.get(), &record, 1, &got) || got == 0) return;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
    }
}

bool IsTerminal(StdStream stream) {
    DWORD mode = 0;
    return GetConsoleMode(StdHandle(stream), &mode) != 0;
}

std::string FromCp932(const std::string& text) {
    const std::wstring wide = grp_windows::ToWide(text, 932);
    return Utf8(wide.data(), wide.size());
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return false;
    const Handle ha(OpenToInspect(a)), hb(OpenToInspect(b));
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (!ha.valid() || !hb.valid() || !GetFileInformationByHandle(ha.get(), &ia) || !GetFileInformationByHandle(hb.get(), &ib)) {
        return false;
    }
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

plugin::SaveOptions ToolSaveOptions() {
    // MAX_PATH counts UTF-16 units; a unit takes at most 3 bytes of UTF-8.
    return {grp::FileNameRules{grp::NameCharset::kUtf8, 3 * (grp::kWindowsMaxPath - 1) + 1, true}};
}

FileKind KindOf(const std::string& path, int& error) {
    error = 0;
    const Handle handle(OpenToInspect(path));
    if (!handle.valid()) {
        const DWORD why = GetLastError();
        error = plugin::ErrnoOfWindowsError(why);
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? FileKind::kAbsent : FileKind::kUnknown;
    }
    const DWORD type = GetFileType(handle.get());
    if (type == FILE_TYPE_PIPE) return FileKind::kFifo;
    if (type != FILE_TYPE_DISK) return FileKind::kOther;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        error = plugin::ErrnoOfWindowsError(GetLastError());
        return FileKind::kUnknown;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kRegular;
}

int ReadAtMost(const std::string& path, std::uint8_t* out, std::size_t size, std::size_t& have) {
    have = 0;
    const Handle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return plugin::ErrnoOfWindowsError(GetLastError());
    while (have < size) {
        const std::size_t left = size - have;
        DWORD got = 0;
        if (!ReadFile(file.get(), out + have, left < kReadStep ? static_cast<DWORD>(left) : kReadStep, &got, nullptr)) {
            return plugin::ErrnoOfWindowsError(GetLastError());
        }
        if (got == 0) break;
        have += got;
    }
    return 0;
}

std::FILE* OpenStdoutStream() {
    const int fd = _dup(_fileno(stdout));
    if (fd < 0) return nullptr;
    _setmode(fd, _O_BINARY);
    std::FILE* out = _fdopen(fd, "wb");
    if (out == nullptr) {
        const int why = errno;
        _close(fd);
        errno = why;
    }
    return out;
}

std::FILE* OpenDeviceForWriting(const std::string& path) {
    // Opened as it is: without _O_CREAT or _O_TRUNC.
    const int fd = _wopen(Wide(path).c_str(), _O_WRONLY | _O_BINARY);
    std::FILE* out = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (out == nullptr && fd >= 0) {
        const int why = errno;
        _close(fd);
        errno = why;
    }
    return out;
}

}  // namespace grp_tool
