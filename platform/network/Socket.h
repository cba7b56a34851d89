#pragma once
// A connected TCP stream, tuned for a serial line carried over the network. Small on purpose:
// this header is the whole surface, PosixSocket.cpp its POSIX side, WinSocket.cpp its Winsock
// side.

#include "platform/CommApi.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TEvent;

class TSocket {
public:
    TSocket() = default;
    ~TSocket();
    TSocket(TSocket&& other) noexcept;
    TSocket& operator=(TSocket&& other) noexcept;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Connects to host:port, trying each address the name resolves to, within timeoutMs for
    // each attempt. Small segments go at once (no Nagle delay) and a dead peer is noticed by
    // keep-alive probes. On failure an invalid socket with the reason in error:
    // ERROR_HOST_NOT_FOUND, ERROR_CONNECTION_REFUSED, ERROR_HOST_UNREACHABLE, ERROR_TIMEOUT or
    // ERROR_GEN_FAILURE.
    static TSocket Connect(const std::string& host, std::uint16_t port, int timeoutMs, comm::DWORD& error);

    bool Valid() const { return FFd != kInvalid; }

    enum class TResult { Done, WouldBlock, Closed, Failed };
    // Moves up to size bytes; count says how many moved.
    TResult Send(const std::uint8_t* data, std::size_t size, std::size_t& count);
    TResult Receive(std::uint8_t* buffer, std::size_t size, std::size_t& count);

    enum class TWait { Ready, Woken, TimedOut };
    // Until the socket can be read (or written, with forWriting), wake is set, or ms have
    // passed (negative: no limit). A closed or failed socket counts as ready.
    TWait Wait(bool forWriting, const TEvent* wake, int ms) const;

    // Ends both directions at once (the peer sees the end; a thread waiting here wakes).
    void Shutdown();

private:
#ifdef _WIN32
    using TNative = std::uintptr_t;  // a SOCKET
    static constexpr TNative kInvalid = ~TNative{0};
#else
    using TNative = int;  // a descriptor
    static constexpr TNative kInvalid = -1;
#endif
    explicit TSocket(TNative fd) : FFd(fd) {}
    TNative FFd = kInvalid;
};
