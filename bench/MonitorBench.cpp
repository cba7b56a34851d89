// The watch of a board's program against a board that never pauses: a thread plays the board on
// a pseudo-terminal pair, sending lines paced to a serial line's rate (10 bits a byte), each
// carrying the moment it was sent. Printed, for a line ending every ~80 bytes and for a board
// that never ends a line: the share of the line rate shown, the delay from a line's last byte
// to its showing (median, 99th percentile, worst), and the process's memory early and late.
//
//   pelwin-monitor-bench [SECONDS] [RATE]     defaults: 60 s at 921600 bit/s

#include "PacedBoard.h"
#include "platform/ComPortMap.h"
#include "serial/CommX.h"
#include "writer/SerialMonitor.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

qint64 NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

struct TFigures {
    qint64 Lines = 0;
    qint64 BytesShown = 0;
    std::vector<double> DelaysMs;
    long RssEarly = 0;
    long RssLate = 0;
};

TFigures Watch(TPacedBoard& board, int rate, double seconds, bool ended)
{
    TFigures figures;
    TSerialMonitor monitor;
    monitor.OnLine = [&figures, ended](const QString& text, const QDateTime&) {
        ++figures.Lines;
        figures.BytesShown += text.size() + (ended ? 2 : 0);
        if (ended && text.startsWith(QLatin1String("t="))) {
            const qint64 sentNs = text.mid(2, text.indexOf(QLatin1Char(' ')) - 2).toLongLong();
            figures.DelaysMs.push_back((NowNs() - sentNs) / 1e6);
        }
    };
    auto port = std::make_unique<TCommX>();
    port->SetPortNo(ComPortNumber(board.ComName()));
    port->SetFlowCtrl(cfcNone);
    port->SetBufLenReceive(65536);
    port->PortOpen();
    TMonitorSettings settings;
    settings.Rate = rate;
    settings.Seconds = seconds + 0.5;
    monitor.Start(std::move(port), settings);

    board.Play(rate, seconds, [ended](long long) {
        return ended ? "t=" + QByteArray::number(NowNs()) + " program running, flash sum 07EA22D0 " + QByteArray(30, '.') + "\r\n"
                     : QByteArray(80, 'x');
    });
    QTimer early;
    early.setSingleShot(true);
    QObject::connect(&early, &QTimer::timeout, [&figures] { figures.RssEarly = RssKiB(); });
    early.start(static_cast<int>(std::min(5.0, seconds / 4) * 1000));
    monitor.Wait();
    figures.RssLate = RssKiB();
    board.Stop();
    return figures;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 921600;
    if (seconds <= 0 || rate <= 0) {
        std::fprintf(stderr, "usage: pelwin-monitor-bench [SECONDS] [RATE]\n");
        return 2;
    }

    TPacedBoard board;
    if (board.ComName().isEmpty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }

    std::printf("board sending without pause at %d bit/s (%.0f bytes/s) for %.0f s\n", rate, rate / 10.0, seconds);
    std::printf("%-22s %10s %12s %10s %10s %10s %12s %12s\n", "board", "lines", "rate shown", "median ms", "p99 ms",
                "worst ms", "RSS early", "RSS late");
    for (const bool ended : {true, false}) {
        const TFigures f = Watch(board, rate, seconds, ended);
        const double shownRatio = static_cast<double>(f.BytesShown) / (rate / 10.0 * seconds);
        std::printf("%-22s %10lld %11.3fx %10.2f %10.2f %10.2f %9ld KiB %9ld KiB\n",
                    ended ? "lines of ~80 bytes" : "no line end at all", static_cast<long long>(f.Lines), shownRatio,
                    Percentile(f.DelaysMs, 0.5), Percentile(f.DelaysMs, 0.99), Percentile(f.DelaysMs, 1.0), f.RssEarly,
                    f.RssLate);
        std::fflush(stdout);
    }
    return 0;
}
