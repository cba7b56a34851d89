/*
 * Loads the translation first and installs it only if that worked.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

bool InstallQtTranslations(QCoreApplication& app, const QLocale& locale)
{
    auto translator = std::make_unique<QTranslator>();
    // Tries qtbase_ja_JP, then qtbase_ja, and so on along the locale's languages.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    if (!QCoreApplication::installTranslator(translator.get()))
        return false;
    // installTranslator does not take ownership, so the application becomes the parent; on the
    // earlier returns the unique_ptr deletes the translator.
    translator.release()->setParent(&app);
    return true;
}
