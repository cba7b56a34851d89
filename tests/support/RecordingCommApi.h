#pragma once
// A serial communications backend for tests: it logs every call with its arguments (the whole
// DCB for state calls), answers from settable driver state, and fails any call on request.
// Everything else (handles, time-outs, the read path and its time-out rules, the reports of a
// device that has gone) is the emulated backends' common base, as the product's ports have it.

#include "platform/EmulatedCommApi.h"

#include <QByteArray>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct TCommCall {
    std::string Name;
    std::vector<std::uint64_t> Args;  // handle first where the call takes one
    comm::DCB Dcb{};                  // GetCommState (as given) and SetCommState
    comm::COMMTIMEOUTS Timeouts{};    // Get/SetCommTimeouts
    QString Path;                     // CreateFileW

    TCommCall(std::string name, std::vector<std::uint64_t> args = {}, comm::DCB dcb = {},
              comm::COMMTIMEOUTS timeouts = {}, QString path = {})
        : Name(std::move(name)), Args(std::move(args)), Dcb(dcb), Timeouts(timeouts), Path(std::move(path)) {}
};

class TRecordingCommApi final : public TEmulatedCommApi {
public:
    TRecordingCommApi();
    ~TRecordingCommApi() override;

    // --- what the tests look at and steer
    std::vector<TCommCall> Calls() const;
    std::vector<std::string> CallNames(bool withSleeps = true) const;
    void ClearCalls();
    // Every later call of that name fails (nth 0), or only the nth one from now (1 = the next).
    void Refuse(const std::string& name, int nth = 0);
    void AcceptAll();
    void SetDriverDcb(const comm::DCB& dcb);           // what GetCommState reads
    comm::DCB DriverDcb() const;                       // the last state set
    void SetModemStatus(comm::DWORD status);
    void FeedInput(const QByteArray& bytes);           // arrives at the line now
    void RaiseLineEvent(comm::DWORD mask, comm::DWORD errors);  // a break or line errors
    void SetPendingErrors(comm::DWORD errors);         // the next ClearCommError reports these
    QByteArray Written() const;
    void HoldWrites(bool hold);                        // writes stay in flight until released
    void SetShortWrites(comm::DWORD largest);          // 0: writes complete in full
    bool IsOpen() const;
    // DTR and RTS as the escapes and the DCB's fixed line modes left them.
    bool Dtr() const;
    bool Rts() const;
    // The driver's serial flags, which an open switches to low latency (logged as the calls
    // "TIOCGSERIAL" and "TIOCSSERIAL" with the flags, refusable like any other call).
    void SetSerialFlags(int flags);
    int SerialFlags() const;
    // The device goes away, as an unplugged adapter does: reads (once the input that came
    // before is taken), writes and event waits fail, ClearCommError reports CE_IOE, and it
    // cannot be opened again.
    void HangUp();

    // --- the interface: each call is logged, then refused or served by the common base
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
    void Sleep(comm::DWORD ms) override;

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
    void AwaitChange(TPort& port, comm::OVERLAPPED& ov, std::optional<Clock::time_point> until) override;

private:
    // Logs the call; false when it is to be refused.
    bool Record(TCommCall call);
    bool RecordLocked(TCommCall call);  // with FMutex

    mutable std::mutex FMutex;
    std::condition_variable FCv;
    std::vector<TCommCall> FCalls;
    std::map<std::string, int> FRefuse;  // name -> nth (0 = every); counted down per call
    comm::DCB FDcb{};
    comm::DWORD FModem = 0;
    comm::DWORD FPendingErrors = 0;
    comm::DWORD FPendingEvents = 0;
    comm::DWORD FShortWrites = 0;
    bool FHoldWrites = false;
    QByteArray FInput;
    QByteArray FWritten;
    bool FOpen = false;
    bool FGone = false;
    bool FDtr = false;
    bool FRts = false;
    int FSerialFlags = 0;
    std::optional<int> FSavedSerialFlags;
    comm::HANDLE FHandle = comm::INVALID_HANDLE_VALUE;  // the open port's, for the serial flags' log
};
