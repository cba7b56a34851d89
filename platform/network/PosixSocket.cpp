/*
 * Wraps a non-blocking TCP socket for callers that do their own waiting. Connecting resolves the
 * host, tries its addresses in turn and returns an object owning the descriptor. Sending and
 * receiving move what they can at once; on WouldBlock the caller waits, if it likes with an event
 * that can wake it, and tries again. A descriptor of -1 marks an object that holds no socket.
 */
#include "platform/network/Socket.h"

#include "platform/SyncEvent.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using namespace comm;

namespace {

// A station whose cable is pulled stays silent rather than closing: keep-alive probes after
// 5 s of silence, 1 s apart, three unanswered end the connection; unacknowledged data ends it
// after 10 s.
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 1;
// With these values an idle connection to a dead peer ends after about 5 + 3 x 1 = 8 s.
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 10000;

// The results are not looked at: a connection whose options were refused still carries data.
// TCP_NODELAY sends small requests at once instead of holding them back until earlier data is
// acknowledged.
void Tune(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

DWORD ConnectError(int e)
{
    switch (e) {
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN: return ERROR_HOST_UNREACHABLE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return ERROR_GEN_FAILURE;
    }
}

// One attempt: 0 or an errno value.
int ConnectOne(int fd, const addrinfo& ai, int timeoutMs)
{
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0)
        return 0;
    // On a non-blocking socket EINPROGRESS means the attempt is under way; any other error ends it
    // here.
    if (errno != EINPROGRESS)
        return errno;
    pollfd p{fd, POLLOUT, 0};
    int r = 0;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return ETIMEDOUT;
    // poll reports a failed attempt as well as a finished one; SO_ERROR tells them apart, 0 for
    // connected or, say, ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

} // namespace

TSocket::~TSocket()
{
    if (FFd >= 0)
        ::close(FFd);
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
TSocket::TSocket(TSocket&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

TSocket& TSocket::operator=(TSocket&& other) noexcept
{
    // Without this test a self-assignment would close the very descriptor it is to keep.
    if (this != &other) {
        if (FFd >= 0)
            ::close(FFd);
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

TSocket TSocket::Connect(const std::string& host, std::uint16_t port, int timeoutMs, DWORD& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        error = ERROR_HOST_NOT_FOUND;
        return {};
    }
    error = ERROR_GEN_FAILURE;
    int last = 0;
    // Each address gets the whole time-out: two silent ones at 3000 ms take about 6 s, with the
    // name lookup on top. If all fail, the last failure is the one reported.
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last = errno;
            continue;
        }
        last = ConnectOne(fd, *ai, timeoutMs);
        if (last == 0) {
            ::freeaddrinfo(found);
            Tune(fd);
            error = ERROR_SUCCESS;
            return TSocket(fd);
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    error = ConnectError(last);
    return {};
}

TSocket::TResult TSocket::Send(const std::uint8_t* data, std::size_t size, std::size_t& count)
{
    count = 0;
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would by
    // default end the process. Fewer bytes than asked may go out, so the caller continues from
    // count.
    const ssize_t n = ::send(FFd, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        count = static_cast<std::size_t>(n);
        return TResult::Done;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return TResult::WouldBlock;
    return errno == EPIPE || errno == ECONNRESET ? TResult::Closed : TResult::Failed;
}

TSocket::TResult TSocket::Receive(std::uint8_t* buffer, std::size_t size, std::size_t& count)
{
    count = 0;
    const ssize_t n = ::recv(FFd, buffer, size, 0);
    if (n > 0) {
        count = static_cast<std::size_t>(n);
        return TResult::Done;
    }
    // Zero means the peer ended its side, but only when size is at least 1: a request for no bytes
    // gives zero too.
    if (n == 0)
        return TResult::Closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return TResult::WouldBlock;
    return errno == ECONNRESET ? TResult::Closed : TResult::Failed;
}

TSocket::TWait TSocket::Wait(bool forWriting, const TEvent* wake, int ms) const
{
    pollfd fds[2] = {{FFd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0}, {-1, POLLIN, 0}};
    if (wake)
        fds[1].fd = wake->Fd();
    const int r = ::poll(fds, wake ? 2 : 1, ms);
    if (r <= 0)
        return r == 0 ? TWait::TimedOut : TWait::Woken;  // EINTR: the caller looks again
    // Errors and hang-ups count as ready too, so that the caller's next send or receive meets them
    // and reports them. The socket comes before the event when both are signalled.
    if (fds[0].revents)
        return TWait::Ready;
    return TWait::Woken;
}

// Ends both directions and so wakes a thread waiting on the socket, but keeps the descriptor open:
// its number cannot pass to another file while that thread still uses it.
void TSocket::Shutdown()
{
    if (FFd >= 0)
        ::shutdown(FFd, SHUT_RDWR);
}
