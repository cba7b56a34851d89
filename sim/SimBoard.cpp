// The simulated board: its device, and the line it serves, chosen when it starts.

#include "sim/SimBoard.h"

#include "sim/SimBoardLine.h"

namespace {

// A board wired to DTR and RTS needs a line that carries them, which a pseudo-terminal does not.
// PELWIN_SIM_PSEUDO_TERMINALS: this build may use pseudo-terminals (not on Windows, and not in
// the test build that runs the other systems' path here).
bool OnPseudoTerminal([[maybe_unused]] const TSimOptions& options)
{
#if defined(PELWIN_SIM_PSEUDO_TERMINALS)
    return options.Wiring == TBoardWiring::None;
#else
    return false;
#endif
}

} // namespace

// Device is filled by Start and Line is set only once a start has succeeded, so an empty Line
// means the board has not started. Line is not cleared by Stop, which keeps the board's last state
// within reach of Read.
struct TSimBoard::TImpl {
    TSimOptions Options;
    TBootDevice Device;
    std::unique_ptr<ISimBoardLine> Line;

    // What f reads off the board's end of the line, or `none` before the board has started.
    template <class T, class F>
    T Read(F f, T none = {}) const
    {
        if (!Line)
            return none;
        // Inspect runs f under the line's lock, and none doubles as the result: it keeps its
        // default if the line has no link to show. f has to return a value, not a reference into
        // the link, because the lock is gone when Read returns.
        Line->Inspect([&](const TBoardLink& link) { none = f(link); });
        return none;
    }
};

TSimBoard::TSimBoard(TSimOptions options) : _Impl(std::make_unique<TImpl>())
{
    _Impl->Options = std::move(options);
}

TSimBoard::~TSimBoard()
{
    Stop();
}

bool TSimBoard::SharedAcrossProcesses(const TSimOptions& options)
{
    return OnPseudoTerminal(options);
}

bool TSimBoard::Start(QString* error)
{
    TImpl& d = *_Impl;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // Line outlives Stop, so a board that has run once is refused here too; another run needs a
    // new TSimBoard.
    if (d.Line)
        return fail(QStringLiteral("the simulated board is already running"));
    QString problem;
    if (!MakeBootDevice(d.Options, d.Device, &problem))
        return fail(problem);
#if defined(PELWIN_SIM_PSEUDO_TERMINALS)
    std::unique_ptr<ISimBoardLine> line = OnPseudoTerminal(d.Options) ? MakePseudoTerminalBoardLine(d.Device, d.Options)
                                                                      : MakeInProcessBoardLine(d.Device, d.Options);
#else
    std::unique_ptr<ISimBoardLine> line = MakeInProcessBoardLine(d.Device, d.Options);
#endif
    // The line stays local until it has started. After a failure it is destroyed here and d.Line
    // remains empty, so the queries keep giving their defaults and Start may be called again.
    if (!line->Start(&problem))
        return fail(problem);
    d.Line = std::move(line);
    return true;
}

QString TSimBoard::DevicePath() const
{
    return _Impl->Line ? _Impl->Line->DevicePath() : QString();
}

QString TSimBoard::ComName() const
{
    return _Impl->Line ? _Impl->Line->ComName() : QString();
}

void TSimBoard::Stop()
{
    if (_Impl->Line)
        _Impl->Line->Stop();
}

// On a pseudo-terminal, true means the change was asked for, not that it is done: the line's
// thread makes it between two of its rounds.
bool TSimBoard::TakeBoardOff() { return _Impl->Line && _Impl->Line->TakeBoardOff(); }

bool TSimBoard::PutFreshBoardOn() { return _Impl->Line && _Impl->Line->PutFreshBoardOn(); }

void TSimBoard::HangUp()
{
    if (_Impl->Line)
        _Impl->Line->HangUp();
}

bool TSimBoard::HungUp() const
{
    return _Impl->Line && _Impl->Line->HungUp();
}

bool TSimBoard::WaitFinished(int timeoutMs)
{
    // Before a start this returns false at once, without waiting out timeoutMs.
    return _Impl->Line && _Impl->Line->WaitFinished(timeoutMs);
}

bool TSimBoard::Finished() const
{
    return _Impl->Read([](const TBoardLink& l) { return l.Target.Finished(); }, false);
}

bool TSimBoard::WaitDrained(int timeoutMs)
{
    return _Impl->Line && _Impl->Line->WaitDrained(timeoutMs);
}

bool TSimBoard::WriteCompleted() const
{
    return _Impl->Read([](const TBoardLink& l) { return l.Target.Completed(); }, false);
}

bool TSimBoard::WaitQuiet(int quietMs, int timeoutMs)
{
    return _Impl->Line && _Impl->Line->WaitQuiet(quietMs, timeoutMs);
}

bool TSimBoard::Heard() const
{
    return _Impl->Line && _Impl->Line->Heard();
}

const TBootDevice& TSimBoard::Device() const
{
    // Read without the line's lock, since only Start writes Device. Before Start it holds the
    // defaults of TBootDevice.
    return _Impl->Device;
}

std::uint32_t TSimBoard::BitRate() const
{
    return _Impl->Read([](const TBoardLink& l) { return l.Target.BitRate(); }, std::uint32_t{0});
}

std::vector<std::uint8_t> TSimBoard::Flash() const
{
    // The lambda returns by value, so the whole flash is copied while the lock is held and the
    // caller's copy no longer changes with the board.
    return _Impl->Read([](const TBoardLink& l) { return l.Target.Flash(); }, std::vector<std::uint8_t>{});
}

std::vector<std::uint8_t> TSimBoard::ReceivedProgram() const
{
    return _Impl->Read([](const TBoardLink& l) { return l.Target.ReceivedProgram(); }, std::vector<std::uint8_t>{});
}

std::vector<TBootEvent> TSimBoard::Events() const
{
    return _Impl->Read([](const TBoardLink& l) { return l.Target.Events(); }, std::vector<TBootEvent>{});
}

bool TSimBoard::InReset() const
{
    return _Impl->Read([](const TBoardLink& l) { return l.Run() == TChipRun::Reset; }, false);
}

int TSimBoard::BootStarts() const
{
    // The count belongs to the link, which PutFreshBoardOn replaces on a pseudo-terminal, so it
    // does not add up across boards.
    return _Impl->Read([](const TBoardLink& l) { return l.BootStarts(); }, 0);
}

int TSimBoard::ProgramStarts() const
{
    return _Impl->Read([](const TBoardLink& l) { return l.ProgramStarts(); }, 0);
}
