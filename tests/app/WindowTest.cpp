// The desktop window on real widgets (offscreen), with a real main.ini in a temporary
// configuration folder.

#include "app/About.h"
#include "app/PathDisplay.h"
#include "app/Terminal.h"
#include "app/Unit1.h"
#include "platform/CodePage.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/QtPrinters.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QWheelEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QIcon>
#include <QRegularExpression>

#include <tuple>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST_F(WindowFixture, ControlsStandWhereTheyBelongWithTheirItems)
{
    ShowWindow();
    TForm1& form = Window();
    EXPECT_EQ(form.windowTitle(), "Pelwin");
    EXPECT_EQ(form.centralWidget()->size(), QSize(532, 226));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form.Panel1->height(), 120);

    struct TPlace {
        QWidget* Control;
        QRect Geometry;
        QString Text;
    };
    const TPlace places[] = {
        {form.Label1, {13, 13, 48, 13}, "機種選択"},
        {form.cbbxType, {76, 9, 188, 22}, ""},
        {form.Label2, {13, 41, 51, 13}, "COMポート"},
        {form.cbbxCOMPort, {76, 37, 113, 21}, ""},
        {form.Label3, {232, 41, 48, 13}, "通信速度"},
        {form.cbbxCOMSpeed, {294, 37, 113, 21}, ""},
        {form.btnWriteFlash, {10, 64, 88, 52}, "書き込み"},
        {form.edtTargetFileName, {103, 64, 378, 21}, ""},
        {form.btnOpen, {487, 64, 33, 21}, "..."},
        {form.prgbWritePhase, {103, 91, 418, 22}, ""},
    };
    for (const TPlace& place : places) {
        SCOPED_TRACE((place.Control->metaObject()->className() + QString(" ") + place.Text).toStdString());
        EXPECT_EQ(place.Control->parentWidget(), form.Panel1);
        EXPECT_EQ(place.Control->pos(), place.Geometry.topLeft());
        if (auto* label = qobject_cast<QLabel*>(place.Control)) {
            EXPECT_EQ(label->text(), place.Text);
            EXPECT_GE(label->width(), place.Geometry.width());  // at least the designed box
        } else {
            EXPECT_EQ(place.Control->size(), place.Geometry.size());
        }
        if (auto* button = qobject_cast<QPushButton*>(place.Control)) {
            EXPECT_EQ(button->text(), place.Text);
        }
    }

    const auto items = [](const QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    };
    EXPECT_EQ(items(form.cbbxType), QStringList({"VR-2　PLN-4410", "VR-4　VR-6　PLN-5532", "VR-71C"}));
    EXPECT_EQ(form.cbbxType->currentIndex(), 0);
    EXPECT_EQ(items(form.cbbxCOMSpeed),
              QStringList({"9600", "19200", "38400", "57600", "76800", "115200", "230400", "125000", "250000", "750000"}));
    EXPECT_EQ(form.prgbWritePhase->maximum(), 1000);

    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(form.font().families().constFirst(), "Tahoma");
    EXPECT_EQ(form.cbbxType->font().pixelSize(), 12);
    EXPECT_TRUE(form.cbbxType->font().bold());
    EXPECT_EQ(form.btnWriteFlash->font().pixelSize(), 16);
    EXPECT_TRUE(form.btnOpen->font().bold());
    // Japanese glyphs must come from some installed font, Tahoma or its fallbacks.
    EXPECT_TRUE(QFontMetrics(form.font()).inFontUcs4(U'書') || QFontInfo(form.font()).family() != "Tahoma");

    const QList<QAction*> menus = form.menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "ファイル(&F)");
    EXPECT_EQ(menus[1]->text(), "設定(&S)");
    EXPECT_EQ(menus[2]->text(), "ヘルプ(&H)");
    const QList<QAction*> fileItems = form.F1->actions();
    ASSERT_EQ(fileItems.size(), 4);
    EXPECT_EQ(fileItems[0], form.AddFilesItem);
    EXPECT_EQ(form.AddFilesItem->text(), "ファイル追加…");
    EXPECT_EQ(fileItems[1], form.EraseItem);
    EXPECT_EQ(form.EraseItem->text(), "消去(&E)...");
    EXPECT_TRUE(fileItems[2]->isSeparator());
    EXPECT_EQ(fileItems[3], form.X1);
    EXPECT_EQ(form.SettingsMenu->actions(),
              QList<QAction*>({form.VerifyMenu->menuAction(), form.WiringMenu->menuAction(), form.RetriesMenu->menuAction(),
                               form.MonitorItem, form.SerialItem, form.LanguageMenu->menuAction()}));
    EXPECT_EQ(form.SerialItem->text(), "シリアル番号...");
    EXPECT_EQ(form.MonitorItem->text(), "書き込み後にモニタ");
    EXPECT_TRUE(form.MonitorItem->isCheckable() && !form.MonitorItem->isChecked());
    EXPECT_EQ(form.MonitorItem->actionGroup(), nullptr);
    // Each choice menu: its title, and its exclusive items in order.
    const struct {
        QMenu* Menu;
        QString Title;
        QStringList Items;
    } choiceMenus[] = {
        {form.VerifyMenu, "ベリファイ", {"しない", "サムチェック", "読み出し比較"}},
        {form.WiringMenu, "配線", {"なし", "DTR=リセット, RTS=ブートモード", "RTS=リセット, DTR=ブートモード", "任意..."}},
        {form.RetriesMenu, "再試行", {"しない", "1回", "2回", "3回"}},
    };
    for (const auto& c : choiceMenus) {
        EXPECT_EQ(c.Menu->title(), c.Title);
        QStringList texts;
        for (QAction* item : c.Menu->actions()) {
            if (!item->isCheckable())
                continue;
            texts << item->text();
            EXPECT_TRUE(item->actionGroup() && item->actionGroup()->isExclusive()) << item->text().toStdString();
        }
        EXPECT_EQ(texts, c.Items);
    }
    EXPECT_TRUE(form.VerifyItems[1]->isChecked());
    // No wiring at first, so no retries: the last line says why.
    EXPECT_TRUE(form.WiringItems[0]->isChecked());
    EXPECT_TRUE(form.RetriesItems[0]->isChecked());
    const QList<QAction*> retryLines = form.RetriesMenu->actions();
    ASSERT_EQ(retryLines.size(), 6);
    EXPECT_TRUE(retryLines[4]->isSeparator());
    EXPECT_EQ(retryLines[5], form.RetriesNote);
    EXPECT_EQ(form.RetriesNote->text(), "再試行には配線でのリセットが必要です");
    EXPECT_FALSE(form.RetriesNote->isEnabled());
    // The presets show what they switch.
    EXPECT_EQ(form.WiringItems[1]->toolTip(), "書き込み前: rts=1,dtr=1,wait=20,dtr=0,wait=100\n書き込み後: rts=0,dtr=1,wait=20,dtr=0");
    const QList<QAction*> languageItems = form.LanguageMenu->actions();
    ASSERT_EQ(languageItems.size(), 5);
    for (std::size_t i = 0; i < form.LanguageItems.size(); ++i) {
        EXPECT_EQ(languageItems[static_cast<qsizetype>(i)], form.LanguageItems[i]);
        EXPECT_TRUE(form.LanguageItems[i]->isCheckable());
        EXPECT_TRUE(form.LanguageItems[i]->actionGroup() && form.LanguageItems[i]->actionGroup()->isExclusive());
    }
    EXPECT_TRUE(languageItems[3]->isSeparator());
    EXPECT_EQ(languageItems[4], form.LanguageNote);
    EXPECT_EQ(form.X1->text(), "終了(&X)");
    EXPECT_EQ(form.A1->text(), "Pelwinについて(&A)");
    EXPECT_EQ(form.pcLog->tabText(0), "ログ");
    ASSERT_EQ(form.pcLog->count(), 4);
    EXPECT_EQ(form.pcLog->widget(2), form.Terminal);
    EXPECT_EQ(form.pcLog->tabText(2), "端末");
    EXPECT_EQ(form.pcLog->widget(3), form.FileListView);
    EXPECT_EQ(form.pcLog->tabText(3), "ファイル一覧");
    EXPECT_EQ(form.pcLog->tabPosition(), QTabWidget::South);
    EXPECT_EQ(form.stbMain->height(), 19);
    EXPECT_EQ(form.stbMainPanel0->width(), 50);
    EXPECT_EQ(form.lstbxLog->focusPolicy(), Qt::NoFocus);

    const QWidget* const order[] = {form.btnWriteFlash, form.cbbxCOMPort, form.edtTargetFileName,
                                    form.cbbxCOMSpeed, form.prgbWritePhase, form.btnOpen, form.cbbxType};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(order[i]->nextInFocusChain(), order[i + 1]) << i;
}

TEST_F(WindowFixture, SettingsSurviveARunAndKeepWhatTheToolDoesNotOwn)
{
    const QString target = MakeFile("prog.mot");
    PlugInPort("COM3");
    WriteIni("\xEF\xBB\xBF; the user's notes\r\n"
             "[Other]\r\nkeep = me\r\n"
             "[main]\r\n  setCOMPortName = com3  \r\nsetCOMSpeedIndex=0x5\r\nsetTargetS=" +
             target.toUtf8() + "\r\nextra=1\r\n");
    ShowWindow();
    TForm1& form = Window();
    EXPECT_EQ(form.cbbxCOMPort->currentText(), "COM3");
    EXPECT_EQ(form.stbMainPanel0->text(), "com3");
    EXPECT_EQ(form.cbbxCOMSpeed->currentIndex(), 5);
    EXPECT_EQ(form.edtTargetFileName->text(), QDir::toNativeSeparators(target));

    // The user's own choice replaces the saved one.
    form.cbbxCOMSpeed->setCurrentIndex(2);
    form.cbbxCOMSpeedChange();
    EXPECT_TRUE(form.close());
    EXPECT_EQ(ReadIni(), "\xEF\xBB\xBF[Other]\r\nkeep=me\r\n\r\n"
                         "[main]\r\nsetCOMPortName=com3\r\nsetCOMSpeedIndex=2\r\nsetTargetS=" +
                             target.toUtf8() + "\r\nextra=1\r\nsetVerify=1\r\nsetLanguage=0\r\nsetTypeIndex=0\r\n\r\n");
}

TEST_F(WindowFixture, AShiftJisSettingsFileIsReadSavedAgainAsUtf8AndToldOnce)
{
    if (AnsiCodePageName() != "CP932")
        GTEST_SKIP() << "the system's ANSI code page is " << AnsiCodePageName().toStdString() << ", not 932";
    const QString target = MakeFile("書き込み.mot");
    const QByteArray sjisName("\x8F\x91\x82\xAB\x8D\x9E\x82\xDD");  // 書き込み in code page 932
    const QByteArray sjis = "[Main]\r\nsetCOMSpeedIndex=3\r\nsetTargetS=" + QFileInfo(target).path().toUtf8() + "/" + sjisName +
                            ".mot\r\n[MyTool]\r\nkey=" + sjisName + "\r\n";
    WriteIni(sjis);
    const auto toldLines = [this] {
        const QString told = QStringLiteral("] 設定ファイルをUTF-8で保存し直しました(元のファイル: %1.bak)").arg(QDir::toNativeSeparators(IniPath()));
        int count = 0;
        for (int i = 0; i < Window().lstbxLog->count(); ++i)
            count += Window().lstbxLog->item(i)->text().endsWith(told) ? 1 : 0;
        return count;
    };
    ShowWindow();
    EXPECT_EQ(Window().edtTargetFileName->text(), QDir::toNativeSeparators(target));
    EXPECT_EQ(Window().cbbxCOMSpeed->currentIndex(), 3);
    EXPECT_EQ(toldLines(), 1);
    QFile backup(IniPath() + ".bak");
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), sjis);
    EXPECT_TRUE(Window().close());
    EXPECT_TRUE(ReadIni().endsWith("[MyTool]\r\nkey=書き込み\r\n\r\n")) << ReadIni().toStdString();

    CloseWindowWithoutSaving();
    ShowWindow();
    EXPECT_EQ(toldLines(), 0);
    EXPECT_EQ(QDir(Config.path() + "/Quarn/Pelwin").entryList(QDir::Files), (QStringList{"main.ini", "main.ini.bak"}));
}

TEST_F(WindowFixture, TheVerifyChoiceSurvivesARestart)
{
    ShowWindow();
    Window().VerifyItems[2]->trigger();
    EXPECT_EQ(State->VerifyMode, TVerifyMode::Read);
    EXPECT_FALSE(Window().VerifyItems[1]->isChecked());
    EXPECT_TRUE(Window().close());
    EXPECT_TRUE(ReadIni().contains("\r\nsetVerify=2\r\n"));
    CloseWindowWithoutSaving();
    ShowWindow();
    EXPECT_TRUE(Window().VerifyItems[2]->isChecked());
    EXPECT_EQ(State->VerifyMode, TVerifyMode::Read);

    // Values the tool did not write read as the default, the sum check; the others stay.
    const struct {
        const char* value;
        TVerifyMode mode;
    } cases[] = {{"0", TVerifyMode::None}, {"0x2", TVerifyMode::Read}, {"3", TVerifyMode::Sum},
                 {"-1", TVerifyMode::Sum}, {"read", TVerifyMode::Sum}, {"", TVerifyMode::Sum}};
    for (const auto& c : cases) {
        CloseWindowWithoutSaving();
        WriteIni(QByteArray("[Main]\r\nsetVerify=") + c.value + "\r\n[Keep]\r\nx=1\r\n");
        ShowWindow();
        EXPECT_EQ(State->VerifyMode, c.mode) << c.value;
        EXPECT_TRUE(Window().VerifyItems[static_cast<std::size_t>(c.mode)]->isChecked()) << c.value;
    }
    EXPECT_TRUE(Window().close());
    // Replaced in place; the section the tool does not own stays.
    EXPECT_TRUE(ReadIni().contains("[Main]\r\nsetVerify=1\r\n"));
    EXPECT_TRUE(ReadIni().endsWith("[Keep]\r\nx=1\r\n\r\n"));
}

// The wiring's menu choice as a user sees it: the checked item and whether retries can be chosen.
int CheckedWiring(const TForm1& form)
{
    for (std::size_t i = 0; i < form.WiringItems.size(); ++i)
        if (form.WiringItems[i]->isChecked())
            return static_cast<int>(i);
    return -1;
}

int CheckedRetries(const TForm1& form)
{
    for (std::size_t i = 0; i < form.RetriesItems.size(); ++i)
        if (form.RetriesItems[i]->isChecked())
            return static_cast<int>(i);
    return -1;
}

bool RetriesEnabled(const TForm1& form)
{
    const bool first = form.RetriesItems[0]->isEnabled();
    for (QAction* item : form.RetriesItems)
        EXPECT_EQ(item->isEnabled(), first) << item->text().toStdString();
    return first;
}

// Chooses "任意..." and enters the pair; the dialog must take it.
void ChooseCustomPair(TForm1& form, const QString& before, const QString& after)
{
    const auto seen = OnNextDialog<TWiringDialog>([&](TWiringDialog& dialog) {
        dialog.BeforeEdit->setText(before);
        dialog.AfterEdit->setText(after);
        dialog.Buttons->button(QDialogButtonBox::Ok)->click();
        EXPECT_FALSE(dialog.isVisible()) << dialog.ErrorLabel->text().toStdString();
    });
    form.WiringItems[3]->trigger();
    EXPECT_TRUE(*seen);
}

TEST_F(WindowFixture, TheWiringAndTheRetriesSurviveARestart)
{
    ShowWindow();
    EXPECT_FALSE(RetriesEnabled(Window()));
    Window().WiringItems[1]->trigger();
    EXPECT_TRUE(RetriesEnabled(Window()));
    Window().RetriesItems[2]->trigger();
    EXPECT_TRUE(Window().close());
    // The keys come after those that every save writes, once they hold something.
    const auto SavedMain = [this] {
        const QString text = QString::fromUtf8(ReadIni());
        const QString tail = text.mid(text.indexOf("setTypeIndex=0\r\n") + 16);
        return tail.split("\r\n", Qt::SkipEmptyParts);
    };
    EXPECT_EQ(SavedMain(), QStringList({"setWiring=dtr-reset", "setRetries=2"}));
    CloseWindowWithoutSaving();
    ShowWindow();
    EXPECT_EQ(CheckedWiring(Window()), 1);
    EXPECT_EQ(CheckedRetries(Window()), 2);
    EXPECT_TRUE(RetriesEnabled(Window()));

    // The dialog starts from the preset; what it takes is kept in the form it reads back.
    QString offered;
    const auto seen = OnNextDialog<TWiringDialog>([&](TWiringDialog& dialog) {
        offered = dialog.BeforeEdit->text() + " | " + dialog.AfterEdit->text();
        dialog.BeforeEdit->setText(" DTR=1 , wait=50,dtr=0 ");
        dialog.AfterEdit->clear();
        dialog.Buttons->button(QDialogButtonBox::Ok)->click();
    });
    Window().WiringItems[3]->trigger();
    ASSERT_TRUE(*seen);
    EXPECT_EQ(offered, "rts=1,dtr=1,wait=20,dtr=0,wait=100 | rts=0,dtr=1,wait=20,dtr=0");
    EXPECT_EQ(CheckedWiring(Window()), 3);
    EXPECT_EQ(Window().WiringItems[3]->toolTip(), "書き込み前: dtr=1,wait=50,dtr=0\n書き込み後: ");
    EXPECT_TRUE(Window().close());
    // An empty sequence needs no line of its own.
    EXPECT_EQ(SavedMain(), QStringList({"setWiring=custom", "setRetries=2", "setBeforeSeq=dtr=1,wait=50,dtr=0"}));

    // The pair outlives a preset chosen in between, and comes back in the dialog.
    CloseWindowWithoutSaving();
    ShowWindow();
    EXPECT_EQ(CheckedWiring(Window()), 3);
    Window().WiringItems[2]->trigger();
    EXPECT_TRUE(Window().close());
    CloseWindowWithoutSaving();
    ShowWindow();
    EXPECT_EQ(CheckedWiring(Window()), 2);
    const auto again = OnNextDialog<TWiringDialog>([&](TWiringDialog& dialog) {
        offered = dialog.BeforeEdit->text() + " | " + dialog.AfterEdit->text();
        dialog.Buttons->button(QDialogButtonBox::Cancel)->click();
    });
    Window().WiringItems[3]->trigger();
    ASSERT_TRUE(*again);
    EXPECT_EQ(offered, "dtr=1,wait=50,dtr=0 | ");
    // Cancelled: the preset stays chosen.
    EXPECT_EQ(CheckedWiring(Window()), 2);

    // Back to none: the values go back in place, and the retries wait for a wiring again.
    Window().WiringItems[0]->trigger();
    EXPECT_FALSE(RetriesEnabled(Window()));
    EXPECT_EQ(CheckedRetries(Window()), 2);
    EXPECT_TRUE(Window().close());
    EXPECT_EQ(SavedMain(), QStringList({"setWiring=none", "setRetries=2", "setBeforeSeq=dtr=1,wait=50,dtr=0"}));
}

TEST_F(WindowFixture, TheCustomWiringTakesOnlySequencesThatRead)
{
    ShowWindow();
    TForm1& form = Window();
    const struct {
        const char* before;
        const char* after;
        const char* error;
    } refused[] = {
        {"dtr=2", "", "書き込み前: 'dtr=2': dtr takes 0 or 1"},
        {"rts=1", "wait=1.5", "書き込み後: 'wait=1.5': wait takes milliseconds from 0 to 60000"},
        {"dtr=1,,rts=0", "rts=0", "書き込み前: '' is not dtr=0|1, rts=0|1 or wait=MS"},
        {" ", "", "書き込み前か書き込み後の少なくとも一方を入力してください"},
    };
    QStringList errors;
    bool stayedOpen = true;
    const auto seen = OnNextDialog<TWiringDialog>([&](TWiringDialog& dialog) {
        for (const auto& c : refused) {
            dialog.BeforeEdit->setText(c.before);
            dialog.AfterEdit->setText(c.after);
            dialog.Buttons->button(QDialogButtonBox::Ok)->click();
            stayedOpen = stayedOpen && dialog.isVisible() && dialog.ErrorLabel->isVisible();
            errors << dialog.ErrorLabel->text();
        }
        dialog.Buttons->button(QDialogButtonBox::Cancel)->click();
    });
    form.WiringItems[3]->trigger();
    ASSERT_TRUE(*seen);
    EXPECT_TRUE(stayedOpen);
    QStringList expected;
    for (const auto& c : refused)
        expected << QString::fromUtf8(c.error);
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(CheckedWiring(form), 0);

    // An after-sequence alone is a wiring, but one that cannot reset the board for a retry.
    ChooseCustomPair(form, "", "rts=0,dtr=1,wait=20,dtr=0");
    EXPECT_EQ(CheckedWiring(form), 3);
    EXPECT_FALSE(RetriesEnabled(form));
    ChooseCustomPair(form, "dtr=1,wait=20,dtr=0", "");
    EXPECT_TRUE(RetriesEnabled(form));
}

// Values the tool did not write: an unknown wiring, or a custom one whose pair does not read,
// is none; retries outside 0 to 3 are none. Nothing else of the file is lost.
TEST_F(WindowFixture, AWiringThatDoesNotReadIsNoneAndLosesNoOtherKey)
{
    const struct {
        const char* lines;
        int wiring;
        int retries;
    } cases[] = {
        {"setWiring=bogus\r\nsetRetries=1\r\n", 0, 1},
        {"setWiring=custom\r\nsetBeforeSeq=dtr=2\r\nsetAfterSeq=rts=0\r\nsetRetries=3\r\n", 0, 3},
        {"setWiring=custom\r\nsetBeforeSeq=rts=1\r\nsetAfterSeq=wait\r\n", 0, 0},
        {"setWiring=custom\r\nsetRetries=4\r\n", 0, 0},
        {"setWiring=custom\r\nsetBeforeSeq=rts=1,wait=10,rts=0\r\nsetRetries=-1\r\n", 3, 0},
        {"setWiring=RTS-Reset\r\nsetBeforeSeq=junk\r\nsetRetries=0x3\r\n", 2, 3},
        {"setWiring=\r\nsetRetries=two\r\n", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        WriteIni(QByteArray("[Main]\r\nsetCOMSpeedIndex=3\r\n") + c.lines + "extra=1\r\n[Keep]\r\nx=1\r\n");
        ShowWindow();
        EXPECT_EQ(CheckedWiring(Window()), c.wiring);
        EXPECT_EQ(CheckedRetries(Window()), c.retries);
        EXPECT_EQ(RetriesEnabled(Window()), c.wiring != 0);
        EXPECT_TRUE(Window().close());
        const QByteArray saved = ReadIni();
        EXPECT_TRUE(saved.contains("[Main]\r\nsetCOMSpeedIndex=3\r\nsetWiring=" +
                                   WiringName(static_cast<TWiring>(c.wiring)).toUtf8()))
            << saved.constData();
        EXPECT_TRUE(saved.contains("\r\nextra=1\r\n")) << saved.constData();
        EXPECT_TRUE(saved.endsWith("[Keep]\r\nx=1\r\n\r\n")) << saved.constData();
        CloseWindowWithoutSaving();
    }
}

TEST_F(WindowFixture, MonitorAfterWritingKeepsItsRateAndReadsBadValuesAsOffAt38400)
{
    ShowWindow();
    Window().MonitorItem->trigger();
    Window().Terminal->RateBox->setCurrentText("921600");
    // A box left without a rate stands for the last one it had.
    Window().Terminal->RateBox->setCurrentText("");
    EXPECT_EQ(Window().Terminal->Rate(), 921600);
    EXPECT_TRUE(Window().close());
    EXPECT_TRUE(ReadIni().contains("\r\nsetMonitor=1\r\nsetMonitorRate=921600\r\n")) << ReadIni().constData();
    CloseWindowWithoutSaving();
    ShowWindow();
    EXPECT_TRUE(Window().MonitorItem->isChecked());
    EXPECT_EQ(Window().Terminal->RateBox->currentText(), "921600");
    CloseWindowWithoutSaving();

    const struct {
        const char* lines;
        bool monitor;
        int rate;
    } cases[] = {
        {"setMonitor=1\r\nsetMonitorRate=0x2580\r\n", true, 9600},
        {"setMonitor=2\r\nsetMonitorRate=0\r\n", false, 38400},
        {"setMonitor=yes\r\nsetMonitorRate=fast\r\n", false, 38400},
        {"setMonitor=0\r\nsetMonitorRate=-115200\r\n", false, 38400},
        {"setMonitor=1\r\nsetMonitorRate=16000001\r\n", true, 38400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        WriteIni(QByteArray("[Main]\r\nsetCOMSpeedIndex=3\r\n") + c.lines + "extra=1\r\n[Keep]\r\nx=1\r\n");
        ShowWindow();
        EXPECT_EQ(Window().MonitorItem->isChecked(), c.monitor);
        EXPECT_EQ(Window().Terminal->Rate(), c.rate);
        EXPECT_EQ(Window().Terminal->RateBox->currentText(), QString::number(c.rate));
        EXPECT_TRUE(Window().close());
        const QByteArray saved = ReadIni();
        EXPECT_TRUE(saved.contains(QStringLiteral("[Main]\r\nsetCOMSpeedIndex=3\r\nsetMonitor=%1\r\nsetMonitorRate=%2\r\n")
                                       .arg(c.monitor ? 1 : 0)
                                       .arg(c.rate)
                                       .toUtf8()))
            << saved.constData();
        EXPECT_TRUE(saved.contains("\r\nextra=1\r\n")) << saved.constData();
        EXPECT_TRUE(saved.endsWith("[Keep]\r\nx=1\r\n\r\n")) << saved.constData();
        CloseWindowWithoutSaving();
    }
}

TEST_F(WindowFixture, FirstStartCreatesTheFolderAndTheFileAtClose)
{
    ShowWindow();
    TForm1& form = Window();
    EXPECT_EQ(form.cbbxCOMSpeed->currentIndex(), 0);
    EXPECT_TRUE(form.edtTargetFileName->text().isEmpty());
    EXPECT_TRUE(form.close());
    EXPECT_EQ(ReadIni(), "\xEF\xBB\xBF[Main]\r\nsetCOMPortName=\r\nsetCOMSpeedIndex=0\r\nsetTargetS=\r\nsetVerify=1\r\nsetLanguage=0\r\nsetTypeIndex=0\r\n\r\n");
}

TEST_F(WindowFixture, SavedPortAndSpeedAreSelectedOnlyWhenListed)
{
    PlugInPort("COM3");
    PlugInPort("COM5");
    struct TCase {
        QByteArray Port;
        QByteArray Speed;
        QString Selected;  // empty: no selection
        int SpeedIndex;
    };
    // The fast rates joined after the classic ones, so a file saved before them keeps its rate
    // (6: 230400); an index the list does not have falls back to 9600 and says so.
    const TCase cases[] = {
        {"com5", "6", "COM5", 6},   {"COM5", "9", "COM5", 9}, {"COM9", "10", "", 0},
        {"", "-1", "", 0},          {"COM3", "fast", "COM3", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE((c.Port + " " + c.Speed).toStdString());
        WriteIni("[Main]\r\nsetCOMPortName=" + c.Port + "\r\nsetCOMSpeedIndex=" + c.Speed + "\r\n");
        ShowWindow();
        TForm1& form = Window();
        EXPECT_GE(form.cbbxCOMPort->findText("COM3"), 0);
        EXPECT_GE(form.cbbxCOMPort->findText("COM5"), 0);
        EXPECT_EQ(form.cbbxCOMPort->currentText(), c.Selected);
        EXPECT_EQ(form.cbbxCOMPort->currentIndex() == -1, c.Selected.isEmpty());
        EXPECT_EQ(form.stbMainPanel0->text(), QString::fromUtf8(c.Port));
        EXPECT_EQ(form.cbbxCOMSpeed->currentIndex(), c.SpeedIndex);
        EXPECT_EQ(State->ComSpeedIndex, c.SpeedIndex);
        const QString fallback = QStringLiteral("保存された速度の番号(%1)が一覧にないため、9600bpsにしました").arg(c.Speed.toInt());
        QStringList log;
        for (int i = 0; i < form.lstbxLog->count(); ++i)
            log << form.lstbxLog->item(i)->text().mid(11);  // after the time stamp
        EXPECT_EQ(log.contains(fallback), c.Speed == "10" || c.Speed == "-1") << log.join('\n').toStdString();
        // The saved name stays the one a write uses until the user picks a port.
        EXPECT_EQ(State->ComPortName, QString::fromUtf8(c.Port));
        CloseWindowWithoutSaving();
    }
}

// One dropped file is the file, as it always was; several are the list of one write. Paths that
// name no file are left out.
TEST_F(WindowFixture, ADroppedFileIsTheFileAndSeveralAreTheList)
{
    const QString first = MakeFile("first.mot");
    const QString second = MakeFile("second.mot");
    const QString vanished = MakeFile("vanished.mot");
    QFile::remove(vanished);
    ShowWindow();
    TForm1& form = Window();

    const auto drop = [&form](const QStringList& paths) {
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        QMimeData data;
        data.setUrls(urls);
        // Straight to the window's handler: the application delivers a drop only to the target
        // of a drag that the system started, and offscreen there is none.
        QDropEvent event(QPointF(200, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        static_cast<QObject&>(form).event(&event);
        EXPECT_TRUE(event.isAccepted());
    };
    drop({first});
    EXPECT_EQ(State->TargetFileName, first);
    EXPECT_EQ(form.edtTargetFileName->text(), QDir::toNativeSeparators(first));
    EXPECT_TRUE(form.ProgramFileList().empty());

    const TProgramFiles both{{first, std::nullopt}, {second, std::nullopt}};
    const struct {
        QStringList dropped;
        TProgramFiles list;
        QString target;
        QString shown;
    } cases[] = {
        {{Config.path(), first, vanished, second}, both, first, "first.mot + second.mot"},
        // Nothing to take: the list stays.
        {{Config.path(), vanished}, both, first, "first.mot + second.mot"},
        {{vanished, second}, {}, second, QDir::toNativeSeparators(second)},
        {{second, first}, {{second, std::nullopt}, {first, std::nullopt}}, second, "second.mot + first.mot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped.join(' ').toStdString());
        drop(c.dropped);
        EXPECT_EQ(form.ProgramFileList(), c.list);
        EXPECT_EQ(State->TargetFileName, c.target);
        EXPECT_EQ(form.edtTargetFileName->text(), c.shown);
    }
}

TEST_F(WindowFixture, CloseIsRefusedWhileWritingAndSavesOnlyWhenAllowed)
{
    ShowWindow();
    TForm1& form = Window();
    form.move(40, 30);
    State->Busy = true;
    const auto box = AnswerNextBox();
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(box->Seen);
    EXPECT_EQ(box->Title, "警告");
    EXPECT_EQ(box->Text, "書き込み中は終了できません");
    EXPECT_EQ(box->Icon, QMessageBox::Warning);
    const QRect outer = form.frameGeometry();
    EXPECT_EQ(box->Pos, QPoint(outer.left() + outer.width() / 2 - 100, outer.top() + outer.height() / 2 - 30));
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(QFile::exists(IniPath()));

    State->Busy = false;
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(QFile::exists(IniPath()));
}

TEST_F(WindowFixture, AFailedSaveKeepsTheWindowOpenOnceThenLetsItClose)
{
    ShowWindow();
    TForm1& form = Window();
    // The settings folder disappears while the window is open.
    ASSERT_TRUE(QDir(Config.path() + "/Quarn").removeRecursively());
    const auto box = AnswerNextBox();
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(box->Seen);
    EXPECT_EQ(box->Icon, QMessageBox::Critical);
    EXPECT_TRUE(box->Text.contains("main.ini")) << box->Text.toStdString();
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(QFile::exists(IniPath()));
}

TEST_F(WindowFixture, WriteWithoutAFileAsksForOneAtTheAnchorAndUnlocks)
{
    ShowWindow();
    TForm1& form = Window();
    form.edtTargetFileName->setText("typed, never read");
    const auto box = AnswerNextBox();
    QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
    EXPECT_TRUE(box->Seen);
    EXPECT_EQ(box->Title, "Pelwin");
    EXPECT_EQ(box->Text, "書き込みファイルを指定してください");
    EXPECT_EQ(box->Icon, QMessageBox::NoIcon);
    EXPECT_EQ(box->Pos, form.MessageAnchor());
    EXPECT_TRUE(form.edtTargetFileName->text().isEmpty());
    for (QWidget* control : {static_cast<QWidget*>(form.cbbxType), static_cast<QWidget*>(form.cbbxCOMPort),
                             static_cast<QWidget*>(form.cbbxCOMSpeed), static_cast<QWidget*>(form.btnOpen),
                             static_cast<QWidget*>(form.btnWriteFlash)})
        EXPECT_TRUE(control->isEnabled());
}

TEST_F(WindowFixture, LogSelectsTheNewestLineEvenAfterTheUserPickedAnother)
{
    TForm1& form = Window();
    form.LogAdd("first");
    form.LogAdd("");
    form.lstbxLog->setCurrentRow(0);
    form.LogAdd("third");
    ASSERT_EQ(form.lstbxLog->count(), 3);
    EXPECT_EQ(form.lstbxLog->currentRow(), 2);
    const QRegularExpression stamp(R"(^\[\d\d:\d\d:\d\d\] $)");
    EXPECT_TRUE(stamp.match(form.lstbxLog->item(1)->text()).hasMatch()) << form.lstbxLog->item(1)->text().toStdString();
    EXPECT_TRUE(form.lstbxLog->item(2)->text().endsWith("] third"));
}

TEST(ShortenPathToWidth, DropsOneFolderPerStepThenTheRootThenAllFolders)
{
    const QFontMetrics metrics(WindowFont(11));
    const QString steps[] = {"/alpha/bravo/charlie/f.mot", "/.../bravo/charlie/f.mot", "/.../charlie/f.mot",
                             "/.../f.mot", ".../f.mot", "f.mot"};
    const QChar slash = QLatin1Char('/');
    for (const QString& step : steps) {
        // Just wide enough for this step, too narrow for the one before.
        EXPECT_EQ(ShortenPathToWidth(steps[0], metrics, metrics.horizontalAdvance(step), slash), step);
    }
    EXPECT_EQ(ShortenPathToWidth(steps[0], metrics, 1, slash), "f.mot");
    EXPECT_EQ(ShortenPathToWidth("", metrics, 1, slash), "");
    EXPECT_EQ(ShortenPathToWidth("/f.mot", metrics, 1, slash), "f.mot");
    // Unless told otherwise, the path is written as the system writes it.
    EXPECT_EQ(ShortenPathToWidth(steps[0], metrics, 1000), QDir::toNativeSeparators(steps[0]));
}

TEST(ShortenPathToWidth, KeepsTheDriveAndShowsBackslashesWhereTheSystemWritesThem)
{
    const QFontMetrics metrics(WindowFont(11));
    // Qt hands the path over with "/".
    const QString path = "C:/alpha/bravo/charlie/f.mot";
    const QString steps[] = {"C:\\alpha\\bravo\\charlie\\f.mot", "C:\\...\\bravo\\charlie\\f.mot", "C:\\...\\charlie\\f.mot",
                             "C:\\...\\f.mot", "...\\f.mot", "f.mot"};
    for (const QString& step : steps)
        EXPECT_EQ(ShortenPathToWidth(path, metrics, metrics.horizontalAdvance(step), QLatin1Char('\\')), step);
    EXPECT_EQ(ShortenPathToWidth("C:/f.mot", metrics, 1, QLatin1Char('\\')), "f.mot");
    EXPECT_EQ(ShortenPathToWidth("//server/share/f.mot", metrics, 1000, QLatin1Char('\\')), "\\\\server\\share\\f.mot");
}

TEST_F(WindowFixture, LongPathsAreShownShortButWrittenAndSavedInFull)
{
    const QString target = MakeFile(QString(60, 'd') + "/" + QString(60, 'e') + "/prog.mot");
    ShowWindow();
    TForm1& form = Window();
    form.DropFiles({target});
    EXPECT_EQ(State->TargetFileName, target);
    // The root stays in front ("/", or the drive "C:\"), written as the system writes it.
    const QString root = QDir::toNativeSeparators(target.left(target.indexOf('/') + 1));
    const QString separator = QDir::separator();
    EXPECT_TRUE(form.edtTargetFileName->text().startsWith(root + "..." + separator))
        << form.edtTargetFileName->text().toStdString();
    EXPECT_TRUE(form.edtTargetFileName->text().endsWith(separator + "prog.mot"));
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(ReadIni().contains("setTargetS=" + target.toUtf8() + "\r\n"));
}

TEST_F(WindowFixture, WheelLeavesTheClosedModelListAlone)
{
    ShowWindow();
    TForm1& form = Window();
    const auto turn = [](QWidget* target) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &event);
    };
    turn(form.cbbxType);
    EXPECT_EQ(form.cbbxType->currentIndex(), 0);
    // The same turn does move a standard list, so the event itself is effective.
    turn(form.cbbxCOMSpeed);
    EXPECT_EQ(form.cbbxCOMSpeed->currentIndex(), 1);
}

TEST_F(WindowFixture, AboutBoxShowsNameAndBuiltVersionCentredOverTheWindow)
{
    ShowWindow();
    TForm1& form = Window();
    TAboutBox about(&form, LoadVersionInfo());
    form.SetAboutBox(&about);
    for (const QPoint& place : {QPoint(10, 20), QPoint(300, 200)}) {
        form.move(place);
        QCoreApplication::processEvents();
        QRect shown;
        QTimer::singleShot(50, &about, [&] {
            shown = about.frameGeometry();
            QTest::keyClick(&about, Qt::Key_Return);
        });
        form.A1->trigger();
        EXPECT_FALSE(about.isVisible());
        EXPECT_EQ(about.windowTitle(), "Pelwinについて");
        EXPECT_EQ(about.ProductName->text(), "Pelwin");
        EXPECT_EQ(about.Version->text(), "Ver 1.0.0.3");
        const QRect main = form.frameGeometry();
        EXPECT_EQ(shown.topLeft(), QPoint(main.left() + (main.width() - shown.width()) / 2,
                                          main.top() + (main.height() - shown.height()) / 2));
    }
    EXPECT_EQ(about.size(), QSize(242, 121));
}

TEST(BuildResources, VersionAndIconAreReadFromTheExecutable)
{
#ifdef _WIN32
    // Windows has no SVG image plugin beside Qt; Qt's windows take the executable's own icon
    // where the program sets none.
    EXPECT_NE(::LoadImageW(::GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON, 32, 32, 0), nullptr);
#else
    // Rendering the icon needs Qt's SVG image plugin at run time.
    EXPECT_FALSE(QIcon(QStringLiteral(":/pelwin.svg")).pixmap(32, 32).isNull());
#endif

    const TVersion version = LoadVersionInfo();
    EXPECT_EQ(version.StringVersion, "1.0.0.3");
    EXPECT_EQ(std::tuple(version.Major, version.Minor, version.Revision, version.Build), std::tuple(1, 0, 0, 3));
    const TVersion odd = ParseVersionText("2.x");
    EXPECT_EQ(std::tuple(odd.Major, odd.Minor, odd.Revision, odd.Build), std::tuple(2, 0, 0, 0));
}

} // namespace

TEST_F(WindowFixture, ThePortListIsReadAgainEachTimeItOpens)
{
    PlugInPort("COM3");
    PlugInPort("COM5");
    WriteIni("[Main]\r\nsetCOMPortName=COM5\r\nsetCOMSpeedIndex=6\r\n");
    ShowWindow();
    TForm1& form = Window();
    // The ports of this test only: the machine may have serial ports of its own.
    const auto items = [&] {
        QStringList list;
        for (int i = 0; i < form.cbbxCOMPort->count(); ++i) {
            if (QStringList({"COM3", "COM5", "COM7", "COM8"}).contains(form.cbbxCOMPort->itemText(i)))
                list << form.cbbxCOMPort->itemText(i);
        }
        return list;
    };
    const auto openList = [&] {
        form.cbbxCOMPort->showPopup();
        form.cbbxCOMPort->hidePopup();
    };

    // An adapter plugged in, one pulled out, and (where ports are links) a link whose device is
    // not there; Windows lists only the ports that are there.
    PlugInPort("COM7");
    PullOutPort("COM3");
#ifndef _WIN32
    ASSERT_TRUE(QFile::link("/dev/nonexistent-adapter", PortsFolder() + "COM8"));
#endif
    EXPECT_EQ(items(), QStringList({"COM3", "COM5"}));  // until the list opens
    openList();
    EXPECT_EQ(items(), QStringList({"COM5", "COM7"}));
    EXPECT_EQ(form.cbbxCOMPort->currentText(), "COM5");

    // The selected port goes away: no selection, and the name a write uses is still the user's.
    PullOutPort("COM5");
    openList();
    EXPECT_EQ(items(), QStringList({"COM7"}));
    EXPECT_EQ(form.cbbxCOMPort->currentIndex(), -1);
    EXPECT_EQ(State->ComPortName, "COM5");
    CloseWindowWithoutSaving();
}
