#pragma once
// Which language the programs speak, and Pelwin's own translation for it. The texts in the code
// are Japanese; English comes from the translation built into the programs.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QCoreApplication;

enum class TLanguage { Japanese, English };

// "ja" or "en", as --lang and PELWIN_LANG take them; anything else names no language.
std::optional<TLanguage> LanguageFromName(const QString& name);
QString LanguageName(TLanguage language);

// Reads one environment variable; empty when it is unset.
using TEnvironment = std::function<QByteArray(const char*)>;
QByteArray SystemEnvironment(const char* name);

// The locale's language: the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set and not
// empty decides. Japanese for ja, and for C, POSIX or no locale at all, which keeps the programs'
// own language where nobody asked for another; English for en and for every language Pelwin has
// no translation for. LANGUAGE may list several languages ("de:ja"); the first one Pelwin speaks
// wins there.
TLanguage LanguageFromLocale(const TEnvironment& env = SystemEnvironment);

// An explicit choice of the program (pelwin-cli's --lang, the window's setting) first, then
// PELWIN_LANG when it names a language, then the locale.
TLanguage ChooseLanguage(std::optional<TLanguage> chosen, const TEnvironment& env = SystemEnvironment);

// Installs Pelwin's translation for language on app, which keeps it. Japanese needs none. False
// when the built-in translation could not be loaded; the texts then stay Japanese.
bool InstallLanguage(QCoreApplication& app, TLanguage language);
