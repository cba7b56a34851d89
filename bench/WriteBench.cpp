// The programming phase of a complete write against the simulated board pacing the line at the
// bit rate, compared with what the line allows: every page frame, its acknowledgement and the
// end command take 10 bit times a byte, and nothing else should add to that.
//
//     pelwin-write-bench [RATE ...]        (default 115200 230400; any multiple of 100)

#include "bench/BenchSupport.h"
#include "sim/SimBoard.h"
#include "writer/FlashWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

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
        last = s;
    }

    QElapsedTimer clock;
    double programmingMs = 0;
    QString last;
};

// A 512 KiB image with every byte present, so every page of the flash is programmed.
QString WriteFullImage(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("full.mot"));
    const auto byteAt = [](std::uint32_t address) { return static_cast<std::uint8_t>(address * 13 + 7); };
    return WriteBenchImage(path, 0, 0x80000, 32, byteAt) ? path : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    const QString image = WriteFullImage(dir);
    QStringList rates = app.arguments().mid(1);
    if (rates.isEmpty())
        rates = {QStringLiteral("115200"), QStringLiteral("230400")};

    std::printf("%8s %6s %7s %12s %12s %8s\n", "bit/s", "unit", "pages", "limit ms", "measured ms", "ratio");
    for (const QString& rate : rates) {
        TSimOptions options;
        options.ModelRow = 2;
        options.Pace = true;
        options.RegisterComName = true;
        TSimBoard board(options);
        QString error;
        if (!board.Start(&error)) {
            std::fprintf(stderr, "pelwin-write-bench: %s\n", qPrintable(error));
            return 1;
        }
        auto state = std::make_unique<TWriteState>();
        state->CpuDb = std::make_unique<TCpuDb>();
        state->ComPortName = board.ComName();
        state->ComSpeedIndex = static_cast<int>(SpeedListItems().indexOf(rate));
        if (state->ComSpeedIndex < 0)
            state->CustomBitRate = rate.toInt();  // beyond the list, as pelwin-cli --speed gives it
        TBenchWriter writer(*state);
        writer.SetTargetModel(2);
        writer.Cpu_WriteFlashSeq(1, image);
        if (!writer.last.startsWith(QStringLiteral("書き込み完了("))) {
            std::fprintf(stderr, "pelwin-write-bench: the write at %s bit/s ended with %s\n", qPrintable(rate),
                         qPrintable(writer.last));
            return 1;
        }
        const int unit = state->PageSize;
        const int pages = 0x80000 / unit;
        // Host to target: 0x50, address, unit, checksum; target to host: the acknowledgement.
        // Then the end frame and its acknowledgement.
        const double wireBytes = pages * (unit + 6.0 + 1.0) + 6.0 + 1.0;
        const double limitMs = wireBytes * 10.0 * 1000.0 / rate.toDouble();
        std::printf("%8s %6d %7d %12.1f %12.1f %7.1f%%\n", qPrintable(rate), unit, pages, limitMs, writer.programmingMs,
                    100.0 * limitMs / writer.programmingMs);
    }
    return 0;
}
