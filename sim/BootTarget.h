#pragma once
// The serial boot program of a target microcontroller as a pure state machine: bytes from the
// host go in, the target's answers come out. No I/O and no clock; the pseudo-terminal link
// (SimBoard) gives it the bytes and times its answers.

#include "catalogue/SerialRates.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

struct TSimDeviceEntry {
    std::string Code;  // 4 characters
    std::string Name;  // product name
};

struct TSimRange {
    std::uint32_t Lower = 0;
    std::uint32_t Upper = 0;
    bool operator==(const TSimRange&) const = default;
};

// Where the boot program starts: after a reset, or where an earlier session at 9600 bit/s
// left a board that was not reset since.
enum class TBootStart {
    Reset,
    Inquiry,     // matched, in the inquiry and selection state
    Programming  // past the state transition, its flash erased
};

// The device the boot program belongs to. Frequencies are in units of 0.01 MHz.
struct TBootDevice {
    int Generation = 2;                                // 2: inquiry protocol; 1: echo protocol
    std::vector<TSimDeviceEntry> Devices;              // answer to the device inquiry
    std::vector<std::uint8_t> ClockModes;
    std::vector<std::vector<std::uint8_t>> Ratios;     // per clock type
    std::vector<TSimRange> OperatingRanges;            // per clock type
    TSimRange InputRange;                              // checked by the new bit rate selection
    std::uint16_t UnitSize = 128;
    std::vector<TSimRange> UserMat;                    // byte addresses, inclusive
    std::uint32_t FlashSize = 0;
    // The erase blocks of the user MAT in the order the block inquiry H'26 lists them (at most
    // 255); empty takes DefaultEraseBlocks of the user MAT and unit.
    std::vector<TSimRange> EraseBlocks;
    // The boot program refuses a new bit rate that its serial unit makes this many percent off
    // or more (4, as the hardware manuals give it); 0 turns the check off.
    int BitRateTolerancePct = kBootRateLimitPct;
    std::uint8_t AddressErrorCode = 0x2A;
    std::uint32_t PageTimeUs = 0;
    std::uint32_t EraseTimeUs = 0;
    std::uint32_t UserBootMatSize = 0x2000;             // erased with the user MAT, never programmed here
    TBootStart Start = TBootStart::Reset;               // generation 2 only
};

// Misbehaviour on request. Command sets name command bytes; 0 in the codes means "none".
struct TBootFaults {
    std::set<std::uint8_t> WrongResponse;              // inquiries answered with a wrong code
    std::set<std::uint8_t> BadChecksum;                // inquiries answered with a wrong checksum
    std::set<std::uint8_t> Silent;                     // commands swallowed without answer or effect
    std::uint8_t DeviceSelectError = 0;
    std::uint8_t ClockSelectError = 0;
    std::uint8_t BitRateError = 0;
    std::map<std::uint32_t, std::uint8_t> PageErrors;  // page address -> error code after 0xD0
    bool NoEndAnswer = false;
    int MissConfirmations = 0;                         // the first N confirmations at a new rate go unheard
    // The host's adapter cannot make rates above this: a confirmation at a faster new rate
    // never arrives whole, though the board took the rate. 0: any rate.
    std::uint32_t AdapterMaxRate = 0;
    int ExtraZeros = 0;                                // further 0x00 bytes after matching
    int NoiseBytes = 0;                                // non-zero bytes before the matching 0x00
    bool SizeEchoReversed = false;                     // generation 1
    long WrongEchoAt = -1;                             // generation 1: program byte index
    long EchoStopAfter = -1;                           // generation 1: no echo after this index
    std::optional<std::uint32_t> WeakCell;             // reads back with bit 0 flipped once programmed
    std::optional<std::uint32_t> StaleByte;            // every erase that covers it leaves it at H'00
    std::uint8_t ReadError = 0;                        // memory reads answered H'D2 and this code
    std::set<std::uint8_t> CommandError;               // commands answered H'80 and the command
    // The first programming frame of the page at this address arrives with two bit errors
    // that cancel in its sum: acknowledged, and programmed wrong.
    std::optional<std::uint32_t> CancelPage;
};

// A plausible erase block layout for user MAT areas that the catalogue gives only as address
// ranges: blocks that cover each area exactly, each a multiple of 4 KiB and of the unit.
std::vector<TSimRange> DefaultEraseBlocks(const std::vector<TSimRange>& userMat, std::uint32_t unitSize);

// What the target answers to one received byte, and how long it is busy (programming, erasing)
// before the answer leaves it.
struct TBootReply {
    std::vector<std::uint8_t> Bytes;
    std::uint32_t BusyUs = 0;
    bool operator==(const TBootReply&) const = default;
};

// One command the target has completed, for tests and diagnostics. Address is set for page
// frames (0xFFFFFFFF for the end frame), memory reads and block erasures (the block's first
// address).
struct TBootEvent {
    std::uint8_t Command = 0;
    std::uint32_t Address = 0;
    std::vector<std::uint8_t> Answer;
};

class TBootTarget {
public:
    TBootTarget(const TBootDevice& device, const TBootFaults& faults);

    TBootReply Feed(std::uint8_t byte);
    // Feeds every byte in turn; the answers are concatenated and the busy times added.
    TBootReply Feed(std::span<const std::uint8_t> bytes);

    // The rate the target's UART runs at (bit/s). During bit-rate matching the target measures
    // the host's rate, which the link hands over with AdoptBitRate.
    std::uint32_t BitRate() const { return _BitRate; }
    bool Matching() const;
    void AdoptBitRate(std::uint32_t rate);
    // Counts the 0x00 answers of bit-rate matching (the link starts its line noise after one).
    int MatchAnswers() const { return _MatchAnswers; }

    // A reset: the session is gone and the boot program starts over, matching at 9600 bit/s
    // with nothing selected and no write ended. The flash keeps what it holds (only the state
    // transition erases it); the events stay as a record.
    void Restart();
    // The bytes now expected are a page's data or its checksum (past the address of a frame
    // that is not the end frame): what bit errors on the line reach.
    bool TakingPageData() const;

    // A write has ended: the end frame came (answered or not), a page was refused (not for a
    // failed checksum, after which the boot program waits for the frame again), or a
    // generation-1 program was received completely; or an erase was checked blank (or not).
    // An erasure selection (H'48) opens the write again.
    bool Finished() const { return _Finished; }
    // ... and it ended well: end frame acknowledged, the whole generation-1 program echoed,
    // or the blank check passed.
    bool Completed() const { return _Completed; }

    const std::vector<std::uint8_t>& Flash() const { return _Flash; }  // erased bytes read 0xFF
    // The byte-wise total of the user MAT as the flash holds it, modulo 2^32: what the sum check
    // H'4B answers.
    std::uint32_t UserMatSum() const;
    const std::vector<std::uint8_t>& ReceivedProgram() const { return _Program; }
    const std::vector<TBootEvent>& Events() const { return _Events; }

private:
    enum class State {
        WaitZero, WaitSync,                       // bit-rate matching
        Inquiry, Confirm,                         // generation 2: inquiries and selections
        ProgErase, Programming, Erasing,          // generation 2: after the transition 0x40
        SizeHigh, SizeLow, Program, Done          // generation 1
    };

    TBootReply StartCommand(std::uint8_t command);
    TBootReply FinishFrame();
    TBootReply FinishPage();
    std::vector<std::uint8_t> Inquiry(std::uint8_t command) const;
    std::vector<std::uint8_t> SelectDevice() const;
    std::vector<std::uint8_t> SelectClock() const;
    std::vector<std::uint8_t> SelectBitRate();
    std::uint8_t ProgramPage(std::uint32_t address, std::span<const std::uint8_t> data);
    // The checks of the programming/erasing state (H'4A to H'4F, H'52).
    TBootReply Check(std::uint8_t command);
    std::vector<std::uint8_t> ReadMemory() const;
    TBootReply EraseBlock(std::uint32_t& address);
    // Erases [first, end) of the user flash: the cells read H'FF, except a stale one.
    void Erase(std::uint64_t first, std::uint64_t end);
    std::uint8_t StatusCode() const;
    TBootReply Answer(std::uint8_t command, std::vector<std::uint8_t> bytes, std::uint32_t address = 0,
                      std::uint32_t busyUs = 0);
    TBootReply FeedGeneration1(std::uint8_t byte);

    TBootDevice _Device;
    TBootFaults _Faults;
    State _State = State::WaitZero;
    std::uint32_t _BitRate = 9600;
    int _MatchAnswers = 0;
    int _ConfirmationsMissed = 0;  // kept through a reset: the fault counts sessions
    bool _DeviceSelected = false;
    bool _ClockSelected = false;
    bool _RateSelected = false;
    // A framed command being collected: its bytes so far and how many it needs in all.
    std::vector<std::uint8_t> _Frame;
    std::size_t _FrameLength = 0;
    bool _FrameSilent = false;
    bool _Finished = false;
    bool _Completed = false;
    std::uint32_t _NoiseState = 0x2545F491u;
    std::vector<TSimRange> _EraseBlocks;
    bool _CancelSpent = false;  // kept through a reset: the fault hits one frame in a board's life
    std::vector<std::uint8_t> _Flash;
    std::vector<std::uint8_t> _BootMat;
    std::uint8_t _LastError = 0;
    std::vector<std::uint8_t> _Program;
    std::size_t _ProgramSize = 0;
    std::vector<TBootEvent> _Events;
};
