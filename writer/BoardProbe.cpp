#include "writer/BoardProbe.h"

#include "serial/CommX.h"
#include "writer/FlashWriter.h"

#include <algorithm>
#include <numeric>

namespace {

// After the last H'00 of a try, the steps its answer may still take to arrive.
constexpr int kLateSteps = 2;
// Steps of quiet a proper answer ends with: a boot program says nothing more, a program that
// prints goes on.
constexpr int kQuietSteps = 3;
// Bytes taken off the line in one step at most; a flood is noise either way.
constexpr int kStepBytes = 4096;

} // namespace

std::optional<std::uint8_t> TProbeExchange::Finish(TProbeOutcome outcome)
{
    outcome_ = outcome;
    phase_ = TPhase::Done;
    return std::nullopt;
}

std::optional<std::uint8_t> TProbeExchange::Step(std::span<const std::uint8_t> received)
{
    if (phase_ == TPhase::Done)
        return std::nullopt;
    heard_ = heard_ || !received.empty();
    if (!heard_)
        ++quietSteps_;
    sinceHeard_ = received.empty() ? sinceHeard_ + 1 : 0;
    ++steps_;
    const auto next = [this](TPhase phase) {
        phase_ = phase;
        steps_ = 0;
        answer_.clear();
    };
    switch (phase_) {
    case TPhase::Zeros:
        return Zeros(received);
    case TPhase::QuietBeforeSync:
        // Further zeros may follow the matching answer; anything else is no boot program.
        for (const std::uint8_t byte : received) {
            if (byte != 0x00)
                return Finish(TProbeOutcome::Noise);
        }
        if (received.empty()) {
            next(TPhase::Confirm);
            return std::uint8_t{0x55};
        }
        return steps_ >= kAnswerSteps ? Finish(TProbeOutcome::Noise) : std::nullopt;
    case TPhase::Confirm:
        return Confirm(received);
    case TPhase::QuietBeforeInquiry:
        // The answers to the last zeros still on their way.
        for (const std::uint8_t byte : received) {
            if (byte != 0x00 && byte != 0x80)
                return Finish(TProbeOutcome::Noise);
        }
        if (received.empty()) {
            next(TPhase::Inquiry);
            return std::uint8_t{0x27};
        }
        return steps_ >= kAnswerSteps ? Finish(TProbeOutcome::Noise) : std::nullopt;
    case TPhase::Inquiry:
        return Inquiry(received);
    case TPhase::QuietAfter:
        if (!received.empty())
            return Finish(TProbeOutcome::Noise);
        return steps_ >= kQuietSteps ? Finish(candidate_) : std::nullopt;
    case TPhase::Done:
        break;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> TProbeExchange::Zeros(std::span<const std::uint8_t> received)
{
    // A fresh boot program answers a zero with one zero; one matched before answers each with
    // H'80 H'00, and only a second pair tells that from noise that ends in H'80.
    bool answered = false;
    for (const std::uint8_t byte : received) {
        if (byte == 0x00) {
            if (last_ == 0x80)
                ++pairs_;
            else
                answered = true;
        }
        last_ = byte;
    }
    if (pairs_ >= 2) {
        phase_ = TPhase::QuietBeforeInquiry;
        steps_ = 0;
        return std::nullopt;
    }
    if (answered) {
        phase_ = TPhase::QuietBeforeSync;
        steps_ = 0;
        return std::nullopt;
    }
    if (zerosSent_ < kZeroSteps) {
        ++zerosSent_;
        return std::uint8_t{0x00};
    }
    if (steps_ > kZeroSteps + kLateSteps)
        return Finish(heard_ ? TProbeOutcome::Noise : TProbeOutcome::Silent);
    return std::nullopt;
}

std::optional<std::uint8_t> TProbeExchange::Confirm(std::span<const std::uint8_t> received)
{
    answer_.insert(answer_.end(), received.begin(), received.end());
    if (answer_.empty())
        return steps_ >= kAnswerSteps ? Finish(TProbeOutcome::Noise) : std::nullopt;
    if (answer_.size() > 1)
        return Finish(TProbeOutcome::Noise);
    if (answer_[0] == 0xE6)
        candidate_ = TProbeOutcome::Matched;
    else if (answer_[0] == 0xAA)
        candidate_ = TProbeOutcome::Older;
    else
        return Finish(TProbeOutcome::Noise);
    phase_ = TPhase::QuietAfter;
    steps_ = 0;
    return std::nullopt;
}

std::optional<std::uint8_t> TProbeExchange::Inquiry(std::span<const std::uint8_t> received)
{
    answer_.insert(answer_.end(), received.begin(), received.end());
    // Past the inquiry state the board answers H'80 H'27: only a reset brings it back.
    if (!answer_.empty() && answer_[0] != 0x37)
        return Finish(TProbeOutcome::Noise);
    if (answer_.size() >= 2) {
        const std::size_t whole = 3u + answer_[1];
        if (answer_.size() > whole)
            return Finish(TProbeOutcome::Noise);
        if (answer_.size() == whole) {
            const unsigned sum = std::accumulate(answer_.begin(), answer_.end(), 0u);
            if ((sum & 0xFFu) != 0)
                return Finish(TProbeOutcome::Noise);
            candidate_ = TProbeOutcome::AlreadyMatched;
            phase_ = TPhase::QuietAfter;
            steps_ = 0;
            return std::nullopt;
        }
    }
    return steps_ >= kAnswerSteps ? Finish(TProbeOutcome::Noise) : std::nullopt;
}

TBoardProbe::TBoardProbe(std::shared_ptr<comm::ICommApi> api) : api_(std::move(api))
{
    timer_.setInterval(kStepMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
}

TBoardProbe::~TBoardProbe() { Cancel(); }

void TBoardProbe::Start(int portNo)
{
    Cancel();
    exchange_ = TProbeExchange{};
    lost_ = false;
    std::unique_ptr<TCommX> port = PortAsARunOpensIt(nullptr, api_, portNo);
    port->OnError = [this](QObject*, int errorState) {
        if (errorState & comm::CE_IOE)
            lost_ = true;
    };
    try {
        port->PortOpen();
    } catch (const ECommError&) {
        // Reported from the event loop, as every other outcome is.
        QTimer::singleShot(0, &timer_, [this] {
            if (!Running() && OnDone)
                OnDone(TProbeOutcome::Unavailable);
        });
        return;
    }
    port_ = std::move(port);
    timer_.start();
}

void TBoardProbe::Cancel()
{
    timer_.stop();
    port_.reset();
}

void TBoardProbe::Tick()
{
    // The port's own waits serve the event loop, which may bring the next tick here early.
    if (!port_ || busy_)
        return;
    busy_ = true;
    std::optional<std::uint8_t> send;
    bool failed = false;
    try {
        std::vector<std::uint8_t> received;
        if (const int waiting = std::min(port_->GetReceiveLength(), kStepBytes); waiting > 0) {
            received.resize(static_cast<std::size_t>(waiting));
            const int got = port_->ReceiveBlock(received.data(), waiting);
            received.resize(static_cast<std::size_t>(std::max(got, 0)));
        }
        failed = lost_;
        if (!failed) {
            send = exchange_.Step(received);
            if (send)
                port_->TransChar(static_cast<char>(*send));
        }
    } catch (const ECommError&) {
        failed = true;
    }
    busy_ = false;
    if (failed || lost_)
        End(TProbeOutcome::Unavailable);
    else if (exchange_.Done())
        End(exchange_.Outcome());
}

void TBoardProbe::End(TProbeOutcome outcome)
{
    Cancel();
    if (OnDone)
        OnDone(outcome);
}
