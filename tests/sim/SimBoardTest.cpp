#include "ToolLine.h"

#include "sim/SimBoard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
const Bytes kRate125k24M{0x3F, 0x07, 0x04, 0xE2, 0x09, 0x60, 0x02, 0x01, 0x01, 0x67};
const Bytes kEndFrame{0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4};
const Bytes kCode3069{'F', '3', '6', '9'};

TEST(SimBoard, HearsTheConfirmationOnlyAtTheNewRateAndProgramsPages)
{
    TSimBoard board({});
    QString error;
    ASSERT_TRUE(board.Start(&error)) << error.toStdString();
    TToolLine line(board.DevicePath(), 9600);
    ASSERT_TRUE(line.IsOpen());

    line.Write(Bytes(30, 0x00));
    EXPECT_EQ(line.Read(1), Bytes{0x00});
    EXPECT_TRUE(line.Read(1, 200).empty());  // silent after its one 0x00
    line.Write({0x55});
    EXPECT_EQ(line.Read(1), Bytes{0xE6});
    line.Write(WithChecksum({0x10, 0x04, 'F', '3', '6', '9'}));
    EXPECT_EQ(line.Read(1), Bytes{0x06});
    line.Write(WithChecksum({0x11, 0x01, 0x00}));
    EXPECT_EQ(line.Read(1), Bytes{0x06});
    line.Write(kRate125k24M);
    EXPECT_EQ(line.Read(1), Bytes{0x06});
    EXPECT_EQ(board.BitRate(), 125000u);

    line.Write({0x06});  // still at 9600: the board's UART cannot make it out
    EXPECT_TRUE(line.Read(1, 300).empty());

    // The tool closes its port and opens it again at the new rate; the line does not hang up.
    TToolLine fast(board.DevicePath(), 125000);
    ASSERT_TRUE(fast.IsOpen());
    fast.Write({0x06});
    EXPECT_EQ(fast.Read(1), Bytes{0x06});
    fast.Write({0x40});
    EXPECT_EQ(fast.Read(1), Bytes{0x06});
    fast.Write({0x43});
    EXPECT_EQ(fast.Read(1), Bytes{0x06});
    fast.Write(PageFrame(0x000080, Bytes(128, 0x3C)));
    EXPECT_EQ(fast.Read(1), Bytes{0x06});
    EXPECT_FALSE(board.Finished());
    fast.Write(kEndFrame);
    EXPECT_EQ(fast.Read(1), Bytes{0x06});
    ASSERT_TRUE(board.WaitFinished(1000));
    EXPECT_TRUE(board.WriteCompleted());
    const Bytes flash = board.Flash();
    EXPECT_EQ(flash[0x7F], 0xFF);
    EXPECT_EQ(flash[0x80], 0x3C);
    EXPECT_EQ(flash[0xFF], 0x3C);
    EXPECT_EQ(flash[0x100], 0xFF);
    board.Stop();
    board.Stop();
}

TEST(SimBoard, AnswersAtAWrongRateArriveGarbled)
{
    TSimOptions options;
    options.WrongRatePct = 100;
    TSimBoard board(options);
    ASSERT_TRUE(board.Start());
    TToolLine line(board.DevicePath(), 9600);
    line.Write(Bytes(30, 0x00));
    const Bytes seen = line.Read(1, 300);
    EXPECT_NE(seen, Bytes{0x00});  // a 0x00 sent at twice the rate reads as 0x80 or not at all
}

// Paced at 125000 bit/s, 40 page frames of 134 bytes sent back to back take 40 x 134 byte times
// on the line before the last answer can come; the board keeps that time (the schedule is
// absolute, so wake-up delays do not add up) without spinning a core.
TEST(SimBoard, PacingKeepsTheLineRate)
{
    TSimOptions options;
    options.Pace = true;
    TSimBoard board(options);
    ASSERT_TRUE(board.Start());
    TToolLine line(board.DevicePath(), 9600);
    ASSERT_TRUE(line.Prepare(kCode3069, 0x00, kRate125k24M, 125000));

    constexpr int pages = 40;
    Bytes frames;
    for (int i = 0; i < pages; ++i) {
        const Bytes frame = PageFrame(static_cast<std::uint32_t>(i) * 128, Bytes(128, static_cast<std::uint8_t>(i)));
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    timespec cpuStart{}, cpuEnd{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
    const auto start = std::chrono::steady_clock::now();
    line.Write(frames);
    ASSERT_EQ(line.Read(pages), Bytes(pages, 0x06));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
    const double cpu = static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9;
    const double expected = (pages * 134 + 1) * 10 / 125000.0;  // 0.429 s
    // The lower bound is the pacing; the upper ones leave room for a loaded or sanitized run,
    // and still catch per-byte sleeps that drift or a board that spins a core.
    EXPECT_GT(elapsed, expected * 0.98);
    EXPECT_LT(elapsed, expected * 1.5);
    EXPECT_LT(cpu, elapsed * 0.5);
    std::printf("paced: %.1f ms for %.1f ms of line time, %.1f ms CPU\n", elapsed * 1000, expected * 1000, cpu * 1000);
}

TEST(SimBoard, ProgrammingTimeDelaysTheAnswer)
{
    TSimOptions options;
    options.PageTimeUs = 100000;
    TSimBoard board(options);
    ASSERT_TRUE(board.Start());
    TToolLine line(board.DevicePath(), 9600);
    ASSERT_TRUE(line.Prepare(kCode3069, 0x00, kRate125k24M, 125000));
    const auto start = std::chrono::steady_clock::now();
    line.Write(PageFrame(0, Bytes(128, 0)));
    ASSERT_EQ(line.Read(1), Bytes{0x06});
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(elapsed, 0.095);
    EXPECT_LT(elapsed, 0.5);
}

TEST(SimBoard, Generation1ProgramIsKept)
{
    TSimOptions options;
    options.Device = QStringLiteral("CPU3048");
    TSimBoard board(options);
    ASSERT_TRUE(board.Start());
    TToolLine line(board.DevicePath(), 9600);
    line.Write(Bytes(30, 0x00));
    ASSERT_EQ(line.Read(1), Bytes{0x00});
    line.Write({0x55});
    ASSERT_EQ(line.Read(1), Bytes{0xAA});
    line.Write({0x00, 0x02});
    EXPECT_EQ(line.Read(2), (Bytes{0x00, 0x02}));
    line.Write({0xDE});
    EXPECT_EQ(line.Read(1), Bytes{0xDE});
    line.Write({0xAD});
    EXPECT_EQ(line.Read(1), Bytes{0xAD});
    ASSERT_TRUE(board.WaitFinished(1000));
    EXPECT_TRUE(board.WriteCompleted());
    EXPECT_EQ(board.ReceivedProgram(), (Bytes{0xDE, 0xAD}));
}

} // namespace

namespace {

// After its matching answer the babbling board keeps the line busy for the time asked, at the
// line rate (about 96 bytes in 100 ms at 9600 bit/s), then falls silent.
TEST(SimBoard, BabbleLastsTheTimeAsked)
{
    TSimOptions options;
    options.BabbleMs = 100;
    TSimBoard board(options);
    ASSERT_TRUE(board.Start());
    TToolLine line(board.DevicePath(), 9600);
    const auto start = std::chrono::steady_clock::now();
    line.Write(Bytes(30, 0x00));
    // The first byte may be slow on a loaded machine; the babble after it must not pause.
    Bytes got = line.Read(1);
    const Bytes babble = line.Read(1000, 150);
    got.insert(got.end(), babble.begin(), babble.end());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 0x00);
    EXPECT_NEAR(static_cast<double>(got.size()), 97.0, 3.0);
    EXPECT_GT(elapsed, 0.1 + 0.15);  // the babble, then the quiet time of Read
}

} // namespace

namespace {

// On a pseudo-terminal, which carries no DTR and RTS, --run-after-write starts the written
// program once the tool is quiet after the end frame: the sum check and status inquiry that
// follow the end frame are the boot program's, then the program prints its sum at 38400 bit/s
// to the tool that switched its line in place, and echoes.
TEST(SimBoard, RunAfterWriteStartsTheProgramOnceTheToolIsQuiet)
{
    TSimOptions options;
    options.RunAfterWrite = true;
    TSimBoard board(options);
    ASSERT_TRUE(board.Start());
    TToolLine line(board.DevicePath(), 9600);
    ASSERT_TRUE(line.Prepare(kCode3069, 0x00, kRate125k24M, 125000));
    Bytes data(128);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 3);
    line.Write(PageFrame(0x000080, data));
    ASSERT_EQ(line.Read(1), Bytes{0x06});
    line.Write(kEndFrame);
    ASSERT_EQ(line.Read(1), Bytes{0x06});
    line.Write({0x4B});
    const Bytes sum = line.Read(7);
    ASSERT_EQ(sum.size(), 7u);
    ASSERT_EQ(sum[0], 0x5B);
    // Each command starts the quiet time afresh: half the quiet time apart, they go on being
    // answered past it.
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        line.Write({0x4F});
        EXPECT_EQ(line.Read(5), (Bytes{0x5F, 0x02, 0x3F, 0x00, 0x60}));
    }
    EXPECT_EQ(board.ProgramStarts(), 0);

    ASSERT_TRUE(line.SetRate(38400));
    const std::string printed = [&] {
        const Bytes bytes = line.Read(90, 2000);
        return std::string(bytes.begin(), bytes.end());
    }();
    char expected[128];
    std::snprintf(expected, sizeof expected, "program running: flash sum %02X%02X%02X%02X, line 1\r\n"
                                             "program running: flash sum %02X%02X%02X%02X, line 2\r\n",
                  sum[2], sum[3], sum[4], sum[5], sum[2], sum[3], sum[4], sum[5]);
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(board.ProgramStarts(), 1);
    line.Write({0x4B});
    EXPECT_EQ(line.Read(1), Bytes{0x4B});  // its echo, not the boot program's answer
    board.Stop();
}

} // namespace

