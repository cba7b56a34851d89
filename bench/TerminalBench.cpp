// The window's terminal tab against a board that never pauses: a thread plays the board on a
// pseudo-terminal pair, sending ~80-byte lines paced to the line rate (10 bits a byte). Printed:
// how many lines reached the tab, how many it keeps, the longest the window's event loop went
// without serving a 5 ms timer (a freeze the user would feel), and the process's memory early
// and late.
//
//   QT_QPA_PLATFORM=offscreen pelwin-terminal-bench [SECONDS] [RATE]   defaults: 60 s, 921600

#include "PacedBoard.h"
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

#include <cstdio>
#include <cstdlib>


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
    TPacedBoard board;
    if (board.ComName().isEmpty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }

    TTerminal terminal;
    terminal.resize(640, 400);
    terminal.show();
    terminal.SetRate(rate);
    auto port = std::make_unique<TCommX>();
    port->SetPortNo(ComPortNumber(board.ComName()));
    port->SetFlowCtrl(cfcNone);
    port->SetBufLenReceive(65536);
    port->PortOpen();
    if (!terminal.Watch(std::move(port), board.ComName())) {
        std::fprintf(stderr, "the terminal refused the port\n");
        return 1;
    }

    board.Play(rate, seconds, [](long long n) {
        return "program running: flash sum 07EA22D0, line " + QByteArray::number(n) + ' ' + QByteArray(24, '.') + "\r\n";
    });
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
    const long long sent = board.Stop();
    std::printf("board sending ~80-byte lines without pause at %d bit/s for %.0f s\n", rate, seconds);
    std::printf("lines sent %lld, kept in the view %d (bound %d), longest stall of the event loop %lld ms, RSS %ld KiB at 5 s, %ld KiB at the end\n",
                sent, terminal.View->document()->blockCount(), TTerminal::kMaxLines,
                static_cast<long long>(longest), rssEarly, RssKiB());
    std::printf("RSS every 15 s: %s\n", qPrintable(samples.join(QStringLiteral(", "))));
    return 0;
}
