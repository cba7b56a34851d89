/*
 * Chooses between Japanese and English and installs the translation that the choice needs. An
 * explicit choice wins, then PELWIN_LANG, then the locale variables. These are read through the
 * lookup the caller passes in, with SystemEnvironment reading the process's own environment.
 * Japanese is the default when nothing names a language, and it runs without a translator.
 */
#include "common/Language.h"

#include "platform/UserLanguage.h"

#include <QCoreApplication>
#include <QTranslator>

#include <memory>

namespace {

// "ja_JP.UTF-8", "en@quot", "C.UTF-8": the part before the territory, the code set and the
// modifier.
QString LanguagePart(const QString& locale)
{
    qsizetype end = 0;
    while (end < locale.size() && locale[end] != u'_' && locale[end] != u'.' && locale[end] != u'@')
        ++end;
    return locale.left(end).toLower();
}

bool IsPlainLocale(const QString& language)
{
    return language.isEmpty() || language == QLatin1String("c") || language == QLatin1String("posix");
}

} // namespace

// The match is exact: LanguagePart lowers the case of locale names first, but PELWIN_LANG arrives
// as it is, so "JA" there is ignored.
std::optional<TLanguage> LanguageFromName(const QString& name)
{
    if (name == QLatin1String("ja"))
        return TLanguage::Japanese;
    if (name == QLatin1String("en"))
        return TLanguage::English;
    return std::nullopt;
}

QString LanguageName(TLanguage language)
{
    return language == TLanguage::English ? QStringLiteral("en") : QStringLiteral("ja");
}

QByteArray SystemEnvironment(const char* name)
{
    QByteArray value = qgetenv(name);
    // Windows keeps the user's language in its settings and sets no LANG: that language stands
    // in for it, below anything the user set in the environment.
    if (value.isEmpty() && qstrcmp(name, "LANG") == 0)
        value = UserInterfaceLocale().toLocal8Bit();
    return value;
}

TLanguage LanguageFromLocale(const TEnvironment& env)
{
    const QString list = QString::fromLocal8Bit(env("LANGUAGE"));
    if (!list.isEmpty()) {
        bool onlyPlain = true;
        // The first known language wins: "fr:ja_JP:en" skips "fr" and gives Japanese.
        for (const QString& entry : list.split(u':', Qt::SkipEmptyParts)) {
            const QString language = LanguagePart(entry);
            if (const auto known = LanguageFromName(language))
                return *known;
            onlyPlain = onlyPlain && IsPlainLocale(language);
        }
        // "fr:de" names real languages without a translation here, so English stands in. A list of
        // just "C" says nothing, and the variables below decide.
        if (!onlyPlain)
            return TLanguage::English;
    }
    // The first variable that isn't empty settles it, even a plain one: LC_ALL=C gives Japanese
    // although LANG is en_US.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString locale = QString::fromLocal8Bit(env(name));
        if (locale.isEmpty())
            continue;
        const QString language = LanguagePart(locale);
        if (IsPlainLocale(language))
            return TLanguage::Japanese;
        return LanguageFromName(language).value_or(TLanguage::English);
    }
    return TLanguage::Japanese;
}

TLanguage ChooseLanguage(std::optional<TLanguage> chosen, const TEnvironment& env)
{
    if (chosen)
        return *chosen;
    if (const auto forced = LanguageFromName(QString::fromLocal8Bit(env("PELWIN_LANG"))))
        return *forced;
    return LanguageFromLocale(env);
}

bool InstallLanguage(QCoreApplication& app, TLanguage language)
{
    if (language == TLanguage::Japanese)
        return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral(":/i18n/pelwin_en.qm")) || !QCoreApplication::installTranslator(translator.get()))
        return false;
    // Installing doesn't transfer ownership. The application becomes the parent and deletes the
    // translator; on failure above, the unique_ptr does.
    translator.release()->setParent(&app);
    return true;
}
