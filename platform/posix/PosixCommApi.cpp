#include "platform/posix/PosixCommApi.h"

#include "platform/ComPortMap.h"
#include "platform/CommRequests.h"
#include "platform/LowLatency.h"
#include "platform/SystemCommApi.h"
#include "platform/posix/PosixLine.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace comm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEventPollWhileUnreadMs = 5;  // input is waiting unread: look for more this often
constexpr int kEventPollCountersMs = 20;    // the driver counts breaks and errors but cannot wake us

struct TLineCounters {
    bool Supported = false;
    serial_icounter_struct Counts{};
};

TLineCounters ReadCounters(int fd)
{
    TLineCounters c;
    c.Supported = ::ioctl(fd, TIOCGICOUNT, &c.Counts) == 0;
    return c;
}

DWORD ErrorBits(const serial_icounter_struct& before, const serial_icounter_struct& now)
{
    DWORD bits = 0;
    if (now.overrun != before.overrun || now.buf_overrun != before.buf_overrun)
        bits |= CE_OVERRUN;
    if (now.parity != before.parity)
        bits |= CE_RXPARITY;
    if (now.frame != before.frame)
        bits |= CE_FRAME;
    if (now.brk != before.brk)
        bits |= CE_BREAK;
    return bits;
}

int InputCount(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// The errors of a descriptor whose device has gone (an adapter pulled out, a pseudo-terminal
// whose other side closed).
bool DeviceGone(int e)
{
    return e == EIO || e == ENXIO || e == ENODEV;
}

TSerialFlagsAccess SerialFlagsOf(int fd)
{
    return {[fd](int& flags) {
                serial_struct serial{};
                if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
                    return false;
                flags = serial.flags;
                return true;
            },
            [fd](int flags) {
                serial_struct serial{};
                if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
                    return false;
                serial.flags = flags;
                return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
            }};
}

} // namespace

// One open device. Its descriptor (and with it the advisory lock) goes when the last user of
// this record lets go of it.
struct TPosixCommApi::TPort {
    int Fd = -1;
    bool Exclusive = false;
    std::mutex Mutex;  // guards the fields below
    COMMTIMEOUTS Timeouts{};
    DWORD Mask = 0;
    bool HaveDcb = false;
    DCB Last{};
    TLineCounters ErrorCounters;  // for ClearCommError
    TLineCounters EventCounters;  // for the event wait
    DWORD LastInQue = 0;
    std::atomic<std::uint64_t> TxAbort{0};
    std::atomic<std::uint64_t> RxAbort{0};
    TEvent TxWake{false};
    std::optional<int> SavedSerialFlags;  // put back at close: low latency was switched on
    std::atomic<bool> Gone{false};        // the device hung up; nothing will work on it again
    bool GoneEventSent = false;           // the event wait has reported it (with Mutex)

    ~TPort()
    {
        if (SavedSerialFlags)
            SerialFlagsOf(Fd).Set(*SavedSerialFlags);  // fails quietly on a device that has gone
        if (Exclusive)
            ::ioctl(Fd, TIOCNXCL);  // the other side may keep the device open; let us open it again
        ::close(Fd);
    }
};

TPosixCommApi::TPosixCommApi() = default;
TPosixCommApi::~TPosixCommApi() = default;

DWORD OpenErrorFromErrno(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBUSY:  // TIOCEXCL: another program holds the port
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case ENOTTY:  // a file, /dev/null, a pipe: no terminal settings to read
    case EISDIR: return ERROR_NOT_SUPPORTED;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
    }
}

std::unique_ptr<ICommApi> MakeLocalCommApi()
{
    return std::make_unique<TPosixCommApi>();
}

QString TPosixCommApi::DeviceForPath(const QString& path)
{
    const int number = ComNumberOfPath(path);
    return number == 0 ? QString() : ResolveComPort(number);
}

std::shared_ptr<TPosixCommApi::TPort> TPosixCommApi::Find(HANDLE h) const
{
    const std::lock_guard lock(FMutex);
    const auto it = FPorts.find(h);
    return it == FPorts.end() ? nullptr : it->second;
}

HANDLE TPosixCommApi::CreateFileW(const QString& path, DWORD access, DWORD share, DWORD creation,
                                  DWORD /*flags*/, DWORD* error)
{
    auto fail = [error](DWORD e) {
        if (error)
            *error = e;
        return INVALID_HANDLE_VALUE;
    };
    if (!ValidOpen(access, creation))
        return fail(ERROR_INVALID_PARAMETER);
    const QString device = DeviceForPath(path);
    if (device.isEmpty())
        return fail(ERROR_FILE_NOT_FOUND);

    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(OpenErrorFromErrno(errno));
    auto port = std::make_shared<TPort>();
    port->Fd = fd;

    DWORD rate = 0;
    if (const int e = posixline::ReadBitRate(fd, rate))
        return fail(OpenErrorFromErrno(e));  // not a terminal
    if (share == 0) {
        // TIOCEXCL stops other opens except by root; the advisory lock stops root as well.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return fail(ERROR_SHARING_VIOLATION);
        if (::ioctl(fd, TIOCEXCL) != 0)
            return fail(OpenErrorFromErrno(errno));
        port->Exclusive = true;
        // Only a port held exclusively is switched: another program's line is none of ours.
        port->SavedSerialFlags = EnableLowLatency(SerialFlagsOf(fd));
    }
    if (const int e = posixline::MakeRaw(fd))
        return fail(OpenErrorFromErrno(e));
    posixline::Flush(fd, true, true);
    port->ErrorCounters = ReadCounters(fd);
    port->EventCounters = port->ErrorCounters;

    const std::lock_guard lock(FMutex);
    FPorts[fd] = std::move(port);
    if (error)
        *error = ERROR_SUCCESS;
    return fd;
}

bool TPosixCommApi::CloseHandle(HANDLE h)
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
    return true;  // the descriptor closes with the last reference
}

bool TPosixCommApi::GetCommState(HANDLE h, DCB& dcb)
{
    const auto port = Find(h);
    if (!port)
        return false;
    DCB read{};
    {
        const std::lock_guard lock(port->Mutex);
        read = port->HaveDcb ? port->Last : DCB{};
    }
    read.DCBlength = sizeof(DCB);
    const DWORD flags = read.Flags;
    if (posixline::ReadDcb(port->Fd, read) != 0)
        return false;
    if (port->HaveDcb)
        read.Flags = flags;  // termios cannot carry every bit of the word
    dcb = read;
    return true;
}

bool TPosixCommApi::SetCommState(HANDLE h, const DCB& dcb)
{
    const auto port = Find(h);
    if (!port)
        return false;
    if (posixline::WriteDcb(port->Fd, dcb) != 0)
        return false;
    // The control lines in their fixed modes; a line without them (a pseudo-terminal) has
    // nothing to switch.
    int dtr = TIOCM_DTR;
    ::ioctl(port->Fd, dcbflag::DtrControl(dcb.Flags) == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtr);
    const DWORD rts = dcbflag::RtsControl(dcb.Flags);
    if (rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_DISABLE) {
        int bit = TIOCM_RTS;
        ::ioctl(port->Fd, rts == RTS_CONTROL_ENABLE ? TIOCMBIS : TIOCMBIC, &bit);
    }
    const std::lock_guard lock(port->Mutex);
    port->Last = dcb;
    port->HaveDcb = true;
    return true;
}

bool TPosixCommApi::GetCommTimeouts(HANDLE h, COMMTIMEOUTS& timeouts)
{
    const auto port = Find(h);
    if (!port)
        return false;
    const std::lock_guard lock(port->Mutex);
    timeouts = port->Timeouts;
    return true;
}

bool TPosixCommApi::SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& timeouts)
{
    const auto port = Find(h);
    if (!port)
        return false;
    const std::lock_guard lock(port->Mutex);
    port->Timeouts = timeouts;
    return true;
}

bool TPosixCommApi::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue)
{
    return Find(h) && ValidQueueSizes(inQueue, outQueue);
}

bool TPosixCommApi::PurgeComm(HANDLE h, DWORD flags)
{
    const auto port = Find(h);
    if (!port)
        return false;
    if (flags & PURGE_TXABORT) {
        port->TxAbort.fetch_add(1);
        port->TxWake.Set();
    }
    if (flags & PURGE_RXABORT)
        port->RxAbort.fetch_add(1);
    return posixline::Flush(port->Fd, flags & PURGE_RXCLEAR, flags & PURGE_TXCLEAR) == 0;
}

bool TPosixCommApi::SetCommMask(HANDLE h, DWORD mask)
{
    const auto port = Find(h);
    if (!port)
        return false;
    const std::lock_guard lock(port->Mutex);
    port->Mask = mask;
    return true;
}

bool TPosixCommApi::ClearCommError(HANDLE h, DWORD& errors, COMSTAT* stat)
{
    errors = 0;
    const auto port = Find(h);
    if (!port)
        return false;
    if (port->Gone) {
        errors = CE_IOE;
        if (stat)
            *stat = COMSTAT{};
        return true;
    }
    {
        const std::lock_guard lock(port->Mutex);
        if (port->ErrorCounters.Supported) {
            const TLineCounters now = ReadCounters(port->Fd);
            if (now.Supported) {
                errors = ErrorBits(port->ErrorCounters.Counts, now.Counts);
                port->ErrorCounters = now;
            }
        }
    }
    if (stat) {
        int out = 0;
        if (::ioctl(port->Fd, TIOCOUTQ, &out) != 0)
            out = 0;
        stat->cbInQue = static_cast<DWORD>(InputCount(port->Fd));
        stat->cbOutQue = static_cast<DWORD>(out);
    }
    return true;
}

bool TPosixCommApi::EscapeCommFunction(HANDLE h, DWORD function)
{
    const auto port = Find(h);
    if (!port)
        return false;
    int bit = 0;
    unsigned long request = 0;
    switch (function) {
    case SETRTS: bit = TIOCM_RTS; request = TIOCMBIS; break;
    case CLRRTS: bit = TIOCM_RTS; request = TIOCMBIC; break;
    case SETDTR: bit = TIOCM_DTR; request = TIOCMBIS; break;
    case CLRDTR: bit = TIOCM_DTR; request = TIOCMBIC; break;
    case SETBREAK: return ::ioctl(port->Fd, TIOCSBRK) == 0;
    case CLRBREAK: return ::ioctl(port->Fd, TIOCCBRK) == 0;
    default: return false;
    }
    return ::ioctl(port->Fd, request, &bit) == 0;
}

bool TPosixCommApi::GetCommModemStatus(HANDLE h, DWORD& status)
{
    status = 0;
    const auto port = Find(h);
    if (!port)
        return false;
    int lines = 0;
    if (::ioctl(port->Fd, TIOCMGET, &lines) != 0)
        return false;  // no modem lines (a pseudo-terminal): none is on
    if (lines & TIOCM_CTS)
        status |= MS_CTS_ON;
    if (lines & TIOCM_DSR)
        status |= MS_DSR_ON;
    if (lines & TIOCM_RNG)
        status |= MS_RING_ON;
    if (lines & TIOCM_CAR)
        status |= MS_RLSD_ON;
    return true;
}

bool TPosixCommApi::SetCommBreak(HANDLE h)
{
    return EscapeCommFunction(h, SETBREAK);
}

bool TPosixCommApi::ClearCommBreak(HANDLE h)
{
    return EscapeCommFunction(h, CLRBREAK);
}

DWORD TPosixCommApi::WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED& ov)
{
    const auto port = Find(h);
    if (!port || !mask)
        return ERROR_INVALID_HANDLE;
    {
        const std::lock_guard lock(port->Mutex);
        if (port->Mask == 0)
            return ERROR_INVALID_PARAMETER;
        if (port->GoneEventSent)
            return ERROR_DEVICE_NOT_CONNECTED;
    }
    ov.Begin(OVERLAPPED::Kind::CommEvent);
    ov.EventMask = mask;
    *mask = 0;
    Progress(*port, ov);
    return ov.Done ? ov.Error : ERROR_IO_PENDING;
}

DWORD TPosixCommApi::ReadFile(HANDLE h, void* buffer, DWORD size, DWORD& read, OVERLAPPED& ov)
{
    read = 0;
    const auto port = Find(h);
    if (!port)
        return ERROR_INVALID_HANDLE;
    COMMTIMEOUTS t;
    {
        const std::lock_guard lock(port->Mutex);
        t = port->Timeouts;
    }
    BeginRead(ov, buffer, size, t, port->RxAbort.load());
    Progress(*port, ov);
    return RequestResult(ov, read);
}

DWORD TPosixCommApi::WriteFile(HANDLE h, const void* data, DWORD size, DWORD& written, OVERLAPPED& ov)
{
    written = 0;
    const auto port = Find(h);
    if (!port)
        return ERROR_INVALID_HANDLE;
    COMMTIMEOUTS t;
    {
        const std::lock_guard lock(port->Mutex);
        t = port->Timeouts;
    }
    BeginWrite(ov, data, size, t, port->TxAbort.load());
    Progress(*port, ov);
    return RequestResult(ov, written);
}

void TPosixCommApi::Progress(TPort& port, OVERLAPPED& ov)
{
    if (ov.Done)
        return;
    auto finish = [&ov](DWORD error) {
        ov.Done = true;
        ov.Error = error;
    };
    switch (ov.Op) {
    case OVERLAPPED::Kind::None:
        finish(ERROR_INVALID_PARAMETER);
        return;
    case OVERLAPPED::Kind::Read: {
        if (port.RxAbort.load() != ov.AbortGeneration)
            return finish(ERROR_OPERATION_ABORTED);
        if (port.Gone)
            return finish(ERROR_DEVICE_NOT_CONNECTED);
        auto* const buffer = static_cast<unsigned char*>(ov.ReadBuffer);
        const ssize_t n = ::read(port.Fd, buffer + ov.Transferred, ov.Length - ov.Transferred);
        if (n > 0) {
            ov.Transferred += static_cast<DWORD>(n);
            if (ov.AnyBytes || ov.Transferred == ov.Length)
                return finish(ERROR_SUCCESS);
        } else if (n < 0 && DeviceGone(errno)) {
            port.Gone = true;
            return finish(ERROR_DEVICE_NOT_CONNECTED);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return finish(ERROR_GEN_FAILURE);
        }
        if (ov.HasDeadline && Clock::now() >= ov.Deadline)
            finish(ERROR_SUCCESS);
        return;
    }
    case OVERLAPPED::Kind::Write: {
        if (port.TxAbort.load() != ov.AbortGeneration)
            return finish(ERROR_OPERATION_ABORTED);
        if (port.Gone)
            return finish(ERROR_DEVICE_NOT_CONNECTED);
        const auto* const data = static_cast<const unsigned char*>(ov.WriteData);
        const ssize_t n = ::write(port.Fd, data + ov.Transferred, ov.Length - ov.Transferred);
        if (n > 0) {
            ov.Transferred += static_cast<DWORD>(n);
            if (ov.Transferred == ov.Length)
                return finish(ERROR_SUCCESS);
        } else if (n < 0 && DeviceGone(errno)) {
            port.Gone = true;
            return finish(ERROR_DEVICE_NOT_CONNECTED);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return finish(ERROR_GEN_FAILURE);
        }
        if (ov.HasDeadline && Clock::now() >= ov.Deadline)
            finish(ERROR_SUCCESS);  // a write time-out ends the request short, not failed
        return;
    }
    case OVERLAPPED::Kind::CommEvent: {
        const std::lock_guard lock(port.Mutex);
        if (port.Gone) {
            // Reported once, as a line error (ClearCommError then gives CE_IOE); a further
            // wait fails at once.
            if (port.GoneEventSent)
                return finish(ERROR_DEVICE_NOT_CONNECTED);
            port.GoneEventSent = true;
            *ov.EventMask = EV_ERR;
            return finish(ERROR_SUCCESS);
        }
        DWORD fired = 0;
        if (port.Mask & EV_RXCHAR) {
            const auto inQue = static_cast<DWORD>(InputCount(port.Fd));
            if (inQue > port.LastInQue)
                fired |= EV_RXCHAR;
            port.LastInQue = inQue;
        }
        if ((port.Mask & (EV_BREAK | EV_ERR)) && port.EventCounters.Supported) {
            const TLineCounters now = ReadCounters(port.Fd);
            if (now.Supported) {
                const DWORD bits = ErrorBits(port.EventCounters.Counts, now.Counts);
                if (bits & CE_BREAK)
                    fired |= EV_BREAK;
                if (bits & (CE_OVERRUN | CE_RXPARITY | CE_FRAME))
                    fired |= EV_ERR;
                port.EventCounters = now;
            }
        }
        fired &= port.Mask;
        if (fired) {
            *ov.EventMask = fired;
            finish(ERROR_SUCCESS);
        }
        return;
    }
    }
}

bool TPosixCommApi::WaitForOverlapped(HANDLE h, OVERLAPPED& ov, DWORD ms)
{
    const auto port = Find(h);
    if (!port)
        return true;  // nothing will ever complete; let the caller look at the result
    const bool limited = ms != INFINITE;
    const auto end = Clock::now() + std::chrono::milliseconds(limited ? ms : 0);
    for (;;) {
        if (ov.Done)
            return true;
        if (ov.hEvent && ov.hEvent->TryConsume())
            return true;
        Progress(*port, ov);
        if (ov.Done)
            return true;

        const auto now = Clock::now();
        if (limited && now >= end)
            return false;
        long timeout = -1;
        auto limitTo = [&timeout](long t) { timeout = timeout < 0 ? t : std::min(timeout, t); };
        auto msUntil = [now](Clock::time_point t) {
            return std::max<long>(0, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(t - now).count()));
        };
        if (limited)
            limitTo(msUntil(end));
        if (ov.Op != OVERLAPPED::Kind::CommEvent && ov.HasDeadline)
            limitTo(msUntil(ov.Deadline));

        pollfd fds[3]{};
        nfds_t count = 0;
        short deviceEvents = 0;
        if (ov.Op == OVERLAPPED::Kind::Read)
            deviceEvents = POLLIN;
        else if (ov.Op == OVERLAPPED::Kind::Write)
            deviceEvents = POLLOUT;
        else if (ov.Op == OVERLAPPED::Kind::CommEvent) {
            bool unread = false;
            bool counters = false;
            {
                const std::lock_guard lock(port->Mutex);
                unread = port->LastInQue > 0;
                counters = port->EventCounters.Supported && (port->Mask & (EV_BREAK | EV_ERR));
            }
            // Waiting input keeps the descriptor readable, so only new input is looked for.
            if (unread)
                limitTo(kEventPollWhileUnreadMs);
            else
                deviceEvents = POLLIN;
            if (counters)
                limitTo(kEventPollCountersMs);
        }
        int deviceIndex = -1;
        if (deviceEvents) {
            deviceIndex = static_cast<int>(count);
            fds[count++] = {port->Fd, deviceEvents, 0};
        }
        if (ov.Op == OVERLAPPED::Kind::Write)
            fds[count++] = {port->TxWake.Fd(), POLLIN, 0};
        if (ov.hEvent)
            fds[count++] = {ov.hEvent->Fd(), POLLIN, 0};
        const int r = ::poll(fds, count, static_cast<int>(timeout));
        if (ov.Op == OVERLAPPED::Kind::Write && fds[1].revents)
            port->TxWake.Reset();
        if (r > 0 && deviceIndex >= 0 && (fds[deviceIndex].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // Input that arrived before the hang-up is still taken; then the port has gone.
            if (ov.Op == OVERLAPPED::Kind::Read)
                Progress(*port, ov);
            if (!ov.Done) {
                if ((fds[deviceIndex].revents & (POLLHUP | POLLERR)) != 0)
                    port->Gone = true;
                Progress(*port, ov);
            }
            if (!ov.Done) {
                ov.Done = true;
                ov.Error = ERROR_GEN_FAILURE;
            }
        }
    }
}

DWORD TPosixCommApi::GetOverlappedResult(HANDLE h, OVERLAPPED& ov, DWORD& transferred, bool wait)
{
    transferred = 0;
    const auto port = Find(h);
    if (!port)
        return ERROR_INVALID_HANDLE;
    return OverlappedResult(ov, transferred, wait, [&] { Progress(*port, ov); }, [&] { WaitForOverlapped(h, ov, INFINITE); });
}

void TPosixCommApi::Sleep(DWORD ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
