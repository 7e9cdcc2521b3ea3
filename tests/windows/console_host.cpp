// Starts a console program in a console of its own, as Explorer starts one
// for files dropped onto it, and plays the user: waits until the program's
// window shows the text it waits on, checks that the program is still
// running then, presses a key, and waits for it to end. Prints the
// window's text (UTF-8), then "exit status N", or why it failed.
//   console_host.exe WAIT_TEXT_UTF8 PROGRAM [ARGUMENTS...]
// Exit 0 when the program waited for the key and ended after it.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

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

bool PressKey() {
    const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    INPUT_RECORD keys[2] = {};
    for (int k = 0; k < 2; ++k) {
        keys[k].EventType = KEY_EVENT;
        keys[k].Event.KeyEvent.bKeyDown = k == 0;
        keys[k].Event.KeyEvent.wRepeatCount = 1;
        keys[k].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[k].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written = 0;
    const bool ok = WriteConsoleInputW(in, keys, 2, &written) && written == 2;
    CloseHandle(in);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: console_host WAIT_TEXT PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const std::wstring waitText = argv[1];
    std::wstring commandLine = Quoted(argv[2]);
    for (int k = 3; k < argc; ++k) commandLine += L" " + Quoted(argv[k]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("cannot start the program: error %lu\n", GetLastError());
        return 1;
    }
    // The program's console, looked at every 200 ms for up to 60 s, after
    // 3 s in which the program starts and sees its console as its own (this
    // host attached makes it a shared one); detached between looks.
    FreeConsole();
    std::wstring screen;
    bool seen = false;
    WaitForSingleObject(process.hProcess, 3000);
    for (int tries = 0; tries < 300 && !seen; ++tries) {
        if (WaitForSingleObject(process.hProcess, 200) == WAIT_OBJECT_0) break;
        if (AttachConsole(process.dwProcessId)) {
            screen = ScreenText();
            seen = screen.find(waitText) != std::wstring::npos;
            if (!seen) FreeConsole();
        }
    }
    const bool attached = seen;
    bool stillRunning = WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
    if (seen && stillRunning) {
        // Still waiting a second later: it waits for the key, not on its way out.
        stillRunning = WaitForSingleObject(process.hProcess, 1000) == WAIT_TIMEOUT;
    }
    const bool pressed = seen && stillRunning && PressKey();
    const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 99);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    if (attached) FreeConsole();
    AttachConsole(ATTACH_PARENT_PROCESS);
    std::fputs(Utf8(screen).c_str(), stdout);
    std::printf("exit status %lu\n", status);
    if (!seen) std::printf("the text to wait on never showed in the program's console\n");
    if (seen && !stillRunning) std::printf("the program ended without waiting for a key\n");
    if (seen && stillRunning && !pressed) std::printf("the key could not be pressed\n");
    if (pressed && !ended) std::printf("the program did not end after the key\n");
    return seen && stillRunning && pressed && ended ? 0 : 1;
}
