// pelwin-cli as a script runs it: arguments in, lines and an exit status out.

#include "tests/support/QtPrinters.h"
#include "writer/SRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

struct TRun {
    int exitCode = -1;
    QStringList out;
    QString err;
};

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    }

    TRun Run(const QStringList& args, int timeoutMs = 60000)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(PELWIN_CLI), args);
        EXPECT_TRUE(process.waitForFinished(timeoutMs)) << args.join(' ').toStdString();
        TRun run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // The bytes a board's flash must hold after writing `file`: the file's data, erased elsewhere.
    static QByteArray ExpectedFlash(const QString& file, int size)
    {
        QByteArray flash(size, static_cast<char>(0xFF));
        QFile in(file);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        while (!in.atEnd()) {
            const TSRecordLine record = DecodeSRecord(in.readLine().trimmed().toStdString());
            for (std::size_t i = 0; i < record.Data.size(); ++i)
                flash[static_cast<int>(record.Address + static_cast<int>(i))] = static_cast<char>(record.Data[i]);
        }
        return flash;
    }

    QTemporaryDir config;
    QProcessEnvironment environment;
};

} // namespace

TEST_F(Cli, UsageErrorsExitWithTwo)
{
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{}, "no command"},
        {{QStringLiteral("flash")}, "unknown command"},
        {{QStringLiteral("write")}, "no FILE"},
        {{QStringLiteral("write"), QStringLiteral("--speed"), QStringLiteral("4800"), QStringLiteral(PELWIN_DEMO)},
         "multiple of 100 from 9600 to 6553500"},
        {{QStringLiteral("write"), QStringLiteral("--speed=115250"), QStringLiteral(PELWIN_DEMO)}, "not '115250'"},
        {{QStringLiteral("write"), QStringLiteral("--speed"), QStringLiteral("6553600"), QStringLiteral(PELWIN_DEMO)}, "not '6553600'"},
        {{QStringLiteral("write"), QStringLiteral("--before"), QStringLiteral("dtr=0,rts=2"), QStringLiteral(PELWIN_DEMO)},
         "--before: 'rts=2': rts takes 0 or 1"},
        {{QStringLiteral("write"), QStringLiteral("--after=dtr=1,pause=5"), QStringLiteral(PELWIN_DEMO)}, "'pause=5' is not"},
        {{QStringLiteral("write"), QStringLiteral("--after"), QStringLiteral("wait=-1"), QStringLiteral(PELWIN_DEMO)}, "wait takes milliseconds"},
        {{QStringLiteral("rates"), QStringLiteral("--model"), QStringLiteral("9")}, "unknown model"},
        {{QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("7"), QStringLiteral(PELWIN_DEMO)}, "unknown model"},
        {{QStringLiteral("write"), QStringLiteral("--bogus"), QStringLiteral(PELWIN_DEMO)}, "unknown option"},
        {{QStringLiteral("write"), QStringLiteral("/nonexistent/file.mot")}, "no such file"},
        {{QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("/dev/nonexistent"), QStringLiteral(PELWIN_DEMO)}, "no such device"},
        {{QStringLiteral("write"), QStringLiteral("--dump"), QStringLiteral("x.bin"), QStringLiteral(PELWIN_DEMO)}, "need --simulate"},
    };
    for (const auto& c : cases) {
        const TRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
    }
    const TRun help = Run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.join('\n').contains(QStringLiteral("--fault-silent")));
    EXPECT_EQ(Run({QStringLiteral("--version")}).out, QStringList{QStringLiteral("pelwin-cli 1.0.0.3")});
}

TEST_F(Cli, SimulatedWriteDumpsTheFilesImage)
{
    const QString dump = config.filePath(QStringLiteral("flash.bin"));
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--model"), QStringLiteral("VR-71C"),
                          QStringLiteral("--speed"), QStringLiteral("230400"), QStringLiteral("--dump"), dump,
                          QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_FALSE(run.out.isEmpty());
    EXPECT_TRUE(run.out.last().endsWith(QStringLiteral("] 書き込み完了(demo.mot)"))) << run.out.last().toStdString();
    EXPECT_TRUE(run.out.first().contains(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] ビットレート合わせ込み開始$"))));
    QFile flash(dump);
    ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
    const QByteArray bytes = flash.readAll();
    EXPECT_EQ(bytes.size(), 0x80000);
    EXPECT_TRUE(bytes == ExpectedFlash(QStringLiteral(PELWIN_DEMO), 0x80000));
}

TEST_F(Cli, AFaultEndsWithOneAndTheFailureLineLast)
{
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--fault-page-error"),
                          QStringLiteral("0x000400:0x53"), QStringLiteral("--json"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.out.isEmpty());
    for (const QString& line : run.out) {
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_EQ(json.object().value(QStringLiteral("time")).toString().size(), 8);
    }
    const QJsonObject last = QJsonDocument::fromJson(run.out.last().toUtf8()).object();
    EXPECT_EQ(last.value(QStringLiteral("text")).toString(), QStringLiteral("書き込み失敗[00000400] - 書き込みエラー"));
}

TEST_F(Cli, WritesThroughTheDevicePathPelwinSimPrinted)
{
    QProcess sim;
    sim.setProcessEnvironment(environment);
    sim.start(QStringLiteral(PELWIN_SIM), {QStringLiteral("--model"), QStringLiteral("1")});
    ASSERT_TRUE(sim.waitForReadyRead(10000));
    const QStringList where = QString::fromUtf8(sim.readLine()).trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(where.size(), 2);
    EXPECT_TRUE(where[0].startsWith(QStringLiteral("COM")));

    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("1"), QStringLiteral("--port"), where[1],
                          QStringLiteral("--quiet"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_EQ(run.out.size(), 1);
    EXPECT_TRUE(run.out[0].endsWith(QStringLiteral("書き込み完了(demo.mot)")));
    EXPECT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), 0);

    // The ports list names the board while it runs; after the write the link is gone again.
    EXPECT_TRUE(Run({QStringLiteral("ports")}).out.filter(where[1]).isEmpty());
}

TEST_F(Cli, AKilledSimulatorLeavesNoLivePortBehind)
{
    QProcess sim;
    sim.setProcessEnvironment(environment);
    sim.start(QStringLiteral(PELWIN_SIM), {QStringLiteral("--model"), QStringLiteral("2")});
    ASSERT_TRUE(sim.waitForReadyRead(10000));
    const QString com = QString::fromUtf8(sim.readLine()).section(QLatin1Char(' '), 0, 0);
    ASSERT_FALSE(Run({QStringLiteral("ports")}).out.filter(com + QLatin1Char(' ')).isEmpty());
    sim.kill();  // SIGKILL: no clean-up of its own
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_TRUE(Run({QStringLiteral("ports")}).out.filter(com + QLatin1Char(' ')).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(config.filePath(QStringLiteral("Quarn/Pelwin/ports/") + com)));
    // A write to the name now finds no port instead of a stranger's pseudo-terminal.
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--port"), com, QStringLiteral("--quiet"),
                          QStringLiteral("--speed"), QStringLiteral("9600"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(Cli, RatesListsWhatTheSerialUnitReachesWithItsError)
{
    const TRun run = Run({QStringLiteral("rates"), QStringLiteral("--model"), QStringLiteral("VR-71C")});
    EXPECT_EQ(run.exitCode, 0);
    const QString text = run.out.join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("serial clock 24.000 MHz"))) << text.toStdString();
    const QRegularExpression row(QStringLiteral("^\\s*(\\d+)\\s+([+-]?\\d+\\.\\d\\d) %\\s+(\\d)\\s+(\\d+)$"));
    QMap<int, double> errors;
    for (const QString& line : run.out) {
        const auto m = row.match(line);
        if (m.hasMatch())
            errors[m.captured(1).toInt()] = m.captured(2).toDouble();
    }
    EXPECT_EQ(errors.value(750000, 99), 0.0);
    EXPECT_EQ(errors.value(9600, 99), 0.16);
    EXPECT_FALSE(errors.contains(230400));   // 24 MHz misses it by 7 %
    EXPECT_FALSE(errors.contains(1000000));
    for (auto it = errors.cbegin(); it != errors.cend(); ++it) {
        EXPECT_GE(it.key(), 9600);
        EXPECT_LE(std::abs(it.value()), 1.0) << it.key();
    }
}

// A custom rate: one the board's unit makes, one it misses by more than the tolerance, and the
// line pulled out during programming.
TEST_F(Cli, CustomRatesAndAHangUpEndWithTheirLines)
{
    const struct {
        QStringList args;
        int exitCode;
        const char* last;
    } cases[] = {
        {{QStringLiteral("--speed"), QStringLiteral("375000"), QStringLiteral("--bitrate-tolerance"), QStringLiteral("1")}, 0,
         "書き込み完了(demo.mot)"},
        {{QStringLiteral("--speed"), QStringLiteral("460800"), QStringLiteral("--bitrate-tolerance"), QStringLiteral("1")}, 1,
         "新ビットレート設定失敗 - ビットレート選択不可エラー"},
        {{QStringLiteral("--speed"), QStringLiteral("250000"), QStringLiteral("--fault-hangup-after-pages"), QStringLiteral("5")}, 1,
         "通信ポートが切断されました(COM"},
    };
    for (const auto& c : cases) {
        const TRun run = Run(QStringList{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--model"),
                                         QStringLiteral("2"), QStringLiteral("--quiet")} +
                             c.args + QStringList{QStringLiteral(PELWIN_DEMO)});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        ASSERT_EQ(run.out.size(), 1);
        EXPECT_TRUE(run.out[0].contains(QString::fromUtf8(c.last))) << run.out[0].toStdString();
    }
}
