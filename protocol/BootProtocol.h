#pragma once
// The boot-mode protocol operations and the tick-counted waits they rest on. The engine's
// views (window, command line, tests) derive from this through the write sequence class.

#include "protocol/BootFrames.h"
#include "protocol/EngineView.h"
#include "protocol/TWriteState.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Thrown by the receive primitives once the port's device has gone (an adapter pulled out);
// the write sequence ends with the disconnection line instead of waiting out its time-outs.
struct EPortGone {};

// Thrown by the waits once an interruption was asked for (Ctrl+C, a termination request): the
// write ends at the next wait instead of running on to its end.
struct EInterrupted {};

// How a board answered the bit-rate matching.
enum class TMatchResult {
    Failed,          // no answer, or not the one the generation gives
    Matched,         // the zeros answered H'00, then H'55 with the generation's byte
    AlreadyMatched,  // matched in an earlier session and still in its inquiry state at 9600 bit/s
    NeedsReset       // past that state from an earlier session: only a reset brings it back
};

class TBootProtocol : public TEngineView {
    Q_DECLARE_TR_FUNCTIONS(TBootProtocol)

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
    // The matching as the write sequence runs it: it also recognises a board that an earlier
    // session left matched. `protocol` 0 takes either generation's answer; MatchedProtocol
    // then says which one came. Logs nothing.
    TMatchResult MatchBitRate(std::int32_t protocol);
    std::int32_t MatchedProtocol = 0;
    std::int32_t Cpu_SupportDeviceQuery(std::int32_t cpuid, std::string& devCode, std::string& devName);
    // The supported-device inquiry alone: fills ReportedDevices, or logs the inquiry's failure
    // line and gives false.
    bool QuerySupportedDevices();
    // The device check of Cpu_SupportDeviceQuery on ReportedDevices, without asking again.
    std::int32_t CheckReportedDevice(std::int32_t cpuid, std::string& devCode, std::string& devName);
    // The devices of the last supported-device answer; none when that inquiry failed.
    std::optional<std::vector<TReportedDevice>> ReportedDevices;
    std::int32_t Cpu_DeviceSelect(const std::string& devCode);
    std::int32_t Cpu_ClockModeQuery();
    std::int32_t Cpu_ClockModeSelect();
    std::int32_t Cpu_ScaleQuery();
    std::int32_t Cpu_FreqQuery();
    std::int32_t Cpu_NewBitrateSet(std::int32_t rate, std::int32_t freq);
    std::int32_t Cpu_PageSizeQuery(std::int32_t& size);
    std::int32_t Cpu_UserMatInfoQuery();

    // The checks of the programming/erasing state. Each failure logs one line that begins
    // with `failure` ("ベリファイ失敗", "消去失敗") and says what went wrong.
    // H'4B (or H'4A): the board's 32-bit byte total of the MAT.
    std::int32_t Cpu_SumCheck(std::uint8_t command, std::uint32_t& sum, const QString& failure);
    // H'4D (or H'4C): 0 when every byte of the MAT is erased.
    std::int32_t Cpu_BlankCheck(std::uint8_t command, const QString& failure);
    // H'52: out.size() bytes of `area` from `address` into out. An answer that came damaged,
    // garbled or not at all, or a request the board found damaged, is asked again up to
    // `resends` times, each logged.
    std::int32_t Cpu_MemoryRead(std::uint8_t area, std::uint32_t address, std::span<std::uint8_t> out,
                                const QString& failure, int resends = 0);
    // H'26, in the inquiry state: fills EraseBlocks, or leaves it empty when the board does not
    // know the command or its answer is unusable. Logs nothing: a write goes on without it.
    void Cpu_EraseBlockQuery();
    // The erase blocks of the last H'26 answer; none when the board gave none.
    std::optional<std::vector<TEraseBlock>> EraseBlocks;
    // H'48, then H'58 for a block (EndBlockErase ends the erasure), in the programming/erasing
    // state.
    std::int32_t Cpu_EraseSelect(const QString& failure);
    std::int32_t Cpu_BlockErase(std::uint8_t block, const QString& failure);
    // H'4F: the boot program's status and error bytes.
    std::int32_t Cpu_StatusQuery(std::uint8_t& status, std::uint8_t& error, const QString& failure);

    // One tick: counts WaitCount down while it is above zero.
    void Timer1Timer();

    // Asks the run under way to stop at its next wait; any thread, also a signal's handler on
    // the event loop. The request holds until ClearInterrupt.
    void RequestInterrupt() { InterruptRequested_ = true; }
    bool InterruptRequested() const { return InterruptRequested_; }
    void ClearInterrupt() { InterruptRequested_ = false; }

    TWriteState& State;
    QTimer Timer1;

protected:
    // The next received byte, or -1, for loops that count their wait in WaitCount. The read
    // gives up at the answer's deadline (see MsLeftInWait) and then ends the count too, so
    // that a silent line never costs a receive time-out on top of the count. The port serves
    // events only while it waits, so a line that never falls silent would keep Timer1 from
    // ticking; serving them after a byte keeps such a loop bounded by its count. Outside a
    // counted wait it reads with the port's receive time-out.
    std::int32_t ReceiveCounted();

    // The port's error notification reported that its device has gone: every tick-counted
    // wait ends, and the next counted receive throws EPortGone, also one that finds a byte:
    // its count has ended, so it could only be taken for a time-out.
    void PortLost();
    bool PortGone = false;
    // Throws EInterrupted when an interruption was asked for.
    void CheckInterrupt() const;

    // What the last failed operation met, for deciding whether a fresh start could cure it:
    // the board answered with its own error code (a selection refused, a page it could not
    // program), rather than not at all or garbled.
    bool BoardRefused = false;
    // The port and the board run at the new bit rate (the switch was made, whether or not
    // the board confirmed it).
    bool RateSwitched = false;

    // The component owner of the serial port object.
    QObject ComponentOwner;

private:
    // Sends `command` and reads its answer into `data` (and, when given, `direct`, at most
    // `directSize` bytes, as they arrive). A wrong response code or checksum logs its text
    // (none when it is empty) and gives false.
    bool Inquiry(std::uint8_t command, TInquiryData& data, const QString& responseError, const QString& checksumError,
                 std::uint8_t* direct = nullptr, std::size_t directSize = 0);
    void SendFrame(const TBytes& frame);
    // Sends `frame` and collects the answer to `command` into CheckAnswer_ as
    // CheckAnswerLength delimits it; false when the line falls silent first (after the port's
    // receive time-out).
    bool CheckExchange(const TBytes& frame, std::uint8_t command, std::size_t maxData);
    // Reads and drops what the line still brings until it falls silent, so that the next
    // exchange starts on a frame boundary after a damaged answer.
    void DrainLine();
    // Interprets CheckAnswer_; logs the failure line and gives false when it is one.
    bool CheckAnswerOk(std::uint8_t command, bool answered, const QString& failure, TCheckAnswer& result,
                       std::uint32_t expectedCount = 0);

    // Milliseconds left until the deadline of the answer the last Wait1 waits for (0 once it
    // has passed): the later of its ticks' time and the port's receive time-out.
    int MsLeftInWait() const;

    TBytes CheckAnswer_;
    std::atomic<bool> InterruptRequested_{false};
    std::chrono::steady_clock::time_point WaitStarted_{};  // of the last Wait1
    std::int32_t WaitTicks_ = 0;
};
