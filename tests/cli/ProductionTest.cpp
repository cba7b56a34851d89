// pelwin-cli on a production line: several files in one write, a serial number per board, and the
// record of what each board holds.

#include "tests/support/QtPrinters.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SRecordText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString Sha256(const QByteArray& bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); }

// A boot loader as S-records at 0, an application as a raw binary at 0x2000, and a counter, for
// the 512 KiB flash of model row 1.
class Production : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        std::map<std::uint32_t, std::uint8_t> boot;
        for (std::uint32_t a = 0; a < 0x1000; ++a)
            boot[a] = static_cast<std::uint8_t>(a * 13 + 5) == 0xFF ? 0 : static_cast<std::uint8_t>(a * 13 + 5);
        bootPath = WriteFixture(dir, QStringLiteral("boot.mot"), SRecordText(boot));
        app = QByteArray(0x2000, '\0');
        for (int i = 0; i < app.size(); ++i)
            app[i] = static_cast<char>(i % 251);
        appPath = dir.filePath(QStringLiteral("app.bin"));
        QFile file(appPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(app) == app.size());
        counter = dir.filePath(QStringLiteral("counter"));
        SetCounter("41\n");
    }

    void SetCounter(const QByteArray& text)
    {
        QFile file(counter);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    TRun Run(const QStringList& args, int timeoutMs = 90000)
    {
        return RunProgram(QStringLiteral(PELWIN_CLI), args, environment, timeoutMs, dir.path());
    }

    QStringList Files() const { return {bootPath, appPath + QStringLiteral("@0x2000")}; }

    QTemporaryDir dir;
    QProcessEnvironment environment;
    QString bootPath;
    QString appPath;
    QByteArray app;
    QString counter;
};

} // namespace

TEST_F(Production, TheMergedWriteIsWhatThePlanSaysAndTheRecordHoldsIt)
{
    const QStringList serial{QStringLiteral("--serial"), QStringLiteral("1FFC:dec:4"), QStringLiteral("--model"), QStringLiteral("1")};
    const TRun plan = Run(QStringList{QStringLiteral("plan"), QStringLiteral("--json")} + serial + Files());
    ASSERT_EQ(plan.exitCode, 0) << plan.err.toStdString();
    const QJsonObject planned = QJsonDocument::fromJson(plan.out.value(0).toUtf8()).object();
    const QJsonArray plannedFiles = planned.value(QStringLiteral("files")).toArray();
    ASSERT_EQ(plannedFiles.size(), 2);
    EXPECT_EQ(plannedFiles[1].toObject().value(QStringLiteral("ranges")).toArray().first().toObject(),
              (QJsonObject{{QStringLiteral("start"), 0x2000}, {QStringLiteral("end"), 0x4000}}));

    const QString dump = dir.filePath(QStringLiteral("flash.bin"));
    const QString record = dir.filePath(QStringLiteral("records.jsonl"));
    const QString logs = dir.filePath(QStringLiteral("logs"));
    const TRun write = Run(QStringList{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--json"),
                                       QStringLiteral("--dump"), dump, QStringLiteral("--serial-file"), counter,
                                       QStringLiteral("--record"), record, QStringLiteral("--log-dir"), logs,
                                       QStringLiteral("--operator"), QStringLiteral("line 3")} +
                           serial + Files());
    ASSERT_EQ(write.exitCode, 0) << write.out.join('\n').toStdString() << write.err.toStdString();
    const std::vector<QJsonObject> results = JsonObjects(write.out, "result");
    ASSERT_EQ(results.size(), 1u);
    const QJsonObject& result = results.front();
    EXPECT_TRUE(write.out.join('\n').contains(QStringLiteral("シリアル番号 41 を 0x001FFC に書き込みます")));

    // What the plan counted is what the board was sent, and the board holds both files and the number.
    EXPECT_EQ(result.value(QStringLiteral("pages")).toInt(), planned.value(QStringLiteral("pages")).toInt());
    const QByteArray flash = ReadAll(dump);
    ASSERT_EQ(flash.size(), 0x80000);
    EXPECT_EQ(static_cast<std::uint8_t>(flash[0x0FFF]), static_cast<std::uint8_t>(0xFFF * 13 + 5));
    EXPECT_EQ(flash.mid(0x2000, app.size()), app);
    EXPECT_EQ(flash.mid(0x1FFC, 4), QByteArray("0041"));
    EXPECT_EQ(ReadAll(counter).trimmed(), QByteArray("42"));

    // The record: the flash as written, the files as given, who, where, when.
    EXPECT_EQ(result.value(QStringLiteral("imageSha256")).toString(), Sha256(flash));
    const QJsonArray files = result.value(QStringLiteral("files")).toArray();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].toObject().value(QStringLiteral("path")).toString(), bootPath);
    EXPECT_EQ(files[0].toObject().value(QStringLiteral("format")).toString(), QStringLiteral("srecord"));
    EXPECT_EQ(files[1].toObject().value(QStringLiteral("sha256")).toString(), Sha256(app));
    EXPECT_EQ(files[1].toObject().value(QStringLiteral("sha256")).toString(),
              plannedFiles[1].toObject().value(QStringLiteral("sha256")).toString());
    EXPECT_EQ(result.value(QStringLiteral("serial")).toInt(), 41);
    EXPECT_EQ(result.value(QStringLiteral("operator")).toString(), QStringLiteral("line 3"));
    EXPECT_EQ(result.value(QStringLiteral("station")).toString(), QSysInfo::machineHostName());
    EXPECT_FALSE(result.value(QStringLiteral("toolVersion")).toString().isEmpty());
    const QDateTime started = QDateTime::fromString(result.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs);
    const QDateTime ended = QDateTime::fromString(result.value(QStringLiteral("ended")).toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(started.isValid() && ended.isValid() && started <= ended);

    // The record file and the log end with the same object.
    const QList<QByteArray> recorded = ReadAll(record).split('\n');
    EXPECT_EQ(QJsonDocument::fromJson(recorded.value(0)).object(), result);
    const QStringList logFiles = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(logFiles.size(), 1);
    const QList<QByteArray> logLines = ReadAll(QDir(logs).filePath(logFiles.first())).trimmed().split('\n');
    EXPECT_EQ(QJsonDocument::fromJson(logLines.last()).object(), result);
}

TEST_F(Production, EachBoardOfAGangTakesItsOwnNumberAndLine)
{
    const QString record = dir.filePath(QStringLiteral("records.jsonl"));
    const TRun run = Run(QStringList{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("4"), QStringLiteral("--json"),
                                     QStringLiteral("--model"), QStringLiteral("1"), QStringLiteral("--serial"), QStringLiteral("1FF0:u32le"),
                                     QStringLiteral("--serial-file"), counter, QStringLiteral("--record"), record} +
                         Files());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    std::set<int> numbers;
    std::set<QString> images;
    for (const QByteArray& line : ReadAll(record).trimmed().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(object.value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
        EXPECT_EQ(object.value(QStringLiteral("files")).toArray()[1].toObject().value(QStringLiteral("path")).toString(), appPath)
            << "the record names the file the user gave, not the copy the board was written from";
        numbers.insert(object.value(QStringLiteral("serial")).toInt());
        images.insert(object.value(QStringLiteral("imageSha256")).toString());
    }
    EXPECT_EQ(numbers, (std::set<int>{41, 42, 43, 44}));
    EXPECT_EQ(images.size(), 4u) << "each board's image holds its own number";
    EXPECT_EQ(ReadAll(counter).trimmed(), QByteArray("45"));
}

// Each of these ends before any port opens, with the counter as it was.
TEST_F(Production, BadRequestsEndBeforeAnyPortOpens)
{
    const QString overlapping = appPath + QStringLiteral("@0x0800");
    const struct {
        const char* name;
        QByteArray counter;  // empty: no counter file
        QStringList args;
        int exitCode;
        QString says;
    } cases[] = {
        {"files overlap", "41\n", {bootPath, overlapping}, 1, QStringLiteral("プログラムファイルが重なっています(boot.mot と app.bin: 0x000800 - 0x000FFF)")},
        {"a binary among several without its start", "41\n", {bootPath, appPath}, 2, QStringLiteral("app.bin@ADDR")},
        {"a missing counter", {}, {QStringLiteral("--serial"), QStringLiteral("1FF0:u32le"), QStringLiteral("--serial-file"), counter, bootPath}, 1, counter},
        {"a counter that is no number", "4x1\n", {QStringLiteral("--serial"), QStringLiteral("1FF0:u32le"), QStringLiteral("--serial-file"), counter, bootPath}, 1, counter},
        {"a number too large for its format", "70000\n", {QStringLiteral("--serial"), QStringLiteral("1FF0:u16le"), QStringLiteral("--serial-file"), counter, bootPath}, 1,
         QStringLiteral("シリアル番号 70000 は u16le に収まりません(最大 65535)")},
        {"a given number too large", "41\n", {QStringLiteral("--serial"), QStringLiteral("1FF0:dec:2"), QStringLiteral("--serial-value"), QStringLiteral("100"), bootPath}, 1,
         QStringLiteral("シリアル番号 100 は dec:2 に収まりません(最大 99)")},
        {"a serial address outside the flash", "41\n", {QStringLiteral("--serial"), QStringLiteral("7FFFE:u32le"), QStringLiteral("--serial-file"), counter, bootPath}, 1,
         QStringLiteral("シリアル番号のアドレスがフラッシュの外です(0x07FFFE - 0x080001、フラッシュ 0x000000 - 0x07FFFF)")},
        {"a serial number on file data", "41\n", {QStringLiteral("--serial"), QStringLiteral("0FFE:u16be"), QStringLiteral("--serial-file"), counter, bootPath}, 1,
         QStringLiteral("シリアル番号の位置にプログラムファイルのデータがあります(0x000FFE: boot.mot)")},
        {"a serial without its source", "41\n", {QStringLiteral("--serial"), QStringLiteral("1FF0:u32le"), bootPath}, 2, QStringLiteral("--serial-file PATH")},
        {"an unknown serial format", "41\n", {QStringLiteral("--serial"), QStringLiteral("1FF0:u24le"), QStringLiteral("--serial-value"), QStringLiteral("1"), bootPath}, 2, QStringLiteral("u24le")},
        {"one number for several boards", "41\n", {QStringLiteral("--simulate=2"), QStringLiteral("--serial"), QStringLiteral("1FF0:u32le"), QStringLiteral("--serial-value"), QStringLiteral("1"), bootPath}, 2, QStringLiteral("--serial-value")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(counter);
        if (!c.counter.isEmpty())
            SetCounter(c.counter);
        QStringList args{QStringLiteral("write"), QStringLiteral("--model"), QStringLiteral("1")};
        if (!c.args.first().startsWith(QLatin1String("--simulate")))
            args << QStringLiteral("--simulate");
        const TRun run = Run(args + c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.join('\n').toStdString() << run.err.toStdString();
        EXPECT_TRUE((run.out.join('\n') + run.err).contains(c.says)) << run.out.join('\n').toStdString() << run.err.toStdString();
        EXPECT_FALSE(run.out.join('\n').contains(QStringLiteral("ビットレート"))) << "no board was touched";
        EXPECT_EQ(ReadAll(counter), c.counter);
    }
}

// The counter's lines and the serial number's, whether they end the run before the write or as
// the number is taken, speak the run's language as every other line does.
TEST_F(Production, TheCountersLinesSpeakTheRunsLanguage)
{
    const QStringList fromCounter{QStringLiteral("--serial"), QStringLiteral("1FF0:u16le"), QStringLiteral("--serial-file"), counter};
    const QStringList en{QStringLiteral("--lang"), QStringLiteral("en")};
    const struct {
        const char* name;
        QByteArray counter;  // empty: no counter file
        bool readOnly;
        QStringList args;
        const char* pelwinLang;
        int exitCode;
        QString says;  // on standard error, or the last line logged
    } cases[] = {
        {"a missing counter", {}, false, en + fromCounter, "ja", 1,
         QStringLiteral("pelwin-cli: Serial number file not found (%1)").arg(counter)},
        {"a number too large", "70000\n", false, fromCounter, "en", 1,
         QStringLiteral("pelwin-cli: Serial number 70000 does not fit u16le (at most 65535)")},
        {"Japanese over PELWIN_LANG=en", "70000\n", false, QStringList{QStringLiteral("--lang=ja")} + fromCounter, "en", 1,
         QStringLiteral("pelwin-cli: シリアル番号 70000 は u16le に収まりません(最大 65535)")},
        // Only the take finds it, before the port opens.
        {"a read-only counter", "41\n", true, en + fromCounter, "ja", 1,
         QStringLiteral("Cannot replace the serial number file (%1: ").arg(counter)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::setPermissions(counter, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(counter);
        if (!c.counter.isEmpty())
            SetCounter(c.counter);
        if (c.readOnly) {
            ASSERT_TRUE(QFile::setPermissions(counter, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        QProcessEnvironment env = environment;
        env.insert(QStringLiteral("PELWIN_LANG"), QString::fromLatin1(c.pelwinLang));
        const TRun run = RunProgram(QStringLiteral(PELWIN_CLI),
                                    QStringList{QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--model=1")} + c.args + QStringList{bootPath},
                                    env, 90000, dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.join('\n').toStdString() << run.err.toStdString();
        const QString said = c.says.startsWith(QLatin1String("pelwin-cli: ")) ? run.err.section(QLatin1Char('\n'), 0, 0)
                                                                             : run.out.value(run.out.size() - 1).mid(11);
        EXPECT_TRUE(said.startsWith(c.says)) << run.out.join('\n').toStdString() << run.err.toStdString();
        EXPECT_FALSE(run.out.join('\n').contains(QStringLiteral("Bit-rate"))) << "no board was touched";
        EXPECT_EQ(ReadAll(counter), c.counter);
    }
    QFile::setPermissions(counter, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(Production, AMissingCounterIsCreatedWhereTheSeriesStarts)
{
    QFile::remove(counter);
    const TRun run = Run({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--json"), QStringLiteral("--model"), QStringLiteral("1"),
                          QStringLiteral("--serial"), QStringLiteral("1FF0:hex:6"), QStringLiteral("--serial-file"), counter,
                          QStringLiteral("--serial-start"), QStringLiteral("700"), bootPath});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(JsonObjects(run.out, "result").front().value(QStringLiteral("serial")).toInt(), 700);
    EXPECT_EQ(ReadAll(counter).trimmed(), QByteArray("701"));
}
