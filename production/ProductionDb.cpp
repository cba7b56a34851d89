#include "production/ProductionDb.h"

#include "platform/FileLock.h"
#include "platform/SpecialFolders.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <thread>

namespace {

constexpr qint64 kLastNumber = std::numeric_limits<qint64>::max();

// A wait for another session is made of tries this long at most (the database's own bound on a
// lock), so that a stop request between them is heard at once.
constexpr int kTryMs = 200;
// A wait this long is worth a line: a station's own transactions take milliseconds.
constexpr qint64 kNoteWaitAfterMs = 2000;

// Whether a statement failed only because another session holds what it needs: SQLite's busy
// and locked, PostgreSQL's lock timeout and deadlock (its transaction is rolled back either way).
bool IsBusy(const QSqlError& error, bool sqlite)
{
    const QString code = error.nativeErrorCode();
    if (sqlite)
        return code == QLatin1String("5") || code == QLatin1String("6");
    return code == QLatin1String("55P03") || code == QLatin1String("40P01");
}

// What the database said, without Qt's own preamble where the database has words of its own.
QString Reason(const QSqlError& error)
{
    // One line: libpq breaks its messages over several, with a hint after a tab. A server that
    // misbehaves can put any bytes into them; none reaches the terminal as a control character.
    QString words = error.databaseText().simplified();
    if (words.isEmpty())
        words = error.text().simplified();
    for (QChar& c : words) {
        if (!c.isPrint())
            c = QChar::ReplacementCharacter;
    }
    return words;
}

// A time as the records table orders and filters it: UTC, to the millisecond, so that text order
// is time order.
QString UtcText(const QDateTime& time)
{
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) : QString();
}

QVariant TextOrNull(const QJsonValue& value)
{
    return value.isString() && !value.toString().isEmpty() ? QVariant(value.toString()) : QVariant(QMetaType::fromType<QString>());
}

QJsonValue SerialValue(std::uint64_t number)
{
    // As the result objects carry it: a JSON number loses digits beyond 2^53.
    return number < (std::uint64_t{1} << 53) ? QJsonValue(static_cast<qint64>(number)) : QJsonValue(QString::number(number));
}

std::optional<std::uint64_t> SerialOf(const QJsonValue& value)
{
    if (value.isDouble())
        return static_cast<std::uint64_t>(value.toInteger());
    bool ok = false;
    const qulonglong number = value.toString().toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(number) : std::nullopt;
}

// The steps from one schema version to the next, each run once, in one transaction with the
// version's change. Index i makes version i + 1.
struct TSchemaStep {
    QStringList Sqlite;
    QStringList Postgresql;
};

const std::vector<TSchemaStep>& SchemaSteps()
{
    static const std::vector<TSchemaStep> steps = {
        {{QStringLiteral("CREATE TABLE pelwin_series (name TEXT PRIMARY KEY, next_number BIGINT NOT NULL, format TEXT NOT NULL, "
                         "created TEXT NOT NULL)"),
          QStringLiteral("CREATE TABLE pelwin_records (id INTEGER PRIMARY KEY AUTOINCREMENT, series TEXT, serial BIGINT, "
                         "outcome TEXT NOT NULL, port TEXT, model TEXT, image_sha256 TEXT, files TEXT, station TEXT, operator TEXT, "
                         "tool_version TEXT, started TEXT, ended TEXT, tries INTEGER, record TEXT NOT NULL, UNIQUE (series, serial))"),
          QStringLiteral("CREATE INDEX pelwin_records_started ON pelwin_records (started)")},
         {QStringLiteral("CREATE TABLE pelwin_series (name TEXT PRIMARY KEY, next_number BIGINT NOT NULL, format TEXT NOT NULL, "
                         "created TEXT NOT NULL)"),
          QStringLiteral("CREATE TABLE pelwin_records (id BIGSERIAL PRIMARY KEY, series TEXT, serial BIGINT, "
                         "outcome TEXT NOT NULL, port TEXT, model TEXT, image_sha256 TEXT, files TEXT, station TEXT, operator TEXT, "
                         "tool_version TEXT, started TEXT, ended TEXT, tries INTEGER, record TEXT NOT NULL, UNIQUE (series, serial))"),
          QStringLiteral("CREATE INDEX pelwin_records_started ON pelwin_records (started)")}},
    };
    return steps;
}

} // namespace

QString TDatabaseUrl::Display() const
{
    if (Kind == TKind::Sqlite)
        return QStringLiteral("sqlite:") + Path;
    QString text = QStringLiteral("postgresql://");
    if (!User.isEmpty())
        text += QString::fromUtf8(QUrl::toPercentEncoding(User)) + QLatin1Char('@');
    text += Host.contains(QLatin1Char(':')) ? QLatin1Char('[') + Host + QLatin1Char(']') : Host;
    if (Port != 0)
        text += QLatin1Char(':') + QString::number(Port);
    return text + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(Name));
}

std::optional<TDatabaseUrl> ParseDatabaseUrl(const QString& text, QString* error)
{
    const auto refuse = [&](const QString& why) -> std::optional<TDatabaseUrl> {
        if (error != nullptr)
            *error = why;
        return std::nullopt;
    };
    const QString usage = QStringLiteral("--db needs sqlite:PATH or postgresql://[user[:password]@]host[:port]/dbname");
    TDatabaseUrl url;
    if (text.startsWith(QStringLiteral("sqlite:"))) {
        QString path = text.mid(7);
        // sqlite:///var/lib/line.db is the same file as sqlite:/var/lib/line.db.
        if (path.startsWith(QStringLiteral("//")))
            path = path.mid(2);
        if (path.isEmpty())
            return refuse(usage + QStringLiteral(" (the SQLite file's name is missing)"));
        url.Kind = TDatabaseUrl::TKind::Sqlite;
        url.Path = QFileInfo(path).absoluteFilePath();
        return url;
    }
    if (!text.startsWith(QStringLiteral("postgresql://")) && !text.startsWith(QStringLiteral("postgres://"))) {
        // The value may hold a password: only its scheme is repeated.
        const QString scheme = text.section(QLatin1Char(':'), 0, 0);
        return refuse(text.contains(QLatin1Char(':')) ? usage + QStringLiteral(" (not '%1:')").arg(scheme) : usage);
    }
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid())
        return refuse(usage + QStringLiteral(" (the URL is malformed)"));
    if (parsed.hasQuery() || parsed.hasFragment())
        return refuse(usage + QStringLiteral(" (no ?options or #fragment)"));
    url.Kind = TDatabaseUrl::TKind::Postgresql;
    url.User = parsed.userName(QUrl::FullyDecoded);
    url.Password = parsed.password(QUrl::FullyDecoded);
    url.Host = parsed.host(QUrl::FullyDecoded);
    if (url.Host.isEmpty())
        return refuse(usage + QStringLiteral(" (the host is missing)"));
    url.Port = parsed.port(0);
    if (parsed.port(-1) == 0)
        return refuse(usage + QStringLiteral(" (port 0)"));
    QString name = parsed.path(QUrl::FullyDecoded);
    if (name.startsWith(QLatin1Char('/')))
        name = name.mid(1);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return refuse(usage + QStringLiteral(" (the database's name is missing)"));
    url.Name = name;
    return url;
}

TProductionDb::TProductionDb()
{
    static QAtomicInteger<int> next = 0;
    connection_ = QStringLiteral("pelwin-production-%1").arg(next.fetchAndAddRelaxed(1));
}

TProductionDb::~TProductionDb() { Close(); }

void TProductionDb::Close()
{
    if (!QSqlDatabase::contains(connection_))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

bool TProductionDb::Fail(const QString& reason, QString* error)
{
    if (error != nullptr)
        *error = QCoreApplication::translate("ProductionDb", "データベースを使えません(%1: %2)").arg(url_.Display(), reason);
    return false;
}

bool TProductionDb::Exec(QSqlQuery& query, QString* error)
{
    if (query.exec())
        return true;
    return Fail(Why(query.lastError()), error);
}

QString TProductionDb::Why(const QSqlError& error)
{
    busy_ = busy_ || IsBusy(error, url_.Kind == TDatabaseUrl::TKind::Sqlite);
    return Reason(error);
}

bool TProductionDb::Patiently(const std::function<bool(QString*)>& step, QString* error)
{
    waited_ = false;
    QElapsedTimer clock;
    clock.start();
    bool told = false;
    for (;;) {
        busy_ = false;
        const qint64 tried = clock.elapsed();
        if (step(error))
            return true;
        if (!busy_)
            return false;
        if (clock.elapsed() >= wait_.Limit.count()) {
            // The last try's words say what was waited for ("database is locked").
            waited_ = true;
            return false;
        }
        // A refusal that came at once (SQLite does so where waiting could not help) is not
        // tried again at full speed.
        if (clock.elapsed() - tried < kTryMs / 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(kTryMs / 4));
        // Stop requests reach their handlers through the event loop.
        QCoreApplication::processEvents();
        if (wait_.Stopped && wait_.Stopped()) {
            waited_ = true;
            if (error != nullptr)
                *error = QCoreApplication::translate("ProductionDb", "データベースを待つのをやめました(%1)").arg(url_.Display());
            return false;
        }
        if (!told && clock.elapsed() >= kNoteWaitAfterMs) {
            told = true;
            if (wait_.Note)
                wait_.Note(QCoreApplication::translate("ProductionDb", "データベースの応答を待っています(%1)").arg(url_.Display()));
        }
    }
}

bool TProductionDb::Begin(QString* error)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    // SQLite takes the write lock at once, so that two stations' transactions wait for each
    // other at their start instead of failing when the second one first writes. Not prepared:
    // PostgreSQL prepares queries and changes of rows only, not BEGIN, COMMIT or CREATE.
    if (query.exec(url_.Kind == TDatabaseUrl::TKind::Sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return true;
    return Fail(Why(query.lastError()), error);
}

bool TProductionDb::Commit(QString* error)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (query.exec(QStringLiteral("COMMIT")))
        return true;
    Fail(Why(query.lastError()), error);
    // SQLite keeps a transaction whose commit failed open; the next try begins afresh.
    Rollback();
    return false;
}

void TProductionDb::Rollback()
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.exec(QStringLiteral("ROLLBACK"));
}

bool TProductionDb::Open(const TDatabaseUrl& url, QString* error, TDbUse use)
{
    Close();
    url_ = url;
    use_ = use;
    schema_ = 0;
    const bool sqlite = url.Kind == TDatabaseUrl::TKind::Sqlite;
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        if (error != nullptr) {
            *error = QCoreApplication::translate("ProductionDb", "この Pelwin には %1 のドライバがありません(%2)")
                         .arg(sqlite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL"), url.Display());
        }
        return false;
    }
    const auto cannotConnect = [&](const QString& reason) {
        if (error != nullptr)
            *error = QCoreApplication::translate("ProductionDb", "データベースに接続できません(%1: %2)").arg(url.Display(), reason);
        return false;
    };
    if (sqlite) {
        const QFileInfo file(url.Path);
        if (file.isDir())
            return cannotConnect(QCoreApplication::translate("ProductionDb", "フォルダです"));
        if (!file.dir().exists())
            return cannotConnect(QCoreApplication::translate("ProductionDb", "フォルダがありません"));
        if (use == TDbUse::List && !file.exists())
            return cannotConnect(QCoreApplication::translate("ProductionDb", "ファイルがありません"));
    }
    if (!Connect(driver, false, error))
        return false;
    const auto read = [this](QString* why) { return ReadSchema(why); };
    if (use == TDbUse::Write)
        return Patiently([this](QString* why) { return CreateSchema(why); }, error);
    QString why;
    if (Patiently(read, &why))
        return true;
    // A reader of a file in write-ahead mode shares an index file beside it, which it makes
    // when it is missing; in a folder the user may not write, the file is read as it stands
    // (its writers are shut out by the same folder).
    if (!sqlite || QFileInfo(QFileInfo(url.Path).absolutePath()).isWritable()) {
        if (error != nullptr)
            *error = why;
        return false;
    }
    Close();
    return Connect(driver, true, error) && Patiently(read, error);
}

bool TProductionDb::Connect(const QString& driver, bool immutable, QString* error)
{
    const bool sqlite = url_.Kind == TDatabaseUrl::TKind::Sqlite;
    const bool list = use_ == TDbUse::List;
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, connection_);
    if (sqlite) {
        // Stations of one machine wait for each other's short transactions: a try waits a
        // moment, and Patiently makes the tries.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kTryMs);
        if (list)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        if (immutable) {
            options += QStringLiteral(";QSQLITE_OPEN_URI");
            db.setDatabaseName(QUrl::fromLocalFile(url_.Path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1"));
        } else {
            db.setDatabaseName(url_.Path);
        }
        db.setConnectOptions(options);
    } else {
        db.setHostName(url_.Host);
        if (url_.Port != 0)
            db.setPort(url_.Port);
        db.setDatabaseName(url_.Name);
        if (!url_.User.isEmpty())
            db.setUserName(url_.User);
        if (!url_.Password.isEmpty())
            db.setPassword(url_.Password);
        // A server that stops answering (a network gone, a host frozen) must not hold a station
        // forever: the connection gives up after 5 s, an unanswered one after about 10 s.
        db.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=pelwin;keepalives_idle=5;keepalives_interval=2;"
                                            "keepalives_count=3;tcp_user_timeout=10000"));
    }
    if (!db.open()) {
        if (error != nullptr)
            *error = QCoreApplication::translate("ProductionDb", "データベースに接続できません(%1: %2)").arg(url_.Display(), Reason(db.lastError()));
        return false;
    }
    if (sqlite) {
        if (list)
            return true;
        // A write-ahead log flushes once a transaction where the rollback journal flushes
        // four times: a number and its record cost milliseconds, not tens of them. It needs
        // the stations on one machine, as they are.
        return Patiently(
            [&](QString* why) {
                QSqlQuery wal(db);
                return wal.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || Fail(Why(wal.lastError()), why);
            },
            error);
    }
    // "already exists, skipping" and the like are no news to the user.
    QSqlQuery query(db);
    query.exec(QStringLiteral("SET client_min_messages TO WARNING"));
    // A lock that another session holds (a station's transaction, or someone's SELECT ... FOR
    // UPDATE) is waited for a try at a time, so that Patiently can tell, stop and bound the
    // wait; anything else a statement waits for ends with the same bound.
    QStringList settings{QStringLiteral("SET lock_timeout = %1").arg(kTryMs),
                         QStringLiteral("SET statement_timeout = %1").arg(kDatabaseWaitLimit.count())};
    // A listing changes nothing, whatever it meets.
    if (list)
        settings << QStringLiteral("SET default_transaction_read_only = on");
    for (const QString& setting : settings) {
        if (!query.exec(setting))
            return Fail(Why(query.lastError()), error);
    }
    return true;
}

bool TProductionDb::SchemaVersionAllowed(bool hasRow, const QVariant& version, QString* error)
{
    bool number = false;
    const qlonglong value = version.toLongLong(&number);
    if (hasRow && (!number || value < 1)) {
        // Versions begin at 1 and the row is written with the tables it counts: a row of
        // anything else was put there by hand, and nothing can be known of the tables.
        if (error != nullptr)
            *error = QCoreApplication::translate("ProductionDb", "データベースの形式が不正です(%1: 形式 %2)").arg(url_.Display(), version.toString());
        return false;
    }
    if (value > kProductionSchemaVersion) {
        if (error != nullptr) {
            *error = QCoreApplication::translate("ProductionDb", "データベースの形式が新しすぎます(%1: 形式 %2、この Pelwin は %3 まで)")
                         .arg(url_.Display())
                         .arg(value)
                         .arg(kProductionSchemaVersion);
        }
        return false;
    }
    return true;
}

bool TProductionDb::ReadSchema(QString* error)
{
    const bool sqlite = url_.Kind == TDatabaseUrl::TKind::Sqlite;
    schema_ = 0;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    // A database no write has used has no tables, and nothing to list.
    if (!query.exec(sqlite ? QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'pelwin_schema'")
                           : QStringLiteral("SELECT to_regclass('pelwin_schema') IS NOT NULL")) ||
        !query.next())
        return Fail(Why(query.lastError()), error);
    if (!query.value(0).toBool())
        return true;
    query.finish();
    if (!query.exec(QStringLiteral("SELECT version FROM pelwin_schema WHERE id = 1")))
        return Fail(Why(query.lastError()), error);
    const bool hasRow = query.next();
    const QVariant version = hasRow ? query.value(0) : QVariant(0);
    if (!SchemaVersionAllowed(hasRow, version, error))
        return false;
    schema_ = version.toInt();
    return true;
}

bool TProductionDb::CreateSchema(QString* error)
{
    const bool sqlite = url_.Kind == TDatabaseUrl::TKind::Sqlite;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // A file that is no database, and one that cannot be written, fail in this transaction,
    // which always writes, so a station finds out before it touches a board.
    if (!Begin(error))
        return false;
    const auto failed = [&](QSqlQuery& query) {
        Fail(Why(query.lastError()), error);
        Rollback();
        return false;
    };
    QSqlQuery query(db);
    if (!sqlite) {
        // Two stations meeting an empty database create the schema one after the other.
        query.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(7342001)"));
        if (!query.exec())
            return failed(query);
    }
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS pelwin_schema (id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL)")))
        return failed(query);
    query.prepare(QStringLiteral("SELECT version FROM pelwin_schema WHERE id = 1"));
    if (!query.exec())
        return failed(query);
    // No row is version 0, a table made and nothing in it yet; only the row decides how the
    // version is written.
    const bool hasVersion = query.next();
    const QVariant found = hasVersion ? query.value(0) : QVariant(0);
    query.finish();
    if (!SchemaVersionAllowed(hasVersion, found, error)) {
        Rollback();
        return false;
    }
    const int version = found.toInt();
    const std::vector<TSchemaStep>& steps = SchemaSteps();
    for (int made = version; made < kProductionSchemaVersion; ++made) {
        for (const QString& statement : sqlite ? steps[static_cast<std::size_t>(made)].Sqlite : steps[static_cast<std::size_t>(made)].Postgresql) {
            if (!query.exec(statement))
                return failed(query);
        }
    }
    if (version < kProductionSchemaVersion) {
        query.prepare(hasVersion ? QStringLiteral("UPDATE pelwin_schema SET version = ? WHERE id = 1")
                                 : QStringLiteral("INSERT INTO pelwin_schema (id, version) VALUES (1, ?)"));
        query.addBindValue(kProductionSchemaVersion);
        if (!query.exec())
            return failed(query);
    } else {
        // Nothing to make, and still a write that changes a row (SQLite writes nothing for a
        // change to the same value): SQLite opens a file it cannot write read-only and lets
        // BEGIN IMMEDIATE through, a folder it cannot write fails only when a row changes, and a
        // PostgreSQL standby takes a BEGIN; without it the first take would be the first to fail.
        for (const char* sql : {"UPDATE pelwin_schema SET version = version + 1 WHERE id = 1",
                                "UPDATE pelwin_schema SET version = version - 1 WHERE id = 1"}) {
            if (!query.exec(QString::fromLatin1(sql)))
                return failed(query);
        }
    }
    if (!Commit(error))
        return false;
    schema_ = kProductionSchemaVersion;
    return true;
}

std::optional<std::uint64_t> TProductionDb::PeekSerial(const TSeriesChoice& series, QString* error)
{
    std::optional<std::uint64_t> next;
    Patiently([&](QString* why) { return (next = PeekOnce(series, why)).has_value(); }, error);
    return next;
}

std::optional<std::uint64_t> TProductionDb::PeekOnce(const TSeriesChoice& series, QString* error)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.prepare(QStringLiteral("SELECT next_number, format FROM pelwin_series WHERE name = ?"));
    query.addBindValue(series.Name);
    if (!Exec(query, error))
        return std::nullopt;
    if (!query.next()) {
        if (series.Start) {
            if (*series.Start >= static_cast<std::uint64_t>(kLastNumber)) {
                if (error != nullptr)
                    *error = QCoreApplication::translate("ProductionDb", "シリアル番号が上限に達しています(%1: %2)").arg(series.Name).arg(*series.Start);
                return std::nullopt;
            }
            return series.Start;
        }
        if (error != nullptr)
            *error = QCoreApplication::translate("ProductionDb", "シリアル番号の系列がありません(%1: %2)").arg(url_.Display(), series.Name);
        return std::nullopt;
    }
    const qint64 next = query.value(0).toLongLong();
    const QString format = query.value(1).toString();
    if (format != series.Format.Name()) {
        if (error != nullptr)
            *error = QCoreApplication::translate("ProductionDb", "シリアル番号の系列 %1 の形式は %2 です(--serial は %3)").arg(series.Name, format, series.Format.Name());
        return std::nullopt;
    }
    if (next < 0 || next >= kLastNumber) {
        if (error != nullptr)
            *error = QCoreApplication::translate("ProductionDb", "シリアル番号が上限に達しています(%1: %2)").arg(series.Name).arg(next);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(next);
}

std::optional<qint64> TProductionDb::BeginRecord(const QJsonObject& record, const TSeriesChoice* series,
                                                 const std::function<QString(std::uint64_t)>& refuse,
                                                 std::optional<std::uint64_t>* serial, QString* error)
{
    // The whole transaction is tried again: a lock met in it rolled it back, number and all.
    std::optional<qint64> id;
    Patiently([&](QString* why) { return (id = BeginOnce(record, series, refuse, serial, why)).has_value(); }, error);
    return id;
}

std::optional<qint64> TProductionDb::BeginOnce(const QJsonObject& record, const TSeriesChoice* series,
                                               const std::function<QString(std::uint64_t)>& refuse,
                                               std::optional<std::uint64_t>* serial, QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!Begin(error))
        return std::nullopt;
    const auto refused = [&](const QString& why) -> std::optional<qint64> {
        Rollback();
        if (error != nullptr)
            *error = why;
        return std::nullopt;
    };
    QSqlQuery query(db);
    QJsonObject started = record;
    std::optional<std::uint64_t> number = SerialOf(record.value(QStringLiteral("serial")));
    if (series != nullptr) {
        if (series->Start) {
            if (*series->Start >= static_cast<std::uint64_t>(kLastNumber))
                return refused(QCoreApplication::translate("ProductionDb", "シリアル番号が上限に達しています(%1: %2)").arg(series->Name).arg(*series->Start));
            query.prepare(QStringLiteral("INSERT INTO pelwin_series (name, next_number, format, created) VALUES (?, ?, ?, ?) "
                                         "ON CONFLICT (name) DO NOTHING"));
            query.addBindValue(series->Name);
            query.addBindValue(static_cast<qint64>(*series->Start));
            query.addBindValue(series->Format.Name());
            query.addBindValue(UtcText(QDateTime::currentDateTime()));
            if (!query.exec())
                return refused(QCoreApplication::translate("ProductionDb", "データベースを使えません(%1: %2)").arg(url_.Display(), Why(query.lastError())));
        }
        // The update locks the series' row to the commit: another station's take waits here,
        // then gets the number after this one.
        query.prepare(QStringLiteral("UPDATE pelwin_series SET next_number = next_number + 1 "
                                     "WHERE name = ? AND next_number >= 0 AND next_number < ? RETURNING next_number - 1, format"));
        query.addBindValue(series->Name);
        query.addBindValue(kLastNumber);
        if (!query.exec())
            return refused(QCoreApplication::translate("ProductionDb", "データベースを使えません(%1: %2)").arg(url_.Display(), Why(query.lastError())));
        if (!query.next()) {
            // No row: the series is missing, or at its end; the peek names which.
            query.finish();
            QString why;
            PeekOnce(*series, &why);
            return refused(why);
        }
        const qint64 taken = query.value(0).toLongLong();
        const QString format = query.value(1).toString();
        query.finish();
        if (format != series->Format.Name())
            return refused(QCoreApplication::translate("ProductionDb", "シリアル番号の系列 %1 の形式は %2 です(--serial は %3)").arg(series->Name, format, series->Format.Name()));
        if (refuse) {
            if (const QString no = refuse(static_cast<std::uint64_t>(taken)); !no.isEmpty())
                return refused(no);
        }
        number = static_cast<std::uint64_t>(taken);
        started[QStringLiteral("serial")] = SerialValue(*number);
    }
    started[QStringLiteral("result")] = QStringLiteral("started");
    query.prepare(QStringLiteral("INSERT INTO pelwin_records (series, serial, outcome, port, model, image_sha256, files, station, "
                                 "operator, tool_version, started, ended, tries, record) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    query.addBindValue(series != nullptr ? QVariant(series->Name) : QVariant(QMetaType::fromType<QString>()));
    query.addBindValue(number ? QVariant(static_cast<qint64>(*number)) : QVariant(QMetaType::fromType<qint64>()));
    query.addBindValue(QStringLiteral("started"));
    query.addBindValue(TextOrNull(started.value(QStringLiteral("port"))));
    query.addBindValue(TextOrNull(started.value(QStringLiteral("model"))));
    query.addBindValue(TextOrNull(started.value(QStringLiteral("imageSha256"))));
    query.addBindValue(QString::fromUtf8(QJsonDocument(started.value(QStringLiteral("files")).toArray()).toJson(QJsonDocument::Compact)));
    query.addBindValue(TextOrNull(started.value(QStringLiteral("station"))));
    query.addBindValue(TextOrNull(started.value(QStringLiteral("operator"))));
    query.addBindValue(TextOrNull(started.value(QStringLiteral("toolVersion"))));
    query.addBindValue(UtcText(QDateTime::fromString(started.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs)));
    query.addBindValue(QVariant(QMetaType::fromType<QString>()));
    query.addBindValue(started.value(QStringLiteral("tries")).toInt());
    query.addBindValue(QString::fromUtf8(QJsonDocument(started).toJson(QJsonDocument::Compact)));
    if (!query.exec() || !query.next())
        return refused(QCoreApplication::translate("ProductionDb", "データベースを使えません(%1: %2)").arg(url_.Display(), Why(query.lastError())));
    const qint64 id = query.value(0).toLongLong();
    query.finish();
    if (!Commit(error))
        return std::nullopt;
    if (serial != nullptr)
        *serial = number;
    return id;
}

bool TProductionDb::Reconnect(QString* error)
{
    const TDatabaseUrl url = url_;
    return Open(url, error, use_);
}

bool TProductionDb::FinishRecord(qint64 id, const QJsonObject& record, QString* error, bool* missing)
{
    bool gone = false;
    if (missing != nullptr)
        *missing = false;
    const auto update = [&](QString* why) {
        QSqlQuery query(QSqlDatabase::database(connection_, false));
        query.prepare(QStringLiteral("UPDATE pelwin_records SET outcome = ?, model = ?, image_sha256 = ?, files = ?, ended = ?, "
                                     "tries = ?, record = ? WHERE id = ?"));
        const QString outcome = record.value(QStringLiteral("result")).toString();
        query.addBindValue(outcome.isEmpty() ? QStringLiteral("failed") : outcome);
        query.addBindValue(TextOrNull(record.value(QStringLiteral("model"))));
        query.addBindValue(TextOrNull(record.value(QStringLiteral("imageSha256"))));
        query.addBindValue(QString::fromUtf8(QJsonDocument(record.value(QStringLiteral("files")).toArray()).toJson(QJsonDocument::Compact)));
        query.addBindValue(UtcText(QDateTime::fromString(record.value(QStringLiteral("ended")).toString(), Qt::ISODateWithMs)));
        query.addBindValue(record.value(QStringLiteral("tries")).toInt());
        query.addBindValue(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
        query.addBindValue(id);
        if (!Exec(query, why))
            return false;
        if (query.numRowsAffected() == 1)
            return true;
        gone = true;
        if (why != nullptr)
            *why = QCoreApplication::translate("ProductionDb", "データベースに記録 %1 がありません(%2)").arg(id).arg(url_.Display());
        return false;
    };
    const auto patiently = [&](QString* why) {
        gone = false;
        return Patiently(update, why);
    };
    QString first;
    if (patiently(&first))
        return true;
    // A server restarted or a connection dropped while the board was written: one fresh
    // connection is worth a try before the record goes to the spool. Not so for a record that
    // is not there, or a wait that ran out or was stopped: a new connection would wait again.
    if (gone || waited_) {
        if (error != nullptr)
            *error = first;
        if (missing != nullptr)
            *missing = gone;
        return false;
    }
    if (QString again; !Reconnect(&again)) {
        if (error != nullptr)
            *error = again;
        return false;
    }
    if (patiently(error))
        return true;
    if (missing != nullptr)
        *missing = gone;
    return false;
}

std::optional<std::vector<QJsonObject>> TProductionDb::Records(const TRecordFilter& filter, QString* error)
{
    QString sql = QStringLiteral("SELECT id, outcome, record FROM pelwin_records WHERE 1 = 1");
    QVariantList values;
    if (filter.Serial) {
        sql += QStringLiteral(" AND serial = ?");
        values.append(static_cast<qint64>(*filter.Serial));
    }
    if (filter.Since.isValid()) {
        sql += QStringLiteral(" AND started >= ?");
        values.append(UtcText(filter.Since));
    }
    if (filter.FailedOnly)
        sql += QStringLiteral(" AND outcome <> 'complete'");
    sql += QStringLiteral(" ORDER BY id");
    std::vector<QJsonObject> records;
    if (!HasSchema())
        return records;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!Patiently([&](QString* why) { return Exec(query, why); }, error))
        return std::nullopt;
    while (query.next()) {
        QJsonObject record = QJsonDocument::fromJson(query.value(2).toString().toUtf8()).object();
        QJsonObject shown{{QStringLiteral("id"), query.value(0).toLongLong()}};
        for (auto it = record.constBegin(); it != record.constEnd(); ++it)
            shown.insert(it.key(), it.value());
        shown[QStringLiteral("result")] = query.value(1).toString();
        records.push_back(shown);
    }
    return records;
}

QString DefaultSpoolPath() { return PelwinConfigFolder() + QStringLiteral("/db-spool.jsonl"); }

namespace {

QString SpoolError(const QString& spool, const QString& reason)
{
    return QCoreApplication::translate("ProductionDb", "スプールファイルを使えません(%1: %2)").arg(spool, reason);
}

// The spool's lines under its lock; false with the line in *error.
bool ReadSpool(const QString& spool, QList<QByteArray>& lines, QString* error)
{
    QFile file(spool);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr)
            *error = SpoolError(spool, file.errorString());
        return false;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line);
    }
    return true;
}

bool WriteSpool(const QString& spool, const QList<QByteArray>& lines, QString* error)
{
    QByteArray contents;
    for (const QByteArray& line : lines)
        contents += line + '\n';
    QString reason;
    if (ReplaceFileContents(spool, contents, &reason))
        return true;
    if (error != nullptr)
        *error = SpoolError(spool, reason);
    return false;
}

} // namespace

bool SpoolRecord(const QString& spool, const TDatabaseUrl& db, qint64 id, const QJsonObject& record, QString* error)
{
    if (!QDir().mkpath(QFileInfo(spool).absolutePath())) {
        if (error != nullptr)
            *error = SpoolError(spool, QCoreApplication::translate("ProductionDb", "フォルダを作れません"));
        return false;
    }
    // The spool is replaced whole, in one step, so its lock is a file beside it (a lock on the
    // file itself would let a waiter in on the replaced one).
    const TFileLock lock(spool + QStringLiteral(".lock"), TFileLock::TUse::LockOnly);
    if (!lock.Locked()) {
        if (error != nullptr)
            *error = SpoolError(spool, lock.Error());
        return false;
    }
    QList<QByteArray> lines;
    if (!ReadSpool(spool, lines, error))
        return false;
    lines.append(QJsonDocument(QJsonObject{{QStringLiteral("db"), db.Display()}, {QStringLiteral("id"), id}, {QStringLiteral("record"), record}})
                     .toJson(QJsonDocument::Compact));
    return WriteSpool(spool, lines, error);
}

int SpooledFor(const QString& spool, const TDatabaseUrl& db)
{
    // Read without the lock: a count that is a moment old only decides whether to look closer.
    QList<QByteArray> lines;
    if (!ReadSpool(spool, lines, nullptr))
        return 0;
    return static_cast<int>(std::count_if(lines.cbegin(), lines.cend(), [&db](const QByteArray& line) {
        return QJsonDocument::fromJson(line).object().value(QStringLiteral("db")).toString() == db.Display();
    }));
}

TSpoolSent SendSpooled(const QString& spool, TProductionDb& db)
{
    TSpoolSent sent;
    if (!QFileInfo::exists(spool))
        return sent;
    const TFileLock lock(spool + QStringLiteral(".lock"), TFileLock::TUse::LockOnly);
    if (!lock.Locked()) {
        sent.Error = SpoolError(spool, lock.Error());
        return sent;
    }
    QList<QByteArray> lines;
    if (!ReadSpool(spool, lines, &sent.Error))
        return sent;
    QList<QByteArray> kept;
    bool changed = false;
    QString failure;
    for (const QByteArray& line : lines) {
        QJsonObject entry = QJsonDocument::fromJson(line).object();
        // Another database's records, and a line this build cannot read, stay for whoever can.
        // After a failure that is the database's, not the entry's, the rest wait for a run that
        // reaches it.
        if (!failure.isEmpty() || entry.value(QStringLiteral("db")).toString() != db.Url().Display() ||
            !entry.value(QStringLiteral("id")).isDouble() || !entry.value(QStringLiteral("record")).isObject()) {
            kept.append(line);
            continue;
        }
        const qint64 id = entry.value(QStringLiteral("id")).toInteger();
        const QJsonObject record = entry.value(QStringLiteral("record")).toObject();
        bool missing = false;
        QString why;
        if (db.FinishRecord(id, record, &why, &missing)) {
            ++sent.Sent;
            changed = true;
            continue;
        }
        if (!missing) {
            failure = why;
            kept.append(line);
            continue;
        }
        // The entry's record is not in the database: the entries after it go on, and it stays,
        // marked so that it is named once and not on every run.
        if (entry.value(QStringLiteral("missing")).toBool()) {
            kept.append(line);
            continue;
        }
        const QJsonValue serial = record.value(QStringLiteral("serial"));
        sent.Missing << QCoreApplication::translate("ProductionDb", "スプールの記録(記録 %1、シリアル番号 %2)を送れません。データベースにその記録がないため、スプールに残します(%3)")
                            .arg(id)
                            .arg(serial.isDouble() ? QString::number(serial.toInteger()) : serial.isString() ? serial.toString() : QStringLiteral("-"),
                                 db.Url().Display());
        entry[QStringLiteral("missing")] = true;
        kept.append(QJsonDocument(entry).toJson(QJsonDocument::Compact));
        changed = true;
    }
    if (changed && !WriteSpool(spool, kept, &sent.Error)) {
        // Nothing of the spool changed: what was sent goes again, and is the same again.
        sent.Sent = 0;
        sent.Missing.clear();
        return sent;
    }
    sent.Error = failure;
    return sent;
}
