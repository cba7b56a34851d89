/*
 * Builds the Telnet byte sequences a serial client sends, splits the received stream back into
 * line data and option events, and tracks which options each side has on. The decoder keeps its
 * state between calls, so a command may be cut anywhere between two network reads. Its verb events
 * are in the form the negotiator's Receive takes, and the bytes that returns, if any, are the
 * reply owed to the server. The negotiator does no I/O itself: both its opening requests and its
 * replies come back as bytes to send.
 */
#include "platform/network/TelnetCodec.h"

namespace telnet {

// Appends to out without clearing it. A data byte equal to IAC (255) goes out twice, because a
// single one would start a command at the peer: 1, 255, 2 becomes 1, 255, 255, 2.
void AppendEscaped(TBytes& out, std::span<const std::uint8_t> data)
{
    out.reserve(out.size() + data.size() + 8);
    for (const std::uint8_t b : data) {
        out.push_back(b);
        if (b == IAC)
            out.push_back(IAC);
    }
}

TBytes Negotiation(std::uint8_t verb, std::uint8_t option)
{
    return {IAC, verb, option};
}

// Only the command and value are escaped. The framing IAC SB and IAC SE must stay single, or the
// peer would read them as payload.
TBytes ComPortCommand(std::uint8_t command, std::span<const std::uint8_t> value)
{
    TBytes out{IAC, SB, OptComPort};
    const std::uint8_t c[] = {command};
    AppendEscaped(out, c);
    AppendEscaped(out, value);
    out.push_back(IAC);
    out.push_back(SE);
    return out;
}

TBytes ComPortCommand(std::uint8_t command, std::uint8_t value)
{
    const std::uint8_t v[] = {value};
    return ComPortCommand(command, v);
}

// The rate travels as four bytes, highest first, whatever the host's byte order: 115200 is 00 01
// C2 00. Escaping can lengthen it: 65280 gives 00 00 FF 00, sent as 00 00 FF FF 00.
TBytes SetBaudRateCommand(std::uint32_t rate)
{
    const std::uint8_t v[] = {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
                              static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
    return ComPortCommand(SetBaudRate, v);
}

// Appends to data and events, clearing neither. They are separate outputs, so where an event stood
// among the data bytes is not kept.
void TDecoder::Feed(std::span<const std::uint8_t> bytes, TBytes& data, std::vector<TOptionEvent>& events)
{
    for (const std::uint8_t b : bytes) {
        switch (FState) {
        case TState::Data:
            if (b == IAC)
                FState = TState::Iac;
            else
                data.push_back(b);
            break;
        case TState::Iac:
            if (b == IAC) {
                data.push_back(IAC);
                FState = TState::Data;
            } else if (b >= WILL) {  // WILL WONT DO DONT
                FVerb = b;
                FState = TState::Verb;
            } else if (b == SB) {
                FState = TState::SbOption;
            } else {
                FState = TState::Data;  // a two-byte command (NOP, GA, a stray SE ...): nothing for us
            }
            break;
        case TState::Verb:
            events.push_back({FVerb, b, {}});
            FState = TState::Data;
            break;
        case TState::SbOption:
            FOption = b;
            FPayload.clear();
            FTooLong = false;
            FState = b == IAC ? TState::SbIac : TState::Sb;
            if (b == IAC)
                FOption = 0;  // a malformed subnegotiation without option: dropped at its end
            break;
        case TState::Sb:
            if (b == IAC) {
                FState = TState::SbIac;
            } else if (FPayload.size() < MaxPayload) {
                FPayload.push_back(b);
            } else {
                FTooLong = true;
            }
            break;
        case TState::SbIac:
            if (b == IAC) {
                if (FPayload.size() < MaxPayload)
                    FPayload.push_back(IAC);
                else
                    FTooLong = true;
                FState = TState::Sb;
            } else if (b == SE) {
                // An oversized subnegotiation is dropped whole, not delivered truncated.
                if (!FTooLong)
                    events.push_back({SB, FOption, FPayload});
                FPayload.clear();
                FState = TState::Data;
            } else {
                // IAC and anything but IAC or SE inside a subnegotiation: the peer broke the
                // framing. The subnegotiation is dropped and the byte read as a command.
                FPayload.clear();
                // Set before the nested call, which then reads b as the byte after an IAC. That
                // case does not feed again, so the recursion is one level deep.
                FState = TState::Iac;
                const std::uint8_t again[] = {b};
                Feed(again, data, events);
            }
            break;
        }
    }
}

bool TNegotiator::WeAllow(std::uint8_t option)
{
    return option == OptBinary || option == OptSuppressGoAhead || option == OptComPort;
}

TBytes TNegotiator::Start()
{
    // A side the server has switched on already (its greeting came first) is not asked again.
    TBytes out;
    // FAsked is set even for an option that is already on and so needs no WILL.
    for (const std::uint8_t option : {OptComPort, OptBinary}) {
        FAsked[option] = true;
        if (FUs[option] != TSide::No)
            continue;
        FUs[option] = TSide::WantYes;
        const TBytes will = Negotiation(WILL, option);
        out.insert(out.end(), will.begin(), will.end());
    }
    if (FHim[OptBinary] == TSide::No) {
        FHim[OptBinary] = TSide::WantYes;
        const TBytes doBinary = Negotiation(DO, OptBinary);
        out.insert(out.end(), doBinary.begin(), doBinary.end());
    }
    return out;
}

TBytes TNegotiator::Receive(std::uint8_t verb, std::uint8_t option)
{
    // The rules of RFC 1143 without the queue bits: answer only what changes a side's state.
    switch (verb) {
    case DO:  // the server asks the client to use the option
        // Staying silent when nothing changes keeps the two ends from acknowledging each other
        // forever.
        if (FUs[option] == TSide::Yes)
            return {};
        // This DO answers our own WILL, so another WILL would be superfluous.
        if (FUs[option] == TSide::WantYes) {
            FUs[option] = TSide::Yes;
            return {};
        }
        if (WeAllow(option)) {
            FUs[option] = TSide::Yes;
            return Negotiation(WILL, option);
        }
        // The state stays No, so a repeated DO is refused again.
        return Negotiation(WONT, option);
    case DONT:
        if (FUs[option] == TSide::No)
            return {};
        if (FUs[option] == TSide::WantYes) {
            FUs[option] = TSide::No;  // refused: no answer owed
            return {};
        }
        FUs[option] = TSide::No;
        return Negotiation(WONT, option);
    case WILL:  // the server offers to use the option
        if (FHim[option] == TSide::Yes)
            return {};
        if (FHim[option] == TSide::WantYes) {
            FHim[option] = TSide::Yes;
            return {};
        }
        // Com port control is offered by the client alone; a server's WILL for it gets DONT.
        if (WeAllow(option) && option != OptComPort) {
            FHim[option] = TSide::Yes;
            return Negotiation(DO, option);
        }
        return Negotiation(DONT, option);
    case WONT:
        if (FHim[option] == TSide::No)
            return {};
        if (FHim[option] == TSide::WantYes) {
            FHim[option] = TSide::No;
            return {};
        }
        FHim[option] = TSide::No;
        return Negotiation(DONT, option);
    default:
        return {};
    }
}

// A side still in WantYes does not count as refused, so the result is meaningful only once Start
// has run.
bool TNegotiator::BinaryRefused() const
{
    return FUs[OptBinary] == TSide::No || FHim[OptBinary] == TSide::No;
}

} // namespace telnet
