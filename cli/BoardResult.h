#pragma once
// What one board's write came to, as the single write prints it and a gang gathers it from its
// child processes: one JSON object per board, for scripts on a production line.

#include "writer/Verify.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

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
    // With data outside the flash left out (--outside skip): how many bytes were.
    std::optional<std::uint64_t> OutsideSkipped;
    // The check after programming, {"mode", "asked", "result"} and "repaired" where blocks
    // were erased and written again; empty where none ran or was skipped.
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
    // What the board holds, for the production record: the SHA-256 of its user flash as
    // written (empty where it was never loaded), each file with its format and SHA-256, the
    // serial number it took, and who wrote it where, with which version, when.
    QString ImageSha256;
    std::vector<TRunResult::TFile> Files;
    std::optional<std::uint64_t> Serial;
    QString ToolVersion;
    QString Operator;
    QString Station;
    QDateTime Started;
    QDateTime Ended;
    // The board's record in the line's database (--db), where one was begun.
    std::optional<qint64> RecordId;
};

// {"port", "result": "complete"|"failed", "last", "file", "bytes", "pages", "seconds",
//  "bitrate", "model", "tries"} plus "interrupted": true for a run that was stopped, "verify":
// {"mode": "sum"|"read", "result": "passed"|"failed"|"skipped"} where a check after the write
// ran or was skipped ("mode" the check that ran, "asked" the one asked for, "repaired": [block
// numbers] where the check erased and wrote blocks again), "outsideSkipped" (bytes) where data
// outside the flash was left out, and "monitor": {"rate", "lines", "matched": true|false|null} where the
// board's program was watched; and the record of what the board holds: "imageSha256" (null
// where the image was never loaded), "files": [{"path", "format", "sha256"}], "serial" (null
// without one), "toolVersion", "operator", "station", "started" and "ended" (ISO 8601 with the
// UTC offset), and "recordId" where the board's record was begun in a database.
QJsonObject ResultToJson(const TBoardResult& result);
// The result object a child printed; false when `object` is none.
bool ResultFromJson(const QJsonObject& object, TBoardResult& result);

// The fields of the record that the run's own process knows: the tool's version, the operator
// (`given`, else the user's login name) and the station (the host name).
void StampRecord(TBoardResult& result, const QString& given);

// One line of compact JSON with a line end.
QByteArray JsonLine(const QJsonObject& object);
