// Endurance run: back-to-back writes through the engine against the simulated board, each
// with a fault (or none) drawn at random, checking that every write ends with the line its
// fault must give and that the process holds no more descriptors, threads or memory at the
// end than after its first write.
//
//     pelwin-soak [WRITES] [--seed N]        (default 300 writes, a random seed)
//
// Exit status 0 when every write ended as expected and nothing grew, 1 otherwise, 2 for bad
// arguments or a board that could not start.

#include "serial/CommX.h"
#include "bench/BenchSupport.h"
#include "sim/SimBoard.h"
#include "writer/FlashWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A fault of the board, the line the write must end with (its beginning), and how often it
// is drawn: the faults that wait out a 3 s receive time-out are drawn less often.
struct TSoakFault {
    const char* Name;
    void (*Apply)(TSimOptions&);
    const char16_t* LastLine;
    int Weight;
    TVerifyMode Verify = TVerifyMode::Sum;
};

const TSoakFault kFaults[] = {
    {"none", [](TSimOptions&) {}, u"ベリファイ完了(サム ", 12},
    {"silent-matching", [](TSimOptions& o) { o.Faults.Silent.insert(0x00); }, u"ビットレート合わせ込み失敗", 2},
    {"wrong-generation", [](TSimOptions& o) { o.Device = QStringLiteral("CPU3048"); }, u"ビットレート合わせ込み失敗", 2},
    {"other-device", [](TSimOptions& o) { o.ModelRow = 1; }, u"デバイス確認失敗(HD64F2378", 2},
    {"device-inquiry-checksum", [](TSimOptions& o) { o.Faults.BadChecksum.insert(0x20); }, u"デバイス確認失敗: チェックサムエラー", 2},
    {"device-inquiry-response", [](TSimOptions& o) { o.Faults.WrongResponse.insert(0x20); }, u"サポートデバイス問い合わせ失敗: 返答エラー", 2},
    {"device-code", [](TSimOptions& o) { o.Faults.DeviceSelectError = 0x21; }, u"デバイス選択失敗 - デバイスコードエラー", 2},
    {"device-checksum", [](TSimOptions& o) { o.Faults.DeviceSelectError = 0x11; }, u"デバイス選択失敗 - チェックサムエラー", 2},
    {"clock-mode", [](TSimOptions& o) { o.Faults.ClockSelectError = 0x22; }, u"クロックモード選択失敗 - クロックモードエラー", 2},
    {"clock-checksum", [](TSimOptions& o) { o.Faults.ClockSelectError = 0x11; }, u"クロックモード選択失敗 - チェックサムエラー", 2},
    {"clock-inquiry-checksum", [](TSimOptions& o) { o.Faults.BadChecksum.insert(0x21); }, u"クロックモード問い合わせ失敗: チェックサムエラー", 2},
    {"clock-inquiry-response", [](TSimOptions& o) { o.Faults.WrongResponse.insert(0x21); }, u"クロックモード問い合わせ失敗: 返答エラー", 2},
    {"ratio-inquiry-response", [](TSimOptions& o) { o.Faults.WrongResponse.insert(0x22); }, u"逓倍比問い合わせ失敗: 返答エラー", 2},
    {"ratio-inquiry-checksum", [](TSimOptions& o) { o.Faults.BadChecksum.insert(0x22); }, u"逓倍比問い合わせ失敗: チェックサムエラー", 2},
    {"freq-inquiry-checksum", [](TSimOptions& o) { o.Faults.BadChecksum.insert(0x23); }, u"動作周波数問い合わせ失敗: チェックサムエラー", 2},
    {"freq-inquiry-response", [](TSimOptions& o) { o.Faults.WrongResponse.insert(0x23); }, u"動作周波数問い合わせ失敗: 返答エラー", 2},
    {"bit-rate-24", [](TSimOptions& o) { o.Faults.BitRateError = 0x24; }, u"新ビットレート設定失敗 - ビットレート選択不可エラー", 2},
    {"bit-rate-25", [](TSimOptions& o) { o.Faults.BitRateError = 0x25; }, u"新ビットレート設定失敗 - 入力周波数エラー", 2},
    {"bit-rate-26", [](TSimOptions& o) { o.Faults.BitRateError = 0x26; }, u"新ビットレート設定失敗 - 逓倍比エラー", 2},
    {"bit-rate-27", [](TSimOptions& o) { o.Faults.BitRateError = 0x27; }, u"新ビットレート設定失敗 - 動作周波数エラー", 2},
    {"bit-rate-checksum", [](TSimOptions& o) { o.Faults.BitRateError = 0x11; }, u"新ビットレート設定失敗 - チェックサムエラー", 2},
    {"no-confirmation", [](TSimOptions& o) { o.Faults.Silent.insert(0x06); }, u"新ビットレート応答NG", 2},
    {"unit-inquiry-response", [](TSimOptions& o) { o.Faults.WrongResponse.insert(0x27); }, u"書き込みサイズ問い合わせ失敗: 応答エラー", 2},
    {"unit-inquiry-checksum", [](TSimOptions& o) { o.Faults.BadChecksum.insert(0x27); }, u"書き込みサイズ問い合わせ失敗: チェックサムエラー", 2},
    {"user-mat-response", [](TSimOptions& o) { o.Faults.WrongResponse.insert(0x25); }, u"ユーザマット情報問い合わせ失敗: 応答エラー", 2},
    {"user-mat-checksum", [](TSimOptions& o) { o.Faults.BadChecksum.insert(0x25); }, u"ユーザマット情報問い合わせ失敗: チェックサムエラー", 2},
    {"unsupported-unit", [](TSimOptions& o) { o.UnitSize = 96; }, u"書き込みサイズが未対応です(96)", 2},
    {"no-transition", [](TSimOptions& o) { o.Faults.Silent.insert(0x40); }, u"書き込み消去ステータス遷移NG", 1},
    {"no-user-mat", [](TSimOptions& o) { o.Faults.Silent.insert(0x43); }, u"ユーザマット書き込み選択NG", 1},
    {"page-checksum", [](TSimOptions& o) { o.Faults.PageErrors[0x100] = 0x11; }, u"書き込み失敗[00000100] - チェックサムエラー", 2},
    {"page-address", [](TSimOptions& o) { o.Faults.PageErrors[0x100] = 0x2A; }, u"書き込み失敗[00000100] - アドレスエラー", 2},
    {"page-address-28", [](TSimOptions& o) { o.Faults.PageErrors[0x100] = 0x28; }, u"書き込み失敗[00000100] - アドレスエラー", 1},
    {"page-programming", [](TSimOptions& o) { o.Faults.PageErrors[0x100] = 0x53; }, u"書き込み失敗[00000100] - 書き込みエラー", 2},
    {"page-silent", [](TSimOptions& o) { o.Faults.Silent.insert(0x50); }, u"書き込み失敗 - 応答タイムアウト", 1},
    {"no-end-answer", [](TSimOptions& o) { o.Faults.NoEndAnswer = true; }, u"書き込み開始", 2},
    {"extra-zeros", [](TSimOptions& o) { o.Faults.ExtraZeros = 8; }, u"ベリファイ完了(サム ", 2},
    {"noise-before-zero", [](TSimOptions& o) { o.Faults.NoiseBytes = 5; }, u"ベリファイ完了(サム ", 2},
    {"wrong-rate-plus-100", [](TSimOptions& o) { o.WrongRatePct = 100; }, u"ビットレート合わせ込み失敗", 2},
    {"wrong-rate-minus-50", [](TSimOptions& o) { o.WrongRatePct = -50; }, u"ビットレート合わせ込み失敗", 2},
    // The tool drains the line until it falls quiet, so babble shorter than its limit only
    // delays the write.
    {"babble-300ms", [](TSimOptions& o) { o.BabbleMs = 300; }, u"ベリファイ完了(サム ", 2},
    // The checks after the end frame, in each mode.
    {"verify-none", [](TSimOptions&) {}, u"書き込み完了(soak.mot)", 2, TVerifyMode::None},
    {"verify-read", [](TSimOptions&) {}, u"ベリファイ完了(", 2, TVerifyMode::Read},
    {"weak-cell-sum", [](TSimOptions& o) { o.Faults.WeakCell = 0x40001; }, u"ベリファイ失敗 - サム不一致(", 2},
    {"weak-cell-read", [](TSimOptions& o) { o.Faults.WeakCell = 0x7FFFF; }, u"ベリファイ失敗[0007FFFF] - ", 2, TVerifyMode::Read},
    {"sum-silent", [](TSimOptions& o) { o.Faults.Silent.insert(0x4B); }, u"ベリファイ失敗 - 応答タイムアウト", 1},
    {"read-error", [](TSimOptions& o) { o.Faults.ReadError = 0x2B; }, u"ベリファイ失敗 - 読み出しエラー(2B)", 2, TVerifyMode::Read},
    {"sum-command-error", [](TSimOptions& o) { o.Faults.CommandError.insert(0x4B); }, u"ベリファイ失敗 - コマンドエラー(4B)", 2},
    {"hang-up", [](TSimOptions& o) { o.HangupAfterPages = 2; }, u"通信ポートが切断されました(COM", 2},
};

constexpr int kModelRow = 0;
constexpr int kSpeedIndex = 8;  // 250000 bit/s
constexpr long kMemoryBoundKiB = 8 * 1024;
#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer holds freed memory back in its quarantine, so resident memory grows
// without a leak; its leak check at exit stands in for the bound.
constexpr bool kCheckMemory = false;
#else
constexpr bool kCheckMemory = true;
#endif

class TSoakWriter : public TLogOnlyWriter {
public:
    using TLogOnlyWriter::TLogOnlyWriter;
    void LogAdd(const QString& s) override { Lines << s; }

    QStringList Lines;
};

// The failing step's line ends the log; only the device line that the sequence adds after a
// failed device inquiry may follow it.
bool EndsWith(const QStringList& lines, const QString& expected)
{
    const auto at = std::find_if(lines.crbegin(), lines.crend(), [&](const QString& l) { return l.startsWith(expected); });
    return at != lines.crend() && std::all_of(lines.crbegin(), at, [](const QString& l) {
               return l.startsWith(QStringLiteral("デバイス確認失敗("));
           });
}

struct TResources {
    long Descriptors = 0;
    long Threads = 0;
    long RssKiB = 0;
};

long CountEntries(const char* folder)
{
    std::error_code error;
    long n = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++n;
    return n;
}

TResources Measure()
{
    TResources r;
    r.Descriptors = CountEntries("/proc/self/fd") - 1;  // less the one the count itself holds open
    r.Threads = CountEntries("/proc/self/task");
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            r.RssKiB = std::stol(line.substr(6));
    return r;
}

// A few pages at the start, one in the middle and the last of a 512 KiB flash.
QString WriteImage(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("soak.mot"));
    const auto byteAt = [](std::uint32_t address) { return static_cast<std::uint8_t>(address * 7 + 1); };
    const bool written = WriteBenchImage(path, 0, 0x400, 16, byteAt) &&
                         WriteBenchImage(path, 0x40000, 0x40010, 16, byteAt, true) &&
                         WriteBenchImage(path, 0x7FFF0, 0x80000, 16, byteAt, true);
    return written ? path : QString();
}

struct TTally {
    int Writes = 0;
    int Expected = 0;
    double LongestSeconds = 0;
};

struct TArguments {
    int Writes = 300;
    std::uint32_t Seed = 0;
    bool SeedGiven = false;
};

bool ParseArguments(const QStringList& args, TArguments& out)
{
    for (int i = 1; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QStringLiteral("--seed") && i + 1 < args.size()) {
            out.Seed = args[++i].toUInt(&ok);
            out.SeedGiven = true;
        } else {
            out.Writes = args[i].toInt(&ok);
            ok = ok && out.Writes > 0;
        }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TArguments arguments;
    if (!ParseArguments(app.arguments(), arguments)) {
        std::fprintf(stderr, "usage: pelwin-soak [WRITES] [--seed N]\n");
        return 2;
    }
    if (!arguments.SeedGiven)
        arguments.Seed = std::random_device{}();

    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    const QString image = WriteImage(dir);
    auto state = std::make_unique<TWriteState>();
    state->CpuDb = std::make_unique<TCpuDb>();
    state->ComSpeedIndex = kSpeedIndex;
    TSoakWriter writer(*state);

    // One write: a fresh board with the fault, the engine as the window keeps it.
    const auto write = [&](const TSoakFault& fault, TTally& tally) -> bool {
        TSimOptions options;
        options.ModelRow = kModelRow;
        options.RegisterComName = true;
        fault.Apply(options);
        TSimBoard board(options);
        QString error;
        if (!board.Start(&error)) {
            std::fprintf(stderr, "pelwin-soak: the board did not start: %s\n", qPrintable(error));
            return false;
        }
        state->ComPortName = board.ComName();
        writer.Lines.clear();
        state->VerifyMode = fault.Verify;
        QElapsedTimer clock;
        clock.start();
        try {
            writer.SetTargetModel(kModelRow);
            writer.Cpu_WriteFlashSeq(1, image);
        } catch (const ECommError& e) {
            writer.Lines << QStringLiteral("ECommError: ") + e.Message();
        } catch (const std::exception& e) {
            writer.Lines << QStringLiteral("exception: ") + QString::fromUtf8(e.what());
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        ++tally.Writes;
        tally.LongestSeconds = std::max(tally.LongestSeconds, seconds);
        // The engine's own record of the run agrees with its last line.
        const bool succeeded = writer.LastRun().Completed;
        const bool shouldSucceed = QString::fromUtf16(fault.LastLine).startsWith(fault.Verify == TVerifyMode::None
                                                                                     ? QStringLiteral("書き込み完了(")
                                                                                     : QStringLiteral("ベリファイ完了("));
        if (EndsWith(writer.Lines, QString::fromUtf16(fault.LastLine)) && succeeded == shouldSucceed &&
            state->CommPort == nullptr && !state->Busy) {
            ++tally.Expected;
        } else {
            std::fprintf(stderr, "pelwin-soak: fault %s: the write ended with \"%s\", expected \"%s\"\n", fault.Name,
                         qPrintable(writer.Lines.value(writer.Lines.size() - 1)),
                         qPrintable(QString::fromUtf16(fault.LastLine)));
        }
        return true;
    };

    // The first write loads what stays loaded (the catalogue, the code converter, Qt's file
    // engines), so the baseline is taken after it.
    TTally warmUp;
    if (!write(kFaults[0], warmUp))
        return 2;
    const TResources before = Measure();

    std::vector<TTally> tallies(std::size(kFaults));
    std::vector<int> weights;
    for (const TSoakFault& fault : kFaults)
        weights.push_back(fault.Weight);
    std::mt19937 random(arguments.Seed);
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < arguments.Writes; ++i) {
        const std::size_t k = pick(random);
        if (!write(kFaults[k], tallies[k]))
            return 2;
    }
    const TResources after = Measure();

    int expected = 0;
    std::printf("pelwin-soak: %d writes in %.0f s, seed %u, at %s bit/s\n\n", arguments.Writes, total.elapsed() / 1000.0,
                arguments.Seed, qPrintable(SpeedListItems().value(kSpeedIndex)));
    std::printf("%-26s %7s %9s %10s\n", "fault", "writes", "expected", "longest s");
    for (std::size_t k = 0; k < tallies.size(); ++k) {
        expected += tallies[k].Expected;
        if (tallies[k].Writes > 0)
            std::printf("%-26s %7d %9d %10.2f\n", kFaults[k].Name, tallies[k].Writes, tallies[k].Expected,
                        tallies[k].LongestSeconds);
    }
    std::printf("%-26s %7d %9d\n\n", "all", arguments.Writes, expected);
    std::printf("%-26s %10s %10s\n", "resource", "before", "after");
    std::printf("%-26s %10ld %10ld\n", "open descriptors", before.Descriptors, after.Descriptors);
    std::printf("%-26s %10ld %10ld\n", "threads", before.Threads, after.Threads);
    if (kCheckMemory)
        std::printf("%-26s %10ld %10ld   (bound: +%ld)\n", "memory VmRSS KiB", before.RssKiB, after.RssKiB, kMemoryBoundKiB);
    else
        std::printf("%-26s %10ld %10ld   (not bound under the address sanitizer)\n", "memory VmRSS KiB", before.RssKiB,
                    after.RssKiB);

    const bool clean = expected == arguments.Writes && after.Descriptors == before.Descriptors &&
                       after.Threads == before.Threads && (!kCheckMemory || after.RssKiB - before.RssKiB <= kMemoryBoundKiB);
    std::printf("\n%s\n", clean ? "pelwin-soak: OK" : "pelwin-soak: FAILED");
    return clean ? 0 : 1;
}
