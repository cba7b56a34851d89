// Any bytes as main.ini: reading, the three values, replacing them and writing back.

#include "common/SettingsFile.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("main.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    TSettingsFile settings(path);
    const QString main = QStringLiteral("Main");
    (void)settings.ReadString(main, QStringLiteral("setCOMPortName"), QString());
    (void)settings.ReadInteger(main, QStringLiteral("setCOMSpeedIndex"), 0);
    settings.WriteString(main, QStringLiteral("setTargetS"), QStringLiteral("/tmp/a.mot"));
    settings.WriteInteger(main, QStringLiteral("setCOMSpeedIndex"), 5);
    const QByteArray written = settings.ToUtf8();
    // What was written reads back to the same document.
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(written);
    }
    TSettingsFile again(path);
    if (again.ToUtf8() != written || again.ReadInteger(main, QStringLiteral("setCOMSpeedIndex"), 0) != 5)
        __builtin_trap();
    return 0;
}
