#pragma once
// What every communications backend checks alike: the COM number in an open's path and the
// arguments an open and the queue sizes must have.

#include "platform/CommApi.h"
#include "platform/ComPortMap.h"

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

} // namespace comm
