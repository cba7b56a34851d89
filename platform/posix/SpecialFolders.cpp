/*
 * Finds the settings folder from XDG_CONFIG_HOME, or ~/.config when that is unset or relative,
 * without trailing slashes that would double the separator.
 */
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QtGlobal>

QString AppDataFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString PelwinConfigFolder()
{
    return AppDataFolder() + QStringLiteral("/Quarn/Pelwin");
}
