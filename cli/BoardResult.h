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
    // The outcome of the check after programming, present only where one ran.
    std::optional<QString> Verify;
};

// Whether a write whose log ended with `lastLine` completed. The one place that decides it, for
// the exit status, the result object and the summary alike.
bool WriteCompleted(const QString& lastLine);

// {"port", "result": "complete"|"failed", "last", "file", "bytes", "pages", "seconds",
//  "bitrate"} plus "verify" where verification ran.
QJsonObject ResultToJson(const TBoardResult& result);
// The result object a child printed; false when `object` is none.
bool ResultFromJson(const QJsonObject& object, TBoardResult& result);

// One line of compact JSON with a line end.
QByteArray JsonLine(const QJsonObject& object);
