// The component on a real pseudo-terminal through the termios backend.

#include "PtyPair.h"

#include "platform/ComPortMap.h"
#include "platform/posix/PosixCommApi.h"
#include "platform/posix/PosixLine.h"
#include "serial/CommX.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace comm;

namespace {

int CountEntries(const char* folder)
{
    return static_cast<int>(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// The process's threads once those that were joined have left it: a joined thread's entry in
// /proc/self/task can outlive the join by a moment, so a count taken at once may still hold it.
int SettledThreads(int expected)
{
    int count = CountEntries("/proc/self/task");
    for (int i = 0; i < 200 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = CountEntries("/proc/self/task");
    }
    return count;
}

// The termios backend with the component's fixed settling waits left out, so that many
// open/close cycles stay quick; every real call goes to the device.
class TQuickWaitsApi final : public ICommApi {
public:
    HANDLE CreateFileW(const QString& p, DWORD a, DWORD s, DWORD c, DWORD f, DWORD* e) override { return Real.CreateFileW(p, a, s, c, f, e); }
    bool CloseHandle(HANDLE h) override { return Real.CloseHandle(h); }
    bool GetCommState(HANDLE h, DCB& d) override { return Real.GetCommState(h, d); }
    bool SetCommState(HANDLE h, const DCB& d) override { return Real.SetCommState(h, d); }
    bool GetCommTimeouts(HANDLE h, COMMTIMEOUTS& t) override { return Real.GetCommTimeouts(h, t); }
    bool SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) override { return Real.SetCommTimeouts(h, t); }
    bool SetupComm(HANDLE h, DWORD i, DWORD o) override { return Real.SetupComm(h, i, o); }
    bool PurgeComm(HANDLE h, DWORD f) override { return Real.PurgeComm(h, f); }
    bool SetCommMask(HANDLE h, DWORD m) override { return Real.SetCommMask(h, m); }
    bool ClearCommError(HANDLE h, DWORD& e, COMSTAT* s) override { return Real.ClearCommError(h, e, s); }
    bool EscapeCommFunction(HANDLE h, DWORD f) override { return Real.EscapeCommFunction(h, f); }
    bool GetCommModemStatus(HANDLE h, DWORD& s) override { return Real.GetCommModemStatus(h, s); }
    bool SetCommBreak(HANDLE h) override { return Real.SetCommBreak(h); }
    bool ClearCommBreak(HANDLE h) override { return Real.ClearCommBreak(h); }
    DWORD WaitCommEvent(HANDLE h, DWORD* m, OVERLAPPED& o) override { return Real.WaitCommEvent(h, m, o); }
    DWORD ReadFile(HANDLE h, void* b, DWORD n, DWORD& r, OVERLAPPED& o) override { return Real.ReadFile(h, b, n, r, o); }
    DWORD WriteFile(HANDLE h, const void* b, DWORD n, DWORD& w, OVERLAPPED& o) override { return Real.WriteFile(h, b, n, w, o); }
    DWORD GetOverlappedResult(HANDLE h, OVERLAPPED& o, DWORD& n, bool w) override { return Real.GetOverlappedResult(h, o, n, w); }
    bool WaitForOverlapped(HANDLE h, OVERLAPPED& o, DWORD ms) override { return Real.WaitForOverlapped(h, o, ms); }
    void Sleep(DWORD) override {}

private:
    TPosixCommApi Real;
};

class CommXPty : public ::testing::Test {
protected:
    TPtyPair Pty;
    TCommX Comm;

    void Open(int bitRate = 9600)
    {
        Comm.SetPortNo(Pty.PortNo());
        Comm.SetBitRate(bitRate);
        Comm.SetCharSize(8);
        Comm.SetParityBit(cpbNone);
        Comm.SetStopBit(csb1);
        Comm.SetFlowCtrl(cfcNone);
        Comm.PortOpen();
    }
    template <typename Pred>
    static bool ServeUntil(Pred done, int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
};

QByteArray Pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST_F(CommXPty, BytesLeaveInCallOrderAcrossChunks)
{
    Open(230400);
    const QByteArray block = Pattern(70000);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(Comm.TransChar('<'));
    ASSERT_TRUE(Comm.TransBlock(block.constData(), static_cast<int>(block.size())));
    ASSERT_TRUE(Comm.TransString(QStringLiteral(">")));
    const QByteArray got = Pty.Receive(static_cast<int>(block.size()) + 2);
    EXPECT_LT(t.elapsed(), 1500);  // at memory speed, not one chunk per millisecond pass
    ASSERT_EQ(got.size(), block.size() + 2);
    EXPECT_EQ(got.front(), '<');
    EXPECT_EQ(got.back(), '>');
    EXPECT_TRUE(got.mid(1, block.size()) == block);
}

TEST_F(CommXPty, ReceiveCharGivesEveryByteAndMinusOneAfterTheTimeOutWhileTimersTick)
{
    Open();
    Pty.Send(QByteArray("\xFF\x00\x7F", 3));
    EXPECT_EQ(Comm.ReceiveChar(), 255);
    EXPECT_EQ(Comm.ReceiveChar(), 0);
    EXPECT_EQ(Comm.ReceiveChar(), 0x7F);

    Comm.SetTimeOutReceive(600);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Comm.ReceiveChar(), -1);
    const auto waited = t.elapsed();
    EXPECT_GE(waited, 590);
    EXPECT_LT(waited, 900);
    EXPECT_GE(ticks, 4);

    // A byte that comes in the middle of a wait ends it at once.
    QTimer::singleShot(150, [&] { Pty.Send("A"); });
    t.restart();
    EXPECT_EQ(Comm.ReceiveChar(), 'A');
    EXPECT_LT(t.elapsed(), 400);
}

TEST_F(CommXPty, ASecondPortOpenIsRefusedAndThePortKeepsWorking)
{
    Open();
    const HANDLE h = Comm.Handle();
    try {
        Comm.PortOpen();
        ADD_FAILURE() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("ポートは、すでにオープンされています"));
    }
    EXPECT_EQ(Comm.Handle(), h);
    ASSERT_TRUE(Comm.TransChar('k'));
    EXPECT_EQ(Pty.Receive(1), QByteArray("k"));
    Pty.Send("r");
    EXPECT_EQ(Comm.ReceiveChar(), 'r');
}

TEST_F(CommXPty, TheDeviceIsExclusiveAndFreeAgainAfterClose)
{
    Open();
    TCommX other;
    other.SetPortNo(Pty.PortNo());
    other.SetFlowCtrl(cfcNone);
    EXPECT_THROW(other.PortOpen(), ECommError);
    EXPECT_EQ(other.Handle(), INVALID_HANDLE_VALUE);
    Comm.PortClose();
    // The board keeps its end of the slave open, so the exclusive mode must not outlive us.
    other.PortOpen();
    EXPECT_NE(other.Handle(), INVALID_HANDLE_VALUE);
}

TEST_F(CommXPty, APortThatCannotOpenSaysWhy)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString plain = scratch.filePath(QStringLiteral("plain.txt"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Open();  // the board's port, held by the fixture's component

    const char* const notSerial = "シリアルポートではありません";
    const char* const missing = "デバイスが見つかりません";
    struct Case {
        const char* what;
        QString device;  // given a COM name as pelwin-cli gives a path; empty: none
        const char* reason;
    };
    std::vector<Case> cases = {
        {"a regular file", plain, notSerial},
        {"/dev/null", QStringLiteral("/dev/null"), notSerial},
        {"a folder", scratch.path(), notSerial},
        {"a link whose device has gone", scratch.filePath(QStringLiteral("ttyUSB9")), missing},
        {"a COM name with nothing behind it", QString(), missing},
        {"a port another component holds", Pty.SlavePath(), "他のプログラムが使用中です"},
    };
    if (::geteuid() != 0) {  // no file mode refuses root
        const QString locked = scratch.filePath(QStringLiteral("locked"));
        QFile(plain).copy(locked);
        ASSERT_TRUE(QFile::setPermissions(locked, {}));
        cases.push_back({"a device the user may not open", locked, "アクセス権がありません - ユーザーをdialoutグループに追加してください"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = c.device.isEmpty() ? QStringLiteral("COM98") : RegisterComPort(c.device);
        ASSERT_FALSE(name.isEmpty());
        TCommX other;
        other.SetPortNo(ComPortNumber(name));
        other.SetFlowCtrl(cfcNone);
        try {
            other.PortOpen();
            ADD_FAILURE() << "no exception";
        } catch (const ECommError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("ポートをオープンできませんでした(%1)").arg(QString::fromUtf8(c.reason)));
        }
        EXPECT_EQ(other.Handle(), INVALID_HANDLE_VALUE);
        if (c.device != Pty.SlavePath() && !c.device.isEmpty())
            UnregisterComPort(name, c.device);
    }
    ASSERT_TRUE(Comm.TransChar('k'));
    EXPECT_EQ(Pty.Receive(1), QByteArray("k")) << "the holder's port works on";

    Comm.PortClose();
    Comm.SetPortNo(0);
    EXPECT_THROW(Comm.PortOpen(), ECommError);
}

// Each system error that stops an open, as the user reads it. Permission is here alone: the
// suites may run as root, whom no file mode refuses.
TEST(OpenFailureReason, EachSystemErrorOfAnOpenHasItsReason)
{
    const char* const denied = "アクセス権がありません - ユーザーをdialoutグループに追加してください";
    const char* const held = "他のプログラムが使用中です";
    const char* const notSerial = "シリアルポートではありません";
    const char* const missing = "デバイスが見つかりません";
    const std::pair<int, const char*> cases[] = {
        {EACCES, denied},  {EPERM, denied},      {EBUSY, held},       {EWOULDBLOCK, held},
        {ENOTTY, notSerial}, {EISDIR, notSerial}, {ENOENT, missing},  {ENOTDIR, missing},
        {ENODEV, missing}, {ENXIO, missing},     {EIO, ""},           {EINVAL, ""},
        {ENOMEM, ""},
    };
    for (const auto& [error, reason] : cases)
        EXPECT_EQ(OpenFailureReason(OpenErrorFromErrno(error)), QString::fromUtf8(reason)) << std::strerror(error);
}

TEST_F(CommXPty, ReopeningWorksAndPortCloseDiscardsUnreadInput)
{
    Open();
    Pty.Send("stale");
    ASSERT_TRUE(ServeUntil([&] { return Comm.GetReceiveLength() == 5; }));
    Comm.PortClose();
    EXPECT_EQ(Pty.PendingOnSlave(), 0);
    EXPECT_EQ(Comm.GetReceiveLength(), 0);

    Comm.SetBitRate(115200);  // the bit-rate switch of the write sequence
    Comm.PortOpen();
    Pty.Send("n");
    EXPECT_EQ(Comm.ReceiveChar(), 'n');
    ASSERT_TRUE(Comm.TransChar('m'));
    EXPECT_EQ(Pty.Receive(1), QByteArray("m"));
}

TEST_F(CommXPty, GetTransLengthCountsTheChunksNotYetWritten)
{
    Open();
    // Nobody reads the board's end, so the pseudo-terminal fills and the writes wait.
    const QByteArray block = Pattern(200000);
    ASSERT_TRUE(Comm.TransBlock(block.constData(), 60000));
    ASSERT_TRUE(ServeUntil([&] { return Comm.GetTransLength() < 60000; }, 1000));
    const int pending = Comm.GetTransLength();
    EXPECT_GT(pending, 0);
    EXPECT_EQ(pending % 2048, 60000 % 2048);  // whole chunks, the short last one included
    const QByteArray got = Pty.Receive(60000);
    EXPECT_EQ(got.size(), 60000);
    EXPECT_TRUE(ServeUntil([&] { return Comm.GetTransLength() == 0; }));
}

TEST_F(CommXPty, TheLineCarriesTheBitRateAndFrame)
{
    const int rates[] = {9600, 19200, 38400, 57600, 76800, 115200, 230400};
    Open();
    for (const int rate : rates) {
        Comm.SetBitRate(rate);
        DWORD carried = 0;
        ASSERT_EQ(posixline::ReadBitRate(Pty.SlaveFd(), carried), 0);
        EXPECT_EQ(carried, static_cast<DWORD>(rate));
    }
    // Recent kernels keep every pseudo-terminal at 8 bits without parity: what the line does
    // not carry is refused with its own message rather than taken silently.
    try {
        Comm.SetCharSize(7);
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("通信ビット数の設定でエラーが発生しました"));
        // The refused size stays in the block, so the next setting is refused too.
        EXPECT_THROW(Comm.SetXonChar(0x11), ECommError);
    }
    DCB line{};
    ASSERT_EQ(posixline::ReadDcb(Pty.SlaveFd(), line), 0);
    EXPECT_TRUE(line.ByteSize == 7 || line.ByteSize == 8);
    Comm.SetCharSize(8);
    Comm.SetXonChar(0x11);
    // What no UART does is refused, with the stop-bit message, and the port stays usable.
    EXPECT_THROW(Comm.SetStopBit(csb1p5), ECommError);
    Comm.SetStopBit(csb1);
    EXPECT_THROW(Comm.SetCharSize(9), ECommError);
    Comm.SetCharSize(8);
    EXPECT_THROW(Comm.SetFlowCtrl(cfcDtrDsr), ECommError);
    Comm.SetFlowCtrl(cfcXonXoff);
    Comm.SetFlowCtrl(cfcRtsCts);
    Comm.SetFlowCtrl(cfcNone);
    // No modem lines on a pseudo-terminal: nothing is reported on, nothing fails.
    EXPECT_FALSE(Comm.IsCtsSignal());
    EXPECT_FALSE(Comm.IsDsrSignal());
    Comm.SetRtsSignal(true);
    Comm.SetDtrSignal(true);
    ASSERT_TRUE(Comm.TransChar('z'));
    EXPECT_EQ(Pty.Receive(1), QByteArray("z"));
}

TEST_F(CommXPty, OnReceiveReportsArrivals)
{
    int size = 0;
    Comm.OnReceive = [&](QObject*, int n) { size = n; };
    Open();
    Pty.Send("hello");
    ASSERT_TRUE(ServeUntil([&] { return size > 0; }));
    EXPECT_GE(size, 1);
    char buffer[16] = {};
    ASSERT_TRUE(ServeUntil([&] { return Comm.GetReceiveLength() == 5; }));
    EXPECT_EQ(Comm.ReceiveBlock(buffer, sizeof buffer), 5);
}

TEST_F(CommXPty, ABoardThatHangsUpEndsReadsAndWritesWithoutAHang)
{
    Open();
    int reported = 0;
    Comm.OnError = [&](QObject*, int errorState) { reported |= errorState; };
    Pty.HangUp();
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Comm.ReceiveChar(), -1);
    EXPECT_LT(t.elapsed(), 500);  // at once, not after the receive time-out
    EXPECT_EQ(reported, static_cast<int>(CE_IOE));
    EXPECT_EQ(Comm.ReceiveBlock(nullptr, 4), -1);
    EXPECT_TRUE(Comm.TransChar('x'));  // queued; the thread drops what it cannot write
    EXPECT_TRUE(ServeUntil([&] { return Comm.GetTransLength() == 0; }));
    Comm.PortClose();
    EXPECT_LT(t.elapsed(), 2300);
    EXPECT_EQ(Comm.Handle(), INVALID_HANDLE_VALUE);
}

// A pseudo-terminal has no serial flags: the open takes no low-latency step and the line works.
TEST_F(CommXPty, APseudoTerminalWithoutSerialFlagsOpensAsBefore)
{
    serial_struct serial{};
    EXPECT_NE(::ioctl(Pty.SlaveFd(), TIOCGSERIAL, &serial), 0);
    Open(115200);
    Pty.Send("ok");
    EXPECT_EQ(Comm.ReceiveChar(), 'o');
    EXPECT_EQ(Comm.ReceiveChar(), 'k');
    Comm.PortClose();
    Open(115200);  // nothing was left switched or locked
    Comm.PortClose();
}

TEST(CommXPtyCycles, TwoHundredOpenCloseCyclesLeakNothing)
{
    TPtyPair pty;
    auto api = std::make_shared<TQuickWaitsApi>();
    TCommX comm(nullptr, api);
    comm.SetPortNo(pty.PortNo());
    comm.SetFlowCtrl(cfcNone);
    comm.PortOpen();
    comm.PortClose();
    const int fdsBefore = CountEntries("/proc/self/fd");
    const int threadsBefore = SettledThreads(1);
    for (int i = 0; i < 200; ++i) {
        comm.PortOpen();
        EXPECT_EQ(SettledThreads(threadsBefore + 2), threadsBefore + 2) << "cycle " << i;
        if (i % 50 == 0) {
            ASSERT_TRUE(comm.TransChar(static_cast<char>(i)));
            EXPECT_EQ(pty.Receive(1), QByteArray(1, static_cast<char>(i)));
        }
        comm.PortClose();
    }
    EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore);
    EXPECT_EQ(SettledThreads(threadsBefore), threadsBefore);
}

} // namespace
