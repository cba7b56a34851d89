/*
 * Keeps the holders of a file apart with an exclusive lock on its whole range, and writes files so
 * that success means the data was flushed. A TFileLock takes the lock in its constructor, waiting
 * until it is free, and gives it up in its destructor; AppendLine works only in between and
 * through the same handle. ReplaceFileContents takes no lock itself: it fills a draft beside the
 * target and then moves it over. Both writers go through WriteAll, and failures come back as the
 * system's message text.
 */
#include "platform/FileLock.h"

#include <QDir>

#include <windows.h>

#include <string>

namespace {

// Falls back to the bare number when the system has no text for the code. Trimming drops the line
// break that system messages end in.
QString SystemError(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed()
                                 : QStringLiteral("error %1").arg(code);
    ::LocalFree(text);
    return message;
}

std::wstring NativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// With a null `at` the data goes to the handle's own file position; otherwise `at` gives the
// offset and ends up just past the last byte written. On false the reason is in GetLastError, and
// part of the data may already be in the file.
bool WriteAll(HANDLE handle, const char* data, qsizetype size, OVERLAPPED* at)
{
    while (size > 0) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so large data goes in pieces: 0x50000000 bytes are asked
        // for as 0x40000000, then 0x10000000.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!::WriteFile(handle, data, chunk, &written, at))
            return false;
        data += written;
        size -= written;
        // WriteFile leaves the offset in the record as it was, so without this the next piece
        // would overwrite the last. The 64-bit sum carries into the high half: 0xFFFFFFFF plus 1
        // gives low 0, high 1.
        if (at != nullptr) {
            ULARGE_INTEGER offset{};
            offset.LowPart = at->Offset;
            offset.HighPart = at->OffsetHigh;
            offset.QuadPart += written;
            at->Offset = offset.LowPart;
            at->OffsetHigh = offset.HighPart;
        }
    }
    return true;
}

} // namespace

TFileLock::TFileLock(const QString& path, TUse use)
{
    const std::wstring name = NativePath(path);
    // Sharing everything: the lock, not the share mode, keeps the holders apart, and a handle
    // is not inherited by the processes this one starts (no inheritable security attributes).
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // LockFileEx needs read or write access; a lock file made by another user still serves.
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED && use == TUse::LockOnly)
        handle = ::CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        FError = SystemError(::GetLastError());
        return;
    }
    // Stored before the lock is tried, so that the destructor closes the handle even when locking
    // fails.
    FHandle = handle;
    // The whole range, also beyond the end the appends grow into. Without
    // LOCKFILE_FAIL_IMMEDIATELY on a synchronous handle the call waits for the lock.
    OVERLAPPED from{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from)) {
        FError = SystemError(::GetLastError());
        return;
    }
    FLocked = true;
}

TFileLock::~TFileLock()
{
    if (FHandle == nullptr)
        return;
    if (FLocked) {
        OVERLAPPED from{};
        ::UnlockFileEx(static_cast<HANDLE>(FHandle), 0, MAXDWORD, MAXDWORD, &from);
    }
    ::CloseHandle(static_cast<HANDLE>(FHandle));
}

bool TFileLock::AppendLine(const QByteArray& line, QString* error)
{
    auto fail = [&](DWORD code) {
        if (error != nullptr)
            *error = SystemError(code);
        return false;
    };
    if (!FLocked)
        return fail(ERROR_LOCK_VIOLATION);
    const HANDLE handle = static_cast<HANDLE>(FHandle);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size))
        return fail(::GetLastError());
    QByteArray text = line;
    // A last line without its newline would run into the new one. For a file holding "abc", the
    // byte at offset 2 is read, then a newline and the line go in at offset 3.
    if (size.QuadPart > 0) {
        ULARGE_INTEGER lastAt{};
        lastAt.QuadPart = static_cast<ULONGLONG>(size.QuadPart - 1);
        OVERLAPPED at{};
        at.Offset = lastAt.LowPart;
        at.OffsetHigh = lastAt.HighPart;
        char last = '\n';
        DWORD read = 0;
        if (!::ReadFile(handle, &last, 1, &read, &at) || read != 1)
            return fail(::GetLastError());
        if (last != '\n')
            text.prepend('\n');
    }
    // Only the lock holder writes, so the end read above is where this line goes.
    ULARGE_INTEGER endAt{};
    endAt.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
    OVERLAPPED at{};
    at.Offset = endAt.LowPart;
    at.OffsetHigh = endAt.HighPart;
    if (!WriteAll(handle, text.constData(), text.size(), &at) || !::FlushFileBuffers(handle))
        return fail(::GetLastError());
    return true;
}

bool ReplaceFileContents(const QString& path, const QByteArray& contents, QString* error)
{
    auto fail = [&](DWORD code) {
        if (error != nullptr)
            *error = SystemError(code);
        return false;
    };
    const std::wstring target = NativePath(path);
    const std::wstring draft = NativePath(path + QStringLiteral(".tmp"));
    HANDLE handle = ::CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    const bool written = WriteAll(handle, contents.constData(), contents.size(), nullptr) && ::FlushFileBuffers(handle);
    // Taken before the handle is closed and the draft deleted, since either call can change the
    // thread's last error.
    const DWORD writeError = ::GetLastError();
    ::CloseHandle(handle);
    if (!written) {
        ::DeleteFileW(draft.c_str());
        return fail(writeError);
    }
    // The file's attributes go with it; its access rights are those the folder gives both.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
        ::SetFileAttributesW(draft.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    }
    // Until this move succeeds the target keeps its old contents; if it fails, only the draft is
    // removed.
    if (!::MoveFileExW(draft.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(draft.c_str());
        return fail(code);
    }
    return true;
}
