#pragma once
// The line a simulated board serves, behind TSimBoard: everything that depends on how the
// tool's bytes and lines reach the board. TSimBoard picks one when it starts and reads the
// board's state through it; the line owns the board's end (TBoardLink) and its lock.
//
// Two lines exist: a pseudo-terminal served from a thread of its own (where the system has
// them; any process can open it, but it carries no modem lines), and the in-process line
// (TSimLine), which carries DTR and RTS but only this process can open.

#include "sim/BoardLink.h"
#include "sim/BootTarget.h"
#include "sim/SimOptions.h"

#include <QString>

#include <functional>
#include <memory>

class ISimBoardLine {
public:
    virtual ~ISimBoardLine() = default;

    // Creates the line, registers a COM name when the options ask for it, and starts serving.
    // False with a reason in *error; the line is then closed again.
    virtual bool Start(QString* error) = 0;
    virtual QString DevicePath() const = 0;
    virtual QString ComName() const = 0;
    // Idempotent; also what the destructor does.
    virtual void Stop() = 0;
    virtual void HangUp() = 0;
    virtual bool HungUp() const = 0;

    virtual bool WaitFinished(int timeoutMs) = 0;
    virtual bool WaitDrained(int timeoutMs) = 0;
    virtual bool WaitQuiet(int quietMs, int timeoutMs) = 0;
    virtual bool Heard() const = 0;

    // A fixture's change of boards, the line staying: the board taken off (the line then carries
    // nothing either way), and a fresh one put on, blank and starting in boot mode. False where
    // the line cannot (the in-process one).
    virtual bool TakeBoardOff() { return false; }
    virtual bool PutFreshBoardOn() { return false; }

    // Calls f with the board's end of the line, under the line's lock.
    virtual void Inspect(const std::function<void(const TBoardLink&)>& f) const = 0;
};

std::unique_ptr<ISimBoardLine> MakeInProcessBoardLine(const TBootDevice& device, const TSimOptions& options);
#if !defined(_WIN32)
// The board as the options make it; a pseudo-terminal cannot hand it DTR and RTS.
std::unique_ptr<ISimBoardLine> MakePseudoTerminalBoardLine(const TBootDevice& device, const TSimOptions& options);
#endif
