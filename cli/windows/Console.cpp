#include "cli/Console.h"

#include <QCoreApplication>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HANDLE StreamHandle(std::FILE* stream) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))); }

// The console outlives the program (a cmd.exe window goes on after it): what was changed is put
// back at the end.
struct TSavedConsole {
    UINT OutputCodePage = 0;
    HANDLE Handles[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    DWORD Modes[2] = {0, 0};
    bool Changed[2] = {false, false};
};

TSavedConsole saved;

void RestoreConsole()
{
    for (int i = 0; i < 2; ++i) {
        if (saved.Changed[i])
            ::SetConsoleMode(saved.Handles[i], saved.Modes[i]);
    }
    if (saved.OutputCodePage != 0)
        ::SetConsoleOutputCP(saved.OutputCodePage);
}

} // namespace

void SetUpConsole()
{
    // Binary: a file or a pipe gets exactly the bytes written, "\n" without an added "\r", as on
    // any other system; the console starts a new line at "\n" all the same.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    const DWORD streams[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool console = false;
    for (int i = 0; i < 2; ++i) {
        const HANDLE handle = ::GetStdHandle(streams[i]);
        DWORD mode = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
            continue;
        console = true;
        if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
            continue;
        if (::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            saved.Handles[i] = handle;
            saved.Modes[i] = mode;
            saved.Changed[i] = true;
        }
    }
    if (console) {
        const UINT codePage = ::GetConsoleOutputCP();
        if (codePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
            saved.OutputCodePage = codePage;
    }
    std::atexit(RestoreConsole);
}

void WriteText(std::FILE* stream, const QByteArray& utf8)
{
    const HANDLE handle = StreamHandle(stream);
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode)) {
        std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
        return;
    }
    // The console gets whole characters: a C runtime that hands an unbuffered stream to the
    // console byte by byte would split every Japanese character into replacement marks.
    std::fflush(stream);
    const std::wstring text = QString::fromUtf8(utf8).toStdWString();
    const wchar_t* next = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteConsoleW(handle, next, left, &written, nullptr) || written == 0)
            return;
        next += written;
        left -= written;
    }
}

int ReadInput(char* buffer, int size)
{
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE || size <= 0)
        return 0;
    DWORD mode = 0;
    if (!::GetConsoleMode(input, &mode)) {
        DWORD got = 0;
        return ::ReadFile(input, buffer, static_cast<DWORD>(size), &got, nullptr) ? static_cast<int>(got) : 0;
    }
    // A console gives characters, not bytes in some code page: read them as such and hand them
    // on as UTF-8, a quarter of the room each at most.
    std::wstring wide(static_cast<std::size_t>(std::max(1, size / 4)), L'\0');
    DWORD read = 0;
    if (!::ReadConsoleW(input, wide.data(), static_cast<DWORD>(wide.size()), &read, nullptr) || read == 0)
        return 0;
    const QByteArray utf8 = QString::fromWCharArray(wide.data(), static_cast<qsizetype>(read)).toUtf8();
    const int count = static_cast<int>(std::min<qsizetype>(utf8.size(), size));
    std::memcpy(buffer, utf8.constData(), static_cast<std::size_t>(count));
    return count;
}

bool IsTerminal(std::FILE* stream)
{
    // _isatty alone also holds for NUL and other character devices; only a console that took
    // the escapes redraws the line.
    DWORD mode = 0;
    return ::_isatty(::_fileno(stream)) != 0 && ::GetConsoleMode(StreamHandle(stream), &mode) &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool InputIsTerminal()
{
    // _isatty alone also holds for NUL; a console answers for its input mode.
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode);
}

int TerminalColumns(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(StreamHandle(stream), &info))
        return 80;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

QString PortOptionHelp()
{
    return QStringLiteral("COM<n> from 'pelwin-cli ports', or a network port rfc2217://HOST:PORT\n"
                          "(RFC 2217, as ser2net serves it); repeat it or give P1,P2,... to write\n"
                          "several boards at once");
}

// Windows hands Qt the command line as UTF-16, so every word is text already.
QStringList CommandLineWords(int, char**) { return QCoreApplication::arguments().mid(1); }

QString LoginName()
{
    wchar_t name[257] = {};
    DWORD size = 257;
    if (::GetUserNameW(name, &size) && size > 0)
        return QString::fromWCharArray(name, static_cast<qsizetype>(size - 1));
    return qEnvironmentVariable("USERNAME");
}
