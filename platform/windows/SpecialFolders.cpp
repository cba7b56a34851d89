#include "platform/SpecialFolders.h"

#include <QDir>

#include <shlobj.h>
#include <windows.h>

QString AppDataFolder()
{
    // As on other systems, an absolute XDG_CONFIG_HOME moves the settings elsewhere: a portable
    // copy on a stick, a test run that must not touch the user's own file.
    QString folder = QDir::fromNativeSeparators(qEnvironmentVariable("XDG_CONFIG_HOME"));
    if (!folder.isEmpty() && QDir::isAbsolutePath(folder)) {
        while (folder.size() > 3 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        return folder;
    }
    folder.clear();
    PWSTR path = nullptr;
    // The roaming folder follows the user between machines, as the settings should.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path)) && path)
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    ::CoTaskMemFree(path);  // also when the call failed
    // The rest of the program joins paths with '/'; a drive root keeps its own ("C:/").
    while (folder.size() > 3 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

QString PelwinConfigFolder()
{
    return AppDataFolder() + QStringLiteral("/Quarn/Pelwin");
}
