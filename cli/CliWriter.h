#pragma once
// The write engine's view on a terminal: log lines on standard output, a progress bar on
// standard error when it is a terminal.

#include "cli/LineControl.h"
#include "writer/FlashWriter.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

enum class TCliOutput { Lines, Quiet, Json };

class TCliWriter : public TFlashWriter {
public:
    TCliWriter(TWriteState& state, TCliOutput output);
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

    // The text of the last log line, for the exit status; also printed by --quiet.
    const QString& LastLine() const { return lastText_; }
    // Prints the last line when only that is wanted.
    void Finish();

    // The DTR/RTS sequences of --before and --after; none by default.
    TLineSequence Before;
    TLineSequence After;
    bool BeforeMatching() override;
    void WriteSequenceEnded() override;

private:
    void Print(const QString& stamp, const QString& text);
    bool RunSequence(const TLineSequence& sequence);
    void DrawProgress(int position);
    void EraseProgress();

    TCliOutput output_;
    bool progressBar_ = false;
    bool progressShown_ = false;
    int progressMax_ = 1000;
    QString lastStamp_;
    QString lastText_;
    QElapsedTimer pageClock_;
    qint64 totalBytes_ = 0;
    qint64 bytesDone_ = 0;
};
