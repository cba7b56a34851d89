#pragma once
// The chip's reset and boot-mode pins as a board wires them to the adapter's DTR and RTS, and
// what the chip does as the lines change: a pure state machine, no I/O and no clock.
//
// An asserted line drives its pin active. dtr-reset: DTR holds the chip in reset and RTS
// selects boot mode; rts-reset: the other way round; none: the board has no such wires, the
// lines do nothing and the boot program runs from the start.
//
// The chip reads its mode pin when the reset is released: with the mode line asserted it starts
// the boot program afresh, otherwise the program in its flash. A mode line that changes while
// the chip runs does nothing until the next reset.
//
// A wired board starts as one whose lines nobody drives yet: both deasserted, so it runs the
// program in its flash. Opening the port raises DTR and RTS (as a serial device's open does on
// Linux), which holds the chip in reset until the tool releases it.
//
// A board can also leave its boot program for the flash's program by itself, as one whose
// boot program jumps to the written program after a complete write (RunProgram); on a board
// without wires it then stays there, as nothing can reset it into boot mode again.

#include <optional>

enum class TBoardWiring { None, DtrReset, RtsReset };

enum class TChipRun {
    Reset,   // held in reset: it hears nothing and says nothing
    Boot,    // the boot program
    Program  // the program in its flash
};

class TBoardPins {
public:
    // start: what the chip does before the lines first change.
    TBoardPins(TBoardWiring wiring, TChipRun start);

    // The lines as the tool drives them from now on. Gives what the chip does next when that
    // changed (held in reset, or released into the boot program or the flash's program);
    // nothing when it goes on as before.
    std::optional<TChipRun> SetLines(bool dtr, bool rts);
    // The boot program hands the chip to the program in its flash; true when it was in its
    // boot program.
    bool RunProgram();

    TChipRun Run() const { return FRun; }
    TBoardWiring Wiring() const { return FWiring; }
    bool Dtr() const { return FDtr; }
    bool Rts() const { return FRts; }

private:
    TBoardWiring FWiring;
    TChipRun FRun;
    bool FDtr = false;
    bool FRts = false;
};
