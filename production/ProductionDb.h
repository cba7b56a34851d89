#pragma once
// A production line's database: the serial series that several stations take numbers from, and
// one record per board. SQLite (a file on this machine) or PostgreSQL (a server the stations
// share), through Qt SQL; the tool creates the schema and upgrades it, and refuses a newer one.

#include "production/SerialNumber.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Where the database is: "sqlite:PATH" or "postgresql://[user[:password]@]host[:port]/dbname".
struct TDatabaseUrl {
    enum class TKind { Sqlite, Postgresql };
    TKind Kind = TKind::Sqlite;
    QString Path;      // SQLite: the file, absolute
    QString User;      // PostgreSQL: empty for the client's default (the login name)
    QString Password;  // empty: PGPASSWORD or ~/.pgpass, as libpq finds it
    QString Host;
    int Port = 0;      // 0: the default 5432
    QString Name;      // the database

    // As lines and spool entries name it: the URL without its password.
    QString Display() const;
    // The URL as given to another process: without its password, which travels in PGPASSWORD.
    QString WithoutPassword() const { return Display(); }
    bool operator==(const TDatabaseUrl&) const = default;
};

// The URL read, or none with the usage error in *error (English, as the CLI's usage errors).
std::optional<TDatabaseUrl> ParseDatabaseUrl(const QString& text, QString* error);

// The serial series a write takes its numbers from.
struct TSeriesChoice {
    QString Name;
    TSerialFormat Format;                // the series must have been made with it
    std::optional<std::uint64_t> Start;  // creates a missing series starting here
    bool operator==(const TSeriesChoice&) const = default;
};

// Which records a listing shows, oldest first.
struct TRecordFilter {
    std::optional<std::uint64_t> Serial;
    QDateTime Since;          // invalid: from the first
    bool FailedOnly = false;  // only boards that did not complete (a record left "started" too)
};

// The version of the schema this build creates and knows.
inline constexpr int kProductionSchemaVersion = 1;

// What a connection is for. A write's makes the SQLite file and the schema, or upgrades it, and
// refuses a database it cannot write. A listing's only reads: it refuses a missing file rather
// than making it, changes no schema, and serves a file or folder the user may only read.
enum class TDbUse { Write, List };

// How long any statement may wait for another session (a station's transaction, a lock that
// someone holds) before it fails: a station is never held longer, however the line is used.
inline constexpr std::chrono::milliseconds kDatabaseWaitLimit{30000};

// Who hears of a wait for another session, and who may end it.
struct TDatabaseWait {
    // Only tests shorten it: the product waits kDatabaseWaitLimit.
    std::chrono::milliseconds Limit = kDatabaseWaitLimit;
    // Told once, when a wait has lasted two seconds, with the line that says what it waits for.
    std::function<void(const QString&)> Note;
    // Asked between the tries of a wait, after the event loop has served what came (a stop
    // request comes that way); true ends the wait at once, and the statement fails.
    std::function<bool()> Stopped;
};

// One connection to the database. Every failure comes back as one line that names the database
// (never its password) and the reason, in the user's language.
class TProductionDb {
public:
    TProductionDb();
    ~TProductionDb();
    TProductionDb(const TProductionDb&) = delete;
    TProductionDb& operator=(const TProductionDb&) = delete;

    // Connects, and for a write creates or upgrades the schema; a schema newer than this build
    // knows or one whose version is no version, a file that is no database, one that a write
    // cannot write, and a server that cannot be reached are refused here, before anything is
    // taken. A listing of a mistyped SQLite path is refused rather than leaving an empty
    // database behind.
    bool Open(const TDatabaseUrl& url, QString* error, TDbUse use = TDbUse::Write);
    void Close();
    const TDatabaseUrl& Url() const { return url_; }
    // Holds for the connection's life, also across Open.
    void SetWait(TDatabaseWait wait) { wait_ = std::move(wait); }
    // Whether the database has the records' tables: a listing may open one that never had a
    // write, which has none (and no records).
    bool HasSchema() const { return schema_ > 0; }

    // The number the next take from `series` would give, without taking it: what a run checks
    // before any board is touched (the series exists or is to be made, its format is the one
    // asked, the number fits that format).
    std::optional<std::uint64_t> PeekSerial(const TSeriesChoice& series, QString* error);

    // A board's record inserted as "started", in one transaction with the next number of
    // `series` when one is given (made from its Start when missing), so that a number is never
    // given without its record and never twice. `record` is the board's result object as far as
    // it is known; its "serial" is set from the number taken. `refuse`, when given, sees the
    // number inside the transaction and returns why it cannot be used (empty: it can); a refused
    // number is not taken. The new record's id, with the number in *serial.
    std::optional<qint64> BeginRecord(const QJsonObject& record, const TSeriesChoice* series,
                                      const std::function<QString(std::uint64_t)>& refuse,
                                      std::optional<std::uint64_t>* serial, QString* error);
    // The record's outcome ("complete" or "failed", from `record`'s "result") and every field
    // as the run ended. Tries the connection once more when it was lost. *missing (where
    // given) says whether it failed because the database has no record `id`.
    bool FinishRecord(qint64 id, const QJsonObject& record, QString* error, bool* missing = nullptr);

    // The records the filter picks, each the board's result object with its "id" and its
    // "result" ("started" for a board whose outcome never reached the database).
    std::optional<std::vector<QJsonObject>> Records(const TRecordFilter& filter, QString* error);

private:
    bool Exec(class QSqlQuery& query, QString* error);
    bool Fail(const QString& reason, QString* error);
    // The database's words for `error`, noting whether it came of a wait for another session.
    QString Why(const class QSqlError& error);
    // Runs `step` (a statement, or a transaction that it rolls back when it fails) again for as
    // long as it fails only because another session holds what it needs, up to the wait's
    // limit or its stop; each try waits a moment at most, so that a stop is heard at once.
    bool Patiently(const std::function<bool(QString*)>& step, QString* error);
    bool Connect(const QString& driver, bool immutable, QString* error);
    bool CreateSchema(QString* error);
    bool ReadSchema(QString* error);
    bool SchemaVersionAllowed(bool hasRow, const class QVariant& version, QString* error);
    std::optional<std::uint64_t> PeekOnce(const TSeriesChoice& series, QString* error);
    std::optional<qint64> BeginOnce(const QJsonObject& record, const TSeriesChoice* series,
                                    const std::function<QString(std::uint64_t)>& refuse,
                                    std::optional<std::uint64_t>* serial, QString* error);
    bool Begin(QString* error);
    bool Commit(QString* error);
    void Rollback();
    bool Reconnect(QString* error);

    TDatabaseUrl url_;
    TDbUse use_ = TDbUse::Write;
    QString connection_;
    TDatabaseWait wait_;
    int schema_ = 0;       // the version found, 0 where there is none
    bool busy_ = false;    // the last failure met another session's lock
    bool waited_ = false;  // the last Patiently ran out of time or was stopped
};

// Records whose outcome could not reach the database (its connection lost during the write) are
// kept in a spool file of this user's and sent by the next run on the same database.
// <application data>/Quarn/Pelwin/db-spool.jsonl
QString DefaultSpoolPath();
// Keeps the outcome of record `id` of `db` for a later run. False with the line in *error.
bool SpoolRecord(const QString& spool, const TDatabaseUrl& db, qint64 id, const QJsonObject& record, QString* error);
// How many of the spool's entries are for `db`.
int SpooledFor(const QString& spool, const TDatabaseUrl& db);
// What a sending of the spool came to.
struct TSpoolSent {
    int Sent = 0;
    // A line for each entry found, for the first time, to have no record in the database: it
    // stays in the spool (the database may be one restored from an older copy), and the runs
    // after it send the others without naming it again.
    QStringList Missing;
    // Why the spool, or the rest of its entries for the database, could not be sent: the
    // database's or the spool file's line; empty when nothing else stands in the way.
    QString Error;
};
// Sends what the spool keeps for `db`'s database and leaves the rest; what could not be sent
// stays.
TSpoolSent SendSpooled(const QString& spool, TProductionDb& db);
