// A production line's figures: pelwin-cli writes the full 512 KiB image to 1, 4 and 8 pelwin-sim
// boards at once, each pacing its line at 250000 bit/s. Several boards should cost no more time
// than one (each has its own line), and each board's writer should need little of a core.
//
//     pelwin-gang-bench [--network] [--serial | --postgresql] [BOARDS ...]     (default 1 4 8)
//
// Wall time runs from starting pelwin-cli to its exit; CPU time is pelwin-cli's with every child
// process it started, not the simulators' nor ser2net's. The line limit is the programming phase
// alone (every page frame and its acknowledgement at 10 bit times a byte): a whole write adds the
// matching at 9600 bit/s, the inquiries and the drain's receive time-out. With --network each
// board is reached through one tuned ser2net on the loopback (rfc2217:// URLs), as stations on a
// floor are. With --serial the image comes as a production line builds it (a boot loader and an
// application merged) and each board takes a serial number from one counter and appends its
// record line to one file: the boards should still cost no more time than one. --postgresql does
// the same with the numbers from a series and the records in a PostgreSQL server that the bench
// starts on this machine, as stations sharing a line's database do.

#include "bench/BenchSupport.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/Ser2Net.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr int kRate = 250000;

QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2) : QStringLiteral("?");
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

struct TRunFigures {
    bool Ok = false;
    double WallS = 0;
    double CpuS = 0;
    double SlowestBoardS = 0;
    double MeanBoardS = 0;  // the boards' own write times, averaged
    int Complete = 0;
};

// Runs pelwin-cli on `ports` with its output in `outFile`; wait4 gives the CPU time of the
// process and of every child it waited for.
TRunFigures RunCli(const QStringList& ports, const QStringList& image, const QString& outFile)
{
    TRunFigures figures;
    std::vector<QByteArray> args{PELWIN_CLI, "write", "--model", "2", "--speed", QByteArray::number(kRate), "--json",
                                 "--port", ports.join(QLatin1Char(',')).toUtf8()};
    for (const QString& word : image)
        args.push_back(QFile::encodeName(word));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = QFile::encodeName(outFile);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, PELWIN_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return figures;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return figures;
    figures.WallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.CpuS = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    QFile results(outFile);
    if (!results.open(QIODevice::ReadOnly))
        return figures;
    int boards = 0;
    while (!results.atEnd()) {
        const QJsonObject object = QJsonDocument::fromJson(results.readLine()).object();
        if (!object.contains(QStringLiteral("result")))
            continue;
        figures.Complete += object.value(QStringLiteral("result")).toString() == QStringLiteral("complete") ? 1 : 0;
        const double seconds = object.value(QStringLiteral("seconds")).toDouble();
        figures.SlowestBoardS = std::max(figures.SlowestBoardS, seconds);
        figures.MeanBoardS += seconds;
        ++boards;
    }
    if (boards > 0)
        figures.MeanBoardS /= boards;
    figures.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && figures.Complete == static_cast<int>(ports.size());
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    QStringList args = app.arguments().mid(1);
    const bool network = args.removeAll(QStringLiteral("--network")) > 0;
    const bool postgresql = args.removeAll(QStringLiteral("--postgresql")) > 0;
    const bool serial = args.removeAll(QStringLiteral("--serial")) > 0 || postgresql;
    QStringList image;
    // The server stays up for every row; each row takes its numbers from a series of its own.
    TPostgresServer database(TPostgresOptions{{}, {}, true});
    if (postgresql) {
        QString error;
        if (const QString missing = TPostgresServer::Missing(); !missing.isEmpty() || !database.Start(&error) ||
                                                                 !database.CreateDatabase(QStringLiteral("line"), TPostgresServer::Superuser(), &error)) {
            std::fprintf(stderr, "pelwin-gang-bench: %s\n", qPrintable(missing.isEmpty() ? error : missing));
            return 1;
        }
    }
    if (serial) {
        const QStringList split = WriteSplitBenchImage(dir.path());
        const QStringList source = postgresql ? QStringList{QStringLiteral("--db"), database.Url(QStringLiteral("line")), QStringLiteral("--serial-series"),
                                                            QStringLiteral("bench")}
                                              : QStringList{QStringLiteral("--serial-file"), dir.filePath(QStringLiteral("counter")),
                                                            QStringLiteral("--record"), dir.filePath(QStringLiteral("records.jsonl"))};
        if (split.size() == 2) {
            image = QStringList{QStringLiteral("--serial"), QString::fromLatin1(kSplitBenchSerial)} + source +
                    QStringList{QStringLiteral("--serial-start"), QStringLiteral("1"), QStringLiteral("--"), split[0],
                                split[1] + QStringLiteral("@0x40000")};
        }
    } else if (const QString full = WriteFullBenchImage(dir.path()); !full.isEmpty()) {
        image = QStringList{full};
    }
    if (image.isEmpty()) {
        std::fprintf(stderr, "pelwin-gang-bench: cannot write the image\n");
        return 1;
    }
    QList<int> counts;
    for (const QString& arg : args) {
        bool ok = false;
        counts << arg.toInt(&ok);
        if (!ok || counts.last() < 1) {
            std::fprintf(stderr, "usage: pelwin-gang-bench [--network] [--serial | --postgresql] [BOARDS ...]\n");
            return 2;
        }
    }
    if (counts.isEmpty())
        counts = {1, 4, 8};

    // VR-71C: unit 128, 4096 pages; a frame is 0x50, address, data and checksum, then the ACK.
    const double lineLimitS = (4096 * (128 + 6.0 + 1.0) + 6.0 + 1.0) * 10.0 / kRate;
    std::printf("programming phase at the line limit: %.1f s a board%s%s\n", lineLimitS,
                network ? ", each board through ser2net (rfc2217://)" : "",
                postgresql ? ", two files merged, a serial number and a record each from a PostgreSQL server"
                : serial   ? ", two files merged, a serial number and a record line each"
                           : "");
    // CPU per written second: a board's CPU seconds over the seconds its write took.
    std::printf("%6s %9s %9s %11s %10s %14s %8s %12s %10s  %s\n", "boards", "wall s", "vs one", "slowest s", "CPU s",
                "CPU s a board", "of core", "CPU s/s", "limit/run", "load before -> after");
    double oneBoardS = 0;
    for (const int boards : counts) {
        const QString loadBefore = LoadAverage();
        std::vector<std::unique_ptr<QProcess>> sims;
        QStringList ports;
        for (int i = 0; i < boards; ++i) {
            auto sim = std::make_unique<QProcess>();
            sim->start(QStringLiteral(PELWIN_SIM), {QStringLiteral("--model"), QStringLiteral("2"), QStringLiteral("--pace")});
            if (!sim->waitForReadyRead(10000)) {
                std::fprintf(stderr, "pelwin-gang-bench: pelwin-sim did not start\n");
                return 1;
            }
            ports << QString::fromUtf8(sim->readLine()).trimmed().section(QLatin1Char(' '), 1);
            sims.push_back(std::move(sim));
        }
        TSer2Net server;
        if (network) {
            server.Tuned = true;
            std::vector<TSer2Net::TLine> lines;
            for (const QString& device : ports)
                lines.push_back({device});
            QString error;
            if (!server.Start(lines, &error)) {
                std::fprintf(stderr, "pelwin-gang-bench: %s\n", qPrintable(error));
                return 1;
            }
            ports.clear();
            for (const TSer2Net::TLine& line : lines)
                ports << TSer2Net::Url(line.Port);
        }
        const TRunFigures f = RunCli(ports, image, dir.filePath(QStringLiteral("out.json")));
        server.Stop();
        for (auto& sim : sims)
            sim->waitForFinished(10000);
        if (!f.Ok) {
            std::fprintf(stderr, "pelwin-gang-bench: %d of %d boards completed\n", f.Complete, boards);
            return 1;
        }
        if (oneBoardS == 0)
            oneBoardS = f.WallS;
        const double perBoard = f.CpuS / boards;
        std::printf("%6d %9.1f %8.3fx %11.1f %10.2f %14.2f %7.1f%% %12.4f %10.3f  %s -> %s\n", boards, f.WallS,
                    f.WallS / oneBoardS, f.SlowestBoardS, f.CpuS, perBoard, 100.0 * perBoard / f.WallS,
                    perBoard / f.MeanBoardS, lineLimitS / f.SlowestBoardS, qPrintable(loadBefore),
                    qPrintable(LoadAverage()));
        std::fflush(stdout);
    }
    return 0;
}
