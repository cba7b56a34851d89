#pragma once
// What one board's write came to, as the single write prints it and a gang gathers it from its
// child processes: one JSON object per board, for scripts on a production line.

#include <QJsonObject>
#include <QString>

#include <optional>

struct TBoardResult {
    QString Port;      // the port as the user named it, or "sim<k>" for a simulated board
    bool Complete = false;
    QString Last;      // the text of the board's last log line
    QString File;      // absolute path of the file written
    qint64 Bytes = 0;  // programmed: Pages times the programming unit
    int Pages = 0;     // pages the board acknowledged
    double Seconds = 0;
    int BitRate = 0;   // the rate of the write; 0 when none was chosen
    QString Model;     // display text of the model written with; empty when none was decided
    // The check after programming, {"mode", "result"}; empty where none ran or was skipped.
    QJsonObject Verify;
    int Tries = 0;             // how many times the board was written; 0 when it never was
    bool Interrupted = false;  // stopped by Ctrl+C or a termination request
    // The board's program, where it was watched.
    struct TMonitor {
        int Rate = 0;
        qint64 Lines = 0;
        std::optional<bool> Matched;  // none when no line was expected
    };
    std::optional<TMonitor> Monitor;
};

// {"port", "result": "complete"|"failed", "last", "file", "bytes", "pages", "seconds",
//  "bitrate", "model", "tries"} plus "interrupted": true for a run that was stopped, "verify":
// {"mode": "sum"|"read", "result": "passed"|"failed"|"skipped"} where a check after the write
// ran or was skipped, and "monitor": {"rate", "lines", "matched": true|false|null} where the
// board's program was watched.
QJsonObject ResultToJson(const TBoardResult& result);
// The result object a child printed; false when `object` is none.
bool ResultFromJson(const QJsonObject& object, TBoardResult& result);

// One line of compact JSON with a line end.
QByteArray JsonLine(const QJsonObject& object);
