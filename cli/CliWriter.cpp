
/*
 * Shows the write engine's run on standard output and standard error and keeps what the final
 * report needs. The engine calls in through the overridden methods: log lines and received lines
 * go to the board log and through Print, while SetProgressPosition feeds both the terminal bar and
 * the JSON progress objects. The bar shares the terminal with the text, so Print and ShowMsg erase
 * it before they write. Finish and Result belong to the end of the run, when the last line and
 * LastRun hold the outcome.
 */
#include "cli/CliWriter.h"
#include "cli/BoardLog.h"
#include "cli/BoardResult.h"
#include "cli/Console.h"
#include "catalogue/ModelMatch.h"
#include "common/common.h"
#include "serial/CommX.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

void WriteOut(FILE* stream, const QString& text) { WriteText(stream, text.toUtf8()); }

} // namespace

TCliWriter::TCliWriter(TWriteState& state, TCliOutput output, QString port)
    : TFlashWriter(state), output_(output), port_(std::move(port)), progressBar_(IsTerminal(stderr))
{
}

TCliWriter::~TCliWriter() { EraseProgress(); }

void TCliWriter::LogAdd(const QString& s)
{
    const QString stamp = TimeStamp();
    // Stamp and text are kept even in quiet mode, because Finish prints the last line and Result
    // reports it.
    lastStamp_ = stamp;
    lastText_ = s;
    if (boardLog_)
        boardLog_->Add(stamp + s);
    if (output_ != TCliOutput::Quiet)
        Print(stamp, s);
}

void TCliWriter::Print(const QString& stamp, const QString& text, const QString& key)
{
    EraseProgress();
    if (output_ == TCliOutput::Json) {
        QJsonObject line;
        line[QStringLiteral("port")] = port_;
        // Cuts the bare time out of the stamp: "[08:15:30] " gives the eight characters after the
        // bracket, "08:15:30".
        line[QStringLiteral("time")] = stamp.mid(1, 8);
        line[key] = text;
        WriteText(stdout, JsonLine(line));
    } else {
        WriteOut(stdout, stamp + text + QLatin1Char('\n'));
    }
    // A standard output that goes to a pipe is buffered in blocks; without the flush the reader
    // would get the lines late.
    std::fflush(stdout);
}

void TCliWriter::Finish()
{
    EraseProgress();
    if (output_ == TCliOutput::Quiet && !lastStamp_.isEmpty()) {
        output_ = TCliOutput::Lines;
        Print(lastStamp_, lastText_);
        output_ = TCliOutput::Quiet;
    }
}

// Leaves the tool version, operator and station empty for StampRecord, and sets no record id. A
// raised exception makes the board failed whatever the run's own state says.
TBoardResult TCliWriter::Result(bool raised, double seconds) const
{
    TBoardResult result;
    result.Port = port_;
    // The engine decides completion: the end frame acknowledged and the chosen check passed.
    const TRunResult& run = LastRun();
    result.Complete = !raised && run.Succeeded();
    result.Last = lastText_;
    result.File = State.TargetFileName;
    result.Bytes = static_cast<qint64>(run.BytesWritten);
    result.Pages = run.PagesWritten;
    result.OutsideSkipped = run.OutsideSkipped;
    result.Seconds = seconds;
    result.BitRate = State.BitRate;
    result.Model = ModelDisplayText(run.ModelRow);
    result.Tries = run.Tries;
    result.Interrupted = run.Interrupted;
    if (run.Kind == TRunResult::TKind::Write && run.VerifyMode != TVerifyMode::None &&
        run.Verify != TRunResult::TVerify::NotRun) {
        const QString outcome = run.Verify == TRunResult::TVerify::Passed   ? QStringLiteral("passed")
                                : run.Verify == TRunResult::TVerify::Failed ? QStringLiteral("failed")
                                                                            : QStringLiteral("skipped");
        result.Verify = QJsonObject{{QStringLiteral("mode"), VerifyModeName(run.VerifyMode)},
                                    {QStringLiteral("asked"), VerifyModeName(run.VerifyAsked)},
                                    {QStringLiteral("result"), outcome}};
        if (!run.Repaired.empty()) {
            QJsonArray repaired;
            for (const int block : run.Repaired)
                repaired.append(block);
            result.Verify[QStringLiteral("repaired")] = repaired;
        }
    }
    if (run.Monitor) {
        TBoardResult::TMonitor monitor;
        monitor.Rate = run.Monitor->Rate;
        monitor.Lines = run.Monitor->Lines;
        // Left unset without an expected line, so that the JSON shows null and not a false that
        // would read as a missed match.
        if (run.Monitor->Expecting)
            monitor.Matched = run.Monitor->Matched;
        result.Monitor = monitor;
    }
    result.ImageSha256 = run.ImageSha256;
    result.Files = run.Files;
    result.Serial = run.Serial;
    result.Started = run.Started;
    result.Ended = run.Ended;
    return result;
}

void TCliWriter::MonitorLine(const QString& text, const QDateTime& time)
{
    const QString stamp = time.toString(QStringLiteral("[HH:mm:ss] "));
    if (boardLog_)
        boardLog_->Add(stamp + text);
    // Never the last line: that is the tool's own, which says how the run ended.
    if (output_ != TCliOutput::Quiet)
        Print(stamp, text, QStringLiteral("received"));
}

void TCliWriter::ShowMsg(const QString& mes)
{
    EraseProgress();
    WriteOut(stderr, QStringLiteral("pelwin-cli: ") + mes + QLatin1Char('\n'));
}

// progressMax_ is used as a divisor and must stay above 0, hence 1000 for a zero or negative
// maximum.
void TCliWriter::SetProgressMax(int maximum) { progressMax_ = maximum > 0 ? maximum : 1000; }

void TCliWriter::PagesPlanned(std::uint32_t pageSize, std::span<const std::uint32_t> pages)
{
    // The bytes to send are the pages of the loaded image, counted as the board acknowledges
    // them.
    totalBytes_ = static_cast<qint64>(pageSize) * static_cast<qint64>(pages.size());
    // Started here so that SecondsLeft measures the time since the pages were planned and not what
    // went before.
    pageClock_.start();
}

void TCliWriter::SetProgressPosition(int position)
{
    // The counters come first, since both calls below read them. The minimum keeps the count from
    // passing the planned total.
    pagesDone_ = LastRun().PagesWritten;
    bytesDone_ = std::min<qint64>(static_cast<qint64>(LastRun().BytesWritten), totalBytes_);
    DrawProgress(position);
    ReportProgress(position);
}

// Extends the average pace so far: 16384 of 65536 bytes after 4000 ms leave 4000 * 49152 / 16384 /
// 1000 = 12 seconds. Multiplying first keeps the precision of the integer division. Before the
// first byte and after the last it returns -1, for no estimate.
qint64 TCliWriter::SecondsLeft() const
{
    if (bytesDone_ <= 0 || bytesDone_ >= totalBytes_)
        return -1;
    return pageClock_.elapsed() * (totalBytes_ - bytesDone_) / bytesDone_ / 1000;
}

void TCliWriter::ReportProgress(int position)
{
    // A page takes a few milliseconds: reporting each would make the parent's work grow with
    // the boards' speed for nothing a person can see.
    constexpr qint64 kIntervalMs = 200;
    // The first report finds no running clock and goes out at once; one at the maximum ignores the
    // interval, so the reader sees the end.
    if (!progressObjects_ || (reportClock_.isValid() && !reportClock_.hasExpired(kIntervalMs) && position < progressMax_))
        return;
    reportClock_.start();
    QJsonObject progress;
    progress[QStringLiteral("port")] = port_;
    progress[QStringLiteral("progress")] = position * 1000 / progressMax_;
    progress[QStringLiteral("bytes")] = bytesDone_;
    progress[QStringLiteral("pages")] = pagesDone_;
    progress[QStringLiteral("total")] = totalBytes_;
    progress[QStringLiteral("left")] = SecondsLeft();
    WriteText(stdout, JsonLine(progress));
    std::fflush(stdout);
}

QString ProgressBarText(int position, int maximum, int width)
{
    // Rounds down: 128 of 512 at width 30 is 7.5, so 7 cells are filled. The clamp keeps both cell
    // counts from going negative when position is out of range.
    const int filled = std::clamp(position * width / std::max(maximum, 1), 0, width);
    return QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.')) + QLatin1Char(']');
}

QString TimeLeftText(qint64 seconds)
{
    return QStringLiteral("%1:%2 left").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void TCliWriter::DrawProgress(int position)
{
    if (!progressBar_ || output_ == TCliOutput::Json)
        return;
    QString line = QLatin1Char('\r') + ProgressBarText(position, progressMax_, 30) +
                   QStringLiteral(" %1%").arg(position * 100 / progressMax_, 3);
    if (totalBytes_ > 0) {
        line += QStringLiteral("  %1/%2 bytes").arg(bytesDone_).arg(totalBytes_);
        if (const qint64 left = SecondsLeft(); left >= 0)
            line += QStringLiteral("  ") + TimeLeftText(left);
    }
    // Clears to the end of the line, where a longer earlier text would otherwise leave its tail.
    WriteOut(stderr, line + QStringLiteral("\x1b[K"));
    std::fflush(stderr);
    progressShown_ = true;
}

void TCliWriter::EraseProgress()
{
    // Without a bar on screen no control codes are written, which keeps them out of a redirected
    // standard error.
    if (!progressShown_)
        return;
    WriteOut(stderr, QStringLiteral("\r\x1b[K"));
    std::fflush(stderr);
    progressShown_ = false;
}

void TCliWriter::SetStatusPanel1(const QString&) {}

QString TCliWriter::SpeedItemText(int index)
{
    const QStringList items = SpeedListItems();
    return index >= 0 && index < items.size() ? items[index] : QString();
}

// The file is always given on the command line; there is no dialog to ask.
bool TCliWriter::OpenDialog2Execute(QString&) { return false; }

void TCliWriter::SetWriteControlsEnabled(bool) {}

void TCliWriter::ClearTargetFileEdit() {}
