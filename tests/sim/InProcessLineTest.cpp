// The simulated board on the in-process line (the board of systems without pseudo-terminals),
// reached by COM name through the system's communications interface like any port: the line's
// own behaviour, and complete writes through the serial component and the engine.

#include "BootBytes.h"

#include "platform/ComPortMap.h"
#include "platform/SystemCommApi.h"
#include "sim/SimBoard.h"
#include "tests/support/SimWriteFixture.h"
#include "tests/support/SRecordText.h"
#include "writer/LineSequence.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <thread>

namespace {

using namespace comm;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
// Already carries its checksum, so it is sent as it stands and not through WithChecksum: the nine
// bytes before the last add up to 0x199, and 0x67 brings the total to 0x200, whose low byte is
// zero.
const Bytes kRate125k24M{0x3F, 0x07, 0x04, 0xE2, 0x09, 0x60, 0x02, 0x01, 0x01, 0x67};
const Bytes kCode3069{'F', '3', '6', '9'};

// The tool's side: the port opened by COM name, as the serial component opens it.
class TComTool {
public:
    // A failed open leaves the handle invalid and its reason in OpenError, and the rate is then
    // not touched. Callers must check IsOpen or OpenError before using the line.
    TComTool(const QString& comName, DWORD rate)
    {
        FHandle = FApi.CreateFileW(QStringLiteral("\\\\.\\") + comName, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, &OpenError);
        if (FHandle != INVALID_HANDLE_VALUE)
            SetRate(rate);
    }
    // Tests end a block to close the port at a chosen point, since the close itself changes what
    // the board sees. A refused open has nothing to close.
    ~TComTool()
    {
        if (FHandle != INVALID_HANDLE_VALUE)
            FApi.CloseHandle(FHandle);
    }
    bool IsOpen() const { return FHandle != INVALID_HANDLE_VALUE; }
    // Reads the current DCB and changes the rate alone, so the DTR and RTS settings stay as they
    // were. If the state cannot be read, nothing is set and the result is false.
    bool SetRate(DWORD rate)
    {
        DCB dcb;
        return FApi.GetCommState(FHandle, dcb) && (dcb.BaudRate = rate, FApi.SetCommState(FHandle, dcb));
    }
    // Returns a Windows error code, not a count. A pending write is waited for here, because both
    // the OVERLAPPED and the caller's bytes must outlive the operation.
    DWORD Write(const Bytes& bytes)
    {
        OVERLAPPED ov{};
        DWORD written = 0;
        const DWORD result = FApi.WriteFile(FHandle, bytes.data(), static_cast<DWORD>(bytes.size()), written, ov);
        return result == ERROR_IO_PENDING ? FApi.GetOverlappedResult(FHandle, ov, written, true) : result;
    }
    // Reads until count bytes came or ms passed.
    Bytes Read(std::size_t count, DWORD ms = 1000)
    {
        // Only the total constant is set. The interval timeout stays zero, so a pause between two
        // bytes does not end the read early.
        COMMTIMEOUTS t{};
        t.ReadTotalTimeoutConstant = ms;
        FApi.SetCommTimeouts(FHandle, t);
        Bytes bytes(count);
        OVERLAPPED ov{};
        DWORD read = 0;
        LastReadError = FApi.ReadFile(FHandle, bytes.data(), static_cast<DWORD>(count), read, ov);
        if (LastReadError == ERROR_IO_PENDING)
            LastReadError = FApi.GetOverlappedResult(FHandle, ov, read, true);
        // The buffer starts out filled with zeros, so it must be cut to what really arrived.
        // Otherwise a read that timed out would compare equal to an expected 0x00 answer.
        bytes.resize(read);
        return bytes;
    }
    DWORD OpenError = ERROR_SUCCESS;
    // Separates the two reasons for an empty Read: after a plain timeout the line is still there,
    // while after a hang-up this holds ERROR_DEVICE_NOT_CONNECTED.
    DWORD LastReadError = ERROR_SUCCESS;
    TSystemCommApi& Api() { return FApi; }
    HANDLE Handle() const { return FHandle; }

private:
    TSystemCommApi FApi;
    HANDLE FHandle = INVALID_HANDLE_VALUE;
};

class InProcessLine : public TSimWriteFixture {};

TEST_F(InProcessLine, IsAPortOfThisProcessOnlyAndHearsTheToolAtTheBoardsRate)
{
    // Sets this line apart from a pseudo-terminal: another process cannot open it, which is why
    // the last test of the file lets each child simulate its own board.
    EXPECT_FALSE(TSimBoard::SharedAcrossProcesses({}));
    StartBoard({});
    ASSERT_FALSE(board->ComName().isEmpty());
    EXPECT_EQ(board->DevicePath(), QStringLiteral("\\\\.\\") + board->ComName());
    // This process's port list offers it (a window hosting the board), once.
    int listed = 0;
    for (const TComPortEntry& port : ListComPorts()) {
        if (port.Name == board->ComName()) {
            ++listed;
            EXPECT_EQ(port.Device, board->DevicePath());
        }
    }
    EXPECT_EQ(listed, 1);

    {
        TComTool line(board->ComName(), 9600);
        ASSERT_TRUE(line.IsOpen());
        // Opened while the first tool still holds the port, so it must be refused. Each tool has
        // its own TSystemCommApi, so the exclusion cannot rest on state inside one such object.
        TComTool second(board->ComName(), 9600);
        EXPECT_EQ(second.OpenError, ERROR_SHARING_VIOLATION);
        line.Write(Bytes(30, 0x00));
        EXPECT_EQ(line.Read(1), Bytes{0x00});
        // The thirty zeros earn one answer, not thirty; the short second read proves that nothing
        // follows the first 0x00.
        EXPECT_TRUE(line.Read(1, 200).empty());
        line.Write({0x55});
        EXPECT_EQ(line.Read(1), Bytes{0xE6});
        line.Write(WithChecksum({0x10, 0x04, 'F', '3', '6', '9'}));
        EXPECT_EQ(line.Read(1), Bytes{0x06});
        line.Write(WithChecksum({0x11, 0x01, 0x00}));
        EXPECT_EQ(line.Read(1), Bytes{0x06});
        // The answer to this frame still comes at 9600. The board listens at the new rate only
        // after it, which the next write relies on.
        line.Write(kRate125k24M);
        EXPECT_EQ(line.Read(1), Bytes{0x06});
        line.Write({0x06});  // still at 9600: the board's UART cannot make it out
        EXPECT_TRUE(line.Read(1, 300).empty());
    }
    // Closed and opened again at the new rate, the line is the same board's.
    TComTool fast(board->ComName(), 125000);
    ASSERT_TRUE(fast.IsOpen());
    // The same byte that went unheard at 9600 is answered now, with no new matching or selection.
    // So closing the port left the board's session where it was.
    fast.Write({0x06});
    EXPECT_EQ(fast.Read(1), Bytes{0x06});

    // The tool keeps its handle across the hang-up. Reads and writes on it then fail with
    // ERROR_DEVICE_NOT_CONNECTED, ClearCommError still succeeds but reports CE_IOE, and a new open
    // no longer finds the name.
    board->HangUp();
    EXPECT_TRUE(board->HungUp());
    EXPECT_TRUE(fast.Read(1, 200).empty());
    EXPECT_EQ(fast.LastReadError, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(fast.Write({0x40}), ERROR_DEVICE_NOT_CONNECTED);
    DWORD errors = 0;
    EXPECT_TRUE(fast.Api().ClearCommError(fast.Handle(), errors, nullptr));
    EXPECT_EQ(errors, CE_IOE);
    EXPECT_EQ(TComTool(board->ComName(), 9600).OpenError, ERROR_FILE_NOT_FOUND);
}

// A wired board hears the tool's lines as on a serial device: the open raises DTR and RTS and
// holds it in reset, the DCB's DTR control and EscapeCommFunction switch the pins, the close
// drops both.
TEST_F(InProcessLine, CarriesTheToolsLinesToAWiredBoard)
{
    TSimOptions options;
    options.Wiring = TBoardWiring::DtrReset;
    StartBoard(options);
    EXPECT_FALSE(board->InReset());  // no tool yet: the flash's program runs
    {
        TComTool line(board->ComName(), 9600);
        ASSERT_TRUE(line.IsOpen());
        EXPECT_TRUE(board->InReset());
        DWORD status = 0;
        EXPECT_TRUE(line.Api().GetCommModemStatus(line.Handle(), status));
        // In reset the board hears nothing, so this byte is lost; the same byte is answered once
        // the reset is released below.
        line.Write({0x00});
        EXPECT_TRUE(line.Read(1, 200).empty());

        DCB dcb;
        ASSERT_TRUE(line.Api().GetCommState(line.Handle(), dcb));
        // Replaces only the two-bit DTR control field. RTS stays raised, so dropping DTR releases
        // the reset with the mode line up and the board starts its boot program instead of the
        // flash's program.
        dcb.Flags = (dcb.Flags & ~(3u << dcbflag::DtrControlShift)) | (DTR_CONTROL_DISABLE << dcbflag::DtrControlShift);
        ASSERT_TRUE(line.Api().SetCommState(line.Handle(), dcb));
        EXPECT_FALSE(board->InReset());
        EXPECT_EQ(board->BootStarts(), 1);
        line.Write({0x00});
        EXPECT_EQ(line.Read(1), Bytes{0x00});

        // The order matters: the mode line goes down first, then DTR puts the board in reset and
        // its drop releases it. With RTS already down at the release, the flash's program starts
        // and BootStarts stays at 1.
        for (const DWORD f : {CLRRTS, SETDTR, CLRDTR})
            ASSERT_TRUE(line.Api().EscapeCommFunction(line.Handle(), f));
        EXPECT_EQ(board->ProgramStarts(), 1);
        line.Write({0x00});
        EXPECT_TRUE(line.Read(1, 200).empty());
    }
    {
        // Opened and closed without a word: reset, then released with the mode line down.
        TComTool line(board->ComName(), 9600);
        EXPECT_TRUE(board->InReset());
    }
    EXPECT_FALSE(board->InReset());
    // One start came from the pin sequence and one from this last close. The first block's close
    // added none, because both lines were already down, and the program running before any tool
    // came is not counted.
    EXPECT_EQ(board->ProgramStarts(), 2);
    EXPECT_EQ(board->BootStarts(), 1);
}

// Paced at 125000 bit/s, 40 page frames sent back to back take 40 x 134 byte times on the line
// before the last answer can come, and waiting for it does not spin a core.
TEST_F(InProcessLine, PacingKeepsTheLineRate)
{
    TSimOptions options;
    options.Pace = true;
    StartBoard(options);
    TComTool line(board->ComName(), 9600);
    Bytes prepare(30, 0x00);
    line.Write(prepare);
    ASSERT_EQ(line.Read(1), Bytes{0x00});
    line.Write({0x55});
    ASSERT_EQ(line.Read(1), Bytes{0xE6});
    Bytes select{0x10, 0x04};
    select.insert(select.end(), kCode3069.begin(), kCode3069.end());
    for (const Bytes& frame : {WithChecksum(select), WithChecksum({0x11, 0x01, 0x00}), kRate125k24M}) {
        line.Write(frame);
        ASSERT_EQ(line.Read(1), Bytes{0x06});
    }
    // Only after the 0x06 to the rate frame has been read at 9600 may the tool change its own
    // rate; earlier, that answer would be garbled.
    ASSERT_TRUE(line.SetRate(125000));
    for (const std::uint8_t command : {0x06, 0x40, 0x43}) {
        line.Write({command});
        ASSERT_EQ(line.Read(1), Bytes{0x06});
    }

    constexpr int pages = 40;
    Bytes frames;
    for (int i = 0; i < pages; ++i) {
        // Page i starts at i * 128 and is filled with the byte i, so the forty pages cover 0x0000
        // up to 0x1400 without a gap or an overlap.
        const Bytes frame = PageFrame(static_cast<std::uint32_t>(i) * 128, Bytes(128, static_cast<std::uint8_t>(i)));
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    timespec cpuStart{}, cpuEnd{};
    // Process CPU time counts every thread. The board runs in this same process, so a busy wait on
    // either side of the line would show up here.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
    const auto start = Clock::now();
    // All frames go out before any answer is read. The time measured is then that of the line, not
    // of forty round trips between tool and board.
    line.Write(frames);
    ASSERT_EQ(line.Read(pages), Bytes(pages, 0x06));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
    const double cpu = static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9;
    // A byte takes 10 bit times, and the last answer adds one byte to the frames: (40 * 134 + 1) *
    // 10 / 125000 = 0.42888 s.
    const double expected = (pages * 134 + 1) * 10 / 125000.0;  // 0.429 s
    // Finishing early would mean that the pacing lets bytes through faster than the line could
    // carry them. The upper bound, about 0.64 s, leaves room for scheduling delays and still lies
    // within the one-second read timeout.
    EXPECT_GT(elapsed, expected * 0.98);
    EXPECT_LT(elapsed, expected * 1.5);
    EXPECT_LT(cpu, elapsed * 0.5);
}

// An S-record file of the bytes a * 7 + 3 over [from, to), 32 bytes a record.
QString ImageFile(const QTemporaryDir& dir, std::uint32_t from, std::uint32_t to)
{
    std::string text = "S00600004844521B\n";
    for (std::uint32_t a = from; a < to; a += 32) {
        Bytes data;
        // The end is clipped so that a range which is no multiple of 32 gets a shorter last
        // record. The values step by 7 and wrap at 256: address 0x100 gives 1795, stored as 0x03.
        // Neighbouring 128-byte pages differ by 0x80 at each offset, so swapping them would be
        // noticed.
        for (std::uint32_t b = a; b < std::min(a + 32, to); ++b)
            data.push_back(static_cast<std::uint8_t>(b * 7 + 3));
        // Type 3 records carry 32-bit addresses, and the S7 line added at the end is the
        // termination record that belongs to them.
        text += SRecordLine(3, a, data) + "\n";
    }
    return WriteFixture(dir, QStringLiteral("target.mot"), text + "S70500000000FA\n");
}

class InProcessWrite : public TSimWriteFixture {
protected:
    // Needs a board started beforehand. The call returns when the run has ended, so callers can
    // look at the writer's lines and at the state straight away.
    void Write(int row, int speedIndex, TVerifyMode verify, const QString& file)
    {
        state->ComSpeedIndex = speedIndex;
        state->VerifyMode = verify;
        writer->SetTargetModel(row);
        writer->Cpu_WriteFlashSeq(1, file);
    }
    // Holds for completed, failed and cut-off runs alike: whatever the outcome, the port has been
    // given up and the busy flag cleared.
    void ExpectCleanEnd() const
    {
        EXPECT_EQ(state->CommPort, nullptr);
        EXPECT_FALSE(state->Busy);
    }
};

// The row is given to both the board and the writer, so the two agree on the model. The speed
// index is a position in the writer's own list, not a rate.
struct TModelCase {
    int row;
    int speedIndex;
    TVerifyMode verify;
    bool pace;
};
// GoogleTest finds this by its name and argument type; without it a failing case would be printed
// as raw bytes.
void PrintTo(const TModelCase& c, std::ostream* os) { *os << "row " << c.row; }

class InProcessModels : public InProcessWrite, public ::testing::WithParamInterface<TModelCase> {};

TEST_P(InProcessModels, WriteAndCheckTheFlash)
{
    const TModelCase c = GetParam();
    TSimOptions options;
    options.ModelRow = c.row;
    options.Pace = c.pace;
    StartBoard(options);
    // The image starts on a page boundary but ends in the middle of the 128-byte page at 0x1300,
    // so the run also covers a page that is only partly filled.
    Write(c.row, c.speedIndex, c.verify, ImageFile(config, 0x100, 0x1340));

    EXPECT_TRUE(writer->LastRun().Completed) << ::testing::PrintToString(writer->Lines);
    ASSERT_FALSE(writer->Lines.isEmpty());
    EXPECT_TRUE(writer->Lines.contains(QStringLiteral("書き込み完了(target.mot)")));
    EXPECT_TRUE(writer->Lines.last().startsWith(QStringLiteral("ベリファイ完了("))) << writer->Lines.last().toStdString();
    // Ties the index to a real rate: the number shown for that item must be the one the board
    // ended up using.
    EXPECT_EQ(board->BitRate(), static_cast<std::uint32_t>(writer->SpeedItemText(c.speedIndex).toInt()));
    const Bytes flash = board->Flash();
    ASSERT_GE(flash.size(), 0x1340u);
    // Looks past both ends of the image. The bytes below 0x100 and from 0x1340 on, including the
    // rest of the last page, must still read as erased 0xFF.
    for (std::uint32_t a = 0; a < 0x1400; ++a)
        ASSERT_EQ(flash[a], a >= 0x100 && a < 0x1340 ? static_cast<std::uint8_t>(a * 7 + 3) : 0xFF) << a;
    ExpectCleanEnd();
}

// The rows together cover both verify modes and both a paced and an unpaced line. The generated
// suffix must be unique and made of letters and digits, hence Row0, Row1 and Row2.
INSTANTIATE_TEST_SUITE_P(Rows, InProcessModels,
                         ::testing::Values(TModelCase{0, 7, TVerifyMode::Sum, false}, TModelCase{1, 9, TVerifyMode::Read, true},
                                           TModelCase{2, 3, TVerifyMode::Sum, true}),
                         [](const auto& p) { return "Row" + std::to_string(p.param.row); });

// The function changes otherwise default options before the board starts. The last line is
// compared in full, so a change to the writer's wording must be repeated here.
struct TFaultCase {
    const char* name;
    std::function<void(TSimOptions&)> apply;
    const char16_t* lastLine;
};
void PrintTo(const TFaultCase& c, std::ostream* os) { *os << c.name; }

class InProcessFaults : public InProcessWrite, public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(InProcessFaults, EndWithTheirLine)
{
    const TFaultCase& c = GetParam();
    TSimOptions options;
    c.apply(options);
    StartBoard(options);
    // The image covers the pages 0x100, 0x180, 0x200 and 0x280. The page error set for 0x200
    // therefore strikes in the middle of the run, after two good pages.
    Write(0, 7, TVerifyMode::Sum, ImageFile(config, 0x100, 0x300));
    EXPECT_FALSE(writer->LastRun().Completed);
    ASSERT_FALSE(writer->Lines.isEmpty());
    EXPECT_EQ(writer->Lines.last(), QString::fromUtf16(c.lastLine)) << ::testing::PrintToString(writer->Lines);
    ExpectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(Faults, InProcessFaults,
                         ::testing::Values(
                             // Answers at twice the rate never read as the matching 0x00.
                             TFaultCase{"WrongRate", [](TSimOptions& o) { o.WrongRatePct = 100; }, u"ビットレート合わせ込み失敗"},
                             TFaultCase{"PageError", [](TSimOptions& o) { o.Faults.PageErrors[0x200] = 0x53; },
                                        u"書き込み失敗[00000200] - 書き込みエラー"}),
                         [](const auto& p) { return std::string(p.param.name); });

struct THangUpCase {
    const char* name;
    std::function<void(TSimOptions&)> apply;
    // Pulls the line when it returns true; the board may also hang up on its own.
    std::function<bool(const TSimBoard&)> pull;
};
void PrintTo(const THangUpCase& c, std::ostream* os) { *os << c.name; }

class InProcessHangUp : public InProcessWrite, public ::testing::WithParamInterface<THangUpCase> {};

TEST_P(InProcessHangUp, EndsWithinASecondWithTheDisconnectionLine)
{
    const THangUpCase& c = GetParam();
    TSimOptions options;
    options.Pace = true;
    c.apply(options);
    StartBoard(options);
    // Shared by both threads while they run, so it is atomic. The plain pulledAt needs no such
    // care: the watcher writes it before ending, and it is read only after the join.
    std::atomic<bool> ended{false};
    Clock::time_point pulledAt{};
    // The write blocks the test's own thread, so the line has to be pulled from another one. It
    // polls each millisecond and notes the time for both kinds of hang-up, its own and the
    // board's.
    std::thread watcher([&] {
        while (!ended) {
            if (!board->HungUp() && c.pull(*board))
                board->HangUp();
            if (board->HungUp()) {
                pulledAt = Clock::now();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Write(0, 7, TVerifyMode::Sum, ImageFile(config, 0, 0x1000));
    const Clock::time_point endedAt = Clock::now();
    // Must be set before the join: if the line was never pulled, nothing else would end the
    // watcher's loop.
    ended = true;
    watcher.join();

    // A time still at its default means the write ended before any hang-up, and then the limit
    // below would say nothing.
    ASSERT_NE(pulledAt, Clock::time_point{}) << ::testing::PrintToString(writer->Lines);
    EXPECT_LT(endedAt - pulledAt, std::chrono::milliseconds(1000));
    ASSERT_FALSE(writer->Lines.isEmpty());
    EXPECT_EQ(writer->Lines.last(), QStringLiteral("通信ポートが切断されました(%1)").arg(state->ComPortName));
    // The disconnection has to be recognised as such; a line about a timeout would show that the
    // writer had merely waited for an answer in vain.
    EXPECT_TRUE(writer->Lines.filter(QStringLiteral("タイムアウト")).isEmpty()) << ::testing::PrintToString(writer->Lines);
    ExpectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(Lines, InProcessHangUp,
                         ::testing::Values(
                             THangUpCase{"DuringTheInquiries", [](TSimOptions& o) { o.Faults.Silent.insert(0x21); },
                                         [](const TSimBoard& b) {
                                             for (const TBootEvent& e : b.Events()) {
                                                 // Pulls the line once the board has logged the
                                                 // command 0x10. In this case the board is also set
                                                 // to stay silent on 0x21.
                                                 if (e.Command == 0x10)
                                                     return true;
                                             }
                                             return false;
                                         }},
                             THangUpCase{"DuringProgramming", [](TSimOptions& o) { o.HangupAfterPages = 3; },
                                         [](const TSimBoard&) { return false; }}),
                         [](const auto& p) { return std::string(p.param.name); });

// A wired board after a write through the engine with the after-sequence runs what was written.
// A host that opens the port (raising DTR and RTS: a reset) and drops both lines releases it
// in user mode again; at 9600 bit/s it gets only garbage, at the program's 38400 the lines
// with the sum the engine reported, and its echo. After Stop the line gives nothing more.
TEST_F(InProcessWrite, AWiredBoardRunsTheWrittenProgram)
{
    TSimOptions options;
    options.Wiring = TBoardWiring::DtrReset;
    StartBoard(options);
    // The sequences must match the board's wiring. Opening the port holds this board in reset, so
    // the first one has to release it into boot mode, and the second has to restart it in user
    // mode.
    writer->Before = WiringSequences(TWiring::DtrReset).Before;
    writer->After = WiringSequences(TWiring::DtrReset).After;
    Write(0, 7, TVerifyMode::Sum, ImageFile(config, 0x100, 0x1340));
    ASSERT_TRUE(writer->LastRun().Completed) << ::testing::PrintToString(writer->Lines);
    // Captures the sum the engine reported, which is later compared with the sum the running
    // program prints for the same flash.
    const QRegularExpressionMatch verified =
        QRegularExpression(QStringLiteral("^ベリファイ完了\\(サム ([0-9A-F]{8})\\)$")).match(writer->Lines.last());
    ASSERT_TRUE(verified.hasMatch()) << writer->Lines.last().toStdString();
    EXPECT_EQ(board->ProgramStarts(), 1);

    TComTool host(board->ComName(), 9600);
    ASSERT_TRUE(host.IsOpen());
    EXPECT_TRUE(board->InReset());
    // Sets the rate and drops both lines in one call: with fBinary as the only flag, the DTR and
    // RTS control fields are zero, which means disabled. The second use finds the lines already
    // down, so it changes the rate without restarting the program.
    auto linesDown = [&](DWORD rate) {
        DCB dcb;
        dcb.Flags = 0;
        return host.Api().GetCommState(host.Handle(), dcb)
               && (dcb.BaudRate = rate, dcb.Flags = dcbflag::fBinary, host.Api().SetCommState(host.Handle(), dcb));
    };
    auto text = [](const Bytes& bytes) { return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())); };
    ASSERT_TRUE(linesDown(9600));
    EXPECT_EQ(board->ProgramStarts(), 2);
    // Asks for far more bytes than can come, so the read runs its full 1.3 s and gathers whatever
    // the program prints in that time.
    const QString garbled = text(host.Read(4096, 1300));
    EXPECT_FALSE(garbled.isEmpty());
    EXPECT_FALSE(garbled.contains(QStringLiteral("program"))) << garbled.toStdString();

    ASSERT_TRUE(linesDown(38400));
    const QString printed = text(host.Read(4096, 1300));
    const QRegularExpressionMatch line =
        QRegularExpression(QStringLiteral("program running: flash sum ([0-9A-F]{8}), line (\\d+)\r\n")).match(printed);
    ASSERT_TRUE(line.hasMatch()) << printed.toStdString();
    EXPECT_EQ(line.captured(1), verified.captured(1));
    EXPECT_GE(line.captured(2).toInt(), 2);  // the program counts from its start, lines to 9600 included
    host.Write({'p', 'i', 'n', 'g'});
    EXPECT_TRUE(text(host.Read(4096, 700)).contains(QStringLiteral("ping")));
    EXPECT_EQ(board->ProgramStarts(), 2);

    board->Stop();
    EXPECT_TRUE(host.Read(4096, 700).empty());
    EXPECT_EQ(host.LastReadError, ERROR_DEVICE_NOT_CONNECTED);
}

// Several boards where a child process cannot open the parent's line: each child simulates its
// own board, with the faults only where --fault-board puts them, and leaves no COM name behind.
TEST_F(InProcessWrite, SeveralBoardsEachSimulatedByItsChild)
{
    QProcess cli;
    cli.start(QStringLiteral(PELWIN_CLI_INPROCESS),
              {QStringLiteral("write"), QStringLiteral("--simulate"), QStringLiteral("3"), QStringLiteral("--fault-board"),
               QStringLiteral("2"), QStringLiteral("--fault-page-error"), QStringLiteral("0x000400:0x53"),
               QStringLiteral("--pace"), QStringLiteral("--speed"), QStringLiteral("250000"), QStringLiteral("--json"),
               QStringLiteral(PELWIN_DEMO)});
    ASSERT_TRUE(cli.waitForFinished(60000));
    // One failed board is enough for exit code 1, even though the other two complete.
    EXPECT_EQ(cli.exitCode(), 1) << cli.readAllStandardError().toStdString();
    std::map<QString, QJsonObject> results;
    for (const QByteArray& line : cli.readAllStandardOutput().split('\n')) {
        // Lines that are not JSON, such as the empty piece after the last newline, yield an empty
        // object and drop out here. Keying by port makes the order in which the children finish
        // irrelevant.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QStringLiteral("result")))
            results[object.value(QStringLiteral("port")).toString()] = object;
    }
    ASSERT_EQ(results.size(), 3u);
    for (int k = 1; k <= 3; ++k) {
        const QJsonObject& r = results[QStringLiteral("sim%1").arg(k)];
        const QString last = r.value(QStringLiteral("last")).toString();
        if (k == 2) {
            EXPECT_EQ(r.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
            EXPECT_EQ(last, QStringLiteral("書き込み失敗[00000400] - 書き込みエラー"));
        } else {
            EXPECT_EQ(r.value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
            EXPECT_TRUE(last.startsWith(QStringLiteral("ベリファイ完了(サム "))) << last.toStdString();
        }
        // Checked for the failed board too: its fault comes at a page, after the change of rate.
        EXPECT_EQ(r.value(QStringLiteral("bitrate")).toInt(), 250000);
    }
    // The System filter is needed because Qt lists a symbolic link whose target is gone only with
    // it; a leftover link would otherwise go unnoticed.
    EXPECT_TRUE(QDir(config.filePath(QStringLiteral("Quarn/Pelwin/ports"))).entryList(QDir::System | QDir::Files).isEmpty());
}

} // namespace
