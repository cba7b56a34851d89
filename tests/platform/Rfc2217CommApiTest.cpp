// The RFC 2217 backend against a scripted server on the loopback: what ser2net in front of a
// pseudo-terminal cannot show (a server that refuses or ignores a rate, one with modem lines
// that answers late), and the data path's escaping both ways.

#include "platform/ComPortMap.h"
#include "platform/network/Rfc2217CommApi.h"
#include "platform/network/TelnetCodec.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace comm;
using namespace telnet;
using Clock = std::chrono::steady_clock;

namespace {

// One client at a time; answers by its policy.
class TScriptedServer {
public:
    enum class TRate { Confirm, Refuse, Ignore };
    TRate Rate = TRate::Confirm;
    bool ModemLines = true;
    int ControlDelayMs = 0;
    TBytes Greeting;  // sent as data right after the negotiation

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
    Clock::time_point RateConfirmed{};      // when the rate's answer left
    Clock::time_point FirstDataAfterRate{}; // when data first came after it

private:
    void Serve()
    {
        pollfd p{FListen, POLLIN, 0};
        while (!FStop && ::poll(&p, 1, 50) <= 0) {
        }
        if (FStop)
            return;
        const int fd = ::accept(FListen, nullptr, nullptr);
        auto send = [fd](const TBytes& b) { [[maybe_unused]] const auto n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); };
        TDecoder decoder;
        bool greeted = false;
        while (!FStop && !FDrop) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 20) <= 0)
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
            for (const TOptionEvent& e : events) {
                if (e.Verb == WILL && e.Option == OptComPort)
                    send(Negotiation(DO, OptComPort));
                else if (e.Verb == WILL && e.Option == OptBinary)
                    send(Negotiation(DO, OptBinary));
                else if (e.Verb == DO && e.Option == OptBinary)
                    send(Negotiation(WILL, OptBinary));
                if (e.Verb != SB || e.Payload.empty())
                    continue;
                const std::uint8_t command = e.Payload[0];
                const std::span<const std::uint8_t> value(e.Payload.data() + 1, e.Payload.size() - 1);
                if (command == SetBaudRate) {
                    if (Rate == TRate::Ignore)
                        continue;
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the remote line switching
                    send(Rate == TRate::Confirm ? ComPortCommand(SetBaudRate + ServerReply, value)
                                                : ComPortCommand(SetBaudRate + ServerReply, std::vector<std::uint8_t>{0, 0, 0x25, 0x80}));
                    const std::lock_guard lock(Mutex);
                    RateConfirmed = Clock::now();
                } else if (command == SetControl) {
                    const std::uint8_t v = value.empty() ? 0 : value[0];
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
        }
        ::close(fd);
    }

    int FListen = -1;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FDrop{false};
    std::condition_variable FReceivedMore;
    std::thread FThread;
};

class Rfc2217 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config.path()));
    }
    HANDLE Open(TScriptedServer& server, DWORD* error = nullptr)
    {
        server.Start();
        const QString name = RegisterComPort(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.Port));
        EXPECT_FALSE(name.isEmpty());
        return Api.CreateFileW(QStringLiteral("\\\\.\\") + name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0, error);
    }
    static DCB Line(DWORD rate)
    {
        DCB dcb{};
        dcb.BaudRate = rate;
        dcb.ByteSize = 8;
        dcb.Flags = 0x1013;
        return dcb;
    }
    static long long MsSince(Clock::time_point t)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    }

    QTemporaryDir Config;
    TRfc2217CommApi Api{TRfc2217CommApi::TTiming{1000, 1000, 600, 300}};
};

TEST_F(Rfc2217, NoByteAtTheNewRateBeforeTheServerConfirmsIt)
{
    TScriptedServer server;
    const HANDLE h = Open(server);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Api.SetCommState(h, Line(230400)));
    const std::uint8_t ack = 0x06;
    OVERLAPPED ov{};
    DWORD written = 0;
    ASSERT_EQ(Api.WriteFile(h, &ack, 1, written, ov), ERROR_SUCCESS);
    server.WaitReceived(1);
    const std::lock_guard lock(server.Mutex);
    ASSERT_EQ(server.Received, TBytes{0x06});
    EXPECT_GE(server.FirstDataAfterRate, server.RateConfirmed);
    Api.CloseHandle(h);
}

TEST_F(Rfc2217, ARateRefusedOrIgnoredFailsTheSetting)
{
    for (const auto rate : {TScriptedServer::TRate::Refuse, TScriptedServer::TRate::Ignore}) {
        TScriptedServer server;
        server.Rate = rate;
        const HANDLE h = Open(server);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const auto start = Clock::now();
        EXPECT_FALSE(Api.SetCommState(h, Line(230400)));
        EXPECT_LT(MsSince(start), 1500);  // bounded by the reply time-out
        Api.CloseHandle(h);
    }
}

TEST_F(Rfc2217, ModemLinesSwitchOnTheServersAnswerOrCountAsAbsent)
{
    TScriptedServer withLines;
    withLines.ControlDelayMs = 100;
    HANDLE h = Open(withLines);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD status = 0;
    EXPECT_TRUE(Api.GetCommModemStatus(h, status));
    auto start = Clock::now();
    EXPECT_TRUE(Api.EscapeCommFunction(h, SETDTR));
    EXPECT_GE(MsSince(start), 100);  // returned once the line had switched
    EXPECT_TRUE(Api.EscapeCommFunction(h, CLRRTS));
    Api.CloseHandle(h);

    TScriptedServer silent;
    silent.ModemLines = false;
    h = Open(silent);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    start = Clock::now();
    EXPECT_FALSE(Api.GetCommModemStatus(h, status));  // the query goes unanswered: none
    EXPECT_LT(MsSince(start), 700);
    start = Clock::now();
    EXPECT_FALSE(Api.EscapeCommFunction(h, SETDTR));
    EXPECT_LT(MsSince(start), 50);  // known now: no wait again
    Api.CloseHandle(h);
}

TEST_F(Rfc2217, DataDenseWithFFBothWaysAndAServerThatDrops)
{
    TScriptedServer server;
    server.Greeting = {0xFF, 0x00, 0xFF, 0xFF, 0xE6};
    const HANDLE h = Open(server);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS t{MAXDWORD, 0, 2000, 0, 2000};
    ASSERT_TRUE(Api.SetCommTimeouts(h, t));
    ASSERT_TRUE(Api.SetCommState(h, Line(9600)));  // its answers bring the greeting
    const TBytes out = {0xFF, 0xFF, 0x50, 0xFF};
    OVERLAPPED wov{};
    DWORD written = 0;
    ASSERT_EQ(Api.WriteFile(h, out.data(), static_cast<DWORD>(out.size()), written, wov), ERROR_SUCCESS);
    EXPECT_EQ(written, out.size());

    TBytes in;
    OVERLAPPED rov{};
    while (in.size() < 5) {
        std::uint8_t buffer[16];
        DWORD read = 0;
        DWORD result = Api.ReadFile(h, buffer, sizeof buffer, read, rov);
        if (result == ERROR_IO_PENDING)
            result = Api.GetOverlappedResult(h, rov, read, true);
        ASSERT_EQ(result, ERROR_SUCCESS);
        ASSERT_GT(read, 0u);
        in.insert(in.end(), buffer, buffer + read);
    }
    EXPECT_EQ(in, (TBytes{0xFF, 0x00, 0xFF, 0xFF, 0xE6}));
    server.WaitReceived(out.size());
    {
        const std::lock_guard lock(server.Mutex);
        EXPECT_EQ(server.Received, out);
    }

    // A read waiting when the server goes ends at once, and the line reports the device gone.
    server.Drop();
    const auto start = Clock::now();
    std::uint8_t byte = 0;
    DWORD read = 0;
    DWORD result = Api.ReadFile(h, &byte, 1, read, rov);
    if (result == ERROR_IO_PENDING)
        result = Api.GetOverlappedResult(h, rov, read, true);
    EXPECT_EQ(result, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_LT(MsSince(start), 1000);
    DWORD errors = 0;
    EXPECT_TRUE(Api.ClearCommError(h, errors, nullptr));
    EXPECT_TRUE(errors & CE_IOE);
    EXPECT_FALSE(Api.SetCommState(h, Line(9600)));
    EXPECT_TRUE(Api.CloseHandle(h));
}

} // namespace
