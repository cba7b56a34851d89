#pragma once
// The board's end of a serial line, without I/O and without a clock of its own: the bytes the
// tool sends reach the target as a UART at the target's rate hears them, and the target's
// answers leave at its rate, each byte taking 10 bit times when the line is paced. The
// pseudo-terminal link and the in-process line both drive it with what the tool sent and when,
// and deliver the bytes it schedules for the tool when they are due.
//
// The board is wired as the options say (see BoardPins.h): the line that carries the tool's
// DTR and RTS hands them over with SetLines. Held in reset the board hears nothing, and its
// answers that had not crossed the line by then never do; released into boot mode its boot
// program starts over. Bytes the tool sent while it was in reset are lost, even those still
// crossing the line when the reset is released. Line noise damages the page data it hears.

#include "sim/BoardPins.h"
#include "sim/BootTarget.h"
#include "sim/LineNoise.h"
#include "sim/SimOptions.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <span>

class TBoardLink {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    struct TTimedByte {
        std::uint8_t Byte;
        TimePoint Due;  // when its stop bit has crossed the line
    };

    TBoardLink(const TBootDevice& device, const TSimOptions& options);

    // Bytes the tool sent, taken off the line at `now` while the tool's line ran at toolRate.
    // The target takes each byte at once; only its answer waits for the time the byte would
    // have finished arriving (and for the target's busy time), so a paced line costs one
    // wake-up per answer byte, not one per received byte. True when the target has finished.
    bool FromTool(std::span<const std::uint8_t> bytes, TimePoint now, std::uint32_t toolRate);

    // The board's bytes for the tool, in order, each due when it has crossed the line.
    std::deque<TTimedByte> ToTool;

    // The fault that closes the line after so many acknowledged pages has come due.
    bool PagesDone() const;

    // The tool's DTR and RTS from `now` on.
    void SetLines(bool dtr, bool rts, TimePoint now);
    TChipRun Run() const { return FPins.Run(); }
    const TBoardPins& Pins() const { return FPins; }
    // How often a release of the reset started the boot program, and the flash's program.
    int BootStarts() const { return FBootStarts; }
    int ProgramStarts() const { return FProgramStarts; }

    TBootTarget Target;

private:
    void Send(std::span<const std::uint8_t> bytes, std::uint32_t boardRate, std::uint32_t toolRate,
              TimePoint notBefore, bool paced);

    TSimOptions FOptions;
    TimePoint FToBoardFree = Clock::now();
    TimePoint FToToolFree = Clock::now();
    TimePoint FBusyUntil = Clock::now();
    int FMatchAnswers = 0;
    std::size_t FEventsSeen = 0;
    int FPagesAcknowledged = 0;
    std::mt19937 FNoise{0x5EED};
    TBoardPins FPins;
    TLineNoise FLineNoise;
    int FBootStarts = 0;
    int FProgramStarts = 0;
};
