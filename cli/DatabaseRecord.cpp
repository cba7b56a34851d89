#include "cli/DatabaseRecord.h"

#include "cli/BoardResult.h"
#include "cli/CliWriter.h"
#include "writer/SerialPatch.h"

#include <QCoreApplication>

bool OpenForRun(TProductionDb& db, const TDatabaseUrl& url, const std::function<void(const QString&)>& note, QString* error,
                bool mayCreate)
{
    if (!db.Open(url, error, mayCreate))
        return false;
    // Outcomes kept while the database could not be reached go first, so that nothing waits
    // longer than it must; one that still cannot be sent stays for the run after.
    QString why;
    const std::optional<int> sent = SendSpooled(DefaultSpoolPath(), db, &why);
    if (sent && *sent > 0)
        note(QCoreApplication::translate("DatabaseRecord", "スプールの記録 %1 件をデータベースに送りました(%2)").arg(*sent).arg(url.Display()));
    else if (!sent)
        note(QCoreApplication::translate("DatabaseRecord", "スプールの記録を送れませんでした(%1)").arg(why));
    return true;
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
    if (!OpenForRun(db_, url_, [this](const QString& line) { writer_.LogAdd(line); }, &error))
        return false;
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
        return false;
    serial = taken;
    return true;
}

bool TDatabaseRecord::Finish(const QJsonObject& record, QString* error)
{
    if (!id_)
        return true;
    return SendOutcome(&db_, QString(), url_, *id_, record, [this](const QString& line) { writer_.LogAdd(line); }, error);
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
