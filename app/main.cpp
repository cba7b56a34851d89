// pelwin: the desktop window.

#include "app/About.h"
#include "app/StartLanguage.h"
#include "app/Unit1.h"
#include "app/version.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>

#include <memory>

int main(int argc, char* argv[])
{
    // The version comes first, before any window exists, and does not change afterwards.
    const TVersion AppVersion = LoadVersionInfo();

    QApplication app(argc, argv);
    QApplication::setApplicationName(ApplicationTitle());
    QApplication::setApplicationVersion(AppVersion.StringVersion);
    // Where Qt cannot draw SVG (no SVG image plugin beside it), the windows keep the program's
    // own icon, which a Windows build carries among its resources.
    if (QImageReader::supportedImageFormats().contains("svg"))
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/pelwin.svg")));
    // The menu entry's name, so that a desktop shows the entry's icon and name for the window.
    QApplication::setDesktopFileName(QStringLiteral("pelwin"));
    // Before any widget: each takes its texts when it is built.
    StartLanguage(app);

    // The write state holds the 1 MiB flash image, so it lives on the heap, for the whole run.
    const auto state = std::make_unique<TWriteState>();
    TForm1 Form1(*state);
    TAboutBox AboutBox(&Form1, AppVersion);
    Form1.SetAboutBox(&AboutBox);

    Form1.show();
    return QApplication::exec();
}
