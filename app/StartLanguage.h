#pragma once
// The language of one run of the window, decided and installed before any widget exists: the
// texts a widget gets when it is built stay until the next start.

#include "common/Language.h"

#include <cstdint>
#include <optional>

class QCoreApplication;

// main.ini's setLanguage: 0 automatic (no choice), 1 Japanese, 2 English.
std::optional<TLanguage> LanguageFromSetting(std::int32_t setting);

// Chooses the language from the saved setting, PELWIN_LANG and the locale, in that order, and
// installs Pelwin's translation for it together with Qt's own texts (the standard buttons, the
// file dialog) in the same language, so that one window never speaks two. Returns the language.
TLanguage StartLanguage(QCoreApplication& app, const TEnvironment& env = SystemEnvironment);
