// What a production line adds before each board's port opens: merging a boot loader and an
// application (256 KiB each) into one image, taking a serial number from the counter under its
// lock, patching it in, hashing the 512 KiB flash for the record, and appending the record.
// The budget is 50 ms for the merge and the patch, against a write that takes half a minute.
//
//     pelwin-merge-bench [RUNS]        (default 30)

#include "bench/BenchSupport.h"
#include "production/CounterFile.h"
#include "production/RecordFile.h"
#include "writer/SerialPatch.h"
#include "writer/SetTargetModel.h"
#include "writer/Verify.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct TFigures {
    double Min = 0;
    double Median = 0;
    double Max = 0;
};

TFigures Measure(int runs, const std::function<bool()>& step)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!step())
            return {-1, -1, -1};
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2], ms.back()};
}

void Print(const char* what, const TFigures& f, double budgetMs)
{
    std::printf("%-44s %8.2f %8.2f %8.2f %9.0f %8.2f\n", what, f.Min, f.Median, f.Max, budgetMs, f.Median / budgetMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    QTemporaryDir dir;
    const QStringList paths = WriteSplitBenchImage(dir.path());
    if (!dir.isValid() || paths.size() != 2) {
        std::fprintf(stderr, "pelwin-merge-bench: cannot write the files\n");
        return 1;
    }
    const TProgramFiles files{{paths[0], std::nullopt}, {paths[1], 0x40000}};
    QString error;
    const std::optional<TSerialPlacement> placement = ParseSerialPlacement(QString::fromLatin1(kSplitBenchSerial), &error);
    auto state = std::make_unique<TWriteState>();
    state->CpuDb = std::make_unique<TCpuDb>();
    SetTargetModel(*state, 2);  // VR-71C, 512 KiB
    state->PageShift = 7;
    const TLogSink quiet = [](const QString&) {};
    const QString counter = dir.filePath(QStringLiteral("counter"));
    const QString record = dir.filePath(QStringLiteral("records.jsonl"));
    std::uint64_t number = 0;

    std::printf("%d runs each, milliseconds                     %8s %8s %8s %9s %8s\n", runs, "min", "median", "max", "budget", "share");
    TProgramLoad load;
    Print("merge 256 KiB S-records + 256 KiB binary", Measure(runs, [&] {
              return LoadProgramFiles(*state, files, quiet, &load) == 4096;
          }), 50);
    Print("merge, patch a number, hash 512 KiB", Measure(runs, [&] {
              if (LoadProgramFiles(*state, files, quiet, &load) != 4096 || !SerialPlacementError(*state, *placement, load).isEmpty())
                  return false;
              PatchSerial(*state, *placement, ++number);
              return ImageSha256(*state).size() == 64;
          }), 50);
    // Disk-bound: the counter's new value reaches the disk before the number is given out.
    Print("take a number from the counter", Measure(runs, [&] { return TakeSerialNumber(counter, 1, {}, &error).has_value(); }), 50);
    Print("all of it: merge, take, patch, hash", Measure(runs, [&] {
              if (LoadProgramFiles(*state, files, quiet, &load) != 4096)
                  return false;
              const std::optional<std::uint64_t> taken = TakeSerialNumber(counter, 1, {}, &error);
              if (!taken || !SerialPlacementError(*state, *placement, load).isEmpty())
                  return false;
              PatchSerial(*state, *placement, *taken);
              return ImageSha256(*state).size() == 64;
          }), 50);
    const QJsonObject line{{QStringLiteral("result"), QStringLiteral("complete")},
                           {QStringLiteral("imageSha256"), ImageSha256(*state)},
                           {QStringLiteral("serial"), static_cast<qint64>(number)}};
    Print("append a record line", Measure(runs, [&] { return AppendRecord(record, line, &error); }), 50);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "pelwin-merge-bench: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
