#pragma once
// Whether a board in boot mode now waits on a line that stays put (a fixture), for a station
// that writes board after board: the bit-rate matching the write begins with, sent slowly, one
// H'00 a step. A newer-generation board that answers is left matched, and the write goes on from
// its inquiries as with any board matched in an earlier session. Only a whole, proper answer
// counts: a written program that prints, or a board left past its matching, is no new board.

#include "platform/CommApi.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class TCustomCommX;

enum class TProbeOutcome {
    Silent,          // nothing came back: no board, or none that listens at 9600 bit/s
    Noise,           // bytes, but no boot program's answer (a running program, a board past its matching)
    Matched,         // a newer-generation boot program matched now: H'00, then H'E6 to H'55
    AlreadyMatched,  // one matched earlier that still takes inquiries: H'80 H'00, then its answer to H'27
    Older,           // an older-generation boot program (H'AA), which only a reset lets match again
    Unavailable      // the port did not open, or went during the try
};

// True for the outcomes that are a board the write can take up at once.
constexpr bool IsWritableBoard(TProbeOutcome outcome)
{
    return outcome == TProbeOutcome::Matched || outcome == TProbeOutcome::AlreadyMatched;
}

// One try as bytes, without a port or a clock: each step gets what the line brought since the
// previous one and names the byte to send now.
class TProbeExchange {
public:
    // H'00 bytes a try sends before it gives up, one a step.
    static constexpr int kZeroSteps = 30;
    // Steps an answer may take, and the quiet that must follow it.
    static constexpr int kAnswerSteps = 8;

    std::optional<std::uint8_t> Step(std::span<const std::uint8_t> received);
    bool Done() const { return phase_ == TPhase::Done; }
    TProbeOutcome Outcome() const { return outcome_; }
    // The steps the try began with before it heard a byte, and those since the last byte it
    // heard (both the whole try where it heard none): how long the line was silent.
    int QuietSteps() const { return quietSteps_; }
    int TrailingQuietSteps() const { return sinceHeard_; }
    bool Heard() const { return heard_; }

private:
    enum class TPhase { Zeros, QuietBeforeSync, Confirm, QuietBeforeInquiry, Inquiry, QuietAfter, Done };

    std::optional<std::uint8_t> Finish(TProbeOutcome outcome);
    std::optional<std::uint8_t> Zeros(std::span<const std::uint8_t> received);
    std::optional<std::uint8_t> Confirm(std::span<const std::uint8_t> received);
    std::optional<std::uint8_t> Inquiry(std::span<const std::uint8_t> received);

    TPhase phase_ = TPhase::Zeros;
    TProbeOutcome outcome_ = TProbeOutcome::Silent;
    TProbeOutcome candidate_ = TProbeOutcome::Noise;
    int steps_ = 0;        // in the current phase
    int zerosSent_ = 0;
    bool heard_ = false;   // any byte at all in this try
    int quietSteps_ = 0;
    int sinceHeard_ = 0;
    int last_ = -1;        // the byte before, to find H'80 H'00 pairs
    int pairs_ = 0;
    std::vector<std::uint8_t> answer_;
};

// Runs one try on a port, opened as a write opens it (9600 bit/s, 8N1, no flow control), on the
// owner's event loop, one step every kStepMs; the port is closed again before OnDone.
class TBoardProbe {
public:
    static constexpr int kStepMs = 60;

    // api null: the system's backends on the COM port map, as a write uses them.
    explicit TBoardProbe(std::shared_ptr<comm::ICommApi> api = nullptr);
    ~TBoardProbe();
    TBoardProbe(const TBoardProbe&) = delete;
    TBoardProbe& operator=(const TBoardProbe&) = delete;

    // Starts a try on COM<portNo>; OnDone gets its outcome from the event loop. A port that
    // does not open ends the try at once as Unavailable.
    void Start(int portNo);
    // Ends a running try without an outcome and closes the port.
    void Cancel();
    bool Running() const { return port_ != nullptr; }
    // How long the last try's line was silent before it heard a byte and after the last one it
    // heard, in milliseconds, and whether it heard any.
    int QuietMs() const { return exchange_.QuietSteps() * kStepMs; }
    int TrailingQuietMs() const { return exchange_.TrailingQuietSteps() * kStepMs; }
    bool Heard() const { return exchange_.Heard(); }

    std::function<void(TProbeOutcome)> OnDone;

private:
    void Tick();
    void End(TProbeOutcome outcome);

    std::shared_ptr<comm::ICommApi> api_;
    std::unique_ptr<TCustomCommX> port_;
    TProbeExchange exchange_;
    QTimer timer_;
    bool lost_ = false;
    bool busy_ = false;
};
