// Starts a console program in a console of its own, as Explorer starts one
// for files dropped onto it, and plays the user: for each step, waits until
// the program's window shows TEXT, checks that the program is still running
// then, and types KEYS ("\r" in them is Enter); then waits for it to end.
// Prints the window's text (UTF-8), then "exit status N", or why it failed.
//   console_host.exe TEXT KEYS [TEXT KEYS ...] -- PROGRAM [ARGUMENTS...]
// Exit 0 when the program waited at every step and ended after the last.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "windows/wide_text.h"

namespace {

std::string Utf8(const std::wstring& text) { return grp_windows::FromWide(text, CP_UTF8); }

// A command line argument quoted as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// The text of the console this process is attached to, its lines' trailing
// spaces removed.
std::wstring ScreenText() {
    const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return {};
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::wstring text;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        const SHORT width = info.dwSize.X;
        std::wstring line(static_cast<std::size_t>(width), L' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD got = 0;
            if (!ReadConsoleOutputCharacterW(out, line.data(), static_cast<DWORD>(width), COORD{0, y}, &got)) break;
            std::wstring row = line.substr(0, got);
            row.erase(row.find_last_not_of(L' ') + 1);
            text += row + L"\n";
        }
    }
    CloseHandle(out);
    return text;
}

// Types `keys` into the attached console, each character a key pressed
// and let go; "\r" is Enter.
bool Type(const std::wstring& keys) {
    const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    std::vector<INPUT_RECORD> records;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        wchar_t c = keys[k];
        if (c == L'\\' && k + 1 < keys.size() && keys[k + 1] == L'r') {
            c = L'\r';
            ++k;
        }
        for (const BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD key{};
            key.EventType = KEY_EVENT;
            key.Event.KeyEvent.bKeyDown = down;
            key.Event.KeyEvent.wRepeatCount = 1;
            key.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : static_cast<WORD>(VkKeyScanW(c) & 0xFF);
            key.Event.KeyEvent.uChar.UnicodeChar = c;
            records.push_back(key);
        }
    }
    DWORD written = 0;
    const bool ok = WriteConsoleInputW(in, records.data(), static_cast<DWORD>(records.size()), &written) && written == records.size();
    CloseHandle(in);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::pair<std::wstring, std::wstring>> steps;
    int at = 1;
    for (; at + 1 < argc && std::wcscmp(argv[at], L"--") != 0; at += 2) steps.emplace_back(argv[at], argv[at + 1]);
    if (at >= argc || std::wcscmp(argv[at], L"--") != 0 || at + 1 >= argc) {
        std::fprintf(stderr, "usage: console_host TEXT KEYS [TEXT KEYS ...] -- PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const wchar_t* program = argv[at + 1];
    std::wstring commandLine = Quoted(program);
    for (int k = at + 2; k < argc; ++k) commandLine += L" " + Quoted(argv[k]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Wide enough that no line of the program's is wrapped.
    startup.dwFlags = STARTF_USECOUNTCHARS;
    startup.dwXCountChars = 400;
    startup.dwYCountChars = 100;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("cannot start the program: error %lu\n", GetLastError());
        return 1;
    }
    // 5 s in which the program starts and sees its console as its own (this
    // host attached makes it a shared one); then its console is looked at
    // every 200 ms for up to 60 s a step, detached between looks.
    FreeConsole();
    WaitForSingleObject(process.hProcess, 5000);
    std::wstring screen;
    std::string failure;
    for (const auto& [text, keys] : steps) {
        bool seen = false;
        for (int tries = 0; tries < 300 && !seen; ++tries) {
            if (AttachConsole(process.dwProcessId)) {
                screen = ScreenText();
                seen = screen.find(text) != std::wstring::npos;
                if (!seen) FreeConsole();
            }
            if (!seen && WaitForSingleObject(process.hProcess, 200) == WAIT_OBJECT_0) break;
        }
        if (!seen) {
            failure = "the text to wait on never showed in the program's console: " + Utf8(text);
            break;
        }
        // Still running a second later: it waits for the keys, not on its way out.
        if (WaitForSingleObject(process.hProcess, 1000) != WAIT_TIMEOUT) {
            failure = "the program ended without waiting for a key";
            FreeConsole();
            break;
        }
        const bool typed = Type(keys);
        FreeConsole();
        if (!typed) {
            failure = "the keys could not be typed";
            break;
        }
    }
    const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 99);
    if (failure.empty() && !ended) failure = "the program did not end after the last keys";
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    std::fputs(Utf8(screen).c_str(), stdout);
    std::printf("exit status %lu\n", status);
    if (!failure.empty()) std::printf("%s\n", failure.c_str());
    return failure.empty() ? 0 : 1;
}
