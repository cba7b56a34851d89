// The watch of a board's program against a board that never pauses: a thread plays the board on
// a pseudo-terminal pair, sending lines paced to a serial line's rate (10 bits a byte), each
// carrying the moment it was sent. Printed, for a line ending every ~80 bytes and for a board
// that never ends a line: the share of the line rate shown, the delay from a line's last byte
// to its showing (median, 99th percentile, worst), and the process's memory early and late.
//
//   pelwin-monitor-bench [SECONDS] [RATE]     defaults: 60 s at 921600 bit/s

#include "platform/ComPortMap.h"
#include "serial/CommX.h"
#include "writer/SerialMonitor.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

long RssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

qint64 NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

struct TFigures {
    qint64 Lines = 0;
    qint64 BytesShown = 0;
    std::vector<double> DelaysMs;
    long RssEarly = 0;
    long RssLate = 0;
};

// Plays a board at `rate` bit/s for `seconds`: lines of the moment they end, or (`ended`
// false) an endless run of text with no line end.
void PlayBoard(int master, int rate, double seconds, bool ended, std::atomic<bool>& stop)
{
    const double bytesPerSecond = rate / 10.0;
    const auto start = Clock::now();
    double sent = 0;
    while (!stop) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed >= seconds)
            break;
        // Whole lines up to where the line's rate has got to.
        while (sent < elapsed * bytesPerSecond) {
            QByteArray line;
            if (ended) {
                line = "t=" + QByteArray::number(NowNs()) + " program running, flash sum 07EA22D0 " + QByteArray(30, '.') + "\r\n";
            } else {
                line = QByteArray(80, 'x');
            }
            for (qsizetype off = 0; off < line.size();) {
                const ssize_t w = ::write(master, line.constData() + off, static_cast<size_t>(line.size() - off));
                if (w < 0) {
                    pollfd pf{master, POLLOUT, 0};
                    ::poll(&pf, 1, 10);
                    continue;
                }
                off += w;
            }
            sent += static_cast<double>(line.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TFigures Watch(const QString& name, int master, int rate, double seconds, bool ended)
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
    port->SetPortNo(ComPortNumber(name));
    port->SetFlowCtrl(cfcNone);
    port->SetBufLenReceive(65536);
    port->PortOpen();
    TMonitorSettings settings;
    settings.Rate = rate;
    settings.Seconds = seconds + 0.5;
    monitor.Start(std::move(port), settings);

    std::atomic<bool> stop{false};
    std::thread board(PlayBoard, master, rate, seconds, ended, std::ref(stop));
    QTimer early;
    early.setSingleShot(true);
    QObject::connect(&early, &QTimer::timeout, [&figures] { figures.RssEarly = RssKiB(); });
    early.start(static_cast<int>(std::min(5.0, seconds / 4) * 1000));
    monitor.Wait();
    figures.RssLate = RssKiB();
    stop = true;
    board.join();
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

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    const int keepSlave = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const QString name = RegisterComPort(slave);

    std::printf("board sending without pause at %d bit/s (%.0f bytes/s) for %.0f s\n", rate, rate / 10.0, seconds);
    std::printf("%-22s %10s %12s %10s %10s %10s %12s %12s\n", "board", "lines", "rate shown", "median ms", "p99 ms",
                "worst ms", "RSS early", "RSS late");
    for (const bool ended : {true, false}) {
        const TFigures f = Watch(name, master, rate, seconds, ended);
        const double shownRatio = static_cast<double>(f.BytesShown) / (rate / 10.0 * seconds);
        std::printf("%-22s %10lld %11.3fx %10.2f %10.2f %10.2f %9ld KiB %9ld KiB\n",
                    ended ? "lines of ~80 bytes" : "no line end at all", static_cast<long long>(f.Lines), shownRatio,
                    Percentile(f.DelaysMs, 0.5), Percentile(f.DelaysMs, 0.99), Percentile(f.DelaysMs, 1.0), f.RssEarly,
                    f.RssLate);
        std::fflush(stdout);
    }
    ::close(keepSlave);
    ::close(master);
    return 0;
}
