// The board as it is wired and as its line treats it: the reset and mode pins on DTR and RTS,
// and bit errors in the page data it hears. Pure: the board's end of the line, driven with
// explicit times.

#include "BootBytes.h"

#include "sim/BoardLink.h"
#include "sim/BoardPins.h"
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = TBoardLink::Clock;
using namespace std::chrono_literals;
const Bytes kEndFrame{0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4};

std::string SumLine(std::uint32_t sum, int line)
{
    char text[64];
    std::snprintf(text, sizeof text, "program running: flash sum %08X, line %d\r\n", static_cast<unsigned>(sum), line);
    return text;
}

struct TPinStep {
    bool Dtr, Rts;
    TChipRun Run;  // what the chip does after the step
};

struct TPinCase {
    const char* Name;
    TBoardWiring Wiring;
    std::vector<TPinStep> Steps;
};

TEST(BoardPins, ResetHoldsTheChipAndItsReleaseReadsTheModePin)
{
    using enum TChipRun;
    const TPinCase cases[] = {
        // The tool's own sequences: the port opens (both raised), before, after, the port closes.
        {"DtrResetBeforeAndAfter", TBoardWiring::DtrReset,
         {{1, 1, Reset}, {1, 1, Reset}, {0, 1, Boot}, {0, 0, Boot}, {1, 0, Reset}, {0, 0, Program}, {0, 0, Program}}},
        {"RtsResetBeforeAndAfter", TBoardWiring::RtsReset,
         {{1, 1, Reset}, {1, 0, Boot}, {0, 0, Boot}, {0, 1, Reset}, {0, 0, Program}}},
        // A mode line that changes while the chip runs does nothing; the next reset reads it.
        {"DtrResetModeChangeWaitsForAReset", TBoardWiring::DtrReset,
         {{0, 1, Program}, {1, 1, Reset}, {1, 0, Reset}, {0, 0, Program}, {0, 1, Program}, {1, 1, Reset}, {0, 1, Boot}}},
        {"NoneIgnoresTheLines", TBoardWiring::None, {{1, 1, Boot}, {0, 1, Boot}, {1, 0, Boot}, {0, 0, Boot}}},
    };
    for (const TPinCase& c : cases) {
        TBoardPins pins(c.Wiring, Program);
        EXPECT_EQ(pins.Run(), c.Wiring == TBoardWiring::None ? Boot : Program) << c.Name;
        for (std::size_t i = 0; i < c.Steps.size(); ++i) {
            const TPinStep& step = c.Steps[i];
            const TChipRun before = pins.Run();
            const std::optional<TChipRun> changed = pins.SetLines(step.Dtr, step.Rts);
            EXPECT_EQ(pins.Run(), step.Run) << c.Name << " step " << i;
            EXPECT_EQ(changed, before == step.Run ? std::nullopt : std::optional(step.Run)) << c.Name << " step " << i;
            EXPECT_EQ(pins.Dtr(), step.Dtr);
            EXPECT_EQ(pins.Rts(), step.Rts);
        }
    }
}

// Pages sent to a noisy line; each refused page is sent again when `resend`. The answers in
// order, and the image written.
struct TNoisyRun {
    std::vector<Bytes> Answers;
    Bytes Image;
    int Refusals = 0;
};

class WiredLink : public ::testing::Test {
protected:
    void Make(TSimOptions options)
    {
        options.ModelRow = 0;
        ASSERT_TRUE(MakeBootDevice(options, device, nullptr));
        link.emplace(device, options);
    }
    // The tool's bytes on an unpaced line (at 9600 bit/s unless said); the board's answer,
    // taken off it.
    Bytes Exchange(const Bytes& bytes, std::uint32_t rate = 9600, Clock::time_point at = Clock::now())
    {
        link->FromTool(bytes, at, rate);
        return TakeAll();
    }
    Bytes TakeAll()
    {
        Bytes answer;
        for (const auto& b : link->ToTool)
            answer.push_back(b.Byte);
        link->ToTool.clear();
        return answer;
    }
    // What the board printed by `at` for a tool at `rate`, as text.
    std::string PrintedBy(Clock::time_point at, std::uint32_t rate)
    {
        link->Advance(at, rate);
        const Bytes bytes = TakeAll();
        return {bytes.begin(), bytes.end()};
    }
    // The answer to the sum check H'4B: the board's total of its user MAT.
    std::uint32_t SumCheck(Clock::time_point at)
    {
        const Bytes answer = Exchange({0x4B}, 9600, at);
        EXPECT_EQ(answer.size(), 7u);
        if (answer.size() != 7 || answer[0] != 0x5B)
            return 0;
        return std::uint32_t{answer[2]} << 24 | std::uint32_t{answer[3]} << 16 | std::uint32_t{answer[4]} << 8 | answer[5];
    }
    // Matching to the programming state, with the line staying at 9600 bit/s.
    void ToProgramming(Clock::time_point at = Clock::now())
    {
        ASSERT_EQ(Exchange({0x00}, 9600, at), Bytes{0x00});
        ASSERT_EQ(Exchange({0x55}, 9600, at), Bytes{0xE6});
        ASSERT_EQ(Exchange(WithChecksum({0x10, 0x04, 'F', '3', '6', '9'}), 9600, at), Bytes{0x06});
        ASSERT_EQ(Exchange(WithChecksum({0x11, 0x01, 0x00}), 9600, at), Bytes{0x06});
        ASSERT_EQ(Exchange(WithChecksum({0x3F, 0x07, 0x00, 0x60, 0x09, 0x60, 0x02, 0x01, 0x01}), 9600, at), Bytes{0x06});
        ASSERT_EQ(Exchange({0x06}, 9600, at), Bytes{0x06});
        ASSERT_EQ(Exchange({0x40, 0x43}, 9600, at), (Bytes{0x06, 0x06}));
    }

    TNoisyRun WritePages(double rate, std::uint32_t seed, bool resend)
    {
        TSimOptions options;
        options.LineNoise = rate;
        options.NoiseSeed = seed;
        Make(options);
        ToProgramming();
        TNoisyRun run;
        for (std::uint32_t page = 0; page < 32; ++page) {
            Bytes data(128);
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<std::uint8_t>(page * 37 + i * 11);
            run.Image.insert(run.Image.end(), data.begin(), data.end());
            for (int attempt = 0; attempt < 40; ++attempt) {
                const Bytes answer = Exchange(PageFrame(page * 128, data));
                run.Answers.push_back(answer);
                if (answer != Bytes{0xD0, 0x11})
                    break;
                ++run.Refusals;
                if (!resend)
                    break;
            }
        }
        return run;
    }

    TBootDevice device;
    std::optional<TBoardLink> link;
};

TEST_F(WiredLink, ResetSilencesTheBoardAndEndsItsSessionButNotItsFlash)
{
    TSimOptions options;
    options.Wiring = TBoardWiring::DtrReset;
    Make(options);
    EXPECT_EQ(link->Run(), TChipRun::Program);  // nobody drives the lines yet

    link->SetLines(true, true, Clock::now());  // the port opens
    EXPECT_TRUE(Exchange({0x00, 0x00}).empty());
    link->SetLines(false, true, Clock::now());
    EXPECT_EQ(link->BootStarts(), 1);
    ToProgramming();
    ASSERT_EQ(Exchange(PageFrame(0x100, Bytes(128, 0x3C))), Bytes{0x06});

    // A reset pulse into boot mode: matching again at 9600 bit/s (a board that kept its session
    // would answer 0x80 0x00), the page still in the flash.
    link->SetLines(true, true, Clock::now());
    EXPECT_EQ(link->Run(), TChipRun::Reset);
    link->SetLines(false, true, Clock::now());
    EXPECT_EQ(link->BootStarts(), 2);
    EXPECT_TRUE(link->Target.Matching());
    EXPECT_EQ(link->Target.BitRate(), 9600u);
    EXPECT_EQ(Exchange({0x00}), Bytes{0x00});
    EXPECT_EQ(link->Target.Flash()[0x100], 0x3C);

    // The tool's after-sequence: mode off, reset pulse, the flash's program runs and does not
    // answer the boot protocol: at its own rate it echoes what it hears.
    link->SetLines(true, false, Clock::now());
    link->SetLines(false, false, Clock::now());
    EXPECT_EQ(link->Run(), TChipRun::Program);
    EXPECT_EQ(link->ProgramStarts(), 1);
    EXPECT_EQ(Exchange({0x00, 0x55}, kDefaultAppRate), (Bytes{0x00, 0x55}));
    EXPECT_EQ(link->BootStarts(), 2);
}

// On a paced line a change counts at its time: an answer that had not crossed the line when the
// reset came never arrives, and bytes sent into the reset are lost even when it is released
// before they have crossed.
TEST_F(WiredLink, ChangesCountAtTheirTimeOnThePacedLine)
{
    TSimOptions options;
    options.Wiring = TBoardWiring::RtsReset;
    options.Pace = true;
    Make(options);
    const Clock::time_point t0 = Clock::now();
    link->SetLines(true, true, t0);
    link->SetLines(true, false, t0);
    link->FromTool(Bytes{0x00}, t0, 9600);
    ASSERT_EQ(link->ToTool.size(), 1u);
    EXPECT_GT(link->ToTool.front().Due, t0 + 2ms);  // a byte in and a byte out, 1.04 ms each
    link->SetLines(true, true, t0 + 1500us);
    EXPECT_TRUE(link->ToTool.empty());

    const Clock::time_point t1 = t0 + 10ms;
    link->FromTool(Bytes{0x00}, t1, 9600);
    link->SetLines(true, false, t1 + 500us);  // released while the byte is on its way
    EXPECT_TRUE(link->ToTool.empty());
    EXPECT_TRUE(link->Target.Matching());
    link->FromTool(Bytes{0x00}, t1 + 5ms, 9600);
    ASSERT_EQ(link->ToTool.size(), 1u);
    EXPECT_EQ(link->ToTool.front().Byte, 0x00);
}

TEST_F(WiredLink, LineNoiseIsTheSameForASeedAndOnlyCostsChecksumRefusals)
{
    const TNoisyRun first = WritePages(5e-4, 7, false);
    const TNoisyRun again = WritePages(5e-4, 7, false);
    const TNoisyRun other = WritePages(5e-4, 8, false);
    EXPECT_EQ(first.Answers, again.Answers);
    EXPECT_NE(first.Answers, other.Answers);
    // About 40 % of the frames meet a bit error at this rate.
    EXPECT_GT(first.Refusals, 3);
    EXPECT_LT(first.Refusals, 29);
    for (const Bytes& answer : first.Answers)
        EXPECT_TRUE(answer == Bytes{0x06} || answer == (Bytes{0xD0, 0x11}));
    // A clean line damages nothing.
    EXPECT_EQ(WritePages(0, 7, false).Refusals, 0);
}

TEST_F(WiredLink, PagesSentAgainAfterRefusalsEndByteExact)
{
    const TNoisyRun run = WritePages(5e-4, 2217, true);
    EXPECT_GT(run.Refusals, 3);
    EXPECT_FALSE(link->Target.Finished());  // refusals for damage do not end the write
    EXPECT_EQ(Exchange({0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4}), Bytes{0x06});
    EXPECT_TRUE(link->Target.Completed());
    const Bytes& flash = link->Target.Flash();
    EXPECT_TRUE(std::equal(run.Image.begin(), run.Image.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(run.Image.size()), flash.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

// Released from reset in user mode, the chip runs what was written: at its own rate a line
// every half second naming the sum its boot program's check reported, and an echo; garbled for
// a tool at another rate, another text under the fault, nothing at all from a blank flash.
struct TProgramCase {
    const char* Name;
    std::uint32_t AppRate;
    std::uint32_t ToolRate;
    const char* FaultText;  // nullptr: none
    bool Written;           // a page was programmed before the end frame
};

TEST_F(WiredLink, WrittenProgramPrintsItsSumAtItsRateAndEchoes)
{
    const TProgramCase cases[] = {
        {"SameRate", kDefaultAppRate, 38400, nullptr, true},
        {"OwnRate", 115200, 115200, nullptr, true},
        {"ToolAtAnotherRate", kDefaultAppRate, 9600, nullptr, true},
        {"FaultText", kDefaultAppRate, 38400, "BOOT FAILED", true},
        {"BlankFlash", kDefaultAppRate, 38400, nullptr, false},
    };
    for (const TProgramCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimOptions options;
        options.Wiring = TBoardWiring::DtrReset;
        options.AppRate = c.AppRate;
        if (c.FaultText)
            options.AppFaultText = QString::fromLatin1(c.FaultText);
        Make(options);
        link->SetLines(true, true, Clock::now());
        link->SetLines(false, true, Clock::now());
        ToProgramming();
        if (c.Written) {
            ASSERT_EQ(Exchange(PageFrame(0x100, Bytes(128, 0x3C))), Bytes{0x06});
        }
        ASSERT_EQ(Exchange(kEndFrame), Bytes{0x06});
        const std::uint32_t sum = SumCheck(Clock::now());
        std::uint32_t total = 0;
        for (const TSimRange& area : device.UserMat) {
            for (std::uint32_t a = area.Lower; a <= area.Upper; ++a)
                total += link->Target.Flash().at(a);
        }
        EXPECT_EQ(sum, total);

        // The after-sequence; two lines by 1.2 s, each leaving at its half second.
        const Clock::time_point t0 = Clock::now();
        link->SetLines(true, false, t0);
        link->SetLines(false, false, t0);
        link->Advance(t0 + 499ms, c.ToolRate);
        EXPECT_TRUE(link->ToTool.empty());
        link->Advance(t0 + 1200ms, c.ToolRate);
        if (!link->ToTool.empty()) {
            EXPECT_GT(link->ToTool.front().Due, t0 + 500ms);
        }
        const std::string printed = PrintedBy(t0 + 1200ms, c.ToolRate);
        const Bytes echo = Exchange({'p', 'i', 'n', 'g'}, c.ToolRate, t0 + 1200ms);
        if (!c.Written) {
            EXPECT_EQ(printed, "");
            EXPECT_TRUE(echo.empty());
        } else if (c.ToolRate != c.AppRate) {
            EXPECT_FALSE(printed.empty());
            EXPECT_EQ(printed.find("program"), std::string::npos) << printed;
            EXPECT_NE(echo, (Bytes{'p', 'i', 'n', 'g'}));
        } else {
            EXPECT_EQ(printed, c.FaultText ? std::string(c.FaultText) + "\r\n" + c.FaultText + "\r\n"
                                           : SumLine(sum, 1) + SumLine(sum, 2));
            EXPECT_EQ(echo, (Bytes{'p', 'i', 'n', 'g'}));
        }
        // Reset into boot mode: the boot program is back and the program prints no more.
        link->SetLines(true, true, t0 + 1300ms);
        link->SetLines(false, true, t0 + 1300ms);
        EXPECT_EQ(PrintedBy(t0 + 3s, c.ToolRate), "");
        EXPECT_EQ(Exchange({0x00}, 9600, t0 + 3s), Bytes{0x00});
    }
}

// What nobody reads piles up to a receive buffer's worth; what the program prints while no
// port is open is lost, and it counts on.
TEST_F(WiredLink, WrittenProgramsOutputIsBounded)
{
    TSimOptions options;
    options.Wiring = TBoardWiring::DtrReset;
    Make(options);
    link->SetLines(true, true, Clock::now());
    link->SetLines(false, true, Clock::now());
    ToProgramming();
    ASSERT_EQ(Exchange(PageFrame(0x100, Bytes(128, 0x3C))), Bytes{0x06});
    ASSERT_EQ(Exchange(kEndFrame), Bytes{0x06});
    const Clock::time_point t0 = Clock::now();
    link->SetLines(true, false, t0);
    link->SetLines(false, false, t0);
    link->Advance(t0 + 2h, kDefaultAppRate);
    EXPECT_GT(link->ToTool.size(), TBoardLink::kProgramBacklog - 100);
    EXPECT_LE(link->ToTool.size(), TBoardLink::kProgramBacklog);
    link->FromTool(Bytes(10000, 'x'), t0 + 2h, kDefaultAppRate);
    EXPECT_LE(link->ToTool.size(), TBoardLink::kProgramBacklog);
    TakeAll();
    link->Advance(t0 + 3h, kDefaultAppRate, false);
    EXPECT_TRUE(link->ToTool.empty());
    EXPECT_EQ(PrintedBy(t0 + 3h + 500ms, kDefaultAppRate), SumLine(link->Target.UserMatSum(), 3 * 7200 + 1));
}

// A board without DTR and RTS that starts its program by itself once the boot program has
// acknowledged the end frame and the tool has been quiet for 300 ms: the tool's checks after
// the end frame are still the boot program's.
struct TRunAfterWriteCase {
    const char* Name;
    bool RunAfterWrite;
    bool EndAnswered;
};

TEST_F(WiredLink, RunAfterWriteWaitsForTheToolsSilence)
{
    const TRunAfterWriteCase cases[] = {
        {"Starts", true, true},
        {"WithoutTheOption", false, true},
        {"EndFrameUnanswered", true, false},
    };
    for (const TRunAfterWriteCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimOptions options;
        options.RunAfterWrite = c.RunAfterWrite;
        options.Faults.NoEndAnswer = !c.EndAnswered;
        Make(options);
        const Clock::time_point t0 = Clock::now();
        ToProgramming(t0);
        ASSERT_EQ(Exchange(PageFrame(0x100, Bytes(128, 0x3C)), 9600, t0), Bytes{0x06});
        ASSERT_EQ(Exchange(kEndFrame, 9600, t0), c.EndAnswered ? Bytes{0x06} : Bytes{});
        const std::uint32_t sum = SumCheck(t0 + 200ms);  // the tool's sum check, still answered
        EXPECT_EQ(sum, link->Target.UserMatSum());
        EXPECT_EQ(PrintedBy(t0 + 499ms, kDefaultAppRate), "");
        EXPECT_EQ(link->Run(), TChipRun::Boot);
        EXPECT_EQ(link->NextProgramEvent(), c.RunAfterWrite && c.EndAnswered ? std::optional(t0 + 500ms) : std::nullopt);

        link->Advance(t0 + 501ms, kDefaultAppRate);
        if (!c.RunAfterWrite || !c.EndAnswered) {
            EXPECT_EQ(link->Run(), TChipRun::Boot);
            EXPECT_EQ(PrintedBy(t0 + 10s, kDefaultAppRate), "");
            continue;
        }
        EXPECT_EQ(link->Run(), TChipRun::Program);
        EXPECT_EQ(link->ProgramStarts(), 1);
        EXPECT_EQ(PrintedBy(t0 + 1001ms, kDefaultAppRate), SumLine(sum, 1));
        // The boot program answers no more; the lines of a board without wires do nothing.
        EXPECT_EQ(Exchange({0x4B}, kDefaultAppRate, t0 + 1100ms), Bytes{0x4B});
        link->SetLines(true, true, t0 + 1200ms);
        link->SetLines(false, true, t0 + 1200ms);
        EXPECT_EQ(link->Run(), TChipRun::Program);
    }
}

} // namespace
