/*
 * Drives serial lines through the Linux tty calls and answers in the terms of the Win32 comm
 * functions. OpenPort claims a device, puts it into raw mode and returns a TTerminal, which the
 * other methods get back through TerminalOf. Receive and Transmit make one non-blocking attempt,
 * and AwaitChange sleeps in poll until another attempt may get further. A lost device is noted in
 * Gone by whichever of them meets it first. The last applied DCB, the error counters and the input
 * mark are shared between calls under Mutex.
 */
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

// A snapshot of the driver's running totals. With Supported false the counts mean nothing, and the
// callers skip the comparison.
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

// Compares two snapshots and sets one bit for each kind of error whose total moved, however far it
// moved. With frame going from 3 to 5 and brk from 1 to 2 the result is CE_FRAME | CE_BREAK.
// Testing for a difference instead of a rise also holds when a counter wraps round.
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

// A failed query counts as an empty queue, so callers need no error path.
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

// The getter and setter that EnableLowLatency works through. Both capture the bare descriptor, so
// they may be used only while it is open.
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
                // TIOCSSERIAL takes the whole structure, so it is read first and only its flags
                // are changed.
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
struct TPosixCommApi::TTerminal : TPort {
    int Fd = -1;
    bool Exclusive = false;
    std::optional<int> SavedSerialFlags;  // put back at close: low latency was switched on
    // Resets itself when consumed. Purge sets it to get a blocked write out of the poll in
    // AwaitChange.
    TEvent TxWake{false};
    // With Mutex:
    bool HaveDcb = false;
    DCB Last{};
    // The two baselines start out equal and advance separately, so an error already taken by
    // TakeLineErrors is still seen by TakeLineEvents, and the other way round.
    TLineCounters ErrorCounters;  // for ClearCommError
    TLineCounters EventCounters;  // for the event wait
    // The input queue length at the last EV_RXCHAR check; only growth beyond it counts as new
    // input.
    DWORD LastInQue = 0;

    // The settings are put back while the descriptor is still open, so the close has to come last.
    ~TTerminal() override
    {
        if (SavedSerialFlags)
            SerialFlagsOf(Fd).Set(*SavedSerialFlags);  // fails quietly on a device that has gone
        if (Exclusive)
            ::ioctl(Fd, TIOCNXCL);  // the other side may keep the device open; let us open it again
        ::close(Fd);
    }
};

namespace {

// The cast is unchecked. It holds because OpenPort creates no other kind of record.
TPosixCommApi::TTerminal& TerminalOf(TEmulatedCommApi::TPort& port)
{
    return static_cast<TPosixCommApi::TTerminal&>(port);
}

} // namespace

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

// Number 0 stands for a path that names no COM port; OpenPort turns the empty result into
// ERROR_FILE_NOT_FOUND.
QString TPosixCommApi::DeviceForPath(const QString& path)
{
    const int number = ComNumberOfPath(path);
    return number == 0 ? QString() : ResolveComPort(number);
}

// The order matters: the device must prove to be a terminal, then it is claimed, and only then are
// its settings changed, so a port that cannot be claimed keeps its line settings. The error
// argument is written on failure only.
std::shared_ptr<TEmulatedCommApi::TPort> TPosixCommApi::OpenPort(const QString& path, DWORD share, DWORD& error)
{
    const QString device = DeviceForPath(path);
    if (device.isEmpty()) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier and later reads and writes from
    // blocking. O_NOCTTY stops the line becoming our controlling terminal, and O_CLOEXEC stops a
    // child program inheriting the descriptor and with it the lock.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = OpenErrorFromErrno(errno);
        return nullptr;
    }
    // From here the record owns the descriptor, so every failing return below closes it and undoes
    // the claims made so far.
    auto port = std::make_shared<TTerminal>();
    port->Fd = fd;
    auto fail = [&error](DWORD e) {
        error = e;
        return nullptr;
    };

    // The rate itself is not used; the query only has to succeed.
    DWORD rate = 0;
    if (const int e = posixline::ReadBitRate(fd, rate))
        return fail(OpenErrorFromErrno(e));  // not a terminal
    if (share == 0) {
        // TIOCEXCL stops other opens except by root; the advisory lock stops root as well.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return fail(ERROR_SHARING_VIOLATION);
        if (::ioctl(fd, TIOCEXCL) != 0)
            return fail(OpenErrorFromErrno(errno));
        // Set only after TIOCEXCL has succeeded, so the destructor releases no claim that was not
        // made.
        port->Exclusive = true;
        // Only a port held exclusively is switched: another program's line is none of ours.
        port->SavedSerialFlags = EnableLowLatency(SerialFlagsOf(fd));
    }
    if (const int e = posixline::MakeRaw(fd))
        return fail(OpenErrorFromErrno(e));
    // Input from before the open is dropped, and the counters are read afterwards as the starting
    // point, so older errors are not reported as new.
    posixline::Flush(fd, true, true);
    port->ErrorCounters = ReadCounters(fd);
    port->EventCounters = port->ErrorCounters;
    return port;
}

// Starts from the last DCB applied, so fields that termios has no place for keep their values, and
// lets ReadDcb overwrite the rest from the device. Before the first ApplyState those fields are
// zero. On failure the caller's dcb is untouched.
bool TPosixCommApi::ReadState(TPort& p, DCB& dcb)
{
    TTerminal& port = TerminalOf(p);
    DCB read{};
    bool haveDcb = false;
    {
        // Only the copy is made under the lock; the device is queried after it is released.
        const std::lock_guard lock(port.Mutex);
        haveDcb = port.HaveDcb;
        read = haveDcb ? port.Last : DCB{};
    }
    read.DCBlength = sizeof(DCB);
    const DWORD flags = read.Flags;
    if (posixline::ReadDcb(port.Fd, read) != 0)
        return false;
    if (haveDcb)
        read.Flags = flags;  // termios cannot carry every bit of the word
    dcb = read;
    return true;
}

// The line settings go first because WriteDcb may refuse them. Last is stored only after that, so
// ReadState never builds on a refused DCB.
bool TPosixCommApi::ApplyState(TPort& p, const DCB& dcb)
{
    TTerminal& port = TerminalOf(p);
    if (posixline::WriteDcb(port.Fd, dcb) != 0)
        return false;
    // The control lines in their fixed modes; a line without them (a pseudo-terminal) has
    // nothing to switch.
    int dtr = TIOCM_DTR;
    ::ioctl(port.Fd, dcbflag::DtrControl(dcb.Flags) == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtr);
    const DWORD rts = dcbflag::RtsControl(dcb.Flags);
    // Under RTS_CONTROL_HANDSHAKE the driver moves RTS itself, so the line is left alone.
    if (rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_DISABLE) {
        int bit = TIOCM_RTS;
        ::ioctl(port.Fd, rts == RTS_CONTROL_ENABLE ? TIOCMBIS : TIOCMBIC, &bit);
    }
    const std::lock_guard lock(port.Mutex);
    port.Last = dcb;
    port.HaveDcb = true;
    return true;
}

// The wake alone drops no data. With neither clear flag Flush does nothing and returns 0, so a
// purge that only aborts succeeds.
bool TPosixCommApi::Purge(TPort& p, DWORD flags)
{
    TTerminal& port = TerminalOf(p);
    if (flags & PURGE_TXABORT)
        port.TxWake.Set();
    return posixline::Flush(port.Fd, flags & PURGE_RXCLEAR, flags & PURGE_TXCLEAR) == 0;
}

// Reports each change once, because the baseline moves up to the counts just compared. For a port
// that has gone it returns 0 and leaves stat as the caller had it.
DWORD TPosixCommApi::TakeLineErrors(TPort& p, COMSTAT* stat)
{
    TTerminal& port = TerminalOf(p);
    if (port.Gone)
        return 0;
    DWORD errors = 0;
    {
        const std::lock_guard lock(port.Mutex);
        if (port.ErrorCounters.Supported) {
            const TLineCounters now = ReadCounters(port.Fd);
            // After a failed read the old baseline stays, so the next successful one still shows
            // what happened in between.
            if (now.Supported) {
                errors = ErrorBits(port.ErrorCounters.Counts, now.Counts);
                port.ErrorCounters = now;
            }
        }
    }
    if (stat) {
        int out = 0;
        if (::ioctl(port.Fd, TIOCOUTQ, &out) != 0)
            out = 0;
        stat->cbInQue = static_cast<DWORD>(InputCount(port.Fd));
        stat->cbOutQue = static_cast<DWORD>(out);
    }
    return errors;
}

// The modem line functions share the ioctl at the end: TIOCMBIS raises and TIOCMBIC drops just the
// bits passed, leaving the other lines as they are. CLRRTS, for example, sends TIOCM_RTS with
// TIOCMBIC.
bool TPosixCommApi::Escape(TPort& p, DWORD function)
{
    const int fd = TerminalOf(p).Fd;
    int bit = 0;
    unsigned long request = 0;
    switch (function) {
    case SETRTS: bit = TIOCM_RTS; request = TIOCMBIS; break;
    case CLRRTS: bit = TIOCM_RTS; request = TIOCMBIC; break;
    case SETDTR: bit = TIOCM_DTR; request = TIOCMBIS; break;
    case CLRDTR: bit = TIOCM_DTR; request = TIOCMBIC; break;
    case SETBREAK: return ::ioctl(fd, TIOCSBRK) == 0;
    case CLRBREAK: return ::ioctl(fd, TIOCCBRK) == 0;
    default: return false;
    }
    return ::ioctl(fd, request, &bit) == 0;
}

// Translates the kernel's bits one by one: CTS and carrier raised give MS_CTS_ON | MS_RLSD_ON. On
// failure status is not written.
bool TPosixCommApi::ModemStatus(TPort& p, DWORD& status)
{
    int lines = 0;
    if (::ioctl(TerminalOf(p).Fd, TIOCMGET, &lines) != 0)
        return false;  // no modem lines (a pseudo-terminal)
    status = ((lines & TIOCM_CTS) ? MS_CTS_ON : 0) | ((lines & TIOCM_DSR) ? MS_DSR_ON : 0) |
             ((lines & TIOCM_RNG) ? MS_RING_ON : 0) | ((lines & TIOCM_CAR) ? MS_RLSD_ON : 0);
    return true;
}

// ERROR_SUCCESS with nothing read means that no input is waiting. In that case taken is not
// written, so the caller must set it to 0 beforehand.
DWORD TPosixCommApi::Receive(TPort& p, std::uint8_t* buffer, DWORD size, DWORD& taken)
{
    TTerminal& port = TerminalOf(p);
    const ssize_t n = ::read(port.Fd, buffer, size);
    if (n > 0) {
        taken = static_cast<DWORD>(n);
        return ERROR_SUCCESS;
    }
    if (n < 0 && DeviceGone(errno)) {
        port.Gone = true;
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    return n < 0 && errno != EAGAIN && errno != EINTR ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
}

// Sends what is left and may need several calls. With Length 10 and a driver that takes 6,
// Transferred becomes 6 and the operation stays open; the next call offers 4 bytes from offset 6
// and finishes. A full queue (EAGAIN) changes nothing.
void TPosixCommApi::Transmit(TPort& p, OVERLAPPED& ov)
{
    TTerminal& port = TerminalOf(p);
    const auto* const data = static_cast<const unsigned char*>(ov.WriteData);
    const ssize_t n = ::write(port.Fd, data + ov.Transferred, ov.Length - ov.Transferred);
    if (n > 0) {
        ov.Transferred += static_cast<DWORD>(n);
        if (ov.Transferred == ov.Length)
            Finish(ov, ERROR_SUCCESS);
    } else if (n < 0 && DeviceGone(errno)) {
        port.Gone = true;
        Finish(ov, ERROR_DEVICE_NOT_CONNECTED);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        Finish(ov, ERROR_GEN_FAILURE);
    }
}

DWORD TPosixCommApi::TakeLineEvents(TPort& p, DWORD mask)
{
    TTerminal& port = TerminalOf(p);
    const std::lock_guard lock(port.Mutex);
    DWORD fired = 0;
    if (mask & EV_RXCHAR) {
        const auto inQue = static_cast<DWORD>(InputCount(port.Fd));
        if (inQue > port.LastInQue)
            fired |= EV_RXCHAR;
        // Stored even when the queue has shrunk. After 7 bytes are read down to 0 the mark drops
        // to 0, and the next single byte fires again.
        port.LastInQue = inQue;
    }
    if ((mask & (EV_BREAK | EV_ERR)) && port.EventCounters.Supported) {
        const TLineCounters now = ReadCounters(port.Fd);
        if (now.Supported) {
            const DWORD bits = ErrorBits(port.EventCounters.Counts, now.Counts);
            if (bits & CE_BREAK)
                fired |= EV_BREAK;
            // A break fires EV_BREAK alone; only overrun, parity and framing errors count as
            // EV_ERR.
            if (bits & (CE_OVERRUN | CE_RXPARITY | CE_FRAME))
                fired |= EV_ERR;
            port.EventCounters = now;
        }
    }
    return fired;
}

// Waits for the device, the operation's own event, a write abort or the time limit, and does not
// say which came. Only a hang-up or descriptor error is acted on here. A timeout of -1 means no
// limit, and limitTo keeps the shortest one given: a deadline 12 ms away with input unread gives
// min(12, 5) = 5.
void TPosixCommApi::AwaitChange(TPort& p, OVERLAPPED& ov, std::optional<Clock::time_point> until)
{
    TTerminal& port = TerminalOf(p);
    const auto now = Clock::now();
    long timeout = -1;
    auto limitTo = [&timeout](long t) { timeout = timeout < 0 ? t : std::min(timeout, t); };
    // Rounded up, since 0.4 ms cut to 0 would make poll return before the deadline over and over.
    // A deadline already past gives 0.
    if (until)
        limitTo(std::max<long>(0, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(*until - now).count())));

    // Room for the most that can be watched at once: the device, TxWake and hEvent. Zeroed, so
    // revents read as 0 if poll fails.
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
            const std::lock_guard lock(port.Mutex);
            unread = port.LastInQue > 0;
            counters = port.EventCounters.Supported && (port.Mask & (EV_BREAK | EV_ERR));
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
        fds[count++] = {port.Fd, deviceEvents, 0};
    }
    int wakeIndex = -1;
    if (ov.Op == OVERLAPPED::Kind::Write) {
        wakeIndex = static_cast<int>(count);
        fds[count++] = {port.TxWake.Fd(), POLLIN, 0};
    }
    if (ov.hEvent)
        fds[count++] = {ov.hEvent->Fd(), POLLIN, 0};
    const int r = ::poll(fds, count, static_cast<int>(timeout));
    // Left set, it would end the next write's poll at once.
    if (wakeIndex >= 0 && fds[wakeIndex].revents)
        port.TxWake.Reset();
    if (r > 0 && deviceIndex >= 0 && (fds[deviceIndex].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // Input that arrived before the hang-up is still taken; then the port has gone.
        if (ov.Op == OVERLAPPED::Kind::Read)
            Progress(port, ov);
        if (!ov.Done) {
            // POLLNVAL speaks of the descriptor and not of the device, so it does not mark the
            // port as gone.
            if ((fds[deviceIndex].revents & (POLLHUP | POLLERR)) != 0)
                port.Gone = true;
            Progress(port, ov);
        }
        // An operation left open here would meet the same condition at every poll and never sleep.
        if (!ov.Done)
            Finish(ov, ERROR_GEN_FAILURE);
    }
}
