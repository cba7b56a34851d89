#pragma once
// The serial communications interface on a serial line elsewhere on the network: a COM name
// whose entry in the port map is an rfc2217:// URL, served by a Telnet Com Port Control
// (RFC 2217) server such as ser2net or a serial device server. Each call keeps the meaning it
// has on a local line: a line setting returns once the server has applied it, a purge empties
// the server's buffers too, the modem lines are the server's.

#include "platform/EmulatedCommApi.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

class TRfc2217CommApi final : public TEmulatedCommApi {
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

    struct TConnection;

protected:
    std::shared_ptr<TPort> OpenPort(const QString& path, comm::DWORD share, comm::DWORD& error) override;
    bool ReadState(TPort& port, comm::DCB& dcb) override;
    bool ApplyState(TPort& port, const comm::DCB& dcb) override;
    bool ResizeQueues(TPort& port, comm::DWORD inQueue, comm::DWORD outQueue) override;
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
    bool HasModemLines(TConnection& c);
    bool Control(TConnection& c, std::uint8_t value, bool linesOnly);

    TTiming FTiming;
    std::mutex FKnownMutex;  // guards FModemLines
    // What was learnt of each server's line, so that reopening it (at a new bit rate) waits
    // for no answer that did not come before: whether it has modem lines.
    std::map<QString, bool> FModemLines;
};
