#pragma once
// Where the write-control programs of generation-1 devices are found: the "wrctrl" folder
// beside the executable, as always; where the executable's folder has none, the shared data
// folder of an installed Pelwin (<prefix>/share/pelwin/wrctrl), which the package fills.

#include <QString>

// The folder to load WrCtrlFile from, followed by a separator: exeFolder/wrctrl/ when that is a
// folder, else sharedFolder/ when that is one, else exeFolder/wrctrl/ (whose load then fails
// with the usual message).
QString WrCtrlFolderPath(const QString& exeFolder, const QString& sharedFolder);

// The same for the running executable; the shared folder lies at the installed distance from
// the executable's folder, so an unpacked or relocated installation finds its own.
QString WrCtrlFolderPath();
