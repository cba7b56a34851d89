#pragma once
// COM port names for the serial devices of this machine.
//
// A port is known by a name COM1 .. COM99. Two sources give names:
//  - links in the ports folder (<config>/Quarn/Pelwin/ports/COM<n> -> /dev/...), made by the
//    user, by pelwin-sim or by pelwin-cli for a device path; a link wins over a fixed number.
//    A link whose device is not there (an adapter pulled out) is not listed. A link that a
//    program registered lives as long as that program: it holds a lock on COM<n>.owner beside
//    the link, and a link whose owner file nobody locks any more (its program was killed) is
//    removed when the ports are next listed;
//  - devices present on the system under fixed numbers: ttyS0.. = COM1..COM32,
//    ttyUSB0.. = COM33..COM64, ttyACM0.. = COM65..COM96, each only where the device exists.

#include <QString>

#include <vector>

struct TComPortEntry {
    int Number = 0;
    QString Name;    // "COM<n>"
    QString Device;  // absolute path of the device
};

inline constexpr int MaxComPortNumber = 99;

QString ComPortsFolder();

// Every known port, ordered by number.
std::vector<TComPortEntry> ListComPorts();

// The device behind COM<number>, or an empty text when there is none.
QString ResolveComPort(int number);

// "COM<n>" (any letter case) to its number; 0 when the text is not such a name.
int ComPortNumber(const QString& name);

// Gives the device a COM name: the name of an existing link to it, else a new link at the
// lowest number that neither a link nor a present device uses, held by this process until
// UnregisterComPort or its end. Empty text on failure, with
// the reason in *error when given.
QString RegisterComPort(const QString& devicePath, QString* error = nullptr);

// Removes the link COM<n> if it still points at devicePath (so a name that another program
// has taken over in the meantime is left alone).
bool UnregisterComPort(const QString& name, const QString& devicePath);
