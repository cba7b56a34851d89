#pragma once
// The write engine's view on a terminal: log lines on standard output, a progress bar on
// standard error when it is a terminal.

#include "cli/BoardResult.h"
#include "cli/LineControl.h"
#include "writer/FlashWriter.h"

class TBoardLog;

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

enum class TCliOutput { Lines, Quiet, Json };

// The pieces of a progress line on a terminal, shared by the single write and a gang's boards:
// "[#####.....]" with `width` cells filled to position/maximum, and "m:ss left".
QString ProgressBarText(int position, int maximum, int width);
QString TimeLeftText(qint64 seconds);

class TCliWriter : public TFlashWriter {
    Q_DECLARE_TR_FUNCTIONS(TCliWriter)

public:
    // `port` names the board in JSON objects.
    TCliWriter(TWriteState& state, TCliOutput output, QString port = {});
    ~TCliWriter() override;

    void LogAdd(const QString& s) override;
    void ShowMsg(const QString& mes) override;
    void SetProgressMax(int maximum) override;
    void SetProgressPosition(int position) override;
    void SetStatusPanel1(const QString& text) override;
    QString SpeedItemText(int index) override;
    bool OpenDialog2Execute(QString& fileName) override;
    void SetWriteControlsEnabled(bool enabled) override;
    void ClearTargetFileEdit() override;
    void PagesPlanned(std::uint32_t pageSize, std::span<const std::uint32_t> pages) override;

    // The text of the last log line, for the exit status; also printed by --quiet.
    const QString& LastLine() const { return lastText_; }
    // Prints the last line when only that is wanted.
    void Finish();

    // Every log line also goes to `log` (not owned; null for none).
    void SetBoardLog(TBoardLog* log) { boardLog_ = log; }
    // For a gang's parent: progress objects {"port", "progress", "bytes", "total", "left"} among
    // the JSON lines, a few a second.
    void SetProgressObjects(bool on) { progressObjects_ = on; }
    // What the write came to, once it has ended: `raised` when the sequence ended with an
    // exception, `seconds` its duration.
    TBoardResult Result(bool raised, double seconds) const;
    // Pages the board acknowledged, and their bytes.
    int PagesDone() const { return pagesDone_; }
    qint64 BytesDone() const { return bytesDone_; }
    using TFlashWriter::BeforeMatching;
    using TFlashWriter::WriteSequenceEnded;

protected:
    void MonitorLine(const QString& text, const QDateTime& time) override;

private:
    // A line as the output wants it; in JSON its text under `key`.
    void Print(const QString& stamp, const QString& text, const QString& key = QStringLiteral("text"));
    void DrawProgress(int position);
    void EraseProgress();
    void ReportProgress(int position);
    qint64 SecondsLeft() const;

    TCliOutput output_;
    QString port_;
    TBoardLog* boardLog_ = nullptr;
    bool progressObjects_ = false;
    QElapsedTimer reportClock_;
    int pagesDone_ = 0;
    bool progressBar_ = false;
    bool progressShown_ = false;
    int progressMax_ = 1000;
    QString lastStamp_;
    QString lastText_;
    QElapsedTimer pageClock_;
    qint64 totalBytes_ = 0;
    qint64 bytesDone_ = 0;
};
