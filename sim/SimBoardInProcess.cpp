// The simulated board's line inside this process (TSimLine): its COM name is served here, so
// only this process can open it, and it carries the tool's DTR and RTS to the board.

#include "sim/SimBoardLine.h"

#include "platform/ComPortMap.h"
#include "platform/InProcessPorts.h"
#include "sim/SimLine.h"

#include <set>

namespace {

class TInProcessLine final : public ISimBoardLine {
public:
    TInProcessLine(const TBootDevice& device, const TSimOptions& options)
        : FLine(std::make_shared<TSimLine>(device, options)), FRegister(options.RegisterComName)
    {
    }
    ~TInProcessLine() override { Stop(); }

    bool Start(QString* error) override
    {
        if (!FRegister)
            return true;
        // The lowest number that names no port of this machine.
        std::set<int> taken;
        for (const TComPortEntry& port : ListComPorts())
            taken.insert(port.Number);
        for (int n = 1; n <= MaxComPortNumber && FNumber == 0; ++n) {
            if (!taken.count(n) && comm::RegisterInProcessPort(n, FLine))
                FNumber = n;
        }
        if (FNumber > 0)
            return true;
        if (error)
            *error = QStringLiteral("cannot register a COM name: every number from COM1 to COM%1 is taken").arg(MaxComPortNumber);
        Stop();
        return false;
    }

    QString DevicePath() const override
    {
        const QString com = ComName();
        return com.isEmpty() ? QString() : QStringLiteral("\\\\.\\") + com;
    }

    QString ComName() const override { return FNumber > 0 ? QStringLiteral("COM%1").arg(FNumber) : QString(); }

    void Stop() override
    {
        // As when a board's line is closed: a tool still holding the port finds it gone.
        ReleaseCom();
        FLine->HangUp();
    }

    void HangUp() override
    {
        if (FLine->HungUp())
            return;
        FLine->HangUp();
        ReleaseCom();
    }

    bool HungUp() const override { return FLine->HungUp(); }
    bool WaitFinished(int timeoutMs) override { return FLine->WaitFinished(timeoutMs); }
    bool WaitDrained(int timeoutMs) override { return FLine->WaitDrained(timeoutMs); }
    bool WaitQuiet(int quietMs, int timeoutMs) override { return FLine->WaitQuiet(quietMs, timeoutMs); }
    bool Heard() const override { return FLine->Heard(); }
    void Inspect(const std::function<void(const TBoardLink&)>& f) const override
    {
        FLine->CatchUp();
        FLine->WithLink([&](const TBoardLink& link) { f(link); });
    }

private:
    void ReleaseCom()
    {
        if (FNumber > 0 && !FReleased)
            comm::UnregisterInProcessPort(FNumber, FLine.get());
        // The name stays readable after the line goes, as the pseudo-terminal's does: the tool's
        // last line names it.
        FReleased = true;
    }

    const std::shared_ptr<TSimLine> FLine;
    const bool FRegister;
    int FNumber = 0;  // the COM number served, 0 for none
    bool FReleased = false;
};

} // namespace

std::unique_ptr<ISimBoardLine> MakeInProcessBoardLine(const TBootDevice& device, const TSimOptions& options)
{
    return std::make_unique<TInProcessLine>(device, options);
}
