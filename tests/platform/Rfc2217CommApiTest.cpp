// The RFC 2217 backend against a scripted server on the loopback: what ser2net in front of a
// pseudo-terminal cannot show (a server that refuses or ignores a rate, one with modem lines
// that answers late, one that floods, hangs up at once or stalls), and the data path's escaping
// both ways.

#include "platform/ComPortMap.h"
#include "platform/network/Rfc2217CommApi.h"
#include "platform/network/TelnetCodec.h"
#include "tests/network/ScriptedRfc2217Server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace comm;
using namespace telnet;
using Clock = std::chrono::steady_clock;

namespace {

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

// A server that floods the line: the input queue holds its size and no more, whatever comes,
// the loss is reported once as an overrun, and the line's answers still get through.
TEST_F(Rfc2217, AFloodFillsTheQueueToItsSizeAndReportsTheOverrunOnce)
{
    TScriptedServer server;
    server.Flood = 64 << 20;
    const HANDLE h = Open(server);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Api.SetupComm(h, 1000, 1000));
    ASSERT_TRUE(Api.SetCommState(h, Line(230400)));  // its answer starts the flood
    std::atomic<bool> flooded{false};
    std::thread waiter([&] {
        flooded = server.WaitFlooded();
    });
    DWORD errors = 0;
    DWORD largest = 0;
    bool overrun = false;
    COMSTAT stat{};
    const auto look = [&] {
        ASSERT_TRUE(Api.ClearCommError(h, errors, &stat));
        EXPECT_EQ(errors & ~CE_RXOVER, 0u);
        overrun = overrun || (errors & CE_RXOVER);
        largest = std::max(largest, stat.cbInQue);
    };
    while (!flooded) {
        look();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    ASSERT_TRUE(Api.SetCommState(h, Line(9600)));  // answered behind the flood: all of it was read
    look();
    EXPECT_TRUE(overrun);
    EXPECT_LE(largest, 1000u);
    EXPECT_EQ(stat.cbInQue, 1000u);
    ASSERT_TRUE(Api.ClearCommError(h, errors, nullptr));
    EXPECT_EQ(errors, 0u);  // cleared by the call, and nothing lost since

    // What stayed is what came first, as a driver's queue keeps it.
    COMMTIMEOUTS t{MAXDWORD, 0, 1000, 0, 1000};
    ASSERT_TRUE(Api.SetCommTimeouts(h, t));
    std::vector<std::uint8_t> in(2000);
    OVERLAPPED rov{};
    DWORD read = 0;
    DWORD result = Api.ReadFile(h, in.data(), static_cast<DWORD>(in.size()), read, rov);
    if (result == ERROR_IO_PENDING)
        result = Api.GetOverlappedResult(h, rov, read, true);
    ASSERT_EQ(result, ERROR_SUCCESS);
    ASSERT_EQ(read, 1000u);
    for (DWORD i = 0; i < read; ++i)
        ASSERT_EQ(in[i], i % 251) << i;
    Api.CloseHandle(h);
}

// The network hands over in one burst what a line delivers byte by byte: a reader that keeps
// reading loses nothing, however small the queue.
TEST_F(Rfc2217, ABurstBeyondTheQueueReachesAReaderWhole)
{
    TScriptedServer server;
    server.Flood = 12000;
    server.Burst = 12000;
    const HANDLE h = Open(server);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Api.SetupComm(h, 1000, 1000));
    COMMTIMEOUTS t{MAXDWORD, 0, 2000, 0, 2000};
    ASSERT_TRUE(Api.SetCommTimeouts(h, t));
    std::atomic<bool> confirmed{false};
    std::thread setting([&] { confirmed = Api.SetCommState(h, Line(230400)); });
    std::vector<std::uint8_t> in;
    OVERLAPPED rov{};
    const auto start = Clock::now();
    while (in.size() < 12000 && MsSince(start) < 10000) {
        std::uint8_t buffer[4096];
        DWORD read = 0;
        DWORD result = Api.ReadFile(h, buffer, sizeof buffer, read, rov);
        if (result == ERROR_IO_PENDING)
            result = Api.GetOverlappedResult(h, rov, read, true);
        ASSERT_EQ(result, ERROR_SUCCESS);
        in.insert(in.end(), buffer, buffer + read);
    }
    setting.join();
    EXPECT_TRUE(confirmed);
    ASSERT_EQ(in.size(), 12000u);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(in[i], i % 251) << i;
    DWORD errors = 0;
    ASSERT_TRUE(Api.ClearCommError(h, errors, nullptr));
    EXPECT_EQ(errors, 0u);
    Api.CloseHandle(h);
}

// A server that hangs up right after the negotiation, or on the first setting, has opened the
// port and then lost it: a setting fails as on a device that has gone (CE_IOE), which the
// serial component reports as the lost port and not as a refused rate.
TEST_F(Rfc2217, AHangUpAfterTheNegotiationIsALostPortNotARefusedSetting)
{
    for (const auto when : {TScriptedServer::THangUp::AfterNegotiation, TScriptedServer::THangUp::AtRateRequest}) {
        SCOPED_TRACE(static_cast<int>(when));
        TScriptedServer server;
        server.HangUp = when;
        const HANDLE h = Open(server);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(Api.SetCommState(h, Line(230400)));
        DWORD errors = 0;
        EXPECT_TRUE(Api.ClearCommError(h, errors, nullptr));
        EXPECT_TRUE(errors & CE_IOE);
        EXPECT_TRUE(Api.CloseHandle(h));
    }
}

// A server stopped with its connection open (a stopped process, a station whose cable is
// pulled): a read the caller gives up on ends at once, and closing the port, as the serial
// component does, waits for one missing answer at most, not for one at every step.
TEST_F(Rfc2217, AStalledServerCostsOneWaitToClose)
{
    TRfc2217CommApi api{TRfc2217CommApi::TTiming{1000, 1000, 600, 1500}};
    TScriptedServer server;
    server.Start();
    const QString name = RegisterComPort(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.Port));
    const HANDLE h = api.CreateFileW(QStringLiteral("\\\\.\\") + name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(api.SetCommState(h, Line(9600)));  // with DTR on: the line has modem lines
    COMMTIMEOUTS t{MAXDWORD, 0, 3000, 0, 3000};
    ASSERT_TRUE(api.SetCommTimeouts(h, t));
    server.Stall();

    std::uint8_t byte = 0;
    OVERLAPPED rov{};
    DWORD read = 0;
    ASSERT_EQ(api.ReadFile(h, &byte, 1, read, rov), ERROR_IO_PENDING);
    auto start = Clock::now();
    ASSERT_TRUE(api.PurgeComm(h, PURGE_RXABORT));
    EXPECT_EQ(api.GetOverlappedResult(h, rov, read, true), ERROR_OPERATION_ABORTED);
    EXPECT_LT(MsSince(start), 1000);

    start = Clock::now();
    api.EscapeCommFunction(h, CLRDTR);
    api.EscapeCommFunction(h, CLRRTS);
    api.PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
    api.PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR);
    EXPECT_TRUE(api.CloseHandle(h));
    EXPECT_LT(MsSince(start), 2500);  // one wait of 1.5 s; two would be 3 s
}

} // namespace
