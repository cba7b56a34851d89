#pragma once
// An RFC 2217 server on the loopback whose every answer is scripted: what ser2net in front of a
// pseudo-terminal cannot show (a server that refuses or ignores a rate, one with modem lines
// that answers late, one that floods, hangs up at once or stalls).

#include "platform/network/TelnetCodec.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// One client at a time; answers by its policy.
class TScriptedServer {
public:
    using Clock = std::chrono::steady_clock;
    using TBytes = telnet::TBytes;
    enum class TRate { Confirm, Refuse, Ignore };
    TRate Rate = TRate::Confirm;
    bool ModemLines = true;
    int ControlDelayMs = 0;
    TBytes Greeting;  // sent as data right after the negotiation
    // Hangs up once it has answered the negotiation, or on the first rate request.
    enum class THangUp { Never, AfterNegotiation, AtRateRequest };
    THangUp HangUp = THangUp::Never;
    // Bytes sent as data, in pieces of Burst, once the first rate is confirmed: byte i is i % 251.
    std::size_t Flood = 0;
    std::size_t Burst = 65536;

    TScriptedServer()
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &length);
        ::listen(FListen, 1);
        Port = ntohs(a.sin_port);
    }
    ~TScriptedServer()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        ::close(FListen);
    }
    void Start() { FThread = std::thread([this] { Serve(); }); }
    // Ends the connection as a crashed server does.
    void Drop() { FDrop = true; }
    // The line's far end sends these bytes to the client (as data, escaped) at once.
    void Say(const TBytes& bytes)
    {
        const std::lock_guard lock(Mutex);
        FSay.insert(FSay.end(), bytes.begin(), bytes.end());
    }
    // Stops reading and answering, the connection left open, as a server stopped by a signal.
    void Stall() { FStall = true; }
    // Until the flood has been sent whole.
    bool WaitFlooded()
    {
        std::unique_lock lock(Mutex);
        return FReceivedMore.wait_for(lock, std::chrono::seconds(60), [&] { return FFlooded; });
    }
    // Until n bytes of the client's data have come. Only the order of events is asserted on,
    // so the bound is for a client that never sends; a loaded machine may take its time.
    bool WaitReceived(std::size_t n)
    {
        std::unique_lock lock(Mutex);
        return FReceivedMore.wait_for(lock, std::chrono::seconds(10), [&] { return Received.size() >= n; });
    }

    quint16 Port = 0;
    std::mutex Mutex;
    TBytes Received;                        // the client's data, unescaped
    int Dtr = -1, Rts = -1;                 // as the client last switched them (-1: never)
    Clock::time_point RateConfirmed{};      // when the rate's answer left
    Clock::time_point FirstDataAfterRate{}; // when data first came after it

private:
    void Serve()
    {
        using namespace telnet;
        pollfd p{FListen, POLLIN, 0};
        while (!FStop && ::poll(&p, 1, 50) <= 0) {
        }
        if (FStop)
            return;
        const int fd = ::accept(FListen, nullptr, nullptr);
        auto send = [fd](const TBytes& b) { [[maybe_unused]] const auto n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); };
        TDecoder decoder;
        bool greeted = false;
        int negotiated = 0;
        bool hangUp = false;
        while (!FStop && !FDrop && !hangUp) {
            if (FStall) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            TBytes say;
            {
                const std::lock_guard lock(Mutex);
                say.swap(FSay);
            }
            if (!say.empty()) {
                TBytes escaped;
                AppendEscaped(escaped, say);
                send(escaped);
            }
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 5) <= 0)
                continue;
            std::uint8_t buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            TBytes data;
            std::vector<TOptionEvent> events;
            decoder.Feed(std::span(buffer, static_cast<std::size_t>(n)), data, events);
            {
                const std::lock_guard lock(Mutex);
                if (!data.empty() && RateConfirmed != Clock::time_point{} && FirstDataAfterRate == Clock::time_point{})
                    FirstDataAfterRate = Clock::now();
                Received.insert(Received.end(), data.begin(), data.end());
            }
            FReceivedMore.notify_all();
            std::size_t flood = 0;  // after the answers to this piece's other settings
            for (const TOptionEvent& e : events) {
                if (e.Verb == WILL && e.Option == OptComPort)
                    send(Negotiation(DO, OptComPort));
                else if (e.Verb == WILL && e.Option == OptBinary)
                    send(Negotiation(DO, OptBinary));
                else if (e.Verb == DO && e.Option == OptBinary)
                    send(Negotiation(WILL, OptBinary));
                if (e.Verb != SB && ++negotiated == 3 && HangUp == THangUp::AfterNegotiation) {
                    hangUp = true;
                    break;
                }
                if (e.Verb != SB || e.Payload.empty())
                    continue;
                const std::uint8_t command = e.Payload[0];
                const std::span<const std::uint8_t> value(e.Payload.data() + 1, e.Payload.size() - 1);
                if (command == SetBaudRate) {
                    if (HangUp == THangUp::AtRateRequest) {
                        hangUp = true;
                        break;
                    }
                    if (Rate == TRate::Ignore)
                        continue;
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the remote line switching
                    send(Rate == TRate::Confirm ? ComPortCommand(SetBaudRate + ServerReply, value)
                                                : ComPortCommand(SetBaudRate + ServerReply, std::vector<std::uint8_t>{0, 0, 0x25, 0x80}));
                    {
                        const std::lock_guard lock(Mutex);
                        RateConfirmed = Clock::now();
                    }
                    flood = std::exchange(Flood, 0);
                } else if (command == SetControl) {
                    const std::uint8_t v = value.empty() ? 0 : value[0];
                    {
                        const std::lock_guard lock(Mutex);
                        if (v == ControlDtrOn || v == ControlDtrOff)
                            Dtr = v == ControlDtrOn;
                        if (v == ControlRtsOn || v == ControlRtsOff)
                            Rts = v == ControlRtsOn;
                    }
                    if (!ModemLines)
                        continue;  // as ser2net in front of a line without them
                    std::this_thread::sleep_for(std::chrono::milliseconds(ControlDelayMs));
                    send(ComPortCommand(SetControl + ServerReply, v == ControlDtrQuery ? ControlDtrOff : v));
                } else if (command <= PurgeData) {
                    send(ComPortCommand(command + ServerReply, value));
                }
                if (!greeted && !Greeting.empty()) {
                    greeted = true;
                    TBytes escaped;
                    AppendEscaped(escaped, Greeting);
                    send(escaped);
                }
            }
            if (flood > 0)
                SendFlood(fd, flood);
        }
        ::close(fd);
    }

    void SendFlood(int fd, std::size_t total)
    {
        // Written as this server's line would deliver it, well beyond what the client queues;
        // 0xFF never occurs, so that the client's count of data bytes is the count sent.
        std::vector<std::uint8_t> piece(Burst);
        for (std::size_t at = 0; at < total && !FStop;) {
            const std::size_t n = std::min(piece.size(), total - at);
            for (std::size_t i = 0; i < n; ++i)
                piece[i] = static_cast<std::uint8_t>((at + i) % 251);
            if (::send(fd, piece.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                break;
            at += n;
        }
        {
            const std::lock_guard lock(Mutex);
            FFlooded = true;
        }
        FReceivedMore.notify_all();
    }

    int FListen = -1;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FDrop{false};
    std::atomic<bool> FStall{false};
    bool FFlooded = false;
    TBytes FSay;  // with Mutex
    std::condition_variable FReceivedMore;
    std::thread FThread;
};
