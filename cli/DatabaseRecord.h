#pragma once
// A board's record in the line's database (--db): begun before the board is touched, with its
// series' number taken in the same transaction, and finished with its result object; an outcome
// that cannot reach the database then is kept in the spool for the next run.

#include "production/ProductionDb.h"
#include "writer/RunLedger.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class TCliWriter;

// Connects to the database for a run and sends what the spool kept for it, saying so through
// `note`, which also hears of a wait for another session; `stopped`, where given, ends such a
// wait (see TDatabaseWait). A listing's connection only reads: the spool goes through a
// connection of its own, where it has anything for the database. False with the line that says
// why the database cannot be used.
bool OpenForRun(TProductionDb& db, const TDatabaseUrl& url, const std::function<void(const QString&)>& note, QString* error,
                TDbUse use = TDbUse::Write, const std::function<bool()>& stopped = {});

// The warning for a password given on the command line, where any user of the machine can read
// it; empty for a URL without one.
QString PasswordWarning(const TDatabaseUrl& url);

// The outcome of record `id`, `record` being the board's result object: into `db` (null when it
// could not be reached, `unreachable` saying why), else into the spool, which `note` is told.
// False, with the line in *error, when neither took it.
bool SendOutcome(TProductionDb* db, const QString& unreachable, const TDatabaseUrl& url, qint64 id, const QJsonObject& record,
                 const std::function<void(const QString&)>& note, QString* error);

class TDatabaseRecord : public TRunLedger {
public:
    // `writer` is the board's: its result so far is the started record. `operatorName` as
    // --operator gave it (empty: the login name).
    TDatabaseRecord(const TDatabaseUrl& url, TCliWriter& writer, const QString& operatorName);

    bool Begin(const TRunResult& run, std::optional<std::uint64_t>& serial, QString& error) override;

    // The record begun for the board; none before Begin, or when it failed.
    std::optional<qint64> Id() const { return id_; }

    // The board's record as it ended, `record` being its result object: into the database, else
    // into the spool, with a line in the board's log that says so. False, with the line in
    // *error, when neither took it; true at once when the run never began its record. A stop
    // request while it waits for the database ends the wait, the outcome going to the spool,
    // and its exit status (130, 143) comes in *stopStatus.
    bool Finish(const QJsonObject& record, QString* error, int* stopStatus);

private:
    TDatabaseUrl url_;
    TCliWriter& writer_;
    QString operator_;
    TProductionDb db_;
    std::optional<qint64> id_;
};
