#pragma once
// The serial communications interface on a serial line elsewhere on the network: a COM name
// whose entry in the port map is an rfc2217:// URL, served by a Telnet Com Port Control
// (RFC 2217) server such as ser2net or a serial device server. Each call keeps the meaning it
// has on a local line: a line setting returns once the server has applied it, a purge empties
// the server's buffers too, the modem lines are the server's.

#include "platform/CommApi.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

class TRfc2217CommApi final : public comm::ICommApi {
public:
    struct TTiming {
        int ConnectMs = 3000;      // each connection attempt
        int NegotiationMs = 3000;  // from the connection to the server accepting the option
        int ReplyMs = 3000;        // a line setting or purge the server confirms
        int ControlMs = 1000;      // a modem line switch; no answer: the line has none
    };

    explicit TRfc2217CommApi(TTiming timing);
    TRfc2217CommApi();
    ~TRfc2217CommApi() override;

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

    struct TConnection;

private:
    std::shared_ptr<TConnection> Find(comm::HANDLE h) const;
    bool HasModemLines(TConnection& c);
    bool Control(TConnection& c, std::uint8_t value, bool linesOnly);

    TTiming FTiming;
    mutable std::mutex FMutex;
    std::map<comm::HANDLE, std::shared_ptr<TConnection>> FPorts;
    // What was learnt of each server's line, so that reopening it (at a new bit rate) waits
    // for no answer that did not come before: whether it has modem lines.
    std::map<QString, bool> FModemLines;
};
