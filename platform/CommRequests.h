#pragma once
// What every communications backend does alike around its own I/O: the COM number in an open's
// path, the arguments an open and the queue sizes must have, and the bookkeeping of a read,
// write or event request in its OVERLAPPED record. A backend adds only how it moves bytes.

#include "platform/CommApi.h"
#include "platform/ComPortMap.h"

#include <chrono>
#include <functional>

namespace comm {

// The number in "\\.\COM<n>", or 0.
inline int ComNumberOfPath(const QString& path)
{
    const QString prefix = QStringLiteral("\\\\.\\");
    return path.startsWith(prefix) ? ComPortNumber(path.mid(prefix.size())) : 0;
}

// An open of an existing port for reading and writing: all a serial line is opened for.
inline bool ValidOpen(DWORD access, DWORD creation)
{
    return creation == OPEN_EXISTING && (access & (GENERIC_READ | GENERIC_WRITE)) == (GENERIC_READ | GENERIC_WRITE);
}

// The queues have a size of their own; what is refused is a size no queue can have.
inline bool ValidQueueSizes(DWORD inQueue, DWORD outQueue)
{
    constexpr DWORD kLargest = 0x7FFFFFFFu;
    return inQueue > 0 && outQueue > 0 && inQueue <= kLargest && outQueue <= kLargest;
}

// Starts a read of size bytes with the port's time-outs: MAXDWORD as the interval time-out
// completes it with whatever has arrived, the total time-out with what has arrived by then.
inline void BeginRead(OVERLAPPED& ov, void* buffer, DWORD size, const COMMTIMEOUTS& t, std::uint64_t abortGeneration)
{
    ov.Begin(OVERLAPPED::Kind::Read);
    ov.ReadBuffer = buffer;
    ov.Length = size;
    ov.AbortGeneration = abortGeneration;
    const std::uint64_t total = std::uint64_t{t.ReadTotalTimeoutMultiplier} * size + t.ReadTotalTimeoutConstant;
    ov.AnyBytes = t.ReadIntervalTimeout == MAXDWORD;
    ov.HasDeadline = total > 0 || ov.AnyBytes;  // MAXDWORD alone: return at once with what is there
    ov.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total);
    ov.Done = size == 0;
}

inline void BeginWrite(OVERLAPPED& ov, const void* data, DWORD size, const COMMTIMEOUTS& t, std::uint64_t abortGeneration)
{
    ov.Begin(OVERLAPPED::Kind::Write);
    ov.WriteData = data;
    ov.Length = size;
    ov.AbortGeneration = abortGeneration;
    const std::uint64_t total = std::uint64_t{t.WriteTotalTimeoutMultiplier} * size + t.WriteTotalTimeoutConstant;
    ov.HasDeadline = total > 0;
    ov.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total);
    ov.Done = size == 0;
}

// A request's result as ReadFile and WriteFile give it back: its count once done, else pending.
inline DWORD RequestResult(const OVERLAPPED& ov, DWORD& count)
{
    if (!ov.Done)
        return ERROR_IO_PENDING;
    count = ov.Transferred;
    return ov.Error;
}

// GetOverlappedResult of a request that progress() moves on and waitOnce() sleeps for.
inline DWORD OverlappedResult(OVERLAPPED& ov, DWORD& transferred, bool wait, const std::function<void()>& progress,
                              const std::function<void()>& waitOnce)
{
    transferred = 0;
    if (!ov.Done) {
        if (wait) {
            while (!ov.Done)
                waitOnce();
        } else {
            progress();
        }
    }
    if (!ov.Done)
        return ERROR_IO_INCOMPLETE;
    transferred = ov.Transferred;
    return ov.Error;
}

} // namespace comm
