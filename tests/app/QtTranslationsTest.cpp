// Qt's own texts in the user's language: the standard buttons of a message box.

#include "app/QtTranslations.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Translators.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

// Checks both the result of the installation and the texts it leads to, since a locale without a
// translation must report false and still leave usable English buttons.
TEST(QtTranslations, StandardButtonsSpeakTheLocalesLanguage)
{
    const struct {
        QLocale locale;
        bool installed;
        const char16_t* cancel;
        const char16_t* save;
    } cases[] = {
        {QLocale(QLocale::Japanese, QLocale::Japan), true, u"キャンセル", u"保存"},
        {QLocale(QLocale::German, QLocale::Germany), true, u"Abbrechen", u"Speichern"},
        {QLocale(QLocale::Esperanto), false, u"Cancel", u"Save"},  // Qt has no Esperanto: English stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // Comes before the box is built, so that its buttons get their texts with this row's
        // translators in place.
        EXPECT_EQ(InstallQtTranslations(*qApp, c.locale), c.installed);
        QMessageBox box(QMessageBox::Question, QStringLiteral("Pelwin"), QStringLiteral("?"),
                        QMessageBox::Save | QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QString::fromUtf16(c.cancel));
        EXPECT_EQ(box.button(QMessageBox::Save)->text(), QString::fromUtf16(c.save));
        // The translators sit on the shared application object; without this the German ones would
        // still be there when the Esperanto row expects "Cancel".
        RemoveTranslators();
    }
}
