// What a production line's database adds to each board: the next number of a series taken with
// the board's record begun (one transaction), then the record finished with the outcome. On
// SQLite (a file on this machine's disk) and on a PostgreSQL server on this machine, started
// for the run with fsync on, as a line runs one. The budgets are 20 ms (SQLite) and 50 ms
// (PostgreSQL) for both steps together, against a write that takes half a minute.
//
//     pelwin-db-bench [RUNS]        (default 200; the files go under TMPDIR, else /tmp)

#include "production/ProductionDb.h"
#include "tests/support/PostgresServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct TFigures {
    double Min = 0;
    double Median = 0;
    double Worst = 0;
};

TFigures Figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2], ms.back()};
}

void Print(const char* what, const TFigures& f, double budgetMs)
{
    std::printf("%-40s %8.2f %8.2f %8.2f %8.0f %8.2f %8.2f\n", what, f.Min, f.Median, f.Worst, budgetMs, f.Median / budgetMs,
                f.Worst / budgetMs);
}

// A board's record as a station writes it.
QJsonObject Board(int n)
{
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha256).toHex());
    return QJsonObject{{QStringLiteral("port"), QStringLiteral("COM3")},
                       {QStringLiteral("station"), QStringLiteral("bench-2")},
                       {QStringLiteral("operator"), QStringLiteral("tanaka")},
                       {QStringLiteral("model"), QStringLiteral("VR-71C")},
                       {QStringLiteral("toolVersion"), QStringLiteral("1.0.0.3")},
                       {QStringLiteral("imageSha256"), sha},
                       {QStringLiteral("files"), QJsonArray{QStringLiteral("/srv/line/boot.mot"), QStringLiteral("/srv/line/app.bin@0x40000")}},
                       {QStringLiteral("started"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("tries"), 1}};
}

// Opens the database and measures `runs` boards after a few unmeasured ones; false after saying
// why on standard error.
bool Measure(const char* name, const QString& urlText, int runs, double budgetMs)
{
    QString error;
    const std::optional<TDatabaseUrl> url = ParseDatabaseUrl(urlText, &error);
    TProductionDb db;
    QElapsedTimer clock;
    clock.start();
    if (!url || !db.Open(*url, &error)) {
        std::fprintf(stderr, "pelwin-db-bench: %s\n", qPrintable(error));
        return false;
    }
    const double openMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const TSeriesChoice series{QStringLiteral("line-a"), TSerialFormat{}, 1};
    std::vector<double> begin;
    std::vector<double> finish;
    std::vector<double> both;
    constexpr int kWarmUp = 5;
    for (int n = 0; n < kWarmUp + runs; ++n) {
        QJsonObject board = Board(n);
        std::optional<std::uint64_t> serial;
        clock.restart();
        const std::optional<qint64> id = db.BeginRecord(board, &series, {}, &serial, &error);
        const double begun = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!id || !serial) {
            std::fprintf(stderr, "pelwin-db-bench: %s\n", qPrintable(error));
            return false;
        }
        board[QStringLiteral("serial")] = static_cast<qint64>(*serial);
        board[QStringLiteral("result")] = QStringLiteral("complete");
        board[QStringLiteral("ended")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        clock.restart();
        if (!db.FinishRecord(*id, board, &error)) {
            std::fprintf(stderr, "pelwin-db-bench: %s\n", qPrintable(error));
            return false;
        }
        const double finished = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (n < kWarmUp)
            continue;
        begin.push_back(begun);
        finish.push_back(finished);
        both.push_back(begun + finished);
    }
    std::printf("%s (opened in %.1f ms)\n", name, openMs);
    Print("  take a number, begin its record", Figures(begin), budgetMs);
    Print("  finish the record", Figures(finish), budgetMs);
    Print("  both", Figures(both), budgetMs);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt SQL finds its drivers through the application.
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "pelwin-db-bench: cannot make a temporary folder\n");
        return 1;
    }
    std::printf("%d boards each, milliseconds                  %8s %8s %8s %8s %8s %8s\n", runs, "min", "median", "worst", "budget",
                "median/", "worst/");
    if (!Measure("SQLite, a file on this machine", QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("line.db")), runs, 20))
        return 1;
    if (const QString missing = TPostgresServer::Missing(); !missing.isEmpty()) {
        std::printf("PostgreSQL: skipped: %s\n", qPrintable(missing));
        return 0;
    }
    TPostgresServer server(TPostgresOptions{QString(), QString(), true});
    QString error;
    if (!server.Start(&error) || !server.CreateDatabase(QStringLiteral("line"), TPostgresServer::Superuser(), &error)) {
        std::fprintf(stderr, "pelwin-db-bench: %s\n", qPrintable(error));
        return 1;
    }
    return Measure("PostgreSQL, a server on this machine (TCP, fsync on)", server.Url(QStringLiteral("line")), runs, 50) ? 0 : 1;
}
