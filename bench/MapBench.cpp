// Whether drawing the memory map slows a write: the window writes a full 512 KiB image to the
// paced simulated VR-71C, alternately with the map tab shown and with the log shown, and
// compares the programming phases side by side. Also times choosing that file, which draws its
// plan on the map.
//
//     pelwin-map-bench [PAIRS] [RATE]      (default 2 pairs at 250000 bit/s)
//     pelwin-map-bench --screenshot FILE   the README's picture: a write whose read-back finds
//                                          a page different, in the language PELWIN_LANG names

#include "app/MemoryMap.h"
#include "app/StartLanguage.h"
#include "app/Unit1.h"
#include "bench/BenchSupport.h"
#include "sim/SimBoard.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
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

// Three stretches of code, a few bytes beyond the flash, and a cell that reads back wrong:
// every state of the map in one picture, taken from the display the window is shown on.
int Screenshot(QApplication& app, const QString& dir, const QString& file)
{
    StartLanguage(app);
    const QString image = dir + QStringLiteral("/program.mot");
    const auto byteAt = [](std::uint32_t address) { return static_cast<std::uint8_t>(address * 13 + 7); };
    if (!WriteBenchImage(image, 0, 0x6000, 32, byteAt) || !WriteBenchImage(image, 0x20000, 0x24000, 32, byteAt, true) ||
        !WriteBenchImage(image, 0x40000, 0x41000, 32, byteAt, true) || !WriteBenchImage(image, 0x80000, 0x80010, 16, byteAt, true))
        return 1;
    TSimOptions options;
    options.ModelRow = 2;
    options.RegisterComName = true;
    options.Faults.WeakCell = 0x20105;
    TSimBoard board(options);
    QString error;
    if (!board.Start(&error)) {
        std::fprintf(stderr, "pelwin-map-bench: %s\n", qPrintable(error));
        return 1;
    }
    auto state = std::make_unique<TWriteState>();
    TBenchWindow window(*state);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    window.cbbxType->setCurrentIndex(2);
    window.DropFiles({image});
    window.pcLog->setCurrentIndex(1);
    state->ComPortName = board.ComName();
    if (window.cbbxCOMPort->findText(board.ComName()) < 0)
        window.cbbxCOMPort->addItem(board.ComName());
    window.cbbxCOMPort->setCurrentIndex(window.cbbxCOMPort->findText(board.ComName()));
    window.stbMainPanel0->setText(board.ComName());
    state->ComSpeedIndex = static_cast<int>(SpeedListItems().indexOf(QStringLiteral("250000")));
    window.cbbxCOMSpeed->setCurrentIndex(state->ComSpeedIndex);
    state->VerifyMode = TVerifyMode::Read;
    window.WriteRequest(2);
    board.Stop();
    // The mouse over the failed cell, as the line of figures shows it.
    const TMemoryMapModel& model = window.MemoryMap->Model();
    const int failed = model.CellAt(0x20100);
    for (int x = 0; x < window.MemoryMap->width(); ++x) {
        const QPoint point(x, window.MemoryMap->height() / 4);
        if (window.MemoryMap->CellAtPoint(point) == failed) {
            QTest::mouseMove(window.MemoryMap, point);
            break;
        }
    }
    QTest::qWait(300);
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    if (!shot.save(file)) {
        std::fprintf(stderr, "pelwin-map-bench: cannot write %s\n", qPrintable(file));
        return 1;
    }
    std::printf("%s: %s\n", qPrintable(file), qPrintable(window.MemoryMap->FiguresText()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    if (app.arguments().value(1) == QStringLiteral("--screenshot"))
        return Screenshot(app, dir.path(), app.arguments().value(2));
    const QString image = WriteFullBenchImage(dir.path());
    const int pairs = app.arguments().value(1, QStringLiteral("2")).toInt();
    const QString rate = app.arguments().value(2, QStringLiteral("250000"));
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
            const std::unique_ptr<TSimBoard> board = StartPacedBoard("pelwin-map-bench");
            if (!board)
                return 1;
            window.pcLog->setCurrentIndex(shown == 1 ? 1 : 0);
            state->ComPortName = board->ComName();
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
            board->Stop();
        }
        ratios.push_back(ms[1] / ms[0]);
        std::printf("%5d | %14.1f %8d | %14.1f %8d | %.4f\n", pair, ms[1], paints[1], ms[0], paints[0], ratios.back());
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("map shown / log shown: %.2f %% to %.2f %%\n", 100.0 * *low, 100.0 * *high);
    return 0;
}
