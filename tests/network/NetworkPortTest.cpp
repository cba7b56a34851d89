// Boards behind a network serial server: pelwin-cli writes to rfc2217:// URLs served by a real
// ser2net, which passes the line on to pelwin-sim's pseudo-terminals. The simulators refuse a
// line that is not at the rate they expect, so a rate change that never reached the line fails.
// What ser2net does not do (hang up as soon as the client is in) a scripted server does.

#include "tests/support/QtPrinters.h"
#include "tests/support/SRecordText.h"
#include "tests/network/ScriptedRfc2217Server.h"
#include "tests/support/Ser2Net.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// ExitCode stays at -1 when the process did not exit normally, so a crash can never pass for exit
// code 0 or 1. Out holds the lines without empty ones, which makes Out.last() the last line with
// text on it.
struct TRun {
    int ExitCode = -1;
    QStringList Out;
    QString Err;
};

// Each test starts its simulators first, hands their device paths to StartServer, and only then
// builds URLs from the ports in the lines. The CLI runs as a separate process, so results are
// judged only by its exit code, its output and what the simulators leave behind.
class NetworkPort : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies can rely
    // on ser2net being there and on Config being a usable directory.
    void SetUp() override
    {
        if (TSer2Net::Program().isEmpty())
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(Config.isValid());
        Environment = QProcessEnvironment::systemEnvironment();
        // Both children get this environment. The temporary directory keeps registered ports apart
        // from the user's own, and the fixed language is what lets the tests compare against
        // Japanese messages.
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Config.path());
        Environment.insert(QStringLiteral("PELWIN_LANG"), QStringLiteral("ja"));
    }

    // A simulated board; its pseudo-terminal's path.
    QString StartSim(const QStringList& options)
    {
        // Calls fill Sims in order, so the board started n-th is Sims[n]; tests rely on this to
        // pair a board with its line.
        auto sim = std::make_unique<QProcess>();
        sim->setProcessEnvironment(Environment);
        sim->start(QStringLiteral(PELWIN_SIM), QStringList{QStringLiteral("--no-register")} + options);
        // EXPECT, because the ASSERT macros cannot be used in a function that returns a value. If
        // nothing is printed in time, the returned path is empty and the test is already marked as
        // failed.
        EXPECT_TRUE(sim->waitForReadyRead(10000));
        // Everything after the first space of the first output line is the path: "name /dev/pts/5"
        // gives "/dev/pts/5".
        const QString device = QString::fromUtf8(sim->readLine()).trimmed().section(QLatin1Char(' '), 1);
        Sims.push_back(std::move(sim));
        return device;
    }

    // The vector is passed by non-const reference, and the tests read Port from its elements only
    // after this call. A failed start ends this helper, not the test that called it.
    void StartServer(std::vector<TSer2Net::TLine>& lines)
    {
        QString error;
        ASSERT_TRUE(Server.Start(lines, &error)) << error.toStdString();
    }

    void StartCli(QProcess& cli, const QStringList& args)
    {
        cli.setProcessEnvironment(Environment);
        cli.start(QStringLiteral(PELWIN_CLI), args);
        ASSERT_TRUE(cli.waitForStarted(5000));
    }

    // Waits for the process to end before reading, so both streams are complete when they are
    // split and decoded. The long default leaves room for whole writes with a read-back.
    TRun Finish(QProcess& cli, int timeoutMs = 90000)
    {
        EXPECT_TRUE(cli.waitForFinished(timeoutMs));
        TRun run;
        run.ExitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
        run.Out = QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        run.Err = QString::fromUtf8(cli.readAllStandardError());
        return run;
    }

    // Blocks until the CLI has ended. Tests that must act during a run, or have several going at
    // once, use StartCli and Finish themselves.
    TRun Run(const QStringList& args)
    {
        QProcess cli;
        StartCli(cli, args);
        return Finish(cli);
    }

    // Builds "write --port P --model M --speed S" followed by more, which carries further options
    // and then the image file.
    static QStringList Write(const QString& port, int model, int speed, const QStringList& more = {})
    {
        return QStringList{QStringLiteral("write"), QStringLiteral("--port"), port, QStringLiteral("--model"), QString::number(model),
                           QStringLiteral("--speed"), QString::number(speed)} +
               more;
    }

    // Members are destroyed in reverse order: the server goes first, then the simulators, whose
    // QProcess destructors kill what still runs, and the directory they may write into goes last.
    QTemporaryDir Config;
    QProcessEnvironment Environment;
    std::vector<std::unique_ptr<QProcess>> Sims;
    TSer2Net Server;
};

} // namespace

TEST_F(NetworkPort, EveryModelAtEachRateWithItsReadBack)
{
    const struct {
        int Model;
        int Speed;
        const char* Last;
    } cases[] = {
        {0, 125000, "ベリファイ完了(6912 byte)"},
        {1, 250000, "ベリファイ完了(6912 byte)"},
        {2, 750000, "ベリファイ完了(6912 byte)"},
    };
    // lines, cases, clis and Sims share one index, so the boards must be started in the order of
    // the cases.
    std::vector<TSer2Net::TLine> lines;
    for (const auto& c : cases)
        lines.push_back({StartSim(QStringList{QStringLiteral("--model"), QString::number(c.Model)})});
    StartServer(lines);
    // Side by side: one server, three connections at once.
    std::vector<std::unique_ptr<QProcess>> clis;
    // All three are started before any is waited for; calling Finish in this loop would make the
    // connections follow one another.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        clis.push_back(std::make_unique<QProcess>());
        StartCli(*clis.back(), Write(TSer2Net::Url(lines[i].Port), cases[i].Model, cases[i].Speed,
                                     {QStringLiteral("--verify"), QStringLiteral("read"), QStringLiteral(PELWIN_DEMO)}));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TRun run = Finish(*clis[i]);
        EXPECT_EQ(run.ExitCode, 0) << run.Out.join('\n').toStdString() << run.Err.toStdString();
        // Fatal, since last() must not be called on an empty list.
        ASSERT_FALSE(run.Out.isEmpty());
        EXPECT_TRUE(run.Out.last().endsWith(QString::fromUtf8(cases[i].Last))) << run.Out.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(run.Out.filter(QStringLiteral("新ビットレート応答OK")).isEmpty()) << cases[i].Speed;
        // The simulator is expected to end by itself after its write, and its exit code is the
        // board's own verdict beside the CLI's.
        EXPECT_TRUE(Sims[i]->waitForFinished(10000));
        EXPECT_EQ(Sims[i]->exitCode(), 0);
    }
}

TEST_F(NetworkPort, AnImageDenseWithFFPassesUnchanged)
{
    // Erased bytes, sums and checksums: every third byte and whole runs are 0xFF, so frames,
    // acknowledgements and the read-back all carry the Telnet escape byte.
    std::string text;
    std::vector<std::uint8_t> image(0x3000);
    // Bytes 0 to 63 are all 0xFF because 0 / 64 % 5 is 0, and such a run returns every 320 bytes.
    // Byte 64 is in neither group: 64 * 7 = 448, cut to eight bits, is 0xC0. Byte 66 is 0xFF again
    // as a multiple of 3.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = i % 3 == 0 || (i / 64) % 5 == 0 ? 0xFF : static_cast<std::uint8_t>(i * 7);
    // The size must stay a multiple of 32, as each record takes a full 32 bytes: 0x3000 / 32 makes
    // 384 records, and the last ends exactly at image.end().
    for (std::size_t at = 0; at < image.size(); at += 32)
        text += SRecordLine(2, static_cast<std::uint32_t>(at), {image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at) + 32}) + "\n";
    // The closing S8 record has count 04 and address 000000; its checksum is the complement of
    // their sum, 0xFF - 0x04 = 0xFB.
    const QString file = WriteFixture(Config, QStringLiteral("ff.mot"), text + "S804000000FB\n");
    const QString dump = Config.filePath(QStringLiteral("flash.bin"));

    std::vector<TSer2Net::TLine> lines{{StartSim(QStringList{QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--dump"), dump})}};
    StartServer(lines);
    const TRun run = Run(Write(TSer2Net::Url(lines[0].Port), 2, 250000, {QStringLiteral("--verify"), QStringLiteral("read"), file}));
    EXPECT_EQ(run.ExitCode, 0) << run.Out.join('\n').toStdString();
    // The dump is read only after the simulator has exited, so that a half-written file is not
    // compared.
    ASSERT_TRUE(Sims[0]->waitForFinished(10000));
    QFile flash(dump);
    ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
    const QByteArray bytes = flash.readAll();
    ASSERT_EQ(bytes.size(), 0x80000);
    EXPECT_TRUE(bytes.left(static_cast<int>(image.size())) == QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<int>(image.size())));
    // Past the image the flash must still be erased: 0x80000 - 0x3000 leaves 512000 bytes, every
    // one 0xFF.
    EXPECT_EQ(bytes.mid(static_cast<int>(image.size())).count(static_cast<char>(0xFF)), bytes.size() - static_cast<int>(image.size()));
}

TEST_F(NetworkPort, ThreeStationsALocalBoardAndOneDownInOneGang)
{
    std::vector<TSer2Net::TLine> lines;
    for (int i = 0; i < 3; ++i)
        lines.push_back({StartSim(QStringList{QStringLiteral("--model"), QStringLiteral("2")})});
    // This board is Sims[3] but has no entry in lines, so the CLI opens its pseudo-terminal
    // directly.
    const QString local = StartSim(QStringList{QStringLiteral("--model"), QStringLiteral("2")});
    StartServer(lines);
    // Three ports go into one comma-separated --port and the other two into options of their own,
    // so both ways of naming a gang are covered in one run.
    const QString ports = TSer2Net::Url(lines[0].Port) + QLatin1Char(',') + TSer2Net::Url(lines[1].Port) + QLatin1Char(',') + local;
    // A fifth station whose server is down fails alone.
    const QString down = TSer2Net::Url(TSer2Net::FreePort());
    const QString logs = Config.filePath(QStringLiteral("logs"));
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--speed"),
                          QStringLiteral("250000"), QStringLiteral("--port"), ports, QStringLiteral("--port"), TSer2Net::Url(lines[2].Port),
                          QStringLiteral("--port"), down, QStringLiteral("--json"), QStringLiteral("--log-dir"), logs,
                          QStringLiteral(PELWIN_DEMO)});
    // One failed station makes the whole run exit with 1, although the other four complete.
    EXPECT_EQ(run.ExitCode, 1) << run.Out.join('\n').toStdString() << run.Err.toStdString();
    QStringList complete;
    QString downLast;
    for (const QString& line : run.Out) {
        // A line that is not a JSON object parses to an empty one, matches neither result and is
        // passed over.
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value(QStringLiteral("result")).toString() == QStringLiteral("complete"))
            complete << o.value(QStringLiteral("port")).toString();
        else if (o.value(QStringLiteral("result")).toString() == QStringLiteral("failed"))
            downLast = o.value(QStringLiteral("port")).toString() + QLatin1Char(' ') + o.value(QStringLiteral("last")).toString();
    }
    // List equality includes the order, so the completed stations must be reported in the order
    // the command line named them.
    EXPECT_EQ(complete, (QStringList{TSer2Net::Url(lines[0].Port), TSer2Net::Url(lines[1].Port), local, TSer2Net::Url(lines[2].Port)}));
    EXPECT_EQ(downLast, down + QStringLiteral(" ポートをオープンできませんでした(接続を拒否されました)"));
    // One log per board, each URL made into a file name.
    const QStringList files = QDir(logs).entryList(QDir::Files);
    EXPECT_EQ(files.size(), 5);
    EXPECT_EQ(files.filter(QStringLiteral("rfc2217_127.0.0.1_%1-").arg(lines[0].Port)).size(), 1) << files.join(' ').toStdString();
}

TEST_F(NetworkPort, ServersThatCannotServeEndWithTheirLineBeforeTheWrite)
{
    // The second value replaces the default protocol stack of the line: the first server speaks
    // Telnet without RFC 2217, the second passes raw bytes and never answers the negotiation.
    std::vector<TSer2Net::TLine> lines{
        {StartSim({QStringLiteral("--model"), QStringLiteral("2")}), QStringLiteral("telnet,tcp")},
        {StartSim({QStringLiteral("--model"), QStringLiteral("2")}), QStringLiteral("tcp")},
    };
    StartServer(lines);
    const struct {
        QString Port;
        const char* Line;
        // Counts the whole run, process start included. The server that stays silent gets more
        // time than a plain refusal, because the CLI has to wait out its own timeout, and name
        // lookup gets the most.
        qint64 WithinMs;
    } cases[] = {
        {TSer2Net::Url(lines[0].Port), "ポートをオープンできませんでした(サーバーがRFC 2217に対応していません)", 2000},
        {TSer2Net::Url(lines[1].Port), "ポートをオープンできませんでした(RFC 2217の接続手順がタイムアウトしました)", 5000},
        {TSer2Net::Url(TSer2Net::FreePort()), "ポートをオープンできませんでした(接続を拒否されました)", 2000},
        {QStringLiteral("rfc2217://no-such-host.invalid:4001"), "ポートをオープンできませんでした(ホスト名を解決できません)", 15000},
    };
    for (const auto& c : cases) {
        QElapsedTimer clock;
        clock.start();
        const TRun run = Run(Write(c.Port, 2, 250000, {QStringLiteral(PELWIN_DEMO)}));
        EXPECT_EQ(run.ExitCode, 1) << c.Port.toStdString();
        // The open fails before the matching sends its first byte.
        ASSERT_EQ(run.Out.size(), 1) << run.Out.join('\n').toStdString();
        EXPECT_TRUE(run.Out[0].endsWith(QString::fromUtf8(c.Line))) << run.Out[0].toStdString();
        EXPECT_LT(clock.elapsed(), c.WithinMs) << c.Port.toStdString();
    }
}

TEST_F(NetworkPort, AServerKilledMidWriteEndsItWithinASecond)
{
    std::vector<TSer2Net::TLine> lines{{StartSim({QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--pace")})}};
    StartServer(lines);
    QProcess cli;
    StartCli(cli, Write(TSer2Net::Url(lines[0].Port), 2, 125000, {QStringLiteral("--json"), QStringLiteral(PELWIN_DEMO)}));
    // Killed once the pages are going.
    QByteArray seen;
    // Output is collected in seen because the marker may arrive split over two reads. The state
    // check ends the loop if the CLI exits early, instead of spinning for ever.
    while (!seen.contains("書き込み開始") && cli.state() == QProcess::Running) {
        cli.waitForReadyRead(100);
        seen += cli.readAllStandardOutput();
    }
    QThread::msleep(200);
    QElapsedTimer clock;
    clock.start();
    Server.Kill();
    ASSERT_TRUE(cli.waitForFinished(10000));
    const qint64 tookMs = clock.elapsed();
    // Joined as bytes before decoding, so a multi-byte character cut between two reads comes out
    // whole.
    const QStringList out = QString::fromUtf8(seen + cli.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(cli.exitCode(), 1);
    ASSERT_GE(out.size(), 2);
    // The message is expected on the last line but one, hence the check for at least two lines
    // above.
    const QString last = QJsonDocument::fromJson(out[out.size() - 2].toUtf8()).object().value(QStringLiteral("text")).toString();
    // Named as the user gave the port, not by the COM name it was registered under.
    EXPECT_EQ(last, QStringLiteral("通信ポートが切断されました(%1)").arg(TSer2Net::Url(lines[0].Port)));
    EXPECT_LT(tookMs, 1500);  // the line within a second, the clean-up's 0.3 s after it
}

// A server that lets the client in and then hangs up, before or at the first line setting: the
// port has gone, as when a connection ends later on, and no refused rate is reported.
TEST_F(NetworkPort, AServerThatHangsUpRightAfterTheNegotiationEndsAsALostPort)
{
    for (const auto when : {TScriptedServer::THangUp::AfterNegotiation, TScriptedServer::THangUp::AtRateRequest}) {
        SCOPED_TRACE(static_cast<int>(when));
        TScriptedServer server;
        // Set before Start(), because the server's thread reads it without a lock. The port is
        // already known, as the constructor binds and listens. Each round needs a new server,
        // since one serves a single client.
        server.HangUp = when;
        server.Start();
        const TRun run = Run(Write(TSer2Net::Url(server.Port), 2, 250000, {QStringLiteral(PELWIN_DEMO)}));
        EXPECT_EQ(run.ExitCode, 1);
        ASSERT_FALSE(run.Out.isEmpty());
        EXPECT_TRUE(run.Out.last().contains(QRegularExpression(QStringLiteral("通信ポートが切断されました\\(rfc2217://127\\.0\\.0\\.1:\\d+\\)$"))))
            << run.Out.join('\n').toStdString();
        // At AtRateRequest the connection closes with the rate unanswered, which must not be
        // reported as an error in setting the rate.
        EXPECT_TRUE(run.Out.filter(QStringLiteral("通信速度の設定でエラーが発生しました")).isEmpty());
    }
}

TEST_F(NetworkPort, ResetLinesOnALineWithoutModemLinesAreRefusedAsLocally)
{
    std::vector<TSer2Net::TLine> lines{{StartSim({QStringLiteral("--model"), QStringLiteral("2")})}};
    StartServer(lines);
    QElapsedTimer clock;
    clock.start();
    const TRun run = Run(Write(TSer2Net::Url(lines[0].Port), 2, 250000,
                               {QStringLiteral("--before"), QStringLiteral("dtr=1,wait=20,dtr=0"), QStringLiteral(PELWIN_DEMO)}));
    EXPECT_EQ(run.ExitCode, 1);
    ASSERT_EQ(run.Out.size(), 1) << run.Out.join('\n').toStdString();
    // Named as the user gave it, not by the COM name the run opened it under.
    EXPECT_TRUE(run.Out[0].endsWith(QStringLiteral("DTR/RTS信号を制御できません(%1)").arg(TSer2Net::Url(lines[0].Port))))
        << run.Out[0].toStdString();
    EXPECT_LT(clock.elapsed(), 3000);

    // Without a sequence the same line writes.
    const TRun write = Run(Write(TSer2Net::Url(lines[0].Port), 2, 250000, {QStringLiteral("--quiet"), QStringLiteral(PELWIN_DEMO)}));
    EXPECT_EQ(write.ExitCode, 0) << write.Out.join('\n').toStdString();
}

TEST_F(NetworkPort, ListedAndWrittenByItsComName)
{
    std::vector<TSer2Net::TLine> lines{{StartSim({QStringLiteral("--model"), QStringLiteral("2")})}};
    StartServer(lines);
    // The registration is made by hand: a file named after the COM port, below the XDG_CONFIG_HOME
    // given to the CLI, with the URL as its line.
    ASSERT_TRUE(QDir().mkpath(Config.filePath(QStringLiteral("Quarn/Pelwin/ports"))));
    QFile entry(Config.filePath(QStringLiteral("Quarn/Pelwin/ports/COM77")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(TSer2Net::Url(lines[0].Port).toUtf8() + '\n');
    // Closing flushes the entry to disk; the CLI processes started below read it from there.
    entry.close();
    // contains() on a list compares whole lines, so the listing must be exactly the name, a space
    // and the URL.
    EXPECT_TRUE(Run({QStringLiteral("ports")}).Out.contains(QStringLiteral("COM77 ") + TSer2Net::Url(lines[0].Port)));
    const TRun run = Run(Write(QStringLiteral("COM77"), 2, 250000, {QStringLiteral("--quiet"), QStringLiteral(PELWIN_DEMO)}));
    EXPECT_EQ(run.ExitCode, 0) << run.Out.join('\n').toStdString();
    ASSERT_EQ(run.Out.size(), 1);
    EXPECT_TRUE(run.Out[0].contains(QStringLiteral("ベリファイ完了(サム 07EA22D0)"))) << run.Out[0].toStdString();
}
