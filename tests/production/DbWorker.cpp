// A station of a production line against the database, so that the tests can run several at
// once, or one as another user.
//   production_db_worker take URL SERIES START COUNT STATION
//       takes COUNT numbers of SERIES (made from START when missing), each with its record
//       begun and finished "complete", and prints each number on a line of its own
//   production_db_worker open URL
//       opens the database and says nothing more
//   production_db_worker list URL
//       opens the database for a listing and prints how many records it holds
// A password travels in PGPASSWORD, as pelwin-cli hands it on. A failure's line goes to
// standard error and the status is 1.

#include "production/ProductionDb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>

#include <cstdio>

namespace {

int Fail(const QString& error)
{
    std::fprintf(stderr, "%s\n", error.toUtf8().constData());
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // Qt SQL finds its drivers through the application.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return Fail(QStringLiteral("usage: production_db_worker take|open|list URL ..."));
    QString error;
    const std::optional<TDatabaseUrl> url = ParseDatabaseUrl(args[2], &error);
    if (!url)
        return Fail(error);
    TProductionDb db;
    if (args[1] == QLatin1String("list") && args.size() == 3) {
        if (!db.Open(*url, &error, TDbUse::List))
            return Fail(error);
        const std::optional<std::vector<QJsonObject>> records = db.Records({}, &error);
        if (!records)
            return Fail(error);
        std::printf("%zu\n", records->size());
        return 0;
    }
    if (!db.Open(*url, &error))
        return Fail(error);
    if (args[1] == QLatin1String("open") && args.size() == 3)
        return 0;
    if (args[1] == QLatin1String("take") && args.size() == 7) {
        const TSeriesChoice series{args[3], TSerialFormat{}, args[4].toULongLong()};
        const int count = args[5].toInt();
        const QString station = args[6];
        for (int n = 0; n < count; ++n) {
            const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
            std::optional<std::uint64_t> serial;
            const std::optional<qint64> id = db.BeginRecord(
                QJsonObject{{QStringLiteral("station"), station}, {QStringLiteral("started"), now}}, &series, {}, &serial, &error);
            if (!id || !serial)
                return Fail(error);
            std::printf("%llu\n", static_cast<unsigned long long>(*serial));
            std::fflush(stdout);
            const QJsonObject done{{QStringLiteral("station"), station},
                                   {QStringLiteral("serial"), static_cast<qint64>(*serial)},
                                   {QStringLiteral("started"), now},
                                   {QStringLiteral("ended"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                                   {QStringLiteral("result"), QStringLiteral("complete")}};
            if (!db.FinishRecord(*id, done, &error))
                return Fail(error);
        }
        return 0;
    }
    return Fail(QStringLiteral("unknown mode or arguments: %1").arg(args[1]));
}
