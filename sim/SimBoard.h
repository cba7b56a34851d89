#pragma once
// One simulated target on a serial line, used by pelwin-sim, pelwin-cli --simulate and the
// end-to-end tests. The board picks its line when it starts. Where the system has
// pseudo-terminals an unwired board serves one from its own thread: the slave side is the port
// the tool opens, from any process. A board wired to DTR and RTS (--board-wiring), and every
// board where there are no pseudo-terminals, is on a line inside this process (TSimLine), whose
// COM name only this process can open; the tool's DTR and RTS reach its reset and mode pins.
//
//     TSimBoard board(options);
//     if (!board.Start(&error)) ...;
//     ... the tool writes through board.DevicePath() (or board.ComName()) ...
//     board.WaitFinished(10000); board.WriteCompleted(); board.Flash();
//
// The board reads the line settings the tool sets: it understands the tool only while the
// tool's line runs at the board's current rate. On a pseudo-terminal it keeps its own
// descriptor on the slave open, so the line never hangs up between the tool's close and reopen.

#include "sim/BootTarget.h"
#include "sim/SimOptions.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TSimBoard {
public:
    explicit TSimBoard(TSimOptions options);
    ~TSimBoard();  // Stop()
    TSimBoard(const TSimBoard&) = delete;
    TSimBoard& operator=(const TSimBoard&) = delete;

    // True when another process can open the line of a board with these options (a
    // pseudo-terminal); false when only this one can, so that a child process needs a board of
    // its own.
    static bool SharedAcrossProcesses(const TSimOptions& options);

    // Creates the line, registers a COM name when the options ask for it, and starts serving.
    // False with a reason in *error.
    bool Start(QString* error = nullptr);
    // The device the tool opens: the slave (for example /dev/pts/7), or the COM name's path
    // (\\.\COM3) on an in-process line, empty when it has none.
    QString DevicePath() const;
    QString ComName() const;     // empty unless registered

    // Stops serving, closes the line and removes the COM name. Idempotent.
    void Stop();

    // Closes the board's side of the line and removes its COM name at once, as an adapter
    // that is pulled out; the tool's open port hangs up. The board serves nothing after it.
    void HangUp();
    bool HungUp() const;

    // A fixture's change of boards on a line that stays (a pseudo-terminal's only): the board
    // is taken off, and the line is silent both ways until a fresh board, blank and in boot
    // mode, is put on. False where the line cannot.
    bool TakeBoardOff();
    bool PutFreshBoardOn();

    // Waits until a write has ended (see TBootTarget::Finished); true when it has.
    bool WaitFinished(int timeoutMs);
    bool Finished() const;
    // Waits until every answer has left the board and the tool has read it (so that closing
    // the line loses nothing); true when that happened in time.
    bool WaitDrained(int timeoutMs);
    bool WriteCompleted() const;
    // Waits until nothing has crossed the line for quietMs (the tool's checks after a write
    // follow the end frame at once); true when that happened within timeoutMs.
    bool WaitQuiet(int quietMs, int timeoutMs);
    // True once a tool has sent the board anything.
    bool Heard() const;

    const TBootDevice& Device() const;
    std::uint32_t BitRate() const;                   // the target's current rate
    std::vector<std::uint8_t> Flash() const;         // erased bytes read 0xFF
    std::vector<std::uint8_t> ReceivedProgram() const;  // generation 1
    std::vector<TBootEvent> Events() const;          // the commands the target completed

    // What the wired chip does: held in reset now, and how often a release of the reset started
    // the boot program (afresh) or the program in the flash (which --run-after-write also
    // starts, after a complete write).
    bool InReset() const;
    int BootStarts() const;
    int ProgramStarts() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> _Impl;
};
