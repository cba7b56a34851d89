#include "cli/CliLanguage.h"

#include <QCoreApplication>

TLanguage SetUpCliLanguage(QCoreApplication& app, std::optional<TLanguage> chosen, QStringList& warnings,
                           const TEnvironment& env)
{
    // Only where PELWIN_LANG is asked does a wrong value matter; an empty one counts as unset.
    const QString forced = QString::fromLocal8Bit(env("PELWIN_LANG"));
    if (!chosen && !forced.isEmpty() && !LanguageFromName(forced))
        warnings << QStringLiteral("PELWIN_LANG='%1' is neither ja nor en and is ignored; the locale chooses the language").arg(forced);
    const TLanguage language = ChooseLanguage(chosen, env);
    if (!InstallLanguage(app, language)) {
        warnings << QStringLiteral("the %1 translation could not be loaded; the log stays Japanese").arg(LanguageName(language));
        return TLanguage::Japanese;
    }
    return language;
}
