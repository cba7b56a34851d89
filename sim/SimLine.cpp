#include "sim/SimLine.h"


#include <algorithm>
#include <atomic>
#include <thread>

using namespace comm;

namespace {

// Closer than this to a byte's time a wait stops sleeping and yields until it is due: a timer
// wake-up comes late by up to a millisecond (more on some systems), a byte's answer does not.
constexpr auto kSpin = std::chrono::milliseconds(2);

DCB LineAtStart()
{
    DCB dcb;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.Flags = dcbflag::fBinary | (DTR_CONTROL_ENABLE << dcbflag::DtrControlShift)
                | (RTS_CONTROL_ENABLE << dcbflag::RtsControlShift);
    return dcb;
}

} // namespace

TSimLine::TSimLine(const TBootDevice& device, const TSimOptions& options) : FLink(device, options), FDcb(LineAtStart())
{
}

TSimLine::~TSimLine() = default;

// The port while the tool has it open: it keeps the line alive meanwhile.
struct TSimPort : TEmulatedCommApi::TPort {
    std::shared_ptr<TSimLine> Line;
};

bool TSimLine::Gone(TimePoint now) const
{
    return FGoneAt && now >= *FGoneAt;
}

std::size_t TSimLine::Arrived(TimePoint now) const
{
    const auto& q = FLink.ToTool;
    const auto end = std::find_if(q.begin(), q.end(), [now](const TBoardLink::TTimedByte& b) { return b.Due > now; });
    return static_cast<std::size_t>(end - q.begin());
}

std::optional<TSimLine::TimePoint> TSimLine::NextArrival(TimePoint now) const
{
    for (const TBoardLink::TTimedByte& b : FLink.ToTool) {
        if (b.Due > now)
            return b.Due;
    }
    // The written program prints (or starts) then; its bytes are worked out at that time.
    return FLink.NextProgramEvent();
}

void TSimLine::Wake()
{
    FRxWake.Set();
    FEventWake.Set();
    FChanged.notify_all();
}

void TSimLine::HangUpAt(TimePoint when)
{
    if (FGoneAt && *FGoneAt <= when)
        return;
    FGoneAt = when;
    // What had not crossed the line by then never arrives.
    auto& q = FLink.ToTool;
    q.erase(std::find_if(q.begin(), q.end(), [when](const TBoardLink::TTimedByte& b) { return b.Due > when; }), q.end());
}

void TSimLine::SetLines(bool dtr, bool rts)
{
    const TimePoint now = Clock::now();
    Advance(now);
    FLink.SetLines(dtr, rts, now);
}

void TSimLine::Advance(TimePoint now)
{
    // After a hang-up nothing reaches the tool any more; with no port open, the program prints
    // to nobody.
    if (!Gone(now))
        FLink.Advance(now, FDcb.BaudRate, FOpen);
}

void TSimLine::CatchUp()
{
    bool printed = false;
    {
        const std::lock_guard lock(FMutex);
        const std::size_t before = FLink.ToTool.size();
        Advance(Clock::now());
        printed = FLink.ToTool.size() != before;
    }
    if (printed)
        Wake();
}

std::shared_ptr<TEmulatedCommApi::TPort> TSimLine::OpenPort(const QString& /*path*/, DWORD /*share*/, DWORD& error)
{
    const std::lock_guard lock(FMutex);
    if (Gone(Clock::now())) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // A port is one program's at a time, whatever the share mode asks.
    if (FOpen) {
        error = ERROR_SHARING_VIOLATION;
        return nullptr;
    }
    Advance(Clock::now());  // what the program printed to the closed port is lost
    FOpen = true;
    FDcb = LineAtStart();
    SetLines(true, true);
    auto port = std::make_shared<TSimPort>();
    port->Line = shared_from_this();
    return port;
}

void TSimLine::ClosePort(TPort& /*port*/)
{
    {
        const std::lock_guard lock(FMutex);
        FOpen = false;
        SetLines(false, false);
    }
    Wake();
}

bool TSimLine::IsGone(TPort& /*port*/)
{
    const std::lock_guard lock(FMutex);
    return Gone(Clock::now());
}

bool TSimLine::ReadState(TPort& /*port*/, DCB& dcb)
{
    const std::lock_guard lock(FMutex);
    dcb = FDcb;
    return true;
}

bool TSimLine::ApplyState(TPort& /*port*/, const DCB& dcb)
{
    // What a UART can do: 5 to 8 data bits, the five parities, 1.5 stop bits only with 5 data
    // bits and 2 only with 6 to 8.
    const bool stopOk = dcb.StopBits == ONESTOPBIT || (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize == 5)
                        || (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize != 5);
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY || !stopOk)
        return false;
    const std::lock_guard lock(FMutex);
    Advance(Clock::now());  // what the program printed so far reaches the tool at the old rate
    FDcb = dcb;
    FDcb.DCBlength = sizeof(DCB);
    // The lines in their fixed modes; RTS under handshake or toggle stays as it was.
    const DWORD rts = dcbflag::RtsControl(dcb.Flags);
    const bool rtsOn = rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_DISABLE ? rts == RTS_CONTROL_ENABLE : FLink.Pins().Rts();
    SetLines(dcbflag::DtrControl(dcb.Flags) != DTR_CONTROL_DISABLE, rtsOn);
    return true;
}

bool TSimLine::Purge(TPort& /*port*/, DWORD flags)
{
    // Only what has arrived is thrown away; bytes still on the line arrive later. The tool's
    // own bytes leave at once, so there is no output to discard.
    if (flags & PURGE_RXCLEAR) {
        const std::lock_guard lock(FMutex);
        Advance(Clock::now());
        const std::size_t n = Arrived(Clock::now());
        FLink.ToTool.erase(FLink.ToTool.begin(), FLink.ToTool.begin() + static_cast<std::ptrdiff_t>(n));
        FTaken += n;
    }
    if (flags & PURGE_RXABORT)
        Wake();
    return true;
}

bool TSimLine::Escape(TPort& /*port*/, DWORD function)
{
    const std::lock_guard lock(FMutex);
    const bool dtr = FLink.Pins().Dtr();
    const bool rts = FLink.Pins().Rts();
    switch (function) {
    case SETRTS: SetLines(dtr, true); return true;
    case CLRRTS: SetLines(dtr, false); return true;
    case SETDTR: SetLines(true, rts); return true;
    case CLRDTR: SetLines(false, rts); return true;
    case SETBREAK:
    case CLRBREAK: return true;
    default: return false;
    }
}

bool TSimLine::ModemStatus(TPort& /*port*/, DWORD& status)
{
    status = 0;  // the board drives none of the tool's inputs
    return true;
}

DWORD TSimLine::TakeLineErrors(TPort& /*port*/, COMSTAT* stat)
{
    const std::lock_guard lock(FMutex);
    const TimePoint now = Clock::now();
    Advance(now);
    if (stat)
        stat->cbInQue = static_cast<DWORD>(Arrived(now));
    return 0;
}

DWORD TSimLine::Receive(TPort& /*port*/, std::uint8_t* buffer, DWORD size, DWORD& taken)
{
    const std::lock_guard lock(FMutex);
    const TimePoint now = Clock::now();
    Advance(now);
    const std::size_t n = std::min<std::size_t>(size, Arrived(now));
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = FLink.ToTool.front().Byte;
        FLink.ToTool.pop_front();
    }
    FTaken += n;
    taken = static_cast<DWORD>(n);
    return ERROR_SUCCESS;
}

void TSimLine::Transmit(TPort& /*port*/, OVERLAPPED& ov)
{
    const DWORD size = ov.Length - ov.Transferred;
    bool finished = false;
    {
        const std::lock_guard lock(FMutex);
        const TimePoint now = Clock::now();
        // The bytes go on the line at once, as into a driver's queue that is never full.
        FHeard = true;
        const auto* data = static_cast<const std::uint8_t*>(ov.WriteData) + ov.Transferred;
        finished = FLink.FromTool(std::span(data, size), now, FDcb.BaudRate);
        FLastTraffic = std::max(now, FLink.ToTool.empty() ? now : FLink.ToTool.back().Due);
        if (FLink.PagesDone())
            HangUpAt(FLink.ToTool.empty() ? now : FLink.ToTool.back().Due);
    }
    ov.Transferred = ov.Length;
    Finish(ov, ERROR_SUCCESS);
    if (size > 0 || finished)
        Wake();
}

DWORD TSimLine::TakeLineEvents(TPort& /*port*/, DWORD /*mask*/)
{
    const std::lock_guard lock(FMutex);
    const TimePoint now = Clock::now();
    Advance(now);
    const std::uint64_t arrived = FTaken + Arrived(now);
    const DWORD fired = arrived > FEventSeen ? EV_RXCHAR : 0;
    FEventSeen = arrived;
    return fired;
}

TEvent& TSimLine::WakeFor(const OVERLAPPED& ov)
{
    return ov.Op == OVERLAPPED::Kind::CommEvent ? FEventWake : FRxWake;
}

void TSimLine::Arm(TPort& /*port*/, OVERLAPPED& ov)
{
    WakeFor(ov).Reset();
}

void TSimLine::AwaitChange(TPort& /*port*/, OVERLAPPED& ov, std::optional<TimePoint> limit)
{
    // Until the next byte arrives, the line hangs up, or the request's or the caller's time.
    const TimePoint now = Clock::now();
    std::optional<TimePoint> due;
    {
        const std::lock_guard lock(FMutex);
        due = NextArrival(now);
        if (FGoneAt && *FGoneAt > now)
            due = due ? std::min(*due, *FGoneAt) : *FGoneAt;
    }
    TEvent& wake = WakeFor(ov);
    TimePoint until = limit.value_or(TimePoint::max());
    // A read waits for its byte to the microsecond, as the tool's answer times hang on it;
    // the event wait, which only tells that bytes have come, sleeps to the millisecond.
    const bool precise = due && *due <= until && ov.Op == OVERLAPPED::Kind::Read;
    if (due && *due <= until)
        until = *due;
    if (precise && until - now <= kSpin) {
        while (Clock::now() < until && !TEvent::WaitAny(&wake, ov.hEvent, 0))
            std::this_thread::yield();
        return;
    }
    int timeout = -1;
    if (until != TimePoint::max()) {
        const auto left = until - now - (precise ? kSpin / 2 : Clock::duration{});
        timeout = static_cast<int>(precise ? std::chrono::floor<std::chrono::milliseconds>(left).count()
                                           : std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    TEvent::WaitAny(&wake, ov.hEvent, timeout);
}

void TSimLine::HangUp()
{
    {
        const std::lock_guard lock(FMutex);
        HangUpAt(Clock::now());
    }
    Wake();
}

void TSimLine::BoardSends(std::span<const std::uint8_t> bytes)
{
    {
        const std::lock_guard lock(FMutex);
        const TimePoint now = Clock::now();
        Advance(now);
        if (Gone(now))
            return;
        const TimePoint due = FLink.ToTool.empty() ? now : std::max(now, FLink.ToTool.back().Due);
        for (const std::uint8_t b : bytes)
            FLink.ToTool.push_back({b, due});
        FLastTraffic = due;
    }
    Wake();
}

bool TSimLine::HungUp() const
{
    const std::lock_guard lock(FMutex);
    return Gone(Clock::now());
}

bool TSimLine::WaitFinished(int timeoutMs)
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)), [this] { return FLink.Target.Finished(); });
}

bool TSimLine::WaitDrained(int timeoutMs)
{
    // Everything the board sent has arrived and the tool has read it.
    const TimePoint end = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        {
            const std::lock_guard lock(FMutex);
            if (FLink.ToTool.empty() || Gone(Clock::now()))
                return FLink.ToTool.empty();
        }
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool TSimLine::WaitQuiet(int quietMs, int timeoutMs)
{
    const TimePoint end = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        TimePoint last;
        {
            const std::lock_guard lock(FMutex);
            last = FLastTraffic;
        }
        const TimePoint now = Clock::now();
        if (now - last >= std::chrono::milliseconds(quietMs))
            return true;
        if (now >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TSimLine::Heard() const
{
    const std::lock_guard lock(FMutex);
    return FHeard;
}
