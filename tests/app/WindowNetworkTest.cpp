// The window writing to a board behind ser2net, chosen from the port list by the COM name that
// stands for its URL, and what a lost connection leaves behind.

#include "sim/SimBoard.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Ser2Net.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class WindowNetwork : public WindowFixture {
protected:
    // The board served on the loopback under COM<n>, the name a user gives it in the ports folder.
    void Serve(TSimBoard& board, const QString& comName)
    {
        if (TSer2Net::Program().isEmpty())
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
        QString error;
        ASSERT_TRUE(board.Start(&error)) << error.toStdString();
        std::vector<TSer2Net::TLine> lines{{board.DevicePath()}};
        ASSERT_TRUE(Server.Start(lines, &error)) << error.toStdString();
        const QString folder = Config.path() + "/Quarn/Pelwin/ports";
        QDir().mkpath(folder);
        QFile entry(folder + "/" + comName);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(TSer2Net::Url(lines[0].Port).toUtf8() + '\n');
    }

    QStringList Log()
    {
        QStringList log;
        for (int i = 0; i < Window().lstbxLog->count(); ++i)
            log << Window().lstbxLog->item(i)->text().mid(11);
        return log;
    }

    static int Entries(const char* folder) { return static_cast<int>(QDir(QString::fromLatin1(folder)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }
    // What a network port holds: its socket and its events.
    static int PortDescriptors()
    {
        int n = 0;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            n += target.startsWith(QStringLiteral("socket:")) || target.contains(QStringLiteral("eventfd")) ? 1 : 0;
        }
        return n;
    }

    bool ControlsEnabled()
    {
        TForm1& form = Window();
        return form.btnWriteFlash->isEnabled() && form.cbbxType->isEnabled() && form.btnOpen->isEnabled() &&
               form.cbbxCOMPort->isEnabled() && form.cbbxCOMSpeed->isEnabled();
    }

    TSer2Net Server;
};

TEST_F(WindowNetwork, APortOnTheNetworkWritesAsALocalOne)
{
    TSimOptions options;
    options.ModelRow = 2;
    TSimBoard board(options);
    Serve(board, "COM61");
    if (IsSkipped())
        return;
    ShowWindow();
    TForm1& form = Window();
    ASSERT_GE(form.cbbxCOMPort->findText("COM61"), 0);
    ChooseBoard(2, "COM61", 8);  // 250000 bit/s
    form.DropFiles({QStringLiteral(PELWIN_DEMO)});
    QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);

    const QStringList log = Log();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.contains("新ビットレート応答OK")) << ::testing::PrintToString(log);
    EXPECT_EQ(log.last(), "ベリファイ完了(サム 07EA22D0)") << ::testing::PrintToString(log);
    EXPECT_EQ(form.prgbWritePhase->value(), 1000);
    EXPECT_TRUE(ControlsEnabled());
    ASSERT_TRUE(board.WaitFinished(3000));
    EXPECT_TRUE(board.WriteCompleted());
    if (const QByteArray dir = qgetenv("PELWIN_SCREENSHOT_DIR"); !dir.isEmpty())
        form.grab().save(QString::fromLocal8Bit(dir) + "/network-write.png");
}

TEST_F(WindowNetwork, ALostConnectionLeavesTheWindowUsable)
{
    TSimOptions options;
    options.ModelRow = 2;
    options.Pace = true;
    TSimBoard board(options);
    Serve(board, "COM62");
    if (IsSkipped())
        return;
    ShowWindow();
    TForm1& form = Window();
    ChooseBoard(2, "COM62", 7);  // 125000 bit/s
    form.DropFiles({QStringLiteral(PELWIN_DEMO)});

    const int descriptors = PortDescriptors();
    const int threads = Entries("/proc/self/task");
    // The server goes away once the pages are going.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (Log().contains("書き込み開始")) {
            watch.stop();
            Server.Kill();
        }
    });
    watch.start();
    QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
    watch.stop();

    const QStringList log = Log();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last(), "通信ポートが切断されました(COM62)") << ::testing::PrintToString(log);
    EXPECT_TRUE(ControlsEnabled());
    EXPECT_FALSE(State->Busy);
    EXPECT_EQ(State->CommPort, nullptr);
    // The connection, its reader and the port's threads are gone with it.
    EXPECT_EQ(PortDescriptors(), descriptors);
    EXPECT_LE(Entries("/proc/self/task"), threads);
    EXPECT_TRUE(form.close());
}

} // namespace
