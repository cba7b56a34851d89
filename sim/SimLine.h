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

#include "platform/CommApi.h"
#include "platform/SyncEvent.h"
#include "sim/BoardLink.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TSimLine final : public comm::ICommApi, public std::enable_shared_from_this<TSimLine> {
public:
    TSimLine(const TBootDevice& device, const TSimOptions& options);
    ~TSimLine() override;

    comm::HANDLE CreateFileW(const QString& path, comm::DWORD access, comm::DWORD share,
                             comm::DWORD creation, comm::DWORD flags, comm::DWORD* error = nullptr) override;
    bool CloseHandle(comm::HANDLE h) override;
    bool GetCommState(comm::HANDLE h, comm::DCB& dcb) override;
    bool SetCommState(comm::HANDLE h, const comm::DCB& dcb) override;
    bool GetCommTimeouts(comm::HANDLE h, comm::COMMTIMEOUTS& timeouts) override;
    bool SetCommTimeouts(comm::HANDLE h, const comm::COMMTIMEOUTS& timeouts) override;
    bool SetupComm(comm::HANDLE h, comm::DWORD inQueue, comm::DWORD outQueue) override;
    bool PurgeComm(comm::HANDLE h, comm::DWORD flags) override;
    bool SetCommMask(comm::HANDLE h, comm::DWORD mask) override;
    bool ClearCommError(comm::HANDLE h, comm::DWORD& errors, comm::COMSTAT* stat) override;
    bool EscapeCommFunction(comm::HANDLE h, comm::DWORD function) override;
    bool GetCommModemStatus(comm::HANDLE h, comm::DWORD& status) override;
    bool SetCommBreak(comm::HANDLE h) override;
    bool ClearCommBreak(comm::HANDLE h) override;
    comm::DWORD WaitCommEvent(comm::HANDLE h, comm::DWORD* mask, comm::OVERLAPPED& ov) override;
    comm::DWORD ReadFile(comm::HANDLE h, void* buffer, comm::DWORD size, comm::DWORD& read,
                         comm::OVERLAPPED& ov) override;
    comm::DWORD WriteFile(comm::HANDLE h, const void* data, comm::DWORD size, comm::DWORD& written,
                          comm::OVERLAPPED& ov) override;
    comm::DWORD GetOverlappedResult(comm::HANDLE h, comm::OVERLAPPED& ov, comm::DWORD& transferred,
                                    bool wait) override;
    bool WaitForOverlapped(comm::HANDLE h, comm::OVERLAPPED& ov, comm::DWORD ms) override;
    void Sleep(comm::DWORD ms) override;

    // The board's side.
    void HangUp();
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

private:
    using Clock = TBoardLink::Clock;
    using TimePoint = TBoardLink::TimePoint;

    bool Open(comm::HANDLE h) const;  // with FMutex
    bool Gone(TimePoint now) const;   // with FMutex
    // Bytes for the tool that have crossed the line by now and were not read or purged.
    std::size_t Arrived(TimePoint now) const;  // with FMutex
    std::optional<TimePoint> NextArrival(TimePoint now) const;  // with FMutex
    void Progress(comm::OVERLAPPED& ov);
    void HangUpAt(TimePoint when);  // with FMutex
    void SetLines(bool dtr, bool rts);  // with FMutex
    void Advance(TimePoint now);        // with FMutex
    void Wake();

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    TBoardLink FLink;
    comm::HANDLE FHandle = comm::INVALID_HANDLE_VALUE;
    std::shared_ptr<TSimLine> FKeepAlive;  // while the tool has the port open
    comm::DCB FDcb{};
    comm::COMMTIMEOUTS FTimeouts{};
    comm::DWORD FMask = 0;
    std::uint64_t FTaken = 0;      // bytes for the tool read or purged
    std::uint64_t FEventSeen = 0;  // bytes for the tool that the event wait has reported
    std::optional<TimePoint> FGoneAt;
    bool FGoneEventSent = false;
    bool FHeard = false;
    TimePoint FLastTraffic = Clock::now();
    std::uint64_t FRxAbort = 0;
    TEvent FRxWake{true};     // a read may finish: bytes scheduled, a purge, a hang-up
    TEvent FEventWake{true};  // the same, for the event wait
};
