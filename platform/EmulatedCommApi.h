#pragma once
// The common part of every backend that emulates a serial driver on this system (POSIX
// terminals, RFC 2217 ports on the network, the in-process line to a simulated board, the
// recording double of the tests): the handle table, the per-port record, the bookkeeping calls,
// the heads of the overlapped requests and the read time-out rules. A backend adds only how it
// moves bytes and lines, through the hooks at the end of the class.
//
// One answer per misuse, on every backend (the Windows backend answers a handle it does not
// know and a null pointer alike; the rest is its driver's):
//   an unknown or closed handle      ERROR_INVALID_HANDLE (a call answering bool: false)
//   a null pointer argument          ERROR_INVALID_PARAMETER
//   an event wait with no mask set   ERROR_INVALID_PARAMETER
//   queue sizes no queue can have    false
// A device that has gone: the first event wait ends with EV_ERR, ClearCommError reports CE_IOE
// as long as the port stays open, reads fail with ERROR_DEVICE_NOT_CONNECTED once the input
// that came before is taken, writes and later event waits fail with it at once.
//
// Read time-outs (COMMTIMEOUTS), as Windows documents them (the third row it leaves open; the
// serial component sets it, and it keeps the meaning it has always had here):
//   interval MAXDWORD, both totals 0            returns at once with what has arrived
//   interval MAXDWORD, multiplier MAXDWORD,     returns with the first byte, or empty after the
//     constant neither 0 nor MAXDWORD             constant
//   interval MAXDWORD, other totals             returns with the first bytes, or empty after the
//                                               total (multiplier x size + constant)
//   interval n (not 0, not MAXDWORD)            after the first byte, returns when no byte has
//                                               come for n ms
//   total time-out (multiplier or constant)     returns what has arrived by then
//   all 0                                       waits until the buffer is full
// A write ends short, without failure, when its total time-out passes.
//
// Locks, in this order: the handle table's lock is taken alone, only to find, add or remove a
// record, and is never held while a hook runs; a record's Mutex guards the record's fields and
// is never held while a hook runs either, so that a hook may take it, or a lock of its backend,
// as it needs.

#include "platform/CommApi.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class TEmulatedCommApi : public comm::ICommApi {
public:
    using Clock = std::chrono::steady_clock;

    // One open port. A backend derives its own record from it.
    struct TPort {
        virtual ~TPort() = default;

        std::mutex Mutex;  // guards the fields below
        comm::COMMTIMEOUTS Timeouts{};
        comm::DWORD Mask = 0;
        bool GoneEventSent = false;

        std::atomic<bool> Gone{false};  // the device hung up; nothing will work on it again
        std::atomic<bool> Closed{false};  // its handle was closed: what is in flight is aborted
        std::atomic<std::uint64_t> TxAbort{0};
        std::atomic<std::uint64_t> RxAbort{0};
    };

    ~TEmulatedCommApi() override;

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

protected:
    TEmulatedCommApi();

    std::shared_ptr<TPort> Find(comm::HANDLE h) const;
    // Whether the port's device has gone (the record's flag unless the backend knows better).
    virtual bool IsGone(TPort& port) { return port.Gone; }
    // Moves the request in ov on as far as it goes now; finishes it when it is done.
    void Progress(TPort& port, comm::OVERLAPPED& ov);
    // When a read in flight ends by its time-outs, if it has any yet.
    static std::optional<Clock::time_point> ReadDue(const comm::OVERLAPPED& ov);
    static void Finish(comm::OVERLAPPED& ov, comm::DWORD error);

    // --- the hooks: how a backend moves bytes and lines. None runs under a lock of this class.

    // A new record for the port path names, or null with the reason in error. The arguments
    // are checked; share 0 asks for exclusive use.
    virtual std::shared_ptr<TPort> OpenPort(const QString& path, comm::DWORD share, comm::DWORD& error) = 0;
    // The record has left the table; requests in flight on it have been aborted.
    virtual void ClosePort(TPort& /*port*/) {}
    virtual bool ReadState(TPort& port, comm::DCB& dcb) = 0;
    virtual bool ApplyState(TPort& port, const comm::DCB& dcb) = 0;
    virtual bool ResizeQueues(TPort& /*port*/, comm::DWORD /*inQueue*/, comm::DWORD /*outQueue*/) { return true; }
    // The queues' contents thrown away as flags ask (the aborts are counted already).
    virtual bool Purge(TPort& port, comm::DWORD flags) = 0;
    // SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK or CLRBREAK; false for any other.
    virtual bool Escape(TPort& port, comm::DWORD function) = 0;
    // False where the line has no modem lines.
    virtual bool ModemStatus(TPort& port, comm::DWORD& status) = 0;
    // The line errors (CE_ bits) since last asked, and the queues' fill when stat is given.
    virtual comm::DWORD TakeLineErrors(TPort& port, comm::COMSTAT* stat) = 0;
    // Takes up to size bytes that have arrived; anything but ERROR_SUCCESS fails the read.
    virtual comm::DWORD Receive(TPort& port, std::uint8_t* buffer, comm::DWORD size, comm::DWORD& taken) = 0;
    // Moves the write in ov on (its bytes from ov.Transferred on); finishes it when all went,
    // or with a failure.
    virtual void Transmit(TPort& port, comm::OVERLAPPED& ov) = 0;
    // The events of mask (EV_ bits) that have come since last asked.
    virtual comm::DWORD TakeLineEvents(TPort& port, comm::DWORD mask) = 0;
    // Called before a request is looked at in a wait, so that a wake-up that comes while it is
    // looked at is not lost.
    virtual void Arm(TPort& /*port*/, comm::OVERLAPPED& /*ov*/) {}
    // Sleeps until something may have moved the request on, ov's event is set, or until passes
    // (none: no limit).
    virtual void AwaitChange(TPort& port, comm::OVERLAPPED& ov, std::optional<Clock::time_point> until) = 0;

private:
    // The head of a read or write: the port, its pointer checked, the port's time-outs;
    // ERROR_SUCCESS or the misuse's answer.
    comm::DWORD RequestHead(comm::HANDLE h, const void* data, comm::DWORD size, std::shared_ptr<TPort>& port,
                            comm::COMMTIMEOUTS& timeouts) const;
    bool Wait(TPort& port, comm::OVERLAPPED& ov, comm::DWORD ms);

    mutable std::mutex FMutex;  // the table's lock
    std::map<comm::HANDLE, std::shared_ptr<TPort>> FPorts;
};
