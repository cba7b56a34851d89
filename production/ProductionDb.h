#pragma once
// A production line's database: the serial series that several stations take numbers from, and
// one record per board. SQLite (a file on this machine) or PostgreSQL (a server the stations
// share), through Qt SQL; the tool creates the schema and upgrades it, and refuses a newer one.

#include "production/SerialNumber.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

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

// One connection to the database. Every failure comes back as one line that names the database
// (never its password) and the reason, in the user's language.
class TProductionDb {
public:
    TProductionDb();
    ~TProductionDb();
    TProductionDb(const TProductionDb&) = delete;
    TProductionDb& operator=(const TProductionDb&) = delete;

    // Connects, and creates or upgrades the schema; a schema newer than this build knows, a
    // file that is no database, one that cannot be written, and a server that cannot be
    // reached are refused here, before anything is taken.
    // With `mayCreate` false, a SQLite file that does not exist is refused rather than made
    // (a listing of a mistyped path must not leave an empty database behind).
    bool Open(const TDatabaseUrl& url, QString* error, bool mayCreate = true);
    void Close();
    const TDatabaseUrl& Url() const { return url_; }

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
    // as the run ended. Tries the connection once more when it was lost.
    bool FinishRecord(qint64 id, const QJsonObject& record, QString* error);

    // The records the filter picks, each the board's result object with its "id" and its
    // "result" ("started" for a board whose outcome never reached the database).
    std::optional<std::vector<QJsonObject>> Records(const TRecordFilter& filter, QString* error);

private:
    bool Exec(class QSqlQuery& query, QString* error);
    bool Fail(const QString& reason, QString* error);
    bool CreateSchema(QString* error);
    bool Begin(QString* error);
    bool Commit(QString* error);
    void Rollback();
    bool Reconnect(QString* error);

    TDatabaseUrl url_;
    QString connection_;
};

// Records whose outcome could not reach the database (its connection lost during the write) are
// kept in a spool file of this user's and sent by the next run on the same database.
// <application data>/Quarn/Pelwin/db-spool.jsonl
QString DefaultSpoolPath();
// Keeps the outcome of record `id` of `db` for a later run. False with the line in *error.
bool SpoolRecord(const QString& spool, const TDatabaseUrl& db, qint64 id, const QJsonObject& record, QString* error);
// Sends what the spool keeps for `db`'s database and leaves the rest: how many were sent, or
// none with the line in *error (what could not be sent stays).
std::optional<int> SendSpooled(const QString& spool, TProductionDb& db, QString* error);
