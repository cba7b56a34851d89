#pragma once
// The communications interface of this system: each COM name is served by the backend that its
// entry in the port map calls for, a terminal device of this machine or a serial line on the
// network (an rfc2217:// URL). The serial component takes this one unless it is given another.

#include "platform/CommApi.h"

#include <map>
#include <memory>
#include <mutex>

// The backend of this system's own serial ports (POSIX terminals or Win32 ports, whichever the
// build picks).
std::unique_ptr<comm::ICommApi> MakeLocalCommApi();

class TSystemCommApi final : public comm::ICommApi {
public:
    TSystemCommApi();
    ~TSystemCommApi() override;

    comm::HANDLE CreateFileW(const QString& path, comm::DWORD access, comm::DWORD share,
                             comm::DWORD creation, comm::DWORD flags, comm::DWORD* error = nullptr) override;
    bool CloseHandle(comm::HANDLE h) override;
    bool GetCommState(comm::HANDLE h, comm::DCB& dcb) override { return Of(h).GetCommState(h, dcb); }
    bool SetCommState(comm::HANDLE h, const comm::DCB& dcb) override { return Of(h).SetCommState(h, dcb); }
    bool GetCommTimeouts(comm::HANDLE h, comm::COMMTIMEOUTS& t) override { return Of(h).GetCommTimeouts(h, t); }
    bool SetCommTimeouts(comm::HANDLE h, const comm::COMMTIMEOUTS& t) override { return Of(h).SetCommTimeouts(h, t); }
    bool SetupComm(comm::HANDLE h, comm::DWORD in, comm::DWORD out) override { return Of(h).SetupComm(h, in, out); }
    bool PurgeComm(comm::HANDLE h, comm::DWORD flags) override { return Of(h).PurgeComm(h, flags); }
    bool SetCommMask(comm::HANDLE h, comm::DWORD mask) override { return Of(h).SetCommMask(h, mask); }
    bool ClearCommError(comm::HANDLE h, comm::DWORD& errors, comm::COMSTAT* stat) override
    {
        return Of(h).ClearCommError(h, errors, stat);
    }
    bool EscapeCommFunction(comm::HANDLE h, comm::DWORD function) override { return Of(h).EscapeCommFunction(h, function); }
    bool GetCommModemStatus(comm::HANDLE h, comm::DWORD& status) override { return Of(h).GetCommModemStatus(h, status); }
    bool SetCommBreak(comm::HANDLE h) override { return Of(h).SetCommBreak(h); }
    bool ClearCommBreak(comm::HANDLE h) override { return Of(h).ClearCommBreak(h); }
    comm::DWORD WaitCommEvent(comm::HANDLE h, comm::DWORD* mask, comm::OVERLAPPED& ov) override
    {
        return Of(h).WaitCommEvent(h, mask, ov);
    }
    comm::DWORD ReadFile(comm::HANDLE h, void* buffer, comm::DWORD size, comm::DWORD& read, comm::OVERLAPPED& ov) override
    {
        return Of(h).ReadFile(h, buffer, size, read, ov);
    }
    comm::DWORD WriteFile(comm::HANDLE h, const void* data, comm::DWORD size, comm::DWORD& written,
                          comm::OVERLAPPED& ov) override
    {
        return Of(h).WriteFile(h, data, size, written, ov);
    }
    comm::DWORD GetOverlappedResult(comm::HANDLE h, comm::OVERLAPPED& ov, comm::DWORD& transferred, bool wait) override
    {
        return Of(h).GetOverlappedResult(h, ov, transferred, wait);
    }
    bool WaitForOverlapped(comm::HANDLE h, comm::OVERLAPPED& ov, comm::DWORD ms) override
    {
        return Of(h).WaitForOverlapped(h, ov, ms);
    }
    void Sleep(comm::DWORD ms) override { FLocal->Sleep(ms); }

private:
    comm::ICommApi& Of(comm::HANDLE h) const;

    std::unique_ptr<comm::ICommApi> FLocal;
    std::unique_ptr<comm::ICommApi> FNetwork;
    mutable std::mutex FMutex;
    std::map<comm::HANDLE, comm::ICommApi*> FOwners;
};
