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
//
// Released in user mode (or, with --run-after-write, once the tool has fallen silent after a
// complete write) the chip runs the written program: unless the flash is blank it prints a
// line every half second at its own bit rate, naming the sum of its user flash, and echoes
// what it hears at that rate. A tool listening at another rate gets it garbled, as from a real
// UART. What nobody reads piles up to a receive buffer's worth and the rest is lost.

#include "sim/BoardPins.h"
#include "sim/BootTarget.h"
#include "sim/LineNoise.h"
#include "sim/SimOptions.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <span>
#include <string>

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

    // Runs the board's own clock to `now` for a tool whose line runs at toolRate: the written
    // program's start after a write (--run-after-write) and the lines it prints. listening:
    // false while no tool has the port open, so what the program prints meanwhile is lost.
    void Advance(TimePoint now, std::uint32_t toolRate, bool listening = true);
    // When Advance next has something to do, or nothing while it has not.
    std::optional<TimePoint> NextProgramEvent() const;
    static constexpr std::chrono::milliseconds kProgramPeriod{500};
    static constexpr std::chrono::milliseconds kRunAfterWriteQuiet{300};
    // Bytes of the program's waiting for the tool beyond which further ones are lost.
    static constexpr std::size_t kProgramBacklog = 4096;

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
    void Send(std::span<const std::uint8_t> bytes, double sendRate, std::uint32_t toolRate, TimePoint notBefore,
              bool paced);
    // The boot program's rate as its answers leave (off by the wrong-rate fault).
    double BootSendRate(std::uint32_t rate) const;
    void StartProgram(TimePoint at);
    // The program's bytes, paced at its rate after everything already on its way; what does
    // not fit the backlog is lost.
    void ProgramSend(std::span<const std::uint8_t> bytes, TimePoint notBefore, std::uint32_t toolRate);
    std::string ProgramLine(int number) const;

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
    // The written program since its last start: silent with a blank flash.
    TimePoint FProgramStart = Clock::now();
    int FProgramLines = 0;
    bool FProgramSilent = true;
    std::uint32_t FProgramSum = 0;
    std::string FProgramFaultText;
    // The boot program acknowledged the end frame, and when the line was last busy after it.
    bool FEndAcknowledged = false;
    TimePoint FQuietFrom = Clock::now();
};
