#pragma once
// What a command that works on boards (write, erase, reset, monitor) is asked to do, read from
// its command line with every usage error found before anything is touched. The single write,
// a gang and each of a gang's children run the same request.

#include "cli/CliWriter.h"
#include "cli/CommandLine.h"
#include "cli/LineControl.h"
#include "common/Language.h"
#include "image/ProgramFiles.h"
#include "production/ProductionDb.h"
#include "production/SerialNumber.h"
#include "sim/SimOptions.h"
#include "writer/MonitorResult.h"
#include "writer/Verify.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The option a gang's child process is started with: it writes the one board named by its
// value (the label of its JSON objects) and reports progress objects to the parent.
inline constexpr char kGangBoardOption[] = "--gang-board";

// How a station writes board after board (--repeat): not at all, the next one when Enter is
// pressed, or the next one as soon as it is noticed.
enum class TRepeat { Off, OnEnter, Auto };

struct TWriteRequest {
    TCliCommandKind Command = TCliCommandKind::Write;  // Write, Erase, Reset or Monitor
    QStringList Ports;             // as the user named them, comma lists split
    bool Simulate = false;         // --simulate
    int SimulatedBoards = 0;       // its N; 0 for a bare --simulate
    TSimOptions Sim;
    bool SimOptionGiven = false;
    int FaultBoard = 0;            // --fault-board; 0: the faults apply to every board
    std::optional<int> Model;      // a row or AutoModelRow; none: row 0
    TLineOptions Line;
    TVerifyMode Verify = TVerifyMode::Sum;
    std::optional<std::uint32_t> BinaryBase;
    TOutsidePolicy Outside = TOutsidePolicy::Refuse;  // --outside skip: the bytes outside are left out
    QString File;                  // the first FILE as given; empty for the commands without FILE
    TProgramFiles Files;           // every FILE, FILE@ADDR read
    // --serial ADDR:FORMAT with --serial-file or --serial-series (and --serial-start) or --serial-value.
    std::optional<TSerialPlacement> SerialPlacement;
    QString SerialFile;
    std::optional<std::uint64_t> SerialValue;
    std::optional<std::uint64_t> SerialStart;
    QString SerialSeries;          // --serial-series: the numbers from a series of Database
    std::optional<TDatabaseUrl> Database;  // --db
    QString Operator;              // --operator; empty: the login name
    QString RecordFile;            // --record: one line per board appended
    TCliOutput Output = TCliOutput::Lines;
    QString LogDir;
    QString DumpFile;
    std::optional<TLanguage> Language;
    std::optional<TMonitorSettings> Monitor;
    QByteArray Eol = "\r\n";       // after each line typed to the board's program
    QString GangBoard;             // a gang's child: the label of its one board
    TRepeat Repeat = TRepeat::Off; // --repeat
    // The options as given ("--name=value", "--name"), in command-line order, for a gang's
    // children: they run the same request on their own board.
    QStringList Given;

    // The boards the run writes.
    int Boards() const { return Simulate ? (SimulatedBoards > 0 ? SimulatedBoards : 1) : static_cast<int>(Ports.size()); }
    bool TakesFile() const { return Command == TCliCommandKind::Write; }
    // The command's name in messages.
    QString CommandName() const;
    // The serial number each board is given, as the engine takes it; none without --serial.
    std::optional<TSerialSettings> Serial() const;
};

// The request a command line makes, or (false) the usage error that says why there is none.
// Pure: it looks at no file, folder or port.
bool ParseWriteRequest(const TParsedCommandLine& command, TWriteRequest& request, QString& error);

// What one option of the table given with `value` does to `request`: the usage error, empty
// when it is fine (also for an option that needs no reading here).
QString ApplyWriteOption(const QString& name, TWriteRequest& request, const QString& value);

// The command line of the child process that runs `request` on one board of a gang: the
// request's own options but those that name the boards and the output, then `board` (the
// options that say which board: its label, its port or its simulated board), --json, and the
// FILE words as `files`.
QStringList ChildArguments(const TWriteRequest& request, const QStringList& board, const QStringList& files);
