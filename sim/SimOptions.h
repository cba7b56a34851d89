#pragma once
// What a simulated board is and how it misbehaves: the options shared by pelwin-sim's command
// line, pelwin-cli's --simulate and the tests, and the device they turn into.

#include "sim/BoardPins.h"
#include "sim/BootTarget.h"

#include <QString>
#include <QStringList>

#include <cstdint>

inline constexpr std::uint32_t kDefaultNoiseSeed = 2217;
inline constexpr std::uint32_t kDefaultAppRate = 38400;

struct TSimOptions {
    int ModelRow = 0;        // row of the board model list; used when Device is empty
    QString Device;          // catalogue key (for example "CPU3048"); wins over ModelRow
    int UnitSize = 0;        // programming unit in bytes; 0 takes the device's own
    bool Pace = false;       // every byte takes 10 bit times at the line rate, both ways
    std::uint32_t PageTimeUs = 0;
    std::uint32_t EraseTimeUs = 0;
    std::uint8_t AddressErrorCode = 0x2A;
    int BitRateTolerancePct = kBootRateLimitPct;
    TBootFaults Faults;
    int WrongRatePct = 0;    // the board's answers leave at this many percent off the line rate
    int BabbleMs = 0;        // after its matching answer the board sends random bytes this long
    int HangupAfterPages = 0;  // closes its line after acknowledging this many pages; 0: never
    TBootStart Start = TBootStart::Reset;  // a board an earlier session left without a reset
    TBoardWiring Wiring = TBoardWiring::None;  // the chip's reset and mode pins on DTR/RTS
    double LineNoise = 0;    // probability of a bit error in the page data the board receives
    std::uint32_t NoiseSeed = kDefaultNoiseSeed;
    bool RegisterComName = false;
    // The written program, which the chip runs when it is released from reset in user mode:
    // its bit rate, whether the board starts it by itself after a complete write (for lines
    // without DTR and RTS), and a text it prints instead of its sum line (a fault).
    std::uint32_t AppRate = kDefaultAppRate;
    bool RunAfterWrite = false;
    QString AppFaultText;
};

enum class TSimOptionResult {
    NotSimOption,  // args[index] is none of ours; index unchanged
    Taken,         // consumed (with its value); index points at the last argument used
    Invalid        // ours but bad; *error says why
};

// Reads the option at args[index] ("--name value" or "--name=value"). Numbers may be decimal
// or 0x-prefixed hexadecimal.
TSimOptionResult ParseSimOption(const QStringList& args, int& index, TSimOptions& options, QString* error);

// The same board without any of its faults (the boot program's, the wrong rate, the babble,
// the hang-up, the written program's text): for the boards of a run whose faults apply to one
// board only.
TSimOptions WithoutFaults(TSimOptions options);

// The arguments that give the options back through ParseSimOption, in "--name=value" form;
// the model row is left out, as a command line gives it with a --model of its own.
QStringList SimOptionArgs(const TSimOptions& options);

// The wiring a name gives (dtr-reset, rts-reset, none); false for any other text.
bool ParseBoardWiring(const QString& text, TBoardWiring& wiring);
QString BoardWiringName(TBoardWiring wiring);
// What a bad wiring is told, for an option of the given name.
QString BoardWiringError(const QString& option, const QString& value);

// One line per option, for --help.
QString SimOptionsHelp();

// The device the options describe, from the catalogue and the board model. False with a reason
// for an unknown device or a unit size the flash cannot take.
bool MakeBootDevice(const TSimOptions& options, TBootDevice& device, QString* error);

// The catalogue entry index the options select, or -1.
int SimCatalogueIndex(const TSimOptions& options);
