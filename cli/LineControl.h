#pragma once
// The line options of every command that talks to a board (write, erase): the bit rate, and
// the DTR/RTS sequences that drive a board's reset and mode pins around the work.

#include "writer/LineSequence.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct TWriteState;

// The highest rate the new-bit-rate frame can carry: rate / 100 in 16 bits.
inline constexpr int MaxFrameBitRate = 65535 * 100;
inline constexpr int MinCustomBitRate = 9600;

struct TLineOptions {
    std::optional<int> SpeedIndex;  // a rate of the speed list, as the window has it
    int CustomRate = 0;             // any other multiple of 100 within the frame's limit
    bool Fastest = false;           // --speed fastest: the model's fastest exact rate
    int MaxSpeed = 0;               // --max-speed: fastest's ceiling; 0 takes kFastestListedRate
    TLineSequence Before;           // after the port opens, before bit-rate matching
    TLineSequence After;            // after a complete write
    bool HasBefore = false;         // --before given (it wins over the wiring's)
    bool HasAfter = false;
    TWiring Wiring = TWiring::None; // --wiring: a preset pair of sequences
    int Retries = 0;                // --retries
};

// The sequences a write runs: --before and --after where given, else the wiring's.
TLineSequence BeforeSequence(const TLineOptions& options);
TLineSequence AfterSequence(const TLineOptions& options);

// The most retries --retries takes.
inline constexpr int MaxRetries = 10;

enum class TLineOptionResult { NotLineOption, Taken, Invalid };

// Reads --speed, --max-speed, --before, --after, --wiring or --retries at args[index] ("--name value" or "--name=value");
// index then points at the last argument used.
TLineOptionResult ParseLineOption(const QStringList& args, int& index, TLineOptions& options, QString* error);

// Puts the chosen rate into the state: a list rate by its index, any other as the custom rate;
// without --speed the saved index stays.
void ApplyLineSpeed(const TLineOptions& options, TWriteState& state);
