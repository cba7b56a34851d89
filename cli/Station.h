#pragma once
// The station loop of `write --repeat`: on a production line one operator writes board after
// board. Each pass is a complete fresh write of the request (one board or a gang), followed by
// the counts so far; then the loop waits for the next board: for Enter on the terminal, or with
// auto for the board itself (the port gone and back, or a fresh board in boot mode answering
// on a line that stays). q, the end of input or a stop request ends it with the totals.

#include "cli/WriteRequest.h"

#include <QString>

#include <functional>

// How one pass went: the write's exit status and its boards counted.
struct TStationPass {
    int Status = 0;
    int Passed = 0;
    int Failed = 0;
};
using TWriteBoards = std::function<TStationPass(const TWriteRequest& request)>;

// The usage error of a station that waits for Enter where nobody can type it (standard input is
// no terminal); empty when the request can run, also without --repeat.
QString StationInputError(const TWriteRequest& request);

// Runs the loop, `writeBoards` being one pass. The exit status: 0 when every board passed, 1
// when any failed; after a stop request 130 or 143 (during a write, that write's status); 2
// when a pass ended with a usage error.
int RunStation(const TWriteRequest& request, const TWriteBoards& writeBoards);
