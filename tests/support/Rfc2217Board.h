#pragma once
// A network serial server (RFC 2217) on the loopback with a wired simulated board behind it,
// behaving as ser2net does in front of a real adapter on Linux: a client's connection opens
// the device, which raises DTR and RTS (a dtr-reset or rts-reset board goes into reset), and
// its end closes it, which drops both; SET-CONTROL switches DTR and RTS at the board's pins,
// SET-BAUDRATE sets the rate the board hears, and every com-port command gets its answer
// (command + 100). One client at a time: another one is closed at once while it is served.
//
//     TSimOptions options;                        // model, wiring, faults, noise, pacing
//     options.Wiring = TBoardWiring::DtrReset;
//     TRfc2217Board server(options);              // or (options, port) for a fixed port
//     QString error;
//     ASSERT_TRUE(server.Start(&error)) << error.toStdString();
//     ... the tool opens server.Url() (rfc2217://127.0.0.1:<port>) ...
//     server.WaitUntil([](const TBoardLink& b) { return b.Target.Completed(); }, 10000);
//
// Header only; a suite using it links pelwin_sim_core. POSIX sockets: not on Windows.

#include "platform/network/TelnetCodec.h"
#include "sim/BoardLink.h"
#include "sim/SimOptions.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

class TRfc2217Board {
public:
    // port 0: a free one, which Port() tells after Start.
    explicit TRfc2217Board(TSimOptions options, std::uint16_t port = 0) : FOptions(std::move(options)), FPort(port) {}
    ~TRfc2217Board() { Stop(); }
    TRfc2217Board(const TRfc2217Board&) = delete;
    TRfc2217Board& operator=(const TRfc2217Board&) = delete;

    // Builds the board and listens; false with the reason.
    bool Start(QString* error = nullptr)
    {
        auto fail = [&](const QString& text) {
            if (error)
                *error = text;
            Stop();
            return false;
        };
        QString problem;
        if (!MakeBootDevice(FOptions, FDevice, &problem))
            return fail(problem);
        FLink.emplace(FDevice, FOptions);
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(FPort);
        socklen_t length = sizeof a;
        if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 4) != 0
            || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(FPort).arg(QString::fromLocal8Bit(std::strerror(errno))));
        FPort = ntohs(a.sin_port);
        FStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FStop < 0)
            return fail(QStringLiteral("eventfd failed"));
        FThread = std::thread([this] { Serve(); });
        return true;
    }

    void Stop()
    {
        if (FThread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(FStop, &one, sizeof one);
            FThread.join();
        }
        for (int* fd : {&FListen, &FStop}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    std::uint16_t Port() const { return FPort; }
    QString Url() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(FPort); }
    const TBootDevice& Device() const { return FDevice; }

    // Calls f with the board (const TBoardLink&: its pins, starts and target) under the lock.
    template <class F>
    auto With(F f) const
    {
        const std::lock_guard lock(FMutex);
        return f(*FLink);
    }
    // Until condition(const TBoardLink&) holds; false when timeoutMs passed first.
    template <class F>
    bool WaitUntil(F condition, int timeoutMs)
    {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(*FLink); });
    }

    bool InReset() const { return With([](const TBoardLink& b) { return b.Run() == TChipRun::Reset; }); }
    int BootStarts() const { return With([](const TBoardLink& b) { return b.BootStarts(); }); }
    int ProgramStarts() const { return With([](const TBoardLink& b) { return b.ProgramStarts(); }); }
    std::vector<std::uint8_t> Flash() const { return With([](const TBoardLink& b) { return b.Target.Flash(); }); }
    std::vector<TBootEvent> Events() const { return With([](const TBoardLink& b) { return b.Target.Events(); }); }
    // Connections served so far (turned-away ones not counted), and whether one is open now.
    int Connections() const { return With([this](const TBoardLink&) { return FConnections; }); }
    bool Connected() const { return With([this](const TBoardLink&) { return FConnected; }); }
    // The rate the last SET-BAUDRATE set (9600 at each connection, as the device opens).
    std::uint32_t LineRate() const { return With([this](const TBoardLink&) { return FRate; }); }

private:
    using Clock = TBoardLink::Clock;

    // The options this server takes: binary both ways, no go-aheads, and the client's com port.
    struct TTelnetSide {
        bool Us[256]{};
        bool Him[256]{};
    };

    void Send(const telnet::TBytes& bytes) { FOut.insert(FOut.end(), bytes.begin(), bytes.end()); }

    void Serve()
    {
        for (;;) {
            const Clock::time_point now = Clock::now();
            std::optional<Clock::time_point> next;
            {
                const std::lock_guard lock(FMutex);
                auto& q = FLink->ToTool;
                telnet::TBytes due;
                while (!q.empty() && q.front().Due <= now) {
                    due.push_back(q.front().Byte);
                    q.pop_front();
                }
                if (FClient >= 0)
                    telnet::AppendEscaped(FOut, due);
                if (!q.empty())
                    next = q.front().Due;
                // The fault of an adapter pulled out: the line goes once its last answer left.
                if (FClient >= 0 && q.empty() && FOut.empty() && FLink->PagesDone()) {
                    FGone = true;
                    Disconnect(now);
                }
            }
            Flush();

            pollfd fds[3] = {{FStop, POLLIN, 0}, {FListen, POLLIN, 0}, {FClient, POLLIN, 0}};
            if (FClient >= 0 && !FOut.empty())
                fds[2].events |= POLLOUT;
            timespec timeout{};
            timespec* timeoutPtr = nullptr;
            if (next) {
                const auto left = std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(*next - Clock::now()));
                timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
                timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
                timeoutPtr = &timeout;
            }
            if (::ppoll(fds, FClient >= 0 ? 3 : 2, timeoutPtr, nullptr) < 0 && errno != EINTR)
                break;
            if (fds[0].revents != 0)
                break;
            if (fds[1].revents & POLLIN)
                Accept();
            if (FClient >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
                Receive();
        }
        if (FClient >= 0) {
            const std::lock_guard lock(FMutex);
            Disconnect(Clock::now());
        }
    }

    void Accept()
    {
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (FClient >= 0 || FGone) {
            ::close(fd);  // the device is in use, or gone
            return;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::lock_guard lock(FMutex);
        FClient = fd;
        FDecoder = {};
        FSide = {};
        FOut.clear();
        FRate = 9600;
        FConnected = true;
        ++FConnections;
        // Opening the device raises DTR and RTS.
        FLink->SetLines(true, true, Clock::now());
        FChanged.notify_all();
    }

    // With FMutex.
    void Disconnect(Clock::time_point now)
    {
        ::close(FClient);
        FClient = -1;
        FOut.clear();
        FConnected = false;
        // Closing the device drops both lines; what the board still had to say has nobody to go to.
        FLink->SetLines(false, false, now);
        FLink->ToTool.clear();
        FChanged.notify_all();
    }

    void Flush()
    {
        while (FClient >= 0 && !FOut.empty()) {
            const ssize_t n = ::send(FClient, FOut.data(), FOut.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                return;
            FOut.erase(FOut.begin(), FOut.begin() + n);
        }
    }

    void Receive()
    {
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(FClient, buffer, sizeof buffer, 0);
        const std::lock_guard lock(FMutex);
        const Clock::time_point now = Clock::now();
        if (n <= 0) {
            Disconnect(now);
            return;
        }
        // Byte by byte, so that data and commands keep their order: a line that switches after
        // some bytes switches after them.
        telnet::TBytes data;
        auto deliver = [&] {
            if (!data.empty())
                FLink->FromTool(data, now, FRate);
            data.clear();
        };
        for (ssize_t i = 0; i < n; ++i) {
            std::vector<telnet::TOptionEvent> events;
            FDecoder.Feed(std::span<const std::uint8_t>(buffer + i, 1), data, events);
            for (const telnet::TOptionEvent& e : events) {
                deliver();
                Option(e, now);
            }
        }
        deliver();
        FChanged.notify_all();
    }

    void Option(const telnet::TOptionEvent& e, Clock::time_point now)
    {
        using namespace telnet;
        const bool ours = e.Option == OptBinary || e.Option == OptSuppressGoAhead || e.Option == OptComPort;
        switch (e.Verb) {
        case WILL:
            if (!FSide.Him[e.Option]) {
                FSide.Him[e.Option] = ours;
                Send(Negotiation(ours ? DO : DONT, e.Option));
            }
            return;
        case DO:
            if (!FSide.Us[e.Option]) {
                const bool take = ours && e.Option != OptComPort;  // the client's option, not ours
                FSide.Us[e.Option] = take;
                Send(Negotiation(take ? WILL : WONT, e.Option));
            }
            return;
        case WONT:
        case DONT: {
            bool& side = e.Verb == WONT ? FSide.Him[e.Option] : FSide.Us[e.Option];
            if (side)
                Send(Negotiation(e.Verb == WONT ? DONT : WONT, e.Option));
            side = false;
            return;
        }
        case SB:
            if (e.Option == OptComPort && !e.Payload.empty())
                ComPort(e.Payload[0], std::span<const std::uint8_t>(e.Payload).subspan(1), now);
            return;
        default:
            return;
        }
    }

    void ComPort(std::uint8_t command, std::span<const std::uint8_t> value, Clock::time_point now)
    {
        using namespace telnet;
        const std::uint8_t v = value.empty() ? 0 : value[0];
        auto reply = [&](std::span<const std::uint8_t> answer) { Send(ComPortCommand(command + ServerReply, answer)); };
        auto replyByte = [&](std::uint8_t answer) { Send(ComPortCommand(command + ServerReply, answer)); };
        switch (command) {
        case 0: {  // SIGNATURE: a client's question is empty
            if (value.empty()) {
                static constexpr char kName[] = "pelwin test board";
                reply(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kName), sizeof kName - 1));
            }
            return;
        }
        case SetBaudRate: {
            if (value.size() != 4)
                return;
            const std::uint32_t rate = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16)
                                       | (std::uint32_t{value[2]} << 8) | value[3];
            if (rate != 0)
                FRate = rate;
            const std::uint8_t confirmed[] = {static_cast<std::uint8_t>(FRate >> 24), static_cast<std::uint8_t>(FRate >> 16),
                                              static_cast<std::uint8_t>(FRate >> 8), static_cast<std::uint8_t>(FRate)};
            return reply(confirmed);
        }
        case SetDataSize:
            return replyByte(v == 0 ? 8 : v);
        case SetParity:
        case SetStopSize:
            return replyByte(v == 0 ? 1 : v);
        case SetControl:
            return replyByte(Control(v, now));
        case SetLineStateMask:
        case SetModemStateMask:
            return replyByte(v);
        case PurgeData:
            if (v == PurgeReceive || v == PurgeBoth)
                FLink->ToTool.clear();
            return replyByte(v);
        default:
            return;  // flow suspend and resume have no answer; notifications come from servers
        }
    }

    // Applies a SET-CONTROL value; gives the state to confirm.
    std::uint8_t Control(std::uint8_t v, Clock::time_point now)
    {
        using namespace telnet;
        const bool dtr = FLink->Pins().Dtr();
        const bool rts = FLink->Pins().Rts();
        switch (v) {
        case 0: return ControlFlowNone;  // flow control query
        case 4: return FBreak ? ControlBreakOn : ControlBreakOff;
        case ControlBreakOn:
        case ControlBreakOff: FBreak = v == ControlBreakOn; return v;
        case ControlDtrQuery: return dtr ? ControlDtrOn : ControlDtrOff;
        case ControlDtrOn:
        case ControlDtrOff: FLink->SetLines(v == ControlDtrOn, rts, now); return v;
        case 10: return rts ? ControlRtsOn : ControlRtsOff;  // RTS query
        case ControlRtsOn:
        case ControlRtsOff: FLink->SetLines(dtr, v == ControlRtsOn, now); return v;
        case 13: return 14;  // inbound flow control query: none
        default: return v;   // flow control settings: taken as asked
        }
    }

    TSimOptions FOptions;
    TBootDevice FDevice;
    std::uint16_t FPort;
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::optional<TBoardLink> FLink;  // with FMutex
    int FListen = -1;
    int FStop = -1;
    std::thread FThread;
    // The server thread's own; the counters and the rate also read under FMutex.
    int FClient = -1;
    telnet::TDecoder FDecoder;
    TTelnetSide FSide;
    telnet::TBytes FOut;  // escaped, for the client
    std::uint32_t FRate = 9600;
    bool FBreak = false;
    bool FConnected = false;
    bool FGone = false;
    int FConnections = 0;
};
