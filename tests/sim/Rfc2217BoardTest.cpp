// The scripted network serial server with a wired board behind it, through the RFC 2217
// backend as the tool uses it: a connection opens the device (the board goes into reset), the
// tool's lines reach the pins, a rate reaches the board's ear, and a reconnection resets it.

#include "platform/ComPortMap.h"
#include "platform/network/Rfc2217CommApi.h"
#include "tests/support/Rfc2217Board.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace comm;
using Bytes = std::vector<std::uint8_t>;

class Rfc2217BoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }
    HANDLE Open(const TRfc2217Board& server)
    {
        const QString name = RegisterComPort(server.Url());
        EXPECT_FALSE(name.isEmpty());
        return api.CreateFileW(QStringLiteral("\\\\.\\") + name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    }
    bool Write(HANDLE h, const Bytes& bytes)
    {
        OVERLAPPED ov{};
        DWORD written = 0;
        DWORD result = api.WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), written, ov);
        if (result == ERROR_IO_PENDING)
            result = api.GetOverlappedResult(h, ov, written, true);
        return result == ERROR_SUCCESS && written == bytes.size();
    }
    // What arrives within ms, up to count bytes.
    Bytes Read(HANDLE h, std::size_t count, DWORD ms)
    {
        COMMTIMEOUTS t{};
        t.ReadTotalTimeoutConstant = ms;
        api.SetCommTimeouts(h, t);
        Bytes bytes(count);
        OVERLAPPED ov{};
        DWORD read = 0;
        if (api.ReadFile(h, bytes.data(), static_cast<DWORD>(count), read, ov) == ERROR_IO_PENDING)
            api.GetOverlappedResult(h, ov, read, true);
        bytes.resize(read);
        return bytes;
    }

    QTemporaryDir config;
    TRfc2217CommApi api;
};

TEST_F(Rfc2217BoardTest, ConnectionResetsTheBoardAndTheLinesReleaseIt)
{
    for (const TBoardWiring wiring : {TBoardWiring::DtrReset, TBoardWiring::RtsReset}) {
        SCOPED_TRACE(BoardWiringName(wiring).toStdString());
        const bool dtrResets = wiring == TBoardWiring::DtrReset;
        const DWORD releaseReset = dtrResets ? CLRDTR : CLRRTS;
        const DWORD assertReset = dtrResets ? SETDTR : SETRTS;
        const DWORD modeOff = dtrResets ? CLRRTS : CLRDTR;
        TSimOptions options;
        options.Wiring = wiring;
        TRfc2217Board server(options);
        QString error;
        ASSERT_TRUE(server.Start(&error)) << error.toStdString();
        EXPECT_FALSE(server.InReset());  // no tool yet: the lines rest, the flash's program runs

        HANDLE h = Open(server);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(server.WaitUntil([](const TBoardLink& b) { return b.Run() == TChipRun::Reset; }, 10000));
        DWORD status = 0;
        EXPECT_TRUE(api.GetCommModemStatus(h, status));  // the server has modem lines
        ASSERT_TRUE(Write(h, {0x00, 0x00}));
        EXPECT_TRUE(Read(h, 1, 300).empty());  // held in reset: silent

        ASSERT_TRUE(api.EscapeCommFunction(h, releaseReset));
        EXPECT_EQ(server.BootStarts(), 1);  // confirmed by the server, so already switched
        ASSERT_TRUE(Write(h, {0x00}));
        EXPECT_EQ(Read(h, 1, 5000), Bytes{0x00});
        ASSERT_TRUE(Write(h, {0x55}));
        EXPECT_EQ(Read(h, 1, 5000), Bytes{0xE6});
        api.CloseHandle(h);
        // Closing the device drops both lines.
        ASSERT_TRUE(server.WaitUntil([](const TBoardLink& b) { return !b.Pins().Dtr() && !b.Pins().Rts(); }, 10000));
        EXPECT_FALSE(server.Connected());

        // A reconnection is a reset: the boot program matches afresh, here at the rate the
        // tool has set (a board that kept its session would answer 0x80 0x00).
        h = Open(server);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(server.WaitUntil([](const TBoardLink& b) { return b.Run() == TChipRun::Reset; }, 10000));
        DCB dcb{};
        ASSERT_TRUE(api.GetCommState(h, dcb));
        dcb.BaudRate = 19200;
        // Both lines in their "on" modes, as the serial component sets them (the backend's
        // first state has them off).
        dcb.Flags |= (DTR_CONTROL_ENABLE << dcbflag::DtrControlShift) | (RTS_CONTROL_ENABLE << dcbflag::RtsControlShift);
        ASSERT_TRUE(api.SetCommState(h, dcb));
        EXPECT_EQ(server.LineRate(), 19200u);
        ASSERT_TRUE(api.EscapeCommFunction(h, releaseReset));
        ASSERT_TRUE(Write(h, {0x00}));
        EXPECT_EQ(Read(h, 1, 5000), Bytes{0x00});
        EXPECT_EQ(server.With([](const TBoardLink& b) { return b.Target.BitRate(); }), 19200u);
        EXPECT_EQ(server.BootStarts(), 2);

        // The after-sequence starts the flash's program, which does not take part.
        ASSERT_TRUE(api.EscapeCommFunction(h, modeOff));
        ASSERT_TRUE(api.EscapeCommFunction(h, assertReset));
        ASSERT_TRUE(api.EscapeCommFunction(h, releaseReset));
        EXPECT_EQ(server.ProgramStarts(), 1);
        ASSERT_TRUE(Write(h, {0x00}));
        EXPECT_TRUE(Read(h, 1, 300).empty());
        api.CloseHandle(h);
        EXPECT_EQ(server.Connections(), 2);
    }
}

} // namespace
