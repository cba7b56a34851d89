// One contract, every serial backend: the same calls give the same answers whether the port is
// a pseudo-terminal (POSIX), a line behind an RFC 2217 server, the in-process line to a
// simulated board or the tests' recording double, so that what the serial component is tested
// against is what it meets in use. Each backend comes with the far end of its line, which the
// cases drive: it sends, takes what the tool wrote, shows DTR and RTS where it can, and hangs up.

#include "platform/ComPortMap.h"
#include "platform/CommApi.h"
#include "sim/SimLine.h"
#include "sim/SimOptions.h"
#include "tests/support/RecordingCommApi.h"

#ifdef _WIN32
#include "platform/SystemCommApi.h"
#else
#include "platform/network/Rfc2217CommApi.h"
#include "platform/posix/PosixCommApi.h"
#include "tests/network/ScriptedRfc2217Server.h"
#include "tests/serial/PtyPair.h"
#endif

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

using namespace comm;
using Clock = std::chrono::steady_clock;

namespace {

// A backend with the far end of the line it serves.
class TFarEnd {
public:
    virtual ~TFarEnd() = default;
    virtual ICommApi& Api() = 0;
    // What CreateFileW opens; empty where the backend has no port here (then: why).
    virtual QString Path() const = 0;
    virtual std::string NoPortReason() const { return {}; }
    virtual void Send(const QByteArray& bytes) = 0;
    // What the tool wrote, once count bytes have come (or after a few seconds); none where the
    // far end does not show it.
    virtual std::optional<QByteArray> Received(int count) = 0;
    virtual void HangUp() = 0;
    // Whether the line carries modem lines; where it does, DTR and RTS as the far end sees them.
    virtual bool HasModemLines() const = 0;
    virtual std::optional<std::pair<bool, bool>> Lines() = 0;
};

class TRecordingEnd final : public TFarEnd {
public:
    ICommApi& Api() override { return *FApi; }
    QString Path() const override { return QStringLiteral("\\\\.\\COM3"); }
    void Send(const QByteArray& bytes) override { FApi->FeedInput(bytes); }
    std::optional<QByteArray> Received(int /*count*/) override { return FApi->Written(); }
    void HangUp() override { FApi->HangUp(); }
    bool HasModemLines() const override { return true; }
    std::optional<std::pair<bool, bool>> Lines() override { return std::pair{FApi->Dtr(), FApi->Rts()}; }

private:
    std::shared_ptr<TRecordingCommApi> FApi = std::make_shared<TRecordingCommApi>();
};

class TSimLineEnd final : public TFarEnd {
public:
    TSimLineEnd()
    {
        TSimOptions options;
        TBootDevice device;
        QString error;
        if (!MakeBootDevice(options, device, &error))
            throw std::runtime_error(error.toStdString());
        FLine = std::make_shared<TSimLine>(device, options);
    }
    ICommApi& Api() override { return *FLine; }
    QString Path() const override { return QStringLiteral("\\\\.\\COM3"); }
    void Send(const QByteArray& bytes) override
    {
        FLine->BoardSends(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
    }
    std::optional<QByteArray> Received(int /*count*/) override { return std::nullopt; }  // the boot program took it
    void HangUp() override { FLine->HangUp(); }
    bool HasModemLines() const override { return true; }
    std::optional<std::pair<bool, bool>> Lines() override
    {
        return FLine->WithLink([](const TBoardLink& link) { return std::pair{link.Pins().Dtr(), link.Pins().Rts()}; });
    }

private:
    std::shared_ptr<TSimLine> FLine;
};

#ifdef _WIN32
// The Win32 backend needs a COM port whose far end this program drives; under Wine a port is a
// Linux device mapped in the prefix, which a Windows program cannot create. The Wine suite
// runs the Windows backend against pelwin-sim from the Linux side (tests/wine); here it answers
// the cases that need no port.
class TWindowsEnd final : public TFarEnd {
public:
    ICommApi& Api() override { return *FApi; }
    QString Path() const override { return {}; }
    std::string NoPortReason() const override
    {
        return "no COM port whose far end this program drives (the Wine suite covers the Windows backend)";
    }
    void Send(const QByteArray&) override {}
    std::optional<QByteArray> Received(int) override { return std::nullopt; }
    void HangUp() override {}
    bool HasModemLines() const override { return false; }
    std::optional<std::pair<bool, bool>> Lines() override { return std::nullopt; }

private:
    std::unique_ptr<ICommApi> FApi = MakeLocalCommApi();
};
#else
class TPtyEnd final : public TFarEnd {
public:
    ICommApi& Api() override { return FApi; }
    QString Path() const override { return QStringLiteral("\\\\.\\COM%1").arg(FPty.PortNo()); }
    void Send(const QByteArray& bytes) override { FPty.Send(bytes); }
    std::optional<QByteArray> Received(int count) override { return FPty.Receive(count); }
    void HangUp() override { FPty.HangUp(); }
    bool HasModemLines() const override { return false; }  // a pseudo-terminal has none
    std::optional<std::pair<bool, bool>> Lines() override { return std::nullopt; }

private:
    TPtyPair FPty;
    TPosixCommApi FApi;
};

class TRfc2217End final : public TFarEnd {
public:
    TRfc2217End()
    {
        FServer.Start();
        FName = RegisterComPort(QStringLiteral("rfc2217://127.0.0.1:%1").arg(FServer.Port));
    }
    ICommApi& Api() override { return FApi; }
    QString Path() const override { return QStringLiteral("\\\\.\\") + FName; }
    void Send(const QByteArray& bytes) override { FServer.Say(TScriptedServer::TBytes(bytes.begin(), bytes.end())); }
    std::optional<QByteArray> Received(int count) override
    {
        FServer.WaitReceived(static_cast<std::size_t>(count));
        const std::lock_guard lock(FServer.Mutex);
        return QByteArray(reinterpret_cast<const char*>(FServer.Received.data()), static_cast<qsizetype>(FServer.Received.size()));
    }
    void HangUp() override { FServer.Drop(); }
    bool HasModemLines() const override { return true; }
    std::optional<std::pair<bool, bool>> Lines() override
    {
        const std::lock_guard lock(FServer.Mutex);
        return std::pair{FServer.Dtr == 1, FServer.Rts == 1};
    }

private:
    TScriptedServer FServer;
    QString FName;
    TRfc2217CommApi FApi{TRfc2217CommApi::TTiming{2000, 2000, 2000, 1000}};
};
#endif

struct TBackendCase {
    const char* Name;
    std::function<std::unique_ptr<TFarEnd>()> Make;
};

void PrintTo(const TBackendCase& backend, std::ostream* os)
{
    *os << backend.Name;
}

const TBackendCase kBackends[] = {
#ifdef _WIN32
    {"Windows", [] { return std::make_unique<TWindowsEnd>(); }},
#else
    {"Posix", [] { return std::make_unique<TPtyEnd>(); }},
    {"Rfc2217", [] { return std::make_unique<TRfc2217End>(); }},
#endif
    {"SimLine", [] { return std::make_unique<TSimLineEnd>(); }},
    {"Recording", [] { return std::make_unique<TRecordingEnd>(); }},
};

constexpr DWORD kEvents = EV_RXCHAR | EV_BREAK | EV_ERR;
constexpr COMMTIMEOUTS kAtOnce{MAXDWORD, 0, 0, 0, 0};

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class BackendContract : public ::testing::TestWithParam<TBackendCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config.path()));
        Far = GetParam().Make();
    }
    void TearDown() override
    {
        if (H != INVALID_HANDLE_VALUE)
            Api().CloseHandle(H);
    }
    ICommApi& Api() { return Far->Api(); }

    // Opens the port with the lines of a plain 8N1 line at 9600 bit/s.
    void Open()
    {
        DWORD error = ERROR_GEN_FAILURE;
        H = Api().CreateFileW(Far->Path(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, &error);
        ASSERT_NE(H, INVALID_HANDLE_VALUE) << error;
        EXPECT_EQ(error, ERROR_SUCCESS);
        ASSERT_TRUE(Api().SetCommState(H, Line(9600)));
    }
    static DCB Line(DWORD rate)
    {
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        dcb.BaudRate = rate;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.Flags = 0x1013;  // no flow control, DTR and RTS on
        return dcb;
    }
    // Waits until count bytes are in the input queue.
    bool WaitInQueue(DWORD count)
    {
        const auto end = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            DWORD errors = 0;
            COMSTAT stat{};
            if (!Api().ClearCommError(H, errors, &stat))
                return false;
            if (stat.cbInQue >= count)
                return true;
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A read of size bytes to its end (a generous limit stands for "never": then it is aborted
    // and fails the case). The result, and the bytes in got.
    DWORD Read(DWORD size, QByteArray& got)
    {
        got = QByteArray(static_cast<qsizetype>(size), '\0');
        OVERLAPPED ov{};
        DWORD n = 0;
        DWORD result = Api().ReadFile(H, got.data(), size, n, ov);
        if (result == ERROR_IO_PENDING) {
            if (!Api().WaitForOverlapped(H, ov, 8000)) {
                ADD_FAILURE() << "the read did not end";
                Api().PurgeComm(H, PURGE_RXABORT);
            }
            result = Api().GetOverlappedResult(H, ov, n, true);
        }
        got.resize(static_cast<qsizetype>(n));
        return result;
    }
    // The event wait to its end, or ERROR_TIMEOUT after a generous limit.
    DWORD WaitEvent(DWORD& mask)
    {
        OVERLAPPED ov{};
        mask = 0;
        DWORD result = Api().WaitCommEvent(H, &mask, ov);
        if (result == ERROR_IO_PENDING) {
            if (!Api().WaitForOverlapped(H, ov, 8000))
                return ERROR_TIMEOUT;
            DWORD ignored = 0;
            result = Api().GetOverlappedResult(H, ov, ignored, false);
        }
        return result;
    }

    QTemporaryDir Config;
    std::unique_ptr<TFarEnd> Far;
    HANDLE H = INVALID_HANDLE_VALUE;
};

#define NEEDS_A_PORT()                                          \
    do {                                                        \
        if (Far->Path().isEmpty())                              \
            GTEST_SKIP() << Far->NoPortReason();                \
    } while (false)

// Every call on a handle the backend did not give out, or has closed, is refused the same way.
void ExpectRefusedHandle(ICommApi& api, HANDLE h)
{
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    DWORD value = 0;
    COMSTAT stat{};
    EXPECT_FALSE(api.GetCommState(h, dcb));
    EXPECT_FALSE(api.SetCommState(h, dcb));
    EXPECT_FALSE(api.GetCommTimeouts(h, timeouts));
    EXPECT_FALSE(api.SetCommTimeouts(h, timeouts));
    EXPECT_FALSE(api.SetupComm(h, 2048, 2048));
    EXPECT_FALSE(api.PurgeComm(h, PURGE_RXCLEAR));
    EXPECT_FALSE(api.SetCommMask(h, kEvents));
    EXPECT_FALSE(api.ClearCommError(h, value, &stat));
    EXPECT_FALSE(api.EscapeCommFunction(h, SETDTR));
    EXPECT_FALSE(api.GetCommModemStatus(h, value));
    EXPECT_FALSE(api.SetCommBreak(h));
    EXPECT_FALSE(api.ClearCommBreak(h));
    char byte = 0;
    OVERLAPPED ov{};
    EXPECT_EQ(api.WaitCommEvent(h, &value, ov), ERROR_INVALID_HANDLE);
    EXPECT_EQ(api.ReadFile(h, &byte, 1, value, ov), ERROR_INVALID_HANDLE);
    EXPECT_EQ(api.WriteFile(h, &byte, 1, value, ov), ERROR_INVALID_HANDLE);
    EXPECT_EQ(api.GetOverlappedResult(h, ov, value, false), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(api.CloseHandle(h));
}

TEST_P(BackendContract, AnUnknownOrClosedHandleIsRefusedByEveryCall)
{
    ExpectRefusedHandle(Api(), 0x5A5A5A);
    NEEDS_A_PORT();
    ASSERT_NO_FATAL_FAILURE(Open());
    const HANDLE h = std::exchange(H, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Api().CloseHandle(h));
    ExpectRefusedHandle(Api(), h);
}

TEST_P(BackendContract, AnOpenAsksForAnExistingPortToReadAndWrite)
{
    NEEDS_A_PORT();
    for (const auto& [access, creation] : {std::pair{GENERIC_READ, OPEN_EXISTING}, std::pair{GENERIC_WRITE, OPEN_EXISTING},
                                           std::pair{GENERIC_READ | GENERIC_WRITE, DWORD{1}}}) {
        DWORD error = ERROR_SUCCESS;
        EXPECT_EQ(Api().CreateFileW(Far->Path(), access, 0, creation, 0, &error), INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, ERROR_INVALID_PARAMETER) << access << " " << creation;
    }
    ASSERT_NO_FATAL_FAILURE(Open());
    DCB dcb{};
    EXPECT_TRUE(Api().GetCommState(H, dcb));
    EXPECT_TRUE(Api().SetupComm(H, 2048, 2048));
}

TEST_P(BackendContract, EachMisuseHasOneAnswer)
{
    NEEDS_A_PORT();
    ASSERT_NO_FATAL_FAILURE(Open());
    OVERLAPPED ov{};
    DWORD count = 0;
    DWORD mask = 0;
    // No mask set yet: nothing to wait for.
    EXPECT_EQ(Api().WaitCommEvent(H, &mask, ov), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(Api().SetCommMask(H, kEvents));
    EXPECT_EQ(Api().WaitCommEvent(H, nullptr, ov), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Api().ReadFile(H, nullptr, 1, count, ov), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Api().WriteFile(H, nullptr, 1, count, ov), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(Api().SetupComm(H, 0, 2048));
    EXPECT_FALSE(Api().SetupComm(H, 2048, 0x80000000u));
    EXPECT_FALSE(Api().EscapeCommFunction(H, 99));
    ASSERT_TRUE(Api().SetCommMask(H, 0));
    EXPECT_EQ(Api().WaitCommEvent(H, &mask, ov), ERROR_INVALID_PARAMETER);
}

TEST_P(BackendContract, LineSettingsAndTimeOutsReadBackAsSet)
{
    NEEDS_A_PORT();
    ASSERT_NO_FATAL_FAILURE(Open());
    for (const DWORD rate : {DWORD{115200}, DWORD{76800}, DWORD{9600}}) {
        ASSERT_TRUE(Api().SetCommState(H, Line(rate))) << rate;
        DCB dcb{};
        ASSERT_TRUE(Api().GetCommState(H, dcb));
        EXPECT_EQ(dcb.BaudRate, rate);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    }
    const COMMTIMEOUTS set{MAXDWORD, 0, 3000, 0, 3000};
    ASSERT_TRUE(Api().SetCommTimeouts(H, set));
    COMMTIMEOUTS got{};
    ASSERT_TRUE(Api().GetCommTimeouts(H, got));
    EXPECT_EQ(got, set);
}

TEST_P(BackendContract, DtrAndRtsReachTheFarEndWhereTheLineHasThem)
{
    NEEDS_A_PORT();
    ASSERT_NO_FATAL_FAILURE(Open());
    DWORD status = 0xFFFF;
    if (!Far->HasModemLines()) {
        // The line tells that it has none, and no switch pretends to work.
        EXPECT_FALSE(Api().GetCommModemStatus(H, status));
        EXPECT_EQ(status, 0u);
        EXPECT_FALSE(Api().EscapeCommFunction(H, SETDTR));
        return;
    }
    EXPECT_TRUE(Api().GetCommModemStatus(H, status));
    const struct {
        DWORD dtr, rts;
        bool dtrOn, rtsOn;
    } steps[] = {{CLRDTR, SETRTS, false, true}, {SETDTR, CLRRTS, true, false}, {CLRDTR, CLRRTS, false, false}};
    for (const auto& step : steps) {
        ASSERT_TRUE(Api().EscapeCommFunction(H, step.dtr));
        ASSERT_TRUE(Api().EscapeCommFunction(H, step.rts));
        EXPECT_EQ(Far->Lines(), (std::pair{step.dtrOn, step.rtsOn})) << step.dtr << " " << step.rts;
    }
}

TEST_P(BackendContract, WhatTheFarEndSendsIsReadAndWhatIsWrittenReachesIt)
{
    NEEDS_A_PORT();
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(Api().SetCommTimeouts(H, {MAXDWORD, 0, 3000, 0, 3000}));
    ASSERT_TRUE(Api().SetCommMask(H, kEvents));
    const QByteArray incoming("\x00\x01\xFE\xFFworld", 9);
    Far->Send(incoming);
    DWORD mask = 0;
    EXPECT_EQ(WaitEvent(mask), ERROR_SUCCESS);
    EXPECT_EQ(mask, EV_RXCHAR);
    ASSERT_TRUE(WaitInQueue(static_cast<DWORD>(incoming.size())));
    QByteArray got;
    EXPECT_EQ(Read(64, got), ERROR_SUCCESS);
    EXPECT_EQ(got, incoming);

    const QByteArray outgoing("hello\xFF\x00!", 8);
    OVERLAPPED ov{};
    DWORD written = 0;
    DWORD result = Api().WriteFile(H, outgoing.constData(), static_cast<DWORD>(outgoing.size()), written, ov);
    if (result == ERROR_IO_PENDING)
        result = Api().GetOverlappedResult(H, ov, written, true);
    EXPECT_EQ(result, ERROR_SUCCESS);
    EXPECT_EQ(written, static_cast<DWORD>(outgoing.size()));
    if (const auto received = Far->Received(static_cast<int>(outgoing.size()))) {
        EXPECT_EQ(*received, outgoing);
    }
}

// The read time-outs the serial component and its users set, as every backend applies them.
TEST_P(BackendContract, ReadTimeOutsFollowTheirRules)
{
    NEEDS_A_PORT();
    ASSERT_NO_FATAL_FAILURE(Open());
    const struct {
        const char* name;
        COMMTIMEOUTS timeouts;
        const char* waiting;  // in the input queue before the read
        DWORD size;
        int count;             // bytes the read ends with
        long long atLeastMs;   // it does not end before
        long long withinMs;    // and ends well before (a generous bound)
    } cases[] = {
        {"MAXDWORD alone: at once, empty", kAtOnce, "", 4, 0, 0, 2000},
        {"MAXDWORD alone: at once, with what is there", kAtOnce, "ab", 4, 2, 0, 2000},
        {"MAXDWORD twice: empty after the constant", {MAXDWORD, MAXDWORD, 300, 0, 0}, "", 4, 0, 290, 5000},
        {"MAXDWORD twice: the first bytes at once", {MAXDWORD, MAXDWORD, 20000, 0, 0}, "ab", 4, 2, 0, 5000},
        {"as the component: the first bytes at once", {MAXDWORD, 0, 20000, 0, 0}, "ab", 4, 2, 0, 5000},
        {"as the component: empty after the constant", {MAXDWORD, 0, 300, 0, 0}, "", 4, 0, 290, 5000},
        {"total: what came by then", {0, 0, 300, 0, 0}, "ab", 4, 2, 290, 5000},
        {"total with a multiplier per byte", {0, 100, 0, 0, 0}, "a", 3, 1, 290, 5000},
        {"interval: ends when the line has paused", {100, 0, 0, 0, 0}, "ab", 4, 2, 90, 5000},
        {"no time-outs: a full buffer ends it", {0, 0, 0, 0, 0}, "abc", 3, 3, 0, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Api().SetCommTimeouts(H, c.timeouts));
        const QByteArray waiting(c.waiting);
        if (!waiting.isEmpty()) {
            Far->Send(waiting);
            ASSERT_TRUE(WaitInQueue(static_cast<DWORD>(waiting.size())));
        }
        const auto start = Clock::now();
        QByteArray got;
        EXPECT_EQ(Read(c.size, got), ERROR_SUCCESS);
        const long long ms = MsSince(start);
        EXPECT_EQ(got, waiting.left(c.count));
        EXPECT_GE(ms, c.atLeastMs);
        EXPECT_LT(ms, c.withinMs);
        ASSERT_TRUE(Api().PurgeComm(H, PURGE_RXABORT | PURGE_RXCLEAR));
    }
}

TEST_P(BackendContract, WithoutTimeOutsAReadWaitsForItsLastByte)
{
    NEEDS_A_PORT();
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(Api().SetCommTimeouts(H, {0, 0, 0, 0, 0}));
    Far->Send("ab");
    QByteArray buffer(4, '\0');
    OVERLAPPED ov{};
    DWORD n = 0;
    DWORD result = Api().ReadFile(H, buffer.data(), 4, n, ov);
    ASSERT_EQ(result, ERROR_IO_PENDING);
    EXPECT_FALSE(Api().WaitForOverlapped(H, ov, 300));
    Far->Send("cd");
    EXPECT_TRUE(Api().WaitForOverlapped(H, ov, 8000));
    EXPECT_EQ(Api().GetOverlappedResult(H, ov, n, false), ERROR_SUCCESS);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(buffer, QByteArray("abcd"));
}

TEST_P(BackendContract, APurgeEmptiesTheInputAndEndsAReadInFlight)
{
    NEEDS_A_PORT();
    ASSERT_NO_FATAL_FAILURE(Open());
    Far->Send("xyz");
    ASSERT_TRUE(WaitInQueue(3));
    ASSERT_TRUE(Api().PurgeComm(H, PURGE_RXCLEAR));
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(Api().ClearCommError(H, errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    ASSERT_TRUE(Api().SetCommTimeouts(H, kAtOnce));
    QByteArray got;
    EXPECT_EQ(Read(4, got), ERROR_SUCCESS);
    EXPECT_TRUE(got.isEmpty());

    ASSERT_TRUE(Api().SetCommTimeouts(H, {0, 0, 0, 0, 0}));
    char buffer[4] = {};
    OVERLAPPED ov{};
    DWORD n = 0;
    ASSERT_EQ(Api().ReadFile(H, buffer, 4, n, ov), ERROR_IO_PENDING);
    ASSERT_TRUE(Api().PurgeComm(H, PURGE_RXABORT));
    EXPECT_EQ(Api().GetOverlappedResult(H, ov, n, true), ERROR_OPERATION_ABORTED);
}

// An adapter pulled out, a server gone, a board hung up: the event wait reports it once as a
// line error, the line errors show CE_IOE, and from then on every request fails as a device
// that is not there; the handle still closes.
TEST_P(BackendContract, AGoneDeviceIsReportedOnceThenEveryRequestFails)
{
    NEEDS_A_PORT();
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(Api().SetCommMask(H, kEvents));
    ASSERT_TRUE(Api().SetCommTimeouts(H, {MAXDWORD, 0, 3000, 0, 3000}));
    Far->HangUp();
    DWORD mask = 0;
    ASSERT_EQ(WaitEvent(mask), ERROR_SUCCESS);
    EXPECT_EQ(mask, EV_ERR);
    DWORD errors = 0;
    ASSERT_TRUE(Api().ClearCommError(H, errors, nullptr));
    EXPECT_NE(errors & CE_IOE, 0u);
    EXPECT_EQ(WaitEvent(mask), ERROR_DEVICE_NOT_CONNECTED);
    QByteArray got;
    EXPECT_EQ(Read(4, got), ERROR_DEVICE_NOT_CONNECTED);
    OVERLAPPED ov{};
    DWORD written = 0;
    EXPECT_EQ(Api().WriteFile(H, "x", 1, written, ov), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(Api().SetCommState(H, Line(9600)));
    ASSERT_TRUE(Api().ClearCommError(H, errors, nullptr));
    EXPECT_NE(errors & CE_IOE, 0u);  // as long as the port stays open
    EXPECT_TRUE(Api().CloseHandle(std::exchange(H, INVALID_HANDLE_VALUE)));
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendContract, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<TBackendCase>& row) { return std::string(row.param.Name); });

} // namespace
