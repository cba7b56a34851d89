/*
 * Runs the simulator program as a child process and judges it from outside, by its output, exit
 * code, port link and flash dump. A helper starts it with a private configuration directory and
 * takes the port name and device path from its first output line. The tests then talk to that
 * device, send a signal or just wait. Dumps are read only after the process has ended.
 */
#include "ToolLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The directory is declared before the process and so destroyed after it: a child still running is
// killed before its files are removed.
struct TSimProcess {
    QTemporaryDir Config;
    QProcess Process;
    QString Com;
    QString Device;

    bool Start(const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Config.path());
        Process.setProcessEnvironment(env);
        Process.start(QStringLiteral(PELWIN_SIM_PATH), args);
        if (!Process.waitForStarted(5000))
            return false;
        // Output may arrive in pieces, so this waits for a whole line. The five seconds apply to
        // each wait, not to the sum of them.
        while (!Process.canReadLine()) {
            if (!Process.waitForReadyRead(5000))
                return false;
        }
        const QStringList parts = QString::fromLocal8Bit(Process.readLine()).trimmed().split(QLatin1Char(' '));
        // Exactly two words are expected, the name and the device path; an unregistered port
        // prints "-" as its name.
        if (parts.size() != 2)
            return false;
        Com = parts[0];
        Device = parts[1];
        return true;
    }
    QString Link() const { return Config.path() + QStringLiteral("/Quarn/Pelwin/ports/") + Com; }
};

TEST(PelwinSim, PrintsItsPortServesOneWriteAndDumpsTheFlash)
{
    TSimProcess sim;
    const QString dump = sim.Config.path() + QStringLiteral("/flash.mot");
    ASSERT_TRUE(sim.Start({"--model", "2", "--dump", dump}));
    EXPECT_TRUE(sim.Com.startsWith(QStringLiteral("COM")));
    EXPECT_TRUE(sim.Device.startsWith(QStringLiteral("/dev/pts/")));
    EXPECT_EQ(QFileInfo(sim.Link()).symLinkTarget(), sim.Device);

    {
        TToolLine line(sim.Device, 9600);
        ASSERT_TRUE(line.Prepare({'1', '6', '5', '4'}, 0x00,
                                 {0x3F, 0x07, 0x04, 0xE2, 0x04, 0xB0, 0x02, 0x04, 0x02, 0x18}, 125000));
        Bytes data(128, 0xFF);
        // Only the first two bytes of the page differ from erased flash, which decides what the
        // dump below contains.
        data[0] = 0x12;
        data[1] = 0x34;
        line.Write(PageFrame(0x000100, data));
        ASSERT_EQ(line.Read(1), Bytes{0x06});
        line.Write({0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4});
        ASSERT_EQ(line.Read(1), Bytes{0x06});
    }
    ASSERT_TRUE(sim.Process.waitForFinished(5000));
    EXPECT_EQ(sim.Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.Process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(sim.Link()).isSymLink());

    QFile file(dump);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4);  // S0, one data record, S8 and the final newline
    EXPECT_TRUE(lines[0].startsWith("S0"));
    // The count 0x24 is 36: three address bytes, 32 data bytes and the checksum. The page's other
    // 96 bytes are all 0xFF and get no record.
    EXPECT_TRUE(lines[1].startsWith("S2240001001234FFFF"));
    EXPECT_TRUE(lines[2].startsWith("S804000000FB"));
}

TEST(PelwinSim, StoppedBeforeAWriteExitsOneWithAnErasedBinaryDump)
{
    TSimProcess sim;
    const QString dump = sim.Config.path() + QStringLiteral("/flash.bin");
    ASSERT_TRUE(sim.Start({"--no-register", "--dump", dump}));
    EXPECT_EQ(sim.Com, QStringLiteral("-"));
    ::kill(static_cast<pid_t>(sim.Process.processId()), SIGTERM);
    ASSERT_TRUE(sim.Process.waitForFinished(5000));
    // A normal exit shows that the program handled SIGTERM and ended by itself; a signal left to
    // its default action would count as a crash.
    EXPECT_EQ(sim.Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.Process.exitCode(), 1);
    QFile file(dump);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(0x80000, '\xFF'));
    EXPECT_TRUE(QDir(sim.Config.path() + QStringLiteral("/Quarn/Pelwin/ports")).isEmpty());
}

// No tool ever comes: the idle time still ends it. Its wiring cannot work on a pseudo-terminal,
// and it says so.
TEST(PelwinSim, NeverOpenedEndsAfterTheIdleTime)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start({"--no-register", "--idle-time", "5", "--wiring", "dtr-reset"}));
    ASSERT_TRUE(sim.Process.waitForFinished(60000));
    EXPECT_EQ(sim.Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.Process.exitCode(), 1);
    EXPECT_TRUE(sim.Process.readAllStandardError().contains("a pseudo-terminal carries no modem lines"));
}

TEST(PelwinSim, BadOptionsGetAClearMessage)
{
    for (const QStringList& args : {QStringList{"--model", "7"}, QStringList{"--frobnicate"}, QStringList{"--unit-size"},
                                    QStringList{"--idle-time", "2"}, QStringList{"--left-in", "matched"},
                                    QStringList{"--device", "CPU3048", "--left-in", "inquiry"},
                                    QStringList{"--wiring", "dtr"}}) {
        QProcess process;
        process.start(QStringLiteral(PELWIN_SIM_PATH), args);
        ASSERT_TRUE(process.waitForFinished(5000));
        EXPECT_EQ(process.exitCode(), 1);
        // Standard output is kept for the port line, so a caller waiting for that line never takes
        // an error message for it.
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        const QByteArray err = process.readAllStandardError();
        EXPECT_TRUE(err.startsWith("pelwin-sim: ")) << err.constData();
    }
}

} // namespace
