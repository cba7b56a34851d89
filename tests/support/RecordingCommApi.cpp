#include "tests/support/RecordingCommApi.h"

#include "platform/LowLatency.h"

#include <algorithm>
#include <cstring>
#include <utility>

using namespace comm;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t U(std::intptr_t v) { return static_cast<std::uint64_t>(v); }

} // namespace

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

void TRecordingCommApi::FeedInput(const QByteArray& bytes)
{
    {
        const std::lock_guard lock(FMutex);
        FInput += bytes;
        FPendingEvents |= EV_RXCHAR;
    }
    FCv.notify_all();
}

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

void TRecordingCommApi::HoldWrites(bool hold)
{
    {
        const std::lock_guard lock(FMutex);
        FHoldWrites = hold;
    }
    FCv.notify_all();
}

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

bool TRecordingCommApi::Dtr() const
{
    const std::lock_guard lock(FMutex);
    return FDtr;
}

bool TRecordingCommApi::Rts() const
{
    const std::lock_guard lock(FMutex);
    return FRts;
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

void TRecordingCommApi::HangUp()
{
    {
        const std::lock_guard lock(FMutex);
        FGone = true;
    }
    FCv.notify_all();
}

bool TRecordingCommApi::RecordLocked(TCommCall call)
{
    const std::string name = call.Name;
    FCalls.push_back(std::move(call));
    const auto it = FRefuse.find(name);
    if (it == FRefuse.end())
        return true;
    if (it->second == 0)
        return false;
    if (--it->second == 0) {
        FRefuse.erase(it);
        return false;
    }
    return true;
}

bool TRecordingCommApi::Record(TCommCall call)
{
    const std::lock_guard lock(FMutex);
    return RecordLocked(std::move(call));
}

// ---------------------------------------------------------------- the calls, logged

HANDLE TRecordingCommApi::CreateFileW(const QString& path, DWORD access, DWORD share, DWORD creation,
                                      DWORD flags, DWORD* error)
{
    {
        const std::lock_guard lock(FMutex);
        if (!RecordLocked({"CreateFileW", {access, share, creation, flags}, {}, {}, path})) {
            if (error)
                *error = FOpen ? ERROR_SHARING_VIOLATION : ERROR_FILE_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
    }
    const HANDLE h = TEmulatedCommApi::CreateFileW(path, access, share, creation, flags, error);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    const std::lock_guard lock(FMutex);
    FHandle = h;
    FSavedSerialFlags = EnableLowLatency({[this](int& serial) {
                                              if (!RecordLocked({"TIOCGSERIAL", {U(FHandle)}}))
                                                  return false;
                                              serial = FSerialFlags;
                                              return true;
                                          },
                                          [this](int serial) {
                                              if (!RecordLocked({"TIOCSSERIAL", {U(FHandle), static_cast<std::uint64_t>(serial)}}))
                                                  return false;
                                              FSerialFlags = serial;
                                              return true;
                                          }});
    return h;
}

bool TRecordingCommApi::CloseHandle(HANDLE h)
{
    return Record({"CloseHandle", {U(h)}}) && TEmulatedCommApi::CloseHandle(h);
}

bool TRecordingCommApi::GetCommState(HANDLE h, DCB& dcb)
{
    return Record({"GetCommState", {U(h)}, DriverDcb()}) && TEmulatedCommApi::GetCommState(h, dcb);
}

bool TRecordingCommApi::SetCommState(HANDLE h, const DCB& dcb)
{
    return Record({"SetCommState", {U(h)}, dcb}) && TEmulatedCommApi::SetCommState(h, dcb);
}

bool TRecordingCommApi::GetCommTimeouts(HANDLE h, COMMTIMEOUTS& timeouts)
{
    COMMTIMEOUTS now{};
    const bool known = TEmulatedCommApi::GetCommTimeouts(h, now);
    if (!Record({"GetCommTimeouts", {U(h)}, {}, now}) || !known)
        return false;
    timeouts = now;
    return true;
}

bool TRecordingCommApi::SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& timeouts)
{
    return Record({"SetCommTimeouts", {U(h)}, {}, timeouts}) && TEmulatedCommApi::SetCommTimeouts(h, timeouts);
}

bool TRecordingCommApi::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue)
{
    return Record({"SetupComm", {U(h), inQueue, outQueue}}) && TEmulatedCommApi::SetupComm(h, inQueue, outQueue);
}

bool TRecordingCommApi::PurgeComm(HANDLE h, DWORD flags)
{
    return Record({"PurgeComm", {U(h), flags}}) && TEmulatedCommApi::PurgeComm(h, flags);
}

bool TRecordingCommApi::SetCommMask(HANDLE h, DWORD mask)
{
    return Record({"SetCommMask", {U(h), mask}}) && TEmulatedCommApi::SetCommMask(h, mask);
}

bool TRecordingCommApi::ClearCommError(HANDLE h, DWORD& errors, COMSTAT* stat)
{
    errors = 0;
    return Record({"ClearCommError", {U(h)}}) && TEmulatedCommApi::ClearCommError(h, errors, stat);
}

bool TRecordingCommApi::EscapeCommFunction(HANDLE h, DWORD function)
{
    return Record({"EscapeCommFunction", {U(h), function}}) && TEmulatedCommApi::EscapeCommFunction(h, function);
}

bool TRecordingCommApi::GetCommModemStatus(HANDLE h, DWORD& status)
{
    status = 0;
    return Record({"GetCommModemStatus", {U(h)}}) && TEmulatedCommApi::GetCommModemStatus(h, status);
}

bool TRecordingCommApi::SetCommBreak(HANDLE h)
{
    return Record({"SetCommBreak", {U(h)}}) && TEmulatedCommApi::SetCommBreak(h);
}

bool TRecordingCommApi::ClearCommBreak(HANDLE h)
{
    return Record({"ClearCommBreak", {U(h)}}) && TEmulatedCommApi::ClearCommBreak(h);
}

DWORD TRecordingCommApi::WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED& ov)
{
    if (!Record({"WaitCommEvent", {U(h)}}))
        return ERROR_GEN_FAILURE;
    return TEmulatedCommApi::WaitCommEvent(h, mask, ov);
}

DWORD TRecordingCommApi::ReadFile(HANDLE h, void* buffer, DWORD size, DWORD& read, OVERLAPPED& ov)
{
    read = 0;
    if (!Record({"ReadFile", {U(h), size}}))
        return ERROR_GEN_FAILURE;
    return TEmulatedCommApi::ReadFile(h, buffer, size, read, ov);
}

DWORD TRecordingCommApi::WriteFile(HANDLE h, const void* data, DWORD size, DWORD& written, OVERLAPPED& ov)
{
    written = 0;
    if (!Record({"WriteFile", {U(h), size}}))
        return ERROR_GEN_FAILURE;
    return TEmulatedCommApi::WriteFile(h, data, size, written, ov);
}

DWORD TRecordingCommApi::GetOverlappedResult(HANDLE h, OVERLAPPED& ov, DWORD& transferred, bool wait)
{
    transferred = 0;
    if (!Record({"GetOverlappedResult", {U(h), wait ? 1u : 0u}}))
        return ERROR_GEN_FAILURE;
    return TEmulatedCommApi::GetOverlappedResult(h, ov, transferred, wait);
}

void TRecordingCommApi::Sleep(DWORD ms)
{
    Record({"Sleep", {ms}});  // logged, not slept
}

// ---------------------------------------------------------------- the driver it plays

std::shared_ptr<TEmulatedCommApi::TPort> TRecordingCommApi::OpenPort(const QString& /*path*/, DWORD /*share*/,
                                                                     DWORD& error)
{
    const std::lock_guard lock(FMutex);
    if (FOpen || FGone) {
        error = FOpen ? ERROR_SHARING_VIOLATION : ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    FOpen = true;
    FInput.clear();
    FPendingEvents = 0;
    FDtr = dcbflag::DtrControl(FDcb.Flags) != DTR_CONTROL_DISABLE;
    FRts = dcbflag::RtsControl(FDcb.Flags) != RTS_CONTROL_DISABLE;
    return std::make_shared<TPort>();
}

void TRecordingCommApi::ClosePort(TPort& /*port*/)
{
    {
        const std::lock_guard lock(FMutex);
        FOpen = false;
        FDtr = false;
        FRts = false;
        if (const std::optional<int> saved = std::exchange(FSavedSerialFlags, std::nullopt)) {
            if (RecordLocked({"TIOCSSERIAL", {U(FHandle), static_cast<std::uint64_t>(*saved)}}))
                FSerialFlags = *saved;
        }
        FHandle = INVALID_HANDLE_VALUE;
    }
    FCv.notify_all();
}

bool TRecordingCommApi::IsGone(TPort& /*port*/)
{
    const std::lock_guard lock(FMutex);
    return FGone;
}

bool TRecordingCommApi::ReadState(TPort& /*port*/, DCB& dcb)
{
    dcb = DriverDcb();
    return true;
}

bool TRecordingCommApi::ApplyState(TPort& /*port*/, const DCB& dcb)
{
    const std::lock_guard lock(FMutex);
    FDcb = dcb;
    // The lines in their fixed modes; under handshake they stay the driver's.
    const DWORD dtr = dcbflag::DtrControl(dcb.Flags);
    const DWORD rts = dcbflag::RtsControl(dcb.Flags);
    if (dtr == DTR_CONTROL_ENABLE || dtr == DTR_CONTROL_DISABLE)
        FDtr = dtr == DTR_CONTROL_ENABLE;
    if (rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_DISABLE)
        FRts = rts == RTS_CONTROL_ENABLE;
    return true;
}

bool TRecordingCommApi::Purge(TPort& /*port*/, DWORD flags)
{
    {
        const std::lock_guard lock(FMutex);
        if (flags & PURGE_RXCLEAR)
            FInput.clear();
    }
    FCv.notify_all();
    return true;
}

bool TRecordingCommApi::Escape(TPort& /*port*/, DWORD function)
{
    const std::lock_guard lock(FMutex);
    switch (function) {
    case SETDTR: FDtr = true; return true;
    case CLRDTR: FDtr = false; return true;
    case SETRTS: FRts = true; return true;
    case CLRRTS: FRts = false; return true;
    case SETBREAK:
    case CLRBREAK: return true;
    default: return false;
    }
}

bool TRecordingCommApi::ModemStatus(TPort& /*port*/, DWORD& status)
{
    const std::lock_guard lock(FMutex);
    status = FModem;
    return true;
}

DWORD TRecordingCommApi::TakeLineErrors(TPort& /*port*/, COMSTAT* stat)
{
    const std::lock_guard lock(FMutex);
    if (stat)
        stat->cbInQue = static_cast<DWORD>(FInput.size());
    return std::exchange(FPendingErrors, 0);
}

DWORD TRecordingCommApi::Receive(TPort& /*port*/, std::uint8_t* buffer, DWORD size, DWORD& taken)
{
    const std::lock_guard lock(FMutex);
    const auto n = std::min<qsizetype>(FInput.size(), size);
    std::memcpy(buffer, FInput.constData(), static_cast<size_t>(n));
    FInput.remove(0, n);
    taken = static_cast<DWORD>(n);
    return ERROR_SUCCESS;
}

void TRecordingCommApi::Transmit(TPort& /*port*/, OVERLAPPED& ov)
{
    const std::lock_guard lock(FMutex);
    if (FHoldWrites)
        return;
    // A short write ends the request with what went, as a driver's time-out does.
    DWORD n = ov.Length - ov.Transferred;
    if (FShortWrites > 0)
        n = std::min(n, FShortWrites);
    FWritten.append(static_cast<const char*>(ov.WriteData) + ov.Transferred, n);
    ov.Transferred += n;
    Finish(ov, ERROR_SUCCESS);
}

DWORD TRecordingCommApi::TakeLineEvents(TPort& /*port*/, DWORD mask)
{
    const std::lock_guard lock(FMutex);
    const DWORD fired = FPendingEvents & mask;
    if (fired)
        FPendingEvents = 0;
    return fired;
}

void TRecordingCommApi::AwaitChange(TPort& /*port*/, OVERLAPPED& /*ov*/, std::optional<Clock::time_point> until)
{
    // Events set from outside cannot notify the condition; look at them every millisecond.
    auto wake = Clock::now() + std::chrono::milliseconds(1);
    if (until)
        wake = std::min(wake, *until);
    std::unique_lock lock(FMutex);
    FCv.wait_until(lock, wake);
}
