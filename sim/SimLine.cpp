#include "sim/SimLine.h"

#include "platform/CommRequests.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace comm;

namespace {

std::atomic<HANDLE> gNextHandle{HANDLE{1} << 44};  // apart from descriptors and network handles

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

bool TSimLine::Open(HANDLE h) const
{
    return h != INVALID_HANDLE_VALUE && h == FHandle;
}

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
        FLink.Advance(now, FDcb.BaudRate, FHandle != INVALID_HANDLE_VALUE);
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

HANDLE TSimLine::CreateFileW(const QString& /*path*/, DWORD access, DWORD /*share*/, DWORD creation, DWORD /*flags*/,
                             DWORD* error)
{
    auto fail = [error](DWORD e) {
        if (error)
            *error = e;
        return INVALID_HANDLE_VALUE;
    };
    if (!ValidOpen(access, creation))
        return fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(FMutex);
    if (Gone(Clock::now()))
        return fail(ERROR_FILE_NOT_FOUND);
    // A port is one program's at a time, whatever the share mode asks.
    if (FHandle != INVALID_HANDLE_VALUE)
        return fail(ERROR_SHARING_VIOLATION);
    Advance(Clock::now());  // what the program printed to the closed port is lost
    FHandle = gNextHandle.fetch_add(1);
    FKeepAlive = shared_from_this();
    FDcb = LineAtStart();
    FTimeouts = {};
    FMask = 0;
    FGoneEventSent = false;
    SetLines(true, true);
    if (error)
        *error = ERROR_SUCCESS;
    return FHandle;
}

bool TSimLine::CloseHandle(HANDLE h)
{
    std::shared_ptr<TSimLine> last;  // let go after the lock, maybe the last reference
    {
        const std::lock_guard lock(FMutex);
        if (!Open(h))
            return false;
        FHandle = INVALID_HANDLE_VALUE;
        last = std::move(FKeepAlive);
        ++FRxAbort;
        SetLines(false, false);
    }
    Wake();
    return true;
}

bool TSimLine::GetCommState(HANDLE h, DCB& dcb)
{
    const std::lock_guard lock(FMutex);
    if (!Open(h))
        return false;
    dcb = FDcb;
    return true;
}

bool TSimLine::SetCommState(HANDLE h, const DCB& dcb)
{
    // What a UART can do: 5 to 8 data bits, the five parities, 1.5 stop bits only with 5 data
    // bits and 2 only with 6 to 8.
    const bool stopOk = dcb.StopBits == ONESTOPBIT || (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize == 5)
                        || (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize != 5);
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY || !stopOk)
        return false;
    const std::lock_guard lock(FMutex);
    if (!Open(h) || Gone(Clock::now()))
        return false;
    Advance(Clock::now());  // what the program printed so far reaches the tool at the old rate
    FDcb = dcb;
    FDcb.DCBlength = sizeof(DCB);
    // The lines in their fixed modes; RTS under handshake or toggle stays as it was.
    const DWORD rts = dcbflag::RtsControl(dcb.Flags);
    const bool rtsOn = rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_DISABLE ? rts == RTS_CONTROL_ENABLE : FLink.Pins().Rts();
    SetLines(dcbflag::DtrControl(dcb.Flags) != DTR_CONTROL_DISABLE, rtsOn);
    return true;
}

bool TSimLine::GetCommTimeouts(HANDLE h, COMMTIMEOUTS& timeouts)
{
    const std::lock_guard lock(FMutex);
    if (!Open(h))
        return false;
    timeouts = FTimeouts;
    return true;
}

bool TSimLine::SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& timeouts)
{
    const std::lock_guard lock(FMutex);
    if (!Open(h))
        return false;
    FTimeouts = timeouts;
    return true;
}

bool TSimLine::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue)
{
    const std::lock_guard lock(FMutex);
    return Open(h) && ValidQueueSizes(inQueue, outQueue);
}

bool TSimLine::PurgeComm(HANDLE h, DWORD flags)
{
    {
        const std::lock_guard lock(FMutex);
        if (!Open(h))
            return false;
        if (flags & PURGE_RXABORT)
            ++FRxAbort;
        // Only what has arrived is thrown away; bytes still on the line arrive later. The
        // tool's own bytes leave at once, so there is no output to discard.
        if (flags & PURGE_RXCLEAR) {
            Advance(Clock::now());
            const std::size_t n = Arrived(Clock::now());
            FLink.ToTool.erase(FLink.ToTool.begin(), FLink.ToTool.begin() + static_cast<std::ptrdiff_t>(n));
            FTaken += n;
        }
    }
    if (flags & PURGE_RXABORT)
        Wake();
    return true;
}

bool TSimLine::SetCommMask(HANDLE h, DWORD mask)
{
    const std::lock_guard lock(FMutex);
    if (!Open(h))
        return false;
    FMask = mask;
    return true;
}

bool TSimLine::ClearCommError(HANDLE h, DWORD& errors, COMSTAT* stat)
{
    errors = 0;
    const std::lock_guard lock(FMutex);
    if (!Open(h))
        return false;
    const TimePoint now = Clock::now();
    Advance(now);
    if (Gone(now))
        errors = CE_IOE;
    if (stat) {
        stat->cbInQue = static_cast<DWORD>(Arrived(now));
        stat->cbOutQue = 0;
    }
    return true;
}

bool TSimLine::EscapeCommFunction(HANDLE h, DWORD function)
{
    const std::lock_guard lock(FMutex);
    if (!Open(h) || Gone(Clock::now()))
        return false;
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

bool TSimLine::GetCommModemStatus(HANDLE h, DWORD& status)
{
    status = 0;  // the board drives none of the tool's inputs
    const std::lock_guard lock(FMutex);
    return Open(h) && !Gone(Clock::now());
}

bool TSimLine::SetCommBreak(HANDLE h)
{
    return EscapeCommFunction(h, SETBREAK);
}

bool TSimLine::ClearCommBreak(HANDLE h)
{
    return EscapeCommFunction(h, CLRBREAK);
}

DWORD TSimLine::WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED& ov)
{
    if (!mask)
        return ERROR_INVALID_PARAMETER;
    {
        const std::lock_guard lock(FMutex);
        if (!Open(h))
            return ERROR_INVALID_HANDLE;
        if (FMask == 0)
            return ERROR_INVALID_PARAMETER;
        if (FGoneEventSent)
            return ERROR_DEVICE_NOT_CONNECTED;
    }
    ov.Begin(OVERLAPPED::Kind::CommEvent);
    ov.EventMask = mask;
    *mask = 0;
    Progress(ov);
    return ov.Done ? ov.Error : ERROR_IO_PENDING;
}

DWORD TSimLine::ReadFile(HANDLE h, void* buffer, DWORD size, DWORD& read, OVERLAPPED& ov)
{
    read = 0;
    COMMTIMEOUTS t;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(FMutex);
        if (!Open(h))
            return ERROR_INVALID_HANDLE;
        t = FTimeouts;
        generation = FRxAbort;
    }
    BeginRead(ov, buffer, size, t, generation);
    Progress(ov);
    return RequestResult(ov, read);
}

DWORD TSimLine::WriteFile(HANDLE h, const void* data, DWORD size, DWORD& written, OVERLAPPED& ov)
{
    written = 0;
    bool finished = false;
    {
        const std::lock_guard lock(FMutex);
        if (!Open(h))
            return ERROR_INVALID_HANDLE;
        BeginWrite(ov, data, size, FTimeouts, 0);
        const TimePoint now = Clock::now();
        if (Gone(now)) {
            ov.Done = true;
            ov.Error = ERROR_DEVICE_NOT_CONNECTED;
            return ov.Error;
        }
        if (size > 0) {
            // The bytes go on the line at once, as into a driver's queue that is never full.
            FHeard = true;
            finished = FLink.FromTool(std::span(static_cast<const std::uint8_t*>(data), size), now, FDcb.BaudRate);
            FLastTraffic = std::max(now, FLink.ToTool.empty() ? now : FLink.ToTool.back().Due);
            if (FLink.PagesDone())
                HangUpAt(FLink.ToTool.empty() ? now : FLink.ToTool.back().Due);
        }
        ov.Done = true;
        ov.Transferred = size;
        ov.Error = ERROR_SUCCESS;
    }
    if (size > 0 || finished)
        Wake();
    written = size;
    return ERROR_SUCCESS;
}

void TSimLine::Progress(OVERLAPPED& ov)
{
    if (ov.Done)
        return;
    auto finish = [&ov](DWORD error) {
        ov.Done = true;
        ov.Error = error;
    };
    const std::lock_guard lock(FMutex);
    const TimePoint now = Clock::now();
    Advance(now);
    switch (ov.Op) {
    case OVERLAPPED::Kind::Read: {
        if (FRxAbort != ov.AbortGeneration)
            return finish(ERROR_OPERATION_ABORTED);
        const std::size_t n = std::min<std::size_t>(ov.Length - ov.Transferred, Arrived(now));
        auto* const buffer = static_cast<std::uint8_t*>(ov.ReadBuffer) + ov.Transferred;
        for (std::size_t i = 0; i < n; ++i) {
            buffer[i] = FLink.ToTool.front().Byte;
            FLink.ToTool.pop_front();
        }
        FTaken += n;
        ov.Transferred += static_cast<DWORD>(n);
        if (ov.Transferred == ov.Length || (ov.AnyBytes && ov.Transferred > 0))
            return finish(ERROR_SUCCESS);
        // What arrived before the hang-up is still taken; then the port has gone.
        if (Gone(now))
            return finish(ERROR_DEVICE_NOT_CONNECTED);
        if (ov.HasDeadline && now >= ov.Deadline)
            finish(ERROR_SUCCESS);
        return;
    }
    case OVERLAPPED::Kind::CommEvent: {
        if (Gone(now)) {
            // Reported once, as a line error (ClearCommError then gives CE_IOE); a further
            // wait fails at once.
            if (FGoneEventSent)
                return finish(ERROR_DEVICE_NOT_CONNECTED);
            FGoneEventSent = true;
            *ov.EventMask = EV_ERR;
            return finish(ERROR_SUCCESS);
        }
        const std::uint64_t arrived = FTaken + Arrived(now);
        DWORD fired = 0;
        if (arrived > FEventSeen)
            fired |= EV_RXCHAR;
        FEventSeen = arrived;
        fired &= FMask;
        if (fired) {
            *ov.EventMask = fired;
            finish(ERROR_SUCCESS);
        }
        return;
    }
    default:
        finish(ERROR_INVALID_PARAMETER);
        return;
    }
}

bool TSimLine::WaitForOverlapped(HANDLE h, OVERLAPPED& ov, DWORD ms)
{
    {
        const std::lock_guard lock(FMutex);
        if (!Open(h))
            return true;  // nothing will ever complete; let the caller look at the result
    }
    const bool limited = ms != INFINITE;
    const TimePoint end = Clock::now() + std::chrono::milliseconds(limited ? ms : 0);
    TEvent& wake = ov.Op == OVERLAPPED::Kind::CommEvent ? FEventWake : FRxWake;
    for (;;) {
        if (ov.Done)
            return true;
        if (ov.hEvent && ov.hEvent->TryConsume())
            return true;
        wake.Reset();
        Progress(ov);
        if (ov.Done)
            return true;
        const TimePoint now = Clock::now();
        if (limited && now >= end)
            return false;

        // Until the next byte arrives, the line hangs up, the read's time-out or the caller's.
        std::optional<TimePoint> due;
        {
            const std::lock_guard lock(FMutex);
            due = NextArrival(now);
            if (FGoneAt && *FGoneAt > now)
                due = due ? std::min(*due, *FGoneAt) : *FGoneAt;
        }
        TimePoint until = limited ? end : TimePoint::max();
        if (ov.Op == OVERLAPPED::Kind::Read && ov.HasDeadline)
            until = std::min(until, ov.Deadline);
        // A read waits for its byte to the microsecond, as the tool's answer times hang on it;
        // the event wait, which only tells that bytes have come, sleeps to the millisecond.
        const bool precise = due && *due <= until && ov.Op == OVERLAPPED::Kind::Read;
        if (due && *due <= until)
            until = *due;
        if (precise && until - now <= kSpin) {
            while (Clock::now() < until && !TEvent::WaitAny(&wake, ov.hEvent, 0))
                std::this_thread::yield();
            continue;
        }
        int timeout = -1;
        if (until != TimePoint::max()) {
            const auto left = until - now - (precise ? kSpin / 2 : Clock::duration{});
            timeout = static_cast<int>(precise ? std::chrono::floor<std::chrono::milliseconds>(left).count()
                                               : std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        TEvent::WaitAny(&wake, ov.hEvent, timeout);
    }
}

DWORD TSimLine::GetOverlappedResult(HANDLE h, OVERLAPPED& ov, DWORD& transferred, bool wait)
{
    transferred = 0;
    {
        const std::lock_guard lock(FMutex);
        if (!Open(h))
            return ERROR_INVALID_HANDLE;
    }
    return OverlappedResult(ov, transferred, wait, [&] { Progress(ov); }, [&] { WaitForOverlapped(h, ov, INFINITE); });
}

void TSimLine::Sleep(DWORD ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TSimLine::HangUp()
{
    {
        const std::lock_guard lock(FMutex);
        HangUpAt(Clock::now());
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
