#pragma once
// Several boards in one call: every board is written by a child process of pelwin-cli of its
// own, so a board that hangs, faults or is unplugged never stops or slows the others. The parent
// checks the file once, starts the children, shows their progress, gathers the result object
// each one prints, and ends with a summary.

#include "cli/CliWriter.h"
#include "cli/LineControl.h"
#include "common/Language.h"
#include "protocol/TWriteState.h"
#include "sim/SimOptions.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct TGangRequest {
    QStringList Ports;         // as the user named them (COM<n> or device paths)
    int SimulatedBoards = 0;   // instead of Ports: this many simulated boards in this process
    TSimOptions Sim;           // their options
    int FaultBoard = 0;        // 1-based board the faults apply to; 0: every board
    std::optional<int> Model;
    TLineOptions Line;         // the rate, for the result objects
    QStringList LineArgs;      // --speed, --before and --after as given, for every child
    QString File;
    TCliOutput Output = TCliOutput::Lines;
    QString LogDir;            // empty: no log files
    TVerifyMode Verify = TVerifyMode::Sum;
    std::optional<std::uint32_t> BinaryBase;  // where a raw binary starts
    // The parent's language, given to every child as --lang: the boards' lines speak it
    // whatever the children would find in the environment.
    std::optional<TLanguage> Language;
    QStringList MonitorArgs;   // --monitor, --expect and --monitor-time as given, for every child
};

// Runs the gang and returns the exit status: 0 when every board completed, 1 when any failed,
// 2 when a port is no device.
int RunGang(const TGangRequest& request);

// The usage error for ports named more than once, also under two names of one device (COM3
// and the device it links to); empty when they are distinct.
QString DuplicatePortError(const QStringList& ports);

// The option a child process is started with: it writes the one board named by its value
// (the label of its JSON objects) and reports progress objects to the parent.
inline constexpr char kGangBoardOption[] = "--gang-board";
// A child started by the parent for one board: ends with the parent and reports to it.
void BecomeGangChild();
