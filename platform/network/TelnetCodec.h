#pragma once
// The byte framing of a Telnet connection carrying a serial line with the Com Port Control
// option: the data stream with its IAC (0xFF) escape, option negotiation, and the option's
// subnegotiation commands. Pure functions and state machines, no I/O, so that every split of
// the stream over TCP segments can be tested and fuzzed.

#include <cstdint>
#include <span>
#include <vector>

namespace telnet {

using TBytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
inline constexpr std::uint8_t OptBinary = 0, OptSuppressGoAhead = 3, OptComPort = 44;

// Com Port Control commands as the client sends them; the server answers each with the same
// number plus ServerReply.
enum TComPortCommand : std::uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr std::uint8_t ServerReply = 100;

// SET-CONTROL values.
inline constexpr std::uint8_t ControlFlowNone = 1, ControlFlowXonXoff = 2, ControlFlowHardware = 3;
inline constexpr std::uint8_t ControlBreakOn = 5, ControlBreakOff = 6;
inline constexpr std::uint8_t ControlDtrQuery = 7, ControlDtrOn = 8, ControlDtrOff = 9;
inline constexpr std::uint8_t ControlRtsOn = 11, ControlRtsOff = 12;
// PURGE-DATA values: the server's buffer of bytes from the line, of bytes to the line, both.
inline constexpr std::uint8_t PurgeReceive = 1, PurgeTransmit = 2, PurgeBoth = 3;

// Appends data with every IAC doubled.
void AppendEscaped(TBytes& out, std::span<const std::uint8_t> data);
// IAC verb option.
TBytes Negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT-OPTION command value IAC SE, the value escaped.
TBytes ComPortCommand(std::uint8_t command, std::span<const std::uint8_t> value);
TBytes ComPortCommand(std::uint8_t command, std::uint8_t value);
TBytes SetBaudRateCommand(std::uint32_t rate);

// Something other than data that arrived: a negotiation (Verb WILL/WONT/DO/DONT) or a
// subnegotiation (Verb SB, Payload without the option byte's framing: option first).
struct TOptionEvent {
    std::uint8_t Verb = 0;
    std::uint8_t Option = 0;
    TBytes Payload;  // SB only: what followed the option, unescaped
    friend bool operator==(const TOptionEvent&, const TOptionEvent&) = default;
};

// The receive side: fed with the stream in pieces of any size, it gives back the data bytes
// unescaped and the negotiations and subnegotiations, whatever falls where a piece ends.
class TDecoder {
public:
    // Subnegotiations longer than this are dropped whole (a Com Port reply is at most 6 bytes).
    static constexpr std::size_t MaxPayload = 64;

    void Feed(std::span<const std::uint8_t> bytes, TBytes& data, std::vector<TOptionEvent>& events);

private:
    enum class TState { Data, Iac, Verb, Sb, SbOption, SbIac };
    TState FState = TState::Data;
    std::uint8_t FVerb = 0;
    std::uint8_t FOption = 0;
    TBytes FPayload;
    bool FTooLong = false;
};

// Which options each side has on, and the answers the client owes: the client wants binary
// transmission both ways and suppressed go-aheads, and to use the Com Port option itself;
// everything else is refused once, so that negotiation never loops.
class TNegotiator {
public:
    // The client's opening requests.
    TBytes Start();
    // The answer to one negotiation from the server (possibly nothing).
    TBytes Receive(std::uint8_t verb, std::uint8_t option);

    bool ComPortAccepted() const { return FUs[OptComPort] == TSide::Yes; }
    bool ComPortRefused() const { return FUs[OptComPort] == TSide::No && FAsked[OptComPort]; }
    bool BinaryBothWays() const { return FUs[OptBinary] == TSide::Yes && FHim[OptBinary] == TSide::Yes; }
    bool BinaryRefused() const;
    // Negotiation has ended as the client needs it.
    bool Complete() const { return ComPortAccepted() && BinaryBothWays(); }

private:
    enum class TSide : std::uint8_t { No, WantYes, Yes };
    static bool WeAllow(std::uint8_t option);
    TSide FUs[256]{};   // options on the client's side (WILL/WONT from us, DO/DONT from them)
    TSide FHim[256]{};  // options on the server's side
    bool FAsked[256]{};
};

} // namespace telnet
