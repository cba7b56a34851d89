#pragma once
// The serial communications interface on POSIX terminal devices (serial adapters, on-board
// UARTs, pseudo-terminals), reached through the COM device map.

#include "platform/EmulatedCommApi.h"

#include <memory>

// What CreateFileW reports for the system error that stopped it opening or claiming a device,
// so that the reason reaches the user (comm::OpenFailureReason).
comm::DWORD OpenErrorFromErrno(int e);

class TPosixCommApi final : public TEmulatedCommApi {
public:
    TPosixCommApi();
    ~TPosixCommApi() override;

    // The device behind "\\.\COM<n>", or an empty text.
    static QString DeviceForPath(const QString& path);

    struct TTerminal;

protected:
    std::shared_ptr<TPort> OpenPort(const QString& path, comm::DWORD share, comm::DWORD& error) override;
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
};
