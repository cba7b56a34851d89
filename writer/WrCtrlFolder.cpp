/*
 * Picks the folder for the write-control files, preferring the one beside the executable to the
 * shared one.
 */
#include "writer/WrCtrlFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef PELWIN_SHARED_WRCTRL_FROM_BIN
#error "PELWIN_SHARED_WRCTRL_FROM_BIN: the shared wrctrl folder relative to the installed bin folder"
#endif

QString WrCtrlFolderPath(const QString& exeFolder, const QString& sharedFolder)
{
    const QString beside = exeFolder + QStringLiteral("/wrctrl/");
    if (QFileInfo(beside).isDir() || sharedFolder.isEmpty() || !QFileInfo(sharedFolder).isDir())
        return beside;
    // cleanPath resolves the ".." steps of a relative path and drops a trailing separator, so one
    // is added again.
    return QDir::cleanPath(sharedFolder) + QLatin1Char('/');
}

QString WrCtrlFolderPath()
{
    const QString exeFolder = QCoreApplication::applicationDirPath();
    return WrCtrlFolderPath(exeFolder, QDir(exeFolder).filePath(QStringLiteral(PELWIN_SHARED_WRCTRL_FROM_BIN)));
}
