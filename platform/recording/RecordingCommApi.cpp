/*
 * Simulates one serial port in memory and logs the calls made on it. FeedInput, RaiseLineEvent,
 * HoldWrites and HangUp play the device's side, and Refuse makes chosen calls fail. ReadFile,
 * WriteFile and WaitCommEvent start an operation and try it at once through ProgressLocked;
 * WaitForOverlapped and GetOverlappedResult try it again later. State is guarded by FMutex, and
 * FCv wakes waiters when a change may let an operation finish.
 */
#include "platform/recording/RecordingCommApi.h"

#include "platform/LowLatency.h"

#include <algorithm>
#include <cstring>
#include <utility>

using namespace comm;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t U(std::intptr_t v) { return static_cast<std::uint64_t>(v); }

} // namespace

// GetCommState hands out these values until SetCommState or SetDriverDcb replaces them.
TRecordingCommApi::TRecordingCommApi()
{
    // A driver's idea of a freshly opened port.
    FDcb.DCBlength = sizeof(DCB);
    FDcb.BaudRate = 1200;
    FDcb.ByteSize = 7;
    FDcb.Parity = EVENPARITY;
    FDcb.StopBits = ONESTOPBIT;
    FDcb.Flags = dcbflag::fBinary;
    FDcb.XonChar = 0x11;
    FDcb.XoffChar = 0x13;
    FDcb.EofChar = 0x1A;
    FDcb.ErrorChar = '?';
}

TRecordingCommApi::~TRecordingCommApi() = default;

// Returns a copy, so the caller can go through it while other threads go on recording.
std::vector<TCommCall> TRecordingCommApi::Calls() const
{
    const std::lock_guard lock(FMutex);
    return FCalls;
}

std::vector<std::string> TRecordingCommApi::CallNames(bool withSleeps) const
{
    const std::lock_guard lock(FMutex);
    std::vector<std::string> names;
    for (const auto& c : FCalls) {
        if (withSleeps || c.Name != "Sleep")
            names.push_back(c.Name);
    }
    return names;
}

void TRecordingCommApi::ClearCalls()
{
    const std::lock_guard lock(FMutex);
    FCalls.clear();
}

// With nth 0 every call of that name fails until AcceptAll. Otherwise only the nth call from now
// fails: after Refuse("ReadFile", 2) the first passes, the second is refused and the third passes
// again.
void TRecordingCommApi::Refuse(const std::string& name, int nth)
{
    const std::lock_guard lock(FMutex);
    FRefuse[name] = nth;
}

void TRecordingCommApi::AcceptAll()
{
    const std::lock_guard lock(FMutex);
    FRefuse.clear();
}

// Changes the driver's state directly, leaving no entry in the call list.
void TRecordingCommApi::SetDriverDcb(const DCB& dcb)
{
    const std::lock_guard lock(FMutex);
    FDcb = dcb;
}

DCB TRecordingCommApi::DriverDcb() const
{
    const std::lock_guard lock(FMutex);
    return FDcb;
}

void TRecordingCommApi::SetModemStatus(DWORD status)
{
    const std::lock_guard lock(FMutex);
    FModem = status;
}

// The event is noted whatever the mask says; ProgressLocked applies FMask when it looks. Waiters
// are notified after the lock is released, so they do not wake only to block on it.
void TRecordingCommApi::FeedInput(const QByteArray& bytes)
{
    {
        const std::lock_guard lock(FMutex);
        FInput += bytes;
        FPendingEvents |= EV_RXCHAR;
    }
    FCv.notify_all();
}

// Adds to the errors already pending, whereas SetPendingErrors replaces them.
void TRecordingCommApi::RaiseLineEvent(DWORD mask, DWORD errors)
{
    {
        const std::lock_guard lock(FMutex);
        FPendingEvents |= mask;
        FPendingErrors |= errors;
    }
    FCv.notify_all();
}

void TRecordingCommApi::SetPendingErrors(DWORD errors)
{
    const std::lock_guard lock(FMutex);
    FPendingErrors = errors;
}

QByteArray TRecordingCommApi::Written() const
{
    const std::lock_guard lock(FMutex);
    return FWritten;
}

// The notification lets a write that was held back finish as soon as the hold is lifted.
void TRecordingCommApi::HoldWrites(bool hold)
{
    {
        const std::lock_guard lock(FMutex);
        FHoldWrites = hold;
    }
    FCv.notify_all();
}

// A limit of 0 means that writes are taken whole.
void TRecordingCommApi::SetShortWrites(DWORD largest)
{
    const std::lock_guard lock(FMutex);
    FShortWrites = largest;
}

bool TRecordingCommApi::IsOpen() const
{
    const std::lock_guard lock(FMutex);
    return FOpen;
}

void TRecordingCommApi::SetSerialFlags(int flags)
{
    const std::lock_guard lock(FMutex);
    FSerialFlags = flags;
}

int TRecordingCommApi::SerialFlags() const
{
    const std::lock_guard lock(FMutex);
    return FSerialFlags;
}

// Wakes the waiters so that pending operations notice. Input already queued can still be read.
void TRecordingCommApi::HangUp()
{
    {
        const std::lock_guard lock(FMutex);
        FGone = true;
    }
    FCv.notify_all();
}

// Logs the call and says whether it may go ahead. FMutex must be held. A refused call is in the
// list as well, since it is added before the rules are looked at.
bool TRecordingCommApi::Record(TCommCall call)
{
    // Copied because the call is moved away in the next statement.
    const std::string name = call.Name;
    FCalls.push_back(std::move(call));
    const auto it = FRefuse.find(name);
    if (it == FRefuse.end())
        return true;
    if (it->second == 0)
        return false;
    // Counts down to the call to refuse, then removes the rule so that later calls pass.
    if (--it->second == 0) {
        FRefuse.erase(it);
        return false;
    }
    return true;
}

HANDLE TRecordingCommApi::CreateFileW(const QString& path, DWORD access, DWORD share, DWORD creation,
                                      DWORD flags, DWORD* error)
{
    const std::lock_guard lock(FMutex);
    TCommCall call{"CreateFileW", {access, share, creation, flags}, {}, {}, path};
    // Record comes first in the condition, so an attempt on a port already open is logged too.
    // That attempt gets ERROR_SHARING_VIOLATION; a refused call or a port that has gone gets
    // ERROR_FILE_NOT_FOUND.
    if (!Record(std::move(call)) || FOpen || FGone) {
        if (error)
            *error = FOpen ? ERROR_SHARING_VIOLATION : ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    FOpen = true;
    FHandle = FNextHandle++;
    // Input and events left from an earlier session are dropped.
    FInput.clear();
    FPendingEvents = 0;
    // The callbacks run under the lock taken above, so they call Record directly. The flag
    // accesses thus appear in the list after CreateFileW and can be refused by name.
    FSavedSerialFlags = EnableLowLatency({[this](int& serial) {
                                              if (!Record({"TIOCGSERIAL", {U(FHandle)}}))
                                                  return false;
                                              serial = FSerialFlags;
                                              return true;
                                          },
                                          [this](int serial) {
                                              if (!Record({"TIOCSSERIAL", {U(FHandle), static_cast<std::uint64_t>(serial)}}))
                                                  return false;
                                              FSerialFlags = serial;
                                              return true;
                                          }});
    if (error)
        *error = ERROR_SUCCESS;
    return FHandle;
}

bool TRecordingCommApi::CloseHandle(HANDLE h)
{
    const std::lock_guard lock(FMutex);
    if (!Record({"CloseHandle", {U(h)}}) || !Valid(h))
        return false;
    FOpen = false;
    // Emptying the saved value as it is taken means it is put back at most once. If the call is
    // refused, FSerialFlags stays as it was.
    if (const std::optional<int> saved = std::exchange(FSavedSerialFlags, std::nullopt)) {
        if (Record({"TIOCSSERIAL", {U(h), static_cast<std::uint64_t>(*saved)}}))
            FSerialFlags = *saved;
    }
    // Reads and writes still pending now find FOpen false and end with ERROR_OPERATION_ABORTED.
    FCv.notify_all();
    return true;
}

bool TRecordingCommApi::GetCommState(HANDLE h, DCB& dcb)
{
    const std::lock_guard lock(FMutex);
    // The entry carries the DCB handed out, and is made even if the handle turns out to be
    // invalid.
    if (!Record({"GetCommState", {U(h)}, FDcb}) || !Valid(h))
        return false;
    dcb = FDcb;
    return true;
}

bool TRecordingCommApi::SetCommState(HANDLE h, const DCB& dcb)
{
    const std::lock_guard lock(FMutex);
    if (!Record({"SetCommState", {U(h)}, dcb}) || !Valid(h))
        return false;
    FDcb = dcb;
    return true;
}

bool TRecordingCommApi::GetCommTimeouts(HANDLE h, COMMTIMEOUTS& timeouts)
{
    const std::lock_guard lock(FMutex);
    if (!Record({"GetCommTimeouts", {U(h)}, {}, FTimeouts}) || !Valid(h))
        return false;
    timeouts = FTimeouts;
    return true;
}

bool TRecordingCommApi::SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& timeouts)
{
    const std::lock_guard lock(FMutex);
    if (!Record({"SetCommTimeouts", {U(h)}, {}, timeouts}) || !Valid(h))
        return false;
    FTimeouts = timeouts;
    return true;
}

bool TRecordingCommApi::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue)
{
    const std::lock_guard lock(FMutex);
    return Record({"SetupComm", {U(h), inQueue, outQueue}}) && Valid(h);
}

// An abort raises a counter that each read or write copied when it began, so only operations
// already started are hit. A read begun at FRxAbort 4 ends when a purge makes it 5; a read begun
// after that stores 5 and is not affected.
bool TRecordingCommApi::PurgeComm(HANDLE h, DWORD flags)
{
    {
        const std::lock_guard lock(FMutex);
        if (!Record({"PurgeComm", {U(h), flags}}) || !Valid(h))
            return false;
        if (flags & PURGE_TXABORT)
            ++FTxAbort;
        if (flags & PURGE_RXABORT)
            ++FRxAbort;
        if (flags & PURGE_RXCLEAR)
            FInput.clear();
    }
    FCv.notify_all();
    return true;
}

bool TRecordingCommApi::SetCommMask(HANDLE h, DWORD mask)
{
    const std::lock_guard lock(FMutex);
    if (!Record({"SetCommMask", {U(h), mask}}) || !Valid(h))
        return false;
    FMask = mask;
    return true;
}

bool TRecordingCommApi::ClearCommError(HANDLE h, DWORD& errors, COMSTAT* stat)
{
    const std::lock_guard lock(FMutex);
    errors = 0;
    if (!Record({"ClearCommError", {U(h)}}) || !Valid(h))
        return false;
    // Pending errors are handed out once, while CE_IOE comes back on every call as long as FGone
    // is set.
    errors = FPendingErrors | (FGone ? CE_IOE : 0);
    FPendingErrors = 0;
    if (stat) {
        stat->cbInQue = static_cast<DWORD>(FInput.size());
        stat->cbOutQue = 0;
    }
    return true;
}

bool TRecordingCommApi::EscapeCommFunction(HANDLE h, DWORD function)
{
    const std::lock_guard lock(FMutex);
    return Record({"EscapeCommFunction", {U(h), function}}) && Valid(h);
}

bool TRecordingCommApi::GetCommModemStatus(HANDLE h, DWORD& status)
{
    const std::lock_guard lock(FMutex);
    status = 0;
    if (!Record({"GetCommModemStatus", {U(h)}}) || !Valid(h))
        return false;
    status = FModem;
    return true;
}

bool TRecordingCommApi::SetCommBreak(HANDLE h)
{
    const std::lock_guard lock(FMutex);
    return Record({"SetCommBreak", {U(h)}}) && Valid(h);
}

bool TRecordingCommApi::ClearCommBreak(HANDLE h)
{
    const std::lock_guard lock(FMutex);
    return Record({"ClearCommBreak", {U(h)}}) && Valid(h);
}

// Finishes at once if a wanted event is already pending. Otherwise the mask pointer is kept and
// written to later, so it must stay valid until the operation is done.
DWORD TRecordingCommApi::WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED& ov)
{
    const std::lock_guard lock(FMutex);
    if (!Record({"WaitCommEvent", {U(h)}}) || !Valid(h) || !mask)
        return ERROR_GEN_FAILURE;
    if (FGoneEventSent)
        return ERROR_DEVICE_NOT_CONNECTED;
    ov.Begin(OVERLAPPED::Kind::CommEvent);
    ov.EventMask = mask;
    *mask = 0;
    ProgressLocked(ov);
    return ov.Done ? ov.Error : ERROR_IO_PENDING;
}

DWORD TRecordingCommApi::ReadFile(HANDLE h, void* buffer, DWORD size, DWORD& read, OVERLAPPED& ov)
{
    const std::lock_guard lock(FMutex);
    read = 0;
    if (!Record({"ReadFile", {U(h), size}}) || !Valid(h))
        return ERROR_GEN_FAILURE;
    ov.Begin(OVERLAPPED::Kind::Read);
    ov.ReadBuffer = buffer;
    ov.Length = size;
    ov.AnyBytes = true;
    ov.HasDeadline = true;
    // Only the constant part of the read timeouts is used. With 0 the deadline has been reached by
    // the time ProgressLocked looks, so a read with no input ends at once with 0 bytes.
    ov.Deadline = Clock::now() + std::chrono::milliseconds(FTimeouts.ReadTotalTimeoutConstant);
    ov.AbortGeneration = FRxAbort;
    ProgressLocked(ov);
    if (!ov.Done)
        return ERROR_IO_PENDING;
    read = ov.Transferred;
    return ov.Error;
}

// A held write keeps only the pointer, so the data must stay valid and unchanged until the
// operation is done.
DWORD TRecordingCommApi::WriteFile(HANDLE h, const void* data, DWORD size, DWORD& written, OVERLAPPED& ov)
{
    const std::lock_guard lock(FMutex);
    written = 0;
    if (!Record({"WriteFile", {U(h), size}}) || !Valid(h))
        return ERROR_GEN_FAILURE;
    ov.Begin(OVERLAPPED::Kind::Write);
    ov.WriteData = data;
    ov.Length = size;
    ov.AbortGeneration = FTxAbort;
    ProgressLocked(ov);
    if (!ov.Done)
        return ERROR_IO_PENDING;
    written = ov.Transferred;
    return ov.Error;
}

// Finishes an operation if the present state allows it and otherwise leaves it pending. FMutex
// must be held. A finished operation is left alone, so repeated calls cannot take input or append
// output twice.
void TRecordingCommApi::ProgressLocked(OVERLAPPED& ov)
{
    if (ov.Done)
        return;
    switch (ov.Op) {
    case OVERLAPPED::Kind::None:
        ov.Done = true;
        ov.Error = ERROR_INVALID_PARAMETER;
        return;
    case OVERLAPPED::Kind::Read:
        // The order of these tests sets the precedence: an abort beats waiting input, input beats
        // a hang-up, and a hang-up beats the timeout.
        if (ov.AbortGeneration != FRxAbort || !FOpen) {
            ov.Done = true;
            ov.Error = ERROR_OPERATION_ABORTED;
        } else if (!FInput.isEmpty()) {
            // What arrived before a hang-up is still taken, as from a real driver's queue.
            const auto n = std::min<qsizetype>(FInput.size(), ov.Length);
            // Any waiting input completes the read, even less than asked for. With 10 bytes queued
            // and Length 4, 4 are copied and 6 stay for the next read.
            std::memcpy(ov.ReadBuffer, FInput.constData(), static_cast<size_t>(n));
            FInput.remove(0, n);
            ov.Transferred = static_cast<DWORD>(n);
            ov.Done = true;
        } else if (FGone) {
            ov.Done = true;
            ov.Error = ERROR_DEVICE_NOT_CONNECTED;
        } else if (Clock::now() >= ov.Deadline) {
            // A timeout is no error: the read is done with nothing transferred.
            ov.Done = true;
        }
        return;
    case OVERLAPPED::Kind::Write:
        if (ov.AbortGeneration != FTxAbort || !FOpen) {
            ov.Done = true;
            ov.Error = ERROR_OPERATION_ABORTED;
        } else if (FGone) {
            ov.Done = true;
            ov.Error = ERROR_DEVICE_NOT_CONNECTED;
        } else if (!FHoldWrites) {
            // A short write is complete, not pending. With Length 10 and FShortWrites 4 it ends
            // with Transferred 4, and sending the other 6 is up to the caller.
            DWORD n = ov.Length;
            if (FShortWrites > 0)
                n = std::min(n, FShortWrites);
            FWritten.append(static_cast<const char*>(ov.WriteData), n);
            ov.Transferred = n;
            ov.Done = true;
        }
        return;
    case OVERLAPPED::Kind::CommEvent:
        if (FGone) {
            ov.Done = true;
            // The first wait to meet the hang-up succeeds with EV_ERR, and later ones fail.
            if (std::exchange(FGoneEventSent, true)) {
                ov.Error = ERROR_DEVICE_NOT_CONNECTED;
            } else {
                *ov.EventMask = EV_ERR;
            }
        } else if (FPendingEvents & FMask) {
            *ov.EventMask = FPendingEvents & FMask;
            // Clears the events outside the mask together with those reported.
            FPendingEvents = 0;
            ov.Done = true;
        }
        return;
    }
}

// The call is logged after the waiting is over, so its place in the list is that of the result.
DWORD TRecordingCommApi::GetOverlappedResult(HANDLE h, OVERLAPPED& ov, DWORD& transferred, bool wait)
{
    while (wait) {
        WaitForOverlapped(h, ov, INFINITE);
        const std::lock_guard lock(FMutex);
        // WaitForOverlapped also returns when only hEvent was set, hence the loop. An invalid
        // handle ends it, so a closed port cannot hold the caller for ever.
        if (ov.Done || !Valid(h))
            break;
    }
    const std::lock_guard lock(FMutex);
    transferred = 0;
    if (!Record({"GetOverlappedResult", {U(h), wait ? 1u : 0u}}))
        return ERROR_GEN_FAILURE;
    ProgressLocked(ov);
    if (!ov.Done)
        return ERROR_IO_INCOMPLETE;
    transferred = ov.Transferred;
    return ov.Error;
}

// True means that the operation is done or that its event was set, so the caller has to look at
// ov.Done. With ms 0 it makes one attempt and returns.
bool TRecordingCommApi::WaitForOverlapped(HANDLE /*h*/, OVERLAPPED& ov, DWORD ms)
{
    const bool limited = ms != INFINITE;
    const auto end = Clock::now() + std::chrono::milliseconds(limited ? ms : 0);
    std::unique_lock lock(FMutex);
    for (;;) {
        ProgressLocked(ov);
        if (ov.Done)
            return true;
        if (ov.hEvent && ov.hEvent->TryConsume())
            return true;
        const auto now = Clock::now();
        if (limited && now >= end)
            return false;
        // Events set from outside cannot notify the condition; look at them every millisecond.
        auto until = now + std::chrono::milliseconds(1);
        if (limited)
            until = std::min(until, end);
        // Gives up FMutex while waiting, which lets the feeding side get in.
        FCv.wait_until(lock, until);
    }
}

// Only logs the request and returns at once, so no time passes. It does not go through Record, so
// Refuse has no effect on it.
void TRecordingCommApi::Sleep(DWORD ms)
{
    const std::lock_guard lock(FMutex);
    FCalls.push_back({"Sleep", {ms}});
}
