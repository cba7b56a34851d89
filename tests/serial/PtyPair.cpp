/*
 * Opens a pseudo-terminal and registers its slave path as a COM port, so that code under test can
 * open a port by number while the test talks through the master. The constructor sets all this up
 * or throws. Send and Receive then work on the master, and PendingOnSlave asks the slave's own
 * descriptor. After HangUp the master is gone and Send throws.
 */
#include "PtyPair.h"

#include "platform/ComPortMap.h"

#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

TPtyPair::TPtyPair()
{
    FMasterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMasterFd < 0 || ::grantpt(FMasterFd) != 0 || ::unlockpt(FMasterFd) != 0)
        throw std::runtime_error("no pseudo-terminal");
    FSlavePath = QString::fromLocal8Bit(::ptsname(FMasterFd));
    FSlaveFd = ::open(FSlavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FSlaveFd < 0)
        throw std::runtime_error("cannot open the slave");
    QString error;
    FComName = RegisterComPort(FSlavePath, &error);
    FPortNo = ComPortNumber(FComName);
    if (FPortNo == 0)
        throw std::runtime_error(error.toStdString());
}

TPtyPair::~TPtyPair()
{
    UnregisterComPort(FComName, FSlavePath);
    ::close(FSlaveFd);
    if (FMasterFd >= 0)
        ::close(FMasterFd);
}

void TPtyPair::HangUp()
{
    ::close(FMasterFd);
    // The destructor tests for -1, so the descriptor is not closed a second time.
    FMasterFd = -1;
}

void TPtyPair::Send(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // One write may take only part of the bytes, so the next starts at done.
        const ssize_t n = ::write(FMasterFd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n <= 0)
            throw std::runtime_error("write to the master failed");
        done += n;
    }
}

QByteArray TPtyPair::Receive(int count, std::chrono::milliseconds limit)
{
    QByteArray got;
    // The end is fixed once, so bytes arriving in pieces don't stretch the limit; what has come by
    // then is returned, even if short.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{FMasterFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[65536];
        const ssize_t n = ::read(FMasterFd, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(count - got.size())));
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

int TPtyPair::PendingOnSlave() const
{
    int n = 0;
    ::ioctl(FSlaveFd, FIONREAD, &n);
    return n;
}
