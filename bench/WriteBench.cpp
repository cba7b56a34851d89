// The programming phase of a complete write against the simulated board pacing the line at the
// bit rate, compared with what the line allows: every page frame, its acknowledgement and the
// end command take 10 bit times a byte, and nothing else should add to that. The check after
// the end frame is timed beside it: a read-back moves every programmed byte once more, in
// blocks of 4096 with a 12-byte request and 6 bytes of framing each; a sum check is one exchange.
//
//     pelwin-write-bench [--verify none|sum|read] [--network [--tuned]] [--line-noise P] [RATE ...]
//     pelwin-write-bench [--verify none|sum|read] --port COMn RATE
//         (default read, 250000 750000 230400; a rate is any multiple of 100)
//
// A rate that the board's boot program refuses (230400 at its 24 MHz: 8.5 % off) is written
// with the board's rate check off and marked "*", so that figures from before the check still
// compare; a real board of the catalogue would refuse it.
//
// With --port the board is one that already runs behind COMn (a paced `pelwin-sim --model 2`, or
// that simulator behind a COM port a Wine prefix maps), written once: the same figures for a
// build whose own simulated board is not the one to measure, the Windows build under Wine.
//
// With --network every rate is written twice in the same run: to the board's pseudo-terminal
// directly, and through ser2net on the loopback (rfc2217://), with the ratio of the two and the
// time each write spends switching its bit rate. ser2net runs with a plain configuration
// (accepter telnet(rfc2217),tcp); --tuned adds tcp(nodelay) and chardelay: false, so that it
// passes each byte on at once instead of waiting for more.
//
// Every row ends with the time the switch to the new bit rate took on the direct line, from
// the board's agreement to its confirmation at the new rate. With --line-noise P the board's
// line flips each bit of the page data with probability P (a fixed seed), so that the
// resends of the pages the board refuses show in the programming time; "resent" counts them.
// A write that needed resends checks by reading back whatever --verify asks (but none): the
// verify columns then show the read-back, marked "(read after line errors)".
//
// With --cancel-page ADDR the board takes the page at ADDR with two bit errors that cancel in
// its frame's sum: the read-back finds them and the block holding them is erased and written
// again. The row then adds the repair's time and its limit: the block's erase (the board's
// --erase-time-ms, given with --erase-time-ms MS here) plus programming and reading its pages.

#include "bench/BenchSupport.h"
#include "catalogue/H8Ctrl.h"
#include "catalogue/SerialRates.h"
#include "platform/ComPortMap.h"
#include "sim/SimBoard.h"
#ifdef PELWIN_BENCH_NETWORK
#include "tests/support/Ser2Net.h"
#endif
#include "writer/FlashWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

class TBenchWriter : public TLogOnlyWriter {
public:
    using TLogOnlyWriter::TLogOnlyWriter;
    void LogAdd(const QString& s) override
    {
        if (!whole.isValid())
            whole.start();
        if (s.startsWith(QStringLiteral("新ビットレート設定完了")))
            switchStartMs = whole.nsecsElapsed() / 1e6;
        if (s == QStringLiteral("新ビットレート応答OK"))
            switchMs = whole.nsecsElapsed() / 1e6 - switchStartMs;
        if (s == QStringLiteral("書き込み開始"))
            clock.start();
        if (s.startsWith(QStringLiteral("書き込み再送[")))
            ++resends;
        if (s.startsWith(QStringLiteral("書き込み完了(")) || s.startsWith(QStringLiteral("書き込み失敗")))
            programmingMs = clock.nsecsElapsed() / 1e6;
        if (s.startsWith(QStringLiteral("ブロック ")) && repairStartMs == 0)
            repairStartMs = clock.nsecsElapsed() / 1e6;
        if (s.startsWith(QStringLiteral("ベリファイ"))) {
            verifyMs = clock.nsecsElapsed() / 1e6 - programmingMs;
            if (repairStartMs > 0) {
                repairMs = clock.nsecsElapsed() / 1e6 - repairStartMs;
                verifyMs -= repairMs;
            }
        }
        last = s;
    }

    QElapsedTimer whole;
    QElapsedTimer clock;
    double switchStartMs = 0;
    double switchMs = 0;  // from the board's agreement to the new rate to its confirmation
    double programmingMs = 0;
    double verifyMs = 0;  // the first check, without a repair
    double repairStartMs = 0;
    double repairMs = 0;  // from the first block's erase to the end of the check
    int resends = 0;
    QString last;
};

constexpr double kImageBytes = 0x80000;
constexpr double kReadBlock = 4096;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    const QString image = WriteFullBenchImage(dir.path());
    QStringList rates = app.arguments().mid(1);
    TVerifyMode verify = TVerifyMode::Read;
    const bool network = rates.removeAll(QStringLiteral("--network")) > 0;
    const bool tuned = rates.removeAll(QStringLiteral("--tuned")) > 0;
    QString port;
    if (const qsizetype at = rates.indexOf(QStringLiteral("--port")); at >= 0 && at + 1 < rates.size()) {
        port = rates[at + 1];
        rates.remove(at, 2);
    }
    std::optional<std::uint32_t> cancelPage;
    if (const qsizetype at = rates.indexOf(QStringLiteral("--cancel-page")); at >= 0 && at + 1 < rates.size()) {
        cancelPage = rates[at + 1].toUInt(nullptr, 0);
        rates.remove(at, 2);
    }
    std::uint32_t eraseTimeMs = 0;
    if (const qsizetype at = rates.indexOf(QStringLiteral("--erase-time-ms")); at >= 0 && at + 1 < rates.size()) {
        eraseTimeMs = rates[at + 1].toUInt();
        rates.remove(at, 2);
    }
    double lineNoise = 0;
    if (const qsizetype at = rates.indexOf(QStringLiteral("--line-noise")); at >= 0 && at + 1 < rates.size()) {
        lineNoise = rates[at + 1].toDouble();
        rates.remove(at, 2);
    }
#ifndef PELWIN_BENCH_NETWORK
    if (network) {
        std::fprintf(stderr, "pelwin-write-bench: --network needs ser2net, which this system does not have\n");
        return 2;
    }
#endif
    if (rates.size() >= 2 && rates[0] == QStringLiteral("--verify")) {
        const auto mode = VerifyModeFromName(rates[1]);
        if (!mode) {
            std::fprintf(stderr, "usage: pelwin-write-bench [--verify none|sum|read] [--network [--tuned]] [RATE ...]\n");
            return 2;
        }
        verify = *mode;
        rates = rates.mid(2);
    }
    if (rates.isEmpty())
        rates = {QStringLiteral("250000"), QStringLiteral("750000"), QStringLiteral("230400")};
    const double boardClock = BoardPeripheralClock(BoardModels().at(2));
    const auto checkOff = [&](const QString& rate) { return !BootProgramTakesRate(boardClock, rate.toUInt()); };
    const auto label = [&](const QString& rate) { return checkOff(rate) ? rate + QLatin1Char('*') : rate; };

    std::printf("%8s %6s %7s | %-30s | verify %s\n", "", "", "", "programming", qPrintable(VerifyModeName(verify)));
    std::printf("%8s %6s %7s | %9s %11s %8s %6s | %9s %11s %8s %8s | %s\n", "bit/s", "unit", "pages", "limit ms",
                "measured ms", "ratio", "resent", "limit ms", "measured ms", "ratio",
                verify == TVerifyMode::Read ? "payload" : "", "rate switch ms");
    struct TResult {
        int Unit = 0;
        double ProgrammingMs = 0, VerifyMs = 0, SwitchMs = 0, RepairMs = 0;
        int Resends = 0;
        TVerifyMode Ran = TVerifyMode::None;
        std::vector<TEraseBlock> Repaired;
    };
    // One write of the image at rate, to the board directly or through ser2net in front of it.
    auto writeOnce = [&](const QString& rate, bool throughServer, TResult& result) -> bool {
        QString comName = port;
        QString url;
        std::unique_ptr<TSimBoard> ownBoard;
#ifdef PELWIN_BENCH_NETWORK
        TSer2Net server;
        server.Tuned = tuned;
#endif
        if (port.isEmpty()) {
            TSimOptions options;
            options.ModelRow = 2;
            options.Pace = true;
            options.LineNoise = lineNoise;
            options.Faults.CancelPage = cancelPage;
            options.EraseTimeUs = eraseTimeMs * 1000;
            if (checkOff(rate))
                options.BitRateTolerancePct = 0;
            options.RegisterComName = !throughServer;
            ownBoard = std::make_unique<TSimBoard>(options);
            TSimBoard& board = *ownBoard;
            QString error;
            if (!board.Start(&error)) {
                std::fprintf(stderr, "pelwin-write-bench: %s\n", qPrintable(error));
                return false;
            }
            comName = board.ComName();
#ifdef PELWIN_BENCH_NETWORK
            if (throughServer) {
                std::vector<TSer2Net::TLine> lines{{board.DevicePath()}};
                if (!server.Start(lines, &error)) {
                    std::fprintf(stderr, "pelwin-write-bench: %s\n", qPrintable(error));
                    return false;
                }
                url = TSer2Net::Url(lines[0].Port);
                comName = RegisterComPort(url, &error);
                if (comName.isEmpty()) {
                    std::fprintf(stderr, "pelwin-write-bench: %s\n", qPrintable(error));
                    return false;
                }
            }
#else
            (void)throughServer;
            (void)tuned;
#endif
        }
        auto state = std::make_unique<TWriteState>();
        state->CpuDb = std::make_unique<TCpuDb>();
        state->ComPortName = comName;
        state->ComSpeedIndex = static_cast<int>(SpeedListItems().indexOf(rate));
        state->VerifyMode = verify;
        if (state->ComSpeedIndex < 0)
            state->CustomBitRate = rate.toInt();  // beyond the list, as pelwin-cli --speed gives it
        TBenchWriter writer(*state);
        writer.SetTargetModel(2);
        writer.Cpu_WriteFlashSeq(1, image);
        if (throughServer)
            UnregisterComPort(comName, url);
        if (!writer.LastRun().Completed) {
            std::fprintf(stderr, "pelwin-write-bench: the write at %s bit/s ended with %s\n", qPrintable(rate),
                         qPrintable(writer.last));
            return false;
        }
        result = {state->PageSize, writer.programmingMs, writer.verifyMs, writer.switchMs, writer.repairMs, writer.resends,
                  writer.LastRun().VerifyMode, {}};
        for (const int n : writer.LastRun().Repaired)
            result.Repaired.push_back((*writer.EraseBlocks)[static_cast<std::size_t>(n)]);
        return true;
    };

    for (const QString& rate : rates) {
        TResult direct;
        if (!writeOnce(rate, false, direct))
            return 1;
        const double bitPerMs = rate.toDouble() / 1000.0;
        const int unit = direct.Unit;
        const int pages = 0x80000 / unit;
        // Host to target: 0x50, address, unit, checksum; target to host: the acknowledgement.
        // Then the end frame and its acknowledgement.
        const double wireBytes = pages * (unit + 6.0 + 1.0) + 6.0 + 1.0;
        const double limitMs = wireBytes * 10.0 / bitPerMs;
        std::printf("%8s %6d %7d | %9.1f %11.1f %7.1f%% %6d |", qPrintable(label(rate)), unit, pages, limitMs, direct.ProgrammingMs,
                    100.0 * limitMs / direct.ProgrammingMs, direct.Resends);
        if (direct.Ran == TVerifyMode::Read) {
            const double reads = std::ceil(kImageBytes / kReadBlock);
            const double verifyLimitMs = (kImageBytes + reads * (12.0 + 6.0)) * 10.0 / bitPerMs;
            const double payloadMs = kImageBytes * 10.0 / bitPerMs;
            std::printf(" %9.1f %11.1f %7.1f%% %7.1f%% |", verifyLimitMs, direct.VerifyMs,
                        100.0 * verifyLimitMs / direct.VerifyMs, 100.0 * payloadMs / direct.VerifyMs);
            if (verify != TVerifyMode::Read)
                std::printf(" (read after line errors) |");
        } else if (verify == TVerifyMode::Sum) {
            // One command byte out, 4 + 3 bytes back.
            const double verifyLimitMs = 8.0 * 10.0 / bitPerMs;
            std::printf(" %9.2f %11.2f %7.1f%% %8s |", verifyLimitMs, direct.VerifyMs, 100.0 * verifyLimitMs / direct.VerifyMs, "");
        } else {
            std::printf(" %9s %11s %8s %8s |", "", "", "", "");
        }
        std::printf(" %.1f\n", direct.SwitchMs);
        if (!direct.Repaired.empty()) {
            // Each repaired block: its erase, its pages' frames and acknowledgements, H'48, the
            // end of the erasure, H'43 and the end frame, then one read of its bytes.
            double repairLimitMs = 0;
            // The same pages' share of this write's own programming and read-back, plus the erase.
            double ownMs = 0;
            for (const TEraseBlock& block : direct.Repaired) {
                const double bytes = double(block.End) - block.Start + 1;
                const double blockPages = std::min(bytes, kImageBytes - block.Start) / unit;
                ownMs += eraseTimeMs + direct.ProgrammingMs * blockPages / pages + direct.VerifyMs * blockPages * unit / kImageBytes;
                const double wire = blockPages * (unit + 7.0) + 7.0 + 1.0 + 4.0 + 1.0 + 4.0 + 1.0 + 1.0 + 7.0 +
                                    std::ceil(blockPages * unit / kReadBlock) * 18.0 + blockPages * unit;
                repairLimitMs += eraseTimeMs + wire * 10.0 / bitPerMs;
            }
            std::printf("%8s repair of %zu block(s): limit %.1f ms, measured %.1f ms, ratio %.1f%%; "
                        "%.2f times the erase and its pages' share of this write (%.1f ms)\n",
                        qPrintable(rate), direct.Repaired.size(), repairLimitMs, direct.RepairMs,
                        100.0 * repairLimitMs / direct.RepairMs, direct.RepairMs / ownMs, ownMs);
        }
        if (!network)
            continue;
        TResult remote;
        if (!writeOnce(rate, true, remote))
            return 1;
        std::printf("%8s through ser2net: programming %.1f ms, %.3f of direct; verify %.1f ms, %.3f of direct; "
                    "rate switch %.1f ms (direct %.1f ms)\n",
                    qPrintable(rate), remote.ProgrammingMs, direct.ProgrammingMs / remote.ProgrammingMs, remote.VerifyMs,
                    remote.VerifyMs > 0 ? direct.VerifyMs / remote.VerifyMs : 0.0, remote.SwitchMs, direct.SwitchMs);
    }
    if (std::any_of(rates.begin(), rates.end(), checkOff))
        std::printf("* the board's rate check off: its boot program would refuse the rate (error 4 %% or more)\n");
    return 0;
}
