#pragma once
// The serial communications interface on POSIX terminal devices (serial adapters, on-board
// UARTs, pseudo-terminals), reached through the COM device map.

#include "platform/CommApi.h"

#include <map>
#include <memory>
#include <mutex>

// What CreateFileW reports for the system error that stopped it opening or claiming a device,
// so that the reason reaches the user (comm::OpenFailureReason).
comm::DWORD OpenErrorFromErrno(int e);

class TPosixCommApi final : public comm::ICommApi {
public:
    TPosixCommApi();
    ~TPosixCommApi() override;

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

    // The device behind "\\.\COM<n>", or an empty text.
    static QString DeviceForPath(const QString& path);

    struct TPort;

private:
    std::shared_ptr<TPort> Find(comm::HANDLE h) const;
    void Progress(TPort& port, comm::OVERLAPPED& ov);

    mutable std::mutex FMutex;
    std::map<comm::HANDLE, std::shared_ptr<TPort>> FPorts;
};
