#include "platform/windows/WinCommApi.h"

#include "platform/CommRequests.h"
#include "platform/DcbFields.h"
#include "platform/SystemCommApi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>
#include <string>

namespace {

// Our values, taken before <windows.h> turns their names into macros of its own; the two must
// agree, since results and arguments pass through unchanged.
constexpr comm::DWORD kOurIoPending = comm::ERROR_IO_PENDING;
constexpr comm::DWORD kOurIoIncomplete = comm::ERROR_IO_INCOMPLETE;
constexpr comm::DWORD kOurAborted = comm::ERROR_OPERATION_ABORTED;
constexpr comm::DWORD kOurNotConnected = comm::ERROR_DEVICE_NOT_CONNECTED;
constexpr comm::DWORD kOurInvalidHandle = comm::ERROR_INVALID_HANDLE;
constexpr comm::DWORD kOurInvalidParameter = comm::ERROR_INVALID_PARAMETER;
constexpr comm::DWORD kOurPurgeTxAbort = comm::PURGE_TXABORT;
constexpr comm::DWORD kOurPurgeRxAbort = comm::PURGE_RXABORT;
constexpr comm::DWORD kOurEvErr = comm::EV_ERR;
constexpr comm::DWORD kOurCeIoe = comm::CE_IOE;
constexpr comm::DWORD kOurSetDtr = comm::SETDTR;
constexpr comm::DWORD kOurMsRlsdOn = comm::MS_RLSD_ON;
constexpr comm::DWORD kOurOverlapped = comm::FILE_FLAG_OVERLAPPED;
constexpr comm::DWORD kOurInfinite = comm::INFINITE;
constexpr comm::HANDLE kOurInvalidHandleValue = comm::INVALID_HANDLE_VALUE;

} // namespace

#include <windows.h>

static_assert(kOurIoPending == ERROR_IO_PENDING && kOurIoIncomplete == ERROR_IO_INCOMPLETE &&
              kOurAborted == ERROR_OPERATION_ABORTED && kOurNotConnected == ERROR_DEVICE_NOT_CONNECTED &&
              kOurInvalidHandle == ERROR_INVALID_HANDLE && kOurInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(kOurPurgeTxAbort == PURGE_TXABORT && kOurPurgeRxAbort == PURGE_RXABORT && kOurEvErr == EV_ERR &&
              kOurCeIoe == CE_IOE && kOurSetDtr == SETDTR && kOurMsRlsdOn == MS_RLSD_ON &&
              kOurOverlapped == FILE_FLAG_OVERLAPPED && kOurInfinite == INFINITE);
static_assert(sizeof(::DCB) == sizeof(comm::DCB) && sizeof(::HANDLE) <= sizeof(comm::HANDLE));

namespace {

using Kind = comm::OVERLAPPED::Kind;

// Errors of a request that leave no doubt the device has gone: the handle of a removed device
// fails every call with one of these.
bool DeviceGone(::DWORD e)
{
    switch (e) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_GEN_FAILURE: return true;
    default: return false;
    }
}

// One native request record with its own manual-reset event.
struct TSlot {
    ::HANDLE Event = nullptr;
    ::OVERLAPPED Native{};
    ::DWORD Mask = 0;                          // where an event wait puts its events
    const comm::OVERLAPPED* Owner = nullptr;   // the caller's record while in flight
    std::uint64_t Generation = 0;              // the aborts counted when it began
    bool InFlight = false;
    bool Polled = false;                       // an event wait we serve ourselves, no native request
    ::DWORD QueueAtStart = 0;                  // a polled wait: the input queue when it began
    std::uint64_t MaskGeneration = 0;          // a polled wait: the mask changes counted when it began
};

// How often an event wait that the driver cannot serve looks at the port itself. A board's
// answers never wait on it (they are read directly); only the component's notifications do.
constexpr ::DWORD kEventPollMs = 10;

} // namespace

// Held by the program that has the port to itself. The driver of a real port refuses a second
// open itself; a port that some layer serves without that check (Wine's, a pseudo-terminal behind
// it) still is not shared between two programs of ours. Nothing when the port is no COM name.
class TPortGuard {
public:
    explicit TPortGuard(int number)
    {
        if (number <= 0)
            return;
        for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
            const std::wstring name = std::wstring(space) + L"Pelwin.COM" + std::to_wstring(number);
            FMutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
            if (FMutex) {
                FTaken = ::GetLastError() == ERROR_ALREADY_EXISTS;
                return;
            }
        }
    }
    ~TPortGuard()
    {
        if (FMutex)
            ::CloseHandle(FMutex);
    }
    TPortGuard(const TPortGuard&) = delete;
    TPortGuard& operator=(const TPortGuard&) = delete;
    // Another program of ours has the port.
    bool Taken() const { return FTaken; }

private:
    ::HANDLE FMutex = nullptr;
    bool FTaken = false;
};

struct TWinCommApi::TPort {
    TPort(::HANDLE file, std::unique_ptr<TPortGuard> guard) : File(file), Guard(std::move(guard))
    {
        for (TSlot& slot : Slots) {
            slot.Event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!slot.Event)
                throw std::runtime_error("CreateEventW failed");
        }
    }
    ~TPort()
    {
        // The system writes into the native records and the caller's buffers until each request
        // has ended; nothing goes before that.
        ::CancelIoEx(File, nullptr);
        for (TSlot& slot : Slots) {
            ::DWORD ignored = 0;
            if (slot.InFlight && !slot.Polled)
                ::GetOverlappedResult(File, &slot.Native, &ignored, TRUE);
            if (slot.Event)
                ::CloseHandle(slot.Event);
        }
        ::CloseHandle(File);
    }
    TPort(const TPort&) = delete;
    TPort& operator=(const TPort&) = delete;

    TSlot& SlotOf(Kind kind) { return Slots[kind == Kind::Read ? 0 : kind == Kind::Write ? 1 : 2]; }
    std::atomic<std::uint64_t>& AbortsOf(Kind kind)
    {
        return kind == Kind::Read ? RxAbort : kind == Kind::Write ? TxAbort : EventAbort;
    }

    // Starts the request that ov describes with start(slot), its native call; a device that has
    // gone fails it at once.
    template <class Start>
    comm::DWORD Request(comm::OVERLAPPED& ov, comm::DWORD& count, Start start)
    {
        if (Gone) {
            Finish(SlotOf(ov.Op), ov, ERROR_DEVICE_NOT_CONNECTED, 0, false);
            return ov.Error;
        }
        TSlot& slot = Begin(ov);
        return Started(slot, ov, start(slot), count);
    }

    // Readies the slot of ov's kind for a new request. One still in flight there (its caller
    // gave up on it) is cancelled and waited for first, since its record is about to be reused.
    TSlot& Begin(comm::OVERLAPPED& ov)
    {
        TSlot& slot = SlotOf(ov.Op);
        const std::lock_guard lock(Mutex);
        if (slot.InFlight && !slot.Polled) {
            ::DWORD ignored = 0;
            ::CancelIoEx(File, &slot.Native);
            ::GetOverlappedResult(File, &slot.Native, &ignored, TRUE);
        }
        slot.InFlight = false;
        slot.Polled = false;
        slot.Native = ::OVERLAPPED{};
        slot.Native.hEvent = slot.Event;
        slot.Mask = 0;
        slot.Generation = AbortsOf(ov.Op).load();
        ov.AbortGeneration = slot.Generation;
        // No ResetEvent: the native call that starts a request resets its event itself, and
        // under Wine each call is a round trip to wineserver on the way to the next page.
        return slot;
    }

    // After the native call that starts the request: pending, or done at once.
    comm::DWORD Started(TSlot& slot, comm::OVERLAPPED& ov, BOOL ok, comm::DWORD& count)
    {
        const ::DWORD e = ok ? ERROR_SUCCESS : ::GetLastError();
        {
            const std::lock_guard lock(Mutex);
            if (ok || e == ERROR_IO_PENDING) {
                slot.InFlight = true;
                slot.Owner = &ov;
            }
        }
        if (!ok && e != ERROR_IO_PENDING)
            Finish(slot, ov, Failure(e, slot, ov.Op), 0);
        else
            Poll(slot, ov, false);
        if (!ov.Done)
            return ERROR_IO_PENDING;
        count = ov.Transferred;
        return ov.Error;
    }

    // Moves ov on from its native record: done when the system has ended it.
    void Poll(TSlot& slot, comm::OVERLAPPED& ov, bool wait)
    {
        if (ov.Done)
            return;
        {
            const std::lock_guard lock(Mutex);
            if (!slot.InFlight || slot.Owner != &ov)
                return Finish(slot, ov, ERROR_INVALID_PARAMETER, 0, false);  // not a request of ours
        }
        if (slot.Polled) {
            while (!PollEvents(slot, ov) && wait)
                ::WaitForSingleObject(slot.Event, kEventPollMs);
            return;
        }
        if (wait)
            ::WaitForSingleObject(slot.Event, INFINITE);
        ::DWORD n = 0;
        if (::GetOverlappedResult(File, &slot.Native, &n, FALSE))
            return Finish(slot, ov, ERROR_SUCCESS, n);
        const ::DWORD e = ::GetLastError();
        if (e != ERROR_IO_INCOMPLETE)
            Finish(slot, ov, Failure(e, slot, ov.Op), n);
    }

    void Finish(TSlot& slot, comm::OVERLAPPED& ov, comm::DWORD error, ::DWORD count, bool ours = true)
    {
        if (ours) {
            const std::lock_guard lock(Mutex);
            slot.InFlight = false;
            slot.Owner = nullptr;
        }
        ov.Done = true;
        ov.Transferred = count;
        ov.Error = error;
        if (ov.Op == Kind::CommEvent && ov.EventMask) {
            *ov.EventMask = error == ERROR_SUCCESS ? static_cast<comm::DWORD>(slot.Mask) : 0;
            if (error == ERROR_DEVICE_NOT_CONNECTED && !GoneEventSent.exchange(true)) {
                // Reported once, as a line error, as on the other systems: ClearCommError then
                // gives CE_IOE. A further wait fails at once.
                *ov.EventMask = EV_ERR;
                ov.Error = ERROR_SUCCESS;
            }
        }
    }

    // Our result for a request the system failed with e.
    comm::DWORD Failure(::DWORD e, const TSlot& slot, Kind kind)
    {
        if (e == ERROR_OPERATION_ABORTED) {
            // Our own purge or close, or the driver ending everything because its device went:
            // a device that has gone no longer answers the simplest call.
            if (AbortsOf(kind).load() != slot.Generation)
                return ERROR_OPERATION_ABORTED;
            ::DWORD errors = 0;
            if (::ClearCommError(File, &errors, nullptr)) {
                HeldErrors |= errors;
                // An event wait its driver ends by itself on a port that still answers: the
                // driver cannot wait for events there (Wine's, on a port without modem lines,
                // ends each one after a millisecond and a thread of its own). Further waits
                // look at the port themselves rather than spin on that.
                if (kind == Kind::CommEvent)
                    PolledEvents = true;
                return ERROR_OPERATION_ABORTED;
            }
            Gone = true;
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        if (DeviceGone(e)) {
            Gone = true;
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        return e;
    }

    // Starts an event wait served by PollEvents: pending until the mask's events come, the
    // mask changes or the port closes.
    comm::DWORD BeginPolledWait(comm::OVERLAPPED& ov)
    {
        TSlot& slot = Begin(ov);
        ::ResetEvent(slot.Event);  // no native call resets it here
        ::DWORD errors = 0;
        ::COMSTAT status{};
        const bool answers = ::ClearCommError(File, &errors, &status);
        {
            const std::lock_guard lock(Mutex);
            slot.InFlight = true;
            slot.Polled = true;
            slot.Owner = &ov;
            slot.QueueAtStart = answers ? status.cbInQue : 0;
            slot.MaskGeneration = MaskChanges.load();
        }
        if (answers)
            HeldErrors |= errors;
        PollEvents(slot, ov);
        return ov.Done ? ov.Error : ERROR_IO_PENDING;
    }

    // One look at the port for a polled event wait; true once the wait has ended.
    bool PollEvents(TSlot& slot, comm::OVERLAPPED& ov)
    {
        if (ov.Done)
            return true;
        if (EventAbort.load() != slot.Generation) {
            Finish(slot, ov, ERROR_OPERATION_ABORTED, 0);
            return true;
        }
        ::DWORD events = 0;
        if (MaskChanges.load() == slot.MaskGeneration) {
            ::DWORD errors = 0;
            ::COMSTAT status{};
            if (Gone || !::ClearCommError(File, &errors, &status)) {
                Gone = true;
                Finish(slot, ov, ERROR_DEVICE_NOT_CONNECTED, 0);
                return true;
            }
            // Errors a wait clears are the caller's to read with its next ClearCommError.
            errors = HeldErrors.fetch_or(errors) | errors;
            if (status.cbInQue > 0 && status.cbInQue != slot.QueueAtStart)
                events |= EV_RXCHAR;
            if (errors & CE_BREAK)
                events |= EV_BREAK;
            if (errors & (CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME))
                events |= EV_ERR;
            events &= WaitMask.load();
            if (!events)
                return false;
        }
        // A changed mask ends the wait with no events, as the driver's does.
        slot.Mask = events;
        Finish(slot, ov, ERROR_SUCCESS, 0);
        return true;
    }

    const ::HANDLE File;
    const std::unique_ptr<TPortGuard> Guard;  // goes after the file has closed
    std::array<TSlot, 3> Slots;  // read, write, event wait
    std::mutex Mutex;             // guards the slots' bookkeeping
    std::atomic<std::uint64_t> TxAbort{0};
    std::atomic<std::uint64_t> RxAbort{0};
    std::atomic<std::uint64_t> EventAbort{0};
    std::atomic<bool> Gone{false};           // the device has gone; nothing will work on it again
    std::atomic<bool> GoneEventSent{false};  // the event wait has reported it
    std::atomic<bool> PolledEvents{false};   // the driver cannot wait for events: PollEvents does
    std::atomic<::DWORD> WaitMask{0};        // the events SetCommMask asked for
    std::atomic<std::uint64_t> MaskChanges{0};
    std::atomic<::DWORD> HeldErrors{0};      // line errors cleared on the caller's behalf
};

TWinCommApi::TWinCommApi() = default;
TWinCommApi::~TWinCommApi() = default;

std::unique_ptr<comm::ICommApi> MakeLocalCommApi()
{
    return std::make_unique<TWinCommApi>();
}

std::shared_ptr<TWinCommApi::TPort> TWinCommApi::Find(comm::HANDLE h) const
{
    const std::lock_guard lock(FMutex);
    const auto it = FPorts.find(h);
    return it == FPorts.end() ? nullptr : it->second;
}

comm::HANDLE TWinCommApi::CreateFileW(const QString& path, comm::DWORD access, comm::DWORD share, comm::DWORD creation,
                                      comm::DWORD flags, comm::DWORD* error)
{
    auto guard = std::make_unique<TPortGuard>(share == 0 ? comm::ComNumberOfPath(path) : 0);
    if (guard->Taken()) {
        if (error)
            *error = ERROR_SHARING_VIOLATION;  // held by another program of ours: we know who
        return kOurInvalidHandleValue;
    }
    // Every request of this backend is overlapped, whatever the caller asked for.
    const ::HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), access, share, nullptr, creation,
                                        flags | FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error)
            *error = ::GetLastError();
        return kOurInvalidHandleValue;
    }
    // A name that leads to some other device opens, but has no line settings to read.
    ::DCB probe{};
    probe.DCBlength = sizeof probe;
    if (!::GetCommState(file, &probe)) {
        ::CloseHandle(file);
        if (error)
            *error = ERROR_NOT_SUPPORTED;
        return kOurInvalidHandleValue;
    }
    std::shared_ptr<TPort> port;
    try {
        port = std::make_shared<TPort>(file, std::move(guard));
    } catch (const std::exception&) {
        ::CloseHandle(file);
        if (error)
            *error = ERROR_NOT_ENOUGH_MEMORY;
        return kOurInvalidHandleValue;
    }
    const auto h = reinterpret_cast<comm::HANDLE>(file);
    const std::lock_guard lock(FMutex);
    FPorts[h] = std::move(port);
    if (error)
        *error = ERROR_SUCCESS;
    return h;
}

bool TWinCommApi::CloseHandle(comm::HANDLE h)
{
    std::shared_ptr<TPort> port;
    {
        const std::lock_guard lock(FMutex);
        const auto it = FPorts.find(h);
        if (it == FPorts.end())
            return false;
        port = std::move(it->second);
        FPorts.erase(it);
    }
    // Whoever still waits on a request of the port wakes now; the handle closes with the last
    // reference, once every request has ended.
    ++port->TxAbort;
    ++port->RxAbort;
    ++port->EventAbort;
    ::CancelIoEx(port->File, nullptr);
    ::SetEvent(port->SlotOf(Kind::CommEvent).Event);  // a polled event wait has no request to cancel
    return true;
}

bool TWinCommApi::GetCommState(comm::HANDLE h, comm::DCB& dcb)
{
    const auto port = Find(h);
    ::DCB native{};
    native.DCBlength = sizeof native;
    if (!port || !::GetCommState(port->File, &native))
        return false;
    dcb = comm::FromNativeDcb(native);
    return true;
}

bool TWinCommApi::SetCommState(comm::HANDLE h, const comm::DCB& dcb)
{
    const auto port = Find(h);
    if (!port)
        return false;
    ::DCB native{};
    comm::ToNativeDcb(dcb, native);
    return ::SetCommState(port->File, &native);
}

bool TWinCommApi::GetCommTimeouts(comm::HANDLE h, comm::COMMTIMEOUTS& timeouts)
{
    const auto port = Find(h);
    ::COMMTIMEOUTS native{};
    if (!port || !::GetCommTimeouts(port->File, &native))
        return false;
    timeouts = {native.ReadIntervalTimeout, native.ReadTotalTimeoutMultiplier, native.ReadTotalTimeoutConstant,
                native.WriteTotalTimeoutMultiplier, native.WriteTotalTimeoutConstant};
    return true;
}

bool TWinCommApi::SetCommTimeouts(comm::HANDLE h, const comm::COMMTIMEOUTS& timeouts)
{
    const auto port = Find(h);
    if (!port)
        return false;
    ::COMMTIMEOUTS native{timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                          timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                          timeouts.WriteTotalTimeoutConstant};
    return ::SetCommTimeouts(port->File, &native);
}

bool TWinCommApi::SetupComm(comm::HANDLE h, comm::DWORD inQueue, comm::DWORD outQueue)
{
    const auto port = Find(h);
    return port && ::SetupComm(port->File, inQueue, outQueue);
}

bool TWinCommApi::PurgeComm(comm::HANDLE h, comm::DWORD flags)
{
    const auto port = Find(h);
    if (!port)
        return false;
    // Counted first, so that a request the purge ends knows it was ended on purpose.
    if (flags & PURGE_TXABORT)
        ++port->TxAbort;
    if (flags & PURGE_RXABORT)
        ++port->RxAbort;
    return ::PurgeComm(port->File, flags);
}

bool TWinCommApi::SetCommMask(comm::HANDLE h, comm::DWORD mask)
{
    const auto port = Find(h);
    if (!port || !::SetCommMask(port->File, mask))
        return false;
    port->WaitMask = mask;
    ++port->MaskChanges;
    if (port->PolledEvents)
        ::SetEvent(port->SlotOf(Kind::CommEvent).Event);
    return true;
}

bool TWinCommApi::ClearCommError(comm::HANDLE h, comm::DWORD& errors, comm::COMSTAT* stat)
{
    errors = 0;
    const auto port = Find(h);
    if (!port)
        return false;
    ::DWORD native = 0;
    ::COMSTAT status{};
    if (!::ClearCommError(port->File, &native, &status)) {
        // A port that cannot even say this has lost its device (an adapter pulled out).
        port->Gone = true;
        status = {};
    }
    native |= port->HeldErrors.exchange(0);
    // Reported as long as the port stays open, as the other systems do.
    errors = static_cast<comm::DWORD>(native) | (port->Gone ? CE_IOE : 0);
    if (stat)
        *stat = {status.cbInQue, status.cbOutQue};
    return true;
}

bool TWinCommApi::EscapeCommFunction(comm::HANDLE h, comm::DWORD function)
{
    const auto port = Find(h);
    return port && ::EscapeCommFunction(port->File, function);
}

bool TWinCommApi::GetCommModemStatus(comm::HANDLE h, comm::DWORD& status)
{
    status = 0;
    const auto port = Find(h);
    ::DWORD native = 0;
    if (!port || !::GetCommModemStatus(port->File, &native))
        return false;
    status = native;
    return true;
}

bool TWinCommApi::SetCommBreak(comm::HANDLE h)
{
    const auto port = Find(h);
    return port && ::SetCommBreak(port->File);
}

bool TWinCommApi::ClearCommBreak(comm::HANDLE h)
{
    const auto port = Find(h);
    return port && ::ClearCommBreak(port->File);
}

comm::DWORD TWinCommApi::WaitCommEvent(comm::HANDLE h, comm::DWORD* mask, comm::OVERLAPPED& ov)
{
    const auto port = Find(h);
    if (!port)
        return ERROR_INVALID_HANDLE;
    if (!mask)
        return ERROR_INVALID_PARAMETER;  // as every backend answers a null pointer
    ov.Begin(Kind::CommEvent);
    ov.EventMask = mask;
    *mask = 0;
    if (port->PolledEvents && !port->Gone)
        return port->BeginPolledWait(ov);
    comm::DWORD ignored = 0;
    return port->Request(ov, ignored, [&](TSlot& slot) { return ::WaitCommEvent(port->File, &slot.Mask, &slot.Native); });
}

comm::DWORD TWinCommApi::ReadFile(comm::HANDLE h, void* buffer, comm::DWORD size, comm::DWORD& read, comm::OVERLAPPED& ov)
{
    read = 0;
    const auto port = Find(h);
    if (!port)
        return ERROR_INVALID_HANDLE;
    if (!buffer && size > 0)
        return ERROR_INVALID_PARAMETER;
    ov.Begin(Kind::Read);
    ov.ReadBuffer = buffer;
    ov.Length = size;
    return port->Request(ov, read, [&](TSlot& slot) { return ::ReadFile(port->File, buffer, size, nullptr, &slot.Native); });
}

comm::DWORD TWinCommApi::WriteFile(comm::HANDLE h, const void* data, comm::DWORD size, comm::DWORD& written,
                                   comm::OVERLAPPED& ov)
{
    written = 0;
    const auto port = Find(h);
    if (!port)
        return ERROR_INVALID_HANDLE;
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    ov.Begin(Kind::Write);
    ov.WriteData = data;
    ov.Length = size;
    return port->Request(ov, written,
                         [&](TSlot& slot) { return ::WriteFile(port->File, data, size, nullptr, &slot.Native); });
}

comm::DWORD TWinCommApi::GetOverlappedResult(comm::HANDLE h, comm::OVERLAPPED& ov, comm::DWORD& transferred, bool wait)
{
    transferred = 0;
    const auto port = Find(h);
    if (!port)
        return ERROR_INVALID_HANDLE;
    if (!ov.Done && ov.Op != Kind::None)
        port->Poll(port->SlotOf(ov.Op), ov, wait);
    if (!ov.Done)
        return ov.Op == Kind::None ? static_cast<comm::DWORD>(ERROR_INVALID_PARAMETER) : ERROR_IO_INCOMPLETE;
    transferred = ov.Transferred;
    return ov.Error;
}

bool TWinCommApi::WaitForOverlapped(comm::HANDLE h, comm::OVERLAPPED& ov, comm::DWORD ms)
{
    const auto port = Find(h);
    if (!port || ov.Done || ov.Op == Kind::None)
        return true;  // nothing to wait for; the caller looks at the result
    TSlot& slot = port->SlotOf(ov.Op);
    std::array<::HANDLE, 2> handles{slot.Event, nullptr};
    ::DWORD count = 1;
    if (ov.hEvent)
        handles[count++] = ov.hEvent->NativeHandle();
    bool polled = false;
    {
        const std::lock_guard lock(port->Mutex);
        polled = slot.Polled && slot.InFlight && slot.Owner == &ov;
    }
    if (!polled) {
        const ::DWORD r = ::WaitForMultipleObjects(count, handles.data(), FALSE, ms);
        if (r == WAIT_TIMEOUT)
            return false;
        port->Poll(slot, ov, false);
        return true;
    }
    const ::ULONGLONG start = ::GetTickCount64();
    for (;;) {
        const ::ULONGLONG spent = ::GetTickCount64() - start;
        if (ms != INFINITE && spent >= ms)
            return false;
        const ::DWORD left = ms == INFINITE ? kEventPollMs : static_cast<::DWORD>(ms - spent);
        const ::DWORD r = ::WaitForMultipleObjects(count, handles.data(), FALSE, std::min(left, kEventPollMs));
        if (port->PollEvents(slot, ov) || r != WAIT_TIMEOUT)
            return true;
    }
}

void TWinCommApi::Sleep(comm::DWORD ms)
{
    ::Sleep(ms);
}
