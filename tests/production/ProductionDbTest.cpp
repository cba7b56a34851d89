// The production database: the same cases on SQLite (a file of the test's own) and on a real
// PostgreSQL server (started by the suite, one for the whole run, a database per case), then
// what only one of them has: files that cannot serve, passwords, a restart of the server.
//
// ctest runs the SQLite cases one by one (label unit) and the PostgreSQL ones in one go
// (label postgresql: Postgresql*), skipped with a line where the server is not installed.

#include "production/ProductionDb.h"

#include "tests/support/PostgresServer.h"
#include "tests/support/QtPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numeric>

namespace {

constexpr qint64 kLastNumber = std::numeric_limits<qint64>::max();
constexpr char kRole[] = "station";
constexpr char kRolePassword[] = "Kp9-s3cret-7";

// One server for the run; a case that cannot have it is skipped (not installed) or fails (it
// did not start).
std::unique_ptr<TPostgresServer> gServer;
QString gServerFailure;

TPostgresServer* Server(QString* failure)
{
    if (!gServer && gServerFailure.isEmpty()) {
        gServer = std::make_unique<TPostgresServer>(
            TPostgresOptions{QString::fromLatin1(kRole), QString::fromLatin1(kRolePassword), false});
        if (!gServer->Start(&gServerFailure))
            gServer.reset();
    }
    *failure = gServerFailure;
    return gServer.get();
}

// A new database on the server, owned by `owner`; none with the reason in *failure.
std::optional<QString> NewDatabase(const QString& owner, QString* failure)
{
    static int made = 0;
    TPostgresServer* server = Server(failure);
    if (server == nullptr)
        return std::nullopt;
    const QString name = QStringLiteral("line_%1").arg(++made);
    if (!server->CreateDatabase(name, owner, failure))
        return std::nullopt;
    return name;
}

TDatabaseUrl Parsed(const QString& text)
{
    QString error;
    const std::optional<TDatabaseUrl> url = ParseDatabaseUrl(text, &error);
    EXPECT_TRUE(url) << text.toStdString() << ": " << error.toStdString();
    return url.value_or(TDatabaseUrl{});
}

// PGPASSWORD for the scope of a case.
class TPasswordEnv {
public:
    explicit TPasswordEnv(const char* value) : had_(qEnvironmentVariableIsSet("PGPASSWORD")), old_(qgetenv("PGPASSWORD"))
    {
        if (value != nullptr)
            qputenv("PGPASSWORD", value);
        else
            qunsetenv("PGPASSWORD");
    }
    ~TPasswordEnv()
    {
        if (had_)
            qputenv("PGPASSWORD", old_);
        else
            qunsetenv("PGPASSWORD");
    }

private:
    bool had_;
    QByteArray old_;
};

const QString kSeries = QStringLiteral("line-a");

TSerialFormat Format(const char* name)
{
    QString error;
    return ParseSerialFormat(QString::fromLatin1(name), &error).value_or(TSerialFormat{});
}

enum class TBackend { Sqlite, Postgresql };

class ProductionDb : public ::testing::TestWithParam<TBackend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        if (GetParam() == TBackend::Sqlite) {
            Url = Parsed(QStringLiteral("sqlite:") + Folder.filePath(QStringLiteral("line.db")));
            return;
        }
        if (const QString missing = TPostgresServer::Missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        QString failure;
        const std::optional<QString> name = NewDatabase(TPostgresServer::Superuser(), &failure);
        ASSERT_TRUE(name) << failure.toStdString();
        Url = Parsed(gServer->Url(*name));
    }

    // An expected line; %1 stands for the database as lines name it.
    QString Text(const char* format) const
    {
        const QString text = QString::fromUtf8(format);
        return text.contains(QLatin1String("%1")) ? text.arg(Url.Display()) : text;
    }

    static TSeriesChoice Series(std::optional<std::uint64_t> start = 1000, const char* format = "u32le")
    {
        return TSeriesChoice{kSeries, Format(format), start};
    }

    // A board's record as a station begins it.
    static QJsonObject Board(const QString& port, const QDateTime& started = QDateTime::currentDateTimeUtc())
    {
        return QJsonObject{{QStringLiteral("port"), port},
                           {QStringLiteral("station"), QStringLiteral("bench-2")},
                           {QStringLiteral("model"), QStringLiteral("VR-71C")},
                           {QStringLiteral("started"), started.toString(Qt::ISODateWithMs)},
                           {QStringLiteral("files"), QJsonArray{QStringLiteral("boot.mot")}}};
    }

    // The record's id and number, or a failure of the case.
    std::pair<qint64, std::uint64_t> Take(TProductionDb& db, const TSeriesChoice& series, const QJsonObject& board = Board(QStringLiteral("COM3")))
    {
        std::optional<std::uint64_t> serial;
        QString error;
        const std::optional<qint64> id = db.BeginRecord(board, &series, {}, &serial, &error);
        EXPECT_TRUE(id && serial) << error.toStdString();
        return {id.value_or(-1), serial.value_or(0)};
    }

    static void Finish(TProductionDb& db, qint64 id, std::uint64_t serial, const char* result)
    {
        QString error;
        const QJsonObject done{{QStringLiteral("result"), QString::fromLatin1(result)},
                               {QStringLiteral("serial"), static_cast<qint64>(serial)},
                               {QStringLiteral("ended"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
        EXPECT_TRUE(db.FinishRecord(id, done, &error)) << error.toStdString();
    }

    std::vector<QJsonObject> Records(TProductionDb& db, const TRecordFilter& filter = {})
    {
        QString error;
        const std::optional<std::vector<QJsonObject>> records = db.Records(filter, &error);
        EXPECT_TRUE(records) << error.toStdString();
        return records.value_or(std::vector<QJsonObject>{});
    }

    // SQL straight to the database, beside the library: the first column of every row.
    QStringList Raw(const QString& sql)
    {
        QStringList rows;
        const QString name = QStringLiteral("raw");
        {
            const bool sqlite = Url.Kind == TDatabaseUrl::TKind::Sqlite;
            QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
            if (sqlite) {
                db.setDatabaseName(Url.Path);
            } else {
                db.setHostName(Url.Host);
                db.setPort(Url.Port);
                db.setDatabaseName(Url.Name);
                db.setUserName(TPostgresServer::Superuser());
            }
            if (!db.open()) {
                ADD_FAILURE() << db.lastError().text().toStdString();
            } else {
                QSqlQuery query(db);
                if (!sqlite)
                    query.exec(QStringLiteral("SET client_min_messages TO WARNING"));  // no "does not exist, skipping"
                if (!query.exec(sql))
                    ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
                while (query.next())
                    rows << query.value(0).toString();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return rows;
    }

    bool Open(TProductionDb& db)
    {
        QString error;
        const bool opened = db.Open(Url, &error);
        EXPECT_TRUE(opened) << error.toStdString();
        return opened;
    }

    QTemporaryDir Folder;
    TDatabaseUrl Url;
};

void PrintTo(TBackend backend, std::ostream* os) { *os << (backend == TBackend::Sqlite ? "SQLite" : "PostgreSQL"); }

std::string BackendName(const ::testing::TestParamInfo<TBackend>& info)
{
    return info.param == TBackend::Sqlite ? "file" : "server";
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ProductionDb, ::testing::Values(TBackend::Sqlite), BackendName);
INSTANTIATE_TEST_SUITE_P(Postgresql, ProductionDb, ::testing::Values(TBackend::Postgresql), BackendName);

TEST_P(ProductionDb, MakesItsSchemaOnFirstUseAndKeepsItsDataAcrossOpens)
{
    {
        TProductionDb db;
        ASSERT_TRUE(Open(db));
        EXPECT_EQ(Take(db, Series()).second, 1000u);
    }
    EXPECT_EQ(Raw(QStringLiteral("SELECT version FROM pelwin_schema")), QStringList{QStringLiteral("1")});
    // A write-ahead log, kept in the file: one flush a transaction (pelwin-db-bench's figures).
    if (GetParam() == TBackend::Sqlite) {
        EXPECT_EQ(Raw(QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("wal")});
    }
    TProductionDb db;
    ASSERT_TRUE(Open(db));
    ASSERT_EQ(Records(db).size(), 1u);
    EXPECT_EQ(Records(db)[0].value(QStringLiteral("serial")).toInteger(), 1000);
    EXPECT_EQ(Take(db, Series()).second, 1001u);
    EXPECT_EQ(Raw(QStringLiteral("SELECT version FROM pelwin_schema")), QStringList{QStringLiteral("1")});
}

TEST_P(ProductionDb, RefusesASchemaNewerThanItKnowsAndLeavesItAlone)
{
    {
        TProductionDb db;
        ASSERT_TRUE(Open(db));
        Take(db, Series());
    }
    Raw(QStringLiteral("UPDATE pelwin_schema SET version = %1").arg(kProductionSchemaVersion + 1));
    TProductionDb db;
    QString error;
    EXPECT_FALSE(db.Open(Url, &error));
    EXPECT_EQ(error, QStringLiteral("データベースの形式が新しすぎます(%1: 形式 %2、この Pelwin は %3 まで)")
                         .arg(Url.Display())
                         .arg(kProductionSchemaVersion + 1)
                         .arg(kProductionSchemaVersion));
    EXPECT_EQ(Raw(QStringLiteral("SELECT version FROM pelwin_schema")), QStringList{QString::number(kProductionSchemaVersion + 1)});
    EXPECT_EQ(Raw(QStringLiteral("SELECT serial FROM pelwin_records")), QStringList{QStringLiteral("1000")});
}

// Version 0: a database where only the version's table was made, with no row in it.
TEST_P(ProductionDb, UpgradesAnOlderSchema)
{
    Raw(QStringLiteral("CREATE TABLE pelwin_schema (id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL)"));
    TProductionDb db;
    ASSERT_TRUE(Open(db));
    EXPECT_EQ(Raw(QStringLiteral("SELECT version FROM pelwin_schema")), QStringList{QStringLiteral("1")});
    EXPECT_EQ(Take(db, Series()).second, 1000u);
}

// Versions begin at 1 and are written with the tables they count: a row below that says nothing
// of the tables, and neither a write nor a listing goes on with it (nor changes it).
TEST_P(ProductionDb, RefusesASchemaVersionBelowTheFirst)
{
    {
        TProductionDb db;
        ASSERT_TRUE(Open(db));
        Take(db, Series());
    }
    for (const int version : {-5, 0}) {
        SCOPED_TRACE(version);
        Raw(QStringLiteral("UPDATE pelwin_schema SET version = %1").arg(version));
        for (const TDbUse use : {TDbUse::Write, TDbUse::List}) {
            TProductionDb db;
            QString error;
            EXPECT_FALSE(db.Open(Url, &error, use));
            EXPECT_EQ(error, QStringLiteral("データベースの形式が不正です(%1: 形式 %2)").arg(Url.Display()).arg(version));
        }
        EXPECT_EQ(Raw(QStringLiteral("SELECT version FROM pelwin_schema")), QStringList{QString::number(version)});
        EXPECT_EQ(Raw(QStringLiteral("SELECT serial FROM pelwin_records")), QStringList{QStringLiteral("1000")});
    }
}

// A listing reads: a database that no write has used stays without tables, and has no records.
TEST_P(ProductionDb, AListingMakesNothing)
{
    if (GetParam() == TBackend::Sqlite) {
        QFile empty(Url.Path);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    TProductionDb db;
    QString error;
    ASSERT_TRUE(db.Open(Url, &error, TDbUse::List)) << error.toStdString();
    EXPECT_FALSE(db.HasSchema());
    EXPECT_TRUE(Records(db).empty());
    db.Close();
    const QString tables = GetParam() == TBackend::Sqlite ? QStringLiteral("SELECT name FROM sqlite_master")
                                                          : QStringLiteral("SELECT tablename FROM pg_tables WHERE tablename LIKE 'pelwin%'");
    EXPECT_TRUE(Raw(tables).isEmpty());
    if (GetParam() == TBackend::Sqlite) {
        EXPECT_EQ(QFileInfo(Url.Path).size(), 0);
    }
}

TEST_P(ProductionDb, GivesConsecutiveNumbersEachWithItsRecord)
{
    TProductionDb db;
    ASSERT_TRUE(Open(db));
    QString error;
    EXPECT_EQ(db.PeekSerial(Series(), &error), 1000u) << error.toStdString();
    EXPECT_TRUE(Raw(QStringLiteral("SELECT name FROM pelwin_series")).isEmpty());  // only a take makes the series
    const auto [first, n1] = Take(db, Series(), Board(QStringLiteral("COM3")));
    // A station started later with another start number joins the series as it is.
    const auto [second, n2] = Take(db, Series(5), Board(QStringLiteral("COM4")));
    EXPECT_EQ(n1, 1000u);
    EXPECT_EQ(n2, 1001u);
    EXPECT_EQ(db.PeekSerial(Series(5), &error), 1002u) << error.toStdString();

    std::vector<QJsonObject> records = Records(db);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value(QStringLiteral("id")).toInteger(), first);
    EXPECT_EQ(records[0].value(QStringLiteral("result")).toString(), QStringLiteral("started"));
    EXPECT_EQ(records[0].value(QStringLiteral("serial")).toInteger(), 1000);
    EXPECT_EQ(records[0].value(QStringLiteral("port")).toString(), QStringLiteral("COM3"));
    EXPECT_EQ(records[0].value(QStringLiteral("files")).toArray(), QJsonArray{QStringLiteral("boot.mot")});
    EXPECT_EQ(records[1].value(QStringLiteral("serial")).toInteger(), 1001);
    EXPECT_EQ(records[1].value(QStringLiteral("port")).toString(), QStringLiteral("COM4"));

    Finish(db, first, n1, "complete");
    Finish(db, second, n2, "failed");
    records = Records(db);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
    EXPECT_EQ(records[1].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(records[1].value(QStringLiteral("id")).toInteger(), second);
    EXPECT_EQ(Raw(QStringLiteral("SELECT outcome FROM pelwin_records ORDER BY id")),
              (QStringList{QStringLiteral("complete"), QStringLiteral("failed")}));
}

TEST_P(ProductionDb, ListsTheRecordsTheFilterPicks)
{
    TProductionDb db;
    ASSERT_TRUE(Open(db));
    const QDateTime t0(QDate(2024, 5, 1), QTime(1, 0), Qt::UTC);
    const auto hours = [&](int h) { return t0.addSecs(3600 * h); };
    // Boards 1 to 4, an hour apart, their times written as a station in Japan writes them.
    const char* outcomes[] = {"complete", "failed", nullptr, "complete"};
    for (int i = 0; i < 4; ++i) {
        const auto [id, serial] = Take(db, Series(1), Board(QStringLiteral("COM3"), hours(i).toOffsetFromUtc(9 * 3600)));
        if (outcomes[i] != nullptr)
            Finish(db, id, serial, outcomes[i]);
    }
    const struct {
        const char* Name;
        TRecordFilter Filter;
        std::vector<qint64> Serials;
    } cases[] = {
        {"all", {}, {1, 2, 3, 4}},
        {"serial", {2, {}, false}, {2}},
        {"serial nobody has", {9, {}, false}, {}},
        {"since, inclusive", {std::nullopt, hours(1), false}, {2, 3, 4}},
        {"since, to the millisecond", {std::nullopt, hours(1).addMSecs(1), false}, {3, 4}},
        {"since, in another zone", {std::nullopt, hours(2).toOffsetFromUtc(-5 * 3600), false}, {3, 4}},
        {"failed and never finished", {std::nullopt, {}, true}, {2, 3}},
        {"failed since", {std::nullopt, hours(2), true}, {3}},
        {"a complete serial among the failed", {4, {}, true}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<qint64> serials;
        for (const QJsonObject& record : Records(db, c.Filter))
            serials.push_back(record.value(QStringLiteral("serial")).toInteger());
        EXPECT_EQ(serials, c.Serials);
    }
}

// Each refusal names why, takes nothing and writes no record.
TEST_P(ProductionDb, RefusesASeriesThatCannotGiveANumber)
{
    const struct {
        const char* Name;
        std::function<void(TProductionDb&)> Prepare;
        TSeriesChoice Choice;
        const char* Error;
    } cases[] = {
        {"missing, no start", {}, Series(std::nullopt), "シリアル番号の系列がありません(%1: line-a)"},
        {"made with another format",
         [this](TProductionDb& db) { Take(db, Series()); },
         Series(1000, "dec:8"),
         "シリアル番号の系列 line-a の形式は u32le です(--serial は dec:8)"},
        {"at its end",
         [this](TProductionDb& db) {
             Take(db, Series());
             Raw(QStringLiteral("UPDATE pelwin_series SET next_number = %1").arg(kLastNumber));
         },
         Series(),
         "シリアル番号が上限に達しています(line-a: 9223372036854775807)"},
        {"to be made at the end", {}, Series(static_cast<std::uint64_t>(kLastNumber)),
         "シリアル番号が上限に達しています(line-a: 9223372036854775807)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const char* table : {"pelwin_records", "pelwin_series", "pelwin_schema"})
            Raw(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(table)));
        TProductionDb db;
        ASSERT_TRUE(Open(db));
        if (c.Prepare)
            c.Prepare(db);
        const QStringList series = Raw(QStringLiteral("SELECT next_number FROM pelwin_series"));
        const std::size_t records = Records(db).size();
        QString error;
        EXPECT_FALSE(db.PeekSerial(c.Choice, &error));
        EXPECT_EQ(error, Text(c.Error));
        error.clear();
        std::optional<std::uint64_t> serial;
        EXPECT_FALSE(db.BeginRecord(Board(QStringLiteral("COM3")), &c.Choice, {}, &serial, &error));
        EXPECT_EQ(error, Text(c.Error));
        EXPECT_FALSE(serial);
        EXPECT_EQ(Raw(QStringLiteral("SELECT next_number FROM pelwin_series")), series);
        EXPECT_EQ(Records(db).size(), records);
    }
}

TEST_P(ProductionDb, ANumberRefusedByTheWriteStaysForTheNextTake)
{
    TProductionDb db;
    ASSERT_TRUE(Open(db));
    std::vector<std::uint64_t> seen;
    const auto refuse = [&seen](std::uint64_t n) {
        seen.push_back(n);
        return QStringLiteral("シリアル番号 %1 は u16le に収まりません").arg(n);
    };
    const TSeriesChoice series = Series(65535);
    std::optional<std::uint64_t> serial;
    QString error;
    EXPECT_FALSE(db.BeginRecord(Board(QStringLiteral("COM3")), &series, refuse, &serial, &error));
    EXPECT_EQ(error, QStringLiteral("シリアル番号 65535 は u16le に収まりません"));
    EXPECT_EQ(seen, std::vector<std::uint64_t>{65535});
    EXPECT_TRUE(Records(db).empty());
    EXPECT_EQ(Take(db, series).second, 65535u);
}

// The last numbers a series has, beyond what a JSON number holds exactly.
TEST_P(ProductionDb, GivesTheLastNumbersOfTheRangeThenRefuses)
{
    TProductionDb db;
    ASSERT_TRUE(Open(db));
    Take(db, Series());
    Raw(QStringLiteral("UPDATE pelwin_series SET next_number = %1").arg(kLastNumber - 1));
    const auto [id, serial] = Take(db, Series());
    EXPECT_EQ(serial, static_cast<std::uint64_t>(kLastNumber - 1));
    const std::vector<QJsonObject> found = Records(db, {serial, {}, false});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value(QStringLiteral("id")).toInteger(), id);
    EXPECT_EQ(found[0].value(QStringLiteral("serial")), QJsonValue(QStringLiteral("9223372036854775806")));
    QString error;
    std::optional<std::uint64_t> next;
    const TSeriesChoice series = Series();
    EXPECT_FALSE(db.BeginRecord(Board(QStringLiteral("COM3")), &series, {}, &next, &error));
    EXPECT_EQ(error, QStringLiteral("シリアル番号が上限に達しています(line-a: 9223372036854775807)"));
}

// Boards written without a series: with no number, or with one the user gave; neither is unique.
TEST_P(ProductionDb, RecordsBoardsWithoutASeries)
{
    TProductionDb db;
    ASSERT_TRUE(Open(db));
    const struct {
        std::optional<qint64> Given;
    } boards[] = {{std::nullopt}, {std::nullopt}, {77}, {77}};
    for (const auto& b : boards) {
        QJsonObject board = Board(QStringLiteral("COM3"));
        if (b.Given)
            board[QStringLiteral("serial")] = *b.Given;
        std::optional<std::uint64_t> serial;
        QString error;
        EXPECT_TRUE(db.BeginRecord(board, nullptr, {}, &serial, &error)) << error.toStdString();
        EXPECT_EQ(serial, b.Given ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*b.Given)) : std::nullopt);
    }
    EXPECT_EQ(Records(db).size(), 4u);
    EXPECT_EQ(Records(db, {77, {}, false}).size(), 2u);
    EXPECT_TRUE(Raw(QStringLiteral("SELECT name FROM pelwin_series")).isEmpty());
}

// Another session that holds what a statement needs, as a station's transaction or someone's
// SELECT ... FOR UPDATE does, while a connection of its own stays open.
class TLockHolder {
public:
    TLockHolder(const TDatabaseUrl& url) : name_(QStringLiteral("holder"))
    {
        const bool sqlite = url.Kind == TDatabaseUrl::TKind::Sqlite;
        QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name_);
        if (sqlite) {
            db.setDatabaseName(url.Path);
        } else {
            db.setHostName(url.Host);
            db.setPort(url.Port);
            db.setDatabaseName(url.Name);
            db.setUserName(TPostgresServer::Superuser());
        }
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        // SQLite has one writer at a time; PostgreSQL's takes wait for the series' row and an
        // outcome for its record's.
        const QStringList sql = sqlite ? QStringList{QStringLiteral("BEGIN IMMEDIATE")}
                                       : QStringList{QStringLiteral("BEGIN"), QStringLiteral("SELECT next_number FROM pelwin_series FOR UPDATE"),
                                                     QStringLiteral("SELECT id FROM pelwin_records FOR UPDATE")};
        for (const QString& statement : sql)
            EXPECT_TRUE(query.exec(statement)) << statement.toStdString() << ": " << query.lastError().text().toStdString();
    }
    ~TLockHolder()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }

private:
    QString name_;
};

// A wait for another session says so after 2 s, ends at its bound (the product's is 30 s; the
// cases shorten it) or at once when a stop is asked for, and takes no number.
TEST_P(ProductionDb, AWaitForAnotherSessionIsToldBoundedAndStopped)
{
    TProductionDb db;
    ASSERT_TRUE(Open(db));
    const auto [first, n1] = Take(db, Series());
    const QString stopped = Text("データベースを待つのをやめました(%1)");
    enum class TStep { Take, Finish };
    const struct {
        const char* Name;
        TStep Step;
        int LimitMs;
        int StopAfterMs;  // 0: never
        int AtLeastMs;
        int BelowMs;
        int Notes;
    } cases[] = {
        {"a take that waits out its bound", TStep::Take, 4000, 0, 4000, 5000, 1},
        {"a take stopped", TStep::Take, 30000, 700, 700, 1500, 0},
        {"an outcome stopped", TStep::Finish, 30000, 700, 700, 1500, 0},
        {"an outcome stopped after the line", TStep::Finish, 30000, 2500, 2500, 3300, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList notes;
        QElapsedTimer clock;
        db.SetWait(TDatabaseWait{std::chrono::milliseconds(c.LimitMs), [&notes](const QString& line) { notes << line; },
                                 [&] { return c.StopAfterMs > 0 && clock.elapsed() >= c.StopAfterMs; }});
        QString error;
        {
            const TLockHolder holder(Url);
            clock.start();
            if (c.Step == TStep::Take) {
                const TSeriesChoice series = Series();
                std::optional<std::uint64_t> serial;
                EXPECT_FALSE(db.BeginRecord(Board(QStringLiteral("COM5")), &series, {}, &serial, &error));
            } else {
                bool missing = true;
                EXPECT_FALSE(db.FinishRecord(first, QJsonObject{{QStringLiteral("result"), QStringLiteral("complete")}}, &error, &missing));
                EXPECT_FALSE(missing);
            }
            const qint64 took = clock.elapsed();
            EXPECT_GE(took, c.AtLeastMs);
            EXPECT_LT(took, c.BelowMs);
        }
        if (c.StopAfterMs > 0)
            EXPECT_EQ(error, stopped);
        else
            EXPECT_TRUE(error.startsWith(Text("データベースを使えません(%1: "))) << error.toStdString();
        EXPECT_EQ(notes, QStringList(c.Notes, Text("データベースの応答を待っています(%1)")));
    }
    db.SetWait({});
    // Nothing was taken or finished while it waited.
    EXPECT_EQ(Take(db, Series()).second, n1 + 1);
    EXPECT_EQ(Raw(QStringLiteral("SELECT outcome FROM pelwin_records ORDER BY id")), (QStringList{QStringLiteral("started"), QStringLiteral("started")}));
}

TEST_P(ProductionDb, FinishingARecordThatIsNotThereFails)
{
    TProductionDb db;
    ASSERT_TRUE(Open(db));
    QString error;
    bool missing = false;
    EXPECT_FALSE(db.FinishRecord(424242, QJsonObject{{QStringLiteral("result"), QStringLiteral("complete")}}, &error, &missing));
    EXPECT_EQ(error, Text("データベースに記録 424242 がありません(%1)"));
    EXPECT_TRUE(missing);
    EXPECT_TRUE(Records(db).empty());
}

// Stations in processes of their own take from one series at once, on a database that none of
// them has made yet.
TEST_P(ProductionDb, StationsTakingAtOnceGetDistinctNumbersWithoutGaps)
{
    constexpr int kStations = 4;
    constexpr int kEach = 15;
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < kStations; ++i) {
        auto worker = std::make_unique<QProcess>();
        worker->start(QStringLiteral(PELWIN_DB_WORKER), {QStringLiteral("take"), Url.Display(), kSeries, QStringLiteral("1000"),
                                                        QString::number(kEach), QStringLiteral("station-%1").arg(i)});
        workers.push_back(std::move(worker));
    }
    std::map<qint64, int> taker;
    for (int i = 0; i < kStations; ++i) {
        QProcess& worker = *workers[static_cast<std::size_t>(i)];
        ASSERT_TRUE(worker.waitForFinished(240000)) << "station " << i << " did not end";
        EXPECT_EQ(worker.exitCode(), 0) << worker.readAllStandardError().toStdString();
        for (const QByteArray& line : worker.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty()) {
                EXPECT_TRUE(taker.emplace(line.toLongLong(), i).second) << "taken twice: " << line.toStdString();
            }
        }
    }
    std::vector<qint64> expected(kStations * kEach);
    std::iota(expected.begin(), expected.end(), 1000);
    std::vector<qint64> taken;
    for (const auto& [number, station] : taker)
        taken.push_back(number);
    EXPECT_EQ(taken, expected);

    TProductionDb db;
    ASSERT_TRUE(Open(db));
    const std::vector<QJsonObject> records = Records(db);
    EXPECT_EQ(records.size(), expected.size());
    for (const QJsonObject& record : records) {
        const qint64 serial = record.value(QStringLiteral("serial")).toInteger();
        ASSERT_TRUE(taker.count(serial)) << serial;
        EXPECT_EQ(record.value(QStringLiteral("station")).toString(), QStringLiteral("station-%1").arg(taker[serial]));
        EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("complete")) << serial;
    }
}

QList<QByteArray> SpoolLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// What could not reach the database waits in the spool for this database; other databases'
// entries and lines nobody can read stay as they were, and no password is kept.
TEST_P(ProductionDb, TheSpoolSendsItsOwnEntriesAndKeepsTheRest)
{
    TProductionDb db;
    ASSERT_TRUE(Open(db));
    const auto [a, na] = Take(db, Series());
    const auto [b, nb] = Take(db, Series());
    const QString spool = Folder.filePath(QStringLiteral("config/db-spool.jsonl"));  // its folder made by the first entry
    TDatabaseUrl withPassword = Url;
    withPassword.Password = QStringLiteral("Zq-hidden-9");
    const QJsonObject done{{QStringLiteral("result"), QStringLiteral("complete")}, {QStringLiteral("serial"), static_cast<qint64>(na)}};
    const QJsonObject failed{{QStringLiteral("result"), QStringLiteral("failed")}, {QStringLiteral("serial"), static_cast<qint64>(nb)}};
    QString error;
    ASSERT_TRUE(SpoolRecord(spool, Parsed(QStringLiteral("sqlite:/elsewhere/line.db")), a, done, &error)) << error.toStdString();
    ASSERT_TRUE(SpoolRecord(spool, withPassword, a, done, &error)) << error.toStdString();
    {
        QFile file(spool);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("{\"db\": \"" + Url.Display().toUtf8() + "\", \"id\": \n");
    }
    ASSERT_TRUE(SpoolRecord(spool, Url, b, failed, &error)) << error.toStdString();
    const QList<QByteArray> before = SpoolLines(spool);
    ASSERT_EQ(before.size(), 4);
    EXPECT_FALSE(before.join('\n').contains("Zq-hidden-9"));

    TSpoolSent sent = SendSpooled(spool, db);
    EXPECT_EQ(sent.Sent, 2) << sent.Error.toStdString();
    EXPECT_EQ(sent.Error, QString());
    EXPECT_EQ(SpooledFor(spool, Url), 0);
    const std::vector<QJsonObject> records = Records(db);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
    EXPECT_EQ(records[1].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(SpoolLines(spool), (QList<QByteArray>{before[0], before[2]}));
    sent = SendSpooled(spool, db);
    EXPECT_EQ(sent.Sent, 0);
    EXPECT_EQ(sent.Error, QString());
    EXPECT_EQ(SpoolLines(spool), (QList<QByteArray>{before[0], before[2]}));
}

// An entry whose record the database does not have stays, named once; the entries after it are
// sent all the same, on this run and on the next.
TEST_P(ProductionDb, TheSpoolKeepsAnEntryWithoutItsRecordAndSendsTheOthers)
{
    TProductionDb db;
    ASSERT_TRUE(Open(db));
    const auto [a, na] = Take(db, Series());
    const auto [b, nb] = Take(db, Series());
    const QString spool = Folder.filePath(QStringLiteral("db-spool.jsonl"));
    QString error;
    ASSERT_TRUE(SpoolRecord(spool, Url, a, {{QStringLiteral("result"), QStringLiteral("complete")}}, &error)) << error.toStdString();
    ASSERT_TRUE(SpoolRecord(spool, Url, 424242, {{QStringLiteral("result"), QStringLiteral("complete")}, {QStringLiteral("serial"), 1999}}, &error));
    ASSERT_TRUE(SpoolRecord(spool, Url, b, {{QStringLiteral("result"), QStringLiteral("failed")}}, &error)) << error.toStdString();
    EXPECT_EQ(SpooledFor(spool, Url), 3);

    TSpoolSent sent = SendSpooled(spool, db);
    EXPECT_EQ(sent.Sent, 2);
    EXPECT_EQ(sent.Error, QString());
    EXPECT_EQ(sent.Missing,
              QStringList{Text("スプールの記録(記録 424242、シリアル番号 1999)を送れません。データベースにその記録がないため、スプールに残します(%1)")});
    const std::vector<QJsonObject> records = Records(db);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
    EXPECT_EQ(records[1].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    const QList<QByteArray> kept = SpoolLines(spool);
    ASSERT_EQ(kept.size(), 1);
    const QJsonObject entry = QJsonDocument::fromJson(kept[0]).object();
    EXPECT_EQ(entry.value(QStringLiteral("id")).toInteger(), 424242);
    EXPECT_EQ(entry.value(QStringLiteral("record")).toObject().value(QStringLiteral("serial")).toInt(), 1999);

    // Named once: the next run keeps it without a word, and sends what came after it.
    const auto [c, nc] = Take(db, Series());
    ASSERT_TRUE(SpoolRecord(spool, Url, c, {{QStringLiteral("result"), QStringLiteral("complete")}}, &error)) << error.toStdString();
    sent = SendSpooled(spool, db);
    EXPECT_EQ(sent.Sent, 1);
    EXPECT_TRUE(sent.Missing.isEmpty());
    EXPECT_EQ(SpoolLines(spool), kept);
    EXPECT_EQ(Records(db).back().value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
}

// --- SQLite only ---------------------------------------------------------------------------

// What Open refuses before it touches anything: the file stays as it was, nothing new appears.
TEST(SqliteDb, OpenRefusesWhatIsNoWritableDatabase)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray text = QByteArray("these are the line's notes, not a database\n").repeated(200);
    enum class TKind { Text, MissingFolder, AFolder };
    const struct {
        const char* Name;
        TKind Kind;
        const char* Path;
        const char* Error;
    } cases[] = {
        {"a text file", TKind::Text, "notes.db", "データベースを使えません(sqlite:%1: file is not a database)"},
        {"a folder that is missing", TKind::MissingFolder, "none/line.db", "データベースに接続できません(sqlite:%1: フォルダがありません)"},
        {"a folder", TKind::AFolder, "line.d", "データベースに接続できません(sqlite:%1: フォルダです)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = folder.filePath(QString::fromLatin1(c.Path));
        if (c.Kind == TKind::Text) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        } else if (c.Kind == TKind::AFolder) {
            ASSERT_TRUE(QDir().mkpath(path));
        }
        const QStringList entries = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        TProductionDb db;
        QString error;
        EXPECT_FALSE(db.Open(Parsed(QStringLiteral("sqlite:") + path), &error));
        EXPECT_EQ(error, QString::fromUtf8(c.Error).arg(path));
        db.Close();
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entries);
        if (c.Kind == TKind::Text) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), text);
        }
    }
}

// The modes of the read-only cases below.
QFileDevice::Permissions ReadableByAll()
{
    return QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
}
QFileDevice::Permissions WritableByAll()
{
    return ReadableByAll() | QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;
}
QFileDevice::Permissions EnterableByAll()
{
    return QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
}

// A folder of its own for the case named `name` ("a read-only file": a-read-only-file).
QString CaseFolder(const QTemporaryDir& folder, const char* name)
{
    return folder.filePath(QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('-')));
}

// A database the user may read but not write: the file, or the folder where its journal goes
// (root writes any file, so the opening runs as an unprivileged user there).
TEST(SqliteDb, OpenRefusesADatabaseItCannotWrite)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    using P = QFileDevice;
    const P::Permissions readable = ReadableByAll();
    const P::Permissions writable = WritableByAll();
    const P::Permissions enterable = EnterableByAll();
    ASSERT_TRUE(QFile::setPermissions(folder.path(), readable | enterable | P::WriteOwner));
    const struct {
        const char* Name;
        P::Permissions File;
        P::Permissions Folder;
    } cases[] = {
        {"a read-only file", readable, readable | enterable},
        {"a file in a read-only folder", writable, readable | enterable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString place = CaseFolder(folder, c.Name);
        const QString path = place + QStringLiteral("/line.db");
        ASSERT_TRUE(QDir().mkpath(place));
        {
            TProductionDb db;
            QString error;
            ASSERT_TRUE(db.Open(Parsed(QStringLiteral("sqlite:") + path), &error)) << error.toStdString();
        }
        ASSERT_TRUE(QFile::setPermissions(path, c.File));
        ASSERT_TRUE(QFile::setPermissions(place, c.Folder));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        file.close();

        QString why;
        const QStringList command = UnprivilegedCommand({QStringLiteral(PELWIN_DB_WORKER), QStringLiteral("open"), QStringLiteral("sqlite:") + path}, &why);
        ASSERT_FALSE(command.isEmpty()) << why.toStdString();
        QProcess worker;
        worker.start(command.first(), command.mid(1));
        ASSERT_TRUE(worker.waitForFinished(120000));
        EXPECT_EQ(worker.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(worker.readAllStandardError()).trimmed(),
                  QStringLiteral("データベースを使えません(sqlite:%1: attempt to write a readonly database)").arg(path));
        EXPECT_EQ(QDir(place).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("line.db")});
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), contents);
        QFile::setPermissions(place, writable | enterable);
    }
}

// A listing of a database the user may only read, the file or its folder (root reads and
// writes anything, so the listing runs as an unprivileged user there): it reads what is there
// and leaves the file as it was.
TEST(SqliteDb, ListsADatabaseItMayOnlyRead)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    using P = QFileDevice;
    const P::Permissions readable = ReadableByAll();
    const P::Permissions writable = WritableByAll();
    const P::Permissions enterable = EnterableByAll();
    ASSERT_TRUE(QFile::setPermissions(folder.path(), readable | enterable | P::WriteOwner));
    const struct {
        const char* Name;
        P::Permissions File;
        P::Permissions Folder;
    } cases[] = {
        {"a read-only file", readable, writable | enterable},
        {"a file in a read-only folder", writable, readable | enterable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString place = CaseFolder(folder, c.Name);
        const QString path = place + QStringLiteral("/line.db");
        ASSERT_TRUE(QDir().mkpath(place));
        {
            TProductionDb db;
            QString error;
            ASSERT_TRUE(db.Open(Parsed(QStringLiteral("sqlite:") + path), &error)) << error.toStdString();
            const TSeriesChoice series{kSeries, Format("u32le"), 1};
            for (int n = 0; n < 2; ++n) {
                std::optional<std::uint64_t> serial;
                ASSERT_TRUE(db.BeginRecord(QJsonObject{{QStringLiteral("port"), QStringLiteral("COM3")}}, &series, {}, &serial, &error))
                    << error.toStdString();
            }
        }
        ASSERT_TRUE(QFile::setPermissions(path, c.File));
        ASSERT_TRUE(QFile::setPermissions(place, c.Folder));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        file.close();

        QString why;
        const QStringList command = UnprivilegedCommand({QStringLiteral(PELWIN_DB_WORKER), QStringLiteral("list"), QStringLiteral("sqlite:") + path}, &why);
        ASSERT_FALSE(command.isEmpty()) << why.toStdString();
        QProcess worker;
        worker.start(command.first(), command.mid(1));
        ASSERT_TRUE(worker.waitForFinished(120000));
        EXPECT_EQ(QString::fromUtf8(worker.readAllStandardError()), QString());
        EXPECT_EQ(worker.exitCode(), 0);
        EXPECT_EQ(worker.readAllStandardOutput(), "2\n");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), contents);
        file.close();
        QFile::setPermissions(place, writable | enterable);
        QFile::setPermissions(path, writable);
    }
}

// --- PostgreSQL only -----------------------------------------------------------------------

// A role that logs in with its password: from the URL, else from PGPASSWORD. A refusal names the
// database as the user wrote it, without any password.
TEST(PostgresqlServer, ConnectsWithThePasswordAndNeverShowsIt)
{
    if (const QString missing = TPostgresServer::Missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    QString failure;
    const std::optional<QString> name = NewDatabase(QString::fromLatin1(kRole), &failure);
    ASSERT_TRUE(name) << failure.toStdString();
    const QString role = QString::fromLatin1(kRole);
    const QString right = QString::fromLatin1(kRolePassword);
    const QString wrong = QStringLiteral("Wr0ng-guess-4");
    TPostgresServer* server = Server(&failure);
    ASSERT_NE(server, nullptr) << failure.toStdString();
    const QString closed = QStringLiteral("postgresql://%1:%2@127.0.0.1:1/%3").arg(role, right, *name);  // nobody listens on port 1
    const struct {
        const char* Name;
        QString Url;
        const char* PgPassword;
        bool Opens;
    } cases[] = {
        {"the password in the URL", server->Url(*name, role, right), nullptr, true},
        {"the password in PGPASSWORD", server->Url(*name, role), kRolePassword, true},
        {"the URL's password before PGPASSWORD", server->Url(*name, role, wrong), kRolePassword, false},
        {"a wrong password", server->Url(*name, role, wrong), nullptr, false},
        {"a wrong PGPASSWORD", server->Url(*name, role), "Wr0ng-guess-4", false},
        {"no password at all", server->Url(*name, role), nullptr, false},
        {"nobody listening", closed, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TPasswordEnv env(c.PgPassword);
        const TDatabaseUrl url = Parsed(c.Url);
        TProductionDb db;
        QString error;
        EXPECT_EQ(db.Open(url, &error), c.Opens) << error.toStdString();
        if (c.Opens) {
            EXPECT_TRUE(db.Records({}, &error)) << error.toStdString();
            continue;
        }
        const QString head = QStringLiteral("データベースに接続できません(%1: ").arg(url.Display());
        EXPECT_TRUE(error.startsWith(head) && error.size() > head.size() + 1) << error.toStdString();
        EXPECT_FALSE(url.Display().contains(QLatin1String("Kp9")));
        EXPECT_FALSE(error.contains(right) || error.contains(wrong)) << error.toStdString();
    }
}

// The server restarted while a board was written: the outcome gets through on a new connection;
// while it is down, the outcome waits in the spool and the next run sends it.
TEST(PostgresqlServer, AnOutcomeOutlivesARestartOfTheServer)
{
    if (const QString missing = TPostgresServer::Missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    QString failure;
    const std::optional<QString> name = NewDatabase(TPostgresServer::Superuser(), &failure);
    ASSERT_TRUE(name) << failure.toStdString();
    const TDatabaseUrl url = Parsed(gServer->Url(*name));
    const TSeriesChoice series{kSeries, TSerialFormat{}, 1};
    const QJsonObject done{{QStringLiteral("result"), QStringLiteral("complete")}};
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString spool = folder.filePath(QStringLiteral("db-spool.jsonl"));
    TProductionDb db;
    QString error;
    ASSERT_TRUE(db.Open(url, &error)) << error.toStdString();
    std::optional<std::uint64_t> serial;
    const std::optional<qint64> first = db.BeginRecord(QJsonObject{}, &series, {}, &serial, &error);
    const std::optional<qint64> second = db.BeginRecord(QJsonObject{}, &series, {}, &serial, &error);
    ASSERT_TRUE(first && second) << error.toStdString();

    ASSERT_TRUE(gServer->Stop(&failure)) << failure.toStdString();
    ASSERT_TRUE(gServer->Start(&failure)) << failure.toStdString();
    EXPECT_TRUE(db.FinishRecord(*first, done, &error)) << error.toStdString();

    ASSERT_TRUE(gServer->Stop(&failure)) << failure.toStdString();
    const QString head = QStringLiteral("データベースに接続できません(%1: ").arg(url.Display());
    EXPECT_FALSE(db.FinishRecord(*second, done, &error));
    EXPECT_TRUE(error.startsWith(head)) << error.toStdString();
    ASSERT_TRUE(SpoolRecord(spool, url, *second, done, &error)) << error.toStdString();
    ASSERT_TRUE(gServer->Start(&failure)) << failure.toStdString();

    TProductionDb next;
    ASSERT_TRUE(next.Open(url, &error)) << error.toStdString();
    const TSpoolSent sent = SendSpooled(spool, next);
    EXPECT_EQ(sent.Sent, 1) << sent.Error.toStdString();
    const std::optional<std::vector<QJsonObject>> records = next.Records({}, &error);
    ASSERT_TRUE(records) << error.toStdString();
    ASSERT_EQ(records->size(), 2u);
    for (const QJsonObject& record : *records)
        EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
}

// --- The URL -------------------------------------------------------------------------------

TDatabaseUrl SqliteUrl(const QString& path)
{
    TDatabaseUrl url;
    url.Path = path;
    return url;
}

TDatabaseUrl PostgresqlUrl(const char* user, const char* password, const char* host, int port, const char* name)
{
    return TDatabaseUrl{TDatabaseUrl::TKind::Postgresql, QString(), QString::fromUtf8(user), QString::fromUtf8(password),
                        QString::fromUtf8(host), port, QString::fromUtf8(name)};
}

TEST(DatabaseUrl, ReadsWhatTheOptionTakes)
{
    const QString here = QDir::currentPath();
    const struct {
        const char* Text;
        TDatabaseUrl Url;
        QString Display;
    } cases[] = {
        {"sqlite:line.db", SqliteUrl(here + QStringLiteral("/line.db")), QStringLiteral("sqlite:") + here + QStringLiteral("/line.db")},
        {"sqlite:/var/lib/pelwin/line.db", SqliteUrl(QStringLiteral("/var/lib/pelwin/line.db")), QStringLiteral("sqlite:/var/lib/pelwin/line.db")},
        {"sqlite:///var/lib/pelwin/line.db", SqliteUrl(QStringLiteral("/var/lib/pelwin/line.db")), QStringLiteral("sqlite:/var/lib/pelwin/line.db")},
        {"postgresql://db.plant/line", PostgresqlUrl("", "", "db.plant", 0, "line"), QStringLiteral("postgresql://db.plant/line")},
        {"postgresql://station:Kp9-s3cret-7@db.plant:6543/line", PostgresqlUrl("station", "Kp9-s3cret-7", "db.plant", 6543, "line"),
         QStringLiteral("postgresql://station@db.plant:6543/line")},
        {"postgres://station@[::1]:5433/line", PostgresqlUrl("station", "", "::1", 5433, "line"), QStringLiteral("postgresql://station@[::1]:5433/line")},
        {"postgresql://st%40tion:p%2Fw%3A%40@10.0.0.5/line%20two", PostgresqlUrl("st@tion", "p/w:@", "10.0.0.5", 0, "line two"),
         QStringLiteral("postgresql://st%40tion@10.0.0.5/line%20two")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        QString error;
        const std::optional<TDatabaseUrl> url = ParseDatabaseUrl(QString::fromUtf8(c.Text), &error);
        ASSERT_TRUE(url) << error.toStdString();
        EXPECT_EQ(*url, c.Url);
        EXPECT_EQ(url->Display(), c.Display);
        // What another process is handed reads back as the same database.
        TDatabaseUrl again = c.Url;
        again.Password.clear();
        EXPECT_EQ(ParseDatabaseUrl(url->WithoutPassword(), &error), again) << error.toStdString();
    }
}

TEST(DatabaseUrl, RefusesWhatItCannotReadWithoutEchoingThePassword)
{
    const QString usage = QStringLiteral("--db needs sqlite:PATH or postgresql://[user[:password]@]host[:port]/dbname");
    const struct {
        const char* Text;
        const char* Why;  // after the usage line; empty: the usage line alone
    } cases[] = {
        {"", ""},
        {"line.db", ""},
        {"mysql://u:Hunter22@db.plant/line", " (not 'mysql:')"},
        {"sqlite:", " (the SQLite file's name is missing)"},
        {"sqlite://", " (the SQLite file's name is missing)"},
        {"postgresql://u:Hunter22@/line", " (the host is missing)"},
        {"postgresql://u:Hunter22@db.plant:0/line", " (port 0)"},
        {"postgresql://u:Hunter22@db.plant:99999/line", " (the URL is malformed)"},
        {"postgresql://u:Hunter22@db.plant:54x2/line", " (the URL is malformed)"},
        {"postgresql://u:Hunter22@db.plant", " (the database's name is missing)"},
        {"postgresql://u:Hunter22@db.plant/", " (the database's name is missing)"},
        {"postgresql://u:Hunter22@db.plant/line/more", " (the database's name is missing)"},
        {"postgresql://u:Hunter22@db.plant/line?sslmode=require", " (no ?options or #fragment)"},
        {"postgresql://u:Hunter22@db.plant/line#main", " (no ?options or #fragment)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        QString error;
        EXPECT_FALSE(ParseDatabaseUrl(QString::fromUtf8(c.Text), &error));
        EXPECT_EQ(error, usage + QString::fromUtf8(c.Why));
    }
}

class TServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override { gServer.reset(); }
};

} // namespace

int main(int argc, char** argv)
{
    // Qt SQL finds its drivers through the application.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TServerEnvironment);
    return RUN_ALL_TESTS();
}
