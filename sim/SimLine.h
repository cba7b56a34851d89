#pragma once
// A serial line inside this process whose far end is a simulated board: a communications
// backend for one COM name, for systems without pseudo-terminals (and for tests everywhere).
// The tool's side behaves as a port does: its line settings, time-outs, overlapped reads,
// writes and event waits, purges, line errors and modem lines; the board's side hears the tool
// only at the board's rate and paces every byte at the line rate when asked to. Nothing runs
// in a thread of its own: each byte's time on the line is worked out when it is sent (the
// written program's lines when the tool next looks), and the tool's waits end when a byte is
// due.
//
// The tool's DTR and RTS reach the board as on a serial device: opening the port raises both,
// closing it drops both, and EscapeCommFunction and the DCB's DTR and RTS control switch them
// in between, each at the moment of the call on the line's clock.
//
// Hanging up (an adapter pulled out) makes every further request on the open handle fail as
// a port that has gone, after what had already arrived; the name can no longer be opened.

#include "platform/EmulatedCommApi.h"
#include "platform/SyncEvent.h"
#include "sim/BoardLink.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

class TSimLine final : public TEmulatedCommApi, public std::enable_shared_from_this<TSimLine> {
public:
    TSimLine(const TBootDevice& device, const TSimOptions& options);
    ~TSimLine() override;

    // The board's side.
    void HangUp();
    // Bytes the board puts on the line for the tool now, behind what it sent before (a far end
    // that a test drives; the boot program and the written program answer through the link).
    void BoardSends(std::span<const std::uint8_t> bytes);
    bool HungUp() const;
    bool WaitFinished(int timeoutMs);
    bool WaitDrained(int timeoutMs);
    bool WaitQuiet(int quietMs, int timeoutMs);
    bool Heard() const;
    // Brings the board up to now: the written program's start and what it has printed (the
    // line works them out when the tool next looks; this lets the board's side look first).
    void CatchUp();
    // Calls f with the board's end of the line, under the line's lock.
    template <class F>
    auto WithLink(F f) const
    {
        const std::lock_guard lock(FMutex);
        return f(FLink);
    }
    // Calls f with the target, under the line's lock.
    template <class F>
    auto WithTarget(F f) const
    {
        const std::lock_guard lock(FMutex);
        return f(FLink.Target);
    }

protected:
    std::shared_ptr<TPort> OpenPort(const QString& path, comm::DWORD share, comm::DWORD& error) override;
    void ClosePort(TPort& port) override;
    bool IsGone(TPort& port) override;
    bool ReadState(TPort& port, comm::DCB& dcb) override;
    bool ApplyState(TPort& port, const comm::DCB& dcb) override;
    bool Purge(TPort& port, comm::DWORD flags) override;
    bool Escape(TPort& port, comm::DWORD function) override;
    bool ModemStatus(TPort& port, comm::DWORD& status) override;
    comm::DWORD TakeLineErrors(TPort& port, comm::COMSTAT* stat) override;
    comm::DWORD Receive(TPort& port, std::uint8_t* buffer, comm::DWORD size, comm::DWORD& taken) override;
    void Transmit(TPort& port, comm::OVERLAPPED& ov) override;
    comm::DWORD TakeLineEvents(TPort& port, comm::DWORD mask) override;
    void Arm(TPort& port, comm::OVERLAPPED& ov) override;
    void AwaitChange(TPort& port, comm::OVERLAPPED& ov, std::optional<Clock::time_point> until) override;

private:
    using TimePoint = TBoardLink::TimePoint;
    static_assert(std::is_same_v<TBoardLink::Clock, Clock>, "the line and its board keep one time");

    bool Gone(TimePoint now) const;   // with FMutex
    // Bytes for the tool that have crossed the line by now and were not read or purged.
    std::size_t Arrived(TimePoint now) const;  // with FMutex
    std::optional<TimePoint> NextArrival(TimePoint now) const;  // with FMutex
    void HangUpAt(TimePoint when);  // with FMutex
    void SetLines(bool dtr, bool rts);  // with FMutex
    void Advance(TimePoint now);        // with FMutex
    void Wake();
    TEvent& WakeFor(const comm::OVERLAPPED& ov);

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    TBoardLink FLink;
    bool FOpen = false;  // the tool has the port open
    comm::DCB FDcb{};
    std::uint64_t FTaken = 0;      // bytes for the tool read or purged
    std::uint64_t FEventSeen = 0;  // bytes for the tool that the event wait has reported
    std::optional<TimePoint> FGoneAt;
    bool FHeard = false;
    TimePoint FLastTraffic = Clock::now();
    TEvent FRxWake{true};     // a read may finish: bytes scheduled, a purge, a hang-up
    TEvent FEventWake{true};  // the same, for the event wait
};
