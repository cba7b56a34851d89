/*
 * Settles one language, then installs the program's texts and Qt's for that same language.
 */
#include "app/StartLanguage.h"

#include "app/QtTranslations.h"
#include "common/SettingsFile.h"

#include <QLocale>

std::optional<TLanguage> LanguageFromSetting(std::int32_t setting)
{
    switch (setting) {
    case 1:
        return TLanguage::Japanese;
    case 2:
        return TLanguage::English;
    // 0 and unknown numbers count as no choice, which leaves the decision to ChooseLanguage and
    // the environment.
    default:
        return std::nullopt;
    }
}

TLanguage StartLanguage(QCoreApplication& app, const TEnvironment& env)
{
    // The language is settled before either installation, since both depend on it.
    const TLanguage language = ChooseLanguage(LanguageFromSetting(ReadSavedLanguage()), env);
    InstallLanguage(app, language);
    // Qt's English translation only supplies plural forms ("%n file(s)"), but has them right.
    InstallQtTranslations(app, language == TLanguage::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                              : QLocale(QLocale::Japanese, QLocale::Japan));
    return language;
}
