#pragma once
// What a gang shows while its boards are written and when they are done: on a terminal one
// progress line per board redrawn in place, otherwise every log line prefixed with its board;
// each board's log file; the JSON objects passed on; the summary table. It knows nothing of the
// processes that write the boards.

#include "cli/BoardLog.h"
#include "cli/BoardResult.h"
#include "cli/CliWriter.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <optional>
#include <vector>

// Columns a text takes on a terminal, the wide forms (Japanese among them) taking two.
int DisplayWidth(const QString& text);
// `text` filled with blanks to `columns` columns.
QString PadRight(const QString& text, int columns);

// One board as the display knows it.
struct TGangBoard {
    QString Port;      // its label: the port as the user named it, or sim<k>
    TBoardLog Log;
    QString LastText;  // its latest log line
    int Progress = 0;  // per mille
    qint64 Bytes = 0;
    qint64 Total = 0;
    qint64 Left = -1;  // seconds, -1 while unknown
    int Pages = 0;
    std::optional<TBoardResult> Result;
};

class TGangDisplay {
public:
    explicit TGangDisplay(TCliOutput output);

    // Made once and never resized: the gang's handlers hold references to its boards.
    std::vector<TGangBoard> Boards;

    // A log line of a board's (also logged to its file).
    void AddLine(TGangBoard& board, const QString& time, const QString& text);
    // A line the board's program sent: shown and logged as the board's lines are, and never
    // taken for its latest line.
    void AddReceived(TGangBoard& board, const QString& time, const QString& text);
    // A log line the gang itself says for a board (its end without a result, a bad file): as a
    // JSON object too where the output is JSON.
    void Say(TGangBoard& board, const QString& text);
    // One object of a child's JSON output, passed on as it came.
    void EmitJsonLine(const QByteArray& line);
    // What a child wrote to its standard error, each line prefixed with its board.
    void AddErrors(const TGangBoard& board, const QByteArray& text);
    void Changed() { dirty_ = true; }

    // Redraws the progress lines if anything changed since the last time.
    void Refresh();
    // The progress lines are taken away for good (the run is over).
    void Close();
    // The result objects (with JSON) and the summary table.
    void Finish();

private:
    void DrawBlock();
    void EraseBlock();
    void PrintSummary(FILE* stream);

    TCliOutput output_;
    bool block_ = false;
    bool lines_ = false;
    bool dirty_ = false;
    int drawn_ = 0;
};
