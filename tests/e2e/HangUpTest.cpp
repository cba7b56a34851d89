// An adapter pulled out during a write: the write ends within a second with the disconnection
// line, the port released and nothing left behind.

#include "tests/support/SimWriteFixture.h"
#include "tests/support/SRecordText.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int CountEntries(const char* folder)
{
    return static_cast<int>(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

bool HasEvent(const TSimBoard& board, std::uint8_t command, std::optional<std::uint32_t> address = std::nullopt)
{
    for (const TBootEvent& e : board.Events()) {
        if (e.Command == command && (!address || e.Address == *address))
            return true;
    }
    return false;
}

struct THangUpCase {
    const char* name;
    std::function<void(TSimOptions&)> apply;
    // Pulls the line when it returns true, given the time since the write started; the board
    // may also hang up on its own (--fault-hangup-after-pages).
    std::function<bool(const TSimBoard&, Clock::duration)> pull;
};

void PrintTo(const THangUpCase& c, std::ostream* os) { *os << c.name; }

class HangUp : public TSimWriteFixture, public ::testing::WithParamInterface<THangUpCase> {};

TEST_P(HangUp, EndsWithinASecondWithTheDisconnectionLine)
{
    const THangUpCase& c = GetParam();
    std::vector<std::uint8_t> data(0x1000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::string text = "S00600004844521B\n";
    for (std::uint32_t a = 0; a < data.size(); a += 32)
        text += SRecordLine(3, a, std::vector<std::uint8_t>(data.begin() + a, data.begin() + a + 32)) + "\n";
    const QString file = WriteFixture(config, QStringLiteral("target.mot"), text + "S70500000000FA\n");

    const int fdsBefore = CountEntries("/proc/self/fd");
    const int threadsBefore = CountEntries("/proc/self/task");
    TSimOptions options;
    options.ModelRow = 0;
    c.apply(options);
    StartBoard(options);
    state->ComSpeedIndex = 7;  // 125000 bit/s
    writer->SetTargetModel(0);

    std::atomic<bool> ended{false};
    Clock::time_point pulledAt{};
    std::thread watcher([&] {
        const Clock::time_point start = Clock::now();
        while (!ended) {
            if (!board->HungUp() && c.pull(*board, Clock::now() - start))
                board->HangUp();
            if (board->HungUp()) {
                pulledAt = Clock::now();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    writer->Cpu_WriteFlashSeq(1, file);
    const Clock::time_point endedAt = Clock::now();
    ended = true;
    watcher.join();

    ASSERT_NE(pulledAt, Clock::time_point{}) << ::testing::PrintToString(writer->Lines);
    EXPECT_LT(endedAt - pulledAt, std::chrono::milliseconds(1000));
    ASSERT_FALSE(writer->Lines.isEmpty());
    EXPECT_EQ(writer->Lines.last(), QStringLiteral("通信ポートが切断されました(%1)").arg(board->ComName()));
    EXPECT_TRUE(writer->Lines.filter(QStringLiteral("タイムアウト")).isEmpty()) << ::testing::PrintToString(writer->Lines);
    EXPECT_EQ(state->CommPort, nullptr);
    EXPECT_FALSE(state->Busy);

    board->Stop();
#ifndef _WIN32
    // What the process holds, as Linux shows it (under Wine these folders are the emulator's).
    EXPECT_EQ(CountEntries("/proc/self/task"), threadsBefore);
    EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore);
#else
    (void)threadsBefore;
    (void)fdsBefore;
#endif
}

const THangUpCase kHangUps[] = {
    {"DuringMatching", [](TSimOptions& o) { o.Faults.Silent.insert(0x00); },
     [](const TSimBoard&, Clock::duration t) { return t > std::chrono::milliseconds(500); }},
    {"DuringTheInquiries", [](TSimOptions& o) { o.Faults.Silent.insert(0x21); },
     [](const TSimBoard& board, Clock::duration) { return HasEvent(board, 0x10); }},
    {"DuringProgramming", [](TSimOptions& o) { o.HangupAfterPages = 3; },
     [](const TSimBoard&, Clock::duration) { return false; }},
    // Pulled once the end frame is acknowledged, while the tool waits for the sum check's answer.
    {"DuringTheCheck", [](TSimOptions& o) { o.Faults.Silent.insert(0x4B); },
     [](const TSimBoard& board, Clock::duration) { return HasEvent(board, 0x50, 0xFFFFFFFFu); }},
};

INSTANTIATE_TEST_SUITE_P(Lines, HangUp, ::testing::ValuesIn(kHangUps),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
