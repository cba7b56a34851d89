// The window's terminal tab against a board that never pauses: a thread plays the board on a
// pseudo-terminal pair, sending ~80-byte lines paced to the line rate (10 bits a byte). Printed:
// how many lines reached the tab, how many it keeps, the longest the window's event loop went
// without serving a 5 ms timer (a freeze the user would feel), and the process's memory early
// and late.
//
//   QT_QPA_PLATFORM=offscreen pelwin-terminal-bench [SECONDS] [RATE]   defaults: 60 s, 921600

#include "app/Terminal.h"
#include "platform/ComPortMap.h"
#include "serial/CommX.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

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

void PlayBoard(int master, int rate, double seconds, std::atomic<bool>& stop, std::atomic<long long>& lines)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    double sent = 0;
    while (!stop) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed >= seconds)
            break;
        while (sent < elapsed * rate / 10.0) {
            const QByteArray line = "program running: flash sum 07EA22D0, line " + QByteArray::number(lines.load() + 1) + ' ' +
                                    QByteArray(24, '.') + "\r\n";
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
            ++lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 921600;
    if (seconds <= 0 || rate <= 0) {
        std::fprintf(stderr, "usage: pelwin-terminal-bench [SECONDS] [RATE]\n");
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

    TTerminal terminal;
    terminal.resize(640, 400);
    terminal.show();
    terminal.SetRate(rate);
    auto port = std::make_unique<TCommX>();
    port->SetPortNo(ComPortNumber(name));
    port->SetFlowCtrl(cfcNone);
    port->SetBufLenReceive(65536);
    port->PortOpen();
    if (!terminal.Watch(std::move(port), name)) {
        std::fprintf(stderr, "the terminal refused the port\n");
        return 1;
    }

    std::atomic<bool> stop{false};
    std::atomic<long long> sent{0};
    std::thread board(PlayBoard, master, rate, seconds, std::ref(stop), std::ref(sent));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    long rssEarly = 0;
    QStringList samples;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (rssEarly == 0 && now > 5000)
            rssEarly = RssKiB();
        if (now / 15000 > samples.size())
            samples << QStringLiteral("%1 s: %2 KiB").arg(samples.size() * 15 + 15).arg(RssKiB());
        if (now > (seconds + 1) * 1000)
            app.quit();
    });
    tick.start(5);
    app.exec();
    stop = true;
    board.join();
    std::printf("board sending ~80-byte lines without pause at %d bit/s for %.0f s\n", rate, seconds);
    std::printf("lines sent %lld, kept in the view %d (bound %d), longest stall of the event loop %lld ms, RSS %ld KiB at 5 s, %ld KiB at the end\n",
                static_cast<long long>(sent.load()), terminal.View->document()->blockCount(), TTerminal::kMaxLines,
                static_cast<long long>(longest), rssEarly, RssKiB());
    std::printf("RSS every 15 s: %s\n", qPrintable(samples.join(QStringLiteral(", "))));
    ::close(keepSlave);
    ::close(master);
    return 0;
}
