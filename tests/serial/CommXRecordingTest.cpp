// What the component asks of the driver, and in which order, against the recording backend.

#include "tests/support/RecordingCommApi.h"
#include "serial/CommX.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace comm;

namespace {

// Drives the serial component against a backend that records driver calls instead of touching
// hardware, then checks which calls came, with what arguments and in what order. A test usually
// sets properties on the closed port, opens it, clears the record, acts, and compares what was
// recorded since. The backend can also play the driver's part: it refuses named calls, holds or
// shortens writes, feeds input and raises line events. Sending and event reports run on worker
// threads, so tests waiting for them pump the Qt event loop until a condition holds or time runs
// out.
class CommXRecording : public ::testing::Test {
protected:
    // Declared before the component because members are initialised in declaration order and the
    // component takes this pointer in its initialiser. Swapping the two would hand it a pointer
    // that is not yet constructed.
    std::shared_ptr<TRecordingCommApi> Api = std::make_shared<TRecordingCommApi>();
    TCommX Comm{nullptr, Api};

    // Clearing the record after the open leaves a test with only the calls its own actions cause.
    // Properties that should shape the open itself must therefore be set before this is called.
    void Open()
    {
        Comm.PortOpen();
        Api->ClearCalls();
    }
    std::vector<TCommCall> CallsNamed(const std::string& name) const
    {
        std::vector<TCommCall> found;
        for (const auto& c : Api->Calls()) {
            if (c.Name == name)
                found.push_back(c);
        }
        return found;
    }
    // Needs at least one SetCommState since the last ClearCalls, because back() on an empty vector
    // is undefined. The block is returned by value since the vector it comes from is a temporary.
    DCB LastState() const { return CallsNamed("SetCommState").back().Dcb; }
    template <typename Pred>
    static bool ServeUntil(Pred done, int ms = 2000)
    {
        // The loop keeps processing events instead of sleeping, so work posted to this thread can
        // run while the test waits. Each pass gets at most 5 ms of event time before the condition
        // and the clock are looked at again.
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The condition is evaluated once more, so something that came true during the last pass
        // still counts even when the time limit ended the loop.
        return done();
    }
};

// Names without the worker threads' own calls, which run at their own pace.
std::vector<std::string> GuiCalls(const std::vector<std::string>& names)
{
    // The order of the remaining names is kept, so the result can be compared with an exact list
    // although the three dropped calls may land anywhere between them.
    std::vector<std::string> out;
    for (const auto& n : names) {
        if (n != "WaitCommEvent" && n != "ClearCommError" && n != "GetOverlappedResult")
            out.push_back(n);
    }
    return out;
}

TEST_F(CommXRecording, NewComponentHasTheDefaultsAndMakesNoCallWhileClosed)
{
    EXPECT_EQ(Comm.PortNo(), 1);
    EXPECT_EQ(Comm.BitRate(), 9600);
    EXPECT_EQ(Comm.CharSize(), 8);
    EXPECT_EQ(Comm.ParityBit(), cpbNone);
    EXPECT_EQ(Comm.StopBit(), csb1);
    EXPECT_EQ(Comm.FlowCtrl(), cfcRtsCts);
    EXPECT_EQ(Comm.TimeOutTrans(), 3000);
    EXPECT_EQ(Comm.TimeOutReceive(), 3000);
    EXPECT_EQ(Comm.XonChar(), 17);
    EXPECT_EQ(Comm.XoffChar(), 19);
    EXPECT_EQ(Comm.BufLenTrans(), 2048);
    EXPECT_EQ(Comm.BufLenReceive(), 2048);
    EXPECT_EQ(Comm.Handle(), INVALID_HANDLE_VALUE);

    // From here on the setters run on a closed port: each value is only stored, and the empty
    // record at the end proves that none of them reached the driver.
    Comm.SetPortNo(7);
    Comm.SetBitRate(115200);
    Comm.SetCharSize(7);
    Comm.SetParityBit(cpbEven);
    Comm.SetStopBit(csb2);
    Comm.SetFlowCtrl(cfcXonXoff);
    Comm.SetTimeOutTrans(10);
    Comm.SetTimeOutReceive(20);
    Comm.SetXonChar('a');
    Comm.SetXoffChar('b');
    Comm.SetBufLenTrans(100);
    Comm.SetBufLenReceive(200);
    EXPECT_EQ(Comm.BitRate(), 115200);
    EXPECT_EQ(Comm.BufLenReceive(), 200);
    // Sending zero bytes succeeds even while closed, as there is nothing to send, whereas a real
    // character is refused.
    EXPECT_TRUE(Comm.TransBlock("", 0));
    EXPECT_FALSE(Comm.TransChar('x'));
    EXPECT_EQ(Comm.ReceiveChar(), -1);
    EXPECT_EQ(Comm.GetTransLength(), 0);
    EXPECT_EQ(Comm.GetReceiveLength(), 0);
    EXPECT_FALSE(Comm.IsCtsSignal());
    Comm.SetRtsSignal(true);
    Comm.ClearTransBuf();
    Comm.ClearReceiveBuf();
    Comm.SendBreak();
    Comm.PortClose();
    EXPECT_TRUE(Api->Calls().empty());
}

TEST_F(CommXRecording, PortOpenConfiguresInItsOrderWithTheWholeBlock)
{
    Comm.SetPortNo(12);
    Comm.SetFlowCtrl(cfcNone);
    Comm.PortOpen();
    const auto calls = Api->Calls();
    ASSERT_EQ(calls.front().Name, "CreateFileW");
    EXPECT_EQ(calls.front().Path, QStringLiteral("\\\\.\\COM12"));
    // CreateFileW has no handle yet, so its arguments start with the access mode; the zero is the
    // share mode, meaning exclusive use. Calls made on the open port record the handle first,
    // which is why their checks start at Args[1].
    EXPECT_EQ(calls.front().Args, (std::vector<std::uint64_t>{GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                                               FILE_FLAG_OVERLAPPED}));
    const std::vector<std::string> expected = {
        "CreateFileW", "TIOCGSERIAL", "TIOCSSERIAL", "SetupComm", "PurgeComm", "PurgeComm", "GetCommState",
        "SetCommState", "SetCommState", "SetCommState", "SetCommState", "SetCommState",
        "GetCommTimeouts", "SetCommTimeouts", "SetCommState", "SetCommState", "SetCommMask"};
    auto names = GuiCalls(Api->CallNames(false));
    // Cuts off what follows the configuration, such as the closing Sleep. If too few calls were
    // made, resize pads with empty names and the comparison still fails.
    names.resize(expected.size());
    EXPECT_EQ(names, expected);

    EXPECT_EQ(CallsNamed("SetupComm")[0].Args[1], 2048u);
    // 0x0005 is PURGE_TXABORT with PURGE_TXCLEAR, and 0x000A in the next check is the same pair
    // for receiving, so the transmit side is purged first.
    EXPECT_EQ(CallsNamed("PurgeComm")[0].Args[1], 0x0005u);
    EXPECT_EQ(CallsNamed("PurgeComm")[1].Args[1], 0x000Au);
    // 0x00C1 combines EV_RXCHAR (0x01), EV_BREAK (0x40) and EV_ERR (0x80), the three events the
    // component asks to be told about.
    EXPECT_EQ(CallsNamed("SetCommMask")[0].Args[1], 0x00C1u);

    // Each step patches its own fields into what the driver gave; the rest stays the driver's.
    const auto states = CallsNamed("SetCommState");
    // One call per setting, in this order: bit rate, character size, parity, stop bits, flow
    // control, then, after the timeouts, the Xon and Xoff characters. The indexes below depend on
    // that order.
    ASSERT_EQ(states.size(), 7u);
    EXPECT_EQ(states[0].Dcb.BaudRate, 9600u);
    EXPECT_EQ(states[0].Dcb.ByteSize, 7);  // still the driver's
    EXPECT_EQ(states[1].Dcb.ByteSize, 8);
    EXPECT_EQ(states[1].Dcb.Parity, EVENPARITY);
    EXPECT_EQ(states[2].Dcb.Parity, NOPARITY);
    EXPECT_EQ(states[3].Dcb.StopBits, ONESTOPBIT);
    // 0x1013 is binary mode and parity checking (0x0003), DTR enabled (0x0010) and RTS enabled
    // (0x1000), with no handshake bits.
    EXPECT_EQ(states[4].Dcb.Flags, 0x1013u);
    // Both limits are a quarter of the receive buffer: 2048 / 4 = 512.
    EXPECT_EQ(states[4].Dcb.XonLim, 512);
    EXPECT_EQ(states[4].Dcb.XoffLim, 512);
    EXPECT_EQ(states[6].Dcb.XoffChar, 0x13);
    EXPECT_EQ(states[6].Dcb.EofChar, 0x1A);
    EXPECT_EQ(states[6].Dcb.ErrorChar, '?');
    EXPECT_EQ(states[6].Dcb.DCBlength, 28u);

    const COMMTIMEOUTS timeouts = CallsNamed("SetCommTimeouts")[0].Timeouts;
    // The fields are read interval, read multiplier, read constant, write multiplier and write
    // constant. With both multipliers zero, the 3000 ms limits do not grow with the number of
    // bytes.
    EXPECT_EQ(timeouts, (COMMTIMEOUTS{MAXDWORD, 0, 3000, 0, 3000}));
    EXPECT_EQ(calls.back().Name, "Sleep");  // the 100 ms settling of the threads
    EXPECT_EQ(calls.back().Args[0], 100u);
}

TEST_F(CommXRecording, PortNoOnAnOpenPortReopensEvenWhenUnchanged)
{
    Open();
    // 1 is already the default port number, so this assigns the value the component has. It must
    // still close and reopen, with the old handle released before the new one is requested.
    Comm.SetPortNo(1);
    const auto names = GuiCalls(Api->CallNames(false));
    ASSERT_GE(names.size(), 2u);
    const auto close = std::find(names.begin(), names.end(), "CloseHandle");
    const auto open = std::find(names.begin(), names.end(), "CreateFileW");
    ASSERT_NE(close, names.end());
    ASSERT_NE(open, names.end());
    EXPECT_LT(close, open);
    EXPECT_NE(Comm.Handle(), INVALID_HANDLE_VALUE);
}

TEST_F(CommXRecording, BufLenReceiveSetsTheQueuesThenTheLimits)
{
    Comm.SetFlowCtrl(cfcXonXoff);
    Open();
    Comm.SetBufLenReceive(1000);
    EXPECT_EQ(GuiCalls(Api->CallNames()), (std::vector<std::string>{"SetupComm", "SetCommState"}));
    // The arguments are handle, receive size and transmit size. SetupComm takes both sizes at
    // once, so changing one must resend the other, here the unchanged 2048.
    EXPECT_EQ(CallsNamed("SetupComm")[0].Args, (std::vector<std::uint64_t>{static_cast<std::uint64_t>(Comm.Handle()), 1000, 2048}));
    EXPECT_EQ(LastState().Flags, 0x1313u);
    // The limits follow the new receive size, 1000 / 4 = 250, which is why a SetCommState has to
    // come after SetupComm.
    EXPECT_EQ(LastState().XonLim, 250);
    EXPECT_EQ(LastState().XoffLim, 250);
}

TEST_F(CommXRecording, EachFlowControlGivesItsFlagWord)
{
    // The bits that differ: 0x2000 is RTS handshake and 0x0004 CTS output control; 0x0020 is DTR
    // handshake and 0x0008 DSR output control; 0x0300 turns on Xon/Xoff both ways. cfcHalfHigh
    // leaves RTS off (0x0013) until there is something to send, while cfcHalfLow starts with it on
    // and so shares its word with cfcNone.
    const std::pair<TCommFlowCtrls, DWORD> table[] = {
        {cfcRtsCts, 0x2017}, {cfcDtrDsr, 0x102B}, {cfcXonXoff, 0x1313},
        {cfcHalfHigh, 0x0013}, {cfcHalfLow, 0x1013}, {cfcNone, 0x1013}};
    Open();
    for (const auto& [mode, word] : table) {
        Comm.SetFlowCtrl(mode);
        EXPECT_EQ(LastState().Flags, word) << "mode " << mode;
    }
}

TEST_F(CommXRecording, CharSizeReachesTheDriverAsItsLowByte)
{
    Open();
    // 264 is 256 + 8, so its low byte is 8. The driver gets 8 while the property goes on reporting
    // the full 264.
    Comm.SetCharSize(264);
    EXPECT_EQ(LastState().ByteSize, 8);
    EXPECT_EQ(Comm.CharSize(), 264);
}

// One row per setting: Assign makes the change the driver will refuse, Holds checks the property
// afterwards and Kept checks the driver's block. Kept is null for timeouts and buffer sizes, which
// are not part of the DCB.
struct TRefusalCase {
    const char* Name;
    std::function<void(TCommX&)> Assign;
    std::function<bool(const TCommX&)> Holds;
    std::function<bool(const DCB&)> Kept;  // the refused field stays in the block
    std::string Refused;
    const char* Message;
};

TEST_F(CommXRecording, ARefusalRaisesItsMessageAndKeepsTheValue)
{
    const TRefusalCase cases[] = {
        {"BitRate", [](TCommX& c) { c.SetBitRate(12345); }, [](const TCommX& c) { return c.BitRate() == 12345; },
         [](const DCB& d) { return d.BaudRate == 12345; }, "SetCommState", "通信速度の設定でエラーが発生しました"},
        {"CharSize", [](TCommX& c) { c.SetCharSize(5); }, [](const TCommX& c) { return c.CharSize() == 5; },
         [](const DCB& d) { return d.ByteSize == 5; }, "SetCommState", "通信ビット数の設定でエラーが発生しました"},
        {"Parity", [](TCommX& c) { c.SetParityBit(cpbOdd); }, [](const TCommX& c) { return c.ParityBit() == cpbOdd; },
         [](const DCB& d) { return d.Parity == ODDPARITY; }, "SetCommState", "通信パリティチェックの設定でエラーが発生しました"},
        {"StopBit", [](TCommX& c) { c.SetStopBit(csb1p5); }, [](const TCommX& c) { return c.StopBit() == csb1p5; },
         [](const DCB& d) { return d.StopBits == ONE5STOPBITS; }, "SetCommState", "通信ストップビット数の設定でエラーが発生しました"},
        {"FlowCtrl", [](TCommX& c) { c.SetFlowCtrl(cfcRtsCts); }, [](const TCommX& c) { return c.FlowCtrl() == cfcRtsCts; },
         [](const DCB& d) { return d.Flags == 0x2017; }, "SetCommState", "通信フロー制御の設定で失敗しました"},
        {"TimeOut", [](TCommX& c) { c.SetTimeOutReceive(77); }, [](const TCommX& c) { return c.TimeOutReceive() == 77; },
         nullptr, "SetCommTimeouts", "通信タイムアウト時間の設定で失敗しました"},
        {"Xon", [](TCommX& c) { c.SetXonChar('Q'); }, [](const TCommX& c) { return c.XonChar() == 'Q'; },
         [](const DCB& d) { return d.XonChar == 'Q'; }, "SetCommState", "Ｘｏｎ文字の設定でエラーが発生しました"},
        {"Xoff", [](TCommX& c) { c.SetXoffChar('S'); }, [](const TCommX& c) { return c.XoffChar() == 'S'; },
         [](const DCB& d) { return d.XoffChar == 'S'; }, "SetCommState", "Ｘｏｆｆ文字の設定でエラーが発生しました"},
        {"BufLenTrans", [](TCommX& c) { c.SetBufLenTrans(99); }, [](const TCommX& c) { return c.BufLenTrans() == 99; },
         nullptr, "SetupComm", "通信用ポートのバッファを準備できませんでした"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        auto api = std::make_shared<TRecordingCommApi>();
        TCommX comm(nullptr, api);
        // cfcRtsCts is the default, so starting from cfcNone makes the FlowCtrl row a real change
        // of the flag word.
        comm.SetFlowCtrl(cfcNone);
        comm.PortOpen();
        // Armed only after the open, which makes the same calls itself and would otherwise use up
        // the single refusal.
        api->Refuse(row.Refused, 1);
        try {
            row.Assign(comm);
            ADD_FAILURE() << "no exception";
        } catch (const ECommError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(row.Message));
        }
        // The property takes the new value before the driver is asked and is not rolled back by
        // the exception.
        EXPECT_TRUE(row.Holds(comm));
        // The follow-up setting must not be the one under test. The Xoff row therefore sends Xon,
        // because setting Xoff again would overwrite the refused 'S' before it could be seen in
        // the driver's block.
        if (row.Kept) {
            // The next setting sends the whole block, refused field included.
            if (std::string(row.Name) == "Xoff")
                comm.SetXonChar(0x11);
            else
                comm.SetXoffChar(0x13);
            EXPECT_TRUE(row.Kept(api->DriverDcb()));
        }
        EXPECT_NE(comm.Handle(), INVALID_HANDLE_VALUE);
    }
}

TEST_F(CommXRecording, AFailingPortOpenLeavesThePortClosed)
{
    // A refused SetCommState gives the bit rate message because that setting is the first one the
    // open sends.
    const std::pair<std::string, const char*> cases[] = {
        {"CreateFileW", "ポートをオープンできませんでした(デバイスが見つかりません)"},
        {"SetupComm", "通信用ポートのバッファを準備できませんでした"},
        {"SetCommState", "通信速度の設定でエラーが発生しました"},
        {"SetCommTimeouts", "通信タイムアウト時間の設定で失敗しました"},
    };
    for (const auto& [call, message] : cases) {
        SCOPED_TRACE(call);
        auto api = std::make_shared<TRecordingCommApi>();
        TCommX comm(nullptr, api);
        api->Refuse(call, 1);
        try {
            comm.PortOpen();
            ADD_FAILURE() << "no exception";
        } catch (const ECommError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(message));
        }
        // For calls after CreateFileW the device was already open, so the failure path has to
        // release it as well as reset the handle.
        EXPECT_EQ(comm.Handle(), INVALID_HANDLE_VALUE);
        EXPECT_FALSE(api->IsOpen());
        comm.PortOpen();  // the next attempt starts afresh
        EXPECT_NE(comm.Handle(), INVALID_HANDLE_VALUE);
    }
}

TEST_F(CommXRecording, HalfWaitTimFollowsTheBitRate)
{
    // The guard times fit ten bit times rounded up to whole milliseconds: 10000 / 9600 = 1.04
    // gives 2, 10000 / 19200 = 0.52 gives 1, and 1200 below gives 8.33, so 9.
    const std::pair<int, int> table[] = {{9600, 2}, {19200, 1}, {38400, 1}, {57600, 1},
                                         {76800, 1}, {115200, 1}, {230400, 1}};
    Open();
    for (const auto& [rate, guard] : table) {
        EXPECT_EQ(CommHalfWaitTime(rate), guard) << rate;
        Comm.SetBitRate(rate);
        EXPECT_EQ(Comm.HalfWaitTim(), guard) << rate;
    }
    EXPECT_EQ(CommHalfWaitTime(1200), 9);
    EXPECT_THROW(Comm.SetBitRate(9), ECommError);
}

TEST_F(CommXRecording, HalfDuplexSwitchesRtsOncePerBatch)
{
    Comm.SetFlowCtrl(cfcHalfHigh);
    Open();
    Api->HoldWrites(true);  // the first byte is still going out while the others queue
    ASSERT_TRUE(Comm.TransChar('a'));
    ASSERT_TRUE(Comm.TransChar('b'));
    ASSERT_TRUE(Comm.TransChar('c'));
    Api->HoldWrites(false);
    // An empty queue is not enough to stop waiting, because RTS is switched off only after the
    // last write and its guard time. Waiting for the second escape call covers that tail.
    ASSERT_TRUE(ServeUntil([&] { return Comm.GetTransLength() == 0 && !CallsNamed("EscapeCommFunction").empty()
                                        && CallsNamed("EscapeCommFunction").size() == 2; }));
    const auto escapes = CallsNamed("EscapeCommFunction");
    // Three characters queued separately still give one switch on and one off; toggling for each
    // character would record six calls.
    ASSERT_EQ(escapes.size(), 2u);
    EXPECT_EQ(escapes[0].Args[1], SETRTS);
    EXPECT_EQ(escapes[1].Args[1], CLRRTS);
    EXPECT_EQ(Api->Written(), QByteArray("abc"));

    // Before the first write: 50 ms, RTS on, the guard time; after the last: guard, RTS off.
    std::vector<std::string> seq;
    for (const auto& c : Api->Calls()) {
        if (c.Name == "Sleep")
            seq.push_back("Sleep" + std::to_string(c.Args[0]));
        else if (c.Name == "EscapeCommFunction" || c.Name == "WriteFile")
            seq.push_back(c.Name);
    }
    ASSERT_GE(seq.size(), 4u);
    // Only the first four and last two entries are compared, since the number of writes in between
    // depends on how the worker groups the queued bytes.
    EXPECT_EQ(std::vector<std::string>(seq.begin(), seq.begin() + 4),
              (std::vector<std::string>{"Sleep50", "EscapeCommFunction", "Sleep2", "WriteFile"}));
    EXPECT_EQ(std::vector<std::string>(seq.end() - 2, seq.end()),
              (std::vector<std::string>{"Sleep2", "EscapeCommFunction"}));

    Comm.SetFlowCtrl(cfcNone);
    Api->ClearCalls();
    ASSERT_TRUE(Comm.TransChar('d'));
    ASSERT_TRUE(ServeUntil([&] { return Comm.GetTransLength() == 0; }));
    EXPECT_TRUE(CallsNamed("EscapeCommFunction").empty());
}

TEST_F(CommXRecording, AShortWriteEndsItsChunkAndTheNextChunksGoOn)
{
    Comm.SetBufLenTrans(4);
    Open();
    Api->SetShortWrites(3);
    // With chunks of 4, the data goes out as 0123, 4567 and 89. Each write accepts at most 3
    // bytes, so 3 and 7 are lost, and the last chunk fits whole.
    ASSERT_TRUE(Comm.TransBlock("0123456789", 10));
    ASSERT_TRUE(ServeUntil([&] { return Comm.GetTransLength() == 0; }));
    EXPECT_EQ(Api->Written(), QByteArray("01245689"));
}

TEST_F(CommXRecording, LineErrorsReachOnErrorWithTheCombinedBits)
{
    std::vector<int> errors;
    Comm.OnError = [&](QObject* sender, int state) {
        EXPECT_EQ(sender, &Comm);
        errors.push_back(state);
    };
    int breaks = 0;
    Comm.OnBreak = [&](QObject*) { ++breaks; };
    Open();
    // Four error bits go in, but only CE_OVERRUN (0x02) and CE_FRAME (0x08) may come out, as
    // 0x000A in a single call. CE_BREAK and CE_RXOVER are masked off.
    Api->RaiseLineEvent(EV_ERR, CE_OVERRUN | CE_FRAME | CE_BREAK | CE_RXOVER);
    ASSERT_TRUE(ServeUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<int>{0x000A});
    Api->RaiseLineEvent(EV_BREAK, 0);
    ASSERT_TRUE(ServeUntil([&] { return breaks == 1; }));
    // A break has its own handler and must not add an entry to the error list.
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(CommXRecording, OnReceiveGetsTheWaitingCount)
{
    int size = 0;
    Comm.OnReceive = [&](QObject*, int n) { size = n; };
    Open();
    Api->FeedInput("xyz");
    ASSERT_TRUE(ServeUntil([&] { return size != 0; }));
    EXPECT_EQ(size, 3);
    char buffer[8] = {};
    // Asking for 8 bytes with 3 waiting returns the 3. The callback only announced the count, so
    // the data was still there to read.
    EXPECT_EQ(Comm.ReceiveBlock(buffer, 8), 3);
    EXPECT_EQ(QByteArray(buffer, 3), QByteArray("xyz"));
}

TEST_F(CommXRecording, PortCloseDropsTheLinesPurgesAndWaits)
{
    Open();
    Comm.PortClose();
    std::vector<std::string> seq;
    for (const auto& c : Api->Calls()) {
        if (c.Name == "WaitCommEvent" || c.Name == "ClearCommError" || c.Name == "SetCommMask"
            || c.Name == "GetOverlappedResult")
            continue;
        // Appends the second argument where there is one, since the first is the handle; Sleep has
        // a single argument, its milliseconds.
        seq.push_back(c.Args.size() > 1 ? c.Name + std::to_string(c.Args[1]) : c.Name + (c.Name == "Sleep" ? std::to_string(c.Args[0]) : ""));
    }
    // Escape codes 6 and 4 are CLRDTR and CLRRTS, and purges 5 and 10 are transmit and receive.
    // The lines drop and the queues empty while the handle is still valid; the driver's serial
    // flags, 0 here, are put back next to the close.
    const std::vector<std::string> expected = {"EscapeCommFunction6", "EscapeCommFunction4", "PurgeComm5",
                                               "PurgeComm10", "Sleep100", "CloseHandle", "TIOCSSERIAL0", "Sleep200"};
    EXPECT_EQ(seq, expected);
    EXPECT_EQ(Comm.Handle(), INVALID_HANDLE_VALUE);
    Api->ClearCalls();
    Comm.PortClose();  // closed: nothing, no wait
    EXPECT_TRUE(Api->Calls().empty());
}

TEST_F(CommXRecording, ClearTransBufDiscardsWhatIsQueued)
{
    Comm.SetBufLenTrans(2);
    Open();
    Api->HoldWrites(true);
    ASSERT_TRUE(Comm.TransBlock("abcdefgh", 8));
    // With chunks of 2 and writes held, nothing has been completed, so the length still counts all
    // 8 bytes, including a chunk already handed to a write.
    EXPECT_EQ(Comm.GetTransLength(), 8);
    Comm.ClearTransBuf();
    EXPECT_EQ(Comm.GetTransLength(), 0);
    Api->HoldWrites(false);
    ASSERT_TRUE(Comm.TransChar('z'));
    ASSERT_TRUE(ServeUntil([&] { return Comm.GetTransLength() == 0; }));
    // Only the later character arrives, which shows that the clear also dropped the chunk that was
    // being held and left the sender able to carry on.
    EXPECT_EQ(Api->Written(), QByteArray("z"));
}

TEST_F(CommXRecording, ModemLinesAndBreak)
{
    Open();
    Api->SetModemStatus(MS_CTS_ON | MS_RLSD_ON);
    EXPECT_TRUE(Comm.IsCtsSignal());
    EXPECT_FALSE(Comm.IsDsrSignal());
    EXPECT_FALSE(Comm.IsRingSignal());
    EXPECT_TRUE(Comm.IsRlsdSignal());
    Comm.SetRtsSignal(false);
    Comm.SetDtrSignal(false);
    EXPECT_FALSE(Api->Rts());
    EXPECT_FALSE(Api->Dtr());
    Api->ClearCalls();
    Comm.SetRtsSignal(true);
    Comm.SetDtrSignal(true);
    EXPECT_TRUE(Api->Rts());
    EXPECT_TRUE(Api->Dtr());
    Comm.SendBreak();
    std::vector<std::string> seq;
    for (const auto& c : Api->Calls()) {
        if (c.Name == "EscapeCommFunction")
            seq.push_back(c.Name + std::to_string(c.Args[1]));
        else if (c.Name == "Sleep")
            seq.push_back(c.Name + std::to_string(c.Args[0]));
        else if (c.Name == "SetCommBreak" || c.Name == "ClearCommBreak")
            seq.push_back(c.Name);
    }
    // Codes 3 and 5 are SETRTS and SETDTR. The break is held for 300 ms between setting and
    // clearing it.
    EXPECT_EQ(seq, (std::vector<std::string>{"EscapeCommFunction3", "EscapeCommFunction5", "SetCommBreak",
                                             "Sleep300", "ClearCommBreak"}));
}

TEST_F(CommXRecording, AFailingReadGivesMinusOne)
{
    Open();
    Api->Refuse("ReadFile", 1);
    EXPECT_EQ(Comm.ReceiveChar(), -1);
    // A received 0xFF must come back as 255. Were the byte sign-extended, it would read as -1 and
    // look like a failed read.
    Api->FeedInput(QByteArray(1, '\xFF'));
    EXPECT_EQ(Comm.ReceiveChar(), 255);
    char b = 0;
    EXPECT_EQ(Comm.ReceiveBlock(nullptr, 1), -1);
    EXPECT_EQ(Comm.ReceiveBlock(&b, -1), -1);
}

} // namespace

// Low latency is switched on at the open and the driver's flags put back at the close, also
// when the open fails after the switch; a driver that refuses is left alone.
TEST(CommXLowLatency, SetAndRestoredOrLeftAlone)
{
    const int low = 0x2000;  // ASYNC_LOW_LATENCY
    // In the call lists the flags are decimal: 0x0040 with 0x2000 added is 64 + 8192 = 8256, and
    // the restore writes 64 again. A driver that already has the bit set gets no write at all,
    // neither at the open nor at the close.
    const struct {
        const char* name;
        int driverFlags;
        const char* refuse;          // a call the driver refuses, or ""
        bool openFails;              // SetCommState refused: the open is abandoned
        std::vector<std::string> serialCalls;  // "TIOCGSERIAL", then "TIOCSSERIAL<flags>"
        int flagsWhileOpen;
    } cases[] = {
        {"SwitchedAndRestored", 0x0040, "", false, {"TIOCGSERIAL", "TIOCSSERIAL8256", "TIOCSSERIAL64"}, 0x0040 | low},
        {"AlreadyOn", low, "", false, {"TIOCGSERIAL"}, low},
        {"NoSerialFlags", 0, "TIOCGSERIAL", false, {"TIOCGSERIAL"}, 0},
        {"SetRefused", 0, "TIOCSSERIAL", false, {"TIOCGSERIAL", "TIOCSSERIAL8192"}, 0},
        {"RestoredAfterAFailedOpen", 0, "", true, {"TIOCGSERIAL", "TIOCSSERIAL8192", "TIOCSSERIAL0"}, low},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto api = std::make_shared<TRecordingCommApi>();
        api->SetSerialFlags(c.driverFlags);
        if (*c.refuse)
            api->Refuse(c.refuse);
        if (c.openFails)
            api->Refuse("SetCommState");
        TCommX comm(nullptr, api);
        if (c.openFails) {
            EXPECT_THROW(comm.PortOpen(), ECommError);
        } else {
            comm.PortOpen();
            EXPECT_EQ(api->SerialFlags(), c.flagsWhileOpen);
            comm.PortClose();
        }
        // Where a call was refused nothing was changed, so the flags seen while open are still in
        // place; otherwise they must be back at the driver's own value, whether the port was
        // closed or its open abandoned.
        EXPECT_EQ(api->SerialFlags(), *c.refuse ? c.flagsWhileOpen : c.driverFlags);
        std::vector<std::string> serialCalls;
        for (const auto& call : api->Calls()) {
            if (call.Name == "TIOCGSERIAL")
                serialCalls.push_back(call.Name);
            else if (call.Name == "TIOCSSERIAL")
                serialCalls.push_back(call.Name + std::to_string(call.Args[1]));
        }
        EXPECT_EQ(serialCalls, c.serialCalls);
    }
}

// An adapter pulled out: the receive ends at once and the owner hears CE_IOE, also from the
// event thread while nothing is read; the close still releases everything.
TEST_F(CommXRecording, AHangUpEndsTheReceiveAtOnceAndIsReportedAsCE_IOE)
{
    Open();
    int reported = 0;
    // Reports are combined with OR, so several reports of the same error still compare equal to
    // CE_IOE, while a different bit would show.
    Comm.OnError = [&](QObject*, int errorState) { reported |= errorState; };
    Api->HangUp();
    EXPECT_TRUE(ServeUntil([&] { return reported != 0; }));  // the event thread's report
    EXPECT_EQ(reported, static_cast<int>(CE_IOE));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Comm.ReceiveChar(), -1);
    // The receive timeout is still its default 3000 ms, so returning within 500 ms shows that the
    // read ended on the hang-up and not by running out of time.
    EXPECT_LT(t.elapsed(), 500);
    Comm.PortClose();
    EXPECT_FALSE(Api->IsOpen());
    EXPECT_THROW(Comm.PortOpen(), ECommError);  // the device is not there to open again
}

// Boards wire reset and boot mode to DTR and RTS: a line switched on the open port stays as it
// is through a new bit rate (and any other state), on the open handle, with nothing closed.
TEST_F(CommXRecording, ANewBitRateLeavesTheSwitchedLinesAsTheyAre)
{
    using dcbflag::DtrControl;
    using dcbflag::RtsControl;
    // Without a handshake mode both lines are under manual control, so the switches below decide
    // their state.
    Comm.SetFlowCtrl(cfcNone);
    Open();
    const struct {
        DWORD dtr, rts;  // the switches made on the open port
        DWORD dtrMode, rtsMode;
    } table[] = {
        {CLRDTR, SETRTS, DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE},
        {SETDTR, CLRRTS, DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE},
        {CLRDTR, CLRRTS, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
        {SETDTR, SETRTS, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
    };
    for (const auto& row : table) {
        ASSERT_TRUE(Comm.ModemControl(row.dtr));
        ASSERT_TRUE(Comm.ModemControl(row.rts));
        // Drops the record of the two line switches, so the checks that no EscapeCommFunction was
        // made concern the bit rate change alone.
        Api->ClearCalls();
        Comm.SetBitRate(115200);
        EXPECT_EQ(LastState().BaudRate, 115200u);
        // SetCommState applies the DTR and RTS modes in the block, so the component has to carry
        // earlier switches into it. Sending the modes from the open would raise both lines again.
        EXPECT_EQ(DtrControl(LastState().Flags), row.dtrMode) << row.dtr << " " << row.rts;
        EXPECT_EQ(RtsControl(LastState().Flags), row.rtsMode) << row.dtr << " " << row.rts;
        // and the lines themselves stay as switched
        EXPECT_EQ(Api->Dtr(), row.dtrMode == DTR_CONTROL_ENABLE) << row.dtr << " " << row.rts;
        EXPECT_EQ(Api->Rts(), row.rtsMode == RTS_CONTROL_ENABLE) << row.dtr << " " << row.rts;
        EXPECT_TRUE(CallsNamed("CloseHandle").empty());
        EXPECT_TRUE(CallsNamed("CreateFileW").empty());
        EXPECT_TRUE(CallsNamed("EscapeCommFunction").empty());
        // Returns to the starting rate so that the next row's 115200 is a real change again.
        Comm.SetBitRate(9600);
    }
    // A new flow control chooses the lines' modes anew.
    Comm.SetFlowCtrl(cfcRtsCts);
    // 0x2017 has RTS in handshake mode, replacing the plain enable left by the last row's switch.
    EXPECT_EQ(LastState().Flags, 0x2017u);
}
