// Several program files in one write and a serial number per board, as the window chooses them
// and keeps them in main.ini.

#include "app/FileList.h"
#include "app/SerialDialog.h"
#include "app/Unit1.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SRecordText.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Drives a real main window through choosing several program files and a per-board serial number,
// then checks what the window shows, what the write state holds and what main.ini keeps. Each
// window test writes its input files into the temporary configuration folder, shows the window and
// arms an answer for a dialog before the action that opens it. Closing the window saves main.ini;
// dropping the form and state afterwards makes the next window start from that file alone. One
// plain test checks the text form of the file list without a window.
class FilesWindow : public WindowFixture {
protected:
    // An S-record file of `bytes` bytes at `from`.
    QString Program(const QString& name, std::uint32_t from, std::size_t bytes)
    {
        // Data goes out in rows of 16 bytes, the last one shorter if need be. For 0x20 bytes at
        // 0x7000 that gives rows at 0x7000 and 0x7010, so the file covers 0x7000 to 0x701F, the
        // range the tests expect to see.
        std::string text;
        for (std::size_t at = 0; at < bytes; at += 16)
            text += SRecordLine(3, static_cast<std::uint32_t>(from + at),
                                std::vector<std::uint8_t>(std::min<std::size_t>(16, bytes - at), 0x11)) + "\r\n";
        text += "S70500000000FA\r\n";
        return Write(name, QByteArray::fromStdString(text));
    }
    QString Write(const QString& name, const QByteArray& bytes)
    {
        // MakeFile creates the folder and a file with placeholder content; the Truncate below
        // replaces that content. The QFile flushes and closes when it goes out of scope, so the
        // data is on disk before the caller uses the path.
        const QString path = MakeFile(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    // The tab's rows: name, range and address.
    static QStringList Rows(const TForm1& form)
    {
        QStringList rows;
        for (int i = 0; i < form.FileListView->List->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = form.FileListView->List->topLevelItem(i);
            rows << QStringLiteral("%1|%2|%3").arg(item->text(0), item->text(1), item->text(2));
        }
        return rows;
    }
    // main.ini's lines after those that every save writes.
    QStringList SavedTail() const
    {
        const QString text = QString::fromUtf8(ReadIni());
        // 16 is the length of the searched text, 14 characters and CR LF. The cut works only while
        // the model row is saved as 0, so tests that call this leave the model alone.
        // SkipEmptyParts drops the blank line at the end of the section.
        return text.mid(text.indexOf("setTypeIndex=0\r\n") + 16).split("\r\n", Qt::SkipEmptyParts);
    }
};

// Answers the next address question with `text`.
std::shared_ptr<bool> AnswerBase(const QString& text)
{
    // Call this before the action that asks: the dialog runs its own event loop, and the polling
    // timer has to be running by then. The returned flag stays false if no question came up.
    return OnNextDialog<QInputDialog>([text](QInputDialog& dialog) {
        dialog.setTextValue(text);
        dialog.accept();
    });
}

TEST_F(FilesWindow, AddedFilesMakeAListThatSurvivesARestart)
{
    const QString boot = Program("boot.mot", 0, 0x100);
    const QString app = Write("app.bin", QByteArray(0x40, '\x22'));
    const QString data = Program("data.mot", 0x7000, 0x20);
    ShowWindow();
    TForm1& form = Window();
    form.DropFiles({boot});
    EXPECT_EQ(Rows(form), QStringList{"boot.mot|0x000000 - 0x0000FF|"});

#ifndef _WIN32
    // The menu's dialog takes several files; the binary asks for its address.
    const auto based = std::make_shared<std::shared_ptr<bool>>();
    // The address question comes only after this dialog is accepted, so its answer is armed in
    // here. That is why based is a pointer to a pointer: the outer one exists now, the inner one
    // only once this lambda has run.
    const auto chosen = OnNextDialog<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        dialog.setDirectory(QFileInfo(app).path());
        // This is the object name of the name field inside Qt's own file dialog. Quoted names
        // separated by spaces select several files there, relative to the directory set above.
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText("\"app.bin\" \"data.mot\"");
        *based = AnswerBase("0x8000");
        // accept() is protected in QFileDialog but public in QDialog. The call through the base is
        // virtual, so the file dialog's own accept still runs.
        static_cast<QDialog&>(dialog).accept();
    });
    form.AddFilesItem->trigger();
    ASSERT_TRUE(*chosen);
    ASSERT_TRUE(*based && **based);
#else
    const auto based = AnswerBase("0x8000");
    // Here the menu's file dialog is bypassed, and only the address question for the binary has to
    // be answered.
    form.AddFiles({app, data});
    ASSERT_TRUE(*based);
#endif
    // A file already there at that address is not taken twice; a cancelled address leaves its
    // binary out.
    form.AddFiles({boot});
    // The binary is already listed at 0x8000, yet adding it again asks for an address, since only
    // the file and address together tell whether it is a duplicate.
    const auto cancelled = OnNextDialog<QInputDialog>([](QInputDialog& dialog) { dialog.reject(); });
    form.AddFiles({app});
    EXPECT_TRUE(*cancelled);

    // S-record files carry their own addresses and so have none here; the binary has the one typed
    // in. Its 0x40 bytes at 0x8000 end at 0x803F.
    const TProgramFiles list{{boot, std::nullopt}, {app, 0x8000}, {data, std::nullopt}};
    EXPECT_EQ(form.ProgramFileList(), list);
    // With several files the state's single file name holds the first of the list, and setTargetS
    // is saved from it as well.
    EXPECT_EQ(State->TargetFileName, boot);
    EXPECT_EQ(form.edtTargetFileName->text(), "boot.mot + app.bin + data.mot");
    const QStringList rows{"boot.mot|0x000000 - 0x0000FF|", "app.bin|0x008000 - 0x00803F|@ 0x008000",
                           "data.mot|0x007000 - 0x00701F|"};
    EXPECT_EQ(Rows(form), rows);
    EXPECT_EQ(form.edtTargetFileName->toolTip().split('\n'),
              QStringList({QDir::toNativeSeparators(boot) + "  0x000000 - 0x0000FF",
                           QDir::toNativeSeparators(app) + "  0x008000 - 0x00803F @ 0x008000",
                           QDir::toNativeSeparators(data) + "  0x007000 - 0x00701F"}));
    EXPECT_TRUE(form.close());
    // The leading line break makes the match start at the beginning of a line, so the whole line
    // is compared.
    EXPECT_TRUE(ReadIni().contains(("\r\nsetTargetS=" + boot + "\r\n").toUtf8())) << ReadIni().constData();
    EXPECT_EQ(SavedTail(), QStringList{"setFiles=" + FileListText(list)});

    // The close above has already saved. Dropping the state too means that the list checked next
    // can only have come from main.ini.
    CloseWindowWithoutSaving();
    ShowWindow();
    EXPECT_EQ(Window().ProgramFileList(), list);
    EXPECT_EQ(Rows(Window()), rows);

    // The address changes in place; removing down to one file is the single file again, saved
    // as it always was.
    Window().FileListView->SetCurrentRow(1);
    // The H' prefix is accepted as hexadecimal too, so this reads as 0x9000.
    const auto moved = AnswerBase("H'9000");
    Window().FileListView->BaseButton->click();
    EXPECT_TRUE(*moved);
    EXPECT_EQ(Window().ProgramFileList()[1], (TProgramFile{app, 0x9000}));
    // Removing boot.mot moves app.bin up to row 0, so the second removal takes app.bin and leaves
    // data.mot alone, a single file without an address.
    Window().FileListView->SetCurrentRow(0);
    Window().FileListView->RemoveButton->click();
    EXPECT_EQ(Window().ProgramFileList().size(), 2u);
    Window().FileListView->SetCurrentRow(0);
    Window().FileListView->RemoveButton->click();
    EXPECT_TRUE(Window().ProgramFileList().empty());
    EXPECT_EQ(State->TargetFileName, data);
    // A single file is shown with its full native path; only a list is shown as bare names joined
    // by plus signs.
    EXPECT_EQ(Window().edtTargetFileName->text(), QDir::toNativeSeparators(data));
    EXPECT_TRUE(Window().edtTargetFileName->toolTip().isEmpty());
    EXPECT_TRUE(Window().close());
    EXPECT_TRUE(ReadIni().contains(("\r\nsetTargetS=" + data + "\r\n").toUtf8())) << ReadIni().constData();
    EXPECT_EQ(SavedTail(), QStringList{"setFiles="});

    // すべて削除 leaves no file at all.
    CloseWindowWithoutSaving();
    ShowWindow();
    // The restored single file counts as the first entry, so adding one more gives a list of two.
    Window().AddFiles({boot});
    EXPECT_EQ(Window().ProgramFileList().size(), 2u);
    Window().FileListView->ClearButton->click();
    EXPECT_TRUE(Window().ProgramFileList().empty());
    EXPECT_TRUE(State->TargetFileName.isEmpty());
    EXPECT_EQ(Window().FileListView->List->topLevelItemCount(), 0);
}

TEST(FileListText, ReadsBackWhatItWritesAndNothingElse)
{
    // The names contain a percent sign and a bar, the escape character and the separator of the
    // text form. Both must be escaped, so three files give exactly two bars in the text.
    const TProgramFiles files{{"C:\\fw\\boot 100%.mot", std::nullopt}, {"/odd|name/app.bin", 0x8000}, {"x.mot", std::nullopt}};
    const QString text = FileListText(files);
    EXPECT_EQ(text.count('|'), 2) << text.toStdString();
    EXPECT_EQ(FileListFromText(text), files);
    // One file with an address is still a list, because the address would be lost in setTargetS;
    // one file without an address is refused below.
    EXPECT_EQ(FileListFromText("a.bin@1000"), (TProgramFiles{{"a.bin", 0x1000}}));

    // In turn: nothing, one file without an address, an empty entry at the end and at the start, a
    // percent escape that is not hexadecimal, one cut short, and an address too large for 32 bits.
    for (const char* bad : {"", "a.mot", "a.mot|", "|a.mot", "a.mot|b%zz.mot", "a.mot|b%7", "a.mot|b.bin@123456789"})
        EXPECT_EQ(FileListFromText(QString::fromUtf8(bad)), std::nullopt) << bad;
}

// A list that does not read is none: the file of setTargetS is the file, and nothing else of
// main.ini is lost.
TEST_F(FilesWindow, AFileListThatDoesNotReadIsNoneAndLosesNoOtherKey)
{
    const QString boot = Program("boot.mot", 0, 0x100);
    // A lone file without an address, a broken escape, empty entries and an address above 32 bits
    // all have to fall back to setTargetS.
    for (const QString& value : {boot, boot + "|%zz", QString("|"), boot + "|b.bin@1FFFFFFFF"}) {
        SCOPED_TRACE(value.toStdString());
        // The extra key and the Keep section are there to show that a save rewrites the window's
        // own keys and carries the others over.
        WriteIni(("[Main]\r\nsetTargetS=" + boot + "\r\nsetFiles=" + value + "\r\nextra=1\r\n[Keep]\r\nx=1\r\n").toUtf8());
        ShowWindow();
        EXPECT_TRUE(Window().ProgramFileList().empty());
        EXPECT_EQ(State->TargetFileName, boot);
        EXPECT_EQ(Rows(Window()), QStringList{"boot.mot|0x000000 - 0x0000FF|"});
        EXPECT_TRUE(Window().close());
        const QByteArray saved = ReadIni();
        EXPECT_TRUE(saved.contains(("setTargetS=" + boot + "\r\n").toUtf8())) << saved.constData();
        EXPECT_TRUE(saved.contains("\r\nsetFiles=\r\nextra=1\r\n")) << saved.constData();
        EXPECT_TRUE(saved.endsWith("[Keep]\r\nx=1\r\n\r\n")) << saved.constData();
        // Without this the next round would reuse the existing form, which has already read the
        // previous main.ini.
        CloseWindowWithoutSaving();
    }
}

TEST_F(FilesWindow, TheSerialDialogTakesOnlyAChoiceThatReads)
{
    const QString counter = Write("counter.txt", "70000\r\n");
    // Nothing creates this file, so the dialog must ask for a start number before it accepts the
    // path.
    const QString missing = Config.path() + "/files/new-counter.txt";
    ShowWindow();
    // Each row breaks one rule, and the expected message names it. For example, 4 bytes at
    // FFFFFFFE would run past FFFFFFFF, dec:4 ends at 9999, and the counter's 70000 is above the
    // 65535 that u16be can hold.
    const struct {
        const char* address;
        const char* format;
        QString file;
        const char* start;
        QString error;
    } refused[] = {
        {"7FFG0", "u32le", counter, "", "アドレスは 0 から FFFFFFFF の16進数で入力してください(7FFG0)"},
        {"", "u32le", counter, "", "アドレスは 0 から FFFFFFFF の16進数で入力してください()"},
        {"100000000", "u32le", counter, "", "アドレスは 0 から FFFFFFFF の16進数で入力してください(100000000)"},
        {"FFFFFFFE", "u32le", counter, "", "シリアル番号がアドレス空間の終わりを越えます(0xFFFFFFFE: 4 バイト)"},
        {"7FFF0", "u24le", counter, "", "シリアル番号の形式が不明です(u24le: u16le, u16be, u32le, u32be, dec:N, hex:N)"},
        {"7FFF0", "dec:20", counter, "", "シリアル番号の桁数は 1 から 19 です(dec:20)"},
        {"7FFF0", "hex:0", counter, "", "シリアル番号の桁数は 1 から 16 です(hex:0)"},
        {"7FFF0", "u32le", "", "", "カウンタファイルを指定してください"},
        {"7FFF0", "u32le", missing, "", "カウンタファイルがありません。新しいファイルの開始番号を入力してください"},
        {"7FFF0", "dec:4", missing, "10000", "開始番号は 0 から 9999 の10進数で入力してください(10000)"},
        {"7FFF0", "u32le", missing, "-1", "開始番号は 0 から 4294967295 の10進数で入力してください(-1)"},
        {"7FFF0", "u16be", counter, "", "次の番号 70000 は形式 u16be に収まりません"},
    };
    QStringList errors;
    QStringList next;
    bool stayedOpen = true;
    const auto seen = OnNextDialog<TSerialDialog>([&](TSerialDialog& dialog) {
        dialog.OnBox->setChecked(true);
        for (const auto& c : refused) {
            dialog.AddressEdit->setText(c.address);
            dialog.FormatBox->setCurrentText(c.format);
            dialog.CounterEdit->setText(c.file);
            dialog.StartEdit->setText(c.start);
            // A refused choice must leave the dialog open with its error visible; the loop relies
            // on that to try the next row in the same dialog.
            dialog.Buttons->button(QDialogButtonBox::Ok)->click();
            stayedOpen = stayedOpen && dialog.isVisible() && dialog.ErrorLabel->isVisible();
            errors << dialog.ErrorLabel->text();
            next << dialog.NextLabel->text();
        }
        // Cancel ends the dialog's event loop, which lets the trigger() below return.
        dialog.Buttons->button(QDialogButtonBox::Cancel)->click();
    });
    Window().SerialItem->trigger();
    // Checked first because stayedOpen starts as true and the lists stay empty if the dialog never
    // appeared; the indexing further down needs them filled.
    ASSERT_TRUE(*seen);
    EXPECT_TRUE(stayedOpen);
    QStringList expected;
    for (const auto& c : refused)
        expected << c.error;
    EXPECT_EQ(errors, expected);
    // The next number beside: the counter's, or the start of a file yet to be made.
    EXPECT_EQ(next[0], "70000");
    // Row 8 has a missing file and no start number, row 9 the same file with a start. The start is
    // shown even though 10000 is too large for dec:4.
    EXPECT_EQ(next[8], "ファイルがありません");
    EXPECT_EQ(next[9], "10000 (新しいファイル)");
    // The box was ticked in the dialog, but Cancel must not carry that over to the window.
    EXPECT_FALSE(Window().SerialSetting().On);
}

TEST_F(FilesWindow, TheSerialNumberSurvivesARestartAndOffKeepsItsCounter)
{
    const QString counter = Write("counter.txt", "1041\r\n");
    ShowWindow();
    EXPECT_EQ(Window().SerialItem->toolTip(), "シリアル番号を書き込みません");
    QString shown;
    const auto seen = OnNextDialog<TSerialDialog>([&](TSerialDialog& dialog) {
        EXPECT_FALSE(dialog.AddressEdit->isEnabled());
        dialog.OnBox->setChecked(true);
        // Address and format are typed in unusual spellings on purpose: they come back as 0x07FFF0
        // and dec:8 in the tool tip and in main.ini.
        dialog.AddressEdit->setText("0x7fff0");
        dialog.FormatBox->setCurrentText("DEC:8");
        dialog.CounterEdit->setText(QDir::toNativeSeparators(counter));
        // Read before OK is clicked, so the label has to follow the edits as they are made.
        shown = dialog.NextLabel->text();
        dialog.Buttons->button(QDialogButtonBox::Ok)->click();
    });
    Window().SerialItem->trigger();
    ASSERT_TRUE(*seen);
    EXPECT_EQ(shown, "1041");
    const TSerialSettings settings{{0x7FFF0, {TSerialEncoding::Decimal, 8}}, counter, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(Window().SerialSetting().Settings(), settings);
    EXPECT_EQ(Window().SerialItem->toolTip(), "0x07FFF0 に dec:8、カウンタファイル " + QDir::toNativeSeparators(counter));
    EXPECT_TRUE(Window().close());
    // The counter path is saved with forward slashes although it was typed in native form, and no
    // setSerialStart line is written when no start was given.
    EXPECT_EQ(SavedTail(), QStringList({"setSerial=0x07FFF0:dec:8", "setSerialFile=" + counter}));

    // Restored, and offered again by the dialog; off keeps the counter file for the next time.
    CloseWindowWithoutSaving();
    ShowWindow();
    EXPECT_EQ(Window().SerialSetting().Settings(), settings);
    const auto again = OnNextDialog<TSerialDialog>([&](TSerialDialog& dialog) {
        shown = dialog.AddressEdit->text() + " " + dialog.FormatBox->currentText() + " " + dialog.CounterEdit->text();
        dialog.OnBox->setChecked(false);
        // With the number off, the start is still kept and saved, as the counter path is, while
        // setSerial itself is written empty.
        dialog.StartEdit->setText("5");
        dialog.Buttons->button(QDialogButtonBox::Ok)->click();
    });
    Window().SerialItem->trigger();
    ASSERT_TRUE(*again);
    EXPECT_EQ(shown, "07FFF0 dec:8 " + QDir::toNativeSeparators(counter));
    EXPECT_EQ(Window().SerialSetting().Settings(), std::nullopt);
    EXPECT_TRUE(Window().close());
    EXPECT_EQ(SavedTail(), QStringList({"setSerial=", "setSerialFile=" + counter, "setSerialStart=5"}));
}

// Serial keys that do not read are off, and nothing else of main.ini is lost.
TEST_F(FilesWindow, ASerialNumberThatDoesNotReadIsOffAndLosesNoOtherKey)
{
    const QString counter = Write("counter.txt", "7\r\n");
    // Only the first case is complete and valid. The others have an unreadable placement, an
    // unknown format, 20 digits where 19 is the limit, no counter file, a start that is not a
    // number, and a start one above the u16le maximum of 65535.
    const struct {
        QString lines;
        bool on;
    } cases[] = {
        {"setSerial=7FFF0:u32le\r\nsetSerialFile=" + counter + "\r\n", true},
        {"setSerial=bogus\r\nsetSerialFile=" + counter + "\r\n", false},
        {"setSerial=7FFF0:u24le\r\nsetSerialFile=" + counter + "\r\n", false},
        {"setSerial=7FFF0:dec:20\r\nsetSerialFile=" + counter + "\r\n", false},
        {"setSerial=7FFF0:u32le\r\n", false},
        {"setSerial=7FFF0:u32le\r\nsetSerialFile=" + counter + "\r\nsetSerialStart=12x\r\n", false},
        {"setSerial=7FFF0:u16le\r\nsetSerialFile=" + counter + "\r\nsetSerialStart=65536\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.toStdString());
        WriteIni(("[Main]\r\nsetCOMSpeedIndex=3\r\n" + c.lines + "extra=1\r\n[Keep]\r\nx=1\r\n").toUtf8());
        ShowWindow();
        EXPECT_EQ(Window().SerialSetting().On, c.on);
        EXPECT_EQ(Window().SerialSetting().Settings().has_value(), c.on);
        EXPECT_TRUE(Window().close());
        const QByteArray saved = ReadIni();
        // A valid setting is written back in its normal spelling, 7FFF0 becoming 0x07FFF0, and an
        // unreadable one as an empty value. Either way it must directly follow the untouched speed
        // key.
        EXPECT_TRUE(saved.contains("[Main]\r\nsetCOMSpeedIndex=3\r\nsetSerial=" + QByteArray(c.on ? "0x07FFF0:u32le" : "") + "\r\n"))
            << saved.constData();
        EXPECT_TRUE(saved.contains("\r\nextra=1\r\n")) << saved.constData();
        EXPECT_TRUE(saved.endsWith("[Keep]\r\nx=1\r\n\r\n")) << saved.constData();
        CloseWindowWithoutSaving();
    }
}

} // namespace
