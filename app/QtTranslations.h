#pragma once
// Qt's own texts (the standard buttons of message boxes, the file dialog) in the user's
// language, from the translations Qt installs beside itself.

class QCoreApplication;
class QLocale;

// Loads Qt's base translation for locale from Qt's translation folder and installs it on app,
// which keeps it. False when Qt has none for the locale: its English texts stay.
bool InstallQtTranslations(QCoreApplication& app, const QLocale& locale);
