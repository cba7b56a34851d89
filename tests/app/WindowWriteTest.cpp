// A complete write started from the window's button against the simulated board.

#include "sim/SimBoard.h"
#include "app/MemoryMap.h"
#include "app/SerialDialog.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SRecordText.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Collects the text of the log rows without their first 11 characters, so expectations can name
// whole messages. mid(11) gives an empty string for a row that is no longer than that, so a short
// row still counts as a line.
QStringList LogLines(const TForm1& form)
{
    QStringList lines;
    for (int i = 0; i < form.lstbxLog->count(); ++i)
        lines << form.lstbxLog->item(i)->text().mid(11);
    return lines;
}

// Writes a small S-record program: one S1 record with 16 bytes of 0x5A at 0x200, then the S9 end
// record. It returns the path it was given, so the call can stand directly inside DropFiles; the
// QFile closes on return, before the window reads the file. The open is checked with EXPECT
// because gtest's ASSERT macros need a function returning void.
QString WriteProgram(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write((SRecordLine(1, 0x200, std::vector<std::uint8_t>(16, 0x5A)) + "\r\nS9030000FC\r\n").c_str());
    return path;
}

// Turns the text of a sequence into the parsed form that the window holds, so the wiring test
// compares sequences rather than spelling. A text that does not parse fails the test and is
// printed, but the caller still gets a sequence back.
TLineSequence Sequence(const char* text)
{
    TLineSequence sequence;
    EXPECT_TRUE(ParseOptionalSequence(QString::fromLatin1(text), sequence, nullptr)) << text;
    return sequence;
}

// The click at the button returns only after the whole write has run, so everything that must be
// seen during the write is gathered by a timer that fires inside the write's own waits. The
// results after the click are then checked in three places: the log, the controls and the
// simulated flash.
TEST_F(WindowFixture, WriteFromTheButtonRunsToTheEndWithTheControlsLocked)
{
    TSimOptions options;
    options.ModelRow = 1;
    options.RegisterComName = true;
    TSimBoard board(options);
    QString error;
    ASSERT_TRUE(board.Start(&error)) << error.toStdString();

    // Each byte is i * 7 + 1 modulo 256: index 36 gives 253 and index 37 gives 4. As 7 is odd, 256
    // neighbouring bytes all differ, so records swapped or shifted within such a stretch show up
    // in the comparison with the flash.
    std::vector<std::uint8_t> data(0x300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::string text;
    // 0x300 bytes make 24 records of 32 bytes. The size has to stay a multiple of 32, since at +
    // 32 is used as the end of the slice without a bound check.
    for (std::size_t at = 0; at < data.size(); at += 32)
        text += SRecordLine(3, static_cast<std::uint32_t>(at),
                            {data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + 32)}) +
                "\r\n";
    // S7 is the end record that belongs to S3 data with its 32-bit addresses. Its checksum is the
    // complement of the count byte 05 plus four zero address bytes: FF - 05 = FA.
    text += "S70500000000FA\r\n";
    const QString program = MakeFile("prog.mot");
    {
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    const QString next = MakeFile("next.mot");

    ShowWindow();
    TForm1& form = Window();
    ChooseBoard(1, board.ComName(), 7);  // 125000 bit/s
    form.DropFiles({program});

    // Watches the write from inside its waits: the controls, a close request, a dropped file.
    int busyTicks = 0;
    // Sticky: one tick that finds a control enabled during the write leaves it true to the end.
    bool everUnlockedWhileBusy = false;
    // Empty until the first busy tick, which makes it the mark that the close request and the drop
    // have been made.
    std::shared_ptr<TSeenBox> refusal;
    QTimer watch;
    watch.setInterval(20);
    // The lambda holds the locals by reference. The timer is declared after the counters it
    // changes, so it is destroyed before them.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!State->Busy)
            return;
        ++busyTicks;
        for (QWidget* control : {static_cast<QWidget*>(form.cbbxType), static_cast<QWidget*>(form.cbbxCOMPort),
                                 static_cast<QWidget*>(form.cbbxCOMSpeed), static_cast<QWidget*>(form.btnOpen),
                                 static_cast<QWidget*>(form.btnWriteFlash)})
            everUnlockedWhileBusy = everUnlockedWhileBusy || control->isEnabled();
        // The menu entry is a QAction and not a QWidget, so it cannot join the list above.
        everUnlockedWhileBusy = everUnlockedWhileBusy || form.EraseItem->isEnabled();
        // The answer is armed before close(), because close() puts up the box that it answers.
        // Setting refusal first also keeps a tick that arrives while the box is open from asking
        // to close a second time.
        if (!refusal) {
            refusal = AnswerNextBox();
            EXPECT_FALSE(form.close());
            form.DropFiles({next});
        }
    });
    watch.start();
    QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
    watch.stop();

    QStringList log;
    for (int i = 0; i < form.lstbxLog->count(); ++i)
        log << form.lstbxLog->item(i)->text().mid(11);
    // Must stop the test here: first() and last() below need a list with at least one line.
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), "ビットレート合わせ込み開始");
    EXPECT_TRUE(log.contains("新ビットレート応答OK")) << ::testing::PrintToString(log);
    // The menu's choice: the sum check follows the end of the write.
    EXPECT_EQ(log.mid(log.size() - 2, 1), QStringList{"書き込み完了(prog.mot)"});
    EXPECT_TRUE(log.last().startsWith("ベリファイ完了(サム ")) << ::testing::PrintToString(log);
    EXPECT_EQ(form.lstbxLog->currentRow(), form.lstbxLog->count() - 1);
    EXPECT_EQ(form.prgbWritePhase->value(), 1000);
    EXPECT_TRUE(form.stbMainPanel1->text().isEmpty());

    // Without a busy tick the next expectation would pass with nothing having been looked at.
    EXPECT_GT(busyTicks, 0);
    EXPECT_FALSE(everUnlockedWhileBusy);
    EXPECT_TRUE(form.btnWriteFlash->isEnabled() && form.cbbxType->isEnabled() && form.btnOpen->isEnabled() &&
                form.cbbxCOMPort->isEnabled() && form.cbbxCOMSpeed->isEnabled());
    // Stops before refusal is dereferenced; it is still empty if no tick fell into the write.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->Text, "書き込み中は終了できません");
    EXPECT_TRUE(form.isVisible());

    // The running write kept its file; the dropped one waits for the next write.
    ASSERT_TRUE(board.WaitFinished(2000));
    EXPECT_TRUE(board.WriteCompleted());
    const std::vector<std::uint8_t> flash = board.Flash();
    // Compares the first 0x300 bytes only, the length of data; the rest of the flash is not looked
    // at.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));
    EXPECT_EQ(State->TargetFileName, next);
    // The same call that was refused during the write succeeds now that it has ended.
    EXPECT_TRUE(form.close());
}

// Triggers the erase twice, first cancelled and then confirmed. The board carries a fault, so the
// confirmed run is expected to end in the blank check error; the controls must come back after
// this failure just as after a success.
TEST_F(WindowFixture, EraseAsksFirstThenRunsWithTheChosenBoard)
{
    TSimOptions options;
    options.ModelRow = 2;
    options.RegisterComName = true;
    options.Faults.StaleByte = 0x100;
    TSimBoard board(options);
    QString error;
    ASSERT_TRUE(board.Start(&error)) << error.toStdString();
    ShowWindow();
    TForm1& form = Window();
    ChooseBoard(2, board.ComName(), 8);  // 250000 bit/s

    // Cancelled: nothing reaches the board.
    const auto cancelled = AnswerNextBox(QMessageBox::Cancel);
    form.EraseItem->trigger();
    EXPECT_TRUE(cancelled->Seen);
    EXPECT_EQ(cancelled->Text, "ボードのフラッシュメモリを消去します。よろしいですか？");
    EXPECT_EQ(cancelled->Pos, form.MessageAnchor());
    EXPECT_EQ(form.lstbxLog->count(), 0);

    // Turns true once a busy tick finds both the button and the menu entry disabled. It stays
    // false if no tick falls into the erase, so the expectation below also proves that the timer
    // ran.
    bool lockedWhileBusy = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (State->Busy)
            lockedWhileBusy = lockedWhileBusy || (!form.btnWriteFlash->isEnabled() && !form.EraseItem->isEnabled());
    });
    watch.start();
    const auto confirmed = AnswerNextBox(QMessageBox::Ok);
    form.EraseItem->trigger();
    watch.stop();
    EXPECT_TRUE(confirmed->Seen);
    // With an empty list the index below would be -1 and item() would return null.
    ASSERT_GT(form.lstbxLog->count(), 0);
    EXPECT_EQ(form.lstbxLog->item(form.lstbxLog->count() - 1)->text().mid(11), "消去失敗 - ブランクチェックエラー");
    EXPECT_TRUE(lockedWhileBusy);
    EXPECT_TRUE(form.btnWriteFlash->isEnabled() && form.EraseItem->isEnabled());
    EXPECT_EQ(State->CpuId, 0x300);  // the chosen model's device
}

// A board of another model than the chosen one: the window offers the board's model. キャンセル
// changes nothing; OK writes with it, and main.ini keeps it.
TEST_F(WindowFixture, AWrongModelOffersTheBoardsOwnAndWritesWithIt)
{
    TSimOptions options;
    options.ModelRow = 2;
    TSimBoard& board = StartBoard(options);
    const QString program = MakeFile("prog.mot");
    {
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((SRecordLine(1, 0x200, std::vector<std::uint8_t>(16, 0x5A)) + "\r\nS9030000FC\r\n").c_str());
    }
    ShowWindow();
    TForm1& form = Window();
    // Row 0 is chosen on purpose while the board is row 2.
    ChooseBoard(0, board.ComName(), 7);  // 125000 bit/s
    form.DropFiles({program});

    // Reads the list anew at each call, since the timer below has to see lines that appear while
    // the click is still running.
    const auto log = [&form] {
        QStringList lines;
        for (int i = 0; i < form.lstbxLog->count(); ++i)
            lines << form.lstbxLog->item(i)->text().mid(11);
        return lines;
    };
    // The question comes once the failed write has ended; it is answered as soon as it is up.
    const auto writeAnswering = [&](QMessageBox::StandardButton answer) {
        std::shared_ptr<TSeenBox> seen;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!seen && !State->Busy && log().contains("デバイス確認失敗(R5F61654)"))
                seen = AnswerNextBox(answer);
        });
        watch.start();
        QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
        watch.stop();
        return seen;
    };

    const auto cancelled = writeAnswering(QMessageBox::Cancel);
    ASSERT_TRUE(cancelled && cancelled->Seen) << ::testing::PrintToString(log());
    EXPECT_EQ(cancelled->Text, "機種を VR-71C に切り替えて書き込みますか？");
    EXPECT_EQ(cancelled->Default, QMessageBox::Cancel);
    // The hint naming the connected model comes first and the failure closes the log.
    EXPECT_EQ(log().mid(log().size() - 2), (QStringList{"  接続されたボードは VR-71C です(機種選択を確認してください)",
                                                        "デバイス確認失敗(R5F61654)"}));
    EXPECT_EQ(form.cbbxType->currentIndex(), 0);
    // The refused model must leave the simulated board running, because the second write below
    // uses the same one.
    EXPECT_FALSE(board.Finished());

    // Needed for the timer as well as for the count below: the failure line left by the cancelled
    // run would let the timer arm its answer before this run has failed.
    form.lstbxLog->clear();
    const auto accepted = writeAnswering(QMessageBox::Ok);
    ASSERT_TRUE(accepted && accepted->Seen);
    EXPECT_EQ(form.cbbxType->currentIndex(), 2);
    // This log covers one click but two runs: the attempt with the wrong model and the write after
    // OK.
    const QStringList lines = log();
    // The board never saw a reset: both writes go on from its inquiry state.
    EXPECT_EQ(lines.count("ビットレート合わせ込み済み"), 2) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines.last().startsWith("ベリファイ完了(サム ")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(board.WriteCompleted());
    EXPECT_EQ(board.Flash()[0x200], 0x5A);
    EXPECT_TRUE(form.close());
    // The line ends on both sides make this match the whole entry, so a value such as 20 would not
    // pass.
    EXPECT_TRUE(ReadIni().contains("\r\nsetTypeIndex=2\r\n")) << ReadIni().constData();

    // The next start shows the saved model.
    CloseWindowWithoutSaving();
    ShowWindow();
    // Window() is called again because form refers to the window that was closed above.
    EXPECT_EQ(Window().cbbxType->currentIndex(), 2);
}

// The menu's wiring goes to the engine as each write and erase starts. The simulated board's
// pseudo-terminal has no modem lines, so a wiring ends the run before a byte is sent.
TEST_F(WindowFixture, TheChosenWiringReachesTheEngineAtEachWriteAndErase)
{
    // The cases below rely on the port refusing the modem lines, so they have no meaning where the
    // line supports them.
    if (!TSimBoard::SharedAcrossProcesses(TSimOptions{}))
        GTEST_SKIP() << "the in-process line has modem lines";
    TSimOptions options;
    options.ModelRow = 2;
    TSimBoard& board = StartBoard(options);
    ShowWindow();
    TForm1& form = Window();
    ChooseBoard(2, board.ComName(), 7);  // 125000 bit/s
    form.DropFiles({WriteProgram(MakeFile("prog.mot"))});
    const QString refusal = "DTR/RTS信号を制御できません(" + board.ComName() + ")";

    // One row is one run. For wirings 1 and 2 the two texts are what the preset must produce; for
    // 3 they are typed into the dialog. The first row picks wiring 1 and two retries, clicks
    // write, and expects both sequences and Retries == 2 in the form.
    const struct {
        int wiring;
        const char* before;  // the custom pair; the preset's for the others
        const char* after;
        int retries;         // chosen in the menu
        bool erase;
        int engineRetries;
    } cases[] = {
        {1, "rts=1,dtr=1,wait=20,dtr=0,wait=100", "rts=0,dtr=1,wait=20,dtr=0", 2, false, 2},
        {2, "dtr=1,rts=1,wait=20,rts=0,wait=100", "dtr=0,rts=1,wait=20,rts=0", 3, true, 3},
        {3, "dtr=1,wait=10,dtr=0", "rts=0", 1, false, 1},
        // Without a before-sequence nothing resets the board: the retries stay in the menu only.
        {3, "", "rts=0", 1, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " | " + c.after + (c.erase ? " erase" : " write"));
        // The log is compared as a whole below, so lines from the case before must go.
        form.lstbxLog->clear();
        if (c.wiring == 3) {
            // Only wiring 3 opens a dialog. Its handler is registered before the trigger, fills in
            // both fields and accepts; *seen then tells whether the dialog came up.
            const auto seen = OnNextDialog<TWiringDialog>([&](TWiringDialog& dialog) {
                dialog.BeforeEdit->setText(QString::fromLatin1(c.before));
                dialog.AfterEdit->setText(QString::fromLatin1(c.after));
                dialog.accept();
            });
            form.WiringItems[3]->trigger();
            ASSERT_TRUE(*seen);
        } else {
            form.WiringItems[static_cast<std::size_t>(c.wiring)]->trigger();
        }
        form.RetriesItems[static_cast<std::size_t>(c.retries)]->trigger();
        if (c.erase) {
            const auto confirmed = AnswerNextBox(QMessageBox::Ok);
            form.EraseItem->trigger();
            EXPECT_TRUE(confirmed->Seen);
        } else {
            QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
        }
        // Checked after the run, because the form takes over the menu's choice when a write or
        // erase starts.
        EXPECT_EQ(form.Before, Sequence(c.before));
        EXPECT_EQ(form.After, Sequence(c.after));
        EXPECT_EQ(form.Retries, c.engineRetries);
        // Joining the lines makes this an exact match: the refusal must be the only line in the
        // log.
        EXPECT_EQ(LogLines(form).join('\n'), refusal);
        EXPECT_FALSE(board.Heard());
    }

    // And none takes them away again: the write reaches the board.
    form.lstbxLog->clear();
    // The last case left one retry chosen in the menu. Retries must still reach the engine as 0,
    // since wiring 0 has no before-sequence.
    form.WiringItems[0]->trigger();
    QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
    EXPECT_TRUE(form.Before.empty() && form.After.empty());
    EXPECT_EQ(form.Retries, 0);
    const QStringList lines = LogLines(form);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "ビットレート合わせ込み開始");
    EXPECT_TRUE(lines.last().startsWith("ベリファイ完了(サム ")) << ::testing::PrintToString(lines);
}

// The list and the serial number go to the engine as each write starts: both files and the
// number end up in the board, and the counter moves on. A single file and no number after them
// leave nothing behind.
TEST_F(WindowFixture, TheFilesAndTheSerialNumberReachTheEngineAtEachWrite)
{
    TSimOptions options;
    options.ModelRow = 2;
    TSimBoard& board = StartBoard(options);
    // The three pieces lie apart, at 0x200, 0x1000 and 0x2000, so each can be checked in the flash
    // without another one covering it.
    const QString boot = WriteProgram(MakeFile("boot.mot"));
    const QString app = MakeFile("app.mot");
    {
        QFile file(app);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((SRecordLine(2, 0x1000, std::vector<std::uint8_t>(16, 0xA5)) + "\r\nS804000000FB\r\n").c_str());
    }
    const QString counter = MakeFile("counter.txt");
    {
        QFile file(counter);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("41\n");
    }
    ShowWindow();
    TForm1& form = Window();
    ChooseBoard(2, board.ComName(), 7);  // 125000 bit/s
    form.DropFiles({boot, app});
    // Runs while the dialog opened by the trigger below is up. The address is typed without a
    // prefix and read as hexadecimal: "2000" shows up as 0x002000 in the memory map.
    const auto chosen = OnNextDialog<TSerialDialog>([&](TSerialDialog& dialog) {
        dialog.OnBox->setChecked(true);
        dialog.AddressEdit->setText("2000");
        dialog.FormatBox->setCurrentText("dec:4");
        dialog.CounterEdit->setText(counter);
        dialog.accept();
    });
    form.SerialItem->trigger();
    ASSERT_TRUE(*chosen);
    // The plan shows where the number goes before anything is written.
    ASSERT_TRUE(form.MemoryMap->Model().Serial());
    EXPECT_TRUE(form.MemoryMap->CellText(form.MemoryMap->Model().CellAt(0x2000)).endsWith("シリアル番号: 0x002000 (dec:4)"));

    QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
    // Both files are expected in the order of the drop.
    EXPECT_EQ(form.Files, (TProgramFiles{{boot, std::nullopt}, {app, std::nullopt}}));
    const TSerialSettings serial{{0x2000, {TSerialEncoding::Decimal, 4}}, counter, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(form.Serial, serial);
    const QStringList lines = LogLines(form);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith("ベリファイ完了(サム ")) << ::testing::PrintToString(lines);
    ASSERT_TRUE(board.WaitFinished(2000));
    const std::vector<std::uint8_t> flash = board.Flash();
    EXPECT_EQ(flash[0x200], 0x5A);
    EXPECT_EQ(flash[0x1000], 0xA5);
    // The counter file held 41, and dec:4 turns it into four ASCII digits padded with zeros:
    // "0041". The board gets the number read before the step, and 42 is left in the file for the
    // next write.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(flash.data()) + 0x2000, 4), "0041");
    QFile next(counter);
    ASSERT_TRUE(next.open(QIODevice::ReadOnly));
    EXPECT_EQ(next.readAll().trimmed(), "42");
    next.close();

    // The single file and no number.
    form.DropFiles({app});
    const auto off = OnNextDialog<TSerialDialog>([](TSerialDialog& dialog) {
        dialog.OnBox->setChecked(false);
        dialog.accept();
    });
    form.SerialItem->trigger();
    ASSERT_TRUE(*off);
    // Files and Serial are refreshed as the write starts, so the click is needed before they are
    // checked. The outcome of this second write is not examined.
    QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
    EXPECT_TRUE(form.Files.empty());
    EXPECT_EQ(form.Serial, std::nullopt);
}

// The engine checks the file before it opens the port: a file that cannot be written ends with
// the loader's line, and the board hears nothing.
TEST_F(WindowFixture, AFileThatDoesNotLoadEndsBeforeThePortOpens)
{
    TSimOptions options;
    options.ModelRow = 2;
    TSimBoard& board = StartBoard(options);
    ShowWindow();
    TForm1& form = Window();
    ChooseBoard(2, board.ComName(), 7);  // 125000 bit/s
    // In badsum.mot the count 13 and the data 00 to 0F add up to 8B, so the checksum would have to
    // be 74 and not 00. The record in past.mot is valid, but its 16 bytes start at 0x080000, right
    // behind the last flash address 0x07FFFF.
    const struct {
        const char* name;
        QByteArray content;
        const char* last;
    } cases[] = {
        {"empty.mot", "", "ファイル形式が不明です(empty.mot)"},
        {"noise.mot", QByteArray("\x93\x01zq\r\n#!\xff\r\n"), "ファイル形式が不明です(noise.mot)"},
        {"badsum.mot", "S1130000000102030405060708090A0B0C0D0E0F00\r\nS9030000FC\r\n", "    (badsum.mot: 1 行目)"},
        {"past.mot", "S2140800000102030405060708090A0B0C0D0E0F105B\r\nS804000000FB\r\n",
         "フラッシュの範囲外にデータがあります(past.mot: 0x080000 - 0x08000F)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = MakeFile(c.name);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.content);
        }
        form.DropFiles({path});
        // Cleared after the drop, so the lines read below come from the click alone.
        form.lstbxLog->clear();
        QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
        const QStringList lines = LogLines(form);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), QString::fromUtf8(c.last)) << ::testing::PrintToString(lines);
        // This line opens the talk with the board in a write that gets that far, so its absence
        // shows that the run ended earlier.
        EXPECT_FALSE(lines.contains("ビットレート合わせ込み開始")) << ::testing::PrintToString(lines);
        // The next case clicks the same button, so a failed load has to unlock it again.
        EXPECT_TRUE(form.btnWriteFlash->isEnabled());
    }
    EXPECT_FALSE(board.Heard());
}

// Data past the end of the flash: the window asks each time, and only a yes writes what lies
// inside. A no leaves the board untouched.
TEST_F(WindowFixture, DataOutsideTheFlashIsWrittenOnlyAtTheUsersWord)
{
    TSimOptions options;
    options.ModelRow = 2;
    TSimBoard& board = StartBoard(options);
    const QString program = MakeFile("cross.mot");
    {
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 32 bytes from 0x7FFF0 reach to 0x8000F: 16 lie inside the flash, which ends at 0x7FFFF,
        // and 16 lie outside, the range named in the log line below.
        file.write((SRecordLine(2, 0x7FFF0, std::vector<std::uint8_t>(32, 0x5A)) + "\r\nS804000000FB\r\n").c_str());
    }
    ShowWindow();
    TForm1& form = Window();
    ChooseBoard(2, board.ComName(), 7);  // 125000 bit/s
    form.DropFiles({program});

    const auto refused = AnswerNextBox(QMessageBox::Cancel);
    QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
    ASSERT_TRUE(refused->Seen);
    EXPECT_EQ(refused->Text, "フラッシュの範囲外のデータを除いて書き込みますか？");
    EXPECT_EQ(refused->Default, QMessageBox::Cancel);
    QStringList lines = LogLines(form);
    EXPECT_EQ(lines.last(), "フラッシュの範囲外にデータがあります(cross.mot: 0x080000 - 0x08000F)") << ::testing::PrintToString(lines);
    EXPECT_FALSE(board.Heard());

    // Without this the second run's lines would follow those of the refused one.
    form.lstbxLog->clear();
    const auto accepted = AnswerNextBox(QMessageBox::Ok);
    QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
    ASSERT_TRUE(accepted->Seen);
    lines = LogLines(form);
    EXPECT_TRUE(lines.last().startsWith("ベリファイ完了(サム ")) << ::testing::PrintToString(lines);
    // The last byte of the flash comes from the record that crosses the end, so the record was cut
    // at the border and not dropped as a whole.
    EXPECT_EQ(board.Flash()[0x7FFFF], 0x5A);
}

} // namespace
