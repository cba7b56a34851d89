// The programming phase of a complete write against the simulated board pacing the line at the
// bit rate, compared with what the line allows: every page frame, its acknowledgement and the
// end command take 10 bit times a byte, and nothing else should add to that. The check after
// the end frame is timed beside it: a read-back moves every programmed byte once more, in
// blocks of 4096 with a 12-byte request and 6 bytes of framing each; a sum check is one exchange.
//
//     pelwin-write-bench [--verify none|sum|read] [RATE ...]
//         (default read, 115200 230400; a rate is any multiple of 100)

#include "bench/BenchSupport.h"
#include "sim/SimBoard.h"
#include "writer/FlashWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

class TBenchWriter : public TLogOnlyWriter {
public:
    using TLogOnlyWriter::TLogOnlyWriter;
    void LogAdd(const QString& s) override
    {
        if (s == QStringLiteral("書き込み開始"))
            clock.start();
        if (s.startsWith(QStringLiteral("書き込み完了(")) || s.startsWith(QStringLiteral("書き込み失敗")))
            programmingMs = clock.nsecsElapsed() / 1e6;
        if (s.startsWith(QStringLiteral("ベリファイ")))
            verifyMs = clock.nsecsElapsed() / 1e6 - programmingMs;
        last = s;
    }

    QElapsedTimer clock;
    double programmingMs = 0;
    double verifyMs = 0;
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
    if (rates.size() >= 2 && rates[0] == QStringLiteral("--verify")) {
        const auto mode = VerifyModeFromName(rates[1]);
        if (!mode) {
            std::fprintf(stderr, "usage: pelwin-write-bench [--verify none|sum|read] [RATE ...]\n");
            return 2;
        }
        verify = *mode;
        rates = rates.mid(2);
    }
    if (rates.isEmpty())
        rates = {QStringLiteral("115200"), QStringLiteral("230400")};

    std::printf("%8s %6s %7s | %-30s | verify %s\n", "", "", "", "programming", qPrintable(VerifyModeName(verify)));
    std::printf("%8s %6s %7s | %9s %11s %8s | %9s %11s %8s %8s\n", "bit/s", "unit", "pages", "limit ms", "measured ms",
                "ratio", "limit ms", "measured ms", "ratio", verify == TVerifyMode::Read ? "payload" : "");
    for (const QString& rate : rates) {
        const std::unique_ptr<TSimBoard> board = StartPacedBoard("pelwin-write-bench");
        if (!board)
            return 1;
        auto state = std::make_unique<TWriteState>();
        state->CpuDb = std::make_unique<TCpuDb>();
        state->ComPortName = board->ComName();
        state->ComSpeedIndex = static_cast<int>(SpeedListItems().indexOf(rate));
        state->VerifyMode = verify;
        if (state->ComSpeedIndex < 0)
            state->CustomBitRate = rate.toInt();  // beyond the list, as pelwin-cli --speed gives it
        TBenchWriter writer(*state);
        writer.SetTargetModel(2);
        writer.Cpu_WriteFlashSeq(1, image);
        if (!writer.LastRun().Completed) {
            std::fprintf(stderr, "pelwin-write-bench: the write at %s bit/s ended with %s\n", qPrintable(rate),
                         qPrintable(writer.last));
            return 1;
        }
        const double bitPerMs = rate.toDouble() / 1000.0;
        const int unit = state->PageSize;
        const int pages = 0x80000 / unit;
        // Host to target: 0x50, address, unit, checksum; target to host: the acknowledgement.
        // Then the end frame and its acknowledgement.
        const double wireBytes = pages * (unit + 6.0 + 1.0) + 6.0 + 1.0;
        const double limitMs = wireBytes * 10.0 / bitPerMs;
        std::printf("%8s %6d %7d | %9.1f %11.1f %7.1f%% |", qPrintable(rate), unit, pages, limitMs, writer.programmingMs,
                    100.0 * limitMs / writer.programmingMs);
        if (verify == TVerifyMode::Read) {
            const double reads = std::ceil(kImageBytes / kReadBlock);
            const double verifyLimitMs = (kImageBytes + reads * (12.0 + 6.0)) * 10.0 / bitPerMs;
            const double payloadMs = kImageBytes * 10.0 / bitPerMs;
            std::printf(" %9.1f %11.1f %7.1f%% %7.1f%%\n", verifyLimitMs, writer.verifyMs,
                        100.0 * verifyLimitMs / writer.verifyMs, 100.0 * payloadMs / writer.verifyMs);
        } else if (verify == TVerifyMode::Sum) {
            // One command byte out, 4 + 3 bytes back.
            const double verifyLimitMs = 8.0 * 10.0 / bitPerMs;
            std::printf(" %9.2f %11.2f %7.1f%%\n", verifyLimitMs, writer.verifyMs, 100.0 * verifyLimitMs / writer.verifyMs);
        } else {
            std::printf("\n");
        }
    }
    return 0;
}
