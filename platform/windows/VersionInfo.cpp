#include "platform/VersionInfo.h"

#include <windows.h>

#include <vector>

QString ProgramVersion()
{
    // GetModuleFileNameW cuts the path short without saying so other than by filling the buffer.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size())
            break;
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.data(), &ignored);
    if (size == 0)
        return {};
    std::vector<unsigned char> buffer(size);
    if (!::GetFileVersionInfoW(path.data(), 0, size, buffer.data()))
        return {};
    // The Japanese string table (language 0411, code page 932) under its fixed key; the
    // translation table is not consulted.
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(buffer.data(), L"\\StringFileInfo\\041103A4\\FileVersion", &value, &length) || !value ||
        length == 0)
        return {};
    // The length counts characters and may include the terminating null.
    QString text = QString::fromWCharArray(static_cast<const wchar_t*>(value), static_cast<qsizetype>(length));
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}
