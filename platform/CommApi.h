#pragma once
// The serial communications call surface the serial component is written against.
//
// It keeps the shape of the Windows communications functions (a port handle, a device-control
// block in the Windows field layout, time-outs, queue purges, event waits and overlapped
// reads and writes) so that the component's call order and arguments stay visible, while the
// backends (the Win32 calls for Windows ports; POSIX terminals, network ports, the in-process
// simulated line and the tests' recording double, which share EmulatedCommApi) implement it
// on this system. Every operation reports its own result; there is no
// per-thread "last error", so the worker threads and the GUI thread can call it at once.

#include "platform/SyncEvent.h"

#include <QString>

#include <chrono>
#include <cstdint>

namespace comm {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using HANDLE = std::intptr_t;

inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// Results (0 is success).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;   // also: the COM name stands for nothing
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;  // another program holds the port
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;       // also: the device is no serial port
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;  // the device hung up (an adapter pulled out)
// A port on the network (rfc2217:// URL) that could not be opened.
inline constexpr DWORD ERROR_BAD_NETPATH = 53;           // the URL is malformed
inline constexpr DWORD ERROR_BAD_NET_RESP = 58;          // the server does not offer RFC 2217
inline constexpr DWORD ERROR_NETNAME_DELETED = 64;       // the server closed the connection
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;          // the negotiation never completed
inline constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;
inline constexpr DWORD ERROR_HOST_UNREACHABLE = 1232;
inline constexpr DWORD ERROR_TIMEOUT = 1460;             // no connection within the time-out
inline constexpr DWORD ERROR_HOST_NOT_FOUND = 11001;     // the name does not resolve

// Why an open failed, in the user's language, for the failures whose reason is known (a local
// device refused, missing, held or no serial port; a port on the network); empty for the others.
QString OpenFailureReason(DWORD error);

// CreateFileW arguments.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// PurgeComm flags.
inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

// Event mask bits (SetCommMask, WaitCommEvent).
inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;

// ClearCommError error bits.
inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;
inline constexpr DWORD CE_IOE = 0x0400;  // the device has gone: reported as long as the port stays open

// EscapeCommFunction codes.
inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;
inline constexpr DWORD SETDTR = 5;
inline constexpr DWORD CLRDTR = 6;
inline constexpr DWORD SETBREAK = 8;
inline constexpr DWORD CLRBREAK = 9;

// GetCommModemStatus bits.
inline constexpr DWORD MS_CTS_ON = 0x0010;
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;

// DCB values.
inline constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;
inline constexpr DWORD DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2,
                       RTS_CONTROL_TOGGLE = 3;

// Bits of the DCB flag word (the Windows bit-field layout, kept as one word).
namespace dcbflag {
inline constexpr DWORD fBinary = 1u << 0;
inline constexpr DWORD fParity = 1u << 1;
inline constexpr DWORD fOutxCtsFlow = 1u << 2;
inline constexpr DWORD fOutxDsrFlow = 1u << 3;
inline constexpr int DtrControlShift = 4;   // two bits
inline constexpr DWORD fDsrSensitivity = 1u << 6;
inline constexpr DWORD fTXContinueOnXoff = 1u << 7;
inline constexpr DWORD fOutX = 1u << 8;
inline constexpr DWORD fInX = 1u << 9;
inline constexpr DWORD fErrorChar = 1u << 10;
inline constexpr DWORD fNull = 1u << 11;
inline constexpr int RtsControlShift = 12;  // two bits
inline constexpr DWORD fAbortOnError = 1u << 14;
constexpr DWORD DtrControl(DWORD flags) { return (flags >> DtrControlShift) & 3u; }
constexpr DWORD RtsControl(DWORD flags) { return (flags >> RtsControlShift) & 3u; }
// The flag word with the line's mode replaced.
constexpr DWORD WithDtrControl(DWORD flags, DWORD mode)
{
    return (flags & ~(3u << DtrControlShift)) | ((mode & 3u) << DtrControlShift);
}
constexpr DWORD WithRtsControl(DWORD flags, DWORD mode)
{
    return (flags & ~(3u << RtsControlShift)) | ((mode & 3u) << RtsControlShift);
}
} // namespace dcbflag

// The device-control block, field for field in the Windows layout (28 bytes).
struct DCB {
    DWORD DCBlength = 0;
    DWORD BaudRate = 0;
    DWORD Flags = 0;  // the bit field, see dcbflag
    WORD wReserved = 0;
    WORD XonLim = 0;
    WORD XoffLim = 0;
    BYTE ByteSize = 0;
    BYTE Parity = 0;
    BYTE StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    WORD wReserved1 = 0;
    friend bool operator==(const DCB&, const DCB&) = default;
};
static_assert(sizeof(DCB) == 28, "DCB keeps the Windows layout");

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout = 0;
    DWORD ReadTotalTimeoutMultiplier = 0;
    DWORD ReadTotalTimeoutConstant = 0;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
    friend bool operator==(const COMMTIMEOUTS&, const COMMTIMEOUTS&) = default;
};

struct COMSTAT {
    DWORD cbInQue = 0;
    DWORD cbOutQue = 0;
};

// One asynchronous request. The caller zeroes it (value-initialises) and may give it an event;
// the backend keeps the state of the request in flight here. An event set by someone else
// ends a wait on the request (WaitForOverlapped) without completing it.
struct OVERLAPPED {
    TEvent* hEvent = nullptr;

    enum class Kind { None, Read, Write, CommEvent };
    Kind Op = Kind::None;
    bool Done = false;
    DWORD Error = ERROR_SUCCESS;
    DWORD Transferred = 0;
    void* ReadBuffer = nullptr;
    const void* WriteData = nullptr;
    DWORD Length = 0;
    bool AnyBytes = false;      // a read completes with whatever has arrived
    DWORD* EventMask = nullptr;
    bool HasDeadline = false;
    std::chrono::steady_clock::time_point Deadline{};  // the total time-out
    DWORD IntervalMs = 0;                                // a read's interval time-out (0: none)
    std::chrono::steady_clock::time_point LastArrival{}; // when a read last took bytes
    std::uint64_t AbortGeneration = 0;

    // Starts a new request of kind `op` on this record; the caller's event stays with it.
    void Begin(Kind op)
    {
        TEvent* const event = hEvent;
        *this = OVERLAPPED{};
        hEvent = event;
        Op = op;
    }
};

class ICommApi {
public:
    virtual ~ICommApi() = default;

    // path is "\\.\COM<n>"; share 0 asks for exclusive use. INVALID_HANDLE_VALUE on failure,
    // with the reason in *error when given.
    virtual HANDLE CreateFileW(const QString& path, DWORD access, DWORD share, DWORD creation,
                               DWORD flags, DWORD* error = nullptr) = 0;
    virtual bool CloseHandle(HANDLE h) = 0;

    virtual bool GetCommState(HANDLE h, DCB& dcb) = 0;
    virtual bool SetCommState(HANDLE h, const DCB& dcb) = 0;
    virtual bool GetCommTimeouts(HANDLE h, COMMTIMEOUTS& timeouts) = 0;
    virtual bool SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& timeouts) = 0;
    virtual bool SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) = 0;
    virtual bool PurgeComm(HANDLE h, DWORD flags) = 0;
    virtual bool SetCommMask(HANDLE h, DWORD mask) = 0;
    virtual bool ClearCommError(HANDLE h, DWORD& errors, COMSTAT* stat) = 0;
    virtual bool EscapeCommFunction(HANDLE h, DWORD function) = 0;
    virtual bool GetCommModemStatus(HANDLE h, DWORD& status) = 0;
    virtual bool SetCommBreak(HANDLE h) = 0;
    virtual bool ClearCommBreak(HANDLE h) = 0;

    // Overlapped requests: ERROR_SUCCESS when done at once (count or mask filled),
    // ERROR_IO_PENDING when in flight in ov, any other value on failure. *mask is written
    // when the event wait completes, so it must outlive the request.
    virtual DWORD WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED& ov) = 0;
    virtual DWORD ReadFile(HANDLE h, void* buffer, DWORD size, DWORD& read, OVERLAPPED& ov) = 0;
    virtual DWORD WriteFile(HANDLE h, const void* data, DWORD size, DWORD& written, OVERLAPPED& ov) = 0;
    // ERROR_SUCCESS with the count when the request is done, ERROR_IO_INCOMPLETE while it is
    // in flight and wait is false, else the request's failure (count = bytes moved before it).
    virtual DWORD GetOverlappedResult(HANDLE h, OVERLAPPED& ov, DWORD& transferred, bool wait) = 0;
    // Sleeps until the request in ov is done, its event is set, or ms have passed
    // (INFINITE: no limit). True unless the time ran out. This is the wake-on-arrival wait
    // that replaces waiting on the request's event.
    virtual bool WaitForOverlapped(HANDLE h, OVERLAPPED& ov, DWORD ms) = 0;

    // The component's fixed waits; the recording backend logs them instead of sleeping.
    virtual void Sleep(DWORD ms) = 0;
};

} // namespace comm
