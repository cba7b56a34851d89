#include "platform/network/Socket.h"

#include "platform/SyncEvent.h"

namespace {

// Our results, taken before the system headers turn their names into macros of their own.
constexpr comm::DWORD kSuccess = comm::ERROR_SUCCESS;
constexpr comm::DWORD kHostNotFound = comm::ERROR_HOST_NOT_FOUND;
constexpr comm::DWORD kConnectionRefused = comm::ERROR_CONNECTION_REFUSED;
constexpr comm::DWORD kHostUnreachable = comm::ERROR_HOST_UNREACHABLE;
constexpr comm::DWORD kTimeout = comm::ERROR_TIMEOUT;
constexpr comm::DWORD kGenFailure = comm::ERROR_GEN_FAILURE;

} // namespace

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// A station whose cable is pulled stays silent rather than closing: keep-alive probes after
// 5 s of silence, 1 s apart, three unanswered end the connection; unacknowledged data ends it
// after 10 s. The last two are options of newer systems, left as the system has them elsewhere.
constexpr ULONG kKeepIdleMs = 5000;
constexpr ULONG kKeepIntervalMs = 1000;
constexpr DWORD kKeepCount = 3;
constexpr DWORD kMaxRetransmitS = 10;
constexpr int kTcpMaxRt = 5;      // TCP_MAXRT
constexpr int kTcpKeepCnt = 16;  // TCP_KEEPCNT

// Winsock is started once for the process and left running to its end.
bool WinsockReady()
{
    static const bool ready = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

void Tune(SOCKET s)
{
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
    tcp_keepalive keepAlive{1, kKeepIdleMs, kKeepIntervalMs};
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr, nullptr);
    ::setsockopt(s, IPPROTO_TCP, kTcpKeepCnt, reinterpret_cast<const char*>(&kKeepCount), sizeof kKeepCount);
    ::setsockopt(s, IPPROTO_TCP, kTcpMaxRt, reinterpret_cast<const char*>(&kMaxRetransmitS), sizeof kMaxRetransmitS);
}

comm::DWORD ConnectError(int e)
{
    switch (e) {
    case WSAECONNREFUSED: return kConnectionRefused;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEHOSTDOWN:
    case WSAENETDOWN: return kHostUnreachable;
    case WSAETIMEDOUT: return kTimeout;
    default: return kGenFailure;
    }
}

// One attempt: 0 or a Winsock error.
int ConnectOne(SOCKET s, const addrinfo& ai, int timeoutMs)
{
    if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) == 0)
        return 0;
    if (const int e = ::WSAGetLastError(); e != WSAEWOULDBLOCK)
        return e;
    // select() rather than WSAPoll: older systems' WSAPoll does not report a refused connect.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int r = ::select(0, nullptr, &writable, &failed, &limit);
    if (r == 0)
        return WSAETIMEDOUT;
    if (r < 0)
        return ::WSAGetLastError();
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return ::WSAGetLastError();
    return FD_ISSET(s, &failed) && error == 0 ? WSAECONNREFUSED : error;
}

} // namespace

TSocket::~TSocket()
{
    if (FFd != kInvalid)
        ::closesocket(FFd);
}

TSocket::TSocket(TSocket&& other) noexcept : FFd(std::exchange(other.FFd, kInvalid)) {}

TSocket& TSocket::operator=(TSocket&& other) noexcept
{
    if (this != &other) {
        if (FFd != kInvalid)
            ::closesocket(FFd);
        FFd = std::exchange(other.FFd, kInvalid);
    }
    return *this;
}

TSocket TSocket::Connect(const std::string& host, std::uint16_t port, int timeoutMs, comm::DWORD& error)
{
    if (!WinsockReady()) {
        error = kGenFailure;
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        error = kHostNotFound;
        return {};
    }
    int last = 0;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        const SOCKET s = ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            last = ::WSAGetLastError();
            continue;
        }
        u_long nonBlocking = 1;
        last = ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0 ? ConnectOne(s, *ai, timeoutMs) : ::WSAGetLastError();
        if (last == 0) {
            ::freeaddrinfo(found);
            Tune(s);
            error = kSuccess;
            return TSocket(s);
        }
        ::closesocket(s);
    }
    ::freeaddrinfo(found);
    error = ConnectError(last);
    return {};
}

TSocket::TResult TSocket::Send(const std::uint8_t* data, std::size_t size, std::size_t& count)
{
    count = 0;
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    const int n = ::send(FFd, reinterpret_cast<const char*>(data), chunk, 0);
    if (n >= 0) {
        count = static_cast<std::size_t>(n);
        return TResult::Done;
    }
    const int e = ::WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAEINTR)
        return TResult::WouldBlock;
    return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN ? TResult::Closed : TResult::Failed;
}

TSocket::TResult TSocket::Receive(std::uint8_t* buffer, std::size_t size, std::size_t& count)
{
    count = 0;
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    const int n = ::recv(FFd, reinterpret_cast<char*>(buffer), chunk, 0);
    if (n > 0) {
        count = static_cast<std::size_t>(n);
        return TResult::Done;
    }
    if (n == 0)
        return TResult::Closed;
    const int e = ::WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAEINTR)
        return TResult::WouldBlock;
    return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN ? TResult::Closed : TResult::Failed;
}

TSocket::TWait TSocket::Wait(bool forWriting, const TEvent* wake, int ms) const
{
    WSAPOLLFD p{FFd, static_cast<SHORT>(forWriting ? POLLWRNORM : POLLRDNORM), 0};
    if (!wake) {
        const int r = ::WSAPoll(&p, 1, ms);
        if (r < 0)
            return TWait::Woken;  // the caller looks again
        return r == 0 ? TWait::TimedOut : TWait::Ready;
    }
    // The wake is an event, which WSAPoll cannot watch: the socket's readiness is tied to an event
    // of its own for the wait. It is looked at first, so that nothing that is there already
    // depends on the notice.
    if (::WSAPoll(&p, 1, 0) > 0)
        return TWait::Ready;
    const WSAEVENT network = ::WSACreateEvent();
    if (network == WSA_INVALID_EVENT)
        return TWait::Woken;
    const long interest = (forWriting ? FD_WRITE : FD_READ) | FD_CLOSE;
    TWait result = TWait::Woken;
    if (::WSAEventSelect(FFd, network, interest) == 0) {
        // A socket's readiness is noticed once, when it comes: look again now that it is watched.
        p.revents = 0;
        if (::WSAPoll(&p, 1, 0) > 0) {
            result = TWait::Ready;
        } else {
            const std::array<HANDLE, 2> handles{network, wake->NativeHandle()};
            const DWORD r = ::WaitForMultipleObjects(2, handles.data(), FALSE, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
            if (r == WAIT_OBJECT_0)
                result = TWait::Ready;
            else if (r == WAIT_TIMEOUT)
                result = TWait::TimedOut;
            else if (r == WAIT_OBJECT_0 + 1 && !wake->ManualReset())
                const_cast<TEvent*>(wake)->Set();  // the wait took its signal; watching consumes none
        }
        ::WSAEventSelect(FFd, nullptr, 0);  // the socket stays non-blocking
    }
    ::WSACloseEvent(network);
    return result;
}

void TSocket::Shutdown()
{
    if (FFd != kInvalid)
        ::shutdown(FFd, SD_BOTH);
}
