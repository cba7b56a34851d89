// pelwin-cli as a script runs it: arguments in, lines and an exit status out.

#include "tests/support/QtPrinters.h"
#include "writer/SRecord.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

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
         "9600, 19200, 38400, 57600, 76800, 115200, 230400"},
        {{QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("7"), QStringLiteral(PELWIN_DEMO)}, "unknown model"},
        {{QStringLiteral("write"), QStringLiteral("--bogus"), QStringLiteral(PELWIN_DEMO)}, "unknown option"},
        {{QStringLiteral("write"), QStringLiteral("/nonexistent/file.mot")}, "no such file"},
        {{QStringLiteral("write"), QStringLiteral("--verify"), QStringLiteral("all"), QStringLiteral(PELWIN_DEMO)}, "--verify must be none, sum or read"},
        {{QStringLiteral("erase"), QStringLiteral(PELWIN_DEMO)}, "erase takes no FILE"},
        {{QStringLiteral("erase"), QStringLiteral("--verify"), QStringLiteral("sum")}, "unknown option"},
        {{QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("/dev/nonexistent"), QStringLiteral(PELWIN_DEMO)}, "no such device"},
        {{QStringLiteral("write"), QStringLiteral("--dump"), QStringLiteral("x.bin"), QStringLiteral(PELWIN_DEMO)}, "need --simulate"},
        {{QStringLiteral("write"), QStringLiteral("--base"), QStringLiteral("0x40G"), QStringLiteral(PELWIN_DEMO)}, "--base needs an address"},
        {{QStringLiteral("write"), QStringLiteral("--base=-1"), QStringLiteral(PELWIN_DEMO)}, "--base needs an address"},
        {{QStringLiteral("write"), QStringLiteral("--base"), QStringLiteral("0x400"), QStringLiteral(PELWIN_DEMO)},
         "--base is for a raw binary FILE (named *.bin), and demo.mot is not one"},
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
    // The default check follows the end of the write.
    ASSERT_GE(run.out.size(), 2);
    EXPECT_TRUE(run.out[run.out.size() - 2].endsWith(QStringLiteral("] 書き込み完了(demo.mot)")));
    EXPECT_TRUE(run.out.last().contains(QStringLiteral("] ベリファイ完了(サム "))) << run.out.last().toStdString();
    EXPECT_TRUE(run.out.first().contains(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] ビットレート合わせ込み開始$"))));
    QFile flash(dump);
    ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
    const QByteArray bytes = flash.readAll();
    EXPECT_EQ(bytes.size(), 0x80000);
    EXPECT_TRUE(bytes == ExpectedFlash(QStringLiteral(PELWIN_DEMO), 0x80000));
}

TEST_F(Cli, ElfAndBinaryWriteTheFlashOfTheirSRecords)
{
    // The ELF and the binary were made from (or into) the S-record by independent tools; each
    // simulated write must leave the flash that writing the S-record leaves.
    const QString data = QStringLiteral(PELWIN_FORMATS_DATA "/");
    const struct {
        const char* file;
        QStringList options;
        const char* sameAs;
    } cases[] = {
        {"prog-be.mot", {}, "prog-be.mot"},
        {"prog-be.elf", {}, "prog-be.mot"},
        {"low-400.bin", {QStringLiteral("--base"), QStringLiteral("0x400")}, "low.mot"},
    };
    std::map<std::string, QByteArray> flashOf;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString dump = config.filePath(QStringLiteral("flash.bin"));
        const TRun run = Run(QStringList{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--model"), QStringLiteral("2"),
                                         QStringLiteral("--speed"), QStringLiteral("230400"), QStringLiteral("--dump"), dump} +
                             c.options + QStringList{data + QString::fromLatin1(c.file)});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        QFile flash(dump);
        ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
        const QByteArray bytes = flash.readAll();
        EXPECT_TRUE(bytes == ExpectedFlash(data + QString::fromLatin1(c.sameAs), 0x80000));
        const auto [first, added] = flashOf.try_emplace(c.sameAs, bytes);
        if (!added) {
            EXPECT_TRUE(bytes == first->second);
        }
    }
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

    // The board keeps serving the read-back after the end of the write.
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("1"), QStringLiteral("--port"), where[1],
                          QStringLiteral("--verify"), QStringLiteral("read"), QStringLiteral("--quiet"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_EQ(run.out.size(), 1);
    EXPECT_TRUE(run.out[0].endsWith(QStringLiteral("ベリファイ完了(6912 byte)"))) << run.out[0].toStdString();
    EXPECT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), 0);

    // The ports list names the board while it runs; after the write the link is gone again.
    EXPECT_TRUE(Run({QStringLiteral("ports")}).out.filter(where[1]).isEmpty());
}

TEST_F(Cli, TheExitStatusFollowsTheCheckAndTheErase)
{
    const struct {
        QStringList args;
        int exitCode;
        const char16_t* lastLine;
    } cases[] = {
        {{QStringLiteral("write"), QStringLiteral("--verify"), QStringLiteral("none"), QStringLiteral(PELWIN_DEMO)}, 0, u"書き込み完了(demo.mot)"},
        {{QStringLiteral("write"), QStringLiteral("--fault-weak-cell"), QStringLiteral("0x400"), QStringLiteral(PELWIN_DEMO)}, 1, u"ベリファイ失敗 - サム不一致(ボード "},
        {{QStringLiteral("erase")}, 0, u"消去完了"},
        {{QStringLiteral("erase"), QStringLiteral("--fault-stale-byte"), QStringLiteral("0x7FFFF")}, 1, u"消去失敗 - ブランクチェックエラー"},
    };
    for (const auto& c : cases) {
        const TRun run = Run(QStringList{c.args.first(), QStringLiteral("--simulate"), QStringLiteral("--speed"), QStringLiteral("230400")} + c.args.mid(1));
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        ASSERT_FALSE(run.out.isEmpty());
        EXPECT_TRUE(run.out.last().contains(QStringLiteral("] ") + QString::fromUtf16(c.lastLine))) << run.out.last().toStdString();
    }
}
