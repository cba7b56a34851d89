// The "端末" tab: what a board sends, shown safely and in bounded batches; a typed line sent back;
// the text saved and cleared; the port watched alone, lost, and taken back by a write.

#include "app/Terminal.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SRecordText.h"

#ifndef _WIN32
#include "sim/LineSpeed.h"
#include "tests/serial/PtyPair.h"

#endif

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <thread>

namespace {

QStringList LogLines(const TForm1& form)
{
    QStringList lines;
    for (int i = 0; i < form.lstbxLog->count(); ++i)
        lines << form.lstbxLog->item(i)->text().mid(11);
    return lines;
}

// The tab's lines without their time stamps, which must each be there.
QStringList TerminalLines(const TForm1& form)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    const QString text = form.Terminal->View->toPlainText();
    if (text.isEmpty())
        return {};
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
        lines << line.mid(11);
    }
    return lines;
}

[[maybe_unused]] bool WaitFor(const std::function<bool()>& condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

#ifndef _WIN32

// Types the name into the file dialog as a user does (its selectFile leaves a focused name box
// alone) and presses its accept, which checks the name as it would for a user.
void TypeFileName(QFileDialog& dialog, const QString& path)
{
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) {
        ADD_FAILURE() << "the file dialog has no name box";
        dialog.reject();
        return;
    }
    name->setText(path);
    static_cast<QDialog&>(dialog).accept();
}

TEST_F(WindowFixture, TheTerminalShowsWhatTheBoardSendsAndSendsWhatIsTyped)
{
    TPtyPair board;
    const QString com = QStringLiteral("COM%1").arg(board.PortNo());
    ShowWindow();
    TForm1& form = Window();
    ChooseBoard(0, com, 0);
    TTerminal& terminal = *form.Terminal;
    EXPECT_EQ(terminal.RateBox->currentText(), "38400");
    EXPECT_FALSE(terminal.Input->isEnabled());
    EXPECT_TRUE(form.btnWriteFlash->toolTip().isEmpty());

    terminal.RateBox->setCurrentText("115200");
    QTest::mouseClick(terminal.ConnectButton, Qt::LeftButton);
    ASSERT_TRUE(terminal.Connected()) << TerminalLines(form).join('\n').toStdString();
    EXPECT_EQ(terminal.ConnectButton->text(), "切断");
    EXPECT_FALSE(terminal.RateBox->isEnabled());
    EXPECT_EQ(form.btnWriteFlash->toolTip(), "端末が接続中です。書き込みを始めると端末を切断します");
    EXPECT_EQ(LogLines(form).constLast(), "モニタ開始(115200bps)");
    // The box's rate reached the line.
    EXPECT_EQ(ReadLineSpeed(board.SlaveFd()), 115200u);

    // Each end of a line, control and broken bytes escaped, and a prompt that waits for input.
    board.Send(QByteArray("hello\r\nbin\x01\xff\x1b[2J\r\n") + "こんにちは\n\n" + "prompt> ");
    const QStringList expected = {"--- モニタ開始(115200bps) ---", "hello", "bin\\x01\\xFF\\x1B[2J", "こんにちは", "",
                                  "prompt> "};
    EXPECT_TRUE(WaitFor([&] { return terminal.View->blockCount() >= expected.size(); }));
    EXPECT_EQ(TerminalLines(form), expected);
    // The board's lines stay out of the log.
    EXPECT_EQ(LogLines(form).constLast(), "モニタ開始(115200bps)");

    terminal.Input->setText("run 温度");
    QTest::keyClick(terminal.Input, Qt::Key_Return);
    EXPECT_EQ(board.Receive(12), QByteArray("run 温度\r\n"));
    EXPECT_TRUE(terminal.Input->text().isEmpty());

    // 保存…: the text as shown, in UTF-8; a file that cannot be written says so and why.
    const QString saved = Config.path() + "/terminal.txt";
    const auto chosen = OnNextDialog<QFileDialog>([&](QFileDialog& dialog) {
        TypeFileName(dialog, saved);
    });
    QTest::mouseClick(terminal.SaveButton, Qt::LeftButton);
    ASSERT_TRUE(*chosen);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, (terminal.View->toPlainText() + "\n").toUtf8());
    EXPECT_TRUE(bytes.contains("] こんにちは\n")) << bytes.constData();
    file.close();
    QString error;
    EXPECT_FALSE(terminal.SaveTo(saved + "/inside", &error));
    EXPECT_TRUE(error.startsWith(saved + "/inside: ")) << error.toStdString();
    const QString blocked = MakeFile("notafolder") + "/terminal.txt";
    const auto refused = AnswerNextBox();
    const auto chosenAgain = OnNextDialog<QFileDialog>([&](QFileDialog& dialog) {
        TypeFileName(dialog, blocked);
    });
    QTest::mouseClick(terminal.SaveButton, Qt::LeftButton);
    ASSERT_TRUE(*chosenAgain);
    EXPECT_TRUE(WaitFor([&] { return refused->Seen; }));
    EXPECT_EQ(refused->Icon, QMessageBox::Critical);
    EXPECT_TRUE(refused->Text.startsWith("端末の内容を保存できませんでした\n" + blocked + ": ")) << refused->Text.toStdString();

    QTest::mouseClick(terminal.ClearButton, Qt::LeftButton);
    EXPECT_TRUE(terminal.View->toPlainText().isEmpty());

    // 切断 closes the port; 接続 opens it again, until the board goes away.
    QTest::mouseClick(terminal.ConnectButton, Qt::LeftButton);
    EXPECT_FALSE(terminal.Connected());
    EXPECT_EQ(terminal.ConnectButton->text(), "接続");
    EXPECT_TRUE(form.btnWriteFlash->toolTip().isEmpty());
    EXPECT_EQ(LogLines(form).constLast(), "モニタ終了");
    EXPECT_EQ(TerminalLines(form), QStringList{"--- モニタ終了 ---"});
    QTest::mouseClick(terminal.ConnectButton, Qt::LeftButton);
    ASSERT_TRUE(terminal.Connected());
    board.HangUp();
    EXPECT_TRUE(WaitFor([&] { return !terminal.Connected(); }));
    EXPECT_EQ(terminal.ConnectButton->text(), "接続");
    EXPECT_EQ(LogLines(form).constLast(), "通信ポートが切断されました(" + com + ")");
    EXPECT_EQ(TerminalLines(form).constLast(), "--- 通信ポートが切断されました(" + com + ") ---");
}

TEST_F(WindowFixture, ABoardThatNeverPausesKeepsTheTerminalBoundedAndDrawnInBatches)
{
    TPtyPair board;
    ShowWindow();
    TForm1& form = Window();
    ChooseBoard(0, QStringLiteral("COM%1").arg(board.PortNo()), 0);
    TTerminal& terminal = *form.Terminal;
    terminal.RateBox->setCurrentText("921600");
    QTest::mouseClick(terminal.ConnectButton, Qt::LeftButton);
    ASSERT_TRUE(terminal.Connected());
    int changes = 0;
    QObject::connect(terminal.View->document(), &QTextDocument::contentsChanged, [&] { ++changes; });

    constexpr int kLines = 30000;
    std::thread sender([&] {
        QByteArray bytes;
        for (int i = 1; i <= kLines; ++i)
            bytes += QStringLiteral("line %1\n").arg(i, 5, 10, QLatin1Char('0')).toLatin1();
        board.Send(bytes);
    });
    const QString last = QStringLiteral("line %1").arg(kLines);
    const bool arrived = WaitFor([&] { return terminal.View->toPlainText().endsWith(last); }, 60000);
    sender.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(terminal.View->blockCount(), TTerminal::kMaxLines);
    EXPECT_EQ(TerminalLines(form).constFirst(), QStringLiteral("line %1").arg(kLines - TTerminal::kMaxLines + 1));
    // Drawn a batch at a time, not a line at a time.
    EXPECT_LT(changes, kLines / 10);
}

#endif

TEST_F(WindowFixture, AWriteTakesThePortFromTheTerminalAndHandsItBackWhenAsked)
{
    TSimOptions options;
    options.ModelRow = 1;
    options.Wiring = TBoardWiring::DtrReset;
    TSimBoard& board = StartBoard(options);
    const QString program = MakeFile("prog.mot");
    {
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((SRecordLine(1, 0x200, std::vector<std::uint8_t>(16, 0x5A)) + "\r\nS9030000FC\r\n").c_str());
    }
    ShowWindow();
    TForm1& form = Window();
    ChooseBoard(1, board.ComName(), 7);  // 125000 bit/s
    form.DropFiles({program});
    form.WiringItems[1]->trigger();
    TTerminal& terminal = *form.Terminal;

    terminal.RateBox->setCurrentText("57600");
    QTest::mouseClick(terminal.ConnectButton, Qt::LeftButton);
    ASSERT_TRUE(terminal.Connected()) << LogLines(form).join('\n').toStdString();
    form.MonitorItem->trigger();
    ASSERT_TRUE(form.MonitorItem->isChecked());

    // Each write disconnects the terminal first, and with the setting the written board's
    // program is watched on the write's port afterwards, until the next write.
    for (int write = 1; write <= 2; ++write) {
        SCOPED_TRACE(write);
        form.pcLog->setCurrentIndex(0);
        const qsizetype before = LogLines(form).size();
        QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
        const QStringList log = LogLines(form).mid(before);
        ASSERT_GE(log.size(), 3);
        EXPECT_EQ(log.first(), "書き込みのため端末を切断しました");
        EXPECT_TRUE(log.contains("書き込み完了(prog.mot)")) << log.join('\n').toStdString();
        EXPECT_EQ(log.constLast(), "モニタ開始(57600bps)");
        EXPECT_TRUE(terminal.Connected());
        EXPECT_EQ(form.pcLog->currentWidget(), form.Terminal);
        // The board's program may speak as soon as the watch has begun.
        const QStringList lines = TerminalLines(form);
        const qsizetype gaveUp = lines.lastIndexOf("--- 書き込みのため端末を切断しました ---");
        ASSERT_GE(gaveUp, 0) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.value(gaveUp + 1), "--- モニタ開始(57600bps) ---");
        EXPECT_TRUE(board.WriteCompleted());
        EXPECT_TRUE(form.btnWriteFlash->isEnabled());
        EXPECT_FALSE(form.btnWriteFlash->toolTip().isEmpty());
    }
    EXPECT_GE(board.ProgramStarts(), 2);

    // Without the setting the port stays with the write; 切断 ends a watch as 接続 did.
    QTest::mouseClick(terminal.ConnectButton, Qt::LeftButton);
    EXPECT_FALSE(terminal.Connected());
    EXPECT_EQ(LogLines(form).constLast(), "モニタ終了");
    form.MonitorItem->trigger();
    QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
    EXPECT_TRUE(LogLines(form).contains("書き込み完了(prog.mot)"));
    EXPECT_FALSE(terminal.Connected());
    EXPECT_EQ(terminal.ConnectButton->text(), "接続");
    EXPECT_TRUE(form.btnWriteFlash->toolTip().isEmpty());
}

} // namespace
