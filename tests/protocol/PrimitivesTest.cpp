// The timed primitives and the inquiry exchange on a real port, with the other end of a
// pseudo-terminal playing the target byte by byte.

#include "platform/ComPortMap.h"
#include "protocol/BootProtocol.h"
#include "serial/CommX.h"
#include "tests/support/RecordingView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using TTestProtocol = TRecordingViewOf<TBootProtocol>;

class Primitives : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const QString slave = QString::fromLocal8Bit(::ptsname(master));
        // Keeps the slave open so the line never hangs up while the port reopens.
        holder = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        const QString name = RegisterComPort(slave);
        ASSERT_FALSE(name.isEmpty());
        state = std::make_unique<TWriteState>();
        protocol = std::make_unique<TTestProtocol>(*state);
        port = std::make_unique<TCommX>();
        port->SetPortNo(ComPortNumber(name));
        port->SetFlowCtrl(cfcNone);
        port->PortOpen();
        state->CommPort = port.get();
    }

    void TearDown() override
    {
        stop = true;
        if (noise.joinable())
            noise.join();
        state->CommPort = nullptr;
        port.reset();
        ::close(holder);
        ::close(master);
    }

    void Answer(std::initializer_list<int> bytes)
    {
        for (int b : bytes) {
            const auto byte = static_cast<unsigned char>(b);
            ASSERT_EQ(::write(master, &byte, 1), 1);
        }
    }

    // What the port sent, as far as it has arrived.
    std::vector<int> Sent(std::size_t count)
    {
        std::vector<int> bytes;
        QElapsedTimer clock;
        clock.start();
        while (bytes.size() < count && clock.elapsed() < 2000) {
            unsigned char byte = 0;
            if (::read(master, &byte, 1) == 1)
                bytes.push_back(byte);
        }
        return bytes;
    }

    // A line that never falls silent: the input never runs empty until the test ends.
    void StartNoise(unsigned char byte)
    {
        const int flags = ::fcntl(master, F_GETFL);
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
        noise = std::thread([this, byte] {
            std::vector<unsigned char> chunk(256, byte);
            while (!stop) {
                if (::write(master, chunk.data(), chunk.size()) < 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }

    QTemporaryDir config;
    int master = -1;
    int holder = -1;
    std::unique_ptr<TWriteState> state;
    std::unique_ptr<TTestProtocol> protocol;
    std::unique_ptr<TCommX> port;
    std::atomic<bool> stop{false};
    std::thread noise;
};

} // namespace

TEST_F(Primitives, WaitsOfZeroReadNothing)
{
    QElapsedTimer clock;
    clock.start();
    Answer({0x06});
    EXPECT_EQ(protocol->WaitReceiveChar(0), -1);
    EXPECT_EQ(protocol->Cpu_SimpleCommand(0x40, 0), -1);
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(Sent(1), std::vector<int>{0x40});  // the command still went out
    EXPECT_EQ(protocol->WaitReceiveChar(5), 0x06);  // and the byte was left unread
}

TEST_F(Primitives, BytesComeBackAsTheyAre)
{
    Answer({0xFF, 0x00});
    EXPECT_EQ(protocol->WaitReceiveChar(5), 255);
    EXPECT_EQ(protocol->WaitReceiveChar(5), 0);
    Answer({0x15, 0x06});
    EXPECT_EQ(protocol->Cpu_SimpleCommand(0x43, 5), 0);
}

TEST_F(Primitives, SimpleCommandWithoutAcknowledgementRunsItsWaitOut)
{
    // The silent line costs one receive time-out (3 s), or the count where that is longer, and
    // never a time-out on top of the count: 3.5 s used to become two time-outs, 6 s.
    const struct {
        int Ticks;
        qint64 AtLeastMs;
        qint64 BelowMs;
    } cases[] = {{5, 2900, 4500}, {35, 3400, 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ticks);
        QElapsedTimer clock;
        clock.start();
        Answer({0x15, 0x80, 0x43});
        EXPECT_EQ(protocol->Cpu_SimpleCommand(0x43, c.Ticks), -1);
        EXPECT_GE(clock.elapsed(), c.AtLeastMs);
        EXPECT_LT(clock.elapsed(), c.BelowMs);
    }
}

TEST_F(Primitives, InquiryAnswersAreCheckedAndKept)
{
    // An empty clock mode list is a valid answer; the selection then sends byte 0 as it is.
    Answer({0x31, 0x00, 0xCF});
    EXPECT_EQ(protocol->Cpu_ClockModeQuery(), 0);
    EXPECT_EQ(protocol->Lines, QStringList{QStringLiteral("クロックモード問い合わせ完了")});
    (void)Sent(1);

    Answer({0x31, 0x02, 0x01, 0x02, 0xCA, 0x06});
    EXPECT_EQ(protocol->Cpu_ClockModeQuery(), 0);
    EXPECT_EQ(protocol->Cpu_ClockModeSelect(), 0);
    EXPECT_EQ(Sent(5), (std::vector<int>{0x21, 0x11, 0x01, 0x01, 0xED}));
    EXPECT_EQ(protocol->Lines.mid(1), (QStringList{QStringLiteral("クロックモード問い合わせ完了"), QStringLiteral("  #0 H01"),
                                                   QStringLiteral("  #1 H02"), QStringLiteral("クロックモード選択完了")}));

    // Wrong by one: the checksum line, even though every byte arrived; the unit size stays.
    std::int32_t size = 256;
    Answer({0x37, 0x02, 0x00, 0x80, 0x48});
    EXPECT_EQ(protocol->Cpu_PageSizeQuery(size), -1);
    EXPECT_EQ(protocol->Lines.last(), QStringLiteral("書き込みサイズ問い合わせ失敗: チェックサムエラー"));
    EXPECT_EQ(size, 256);
    Answer({0x37, 0x02, 0x00, 0x80, 0x47});
    EXPECT_EQ(protocol->Cpu_PageSizeQuery(size), 0);
    EXPECT_EQ(size, 128);
}

TEST_F(Primitives, ChecksOfTheProgrammingState)
{
    // The user MAT areas are kept for the checks, all of them.
    Answer({0x35, 0x11, 0x02, 0, 0, 0, 0, 0, 0x07, 0xFF, 0xFF, 0, 0x10, 0, 0, 0, 0x1F, 0xFF, 0xFF, 0x86});
    EXPECT_EQ(protocol->Cpu_UserMatInfoQuery(), 0);
    EXPECT_EQ(state->UserMatAreas, (std::vector<TUserMatArea>{{0, 0x7FFFF}, {0x100000, 0x1FFFFF}}));
    (void)Sent(1);

    std::uint8_t status = 0, error = 0;
    Answer({0x5F, 0x02, 0x3F, 0x2A, 0x36});
    EXPECT_EQ(protocol->Cpu_StatusQuery(status, error, QStringLiteral("X")), 0);
    EXPECT_EQ(Sent(1), std::vector<int>{0x4F});
    EXPECT_EQ(status, 0x3F);
    EXPECT_EQ(error, 0x2A);

    // A read answer split by a pause arrives whole; its frame went out first.
    std::vector<std::uint8_t> data(3);
    std::thread late([this] {
        Answer({0x52, 0x00, 0x00, 0x00, 0x03, 0x11});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Answer({0x22, 0x33, 0x45});
    });
    EXPECT_EQ(protocol->Cpu_MemoryRead(MemoryReadUserMat, 0x1234, data, QStringLiteral("X")), 0);
    late.join();
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
    EXPECT_EQ(Sent(12), (std::vector<int>{0x52, 0x09, 0x01, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x03, 0x5B}));

    // Each failure is one line that begins with the caller's text.
    std::uint32_t sum = 0;
    Answer({0x5B, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00});
    EXPECT_EQ(protocol->Cpu_SumCheck(UserMatSumCheck, sum, QStringLiteral("ベリファイ失敗")), -1);
    EXPECT_EQ(protocol->Lines.last(), QStringLiteral("ベリファイ失敗 - チェックサムエラー"));
    Answer({0x15});
    EXPECT_EQ(protocol->Cpu_BlankCheck(UserMatBlankCheck, QStringLiteral("消去失敗")), -1);
    EXPECT_EQ(protocol->Lines.last(), QStringLiteral("消去失敗 - 応答エラー(15)"));

    // An answer that stops short waits out one receive time-out.
    QElapsedTimer clock;
    clock.start();
    Answer({0x52, 0x00, 0x00, 0x00, 0x03, 0x11});
    EXPECT_EQ(protocol->Cpu_MemoryRead(MemoryReadUserMat, 0, data, QStringLiteral("ベリファイ失敗")), -1);
    EXPECT_EQ(protocol->Lines.last(), QStringLiteral("ベリファイ失敗 - 応答タイムアウト"));
    EXPECT_GE(clock.elapsed(), 2900);
    EXPECT_LT(clock.elapsed(), 4500);
}

TEST_F(Primitives, ANeverSilentLineStillEndsTheWaits)
{
    StartNoise(0x15);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(protocol->Cpu_SimpleCommand(0x40, 5), -1);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(protocol->Cpu_BitrateSet(2), -1);  // no zero byte ever comes
    EXPECT_LT(clock.elapsed(), 4000);
}

TEST_F(Primitives, ANeverSilentZeroLineEndsTheMatching)
{
    StartNoise(0x00);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(protocol->Cpu_BitrateSet(2), -1);
    EXPECT_LT(clock.elapsed(), 15000);
}

// A board left matched answers every zero H'80 H'00; a single H'80 before the zero, as line noise
// may end, is no such board: the matching goes on with H'55.
TEST_F(Primitives, OneH80BeforeTheZeroIsNoBoardLeftMatched)
{
    std::thread target([this] {
        if (Sent(30) != std::vector<int>(30, 0x00))
            return;
        Answer({0x80, 0x00, 0x00});
        if (Sent(1) == std::vector<int>{0x55})
            Answer({0xE6});
    });
    EXPECT_EQ(protocol->MatchBitRate(0), TMatchResult::Matched);
    EXPECT_EQ(protocol->MatchedProtocol, 2);
    target.join();
}
