/*
 * Carries out overlapped serial requests in steps: a call turns its handle into a shared port
 * record, fills the OVERLAPPED and tries the request once through Progress. What is still pending
 * moves on when a caller comes back through WaitForOverlapped or GetOverlappedResult, as no thread
 * is started here. A request's state lives in its OVERLAPPED, so that record and the memory it
 * points to must last until it is done. Purges and closing reach a pending request through the
 * port's counters and Closed flag, which Progress compares at its next step.
 */
#include "platform/EmulatedCommApi.h"

#include "platform/CommRequests.h"

#include <algorithm>
#include <thread>

using namespace comm;
using Clock = TEmulatedCommApi::Clock;

namespace {

// One series for every emulated backend, far above any descriptor or Windows handle, so that a
// handle names one port of one backend in this process.
std::atomic<HANDLE> gNextHandle{HANDLE{1} << 40};

// A total time-out this long or longer is none (MAXDWORD ms and beyond: longer than a port
// stays open, and beyond what the clock can add).
constexpr std::uint64_t kNoTotal = MAXDWORD;

// Gives the moment multiplier x size + constant ms from now, or nothing when there is no limit.
// With 10 ms a byte, 100 bytes and a constant of 500, it lies 1500 ms ahead.
std::optional<Clock::time_point> TotalDeadline(DWORD multiplier, DWORD constant, DWORD size, Clock::time_point now)
{
    // Computed in 64 bits, where even the largest arguments fit; in a DWORD the product could wrap
    // round to a short time-out.
    const std::uint64_t total = std::uint64_t{multiplier} * size + constant;
    if (total == 0 || total >= kNoTotal)
        return std::nullopt;
    return now + std::chrono::milliseconds(total);
}

// Turns the port's time-outs into the fields that ReadDue and Progress work from. This happens
// once, at the start, so a later SetCommTimeouts leaves a read already begun as it is.
void BeginRead(OVERLAPPED& ov, void* buffer, DWORD size, const COMMTIMEOUTS& t, std::uint64_t abortGeneration)
{
    const auto now = Clock::now();
    ov.Begin(OVERLAPPED::Kind::Read);
    ov.ReadBuffer = buffer;
    ov.Length = size;
    ov.AbortGeneration = abortGeneration;
    ov.LastArrival = now;
    std::optional<Clock::time_point> deadline;
    if (t.ReadIntervalTimeout == MAXDWORD) {
        ov.AnyBytes = true;
        // A deadline of now still lets bytes through, because Progress calls Receive before it
        // looks at the time.
        if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
            deadline = now;  // what is there, at once
        else if (t.ReadTotalTimeoutMultiplier == MAXDWORD)
            deadline = TotalDeadline(0, t.ReadTotalTimeoutConstant, size, now);  // the first byte, or the constant
        else
            deadline = TotalDeadline(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, size, now);
    } else {
        ov.IntervalMs = t.ReadIntervalTimeout;
        deadline = TotalDeadline(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, size, now);
    }
    ov.HasDeadline = deadline.has_value();
    ov.Deadline = deadline.value_or(Clock::time_point{});
    // A read of no bytes is done before its first step, so Progress never touches the buffer,
    // which may be null in this case.
    ov.Done = size == 0;
}

// Only the pointer to the data is kept, so the bytes must stay in place while the write is
// pending. A write has a total time-out but no interval.
void BeginWrite(OVERLAPPED& ov, const void* data, DWORD size, const COMMTIMEOUTS& t, std::uint64_t abortGeneration)
{
    ov.Begin(OVERLAPPED::Kind::Write);
    ov.WriteData = data;
    ov.Length = size;
    ov.AbortGeneration = abortGeneration;
    const auto deadline = TotalDeadline(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, size, Clock::now());
    ov.HasDeadline = deadline.has_value();
    ov.Deadline = deadline.value_or(Clock::time_point{});
    ov.Done = size == 0;
}

// A request's result as ReadFile and WriteFile give it back: its count once done, else pending.
DWORD RequestResult(const OVERLAPPED& ov, DWORD& count)
{
    if (!ov.Done)
        return ERROR_IO_PENDING;
    // The count is handed over with a failure too, since part of the bytes may have moved before
    // it.
    count = ov.Transferred;
    return ov.Error;
}

} // namespace

TEmulatedCommApi::TEmulatedCommApi() = default;
TEmulatedCommApi::~TEmulatedCommApi() = default;

// The caller becomes a co-owner of the record, so it stays alive through the call even if another
// thread closes the handle meanwhile.
std::shared_ptr<TEmulatedCommApi::TPort> TEmulatedCommApi::Find(HANDLE h) const
{
    const std::lock_guard lock(FMutex);
    const auto it = FPorts.find(h);
    return it == FPorts.end() ? nullptr : it->second;
}

void TEmulatedCommApi::Finish(OVERLAPPED& ov, DWORD error)
{
    ov.Done = true;
    ov.Error = error;
}

// The earlier of the total deadline and the interval's end, which exists only once a byte has
// come. With a deadline at 1000 ms, an interval of 50 and the last byte at 300, the read is due at
// 350; another byte at 340 moves that to 390.
std::optional<Clock::time_point> TEmulatedCommApi::ReadDue(const OVERLAPPED& ov)
{
    std::optional<Clock::time_point> due;
    if (ov.HasDeadline)
        due = ov.Deadline;
    if (ov.IntervalMs > 0 && ov.Transferred > 0) {
        const auto gap = ov.LastArrival + std::chrono::milliseconds(ov.IntervalMs);
        due = due ? std::min(*due, gap) : gap;
    }
    return due;
}

HANDLE TEmulatedCommApi::CreateFileW(const QString& path, DWORD access, DWORD share, DWORD creation,
                                     DWORD /*flags*/, DWORD* error)
{
    DWORD reason = ERROR_SUCCESS;
    std::shared_ptr<TPort> port;
    if (!ValidOpen(access, creation))
        reason = ERROR_INVALID_PARAMETER;
    else
        port = OpenPort(path, share, reason);
    if (!port) {
        // A backend that returns null without a reason must not make a failed open look like
        // success.
        if (error)
            *error = reason == ERROR_SUCCESS ? ERROR_GEN_FAILURE : reason;
        return INVALID_HANDLE_VALUE;
    }
    // The counter only moves up, so a stale handle finds no record instead of somebody else's
    // port.
    const HANDLE h = gNextHandle.fetch_add(1);
    {
        const std::lock_guard lock(FMutex);
        FPorts[h] = std::move(port);
    }
    if (error)
        *error = ERROR_SUCCESS;
    return h;
}

bool TEmulatedCommApi::CloseHandle(HANDLE h)
{
    std::shared_ptr<TPort> port;
    {
        const std::lock_guard lock(FMutex);
        const auto it = FPorts.find(h);
        if (it == FPorts.end())
            return false;
        // Taking the record out under the lock lets only one of two concurrent closes get it, so
        // ClosePort runs once for a handle.
        port = std::move(it->second);
        FPorts.erase(it);
    }
    // Whatever is still in flight on the handle ends, as on a closed Windows handle.
    port->Closed = true;
    // Called after Closed is set, so that a waiter woken by the hook finds the flag in Progress
    // and ends with ERROR_OPERATION_ABORTED.
    ClosePort(*port);
    return true;  // the record goes with its last user (maybe the backend with it)
}

bool TEmulatedCommApi::GetCommState(HANDLE h, DCB& dcb)
{
    const auto port = Find(h);
    // A port that has gone is not refused here, unlike in SetCommState; whether its settings can
    // still be read is the backend's answer.
    return port && ReadState(*port, dcb);
}

bool TEmulatedCommApi::SetCommState(HANDLE h, const DCB& dcb)
{
    const auto port = Find(h);
    return port && !IsGone(*port) && ApplyState(*port, dcb);
}

bool TEmulatedCommApi::GetCommTimeouts(HANDLE h, COMMTIMEOUTS& timeouts)
{
    const auto port = Find(h);
    if (!port)
        return false;
    const std::lock_guard lock(port->Mutex);
    timeouts = port->Timeouts;
    return true;
}

bool TEmulatedCommApi::SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& timeouts)
{
    const auto port = Find(h);
    if (!port)
        return false;
    const std::lock_guard lock(port->Mutex);
    port->Timeouts = timeouts;
    return true;
}

bool TEmulatedCommApi::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue)
{
    const auto port = Find(h);
    return port && ValidQueueSizes(inQueue, outQueue) && ResizeQueues(*port, inQueue, outQueue);
}

bool TEmulatedCommApi::PurgeComm(HANDLE h, DWORD flags)
{
    const auto port = Find(h);
    if (!port)
        return false;
    // A request remembers the count it began with and is aborted once the two differ: a read begun
    // at 3 ends when a purge makes it 4, while one begun afterwards starts from 4 and goes on.
    if (flags & PURGE_TXABORT)
        port->TxAbort.fetch_add(1);
    if (flags & PURGE_RXABORT)
        port->RxAbort.fetch_add(1);
    return Purge(*port, flags);
}

bool TEmulatedCommApi::SetCommMask(HANDLE h, DWORD mask)
{
    const auto port = Find(h);
    if (!port)
        return false;
    const std::lock_guard lock(port->Mutex);
    // Progress reads the mask anew at each step, so a wait already pending goes by the new one.
    port->Mask = mask;
    return true;
}

bool TEmulatedCommApi::ClearCommError(HANDLE h, DWORD& errors, COMSTAT* stat)
{
    errors = 0;
    const auto port = Find(h);
    if (!port)
        return false;
    // Cleared first, so fields the backend does not fill read as zero.
    if (stat)
        *stat = COMSTAT{};
    errors = TakeLineErrors(*port, stat);
    if (IsGone(*port))
        errors |= CE_IOE;
    return true;
}

bool TEmulatedCommApi::EscapeCommFunction(HANDLE h, DWORD function)
{
    const auto port = Find(h);
    return port && !IsGone(*port) && Escape(*port, function);
}

bool TEmulatedCommApi::GetCommModemStatus(HANDLE h, DWORD& status)
{
    status = 0;
    const auto port = Find(h);
    if (!port || IsGone(*port))
        return false;
    // The hook writes to a local, so a value left behind by a failed call does not reach the
    // caller.
    DWORD lines = 0;
    if (!ModemStatus(*port, lines))
        return false;  // no modem lines: none is on
    status = lines;
    return true;
}

bool TEmulatedCommApi::SetCommBreak(HANDLE h)
{
    const auto port = Find(h);
    // Break goes through the same hook as EscapeCommFunction, so a backend handles it in one
    // place.
    return port && !IsGone(*port) && Escape(*port, SETBREAK);
}

bool TEmulatedCommApi::ClearCommBreak(HANDLE h)
{
    const auto port = Find(h);
    return port && !IsGone(*port) && Escape(*port, CLRBREAK);
}

DWORD TEmulatedCommApi::WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED& ov)
{
    const auto port = Find(h);
    if (!port)
        return ERROR_INVALID_HANDLE;
    if (!mask)
        return ERROR_INVALID_PARAMETER;
    {
        const std::lock_guard lock(port->Mutex);
        // These checks come before ov.Begin, so a refused wait leaves the caller's OVERLAPPED
        // untouched.
        if (port->Mask == 0)
            return ERROR_INVALID_PARAMETER;
        if (port->GoneEventSent)
            return ERROR_DEVICE_NOT_CONNECTED;
    }
    ov.Begin(OVERLAPPED::Kind::CommEvent);
    // The pointer is kept and written when an event fires, perhaps long after this call has
    // returned, so the variable must outlive the wait.
    ov.EventMask = mask;
    *mask = 0;
    Progress(*port, ov);
    return ov.Done ? ov.Error : ERROR_IO_PENDING;
}

DWORD TEmulatedCommApi::RequestHead(HANDLE h, const void* data, DWORD size, std::shared_ptr<TPort>& port,
                                     COMMTIMEOUTS& timeouts) const
{
    port = Find(h);
    if (!port)
        return ERROR_INVALID_HANDLE;
    // Null is accepted with a size of 0, as no byte is then moved.
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    // Copied under the lock, so the request does not mix values from two SetCommTimeouts calls.
    const std::lock_guard lock(port->Mutex);
    timeouts = port->Timeouts;
    return ERROR_SUCCESS;
}

DWORD TEmulatedCommApi::ReadFile(HANDLE h, void* buffer, DWORD size, DWORD& read, OVERLAPPED& ov)
{
    read = 0;
    std::shared_ptr<TPort> port;
    COMMTIMEOUTS t;
    if (const DWORD error = RequestHead(h, buffer, size, port, t))
        return error;
    BeginRead(ov, buffer, size, t, port->RxAbort.load());
    Progress(*port, ov);
    return RequestResult(ov, read);
}

DWORD TEmulatedCommApi::WriteFile(HANDLE h, const void* data, DWORD size, DWORD& written, OVERLAPPED& ov)
{
    written = 0;
    std::shared_ptr<TPort> port;
    COMMTIMEOUTS t;
    if (const DWORD error = RequestHead(h, data, size, port, t))
        return error;
    BeginWrite(ov, data, size, t, port->TxAbort.load());
    Progress(*port, ov);
    return RequestResult(ov, written);
}

// Makes one attempt and leaves repeating it to the caller. A finished request is left alone, so
// its result cannot be overwritten by a later step.
void TEmulatedCommApi::Progress(TPort& port, OVERLAPPED& ov)
{
    if (ov.Done)
        return;
    if (port.Closed)
        return Finish(ov, ERROR_OPERATION_ABORTED);
    switch (ov.Op) {
    case OVERLAPPED::Kind::None:
        return Finish(ov, ERROR_INVALID_PARAMETER);
    case OVERLAPPED::Kind::Read: {
        // Tested before Receive, so an aborted read does not swallow bytes meant for the next one.
        if (port.RxAbort.load() != ov.AbortGeneration)
            return Finish(ov, ERROR_OPERATION_ABORTED);
        DWORD taken = 0;
        // Continues behind what earlier steps stored: with 4 of 10 bytes there, the next step asks
        // for 6 at offset 4.
        auto* const buffer = static_cast<std::uint8_t*>(ov.ReadBuffer) + ov.Transferred;
        const DWORD error = Receive(port, buffer, ov.Length - ov.Transferred, taken);
        // Read after Receive, so the interval runs from when the bytes were taken here, not from
        // when they reached the line.
        const auto now = Clock::now();
        if (taken > 0) {
            ov.Transferred += taken;
            ov.LastArrival = now;
        }
        if (error != ERROR_SUCCESS)
            return Finish(ov, error);
        if (ov.Transferred == ov.Length || (ov.AnyBytes && ov.Transferred > 0))
            return Finish(ov, ERROR_SUCCESS);
        // What arrived before the hang-up is taken first; then the port has gone.
        if (IsGone(port))
            return Finish(ov, ERROR_DEVICE_NOT_CONNECTED);
        // A time-out ends the read with success and whatever has come, possibly nothing; callers
        // must look at the count.
        if (const auto due = ReadDue(ov); due && now >= *due)
            Finish(ov, ERROR_SUCCESS);
        return;
    }
    case OVERLAPPED::Kind::Write:
        if (port.TxAbort.load() != ov.AbortGeneration)
            return Finish(ov, ERROR_OPERATION_ABORTED);
        if (IsGone(port))
            return Finish(ov, ERROR_DEVICE_NOT_CONNECTED);
        Transmit(port, ov);
        // Checked after Transmit, so even a late step moves what it can before the request ends.
        if (!ov.Done && ov.HasDeadline && Clock::now() >= ov.Deadline)
            Finish(ov, ERROR_SUCCESS);  // a write time-out ends the request short, not failed
        return;
    case OVERLAPPED::Kind::CommEvent: {
        // Asked before the lock is taken, because a backend may override IsGone and lock the same
        // Mutex in it.
        const bool gone = IsGone(port);
        DWORD mask = 0;
        {
            const std::lock_guard lock(port.Mutex);
            if (gone) {
                // Reported once, as a line error (ClearCommError then gives CE_IOE); a further
                // wait fails at once.
                if (port.GoneEventSent)
                    return Finish(ov, ERROR_DEVICE_NOT_CONNECTED);
                // Test and set share one hold of the lock, so of two waits in flight only one gets
                // EV_ERR.
                port.GoneEventSent = true;
                *ov.EventMask = EV_ERR;
                return Finish(ov, ERROR_SUCCESS);
            }
            mask = port.Mask;
        }
        // Masked again, so that an event nobody asked for cannot end the wait.
        if (const DWORD fired = TakeLineEvents(port, mask) & mask) {
            *ov.EventMask = fired;
            Finish(ov, ERROR_SUCCESS);
        }
        return;
    }
    }
}

// True means that the result is worth looking at, not that the request succeeded; false means that
// ms passed first.
bool TEmulatedCommApi::WaitForOverlapped(HANDLE h, OVERLAPPED& ov, DWORD ms)
{
    const auto port = Find(h);
    // Unknown: nothing will ever complete; let the caller look at the result.
    return !port || Wait(*port, ov, ms);
}

bool TEmulatedCommApi::Wait(TPort& port, OVERLAPPED& ov, DWORD ms)
{
    const bool limited = ms != INFINITE;
    const auto end = Clock::now() + std::chrono::milliseconds(limited ? ms : 0);
    for (;;) {
        if (ov.Done)
            return true;
        // A set event ends the wait even if ov is not done, and its signal is used up by that.
        if (ov.hEvent && ov.hEvent->TryConsume())
            return true;
        Arm(port, ov);
        Progress(port, ov);
        if (ov.Done)
            return true;
        const auto now = Clock::now();
        // Comes after Progress, so a wait of 0 ms still makes one attempt.
        if (limited && now >= end)
            return false;
        std::optional<Clock::time_point> until;
        if (limited)
            until = end;
        std::optional<Clock::time_point> due;
        if (ov.Op == OVERLAPPED::Kind::Read)
            due = ReadDue(ov);
        else if (ov.Op == OVERLAPPED::Kind::Write && ov.HasDeadline)
            due = ov.Deadline;
        // Sleeps no longer than the nearer of the caller's limit and the request's own time-out.
        // With 1000 ms allowed and a read due in 200, it wakes by 200 and Progress can end the
        // read then; without this the time-out would go unnoticed.
        if (due)
            until = until ? std::min(*until, *due) : *due;
        AwaitChange(port, ov, until);
    }
}

DWORD TEmulatedCommApi::GetOverlappedResult(HANDLE h, OVERLAPPED& ov, DWORD& transferred, bool wait)
{
    transferred = 0;
    const auto port = Find(h);
    if (!port)
        return ERROR_INVALID_HANDLE;
    if (wait) {
        // Wait can return early because of the event, hence the loop until the request is really
        // done.
        while (!ov.Done)
            Wait(*port, ov, INFINITE);
    } else {
        // Polling without waiting also moves the request on by one step, so a caller may rely on
        // it alone.
        Progress(*port, ov);
    }
    // While the request is pending transferred stays 0, even if some bytes have already moved.
    if (!ov.Done)
        return ERROR_IO_INCOMPLETE;
    transferred = ov.Transferred;
    return ov.Error;
}

void TEmulatedCommApi::Sleep(DWORD ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
