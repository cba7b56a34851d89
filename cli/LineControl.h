#pragma once
// The line options of every command that talks to a board (write, erase): the bit rate, and
// the DTR/RTS sequences that drive a board's reset and mode pins around the work.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TCustomCommX;
struct TWriteState;

struct TLineStep {
    enum class TKind { Dtr, Rts, Wait };
    TKind Kind = TKind::Wait;
    int Value = 0;  // 0 or 1 for a line, milliseconds for a wait
    friend bool operator==(const TLineStep&, const TLineStep&) = default;
};
using TLineSequence = std::vector<TLineStep>;

// "dtr=0|1", "rts=0|1" and "wait=MS", separated by commas. False with the reason in *error.
bool ParseLineSequence(const QString& text, TLineSequence& sequence, QString* error);

// Runs the sequence on the open port: each switch through the driver, each wait through the
// port's backend. Stops with false at the first switch the driver refuses.
bool RunLineSequence(TCustomCommX& port, const TLineSequence& sequence);

// The highest rate the new-bit-rate frame can carry: rate / 100 in 16 bits.
inline constexpr int MaxFrameBitRate = 65535 * 100;
inline constexpr int MinCustomBitRate = 9600;

struct TLineOptions {
    std::optional<int> SpeedIndex;  // a rate of the speed list, as the window has it
    int CustomRate = 0;             // any other multiple of 100 within the frame's limit
    TLineSequence Before;           // after the port opens, before bit-rate matching
    TLineSequence After;            // after a complete write
};

enum class TLineOptionResult { NotLineOption, Taken, Invalid };

// Reads --speed, --before or --after at args[index] ("--name value" or "--name=value");
// index then points at the last argument used.
TLineOptionResult ParseLineOption(const QStringList& args, int& index, TLineOptions& options, QString* error);

// Puts the chosen rate into the state: a list rate by its index, any other as the custom rate;
// without --speed the saved index stays.
void ApplyLineSpeed(const TLineOptions& options, TWriteState& state);
