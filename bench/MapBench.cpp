// Whether drawing the memory map slows a write: the window writes a full 512 KiB image to the
// paced simulated VR-71C, alternately with the map tab shown and with the log shown, and
// compares the programming phases side by side. Also times choosing that file, which draws its
// plan on the map.
//
//     pelwin-map-bench [PAIRS] [RATE]      (default 2 pairs at 230400 bit/s)

#include "app/MemoryMap.h"
#include "app/Unit1.h"
#include "bench/BenchSupport.h"
#include "sim/SimBoard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The window, timing its programming phase from its own log lines and counting the map's
// paints.
class TBenchWindow : public TForm1 {
public:
    using TForm1::TForm1;
    void LogAdd(const QString& s) override
    {
        TForm1::LogAdd(s);
        if (s == QStringLiteral("書き込み開始"))
            clock.start();
        if (s.startsWith(QStringLiteral("書き込み完了(")) || s.startsWith(QStringLiteral("書き込み失敗")))
            programmingMs = clock.nsecsElapsed() / 1e6;
        last = s;
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == MemoryMap && event->type() == QEvent::Paint)
            ++paints;
        return TForm1::eventFilter(watched, event);
    }

    QElapsedTimer clock;
    double programmingMs = 0;
    int paints = 0;
    QString last;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    const QString image = WriteFullBenchImage(dir.path());
    const int pairs = app.arguments().value(1, QStringLiteral("2")).toInt();
    const QString rate = app.arguments().value(2, QStringLiteral("230400"));
    const int speedIndex = static_cast<int>(SpeedListItems().indexOf(rate));
    if (pairs < 1 || speedIndex < 0) {
        std::fprintf(stderr, "usage: pelwin-map-bench [PAIRS] [RATE of the speed list]\n");
        return 2;
    }

    auto state = std::make_unique<TWriteState>();
    TBenchWindow window(*state);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "pelwin-map-bench: the window was not shown\n");
        return 1;
    }
    window.MemoryMap->installEventFilter(&window);
    window.cbbxType->setCurrentIndex(2);
    window.pcLog->setCurrentIndex(1);
    QElapsedTimer choose;
    choose.start();
    window.DropFiles({image});
    QApplication::processEvents();
    std::printf("choosing the 512 KiB image: plan on the map in %.1f ms (%zu pages)\n", choose.nsecsElapsed() / 1e6,
                window.MemoryMap->Model().Pages());
    state->VerifyMode = TVerifyMode::None;

    std::printf("%5s | %-14s %8s | %-14s %8s | %s\n", "pair", "map shown ms", "paints", "log shown ms", "paints", "shown/log");
    std::vector<double> ratios;
    for (int pair = 1; pair <= pairs; ++pair) {
        double ms[2] = {};
        int paints[2] = {};
        for (int shown = 1; shown >= 0; --shown) {
            TSimOptions options;
            options.ModelRow = 2;
            options.Pace = true;
            options.RegisterComName = true;
            TSimBoard board(options);
            QString error;
            if (!board.Start(&error)) {
                std::fprintf(stderr, "pelwin-map-bench: %s\n", qPrintable(error));
                return 1;
            }
            window.pcLog->setCurrentIndex(shown == 1 ? 1 : 0);
            state->ComPortName = board.ComName();
            state->ComSpeedIndex = speedIndex;
            window.paints = 0;
            window.programmingMs = 0;
            window.WriteRequest(2);
            if (!window.LastRun().Completed) {
                std::fprintf(stderr, "pelwin-map-bench: the write ended with %s\n", qPrintable(window.last));
                return 1;
            }
            ms[shown] = window.programmingMs;
            paints[shown] = window.paints;
            board.Stop();
        }
        ratios.push_back(ms[1] / ms[0]);
        std::printf("%5d | %14.1f %8d | %14.1f %8d | %.4f\n", pair, ms[1], paints[1], ms[0], paints[0], ratios.back());
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("map shown / log shown: %.2f %% to %.2f %%\n", 100.0 * *low, 100.0 * *high);
    return 0;
}
