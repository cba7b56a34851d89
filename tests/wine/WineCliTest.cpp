// pelwin-cli.exe, the Windows build, run under Wine as a Windows user runs it, writing to the
// Linux pelwin-sim through COM ports mapped in the Wine prefix ($WINEPREFIX/dosdevices/comN is a
// link to the simulator's pseudo-terminal): the Win32 serial calls meet a real terminal device.

#include "tests/support/FileFlash.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {

struct TRun {
    int exitCode = -1;
    QStringList out;
    QString err;
};

class WineCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        cli = qEnvironmentVariable("PELWIN_WINDOWS_CLI");
        ASSERT_FALSE(cli.isEmpty()) << "PELWIN_WINDOWS_CLI names no pelwin-cli.exe (scripts/windows sets it)";
        ASSERT_TRUE(QFileInfo::exists(cli)) << cli.toStdString();
        prefix = qEnvironmentVariable("WINEPREFIX");
        ASSERT_FALSE(prefix.isEmpty()) << "WINEPREFIX is not set (scripts/windows sets it)";
        ASSERT_TRUE(work.isValid());
        // A prefix Wine has not set up yet has no dosdevices folder to map the ports in.
        if (!QFileInfo::exists(QDir(prefix).filePath(QStringLiteral("dosdevices")))) {
            QProcess boot;
            boot.start(QStringLiteral(PELWIN_WINE_RUN), {QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("exit")});
            ASSERT_TRUE(boot.waitForFinished(180000));
        }
        ASSERT_TRUE(QFileInfo::exists(QDir(prefix).filePath(QStringLiteral("dosdevices")))) << prefix.toStdString();
    }

    void TearDown() override
    {
        for (const QString& link : links)
            QFile::remove(link);
        for (auto& sim : sims) {
            if (sim->state() != QProcess::NotRunning) {
                sim->kill();
                sim->waitForFinished(5000);
            }
        }
    }

    // A pelwin-sim with `options` behind COM<number>; the device path it printed.
    QString StartBoard(int number, const QStringList& options)
    {
        sims.push_back(std::make_unique<QProcess>());
        QProcess& sim = *sims.back();
        sim.start(QStringLiteral(PELWIN_SIM), QStringList{QStringLiteral("--no-register")} + options);
        EXPECT_TRUE(sim.waitForReadyRead(10000));
        const QString device = QString::fromUtf8(sim.readLine()).trimmed().section(QLatin1Char(' '), 1);
        const QString link = QDir(prefix).filePath(QStringLiteral("dosdevices/com%1").arg(number));
        QFile::remove(link);
        EXPECT_TRUE(QFile::link(device, link)) << link.toStdString();
        links << link;
        return device;
    }

    QProcess* Start(const QStringList& args)
    {
        auto* process = new QProcess;
        process->setParent(nullptr);
        process->start(QStringLiteral(PELWIN_WINE_RUN), QStringList{cli} + args);
        return process;
    }

    TRun Run(const QStringList& args, int timeoutMs = 120000)
    {
        std::unique_ptr<QProcess> process(Start(args));
        EXPECT_TRUE(process->waitForFinished(timeoutMs)) << args.join(' ').toStdString();
        TRun run;
        run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        run.out = QString::fromUtf8(process->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString& line : run.out)
            line = line.trimmed();  // the Windows console's CR LF
        run.err = QString::fromUtf8(process->readAllStandardError());
        return run;
    }


    QString cli;
    QString prefix;
    QTemporaryDir work;
    QStringList links;
    std::vector<std::unique_ptr<QProcess>> sims;
};

struct TModelCase {
    int Row;
    const char* Speed;
};

class WineCliModels : public WineCli, public ::testing::WithParamInterface<TModelCase> {};

// Every board model, the switch to a faster rate and the read-back check, and the flash the
// simulator dumps is the file's image.
TEST_P(WineCliModels, WritesAndReadsBackEveryModel)
{
    const TModelCase c = GetParam();
    const QString dump = work.filePath(QStringLiteral("flash.bin"));
    StartBoard(5, {QStringLiteral("--model"), QString::number(c.Row), QStringLiteral("--pace"), QStringLiteral("--dump"), dump});
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("COM5"), QStringLiteral("--model"),
                          QString::number(c.Row), QStringLiteral("--speed"), QString::fromLatin1(c.Speed), QStringLiteral("--verify"),
                          QStringLiteral("read"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 0) << run.out.join('\n').toStdString() << run.err.toStdString();
    ASSERT_FALSE(run.out.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(run.out.last().endsWith(QStringLiteral("ベリファイ完了(6912 byte)"))) << run.out.last().toStdString();
    EXPECT_FALSE(run.out.filter(QStringLiteral("新ビットレート設定完了(%1bps").arg(QString::fromLatin1(c.Speed))).isEmpty())
        << run.out.join('\n').toStdString();
    ASSERT_TRUE(sims.back()->waitForFinished(20000));
    EXPECT_EQ(sims.back()->exitCode(), 0);
    QFile flash(dump);
    ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
    const QByteArray bytes = flash.readAll();
    EXPECT_EQ(bytes, ExpectedFlash(QStringLiteral(PELWIN_DEMO), static_cast<int>(bytes.size())));
}

INSTANTIATE_TEST_SUITE_P(Models, WineCliModels,
                         ::testing::Values(TModelCase{0, "57600"}, TModelCase{1, "57600"}, TModelCase{2, "57600"}),
                         [](const auto& param) { return "Row" + std::to_string(param.param.Row); });

// A page the board refuses ends the write with the board's error and exit status 1.
TEST_F(WineCli, APageErrorEndsWithOne)
{
    StartBoard(5, {QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--fault-page-error"), QStringLiteral("0x400:0x11")});
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("COM5"), QStringLiteral("--model"),
                          QStringLiteral("2"), QStringLiteral("--speed"), QStringLiteral("57600"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.out.filter(QStringLiteral("ベリファイ完了")).size() > 0) << run.out.join('\n').toStdString();
    ASSERT_FALSE(run.out.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(run.out.last().contains(QStringLiteral("0400"))) << run.out.join('\n').toStdString();
}

// The simulator killed mid-write is a line that hangs up, as an adapter pulled out: the write
// ends with the disconnection line within a second.
TEST_F(WineCli, AKilledSimulatorEndsTheWriteWithinASecond)
{
    StartBoard(6, {QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--page-time-us"), QStringLiteral("50000")});
    std::unique_ptr<QProcess> process(Start({QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("COM6"), QStringLiteral("--model"),
                                             QStringLiteral("2"), QStringLiteral("--speed"), QStringLiteral("57600"), QStringLiteral("--json"),
                                             QStringLiteral(PELWIN_DEMO)}));
    QStringList out;
    QElapsedTimer sinceKill;
    while (!sinceKill.isValid() && process->waitForReadyRead(60000)) {
        while (process->canReadLine()) {
            out << QString::fromUtf8(process->readLine()).trimmed();
            if (QJsonDocument::fromJson(out.last().toUtf8()).object().value(QStringLiteral("text")).toString() == QStringLiteral("書き込み開始")) {
                QThread::msleep(500);
                sims.back()->kill();
                sinceKill.start();
            }
        }
    }
    ASSERT_TRUE(sinceKill.isValid()) << out.join('\n').toStdString();
    QString last;
    qint64 lineAfterMs = -1;
    while (lineAfterMs < 0 && process->waitForReadyRead(10000)) {
        while (process->canReadLine()) {
            const QString text = QJsonDocument::fromJson(process->readLine()).object().value(QStringLiteral("text")).toString();
            if (text.startsWith(QStringLiteral("通信ポートが切断されました"))) {
                lineAfterMs = sinceKill.elapsed();
                last = text;
            }
        }
    }
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitCode(), 1);
    EXPECT_EQ(last, QStringLiteral("通信ポートが切断されました(COM6)"));
    EXPECT_GE(lineAfterMs, 0);
    EXPECT_LE(lineAfterMs, 1000) << "the disconnection line came " << lineAfterMs << " ms after the kill";
}

// Three boards at once: one pelwin-cli.exe child per board, each on its own mapped port.
TEST_F(WineCli, ThreeBoardsAtOnce)
{
    for (int i = 0; i < 3; ++i)
        StartBoard(7 + i, {QStringLiteral("--model"), QStringLiteral("2")});
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("COM7,COM8,COM9"), QStringLiteral("--model"),
                          QStringLiteral("2"), QStringLiteral("--speed"), QStringLiteral("57600"), QStringLiteral("--json"),
                          QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 0) << run.out.join('\n').toStdString() << run.err.toStdString();
    int complete = 0;
    for (const QString& line : run.out) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.value(QStringLiteral("result")).toString() == QStringLiteral("complete"))
            ++complete;
    }
    EXPECT_EQ(complete, 3) << run.out.join('\n').toStdString();
    for (auto& sim : sims) {
        EXPECT_TRUE(sim->waitForFinished(20000));
        EXPECT_EQ(sim->exitCode(), 0);
    }
}

// The line's database on Windows: SQLite through the driver built into the Windows Qt, numbers
// from one series for a gang, the records read back; PostgreSQL, which the Windows build has no
// client for, named as missing before any board.
TEST_F(WineCli, TheLinesDatabaseIsSqliteOnWindows)
{
    for (int i = 0; i < 2; ++i)
        StartBoard(11 + i, {QStringLiteral("--model"), QStringLiteral("2")});
    const QString db = QStringLiteral("sqlite:Z:") + work.filePath(QStringLiteral("line.db"));
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("COM11,COM12"), QStringLiteral("--model"),
                          QStringLiteral("2"), QStringLiteral("--json"), QStringLiteral("--db"), db, QStringLiteral("--serial"),
                          QStringLiteral("7FF0:dec:6"), QStringLiteral("--serial-series"), QStringLiteral("w"), QStringLiteral("--serial-start"),
                          QStringLiteral("41"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 0) << run.out.join('\n').toStdString() << run.err.toStdString();
    const TRun listed = Run({QStringLiteral("records"), QStringLiteral("--db"), db, QStringLiteral("--json")});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    std::vector<int> numbers;
    for (const QString& line : listed.out) {
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("complete")) << line.toStdString();
        numbers.push_back(record.value(QStringLiteral("serial")).toInt());
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<int>{41, 42})) << listed.out.join('\n').toStdString();

    const TRun server = Run({QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("COM11"), QStringLiteral("--db"),
                             QStringLiteral("postgresql://line@127.0.0.1/production"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(server.exitCode, 1);
    EXPECT_TRUE(server.err.contains(QStringLiteral("この Pelwin には PostgreSQL のドライバがありません(postgresql://line@127.0.0.1/production)")))
        << server.err.toStdString();
}

// The Wine processes whose command line holds `needle` (Wine shows a Windows program's own
// command line there).
std::vector<int> ProcessesWith(const QByteArray& needle)
{
    std::vector<int> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            found.push_back(pid);
    }
    return found;
}

struct TStopCase {
    const char* Name;
    int Signal;
};
void PrintTo(const TStopCase& c, std::ostream* os) { *os << c.Name; }

class WineCliStop : public WineCli, public ::testing::WithParamInterface<TStopCase> {};

// Ctrl+C (Wine hands SIGINT to the console as one) and a parent killed outright both end every
// board's child: the first through the run's own stop, the second through the job object that
// the system closes with the parent.
TEST_P(WineCliStop, EndsEveryChildOfTheGang)
{
    const TStopCase c = GetParam();
    const QString file = work.filePath(QStringLiteral("gang-stop-%1.mot").arg(QString::fromLatin1(c.Name)));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PELWIN_DEMO), file));
    std::unique_ptr<QProcess> process(Start({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("2"),
                                             QStringLiteral("--page-time-us"), QStringLiteral("100000"), QStringLiteral("--json"), file}));
    QStringList out;
    int started = 0;
    while (started < 2 && process->waitForReadyRead(60000)) {
        while (process->canReadLine()) {
            out << QString::fromUtf8(process->readLine()).trimmed();
            started += out.last().contains(QStringLiteral("書き込み開始")) ? 1 : 0;
        }
    }
    ASSERT_EQ(started, 2) << out.join('\n').toStdString();
    const QByteArray needle = QFileInfo(file).fileName().toUtf8();
    const std::vector<int> children = ProcessesWith("--gang-board");
    std::vector<int> ours;
    for (const int pid : ProcessesWith(needle)) {
        if (std::find(children.begin(), children.end(), pid) != children.end())
            ours.push_back(pid);
    }
    ASSERT_EQ(ours.size(), 2u);

    ::kill(static_cast<pid_t>(process->processId()), c.Signal);
    ASSERT_TRUE(process->waitForFinished(20000));
    if (c.Signal == SIGINT) {
        // Stopped, the gang ends with the status a stopped single write has.
        EXPECT_EQ(process->exitCode(), 130);
        out << QString::fromUtf8(process->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        int failed = 0;
        for (const QString& line : out)
            failed += QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("result")).toString() == QStringLiteral("failed");
        EXPECT_EQ(failed, 2) << out.join('\n').toStdString();
    }
    QElapsedTimer waited;
    waited.start();
    auto running = [&ours] {
        return std::any_of(ours.begin(), ours.end(), [](int pid) { return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); });
    };
    while (running() && waited.elapsed() < 10000)
        QThread::msleep(50);
    EXPECT_FALSE(running()) << "a child still runs " << waited.elapsed() << " ms after the parent ended";
}

INSTANTIATE_TEST_SUITE_P(Stops, WineCliStop, ::testing::Values(TStopCase{"CtrlC", SIGINT}, TStopCase{"Killed", SIGKILL}),
                         [](const auto& param) { return std::string(param.param.Name); });

// A COM name with nothing behind it gets the serial component's open-failure line, not a hang.
TEST_F(WineCli, AMissingPortFailsWithItsLine)
{
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("COM42"), QStringLiteral("--model"),
                          QStringLiteral("2"), QStringLiteral(PELWIN_DEMO)});
    // Windows lists do not hold every name that opens, so the open tells a missing device.
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.out.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(run.out.last().endsWith(QStringLiteral("ポートをオープンできませんでした(デバイスが見つかりません)"))) << run.out.join('\n').toStdString();
}

} // namespace
