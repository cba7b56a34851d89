#pragma once
// Several boards in one call: every board is written by a child process of pelwin-cli of its
// own, so a board that hangs, faults or is unplugged never stops or slows the others. The parent
// checks the file once, starts the children, shows their progress, gathers the result object
// each one prints, and ends with a summary.

#include "cli/Children.h"
#include "cli/WriteRequest.h"

#include <QString>
#include <QStringList>

// Runs the gang and returns the exit status: 0 when every board completed, 1 when any failed,
// 2 when a port is no device. *completed (where given) gets the number of boards that completed.
int RunGang(const TWriteRequest& request, int* completed = nullptr);

// The usage error for ports named more than once, also under two names of one device (COM3
// and the device it links to); empty when they are distinct.
QString DuplicatePortError(const QStringList& ports);

// The reason of a board whose child left no result, `errors` being the end of what it wrote to
// its standard error: the last line of its own there (why it ended before its write), else how
// it ended.
QString ChildEndText(const TChildEnd& end, const QByteArray& errors);

// A child started by the parent for one board: ends with the parent and reports to it.
void BecomeGangChild();
