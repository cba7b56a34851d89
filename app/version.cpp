/*
 * Splits the program's dotted version text into numbers and keeps the whole text beside them.
 */
#include "app/version.h"

#include "platform/VersionInfo.h"

#include <QStringList>

TVersion ParseVersionText(const QString& text)
{
    TVersion version;
    version.StringVersion = text;
    const QStringList parts = text.split(QLatin1Char('.'));
    std::int32_t* const fields[] = {&version.Major, &version.Minor, &version.Revision, &version.Build};
    // "1.2.x" gives 1, 2, 0 and leaves Build at its default 0; a fifth part is ignored.
    for (qsizetype i = 0; i < 4 && i < parts.size(); ++i) {
        bool ok = false;
        const int value = parts[i].trimmed().toInt(&ok, 10);
        *fields[i] = ok ? value : 0;
    }
    return version;
}

TVersion LoadVersionInfo()
{
    const QString text = ProgramVersion().trimmed();
    return text.isEmpty() ? TVersion{} : ParseVersionText(text);
}
