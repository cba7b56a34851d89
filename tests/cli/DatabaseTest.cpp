// pelwin-cli with the line's database (--db): numbers from one series for several stations, a
// record per board, the records read back, and the requests that must end before any board.

#include "tests/support/QtPrinters.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ProgramRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace {

// A line's stations as processes, on a database of the test's own: a SQLite file, or a
// PostgreSQL server that the fixture starts (and can stop as a crash does).
class DatabaseRun {
protected:
    bool SetUpDatabase(bool postgresql)
    {
        EXPECT_TRUE(dir.isValid());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        QFile::copy(QStringLiteral(PELWIN_DEMO), dir.filePath(QStringLiteral("demo.mot")));
        file = dir.filePath(QStringLiteral("demo.mot"));
        if (!postgresql) {
            url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("line.db"));
            return true;
        }
        server = std::make_unique<TPostgresServer>(TPostgresOptions{QStringLiteral("line"), QStringLiteral("s3cret-pass"), false});
        QString error;
        EXPECT_TRUE(server->Start(&error) && server->CreateDatabase(QStringLiteral("production"), QStringLiteral("line"), &error))
            << error.toStdString();
        url = server->Url(QStringLiteral("production"), QStringLiteral("line"), QStringLiteral("s3cret-pass"));
        return true;
    }

    TRun Cli(const QStringList& args, int timeoutMs = 120000)
    {
        return RunProgram(QStringLiteral(PELWIN_CLI), args, environment, timeoutMs, dir.path());
    }

    // A write of `boards` simulated boards numbered from the series "line".
    QStringList Write(int boards, const QStringList& more = {}) const
    {
        return QStringList{QStringLiteral("write"), QStringLiteral("--simulate"), QString::number(boards), QStringLiteral("--json"),
                           QStringLiteral("--db"), url, QStringLiteral("--serial"), QStringLiteral("7FF0:dec:6"),
                           QStringLiteral("--serial-series"), QStringLiteral("line")} +
               more + QStringList{file};
    }

    std::vector<QJsonObject> Records(const QStringList& filter = {})
    {
        const TRun run = Cli(QStringList{QStringLiteral("records"), QStringLiteral("--db"), url, QStringLiteral("--json")} + filter);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return JsonObjects(run.out, "id");
    }

    QTemporaryDir dir;
    QProcessEnvironment environment;
    QString url;
    QString file;
    std::unique_ptr<TPostgresServer> server;
};

enum class TBackend { Sqlite, Postgresql };

const QString kPasswordWarning = QStringLiteral("警告: コマンドラインのパスワードは他のユーザから見えます。PGPASSWORD か ~/.pgpass を使ってください");

// The cases every database must pass.
class Stations : public DatabaseRun, public ::testing::TestWithParam<TBackend> {
protected:
    void SetUp() override
    {
        if (GetParam() == TBackend::Postgresql) {
            if (const QString missing = TPostgresServer::Missing(); !missing.isEmpty())
                GTEST_SKIP() << missing.toStdString();
        }
        SetUpDatabase(GetParam() == TBackend::Postgresql);
    }
};

class Database : public DatabaseRun, public ::testing::Test {
protected:
    void SetUp() override { SetUpDatabase(false); }
};

class PostgresqlLine : public DatabaseRun, public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = TPostgresServer::Missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        SetUpDatabase(true);
    }
};

} // namespace

TEST_P(Stations, TwoAtOnceTakeConsecutiveNumbersOfOneSeries)
{
    // Two processes of three boards each, as two stations of a line, started together.
    QProcess first;
    QProcess second;
    for (QProcess* station : {&first, &second}) {
        station->setProcessEnvironment(environment);
        station->setWorkingDirectory(dir.path());
        station->start(QStringLiteral(PELWIN_CLI), Write(3, {QStringLiteral("--serial-start"), QStringLiteral("500")}));
    }
    std::set<int> numbers;
    std::set<qint64> ids;
    for (QProcess* station : {&first, &second}) {
        ASSERT_TRUE(station->waitForFinished(180000));
        const QString err = QString::fromUtf8(station->readAllStandardError());
        ASSERT_EQ(station->exitCode(), 0) << err.toStdString();
        for (const QJsonObject& result : JsonObjects(QString::fromUtf8(station->readAllStandardOutput()).split('\n'), "result")) {
            numbers.insert(result.value(QStringLiteral("serial")).toInt());
            ids.insert(result.value(QStringLiteral("recordId")).toInteger());
        }
    }
    EXPECT_EQ(numbers, (std::set<int>{500, 501, 502, 503, 504, 505}));

    // The records hold them all, finished, naming the file the user gave.
    std::set<int> recorded;
    std::set<qint64> recordIds;
    for (const QJsonObject& record : Records()) {
        EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
        EXPECT_EQ(record.value(QStringLiteral("files")).toArray().first().toObject().value(QStringLiteral("path")).toString(), file);
        EXPECT_EQ(record.value(QStringLiteral("file")).toString(), file);
        recorded.insert(record.value(QStringLiteral("serial")).toInt());
        recordIds.insert(record.value(QStringLiteral("id")).toInteger());
    }
    EXPECT_EQ(recorded, numbers);
    EXPECT_EQ(recordIds, ids);

    // The series goes on where they left it.
    const TRun next = Cli(Write(1));
    ASSERT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_EQ(JsonObjects(next.out, "result").front().value(QStringLiteral("serial")).toInt(), 506);
}

TEST_P(Stations, AFailedBoardKeepsItsNumberAndTheRecordsSayWhichFailed)
{
    const TRun run = Cli(Write(2, {QStringLiteral("--serial-start"), QStringLiteral("7"), QStringLiteral("--fault-board"), QStringLiteral("2"),
                                   QStringLiteral("--fault-page-error"), QStringLiteral("0x400:0x53")}));
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();

    const std::vector<QJsonObject> failed = Records({QStringLiteral("--failed")});
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().value(QStringLiteral("port")).toString(), QStringLiteral("sim2"));
    EXPECT_EQ(failed.front().value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    const int failedNumber = failed.front().value(QStringLiteral("serial")).toInt();
    EXPECT_TRUE(failedNumber == 7 || failedNumber == 8);

    const std::vector<QJsonObject> bySerial = Records({QStringLiteral("--serial"), QString::number(failedNumber)});
    ASSERT_EQ(bySerial.size(), 1u);
    EXPECT_EQ(bySerial.front(), failed.front());
    EXPECT_TRUE(Records({QStringLiteral("--since"), QDateTime::currentDateTime().addSecs(3600).toString(Qt::ISODate)}).empty());
    EXPECT_EQ(Records({QStringLiteral("--since"), QDate::currentDate().addDays(-1).toString(Qt::ISODate)}).size(), 2u);

    // The next board gets the number after both: the failed one's is never given again.
    const TRun next = Cli(Write(1));
    ASSERT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_EQ(JsonObjects(next.out, "result").front().value(QStringLiteral("serial")).toInt(), 9);

    const TRun table = Cli({QStringLiteral("records"), QStringLiteral("--db"), url, QStringLiteral("--lang"), QStringLiteral("en")});
    ASSERT_EQ(table.exitCode, 0) << table.err.toStdString();
    EXPECT_TRUE(table.out.first().startsWith(QStringLiteral("ID  Serial  Result"))) << table.out.join('\n').toStdString();
    EXPECT_EQ(table.out.last(), QStringLiteral("3 records"));
    EXPECT_EQ(table.out.filter(QStringLiteral("failed")).size(), 1);
}

// Each of these ends before any board is touched, and leaves the series as it was.
TEST_F(Database, BadRequestsEndBeforeAnyBoard)
{
    const TRun made = Cli(Write(1, {QStringLiteral("--serial-start"), QStringLiteral("100")}));
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString notDb = dir.filePath(QStringLiteral("notes.db"));
    {
        QFile notes(notDb);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("these are no tables\n");
    }
    const QString newer = dir.filePath(QStringLiteral("newer.db"));
    const TRun missing = Cli({QStringLiteral("records"), QStringLiteral("--db"), QStringLiteral("sqlite:") + newer});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("ファイルがありません"))) << "a listing makes no database";
    EXPECT_FALSE(QFile::exists(newer));
    ASSERT_EQ(Cli({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("--db"), QStringLiteral("sqlite:") + newer, file}).exitCode, 0);
    const QString invalid = dir.filePath(QStringLiteral("invalid.db"));
    ASSERT_TRUE(QFile::copy(newer, invalid));
    // A later version's schema, as its tool would have left it, and a version no tool writes.
    for (const auto& [path, version] : {std::pair{newer, 99}, std::pair{invalid, -5}}) {
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {path, QStringLiteral("UPDATE pelwin_schema SET version = %1").arg(version)});
        ASSERT_TRUE(sqlite.waitForFinished());
        ASSERT_EQ(sqlite.exitCode(), 0);
    }
    const QString serial = QStringLiteral("--serial");
    const struct {
        const char* name;
        QStringList args;
        int exitCode;
        QString says;
    } cases[] = {
        {"a malformed URL", {QStringLiteral("--db"), QStringLiteral("postgresql://line:secret@/production")}, 2, QStringLiteral("the host is missing")},
        {"a scheme that is no database", {QStringLiteral("--db"), QStringLiteral("mysql://line:secret@db/production")}, 2, QStringLiteral("not 'mysql:'")},
        {"a series without its database", {serial, QStringLiteral("7FF0:dec:6"), QStringLiteral("--serial-series"), QStringLiteral("line")}, 2, QStringLiteral("--serial-series takes its numbers from --db")},
        {"a missing series", {QStringLiteral("--db"), url, serial, QStringLiteral("7FF0:dec:6"), QStringLiteral("--serial-series"), QStringLiteral("other")}, 1,
         QStringLiteral("シリアル番号の系列がありません(%1: other)").arg(url)},
        {"a series of another format", {QStringLiteral("--db"), url, serial, QStringLiteral("7FF0:u32le"), QStringLiteral("--serial-series"), QStringLiteral("line")}, 1,
         QStringLiteral("シリアル番号の系列 line の形式は dec:6 です(--serial は u32le)")},
        {"a number too large for the format", {QStringLiteral("--db"), url, serial, QStringLiteral("7FF0:dec:2"), QStringLiteral("--serial-series"), QStringLiteral("small"),
                                               QStringLiteral("--serial-start"), QStringLiteral("100")}, 1,
         QStringLiteral("シリアル番号 100 は dec:2 に収まりません(最大 99)")},
        {"a file that is no database", {QStringLiteral("--db"), QStringLiteral("sqlite:") + notDb}, 1,
         QStringLiteral("データベースを使えません(sqlite:%1: file is not a database)").arg(notDb)},
        {"a folder that does not exist", {QStringLiteral("--db"), QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("none/line.db"))}, 1,
         QStringLiteral("データベースに接続できません(sqlite:%1: フォルダがありません)").arg(dir.filePath(QStringLiteral("none/line.db")))},
        {"a schema from a newer version", {QStringLiteral("--db"), QStringLiteral("sqlite:") + newer}, 1,
         QStringLiteral("データベースの形式が新しすぎます(sqlite:%1: 形式 99、この Pelwin は 1 まで)").arg(newer)},
        {"a schema version below the first", {QStringLiteral("--db"), QStringLiteral("sqlite:") + invalid}, 1,
         QStringLiteral("データベースの形式が不正です(sqlite:%1: 形式 -5)").arg(invalid)},
        {"a server that does not answer", {QStringLiteral("--db"), QStringLiteral("postgresql://line:secret@127.0.0.1:1/production")}, 1,
         QStringLiteral("データベースに接続できません(postgresql://line@127.0.0.1:1/production: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Cli(QStringList{QStringLiteral("write"), QStringLiteral("--simulate")} + c.args + QStringList{file});
        const QString said = run.out.join('\n') + run.err;
        EXPECT_EQ(run.exitCode, c.exitCode) << said.toStdString();
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("secret"))) << "the password is never shown";
        EXPECT_FALSE(run.out.join('\n').contains(QStringLiteral("ビットレート"))) << "no board was touched";
        // A password on the command line is warned of, once.
        EXPECT_EQ(run.err.count(kPasswordWarning), c.args.join(' ').contains(QStringLiteral(":secret@")) && c.exitCode != 2 ? 1 : 0) << run.err.toStdString();
    }
    // A listing refuses a schema it cannot read, as a write does.
    const TRun listing = Cli({QStringLiteral("records"), QStringLiteral("--db"), QStringLiteral("sqlite:") + invalid});
    EXPECT_EQ(listing.exitCode, 1);
    EXPECT_EQ(listing.err, QStringLiteral("pelwin-cli: データベースの形式が不正です(sqlite:%1: 形式 -5)\n").arg(invalid));
    const std::vector<QJsonObject> records = Records();
    ASSERT_EQ(records.size(), 1u) << "no refused request left a record";
    const TRun next = Cli(Write(1));
    EXPECT_EQ(JsonObjects(next.out, "result").front().value(QStringLiteral("serial")).toInt(), 101) << "no refused request took a number";
}

// The series runs out within a gang: the board refused its number, whether its child found out
// before its write (as it mostly does, checking the series as it starts) or as it took the
// number, and says so in its summary, result and record, as a single write would.
TEST_F(Database, AGangBoardRefusedItsNumberSaysWhy)
{
    const QString record = dir.filePath(QStringLiteral("records.jsonl"));
    const TRun run = Cli({QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("4"), QStringLiteral("--json"), QStringLiteral("--db"), url,
                          QStringLiteral("--serial"), QStringLiteral("7FF0:dec:2"), QStringLiteral("--serial-series"), QStringLiteral("small"),
                          QStringLiteral("--serial-start"), QStringLiteral("97"), QStringLiteral("--record"), record, file});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QString why = QStringLiteral("シリアル番号 100 は dec:2 に収まりません(最大 99)");
    QFile kept(record);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = kept.readAll().trimmed().split('\n');
    ASSERT_EQ(records.size(), 4);
    std::set<int> numbers;
    QStringList refused;
    for (const QByteArray& line : records) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("result")).toString() == QLatin1String("complete")) {
            numbers.insert(object.value(QStringLiteral("serial")).toInt());
            continue;
        }
        refused << object.value(QStringLiteral("port")).toString();
        EXPECT_EQ(object.value(QStringLiteral("last")).toString(), why);
    }
    EXPECT_EQ(numbers, (std::set<int>{97, 98, 99}));
    ASSERT_EQ(refused.size(), 1);
    const std::vector<QJsonObject> results = JsonObjects(run.out, "result");
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(std::count_if(results.cbegin(), results.cend(), [&why](const QJsonObject& r) { return r.value(QStringLiteral("last")).toString() == why; }), 1);
    // The summary's row of the board ends with its reason.
    const QStringList summary = run.err.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^%1 +failed").arg(refused.first())));
    ASSERT_EQ(summary.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(summary.first().endsWith(why)) << summary.first().toStdString();
    EXPECT_FALSE((run.out.join('\n') + run.err).contains(QStringLiteral("プロセス終了")));
}

std::string BackendName(const ::testing::TestParamInfo<TBackend>& info) { return info.param == TBackend::Sqlite ? "file" : "server"; }
INSTANTIATE_TEST_SUITE_P(Sqlite, Stations, ::testing::Values(TBackend::Sqlite), BackendName);
INSTANTIATE_TEST_SUITE_P(Postgresql, Stations, ::testing::Values(TBackend::Postgresql), BackendName);

// The server goes down while a board is written: the write goes on, its outcome waits in the
// spool, and the next run sends it and says so.
TEST_F(PostgresqlLine, AServerKilledMidWriteLosesNoRecord)
{
    QProcess station;
    station.setProcessEnvironment(environment);
    station.setWorkingDirectory(dir.path());
    station.start(QStringLiteral(PELWIN_CLI), Write(1, {QStringLiteral("--serial-start"), QStringLiteral("1")}));
    // Killed once the board is being programmed: its number and its record are taken by then.
    QString out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains(QStringLiteral("書き込み消去ステータス遷移OK")) && clock.elapsed() < 60000 && station.state() != QProcess::NotRunning) {
        station.waitForReadyRead(100);
        out += QString::fromUtf8(station.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains(QStringLiteral("書き込み消去ステータス遷移OK"))) << out.toStdString();
    QString error;
    ASSERT_TRUE(server->Stop(&error)) << error.toStdString();
    ASSERT_TRUE(station.waitForFinished(120000));
    out += QString::fromUtf8(station.readAllStandardOutput());
    const QString err = QString::fromUtf8(station.readAllStandardError());
    EXPECT_EQ(station.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("記録をデータベースに送れないため、スプールに保存しました("))) << out.toStdString();
    EXPECT_FALSE((out + err).contains(QStringLiteral("s3cret-pass")));
    const QString spool = dir.filePath(QStringLiteral("config/Quarn/Pelwin/db-spool.jsonl"));
    QFile kept(spool);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().count('\n'), 1);
    kept.close();

    // The next run on the database sends it first.
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    const TRun listed = Cli({QStringLiteral("records"), QStringLiteral("--db"), url, QStringLiteral("--json")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.err.contains(QStringLiteral("スプールの記録 1 件をデータベースに送りました(postgresql://line@127.0.0.1:%1/production)").arg(server->Port())))
        << listed.err.toStdString();
    const std::vector<QJsonObject> records = JsonObjects(listed.out, "id");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
    EXPECT_EQ(records.front().value(QStringLiteral("serial")).toInt(), 1);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().trimmed().isEmpty()) << "sent, the spool keeps nothing";
}

// Someone holds the series' row (a session left in SELECT ... FOR UPDATE): the write says what it
// waits for after 2 s, and a termination request ends it at once, with nothing taken. A gang's
// children never repeat the warning of the password on the command line.
TEST_F(PostgresqlLine, AWriteWaitingForAHeldSeriesSaysSoAndEndsOnATerminationRequest)
{
    const TRun made = Cli(Write(1, {QStringLiteral("--serial-start"), QStringLiteral("1")}));
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_EQ(made.err.count(kPasswordWarning), 1) << made.err.toStdString();

    QProcess holder;
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(TPostgresServer::BinFolder() + QStringLiteral("/psql"),
                 {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-h"), TPostgresServer::Host(),
                  QStringLiteral("-p"), QString::number(server->Port()), QStringLiteral("-U"), TPostgresServer::Superuser(), QStringLiteral("-d"),
                  QStringLiteral("production")});
    ASSERT_TRUE(holder.waitForStarted());
    holder.write("BEGIN;\nSELECT next_number FROM pelwin_series FOR UPDATE;\n");
    QString held;
    QElapsedTimer clock;
    clock.start();
    while (!held.contains(QStringLiteral("2")) && clock.elapsed() < 30000 && holder.waitForReadyRead(100))
        held += QString::fromUtf8(holder.readAll());
    ASSERT_TRUE(held.contains(QStringLiteral("2"))) << held.toStdString();

    QProcess station;
    station.setProcessEnvironment(environment);
    station.setWorkingDirectory(dir.path());
    clock.restart();
    station.start(QStringLiteral(PELWIN_CLI), Write(1));
    const QString waiting = QStringLiteral("データベースの応答を待っています(postgresql://line@127.0.0.1:%1/production)").arg(server->Port());
    QString out;
    while (!out.contains(waiting) && clock.elapsed() < 30000 && station.state() != QProcess::NotRunning) {
        station.waitForReadyRead(100);
        out += QString::fromUtf8(station.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains(waiting)) << out.toStdString() << station.readAllStandardError().toStdString();
    EXPECT_GE(clock.elapsed(), 2000);
    clock.restart();
    station.terminate();
    ASSERT_TRUE(station.waitForFinished(10000));
    EXPECT_LT(clock.elapsed(), 2000) << "the wait ends at once";
    out += QString::fromUtf8(station.readAllStandardOutput());
    const QString err = QString::fromUtf8(station.readAllStandardError());
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 143) << out.toStdString() << err.toStdString();
    EXPECT_EQ(out.count(waiting), 1);
    const std::vector<QJsonObject> results = JsonObjects(out.split('\n'), "result");
    ASSERT_EQ(results.size(), 1u) << out.toStdString();
    EXPECT_EQ(results.front().value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    EXPECT_TRUE(results.front().value(QStringLiteral("interrupted")).toBool());
    EXPECT_TRUE(results.front().value(QStringLiteral("serial")).isNull());
    EXPECT_FALSE(results.front().contains(QStringLiteral("recordId")));

    holder.write("ROLLBACK;\n\\q\n");
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    // Nothing was taken: the gang after it goes on from 2, and says the warning once.
    const TRun next = Cli(Write(2));
    ASSERT_EQ(next.exitCode, 0) << next.err.toStdString();
    std::set<int> numbers;
    for (const QJsonObject& result : JsonObjects(next.out, "result"))
        numbers.insert(result.value(QStringLiteral("serial")).toInt());
    EXPECT_EQ(numbers, (std::set<int>{2, 3}));
    EXPECT_EQ(next.err.count(kPasswordWarning), 1) << next.err.toStdString();
    EXPECT_EQ(Records().size(), 3u);
}
