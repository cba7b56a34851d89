// The simulated board on an in-process line (TSimLine), for systems without pseudo-terminals:
// its COM name is served inside this process, so only this process can open it.

#include "sim/SimBoard.h"

#include "platform/ComPortMap.h"
#include "platform/InProcessPorts.h"
#include "sim/SimLine.h"

#include <set>

struct TSimBoard::TImpl {
    TSimOptions Options;
    TBootDevice Device;
    std::shared_ptr<TSimLine> Line;
    int Number = 0;  // the COM number served, 0 for none

    bool Released = false;
    void ReleaseCom()
    {
        if (Number > 0 && !Released)
            comm::UnregisterInProcessPort(Number, Line.get());
        // The name stays readable after the line goes, as the pseudo-terminal board's does: the
        // tool's last line names it.
        Released = true;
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

bool TSimBoard::SharedAcrossProcesses()
{
    return false;
}

bool TSimBoard::Start(QString* error)
{
    TImpl& d = *_Impl;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        Stop();
        return false;
    };
    if (d.Line)
        return fail(QStringLiteral("the simulated board is already running"));
    QString problem;
    if (!MakeBootDevice(d.Options, d.Device, &problem))
        return fail(problem);
    d.Line = std::make_shared<TSimLine>(d.Device, d.Options);
    if (d.Options.RegisterComName) {
        // The lowest number that names no port of this machine.
        std::set<int> taken;
        for (const TComPortEntry& port : ListComPorts())
            taken.insert(port.Number);
        for (int n = 1; n <= MaxComPortNumber && d.Number == 0; ++n) {
            if (!taken.count(n) && comm::RegisterInProcessPort(n, d.Line))
                d.Number = n;
        }
        if (d.Number == 0)
            return fail(QStringLiteral("cannot register a COM name: every number from COM1 to COM%1 is taken").arg(MaxComPortNumber));
    }
    return true;
}

QString TSimBoard::DevicePath() const
{
    const QString com = ComName();
    return com.isEmpty() ? QString() : QStringLiteral("\\\\.\\") + com;
}

QString TSimBoard::ComName() const
{
    return _Impl->Number > 0 ? QStringLiteral("COM%1").arg(_Impl->Number) : QString();
}

void TSimBoard::Stop()
{
    // As when a board's line is closed: a tool still holding the port finds it gone.
    _Impl->ReleaseCom();
    if (_Impl->Line)
        _Impl->Line->HangUp();
}

void TSimBoard::HangUp()
{
    if (!_Impl->Line || _Impl->Line->HungUp())
        return;
    _Impl->Line->HangUp();
    _Impl->ReleaseCom();
}

bool TSimBoard::HungUp() const
{
    return _Impl->Line && _Impl->Line->HungUp();
}

bool TSimBoard::WaitFinished(int timeoutMs)
{
    return _Impl->Line && _Impl->Line->WaitFinished(timeoutMs);
}

bool TSimBoard::Finished() const
{
    return _Impl->Line && _Impl->Line->WithTarget([](const TBootTarget& t) { return t.Finished(); });
}

bool TSimBoard::WaitDrained(int timeoutMs)
{
    return _Impl->Line && _Impl->Line->WaitDrained(timeoutMs);
}

bool TSimBoard::WriteCompleted() const
{
    return _Impl->Line && _Impl->Line->WithTarget([](const TBootTarget& t) { return t.Completed(); });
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
    return _Impl->Device;
}

std::uint32_t TSimBoard::BitRate() const
{
    return _Impl->Line ? _Impl->Line->WithTarget([](const TBootTarget& t) { return t.BitRate(); }) : 0;
}

std::vector<std::uint8_t> TSimBoard::Flash() const
{
    return _Impl->Line ? _Impl->Line->WithTarget([](const TBootTarget& t) { return t.Flash(); }) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> TSimBoard::ReceivedProgram() const
{
    return _Impl->Line ? _Impl->Line->WithTarget([](const TBootTarget& t) { return t.ReceivedProgram(); })
                       : std::vector<std::uint8_t>{};
}

std::vector<TBootEvent> TSimBoard::Events() const
{
    return _Impl->Line ? _Impl->Line->WithTarget([](const TBootTarget& t) { return t.Events(); }) : std::vector<TBootEvent>{};
}

bool TSimBoard::InReset() const
{
    return _Impl->Line && _Impl->Line->WithLink([](const TBoardLink& l) { return l.Run() == TChipRun::Reset; });
}

int TSimBoard::BootStarts() const
{
    return _Impl->Line ? _Impl->Line->WithLink([](const TBoardLink& l) { return l.BootStarts(); }) : 0;
}

int TSimBoard::ProgramStarts() const
{
    return _Impl->Line ? _Impl->Line->WithLink([](const TBoardLink& l) { return l.ProgramStarts(); }) : 0;
}
