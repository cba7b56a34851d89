#include "cli/DatabaseRecord.h"

#include "cli/BoardResult.h"
#include "cli/Children.h"
#include "cli/CliWriter.h"
#include "protocol/BootProtocol.h"
#include "writer/SerialPatch.h"

#include <QCoreApplication>

namespace {

// The spool's entries for the database sent through `db`, and what came of it told.
void SendSpool(TProductionDb& db, const std::function<void(const QString&)>& note)
{
    const TSpoolSent sent = SendSpooled(DefaultSpoolPath(), db);
    if (sent.Sent > 0)
        note(QCoreApplication::translate("DatabaseRecord", "スプールの記録 %1 件をデータベースに送りました(%2)").arg(sent.Sent).arg(db.Url().Display()));
    for (const QString& line : sent.Missing)
        note(line);
    if (!sent.Error.isEmpty())
        note(QCoreApplication::translate("DatabaseRecord", "スプールの記録を送れませんでした(%1)").arg(sent.Error));
}

} // namespace

bool OpenForRun(TProductionDb& db, const TDatabaseUrl& url, const std::function<void(const QString&)>& note, QString* error,
                TDbUse use, const std::function<bool()>& stopped)
{
    db.SetWait(TDatabaseWait{kDatabaseWaitLimit, note, stopped});
    if (!db.Open(url, error, use))
        return false;
    // Outcomes kept while the database could not be reached go first, so that nothing waits
    // longer than it must; one that still cannot be sent stays for the run after.
    if (use == TDbUse::Write) {
        SendSpool(db, note);
        return true;
    }
    // A listing sends them too, so that it is whole, through a connection that may write; a
    // database the user may only read keeps them for a write's run. One that no write has
    // used has no records for them.
    if (!db.HasSchema()) {
        note(QCoreApplication::translate("DatabaseRecord", "データベースにはまだ記録の表がありません(%1)").arg(url.Display()));
        return true;
    }
    if (SpooledFor(DefaultSpoolPath(), url) == 0)
        return true;
    TProductionDb writer;
    writer.SetWait(TDatabaseWait{kDatabaseWaitLimit, note, stopped});
    if (QString why; !writer.Open(url, &why)) {
        note(QCoreApplication::translate("DatabaseRecord", "スプールの記録を送れませんでした(%1)").arg(why));
        return true;
    }
    SendSpool(writer, note);
    return true;
}

QString PasswordWarning(const TDatabaseUrl& url)
{
    if (url.Password.isEmpty())
        return {};
    return QCoreApplication::translate("DatabaseRecord", "警告: コマンドラインのパスワードは他のユーザから見えます。PGPASSWORD か ~/.pgpass を使ってください");
}

TDatabaseRecord::TDatabaseRecord(const TDatabaseUrl& url, TCliWriter& writer, const QString& operatorName)
    : url_(url), writer_(writer), operator_(operatorName)
{
}

bool TDatabaseRecord::Begin(const TRunResult& run, std::optional<std::uint64_t>& serial, QString& error)
{
    // One record per board, however often it is tried.
    if (id_)
        return true;
    // A stop request reaches the engine while it waits for the database: the wait ends, and the
    // run with it, as at any of the engine's waits. A number whose take was stopped was never
    // taken.
    const auto stopped = [this] { return writer_.InterruptRequested(); };
    const auto interrupted = [&] {
        if (stopped())
            throw EInterrupted{};
        return false;
    };
    if (!OpenForRun(db_, url_, [this](const QString& line) { writer_.LogAdd(line); }, &error, TDbUse::Write, stopped))
        return interrupted();
    TBoardResult started = writer_.Result(false, 0);
    started.Serial = run.Serial;
    StampRecord(started, operator_);
    const std::optional<TSerialSettings>& settings = writer_.Serial;
    std::optional<TSeriesChoice> series;
    if (settings && !settings->Series.isEmpty())
        series = TSeriesChoice{settings->Series, settings->Placement.Format, settings->Start};
    const TSerialFormat format = settings ? settings->Placement.Format : TSerialFormat{};
    std::optional<std::uint64_t> taken;
    id_ = db_.BeginRecord(ResultToJson(started), series ? &*series : nullptr,
                          [&format](std::uint64_t n) { return SerialValueError(format, n); }, &taken, &error);
    if (!id_)
        return interrupted();
    serial = taken;
    return true;
}

bool TDatabaseRecord::Finish(const QJsonObject& record, QString* error, int* stopStatus)
{
    if (!id_)
        return true;
    // The engine's own stop catcher has ended with its run; this wait has one of its own.
    int stopped = 0;
    TStopSignals stop;
    stop.OnRequest([&stopped](int status) { stopped = status; });
    db_.SetWait(TDatabaseWait{kDatabaseWaitLimit, [this](const QString& line) { writer_.LogAdd(line); }, [&stopped] { return stopped != 0; }});
    const bool kept = SendOutcome(&db_, QString(), url_, *id_, record, [this](const QString& line) { writer_.LogAdd(line); }, error);
    // A request that came while nothing waited is not lost with the catcher.
    QCoreApplication::processEvents();
    if (stopStatus != nullptr)
        *stopStatus = stopped;
    return kept;
}

bool SendOutcome(TProductionDb* db, const QString& unreachable, const TDatabaseUrl& url, qint64 id, const QJsonObject& record,
                 const std::function<void(const QString&)>& note, QString* error)
{
    QString why = unreachable;
    if (db != nullptr && db->FinishRecord(id, record, &why))
        return true;
    QString spooled;
    if (!SpoolRecord(DefaultSpoolPath(), url, id, record, &spooled)) {
        if (error != nullptr)
            *error = why + QStringLiteral("; ") + spooled;
        return false;
    }
    note(QCoreApplication::translate("DatabaseRecord", "記録をデータベースに送れないため、スプールに保存しました(%1)").arg(why));
    return true;
}
