#include "sim/BoardLink.h"

#include "sim/UartModel.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::chrono::nanoseconds ByteTimes(double bytes, double rate)
{
    return std::chrono::nanoseconds(static_cast<long long>(bytes * 10.0 * 1e9 / rate));
}

} // namespace

TBoardLink::TBoardLink(const TBootDevice& device, const TSimOptions& options)
    : Target(device, options.Faults), FOptions(options),
      // Before any tool drives its lines a wired board runs its flash's program, unless it was
      // left in its boot program by an earlier session.
      FPins(options.Wiring, options.Start == TBootStart::Reset ? TChipRun::Program : TChipRun::Boot),
      FLineNoise(options.LineNoise, options.NoiseSeed), FProgramFaultText(options.AppFaultText.toStdString())
{
    if (FPins.Run() == TChipRun::Program)
        StartProgram(Clock::now());
}

void TBoardLink::SetLines(bool dtr, bool rts, TimePoint now)
{
    const std::optional<TChipRun> run = FPins.SetLines(dtr, rts);
    if (!run)
        return;
    switch (*run) {
    case TChipRun::Reset: {
        // The UART stops: what had not crossed the line by now never does, and whatever the
        // chip was busy with is cut short.
        const auto late = std::find_if(ToTool.begin(), ToTool.end(), [now](const TTimedByte& b) { return b.Due > now; });
        ToTool.erase(late, ToTool.end());
        FBusyUntil = now;
        FToToolFree = now;
        break;
    }
    case TChipRun::Boot:
        Target.Restart();
        FEndAcknowledged = false;
        ++FBootStarts;
        break;
    case TChipRun::Program:
        ++FProgramStarts;
        StartProgram(now);
        break;
    }
}

void TBoardLink::StartProgram(TimePoint at)
{
    FProgramStart = at;
    FProgramLines = 0;
    // An erased flash holds no program: the chip runs nothing that prints or echoes.
    const std::vector<std::uint8_t>& flash = Target.Flash();
    FProgramSilent = std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; });
    FProgramSum = Target.UserMatSum();
}

std::string TBoardLink::ProgramLine(int number) const
{
    if (!FProgramFaultText.empty())
        return FProgramFaultText + "\r\n";
    char line[64];
    std::snprintf(line, sizeof line, "program running: flash sum %08X, line %d\r\n", static_cast<unsigned>(FProgramSum),
                  number);
    return line;
}

void TBoardLink::ProgramSend(std::span<const std::uint8_t> bytes, TimePoint notBefore, std::uint32_t toolRate)
{
    // A receive buffer that nobody empties overruns; the program does not wait for it.
    const std::size_t room = ToTool.size() < kProgramBacklog ? kProgramBacklog - ToTool.size() : 0;
    bytes = bytes.first(std::min(bytes.size(), room));
    if (!ToTool.empty())
        notBefore = std::max(notBefore, ToTool.back().Due);
    Send(bytes, FOptions.AppRate, toolRate, notBefore, true);
}

std::optional<TBoardLink::TimePoint> TBoardLink::NextProgramEvent() const
{
    if (FPins.Run() == TChipRun::Program)
        return FProgramSilent ? std::nullopt : std::optional(FProgramStart + kProgramPeriod * (FProgramLines + 1));
    if (FOptions.RunAfterWrite && FPins.Run() == TChipRun::Boot && FEndAcknowledged)
        return FQuietFrom + kRunAfterWriteQuiet;
    return std::nullopt;
}

void TBoardLink::Advance(TimePoint now, std::uint32_t toolRate, bool listening)
{
    if (FOptions.RunAfterWrite && FPins.Run() == TChipRun::Boot && FEndAcknowledged
        && now >= FQuietFrom + kRunAfterWriteQuiet && FPins.RunProgram()) {
        ++FProgramStarts;
        StartProgram(FQuietFrom + kRunAfterWriteQuiet);
    }
    if (FPins.Run() != TChipRun::Program || FProgramSilent || now < FProgramStart)
        return;
    const auto due = static_cast<int>(std::min<long long>((now - FProgramStart) / kProgramPeriod, 1LL << 30));
    // Lines printed to a closed port, or into a full buffer, are lost; the count goes on.
    while (FProgramLines < due) {
        if (!listening || ToTool.size() >= kProgramBacklog) {
            FProgramLines = due;
            break;
        }
        ++FProgramLines;
        const std::string line = ProgramLine(FProgramLines);
        ProgramSend(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
                    FProgramStart + kProgramPeriod * FProgramLines, toolRate);
    }
}

bool TBoardLink::PagesDone() const
{
    return FOptions.HangupAfterPages > 0 && FPagesAcknowledged >= FOptions.HangupAfterPages;
}

double TBoardLink::BootSendRate(std::uint32_t rate) const
{
    return rate * (1.0 + FOptions.WrongRatePct / 100.0);
}

// Sends the board's bytes at sendRate to a tool whose line may run at another one; paced bytes
// leave one after the other, unpaced ones at once.
void TBoardLink::Send(std::span<const std::uint8_t> bytes, double sendRate, std::uint32_t toolRate, TimePoint notBefore,
                      bool paced)
{
    if (bytes.empty())
        return;
    const std::vector<std::uint8_t> seen = ResampleUart(bytes, sendRate, toolRate != 0 ? toolRate : sendRate);
    if (!paced) {
        for (const std::uint8_t b : seen)
            ToTool.push_back({b, notBefore});
        return;
    }
    const TimePoint start = std::max(notBefore, FToToolFree);
    const auto duration = ByteTimes(static_cast<double>(bytes.size()), sendRate);
    for (std::size_t j = 0; j < seen.size(); ++j)
        ToTool.push_back({seen[j], start + duration * static_cast<long>(j + 1) / static_cast<long>(seen.size())});
    FToToolFree = start + duration;
}

bool TBoardLink::FromTool(std::span<const std::uint8_t> bytes, TimePoint now, std::uint32_t toolRate)
{
    Advance(now, toolRate);
    if (FPins.Run() != TChipRun::Boot) {
        // In reset, or running the written program: the bytes still take their time on the
        // line; the program echoes what its UART makes of them.
        TimePoint heardAt = now;
        if (FOptions.Pace && toolRate != 0) {
            FToBoardFree = std::max(now, FToBoardFree) + ByteTimes(static_cast<double>(bytes.size()), toolRate);
            heardAt = FToBoardFree;
        }
        if (FPins.Run() == TChipRun::Program && !FProgramSilent) {
            const std::vector<std::uint8_t> heard = ResampleUart(bytes, toolRate != 0 ? toolRate : FOptions.AppRate, FOptions.AppRate);
            ProgramSend(heard, heardAt, toolRate);
        }
        return Target.Finished();
    }
    // While matching, the target measures the host's bit time and takes its rate.
    Target.AdoptBitRate(toolRate != 0 ? toolRate : Target.BitRate());
    const std::uint32_t boardRate = Target.BitRate();
    const std::uint32_t lineRate = toolRate != 0 ? toolRate : boardRate;
    const std::vector<std::uint8_t> heard = ResampleUart(bytes, lineRate, boardRate);

    auto receive = [&](std::uint8_t byte, TimePoint due) {
        if (Target.TakingPageData())
            byte = FLineNoise.Pass(byte);
        const std::uint32_t rateBefore = Target.BitRate();
        const TBootReply reply = Target.Feed(byte);
        const int answers = Target.MatchAnswers();
        const std::uint32_t rateAfter = Target.BitRate();
        const std::vector<TBootEvent>& events = Target.Events();
        for (; FEventsSeen < events.size(); ++FEventsSeen) {
            const TBootEvent& e = events[FEventsSeen];
            if (e.Answer != std::vector<std::uint8_t>{0x06})
                continue;
            // Block erasures after the end frame repair the write: the program waits for their end.
            if (e.Command == 0x48)
                FEndAcknowledged = false;
            if (e.Command != 0x50)
                continue;
            if (e.Address == 0xFFFFFFFFu)
                FEndAcknowledged = true;
            else
                ++FPagesAcknowledged;
        }
        TimePoint answerAt = std::max(due, FBusyUntil);
        if (reply.BusyUs > 0) {
            FBusyUntil = answerAt + std::chrono::microseconds(reply.BusyUs);
            answerAt = FBusyUntil;
        }
        Send(reply.Bytes, BootSendRate(rateBefore), toolRate, answerAt, FOptions.Pace);
        if (answers > FMatchAnswers) {
            FMatchAnswers = answers;
            if (FOptions.BabbleMs > 0) {
                // Babble is paced even without --pace: it is meant to last.
                std::vector<std::uint8_t> babble(
                    static_cast<std::size_t>(std::max(1.0, FOptions.BabbleMs * rateAfter / 10000.0)));
                for (auto& b : babble)
                    b = static_cast<std::uint8_t>(FNoise());
                Send(babble, BootSendRate(rateAfter), toolRate, std::max(answerAt, FToToolFree), true);
            }
        }
    };

    // The line is busy until the last byte has arrived and the last answer has left: a board
    // that starts its program by itself waits for the tool's silence after that.
    const auto busyUntil = [&](TimePoint heardAt) {
        FQuietFrom = std::max({FQuietFrom, heardAt, ToTool.empty() ? heardAt : ToTool.back().Due});
        return Target.Finished();
    };
    if (!FOptions.Pace) {
        for (const std::uint8_t b : heard)
            receive(b, now);
        return busyUntil(now);
    }
    const TimePoint start = std::max(now, FToBoardFree);
    const auto duration = ByteTimes(static_cast<double>(bytes.size()), lineRate);
    for (std::size_t j = 0; j < heard.size(); ++j)
        receive(heard[j], start + duration * static_cast<long>(j + 1) / static_cast<long>(heard.size()));
    FToBoardFree = start + duration;
    return busyUntil(FToBoardFree);
}
