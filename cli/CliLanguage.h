#pragma once
// The language of pelwin-cli's log lines, settled before the first of them: --lang, else
// PELWIN_LANG, else the locale. The usage text and the messages on standard error stay English.

#include "common/Language.h"

#include <QStringList>

#include <optional>

class QCoreApplication;

// Chooses the language (`chosen` is --lang), installs its translation on `app` and returns it.
// `warnings` gets what the user should hear about: a PELWIN_LANG that names no language (the
// locale decides then) and a translation that could not be loaded (the lines stay Japanese).
TLanguage SetUpCliLanguage(QCoreApplication& app, std::optional<TLanguage> chosen, QStringList& warnings,
                           const TEnvironment& env = SystemEnvironment);
