#pragma once
// The boot-mode protocol operations and the tick-counted waits they rest on. The engine's
// views (window, command line, tests) derive from this through the write sequence class.

#include "protocol/BootFrames.h"
#include "writer/EngineView.h"
#include "writer/TWriteState.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <string>

// Thrown by the receive primitives once the port's device has gone (an adapter pulled out);
// the write sequence ends with the disconnection line instead of waiting out its time-outs.
struct EPortGone {};

class TBootProtocol : public TEngineView {
public:
    explicit TBootProtocol(TWriteState& state);
    ~TBootProtocol() override;

    TBootProtocol(const TBootProtocol&) = delete;
    TBootProtocol& operator=(const TBootProtocol&) = delete;

    // Timed primitives, counted in 100 ms ticks of Timer1.
    std::int32_t WaitReceiveChar(std::int32_t wait);
    void Wait1(std::int32_t step);
    void Wait2(std::int32_t step);
    std::int32_t Cpu_SimpleCommand(std::uint8_t c, std::int32_t timeout);

    // The protocol operations: 0 on success, -1 on failure; each logs its own lines.
    std::int32_t Cpu_BitrateSet(std::int32_t protocol);
    std::int32_t Cpu_SupportDeviceQuery(std::int32_t cpuid, std::string& devCode, std::string& devName);
    std::int32_t Cpu_DeviceSelect(const std::string& devCode);
    std::int32_t Cpu_ClockModeQuery();
    std::int32_t Cpu_ClockModeSelect();
    std::int32_t Cpu_ScaleQuery();
    std::int32_t Cpu_FreqQuery();
    std::int32_t Cpu_NewBitrateSet(std::int32_t rate, std::int32_t freq);
    std::int32_t Cpu_PageSizeQuery(std::int32_t& size);
    std::int32_t Cpu_UserMatInfoQuery();

    // One tick: counts WaitCount down while it is above zero.
    void Timer1Timer();

    TWriteState& State;
    QTimer Timer1;

protected:
    // The next received byte, or -1 after the port's receive time-out, for loops that count
    // their wait in WaitCount. The port serves events only while it waits, so a line that
    // never falls silent would keep Timer1 from ticking; serving them after a byte keeps
    // such a loop bounded by its count.
    std::int32_t ReceiveCounted();

    // The port's error notification reported that its device has gone: every tick-counted
    // wait ends, and the next receive that finds nothing throws EPortGone.
    void PortLost();
    bool PortGone = false;

    // The component owner of the serial port object.
    QObject ComponentOwner;

private:
    // Sends `command` and reads its answer into `data` (and, when given, `direct`, at most
    // `directSize` bytes, as they arrive). A wrong response code or checksum logs its text
    // and gives false.
    bool Inquiry(std::uint8_t command, TInquiryData& data, const QString& responseError, const QString& checksumError,
                 std::uint8_t* direct = nullptr, std::size_t directSize = 0);
    void SendFrame(const TBytes& frame);
};
