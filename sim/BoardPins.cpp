/*
 * Turns each change of DTR and RTS into the chip's next run state and reports it only when it
 * differs from the current one.
 */
#include "sim/BoardPins.h"

TBoardPins::TBoardPins(TBoardWiring wiring, TChipRun start) : FWiring(wiring), FRun(wiring == TBoardWiring::None ? TChipRun::Boot : start)
{
}

std::optional<TChipRun> TBoardPins::SetLines(bool dtr, bool rts)
{
    FDtr = dtr;
    FRts = rts;
    if (FWiring == TBoardWiring::None)
        return std::nullopt;
    const bool reset = FWiring == TBoardWiring::DtrReset ? dtr : rts;
    const bool bootMode = FWiring == TBoardWiring::DtrReset ? rts : dtr;
    // The mode line counts only on the step out of reset, and its new level is the one read.
    TChipRun next = FRun;
    if (reset)
        next = TChipRun::Reset;
    else if (FRun == TChipRun::Reset)
        next = bootMode ? TChipRun::Boot : TChipRun::Program;
    if (next == FRun)
        return std::nullopt;
    FRun = next;
    return next;
}

bool TBoardPins::RunProgram()
{
    if (FRun != TChipRun::Boot)
        return false;
    FRun = TChipRun::Program;
    return true;
}
