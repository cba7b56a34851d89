#include "sim/BoardLink.h"

#include "sim/UartModel.h"

#include <algorithm>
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
      FLineNoise(options.LineNoise, options.NoiseSeed)
{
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
        ++FBootStarts;
        break;
    case TChipRun::Program:
        ++FProgramStarts;
        break;
    }
}

bool TBoardLink::PagesDone() const
{
    return FOptions.HangupAfterPages > 0 && FPagesAcknowledged >= FOptions.HangupAfterPages;
}

// Sends the target's bytes at its rate (off by the wrong-rate fault) to a tool whose line may
// run at another one; paced bytes leave one after the other, unpaced ones at once.
void TBoardLink::Send(std::span<const std::uint8_t> bytes, std::uint32_t boardRate, std::uint32_t toolRate,
                      TimePoint notBefore, bool paced)
{
    if (bytes.empty())
        return;
    const double sendRate = boardRate * (1.0 + FOptions.WrongRatePct / 100.0);
    const std::vector<std::uint8_t> seen = ResampleUart(bytes, sendRate, toolRate != 0 ? toolRate : boardRate);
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
    if (FPins.Run() != TChipRun::Boot) {
        // In reset, or running a program that does not listen: the bytes still take their
        // time on the line, and are lost.
        if (FOptions.Pace && toolRate != 0)
            FToBoardFree = std::max(now, FToBoardFree) + ByteTimes(static_cast<double>(bytes.size()), toolRate);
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
            if (e.Command == 0x50 && e.Address != 0xFFFFFFFFu && e.Answer == std::vector<std::uint8_t>{0x06})
                ++FPagesAcknowledged;
        }
        TimePoint answerAt = std::max(due, FBusyUntil);
        if (reply.BusyUs > 0) {
            FBusyUntil = answerAt + std::chrono::microseconds(reply.BusyUs);
            answerAt = FBusyUntil;
        }
        Send(reply.Bytes, rateBefore, toolRate, answerAt, FOptions.Pace);
        if (answers > FMatchAnswers) {
            FMatchAnswers = answers;
            if (FOptions.BabbleMs > 0) {
                // Babble is paced even without --pace: it is meant to last.
                std::vector<std::uint8_t> babble(
                    static_cast<std::size_t>(std::max(1.0, FOptions.BabbleMs * rateAfter / 10000.0)));
                for (auto& b : babble)
                    b = static_cast<std::uint8_t>(FNoise());
                Send(babble, rateAfter, toolRate, std::max(answerAt, FToToolFree), true);
            }
        }
    };

    if (!FOptions.Pace) {
        for (const std::uint8_t b : heard)
            receive(b, now);
        return Target.Finished();
    }
    const TimePoint start = std::max(now, FToBoardFree);
    const auto duration = ByteTimes(static_cast<double>(bytes.size()), lineRate);
    for (std::size_t j = 0; j < heard.size(); ++j)
        receive(heard[j], start + duration * static_cast<long>(j + 1) / static_cast<long>(heard.size()));
    FToBoardFree = start + duration;
    return Target.Finished();
}
