// pelwin-cli as a script runs it: arguments in, lines and an exit status out.

#include "tests/support/QtPrinters.h"
#include "tests/support/FileFlash.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SRecordText.h"
#include "tests/support/Ser2Net.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The success line of a write of the demo image to the VR-71C with the default sum check.
const QString kDemoSumLine = QStringLiteral("ベリファイ完了(サム 07EA22D0)");

// A run's JSON output taken apart: the line objects and the result objects, each by port.
struct TJsonRun {
    std::map<QString, QStringList> Lines;  // texts by port, in order
    std::vector<QJsonObject> Results;
    bool AllParse = true;
    bool EveryLineHasPort = true;
};

TJsonRun SplitJson(const QStringList& out)
{
    TJsonRun run;
    for (const QString& line : out) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        run.AllParse = run.AllParse && error.error == QJsonParseError::NoError;
        if (object.contains(QStringLiteral("result"))) {
            run.Results.push_back(object);
        } else {
            run.EveryLineHasPort = run.EveryLineHasPort && object.value(QStringLiteral("port")).isString() &&
                                   object.value(QStringLiteral("time")).toString().size() == 8;
            run.Lines[object.value(QStringLiteral("port")).toString()] << object.value(QStringLiteral("text")).toString();
        }
    }
    return run;
}

// The processes whose parent is `pid`.
std::vector<int> ChildrenOf(qint64 pid)
{
    std::vector<int> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks, so count from its closing bracket.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            children.push_back(entry.toInt());
    }
    return children;
}

// A child's arguments and environment as execve takes them, made before the fork: the child
// may do nothing but exec.
struct TExecVectors {
    TExecVectors(std::vector<QByteArray> args, const QProcessEnvironment& environment) : Args(std::move(args))
    {
        for (const QString& entry : environment.toStringList())
            Env.push_back(entry.toUtf8());
        for (QByteArray& a : Args)
            Argv.push_back(a.data());
        for (QByteArray& e : Env)
            Envp.push_back(e.data());
        Argv.push_back(nullptr);
        Envp.push_back(nullptr);
    }
    TExecVectors(const TExecVectors&) = delete;
    TExecVectors& operator=(const TExecVectors&) = delete;

    std::vector<QByteArray> Args;
    std::vector<QByteArray> Env;
    std::vector<char*> Argv;
    std::vector<char*> Envp;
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
        return RunProgram(QStringLiteral(PELWIN_CLI), args, environment, timeoutMs);
    }


    // A pelwin-sim process with `options`, and the device path it printed.
    QString StartSim(QProcess& sim, const QStringList& options)
    {
        sim.setProcessEnvironment(environment);
        sim.start(QStringLiteral(PELWIN_SIM), options);
        EXPECT_TRUE(sim.waitForReadyRead(10000));
        return QString::fromUtf8(sim.readLine()).trimmed().section(QLatin1Char(' '), 1);
    }

    QTemporaryDir config;
    QProcessEnvironment environment;
};

} // namespace

// The request itself is read in the test process (WriteRequestTest); here, the usage errors that
// only files, devices and the process show, and the exit status they all share.
TEST_F(Cli, UsageErrorsExitWithTwo)
{
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{}, "no command"},
        {{QStringLiteral("flash")}, "unknown command"},
        {{QStringLiteral("write"), QStringLiteral("--speed"), QStringLiteral("4800"), QStringLiteral(PELWIN_DEMO)},
         "multiple of 100 from 9600 to 6553500"},
        {{QStringLiteral("rates"), QStringLiteral("--model"), QStringLiteral("9")}, "unknown model"},
        {{QStringLiteral("plan"), QStringLiteral("--model"), QStringLiteral("auto"), QStringLiteral(PELWIN_DEMO)}, "unknown model 'auto'"},
        {{QStringLiteral("write"), QStringLiteral("/nonexistent/file.mot")}, "no such file"},
        {{QStringLiteral("write"), QStringLiteral("/")}, "is a folder"},
        {{QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("/dev/nonexistent"), QStringLiteral(PELWIN_DEMO)}, "no such device"},
        {{QStringLiteral("write"), QStringLiteral("--base"), QStringLiteral("0x400"), QStringLiteral(PELWIN_DEMO)},
         "--base is for a raw binary FILE (named *.bin), and demo.mot is not one"},
        {{QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--port"), QStringLiteral("com1"),
          QStringLiteral(PELWIN_DEMO)},
         "--port com1 is given twice"},
        {{QStringLiteral("write"), QStringLiteral("--port=/dev/null,/dev/../dev/null"), QStringLiteral(PELWIN_DEMO)},
         "--port /dev/null and /dev/../dev/null are one port"},
        {{QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("/dev/null,/dev/nonexistent"), QStringLiteral(PELWIN_DEMO)},
         "/dev/nonexistent: no such device"},
        {{QStringLiteral("write"), QStringLiteral("--port=rfc2217://station7:4001,RFC2217://Station7:4001"), QStringLiteral(PELWIN_DEMO)},
         "--port RFC2217://Station7:4001 is given twice"},
        {{QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("rfc2217://station7"), QStringLiteral(PELWIN_DEMO)},
         "rfc2217://station7: not rfc2217://HOST:PORT"},
        {{QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("COM1,rfc2217://[::1]:70000"), QStringLiteral(PELWIN_DEMO)},
         "rfc2217://[::1]:70000: not rfc2217://HOST:PORT"},
        {{QStringLiteral("write"), QStringLiteral("--log-dir"), QStringLiteral(PELWIN_DEMO "/logs"), QStringLiteral(PELWIN_DEMO)},
         "--log-dir: cannot create"},
        {{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--dump"), QStringLiteral("/nonexistent/flash.bin"),
          QStringLiteral(PELWIN_DEMO)},
         "--dump /nonexistent/flash.bin: cannot write to it (No such file or directory)"},
        {{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--dump=/"), QStringLiteral(PELWIN_DEMO)},
         "--dump /: cannot write to it (a folder)"},
        // Standard input is a pipe here: nobody can press Enter, and that is found first.
        {{QStringLiteral("write"), QStringLiteral("--repeat"), QStringLiteral("--port"), QStringLiteral("/dev/nonexistent"),
          QStringLiteral(PELWIN_DEMO)},
         "--repeat waits for Enter on a terminal, and standard input is none"},
        // The expression's own complaint, before any port opens (this one does not exist).
        {{QStringLiteral("write"), QStringLiteral("--port=/dev/nonexistent"), QStringLiteral("--monitor=38400"),
          QStringLiteral("--expect"), QStringLiteral("sum (0x"), QStringLiteral(PELWIN_DEMO)},
         "--expect 'sum (0x': missing closing parenthesis at offset 7"},
    };
    for (const auto& c : cases) {
        const TRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
    }
    const TRun help = Run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.join('\n').contains(QStringLiteral("--fault-silent")));
    EXPECT_TRUE(help.out.join('\n').contains(QStringLiteral("\"bitrate\"")));
    EXPECT_EQ(Run({QStringLiteral("--version")}).out, QStringList{QStringLiteral("pelwin-cli 1.0.0.3")});
}

// A port that is not there is a usage error as a missing file is, however it is named, and a
// command on a board without any port names the option: both before anything is opened or
// logged.
TEST_F(Cli, AMissingPortEndsWithTwoHoweverItIsNamed)
{
    const QString pelwin = config.filePath(QStringLiteral("Quarn/Pelwin"));
    ASSERT_TRUE(QDir().mkpath(pelwin + QStringLiteral("/ports")));
    // The adapter this name stood for has been pulled out.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyNOPE"), pelwin + QStringLiteral("/ports/COM42")));
    const QString write = QStringLiteral("write");
    const QString port = QStringLiteral("--port");
    const QString demo = QStringLiteral(PELWIN_DEMO);
    const struct {
        const char* saved;  // main.ini's port; none: no main.ini
        QStringList args;
        const char* says;
    } cases[] = {
        {nullptr, {write, port, QStringLiteral("COM99"), demo}, "pelwin-cli: COM99: no such device"},
        {nullptr, {write, port, QStringLiteral("com42"), demo}, "pelwin-cli: com42: no such device"},
        {nullptr, {QStringLiteral("erase"), port, QStringLiteral("/dev/ttyNOPE")}, "pelwin-cli: /dev/ttyNOPE: no such device"},
        {nullptr, {QStringLiteral("reset"), QStringLiteral("--wiring=dtr-reset"), port, QStringLiteral("COM99")}, "pelwin-cli: COM99: no such device"},
        {nullptr, {write, port, QStringLiteral("/dev/null,COM99"), demo}, "pelwin-cli: COM99: no such device"},
        {nullptr, {write, demo}, "pelwin-cli: write needs --port PORT (none is saved); 'pelwin-cli ports' lists them"},
        {"", {QStringLiteral("monitor"), QStringLiteral("--speed=38400")}, "pelwin-cli: monitor needs --port PORT (none is saved); 'pelwin-cli ports' lists them"},
        {"COM99", {write, demo}, "pelwin-cli: COM99: no such device (the saved port)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QFile ini(pelwin + QStringLiteral("/main.ini"));
        ini.remove();
        if (c.saved != nullptr) {
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(QByteArray("[Main]\nsetCOMPortName=") + c.saved + '\n');
            ini.close();
        }
        const TRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.section(QLatin1Char('\n'), 0, 0), QString::fromUtf8(c.says)) << run.err.toStdString();
        EXPECT_EQ(run.out, QStringList{});
    }
}

TEST_F(Cli, PlanShowsWhereTheFileLandsWithoutAPort)
{
    const TRun text = Run({QStringLiteral("plan"), QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
    const QString out = text.out.join('\n');
    EXPECT_TRUE(out.contains(QStringLiteral("File:      demo.mot (Motorola S-records)"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Data area: 0x000000 - 0x010200"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Pages:     54 of 128 bytes, 6912 bytes to write"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("Flash: +0x000000 - 0x080000 \\[[#+.]{40}\\] 1\\.3 % \\(54 of 4096 pages\\)"))))
        << out.toStdString();
    // The rate a write would ask for (the saved one here: 9600), and --speed's, at the model's clock.
    EXPECT_TRUE(out.endsWith(QStringLiteral("Rate:      9600 bit/s, +0.2 % at 24 MHz"))) << out.toStdString();
    for (const auto& [speed, line] : {std::pair{"250000", "Rate:      250000 bit/s, exact at 24 MHz"},
                                      std::pair{"76800", "Rate:      76800 bit/s, \u22122.3 % at 24 MHz: the board takes it, a marginal adapter may not"},
                                      std::pair{"230400", "Rate:      230400 bit/s, +8.5 % at 24 MHz: the board refuses it; it takes 9600 (+0.2 %)"}}) {
        const TRun rated = Run({QStringLiteral("plan"), QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--speed"),
                                QString::fromLatin1(speed), QStringLiteral(PELWIN_DEMO)});
        EXPECT_EQ(rated.exitCode, 0);
        EXPECT_TRUE(rated.out.last().startsWith(QString::fromUtf8(line))) << rated.out.last().toStdString();
    }

    // The same as one object, and a binary at its base.
    const TRun json = Run({QStringLiteral("plan"), QStringLiteral("--json"), QStringLiteral("--base=0x400"),
                           QStringLiteral(PELWIN_FORMATS_DATA "/low-400.bin")});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    ASSERT_EQ(json.out.size(), 1);
    QJsonParseError error;
    const QJsonObject plan = QJsonDocument::fromJson(json.out.first().toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(plan[QStringLiteral("format")].toString(), QStringLiteral("binary"));
    EXPECT_TRUE(plan[QStringLiteral("programs")].toBool());
    EXPECT_EQ(plan[QStringLiteral("dataArea")][QStringLiteral("start")].toInt(), 0x400);
    const int pages = plan[QStringLiteral("pages")].toInt();
    EXPECT_GT(pages, 0);
    EXPECT_EQ(plan[QStringLiteral("bytes")].toInt(), pages * 128);
    int inRanges = 0;
    for (const QJsonValue range : plan[QStringLiteral("pageRanges")].toArray())
        inRanges += range[QStringLiteral("pages")].toInt();
    EXPECT_EQ(inRanges, pages);
    const QJsonArray areas = plan[QStringLiteral("areas")].toArray();
    ASSERT_EQ(areas.size(), 1);
    EXPECT_EQ(areas[0][QStringLiteral("end")].toInt(), 0x80000);
    EXPECT_EQ(areas[0][QStringLiteral("pages")].toInt(), pages);
    EXPECT_EQ(plan[QStringLiteral("rate")].toObject(),
              (QJsonObject{{"bitrate", 9600}, {"errorPct", 0.16}, {"taken", true}, {"exact", true}}));

    // A bad file: exit 1 with the loader's line; no file: a usage error.
    const QString bad = config.filePath(QStringLiteral("bad.mot"));
    {
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("S1130000000102030405060708090A0B0C0D0E0F00\n");
    }
    const TRun refused = Run({QStringLiteral("plan"), QStringLiteral("--lang"), QStringLiteral("ja"), bad});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.join('\n').contains(QStringLiteral("Not loaded: チェックサムエラー"))) << refused.out.join('\n').toStdString();
    const TRun refusedJson = Run({QStringLiteral("plan"), QStringLiteral("--json"), bad});
    EXPECT_EQ(refusedJson.exitCode, 1);
    ASSERT_EQ(refusedJson.out.size(), 1);
    EXPECT_FALSE(QJsonDocument::fromJson(refusedJson.out.first().toUtf8()).object()[QStringLiteral("loaded")].toBool());
    EXPECT_EQ(Run({QStringLiteral("plan"), QStringLiteral("/nonexistent/file.mot")}).exitCode, 2);
    EXPECT_EQ(Run({QStringLiteral("plan"), QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral(PELWIN_DEMO)}).exitCode, 2);
}

namespace {

// past.mot: 16 bytes at 0x100, and 24 at 0x7FFF8 of which the last 16 lie past a 512 KiB flash.
QString PastTheFlash(const QTemporaryDir& folder)
{
    const QString past = folder.filePath(QStringLiteral("past.mot"));
    QFile file(past);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((SRecordLine(3, 0x100, std::vector<std::uint8_t>(16, 1)) + "\n" +
                SRecordLine(3, 0x7FFF8, std::vector<std::uint8_t>(24, 2)) + "\nS70500000000FA\n")
                   .c_str());
    return past;
}

} // namespace

// A file with bytes past the flash is refused, naming the range, unless --outside skip lets the
// plan go on without them; a file that fills the flash draws a full bar.
TEST_F(Cli, PlanOfBytesOutsideTheFlashAndOfAFullFlash)
{
    const QString past = PastTheFlash(config);
    const TRun refused = Run({QStringLiteral("plan"), QStringLiteral("--lang"), QStringLiteral("ja"), past});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.contains(QStringLiteral("Not loaded: フラッシュの範囲外にデータがあります(past.mot: 0x080000 - 0x08000F)")))
        << refused.out.join('\n').toStdString();

    const TRun skipped = Run({QStringLiteral("plan"), QStringLiteral("--outside"), QStringLiteral("skip"), past});
    EXPECT_EQ(skipped.exitCode, 0) << skipped.err.toStdString();
    EXPECT_TRUE(skipped.out.contains(QStringLiteral("Outside:   16 bytes of the file lie outside the flash and are not written")))
        << skipped.out.join('\n').toStdString();
    const TRun json = Run({QStringLiteral("plan"), QStringLiteral("--json"), QStringLiteral("--outside=skip"), past});
    EXPECT_EQ(json.exitCode, 0);
    const QJsonObject plan = QJsonDocument::fromJson(json.out.value(0).toUtf8()).object();
    EXPECT_EQ(plan[QStringLiteral("pages")].toInt(), 2);
    EXPECT_EQ(plan[QStringLiteral("outside")][QStringLiteral("bytes")].toInt(), 16);

    const TRun wrong = Run({QStringLiteral("plan"), QStringLiteral("--outside"), QStringLiteral("keep"), past});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("--outside takes skip, not 'keep'"))) << wrong.err.toStdString();

    const QString full = config.filePath(QStringLiteral("full.bin"));
    {
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(0x80000, '\x5A'));
    }
    const TRun fullPlan = Run({QStringLiteral("plan"), full});
    EXPECT_EQ(fullPlan.exitCode, 0) << fullPlan.err.toStdString();
    EXPECT_TRUE(fullPlan.out.contains(
        QStringLiteral("Flash:     0x000000 - 0x080000 [%1] 100.0 % (4096 of 4096 pages)").arg(QString(40, QLatin1Char('#')))))
        << fullPlan.out.join('\n').toStdString();
}

TEST_F(Cli, SimulatedWriteDumpsTheFilesImage)
{
    const QString dump = config.filePath(QStringLiteral("flash.bin"));
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--model"), QStringLiteral("VR-71C"),
                          QStringLiteral("--speed"), QStringLiteral("250000"), QStringLiteral("--dump"), dump,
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
                                         QStringLiteral("--speed"), QStringLiteral("250000"), QStringLiteral("--dump"), dump} +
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
    const TJsonRun json = SplitJson(run.out);
    EXPECT_TRUE(json.AllParse && json.EveryLineHasPort) << run.out.join('\n').toStdString();
    ASSERT_EQ(json.Lines.size(), 1u);
    EXPECT_EQ(json.Lines.begin()->first, QStringLiteral("sim1"));
    EXPECT_EQ(json.Lines.begin()->second.last(), QStringLiteral("書き込み失敗[00000400] - 書き込みエラー"));
    // The run ends with the board's result: the two pages of the demo's vector table went in
    // before the page at 0x400.
    ASSERT_EQ(json.Results.size(), 1u);
    EXPECT_TRUE(run.out.last().contains(QStringLiteral("\"result\"")));
    const QJsonObject result = json.Results[0];
    EXPECT_EQ(result.value(QStringLiteral("port")).toString(), QStringLiteral("sim1"));
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(result.value(QStringLiteral("last")).toString(), QStringLiteral("書き込み失敗[00000400] - 書き込みエラー"));
    EXPECT_EQ(result.value(QStringLiteral("file")).toString(), QStringLiteral(PELWIN_DEMO));
    EXPECT_EQ(result.value(QStringLiteral("pages")).toInt(), 2);
    EXPECT_EQ(result.value(QStringLiteral("bytes")).toInt(), 2 * 128);
    EXPECT_EQ(result.value(QStringLiteral("bitrate")).toInt(), 9600);
    EXPECT_EQ(result.value(QStringLiteral("model")).toString(), QStringLiteral("VR-2　PLN-4410"));
    EXPECT_GT(result.value(QStringLiteral("seconds")).toDouble(), 3.0);
    EXPECT_FALSE(result.contains(QStringLiteral("verify")));
}

// A port named by its device or URL is opened as given: pelwin-cli puts nothing into the ports
// folder, neither during the write (the folder is looked at all along) nor after it.
TEST_F(Cli, WritesThroughTheDevicePathPelwinSimPrinted)
{
    const QString folder = config.filePath(QStringLiteral("Quarn/Pelwin/ports"));
    const auto listing = [&] {
        return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    };
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "a URL through ser2net" : "the device path");
        if (network && TSer2Net::Program().isEmpty())
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
        QProcess sim;
        sim.setProcessEnvironment(environment);
        // Behind the server the simulator registers no name, so any entry would be pelwin-cli's.
        sim.start(QStringLiteral(PELWIN_SIM), network ? QStringList{QStringLiteral("--model"), QStringLiteral("1"), QStringLiteral("--no-register")}
                                                     : QStringList{QStringLiteral("--model"), QStringLiteral("1")});
        ASSERT_TRUE(sim.waitForReadyRead(10000));
        const QStringList where = QString::fromUtf8(sim.readLine()).trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(where.size(), 2);
        EXPECT_TRUE(network ? where[0] == QStringLiteral("-") : where[0].startsWith(QStringLiteral("COM")));
        TSer2Net server;
        std::vector<TSer2Net::TLine> lines{{where[1]}};
        QString port = where[1];
        if (network) {
            QString error;
            ASSERT_TRUE(server.Start(lines, &error)) << error.toStdString();
            port = TSer2Net::Url(lines[0].Port);
        }
        // pelwin-sim's own link and its owner file, or nothing.
        const QStringList before = listing();
        EXPECT_EQ(before.size(), network ? 0 : 2) << before.join(' ').toStdString();

        // The board keeps serving the read-back after the end of the write.
        QProcess cli;
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(PELWIN_CLI), {QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("1"), QStringLiteral("--port"), port,
                                               QStringLiteral("--verify"), QStringLiteral("read"), QStringLiteral("--quiet"), QStringLiteral(PELWIN_DEMO)});
        ASSERT_TRUE(cli.waitForStarted(10000));
        QStringList gained;
        QElapsedTimer clock;
        clock.start();
        while (!cli.waitForFinished(5) && clock.elapsed() < 60000) {
            for (const QString& name : listing()) {
                if (!before.contains(name) && !gained.contains(name))
                    gained << name;
            }
        }
        ASSERT_EQ(cli.state(), QProcess::NotRunning);
        const QStringList out = QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        ASSERT_EQ(out.size(), 1);
        EXPECT_TRUE(out[0].endsWith(QStringLiteral("ベリファイ完了(6912 byte)"))) << out[0].toStdString();
        EXPECT_TRUE(gained.isEmpty()) << gained.join(' ').toStdString();
        EXPECT_TRUE(sim.waitForFinished(10000));
        EXPECT_EQ(sim.exitCode(), 0);

        // The ports list named the board through pelwin-sim's link while it ran; after the write
        // that is gone with the simulator, and pelwin-cli left nothing either.
        EXPECT_TRUE(listing().isEmpty()) << listing().join(' ').toStdString();
        EXPECT_TRUE(Run({QStringLiteral("ports")}).out.filter(where[1]).isEmpty());
    }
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
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(com + QStringLiteral(": no such device"))) << run.err.toStdString();
}

// --speed fastest takes the model's fastest exact rate under --max-speed, also when the board
// names the model; an adapter that cannot make it steps down through a reset, and without one
// the last line says to give --speed.
TEST_F(Cli, FastestTakesTheFastestExactRateAndStepsDownThroughAReset)
{
    const struct {
        const char* what;
        QStringList args;
        int exitCode;
        int bitrate;
        int tries;
        QString last;
    } cases[] = {
        {"fastest", {QStringLiteral("--model=2")}, 0, 750000, 1, QStringLiteral("ベリファイ完了(サム ")},
        {"under a ceiling", {QStringLiteral("--model=2"), QStringLiteral("--max-speed=300000")}, 0, 250000, 1,
         QStringLiteral("ベリファイ完了(サム ")},
        {"the board names the model", {QStringLiteral("--model=auto")}, 0, 750000, 1, QStringLiteral("ベリファイ完了(サム ")},
        {"stepping down", {QStringLiteral("--model=2"), QStringLiteral("--fault-adapter-max-rate=300000"), QStringLiteral("--board-wiring=dtr-reset"),
                           QStringLiteral("--wiring=dtr-reset"), QStringLiteral("--retries=2")},
         0, 250000, 3, QStringLiteral("ベリファイ完了(6912 byte)")},  // a retried board is read back
        {"no way to reset", {QStringLiteral("--model=2"), QStringLiteral("--fault-adapter-max-rate=300000")}, 1, 750000, 1,
         QStringLiteral("    750000bps は --speed fastest が選んだ速度です。アダプタがこの速度を出せない場合は --speed で指定してください")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TRun run = Run(QStringList{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--speed=fastest"),
                                         QStringLiteral("--json")} +
                             c.args + QStringList{QStringLiteral(PELWIN_DEMO)});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        const TJsonRun json = SplitJson(run.out);
        ASSERT_EQ(json.Results.size(), 1u);
        const QJsonObject& result = json.Results.front();
        EXPECT_EQ(result.value(QStringLiteral("bitrate")).toInt(), c.bitrate);
        EXPECT_EQ(result.value(QStringLiteral("tries")).toInt(), c.tries);
        EXPECT_TRUE(result.value(QStringLiteral("last")).toString().startsWith(c.last)) << result.value(QStringLiteral("last")).toString().toStdString();
    }
    for (const auto& [args, error] : {std::pair{QStringList{QStringLiteral("--speed=fastest"), QStringLiteral("--max-speed=9000")},
                                                "--max-speed takes a bit rate from 9600"},
                                      std::pair{QStringList{QStringLiteral("--speed=250000"), QStringLiteral("--max-speed=300000")},
                                                "--max-speed is the ceiling of --speed fastest"}}) {
        const TRun run = Run(QStringList{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--model=2")} + args +
                             QStringList{QStringLiteral(PELWIN_DEMO)});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(error))) << run.err.toStdString();
    }
}

TEST_F(Cli, RatesListsWhatTheSerialUnitReachesWithItsError)
{
    const TRun run = Run({QStringLiteral("rates"), QStringLiteral("--model"), QStringLiteral("VR-71C")});
    EXPECT_EQ(run.exitCode, 0);
    const QString text = run.out.join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("serial clock 24.000 MHz"))) << text.toStdString();
    const QRegularExpression row(QStringLiteral("^\\s*(\\d+)\\s+([+-]?\\d+\\.\\d\\d) %\\s+(\\d)\\s+(\\d+)\\s+(exact|marginal)$"));
    QMap<int, double> errors;
    for (const QString& line : run.out) {
        const auto m = row.match(line);
        if (m.hasMatch())
            errors[m.captured(1).toInt()] = m.captured(2).toDouble();
    }
    EXPECT_EQ(errors.value(750000, 99), 0.0);
    EXPECT_EQ(errors.value(9600, 99), 0.16);
    EXPECT_EQ(errors.value(76800, 99), -2.34);  // the board takes it; a marginal adapter may not
    EXPECT_FALSE(errors.contains(115200));   // 24 MHz misses it by 7 %
    EXPECT_FALSE(errors.contains(230400));
    EXPECT_FALSE(errors.contains(1000000));
    for (auto it = errors.cbegin(); it != errors.cend(); ++it) {
        EXPECT_GE(it.key(), 9600);
        EXPECT_LT(std::abs(it.value()), 4.0) << it.key();
        const bool exact = std::abs(it.value()) < 1.0;
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\\b%1 .*%2$").arg(it.key()).arg(exact ? "exact" : "marginal"),
                                                     QRegularExpression::MultilineOption)))
            << it.key();
    }
    EXPECT_TRUE(text.contains(QStringLiteral("marginal: the board takes it")));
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
        const TRun run = Run(QStringList{c.args.first(), QStringLiteral("--simulate"), QStringLiteral("--speed"), QStringLiteral("250000")} + c.args.mid(1));
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        ASSERT_FALSE(run.out.isEmpty());
        EXPECT_TRUE(run.out.last().contains(QStringLiteral("] ") + QString::fromUtf16(c.lastLine))) << run.out.last().toStdString();
    }
}

// Four boards on their own pelwin-sim processes, the third refusing a page: three complete, the
// third fails with its line, and the JSON lines, the result objects, the summary and the log
// files all tell the same story.
TEST_F(Cli, FourSeparateBoardsWithOneFaultAgreeEverywhere)
{
    std::vector<std::unique_ptr<QProcess>> sims;
    QStringList ports;
    for (int i = 0; i < 4; ++i) {
        QStringList options{QStringLiteral("--model"), QStringLiteral("2")};
        // The refused page leaves the board in its programming state; it serves on a while.
        if (i == 2)
            options << QStringLiteral("--fault-page-error") << QStringLiteral("0x000400:0x53") << QStringLiteral("--idle-time")
                    << QStringLiteral("5");
        sims.push_back(std::make_unique<QProcess>());
        ports << StartSim(*sims.back(), options);
    }
    const QString logs = config.filePath(QStringLiteral("logs"));
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--speed"),
                          QStringLiteral("250000"), QStringLiteral("--port"), ports[0] + QLatin1Char(',') + ports[1],
                          QStringLiteral("--port"), ports[2], QStringLiteral("--port"), ports[3], QStringLiteral("--json"),
                          QStringLiteral("--log-dir"), logs, QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const TJsonRun json = SplitJson(run.out);
    EXPECT_TRUE(json.AllParse && json.EveryLineHasPort);
    // The result objects come last, one per board in the order of the ports.
    ASSERT_EQ(json.Results.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(run.out[run.out.size() - 4 + i].contains(QStringLiteral("\"result\"")));
    const QStringList logFiles = QDir(logs).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(logFiles.size(), 4) << logFiles.join(' ').toStdString();
    for (int i = 0; i < 4; ++i) {
        const QJsonObject result = json.Results[static_cast<std::size_t>(i)];
        const QString port = result.value(QStringLiteral("port")).toString();
        const bool faulted = i == 2;
        SCOPED_TRACE(port.toStdString());
        EXPECT_EQ(port, ports[i]);
        EXPECT_EQ(result.value(QStringLiteral("result")).toString(), faulted ? QStringLiteral("failed") : QStringLiteral("complete"));
        const QString last = faulted ? QStringLiteral("書き込み失敗[00000400] - 書き込みエラー") : kDemoSumLine;
        EXPECT_EQ(result.value(QStringLiteral("last")).toString(), last);
        // The default check ran on the boards that got that far, and only there.
        if (faulted)
            EXPECT_FALSE(result.contains(QStringLiteral("verify")));
        else
            EXPECT_EQ(result.value(QStringLiteral("verify")).toObject(),
                      (QJsonObject{{QStringLiteral("mode"), QStringLiteral("sum")},
                                   {QStringLiteral("asked"), QStringLiteral("sum")},
                                   {QStringLiteral("result"), QStringLiteral("passed")}}));
        EXPECT_EQ(json.Lines.at(port).last(), last);
        EXPECT_EQ(result.value(QStringLiteral("pages")).toInt(), faulted ? 2 : 54);
        EXPECT_EQ(result.value(QStringLiteral("file")).toString(), QStringLiteral(PELWIN_DEMO));
        EXPECT_EQ(result.value(QStringLiteral("bitrate")).toInt(), 250000);
        // The summary's row for the board.
        const QRegularExpression row(QStringLiteral("^%1 +%2 +\\d+\\.\\d\\d  %3$")
                                         .arg(QRegularExpression::escape(port), faulted ? QStringLiteral("failed") : QStringLiteral("complete"),
                                              QRegularExpression::escape(last)),
                                     QRegularExpression::MultilineOption);
        EXPECT_TRUE(run.err.contains(row)) << run.err.toStdString();
        // The board's log file holds its lines, named after the port and the start.
        const QStringList named = logFiles.filter(QRegularExpression(
            QStringLiteral("^%1-\\d{8}-\\d{6}\\.log$").arg(QString(port).remove(0, 1).replace(QLatin1Char('/'), QLatin1Char('_')))));
        ASSERT_EQ(named.size(), 1);
        QFile log(QDir(logs).filePath(named[0]));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        QStringList logLines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // It ends with the board's result object, the record of what the board holds.
        ASSERT_FALSE(logLines.isEmpty());
        EXPECT_EQ(QJsonDocument::fromJson(logLines.takeLast().toUtf8()).object(), result);
        QStringList texts;
        for (const QString& line : logLines)
            texts << line.mid(11);
        EXPECT_EQ(texts, json.Lines.at(port));
        sims[static_cast<std::size_t>(i)]->waitForFinished(10000);
        EXPECT_EQ(sims[static_cast<std::size_t>(i)]->exitCode(), faulted ? 1 : 0);
    }
    EXPECT_TRUE(run.err.contains(QStringLiteral("3 of 4 boards complete")));
}

// --simulate 4 with the fault on board 2, read as a script reads plain output: every line
// carries its board, and the summary says what the lines say.
TEST_F(Cli, FourSimulatedBoardsWithTheFaultOnOne)
{
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("4"), QStringLiteral("--fault-board"),
                          QStringLiteral("2"), QStringLiteral("--fault-page-error"), QStringLiteral("0x000400:0x53"),
                          QStringLiteral("--speed"), QStringLiteral("250000"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const int summary = static_cast<int>(run.out.indexOf(QRegularExpression(QStringLiteral("^port +result +seconds +last$"))));
    ASSERT_GT(summary, 0) << run.out.join('\n').toStdString();
    std::map<QString, QString> lastLine;
    for (int i = 0; i < summary; ++i) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(sim[1-4]): \\[\\d\\d:\\d\\d:\\d\\d\\] (.*)$")).match(run.out[i]);
        ASSERT_TRUE(m.hasMatch()) << run.out[i].toStdString();
        lastLine[m.captured(1)] = m.captured(2);
    }
    ASSERT_EQ(lastLine.size(), 4u);
    for (int board = 1; board <= 4; ++board) {
        const QString port = QStringLiteral("sim%1").arg(board);
        const bool faulted = board == 2;
        EXPECT_EQ(lastLine[port], faulted ? QStringLiteral("書き込み失敗[00000400] - 書き込みエラー") : kDemoSumLine);
        EXPECT_TRUE(run.out[summary + board].startsWith(port + (faulted ? QStringLiteral("  failed ") : QStringLiteral("  complete "))));
        EXPECT_TRUE(run.out[summary + board].endsWith(QStringLiteral("  ") + lastLine[port])) << run.out[summary + board].toStdString();
    }
    EXPECT_EQ(run.out.last(), QStringLiteral("3 of 4 boards complete"));
    // The simulated boards' COM names are gone with the run.
    EXPECT_TRUE(QDir(config.filePath(QStringLiteral("Quarn/Pelwin/ports"))).entryList(QDir::System | QDir::Files).isEmpty());
}

// A board whose simulator dies in the middle of programming fails with its time-out while the
// others complete.
TEST_F(Cli, ABoardWhoseSimulatorIsKilledMidWriteFailsAlone)
{
    std::vector<std::unique_ptr<QProcess>> sims;
    QStringList ports;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<QProcess>());
        // The victim programs slowly, so the kill lands in the middle of its pages.
        ports << StartSim(*sims.back(), i == 1 ? QStringList{QStringLiteral("--model"), QStringLiteral("2"),
                                                              QStringLiteral("--page-time-us"), QStringLiteral("50000")}
                                               : QStringList{QStringLiteral("--model"), QStringLiteral("2")});
    }
    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(PELWIN_CLI), {QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--port"),
                                            ports.join(QLatin1Char(',')), QStringLiteral("--json"), QStringLiteral(PELWIN_DEMO)});
    QStringList out;
    bool killed = false;
    while (!killed && cli.waitForReadyRead(20000)) {
        while (cli.canReadLine()) {
            out << QString::fromUtf8(cli.readLine()).trimmed();
            const QJsonObject line = QJsonDocument::fromJson(out.last().toUtf8()).object();
            if (line.value(QStringLiteral("port")).toString() == ports[1] && line.value(QStringLiteral("text")).toString() == QStringLiteral("書き込み開始")) {
                QThread::msleep(500);
                sims[1]->kill();
                killed = true;
            }
        }
    }
    ASSERT_TRUE(killed);
    ASSERT_TRUE(cli.waitForFinished(30000));
    out << QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(cli.exitCode(), 1);
    const TJsonRun json = SplitJson(out);
    ASSERT_EQ(json.Results.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject result = json.Results[static_cast<std::size_t>(i)];
        EXPECT_EQ(result.value(QStringLiteral("result")).toString(), i == 1 ? QStringLiteral("failed") : QStringLiteral("complete"))
            << result.value(QStringLiteral("last")).toString().toStdString();
        if (i == 1) {
            // The killed simulator's end of the line is gone, as with an adapter pulled out; the
            // line names the port as the user gave it.
            EXPECT_EQ(result.value(QStringLiteral("last")).toString(), QStringLiteral("通信ポートが切断されました(%1)").arg(ports[1]));
            EXPECT_GT(result.value(QStringLiteral("pages")).toInt(), 0);
            EXPECT_LT(result.value(QStringLiteral("pages")).toInt(), 54);
        }
    }
}

// A file with a bad record fails every board before any port is opened.
TEST_F(Cli, ABadFileFailsEveryBoardBeforeAnyPortOpens)
{
    const QString bad = config.filePath(QStringLiteral("bad.mot"));
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("S1130000000102030405060708090A0B0C0D0E0F00\r\n");  // checksum wrong
    file.close();
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("2"), QStringLiteral("--json"), bad});
    EXPECT_EQ(run.exitCode, 1);
    const TJsonRun json = SplitJson(run.out);
    ASSERT_EQ(json.Results.size(), 2u);
    // The checksum line as it always was, then where the record is.
    for (const auto& [port, texts] : json.Lines)
        EXPECT_EQ(texts, (QStringList{QStringLiteral("  チェックサムエラー"), QStringLiteral("    (bad.mot: 1 行目)")})) << port.toStdString();
    for (const QJsonObject& result : json.Results) {
        EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        EXPECT_EQ(result.value(QStringLiteral("last")).toString(), QStringLiteral("    (bad.mot: 1 行目)"));
    }
}

// SIGTERM to pelwin-cli ends its children with it, reports every board as failed, and leaves no
// process or COM name behind.
TEST_F(Cli, AStoppedGangLeavesNoChildBehind)
{
    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(PELWIN_CLI), {QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("2"),
                                            QStringLiteral("--page-time-us"), QStringLiteral("100000"), QStringLiteral("--json"),
                                            QStringLiteral(PELWIN_DEMO)});
    QStringList out;
    int started = 0;
    while (started < 2 && cli.waitForReadyRead(20000)) {
        while (cli.canReadLine()) {
            out << QString::fromUtf8(cli.readLine()).trimmed();
            started += out.last().contains(QStringLiteral("書き込み開始")) ? 1 : 0;
        }
    }
    ASSERT_EQ(started, 2);
    const std::vector<int> children = ChildrenOf(cli.processId());
    ASSERT_EQ(children.size(), 2u);
    ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 143);
    out << QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const TJsonRun json = SplitJson(out);
    ASSERT_EQ(json.Results.size(), 2u);
    // Each board stopped at its next wait, as a single write does, and said so.
    for (const QJsonObject& result : json.Results) {
        EXPECT_EQ(result.value(QStringLiteral("last")).toString(), QStringLiteral("書き込みを中断しました"));
        EXPECT_TRUE(result.value(QStringLiteral("interrupted")).toBool());
    }
    for (const int child : children)
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(child))) << child;
    EXPECT_TRUE(QDir(config.filePath(QStringLiteral("Quarn/Pelwin/ports"))).entryList(QDir::System | QDir::Files).isEmpty());
}

// On a terminal the log gives way to one line per board, redrawn in place, and the summary.
TEST_F(Cli, OnATerminalEachBoardHasOneLineRedrawnInPlace)
{
    // Everything the child needs is made before the fork.
    std::vector<QByteArray> args{PELWIN_CLI, "write", "--simulate", "2", "--fault-board", "2", "--fault-page-error",
                                 "0x000400:0x53", "--speed", "250000", PELWIN_DEMO};
    TExecVectors exec(std::move(args), environment);
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 24;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execve(exec.Argv[0], exec.Argv.data(), exec.Envp.data());
        ::_exit(127);
    }
    QByteArray screen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;  // EIO once the program has ended
        screen.append(buffer, n);
    }
    ::close(master);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    const QString text = QString::fromUtf8(screen);
    // The block was redrawn: the cursor went back up over both lines.
    EXPECT_TRUE(text.contains(QStringLiteral("\x1b[2A"))) << screen.toStdString();
    // The log lines themselves stay off the terminal.
    EXPECT_FALSE(text.contains(QStringLiteral("sim1: ["))) << screen.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\rsim1 [####################] complete ") + kDemoSumLine + QStringLiteral("\x1b[K")));
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\\rsim2 \\[#*\\.+\\] failed   書き込み失敗\\[00000400\\] - 書き込みエラー\\x1b\\[K"))));
    EXPECT_TRUE(text.contains(QStringLiteral("1 of 2 boards complete")));
}

// A custom rate: one the board's unit makes, ones its boot program refuses (warned of before
// the port opens, then refused with the rates it takes), and the line pulled out during
// programming.
TEST_F(Cli, CustomRatesAndAHangUpEndWithTheirLines)
{
    const QString takes = QStringLiteral("このボードで使える速度(24 MHz): 9600 (+0.2 %), 19200 (+0.2 %), 38400 (\u22122.3 %), "
                                         "57600 (+0.2 %), 76800 (\u22122.3 %), 125000, 250000, 750000");
    const struct {
        QStringList args;
        int exitCode;
        QString last;
        QString warning;  // empty: none
    } cases[] = {
        {{QStringLiteral("--speed"), QStringLiteral("375000"), QStringLiteral("--bitrate-tolerance"), QStringLiteral("1")}, 0,
         QStringLiteral("ベリファイ完了(サム "), {}},
        {{QStringLiteral("--speed"), QStringLiteral("460800")}, 1, takes,
         QStringLiteral("警告: 460800 bit/s はこのボード(24 MHz)では誤差 \u221218.6 % のため受け付けられません")},
        {{QStringLiteral("--speed"), QStringLiteral("115200")}, 1, takes,
         QStringLiteral("警告: 115200 bit/s はこのボード(24 MHz)では誤差 \u22127.0 % のため受け付けられません")},
        // The board decides: one that takes the rate after all is written.
        {{QStringLiteral("--speed"), QStringLiteral("115200"), QStringLiteral("--bitrate-tolerance"), QStringLiteral("8")}, 0,
         QStringLiteral("ベリファイ完了(サム "), QStringLiteral("警告: 115200 bit/s")},
        {{QStringLiteral("--speed"), QStringLiteral("250000"), QStringLiteral("--fault-hangup-after-pages"), QStringLiteral("5")}, 1,
         QStringLiteral("通信ポートが切断されました(COM"), {}},
    };
    for (const auto& c : cases) {
        const TRun run = Run(QStringList{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--model"),
                                         QStringLiteral("2"), QStringLiteral("--quiet")} +
                             c.args + QStringList{QStringLiteral(PELWIN_DEMO)});
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(run.exitCode, c.exitCode);
        ASSERT_EQ(run.out.size(), 1);
        EXPECT_TRUE(run.out[0].contains(c.last)) << run.out[0].toStdString();
        if (c.warning.isEmpty()) {
            EXPECT_FALSE(run.err.contains(QStringLiteral("警告"))) << run.err.toStdString();
        } else {
            EXPECT_TRUE(run.err.startsWith(c.warning)) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QStringLiteral("\n    ") + takes + QLatin1Char('\n'))) << run.err.toStdString();
        }
    }
    // Left to the board's answers, the model is not known before the port opens: no warning.
    const TRun automatic = Run({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--model"), QStringLiteral("auto"),
                                QStringLiteral("--quiet"), QStringLiteral("--speed"), QStringLiteral("115200"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(automatic.exitCode, 1);
    EXPECT_FALSE(automatic.err.contains(QStringLiteral("警告"))) << automatic.err.toStdString();
}

// The language of the log: --lang first, then PELWIN_LANG, then the locale, for a single board, an
// erase and a gang, whose children must speak the parent's language whatever their environment
// says. The runs go side by side, each against its own simulated boards.
TEST_F(Cli, TheLogSpeaksTheLanguageOfLangThenPelwinLangThenTheLocale)
{
    const QString logs = config.filePath(QStringLiteral("logs"));
    const QString englishSum = QStringLiteral("Verify complete (sum 07EA22D0)");
    // Unset: the locale variables a row does not give, so the machine's own cannot decide.
    const char* const unset = nullptr;
    const std::vector<std::pair<const char*, const char*>> englishLocale{
        {"PELWIN_LANG", unset}, {"LANGUAGE", unset}, {"LC_ALL", unset}, {"LC_MESSAGES", unset}, {"LANG", "en_US.UTF-8"}};
    const std::vector<std::pair<const char*, const char*>> plainLocale{
        {"PELWIN_LANG", unset}, {"LANGUAGE", unset}, {"LC_ALL", unset}, {"LC_MESSAGES", unset}, {"LANG", "C"}};
    const auto with = [](std::vector<std::pair<const char*, const char*>> env, const char* name, const char* value) {
        env.emplace_back(name, value);
        return env;
    };
    const QString write = QStringLiteral("write");
    const QString erase = QStringLiteral("erase");
    const QString lang = QStringLiteral("--lang");
    const QString en = QStringLiteral("en");
    const struct {
        const char* what;
        QStringList args;  // the command and its own options; the common ones and a write's FILE follow
        std::vector<std::pair<const char*, const char*>> env;
        std::size_t boards;
        bool english;
        int exitCode;
        QString last;   // every board's
        int warnings;   // lines about PELWIN_LANG on standard error
    } cases[] = {
        {"--lang en over PELWIN_LANG=ja", {write, lang, en, QStringLiteral("--log-dir"), logs}, {{"PELWIN_LANG", "ja"}}, 1, true, 0,
         englishSum, 0},
        {"--lang en, a refused page", {write, lang, en, QStringLiteral("--fault-page-error"), QStringLiteral("0x400:0x53")}, {}, 1, true, 1,
         QStringLiteral("Write failed [00000400] - programming error"), 0},
        {"PELWIN_LANG=en", {write}, {{"PELWIN_LANG", "en"}}, 1, true, 0, englishSum, 0},
        {"--lang ja over PELWIN_LANG=en", {write, QStringLiteral("--lang=ja")}, {{"PELWIN_LANG", "en"}}, 1, false, 0, kDemoSumLine, 0},
        {"LANG=en_US.UTF-8", {write}, englishLocale, 1, true, 0, englishSum, 0},
        {"LANG=C", {write}, plainLocale, 1, false, 0, kDemoSumLine, 0},
        {"PELWIN_LANG=fr is ignored, LANG=C decides", {write}, with(plainLocale, "PELWIN_LANG", "fr"), 1, false, 0, kDemoSumLine, 1},
        {"erase --lang en", {erase, lang, en}, {}, 1, true, 0, QStringLiteral("Erase complete"), 0},
        {"two boards, --lang en over PELWIN_LANG=ja", {write, QStringLiteral("--simulate=2"), QStringLiteral("--lang=en")}, {{"PELWIN_LANG", "ja"}},
         2, true, 0, englishSum, 0},
        {"two boards, PELWIN_LANG=fr is ignored, LANG=en_US.UTF-8 decides", {write, QStringLiteral("--simulate=2")},
         with(englishLocale, "PELWIN_LANG", "fr"), 2, true, 0, englishSum, 1},
    };
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const auto& c : cases) {
        QProcessEnvironment env = environment;
        for (const auto& [name, value] : c.env) {
            if (value)
                env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
            else
                env.remove(QString::fromLatin1(name));
        }
        QStringList args = c.args;
        if (c.boards == 1)
            args << QStringLiteral("--simulate");
        args << QStringLiteral("--model") << QStringLiteral("2") << QStringLiteral("--speed") << QStringLiteral("250000") << QStringLiteral("--json");
        if (args.first() == write)
            args << QStringLiteral(PELWIN_DEMO);
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->setProcessEnvironment(env);
        runs.back()->start(QStringLiteral(PELWIN_CLI), args);
    }
    QStringList printed;  // the first case's lines
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        QProcess& process = *runs[i];
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(static_cast<int>(err.count(QStringLiteral("PELWIN_LANG='fr' is neither ja nor en"))), c.warnings) << err.toStdString();
        const TJsonRun json = SplitJson(QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        EXPECT_TRUE(json.AllParse && json.EveryLineHasPort);
        ASSERT_EQ(json.Results.size(), c.boards);
        ASSERT_EQ(json.Lines.size(), c.boards);
        if (i == 0)
            printed = json.Lines.begin()->second;
        for (const QJsonObject& result : json.Results) {
            const QStringList& texts = json.Lines.at(result.value(QStringLiteral("port")).toString());
            EXPECT_EQ(texts.first(), c.english ? QStringLiteral("Bit-rate matching started") : QStringLiteral("ビットレート合わせ込み開始"));
            EXPECT_EQ(texts.last(), c.last);
            EXPECT_EQ(result.value(QStringLiteral("last")).toString(), c.last);
        }
    }

    // The whole English log of a complete write, as printed and as kept in its log file.
    const QStringList english{
        QStringLiteral("Bit-rate matching started"),
        QStringLiteral("Bit-rate matching complete"),
        QStringLiteral("Device check complete (1654: R5F61654)"),
        QStringLiteral("Device selection complete"),
        QStringLiteral("Clock mode inquiry complete"),
        QStringLiteral("  #0 H00"),
        QStringLiteral("  #1 H01"),
        QStringLiteral("Clock mode selection complete"),
        QStringLiteral("Multiplication ratio inquiry complete"),
        QStringLiteral("  #0 H01 H02 H04 H08"),
        QStringLiteral("  #1 H01 H02 H04 H08"),
        QStringLiteral("Operating frequency inquiry complete"),
        QStringLiteral("  #0 800-5000"),
        QStringLiteral("  #1 800-3500"),
        QStringLiteral("New bit rate set (250000bps 12MHz x4 x2)"),
        QStringLiteral("New bit rate confirmed"),
        QStringLiteral("Programming unit inquiry complete: (128)"),
        QStringLiteral("User MAT inquiry complete"),
        QStringLiteral("  #0 0000-7FFFF"),
        QStringLiteral("Programming/erasing state entered"),
        QStringLiteral("User MAT programming selected"),
        QStringLiteral("S-record file loaded (demo.mot)"),
        QStringLiteral("    Data Area: 0x000000 - 0x010200"),
        QStringLiteral("Write started"),
        QStringLiteral("Write complete (demo.mot)"),
        englishSum,
    };
    EXPECT_EQ(printed, english);
    const QStringList logFiles = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(logFiles.size(), 1);
    QFile log(QDir(logs).filePath(logFiles[0]));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList logged;
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        logged << line.mid(11);
    // The last line is the board's result object, whose "last" speaks the run's language too.
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged.takeLast().contains(englishSum));
    EXPECT_EQ(logged, english);
}

// The chosen model against a board of another: the line naming the board's model, then the
// failure line as it always was.
TEST_F(Cli, AWrongModelNamesTheBoardsOwn)
{
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--device"), QStringLiteral("CPU1664"),
                          QStringLiteral("--model"), QStringLiteral("0"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_GE(run.out.size(), 2);
    EXPECT_TRUE(run.out[run.out.size() - 2].endsWith(QStringLiteral("]   接続されたボードは VR-71C です(機種選択を確認してください)")))
        << run.out.join('\n').toStdString();
    EXPECT_TRUE(run.out.last().endsWith(QStringLiteral("] デバイス確認失敗(R5F61654)")));
}

// --model auto with a board of each model and one whose device no model has: every board
// decides on its own, and the result objects and log files name the model.
TEST_F(Cli, AutoModelDecidesForEachBoardOfAGang)
{
    const QList<QStringList> boards{{QStringLiteral("--model"), QStringLiteral("0")},
                                    {QStringLiteral("--model"), QStringLiteral("1")},
                                    {QStringLiteral("--model"), QStringLiteral("2")},
                                    {QStringLiteral("--device"), QStringLiteral("CPU1668")}};
    const QStringList models{QStringLiteral("VR-2　PLN-4410"), QStringLiteral("VR-4　VR-6　PLN-5532"), QStringLiteral("VR-71C")};
    std::vector<std::unique_ptr<QProcess>> sims;
    QStringList ports;
    for (const QStringList& options : boards) {
        sims.push_back(std::make_unique<QProcess>());
        ports << StartSim(*sims.back(), options);
    }
    const QString logs = config.filePath(QStringLiteral("logs"));
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("auto"), QStringLiteral("--speed"),
                          QStringLiteral("250000"), QStringLiteral("--port"), ports.join(QLatin1Char(',')), QStringLiteral("--json"),
                          QStringLiteral("--log-dir"), logs, QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const TJsonRun json = SplitJson(run.out);
    ASSERT_EQ(json.Results.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const QJsonObject result = json.Results[static_cast<std::size_t>(i)];
        const QString port = result.value(QStringLiteral("port")).toString();
        SCOPED_TRACE(port.toStdString());
        const QStringList& lines = json.Lines.at(port);
        if (i < 3) {
            EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("complete")) << ::testing::PrintToString(lines);
            EXPECT_EQ(result.value(QStringLiteral("model")).toString(), models[i]);
            EXPECT_TRUE(lines.contains(QStringLiteral("機種自動判別: ") + models[i]));
        } else {
            EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
            EXPECT_TRUE(result.value(QStringLiteral("model")).isNull());
            EXPECT_EQ(lines.last(), QStringLiteral("機種自動判別失敗 - 該当する機種がありません(R5F61658)"));
        }
        // Anchored: the log of /dev/pts/1 must not be taken for that of /dev/pts/12.
        const QStringList named = QDir(logs).entryList({QStringLiteral("*.log")}).filter(QRegularExpression(
            QStringLiteral("^%1-\\d{8}-\\d{6}\\.log$").arg(QString(port).remove(0, 1).replace(QLatin1Char('/'), QLatin1Char('_')))));
        ASSERT_EQ(named.size(), 1);
        QFile log(QDir(logs).filePath(named[0]));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(log.readAll()).contains(QStringLiteral("] 機種自動判別: ")), i < 3);
    }
}

// pelwin-sim as a board that is not reset between tools: a failed device check leaves it in its
// inquiry state and the next write goes on from there; a board past the state transition gets
// the reset hint, and serves on until its idle time.
TEST_F(Cli, BoardsLeftByAnEarlierToolAreServedAsTheyAre)
{
    QProcess sim;
    const QString port = StartSim(sim, {QStringLiteral("--model"), QStringLiteral("2")});
    const TRun wrong = Run({QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("0"), QStringLiteral("--port"), port,
                            QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(wrong.exitCode, 1);
    ASSERT_FALSE(wrong.out.isEmpty());
    EXPECT_TRUE(wrong.out.last().endsWith(QStringLiteral("] デバイス確認失敗(R5F61654)")));
    const TRun right = Run({QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--port"), port,
                            QStringLiteral("--speed"), QStringLiteral("250000"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(right.exitCode, 0) << right.out.join('\n').toStdString();
    ASSERT_GE(right.out.size(), 2);
    EXPECT_TRUE(right.out[1].endsWith(QStringLiteral("] ビットレート合わせ込み済み"))) << right.out[1].toStdString();
    EXPECT_TRUE(right.out.last().endsWith(kDemoSumLine));
    EXPECT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), 0);

    QProcess erased;
    const QString erasedPort = StartSim(erased, {QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--left-in"),
                                                 QStringLiteral("programming"), QStringLiteral("--idle-time"), QStringLiteral("5")});
    const TRun reset = Run({QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("auto"), QStringLiteral("--port"), erasedPort,
                            QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(reset.exitCode, 1);
    ASSERT_EQ(reset.out.size(), 3) << reset.out.join('\n').toStdString();
    EXPECT_TRUE(reset.out[1].endsWith(QStringLiteral("]   ボードをリセットしてブートモードで起動し直してください")));
    EXPECT_TRUE(reset.out[2].endsWith(QStringLiteral("] ビットレート合わせ込み失敗")));
    QElapsedTimer idle;
    idle.start();
    EXPECT_TRUE(erased.waitForFinished(10000));
    EXPECT_GT(idle.elapsed(), 2000);
    EXPECT_EQ(erased.exitCode(), 1);
}

// Ctrl+C or a termination request stops a single write at its next wait: its last line says
// so, its result object follows, and the exit status tells which request it was.
TEST_F(Cli, AnInterruptedWriteEndsWithItsLineAndResult)
{
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases) {
        QProcess sim;
        const QString device = StartSim(sim, {QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--page-time-us"),
                                              QStringLiteral("50000")});
        QProcess cli;
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(PELWIN_CLI), {QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("2"),
                                                QStringLiteral("--port"), device, QStringLiteral("--json"), QStringLiteral(PELWIN_DEMO)});
        QStringList out;
        bool programming = false;
        while (!programming && cli.waitForReadyRead(20000)) {
            while (cli.canReadLine()) {
                out << QString::fromUtf8(cli.readLine()).trimmed();
                programming = programming || out.last().contains(QStringLiteral("書き込み開始"));
            }
        }
        ASSERT_TRUE(programming) << out.join('\n').toStdString();
        ::kill(static_cast<pid_t>(cli.processId()), c.signal);
        ASSERT_TRUE(cli.waitForFinished(10000));
        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(cli.exitCode(), c.status);
        out << QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const TJsonRun json = SplitJson(out);
        ASSERT_EQ(json.Results.size(), 1u);
        EXPECT_EQ(json.Lines.at(device).last(), QStringLiteral("書き込みを中断しました"));
        EXPECT_EQ(json.Results[0].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        EXPECT_TRUE(json.Results[0].value(QStringLiteral("interrupted")).toBool());
        EXPECT_EQ(json.Results[0].value(QStringLiteral("tries")).toInt(), 1);
        sim.kill();
        sim.waitForFinished(5000);
    }
}

// With a way to reset the board, the retries are taken: a board on a line without modem lines
// then refuses the sequence before anything is sent.
TEST_F(Cli, RetriesWithAWiringNeedModemLines)
{
    QProcess sim;
    const QString device = StartSim(sim, {QStringLiteral("--model"), QStringLiteral("2")});
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--port"), device,
                          QStringLiteral("--wiring"), QStringLiteral("dtr-reset"), QStringLiteral("--retries"), QStringLiteral("2"),
                          QStringLiteral("--quiet"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.out.size(), 1);
    EXPECT_TRUE(run.out[0].contains(QStringLiteral("DTR/RTS信号を制御できません("))) << run.out[0].toStdString();
    sim.kill();
    sim.waitForFinished(5000);
}

// A simulated board wired to DTR and RTS runs on a line inside pelwin-cli (and inside each child
// of a gang), so the tool's lines reach its pins: with the matching --wiring it is reset into
// boot mode and written, or reset into its program; without it, the port's open holds it in
// reset and the matching finds no board.
TEST_F(Cli, WiredSimulatedBoardsHearTheToolsLines)
{
    const QString write = QStringLiteral("write");
    const QString reset = QStringLiteral("reset");
    const QString board = QStringLiteral("--board-wiring");
    const QString tool = QStringLiteral("--wiring");
    const QString dtr = QStringLiteral("dtr-reset");
    const QString rts = QStringLiteral("rts-reset");
    const QString started = QStringLiteral("ボードをリセットしてプログラムを起動しました");
    const struct {
        const char* what;
        QStringList args;  // the command and its own options; the common ones and a write's FILE follow
        std::size_t boards;
        int exitCode;
        QString last;  // every board's
    } cases[] = {
        {"write, both wired alike", {write, board, dtr, tool, dtr}, 1, 0, kDemoSumLine},
        {"write, the board wired and the tool not", {write, board, dtr}, 1, 1, QStringLiteral("ビットレート合わせ込み失敗")},
        {"write, two boards", {write, QStringLiteral("--simulate=2"), board, dtr, tool, dtr}, 2, 0, kDemoSumLine},
        {"reset, dtr-reset", {reset, board, dtr, tool, dtr}, 1, 0, started},
        {"reset, rts-reset", {reset, board, rts, tool, rts}, 1, 0, started},
    };
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const auto& c : cases) {
        QStringList args = c.args;
        if (c.boards == 1)
            args << QStringLiteral("--simulate");
        args << QStringLiteral("--model") << QStringLiteral("2") << QStringLiteral("--json");
        if (args.first() == write)
            args << QStringLiteral(PELWIN_DEMO);
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->setProcessEnvironment(environment);
        runs.back()->start(QStringLiteral(PELWIN_CLI), args);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        QProcess& process = *runs[i];
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), c.exitCode) << process.readAllStandardError().toStdString();
        const TJsonRun json = SplitJson(QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        ASSERT_EQ(json.Results.size(), c.boards);
        ASSERT_EQ(json.Lines.size(), c.boards);
        for (const QJsonObject& result : json.Results) {
            EXPECT_EQ(json.Lines.at(result.value(QStringLiteral("port")).toString()).last(), c.last);
            EXPECT_EQ(result.value(QStringLiteral("last")).toString(), c.last);
        }
    }
}

// A file that does not load never reaches the board: the run ends with the loader's own line
// before the port opens, so the board keeps whatever program it has.
TEST_F(Cli, ABadFileEndsBeforeThePortOpens)
{
    QFile demo(QStringLiteral(PELWIN_DEMO));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = demo.readAll().split('\n');
    const struct {
        const char* name;
        QByteArray content;
        QString last;
    } cases[] = {
        {"cut.mot", lines.mid(0, 50).join('\n'), QStringLiteral("ファイルが途中で終わっています(cut.mot: 終了レコードがありません)")},
        {"noise.mot", QByteArray("S1\x01\x02garbage\n", 13), QStringLiteral("  レコード形式エラー(noise.mot: 1 行目)")},
        // A damaged data line is not skipped, nor are bytes past the flash dropped.
        {"damaged.mot", [&lines] {
             QList<QByteArray> damaged = lines;
             damaged[5][0] = 'X';
             return damaged.join('\n');
         }(),
         QStringLiteral("  レコード形式エラー(damaged.mot: 6 行目)")},
        {"past.mot", QByteArray::fromStdString(SRecordLine(3, 0x7FFF8, std::vector<std::uint8_t>(24, 2)) + "\nS70500000000FA\n"),
         QStringLiteral("フラッシュの範囲外にデータがあります(past.mot: 0x080000 - 0x08000F)")},
        {"pc.elf", QByteArray("\x7f" "ELF\x02\x01\x01", 7) + QByteArray(9, '\0') + QByteArray("\x02\x00\x3e\x00", 4) + QByteArray(44, '\0'),
         QStringLiteral("このELFファイルは対象外のCPU用です(pc.elf: machine 62)")},
    };
    for (const auto& c : cases) {
        const QString path = config.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        const TRun run = Run({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--model"), QStringLiteral("2"),
                              QStringLiteral("--json"), path});
        EXPECT_EQ(run.exitCode, 1) << c.name;
        const TJsonRun json = SplitJson(run.out);
        ASSERT_EQ(json.Results.size(), 1u) << c.name;
        EXPECT_EQ(json.Results[0].value(QStringLiteral("last")).toString(), c.last) << c.name;
        EXPECT_EQ(json.Results[0].value(QStringLiteral("tries")).toInt(), 0) << c.name;
        EXPECT_FALSE(json.Lines.at(QStringLiteral("sim1")).contains(QStringLiteral("ビットレート合わせ込み開始"))) << c.name;
    }
}

// Bytes past the flash: written without them at the user's word, with their count in the result,
// and refused otherwise, also for a board that chooses its model. A full image counts every page
// once.
TEST_F(Cli, OutsideBytesAndTheCountsOfAFullImage)
{
    const QString past = PastTheFlash(config);
    const QString dump = config.filePath(QStringLiteral("flash.bin"));
    const auto write = [&](const QStringList& options, const QString& file) {
        return Run(QStringList{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--json"),
                               QStringLiteral("--dump"), dump} +
                   options + QStringList{file});
    };
    const TRun skipped = write({QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--outside"), QStringLiteral("skip")}, past);
    EXPECT_EQ(skipped.exitCode, 0) << skipped.out.join('\n').toStdString();
    TJsonRun json = SplitJson(skipped.out);
    ASSERT_EQ(json.Results.size(), 1u);
    EXPECT_EQ(json.Results[0].value(QStringLiteral("outsideSkipped")).toInt(), 16);
    EXPECT_EQ(json.Results[0].value(QStringLiteral("pages")).toInt(), 2);
    QFile flash(dump);
    ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
    const QByteArray bytes = flash.readAll();
    flash.close();
    ASSERT_EQ(bytes.size(), 0x80000);
    EXPECT_EQ(bytes.mid(0x7FFF8), QByteArray(8, '\x02'));

    const TRun chosen = write({QStringLiteral("--model"), QStringLiteral("auto")}, past);
    EXPECT_EQ(chosen.exitCode, 1);
    json = SplitJson(chosen.out);
    const QStringList lines = json.Lines.at(QStringLiteral("sim1"));
    EXPECT_EQ(lines.last(), QStringLiteral("フラッシュの範囲外にデータがあります(past.mot: 0x080000 - 0x08000F)"))
        << lines.join('\n').toStdString();
    // Every model of the catalogue has the same flash, so even a board that chooses its model is
    // refused before its port opens.
    EXPECT_FALSE(lines.contains(QStringLiteral("ビットレート合わせ込み開始")));

    const QString full = config.filePath(QStringLiteral("full.bin"));
    {
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(0x80000, '\x5A'));
    }
    const TRun whole = write({QStringLiteral("--model"), QStringLiteral("2")}, full);
    EXPECT_EQ(whole.exitCode, 0);
    json = SplitJson(whole.out);
    ASSERT_EQ(json.Results.size(), 1u);
    EXPECT_EQ(json.Results[0].value(QStringLiteral("pages")).toInt(), 4096);
    EXPECT_EQ(json.Results[0].value(QStringLiteral("bytes")).toInt(), 0x80000);
}

// The monitor alone on a line whose far end the test plays: what the board sends is shown with
// its time, a line typed on standard input reaches the board with CR LF, and the board's answer
// to it is the expected line that ends the run.
TEST_F(Cli, TheMonitorAloneShowsTheBoardAndSendsWhatIsTyped)
{
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(PELWIN_CLI),
              {QStringLiteral("monitor"), QStringLiteral("--port"), QString::fromLocal8Bit(name), QStringLiteral("--speed"),
               QStringLiteral("38400"), QStringLiteral("--expect"), QStringLiteral("^echo: hello$"), QStringLiteral("--json")});
    QStringList out;
    const auto readUntil = [&](const QString& text) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            while (cli.canReadLine())
                out << QString::fromUtf8(cli.readLine()).trimmed();
            if (!out.isEmpty() && out.last().contains(text))
                return true;
            cli.waitForReadyRead(100);
        }
        return false;
    };
    ASSERT_TRUE(readUntil(QStringLiteral("モニタ開始(38400bps)"))) << out.join('\n').toStdString();
    const QByteArray boot = "boot \x1b[2J\xff\r\n";
    ASSERT_EQ(::write(master, boot.constData(), static_cast<std::size_t>(boot.size())), boot.size());
    ASSERT_TRUE(readUntil(QStringLiteral("\"received\":\"boot "))) << out.join('\n').toStdString();
    cli.write("hello\n");
    ASSERT_TRUE(cli.waitForBytesWritten(5000));
    QByteArray typed;
    QElapsedTimer clock;
    clock.start();
    while (!typed.contains("\r\n") && clock.elapsed() < 10000) {
        char buffer[64];
        pollfd poll{master, POLLIN, 0};
        if (::poll(&poll, 1, 100) == 1) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0)
                typed.append(buffer, static_cast<qsizetype>(got));
        }
    }
    EXPECT_EQ(typed, QByteArray("hello\r\n"));
    const QByteArray echo = "echo: hello\r\n";
    ASSERT_EQ(::write(master, echo.constData(), static_cast<std::size_t>(echo.size())), echo.size());
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    out << QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList received;
    std::optional<QJsonObject> result;
    for (const QString& line : out) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.contains(QStringLiteral("received"))) {
            received << object.value(QStringLiteral("received")).toString();
            EXPECT_EQ(object.value(QStringLiteral("time")).toString().size(), 8);
        } else if (object.contains(QStringLiteral("result"))) {
            result = object;
        }
    }
    EXPECT_EQ(received, (QStringList{QStringLiteral("boot \\x1B[2J\\xFF"), QStringLiteral("echo: hello")}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value(QStringLiteral("last")).toString(), QStringLiteral("期待した出力を受信しました"));
    EXPECT_EQ(result->value(QStringLiteral("monitor")).toObject(),
              (QJsonObject{{QStringLiteral("rate"), 38400}, {QStringLiteral("lines"), 2}, {QStringLiteral("matched"), true}}));
    ::close(slave);
    ::close(master);
}

// After the write the board's program is watched on the port the write held: the expected line
// ends the run at once, a line that never comes fails it when the time is up, and every line
// of the program is an object of its own beside the log's.
TEST_F(Cli, TheWrittenProgramIsWatchedForItsExpectedLine)
{
    const QString sumLine = QStringLiteral("program running: flash sum 07EA22D0, line 1");
    const QString as(150, QLatin1Char('a'));
    const struct {
        const char* what;
        QStringList args;
        int exitCode;
        QString last;
        bool matched;
        QString received;  // the first line, as shown
    } cases[] = {
        {"the line comes", {QStringLiteral("--expect"), QStringLiteral("flash sum 07EA22D0")}, 0,
         QStringLiteral("期待した出力を受信しました"), true, sumLine},
        {"another sum never matches", {QStringLiteral("--expect=flash sum 00000000"), QStringLiteral("--monitor-time=1.5")}, 1,
         QStringLiteral("期待した出力を受信できませんでした(1.5 秒)"), false, sumLine},
        // A backslash the program prints shows doubled, and is matched as the one it is.
        {"a backslash", {QStringLiteral("--fault-app-text=saved to C:\\temp\\x1C"), QStringLiteral("--expect=C:\\\\temp\\\\x1C$")}, 0,
         QStringLiteral("期待した出力を受信しました"), true, QStringLiteral("saved to C:\\\\temp\\\\x1C")},
        // The first line the expression gives up on ends the watch long before its time.
        {"the expression gives up", {QStringLiteral("--fault-app-text=") + as, QStringLiteral("--expect=(a+)+c|ab$"), QStringLiteral("--monitor-time=60")}, 1,
         QStringLiteral("期待する出力の式が照合の上限に達しました((a+)+c|ab$)"), false, as},
    };
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const auto& c : cases) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->setProcessEnvironment(environment);
        runs.back()->start(QStringLiteral(PELWIN_CLI),
                           QStringList{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--model=2"),
                                       QStringLiteral("--board-wiring=dtr-reset"), QStringLiteral("--wiring=dtr-reset"),
                                       QStringLiteral("--monitor=38400"), QStringLiteral("--json")}
                               << c.args << QStringLiteral(PELWIN_DEMO));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        QProcess& process = *runs[i];
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), c.exitCode) << process.readAllStandardError().toStdString();
        QStringList texts;
        QStringList received;
        std::optional<QJsonObject> result;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.contains(QStringLiteral("received")))
                received << object.value(QStringLiteral("received")).toString();
            else if (object.contains(QStringLiteral("text")))
                texts << object.value(QStringLiteral("text")).toString();
            else if (object.contains(QStringLiteral("result")))
                result = object;
        }
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(received.isEmpty());
        EXPECT_EQ(received.first(), c.received);
        // The check passed before the watch began, which then ended the run.
        EXPECT_TRUE(texts.contains(kDemoSumLine));
        EXPECT_EQ(texts.last(), c.last);
        EXPECT_EQ(result->value(QStringLiteral("result")).toString(), c.exitCode == 0 ? QStringLiteral("complete") : QStringLiteral("failed"));
        EXPECT_EQ(result->value(QStringLiteral("monitor")).toObject().value(QStringLiteral("matched")).toBool(), c.matched);
        EXPECT_EQ(result->value(QStringLiteral("monitor")).toObject().value(QStringLiteral("lines")).toInteger(), received.size());
    }
}

// In a gang each board's program is watched by its own child: the board whose program says
// something else fails alone, and the summary tells which line came.
TEST_F(Cli, AGangWatchesEachBoardsProgram)
{
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--simulate=3"), QStringLiteral("--model=2"),
                          QStringLiteral("--board-wiring=dtr-reset"), QStringLiteral("--wiring=dtr-reset"), QStringLiteral("--fault-board=2"),
                          QStringLiteral("--fault-app-text"), QStringLiteral("PANIC: stack overflow"), QStringLiteral("--monitor=38400"),
                          QStringLiteral("--expect=flash sum [0-9A-F]{8}"), QStringLiteral("--monitor-time=3"), QStringLiteral(PELWIN_DEMO)});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QString out = run.out.join('\n');
    EXPECT_TRUE(out.contains(QStringLiteral("sim2: ["))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("] PANIC: stack overflow"))) << out.toStdString();
    const QRegularExpression row(QStringLiteral("^(sim\\d)\\s+(complete|failed)\\s+[\\d.]+\\s+(came|missed)\\s+(.*)$"));
    QMap<QString, QStringList> rows;
    for (const QString& line : run.out) {
        if (const QRegularExpressionMatch match = row.match(line); match.hasMatch())
            rows[match.captured(1)] = {match.captured(2), match.captured(3), match.captured(4)};
    }
    ASSERT_EQ(rows.size(), 3) << out.toStdString();
    EXPECT_EQ(rows[QStringLiteral("sim1")], (QStringList{QStringLiteral("complete"), QStringLiteral("came"), QStringLiteral("期待した出力を受信しました")}));
    EXPECT_EQ(rows[QStringLiteral("sim2")],
              (QStringList{QStringLiteral("failed"), QStringLiteral("missed"), QStringLiteral("期待した出力を受信できませんでした(3 秒)")}));
    EXPECT_EQ(rows[QStringLiteral("sim3")], rows[QStringLiteral("sim1")]);
}

// The monitor alone on a board that a write left running its program: what is typed comes back
// as the program's echo.
TEST_F(Cli, TheMonitorAloneTalksToTheRunningProgram)
{
    QProcess sim;
    const QString device = StartSim(sim, {QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--run-after-write")});
    const TRun write = Run({QStringLiteral("write"), QStringLiteral("--model=2"), QStringLiteral("--port"), device, QStringLiteral("--quiet"),
                            QStringLiteral(PELWIN_DEMO)});
    ASSERT_EQ(write.exitCode, 0) << write.out.join('\n').toStdString();
    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(PELWIN_CLI), {QStringLiteral("monitor"), QStringLiteral("--port"), device, QStringLiteral("--speed=38400"),
                                            QStringLiteral("--eol=cr"), QStringLiteral("--expect=^ping 42$")});
    ASSERT_TRUE(cli.waitForStarted());
    // Typed before the port is open, it waits in the pipe until the watch reads it.
    cli.write("ping 42\n");
    ASSERT_TRUE(cli.waitForFinished(30000));
    const QStringList out = QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(cli.exitCode(), 0) << out.join('\n').toStdString();
    ASSERT_GE(out.size(), 2);
    EXPECT_TRUE(out[out.size() - 2].endsWith(QStringLiteral("] ping 42"))) << out.join('\n').toStdString();
    EXPECT_TRUE(out.last().endsWith(QStringLiteral("期待した出力を受信しました")));
    sim.kill();
    sim.waitForFinished(5000);
}

// The station loop as an operator drives it from a terminal: each prompt answered with Enter, q,
// the input's end or Ctrl+C, and the counts after every pass.
TEST_F(Cli, TheStationWritesBoardAfterBoardUntilTheOperatorStops)
{
    const QByteArray prompt = "次のボードを接続して Enter を押してください(q で終了)";
    const QByteArray ctrlC;  // an answer that is a SIGINT instead of typing
    const struct {
        const char* what;
        std::vector<QByteArray> options;
        std::vector<QByteArray> answers;  // one per prompt
        QStringList counts;
        const char* totals;
        int status;
    } cases[] = {
        {"three boards, then q", {"--simulate", "--quiet"}, {"\n", "\n", "q\n"},
         {"合格 1 / 不合格 0", "合格 2 / 不合格 0", "合格 3 / 不合格 0"}, "合計 合格 3 / 不合格 0", 0},
        {"a gang with a failing board, then the input's end",
         {"--simulate", "2", "--fault-board", "2", "--fault-page-error", "0x000400:0x53"}, {"\n", "\x04"},
         {"合格 1 / 不合格 1", "合格 2 / 不合格 2"}, "合計 合格 2 / 不合格 2", 1},
        {"Ctrl+C while waiting", {"--simulate", "--quiet"}, {ctrlC}, {"合格 1 / 不合格 0"}, "合計 合格 1 / 不合格 0", 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything the child needs is made before the fork.
        std::vector<QByteArray> args{PELWIN_CLI, "write", "--repeat", "--speed", "250000"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(PELWIN_DEMO);
        TExecVectors exec(std::move(args), environment);
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execve(exec.Argv[0], exec.Argv.data(), exec.Envp.data());
            ::_exit(127);
        }
        QByteArray screen;
        // Reads until `count` prompts have come or the program has ended; false at its end.
        const auto readPrompts = [&](qsizetype count) {
            QElapsedTimer clock;
            clock.start();
            while (screen.count(prompt) < count && clock.elapsed() < 60000) {
                pollfd poll{master, POLLIN, 0};
                if (::poll(&poll, 1, 200) != 1)
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0)
                    return false;  // EIO once the program has ended
                screen.append(buffer, n);
            }
            return screen.count(prompt) >= count;
        };
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            ASSERT_TRUE(readPrompts(static_cast<qsizetype>(i) + 1)) << screen.toStdString();
            if (c.answers[i].isEmpty())
                ::kill(pid, SIGINT);
            else
                ASSERT_EQ(::write(master, c.answers[i].constData(), static_cast<std::size_t>(c.answers[i].size())), c.answers[i].size());
        }
        // No prompt after the last answer: the loop has ended.
        EXPECT_FALSE(readPrompts(static_cast<qsizetype>(c.answers.size()) + 1)) << screen.toStdString();
        ::close(master);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        const QString text = QString::fromUtf8(screen);
        qsizetype at = 0;
        for (const QString& count : c.counts) {
            at = text.indexOf(count, at);
            ASSERT_GE(at, 0) << count.toStdString() << " in order in\n" << screen.toStdString();
        }
        EXPECT_TRUE(text.indexOf(QString::fromUtf8(c.totals), at) > 0) << screen.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("不合格 ")), c.counts.size() + 1) << screen.toStdString();
    }
}

// --repeat auto notices the next board by itself: on a line that stays (a fixture) when a fresh
// board answers the matching, with an adapter on each board when the port goes and comes back.
TEST_F(Cli, TheStationNoticesEachNextBoardByItself)
{
    for (const char* change : {"--next-board-after", "--replug-after"}) {
        SCOPED_TRACE(change);
        QProcess sim;
        sim.setProcessEnvironment(environment);
        sim.start(QStringLiteral(PELWIN_SIM), {QStringLiteral("--model"), QStringLiteral("2"), QString::fromLatin1(change), QStringLiteral("2")});
        ASSERT_TRUE(sim.waitForReadyRead(10000));
        const QString com = QString::fromUtf8(sim.readLine()).section(QLatin1Char(' '), 0, 0);
        ASSERT_TRUE(com.startsWith(QStringLiteral("COM")));
        QProcess cli;
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(PELWIN_CLI), {QStringLiteral("write"), QStringLiteral("--repeat"), QStringLiteral("auto"), QStringLiteral("--model"),
                                                QStringLiteral("2"), QStringLiteral("--port"), com, QStringLiteral("--speed"),
                                                QStringLiteral("250000"), QStringLiteral("--json"), QStringLiteral(PELWIN_DEMO)});
        QStringList out;
        const auto results = [&] { return SplitJson(out).Results.size(); };
        QElapsedTimer clock;
        clock.start();
        while (results() < 2 && clock.elapsed() < 60000) {
            cli.waitForReadyRead(200);
            while (cli.canReadLine())
                out << QString::fromUtf8(cli.readLine()).trimmed();
        }
        ASSERT_EQ(results(), 2u) << cli.readAllStandardError().toStdString();
        // The next board comes seconds later: the station is waiting for it.
        ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
        ASSERT_TRUE(cli.waitForFinished(20000));
        EXPECT_EQ(cli.exitCode(), 130);
        out << QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const TJsonRun json = SplitJson(out);
        EXPECT_TRUE(json.AllParse);
        for (const QJsonObject& result : json.Results) {
            EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
            EXPECT_EQ(result.value(QStringLiteral("last")).toString(), kDemoSumLine);
        }
        // The second board was one the station found matched, or one on a new line.
        const QStringList lines = json.Lines.count(com) ? json.Lines.at(com) : QStringList();
        EXPECT_EQ(lines.count(QStringLiteral("ビットレート合わせ込み済み")), QString::fromLatin1(change) == QStringLiteral("--next-board-after") ? 1 : 0);
        EXPECT_EQ(QJsonDocument::fromJson(out.last().toUtf8()).object(),
                  (QJsonObject{{QStringLiteral("passed"), 2}, {QStringLiteral("failed"), 0}}));
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("合格 2 / 不合格 0\n次のボードを待っています\n合計 合格 2 / 不合格 0"))) << err.toStdString();
        ::kill(static_cast<pid_t>(sim.processId()), SIGINT);
        ASSERT_TRUE(sim.waitForFinished(10000));
        EXPECT_EQ(sim.exitCode(), 0);
    }
}
