// The window's language: the choice in the menu, the language a new start takes from it, and
// captions that fit the fixed layout in every language.

#include "app/StartLanguage.h"
#include "app/Terminal.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Translators.h"

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>

#include <map>
#include <string>

namespace {

// The menu bar, the captions, the button, the log tab, the language, wiring and retries menus, the
// terminal tab, as a user reads them.
QStringList Captions(TForm1& form)
{
    QStringList texts;
    for (const QAction* menu : form.menuBar()->actions())
        texts << menu->text();
    texts << form.Label1->text() << form.Label2->text() << form.Label3->text() << form.btnWriteFlash->text()
          << form.pcLog->tabText(0) << form.LanguageMenu->title();
    for (const QAction* item : form.LanguageItems)
        texts << item->text();
    texts << form.LanguageNote->text() << form.WiringMenu->title();
    for (const QAction* item : form.WiringItems)
        texts << item->text();
    texts << form.RetriesMenu->title() << form.RetriesItems[3]->text() << form.pcLog->tabText(2)
          << form.MonitorItem->text() << form.Terminal->ConnectButton->text() << form.Terminal->ClearButton->text()
          << form.Terminal->SaveButton->text();
    return texts;
}

const QStringList JapaneseCaptions = {"ファイル(&F)", "設定(&S)", "ヘルプ(&H)", "機種選択", "COMポート", "通信速度",
                                      "書き込み", "ログ", "表示言語 / Language", "自動", "日本語", "English",
                                      "次回の起動から有効になります", "配線", "なし", "DTR=リセット, RTS=ブートモード",
                                      "RTS=リセット, DTR=ブートモード", "任意...", "再試行", "3回",
                                      "端末", "書き込み後にモニタ", "接続", "クリア", "保存…"};
const QStringList EnglishCaptions = {"&File", "&Settings", "&Help", "Model", "COM port", "Bit rate",
                                     "Write", "Log", "表示言語 / Language", "Automatic", "日本語", "English",
                                     "Takes effect at the next start", "Wiring", "None", "DTR = reset, RTS = boot mode",
                                     "RTS = reset, DTR = boot mode", "Custom...", "Retries", "3 times",
                                     "Terminal", "Monitor after writing", "Connect", "Clear", "Save…"};

class WindowLanguage : public WindowFixture {
protected:
    void TearDown() override
    {
        WindowFixture::TearDown();
        RemoveTranslators();
    }
    // A new start of the program, the way main makes it, with env for the process environment.
    TLanguage Restart(std::map<std::string, QByteArray> env)
    {
        CloseWindowWithoutSaving();
        RemoveTranslators();
        const TLanguage language = StartLanguage(*qApp, [env = std::move(env)](const char* name) {
            const auto found = env.find(name);
            return found == env.end() ? QByteArray() : found->second;
        });
        ShowWindow();
        return language;
    }
};

TEST_F(WindowLanguage, TheMenuChoiceSpeaksFromTheNextStart)
{
    ShowWindow();
    EXPECT_EQ(Captions(Window()), JapaneseCaptions);
    EXPECT_TRUE(Window().LanguageItems[0]->isChecked());
    EXPECT_FALSE(Window().LanguageNote->isEnabled());

    // One user's runs in a row: each row picks an item in the running window, closes it and starts
    // again with the given environment.
    const struct {
        std::size_t item;
        const char* pelwinLang;
        const char* lang;
        TLanguage language;
        const QStringList& captions;
        const char16_t* cancel;  // Qt's own standard button
    } cases[] = {
        {2, "ja", "ja_JP.UTF-8", TLanguage::English, EnglishCaptions, u"Cancel"},  // the setting beats PELWIN_LANG
        {0, "ja", "en_US.UTF-8", TLanguage::Japanese, JapaneseCaptions, u"キャンセル"},  // automatic: PELWIN_LANG
        {0, "", "de_DE.UTF-8", TLanguage::English, EnglishCaptions, u"Cancel"},  // automatic: the locale
        {1, "en", "en_US.UTF-8", TLanguage::Japanese, JapaneseCaptions, u"キャンセル"},
    };
    QStringList running = JapaneseCaptions;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        Window().LanguageItems[c.item]->trigger();
        EXPECT_EQ(Captions(Window()), running) << "the running window keeps its language";
        ASSERT_TRUE(Window().close());
        EXPECT_TRUE(ReadIni().contains("\r\nsetLanguage=" + QByteArray::number(c.item) + "\r\n"));

        EXPECT_EQ(Restart({{"PELWIN_LANG", c.pelwinLang}, {"LANG", c.lang}}), c.language);
        EXPECT_EQ(Captions(Window()), c.captions);
        for (std::size_t i = 0; i < Window().LanguageItems.size(); ++i)
            EXPECT_EQ(Window().LanguageItems[i]->isChecked(), i == c.item) << i;
        QMessageBox box(QMessageBox::Question, ApplicationTitle(), QStringLiteral("?"), QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QString::fromUtf16(c.cancel));
        running = c.captions;
    }
}

TEST_F(WindowLanguage, EveryCaptionFitsItsBox)
{
    for (const char* language : {"ja", "en"}) {
        SCOPED_TRACE(language);
        Restart({{"PELWIN_LANG", language}});
        TForm1& form = Window();
        const std::pair<QLabel*, QWidget*> rows[] = {
            {form.Label1, form.cbbxType}, {form.Label2, form.cbbxCOMPort}, {form.Label3, form.cbbxCOMSpeed}};
        for (const auto& [label, next] : rows) {
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_GE(label->width(), label->sizeHint().width());
            EXPECT_LT(label->geometry().right(), next->x());
        }
        EXPECT_GE(form.btnWriteFlash->width(), form.btnWriteFlash->sizeHint().width());
        for (QAction* menu : form.menuBar()->actions())
            EXPECT_LE(form.menuBar()->actionGeometry(menu).right(), form.menuBar()->width()) << menu->text().toStdString();
    }
}

} // namespace
