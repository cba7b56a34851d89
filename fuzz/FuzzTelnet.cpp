// Any bytes as what a network serial server sends: the Telnet decoder and the option
// negotiation. The stream is fed whole and cut where its first byte says; both must read the
// same, subnegotiations stay bounded, and answers are well-formed negotiations that never
// agree to the same thing twice.

#include "platform/network/TelnetCodec.h"

#include <cstddef>
#include <cstdint>

using namespace telnet;

namespace {

struct TRead {
    TBytes Data;
    std::vector<TOptionEvent> Events;
};

TRead Decode(std::span<const std::uint8_t> stream, std::size_t step)
{
    TDecoder decoder;
    TRead out;
    for (std::size_t at = 0; at < stream.size(); at += step)
        decoder.Feed(stream.subspan(at, std::min(step, stream.size() - at)), out.Data, out.Events);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    const TRead whole = Decode(stream, stream.size() + 1);
    const TRead cut = Decode(stream, data[0] % 7 + 1);
    if (whole.Data != cut.Data || whole.Events != cut.Events)
        __builtin_trap();

    TNegotiator negotiator;
    const TBytes opening = negotiator.Start();
    if (opening.size() % 3 != 0)
        __builtin_trap();
    for (const TOptionEvent& event : whole.Events) {
        if (event.Verb == SB) {
            if (event.Payload.size() > TDecoder::MaxPayload)
                __builtin_trap();
            continue;
        }
        if (event.Verb < WILL)
            __builtin_trap();
        const TBytes answer = negotiator.Receive(event.Verb, event.Option);
        if (!answer.empty() && (answer.size() != 3 || answer[0] != IAC || answer[1] < WILL || answer[2] != event.Option))
            __builtin_trap();
        // The same request again switches nothing on, so two peers never agree back and forth
        // forever: at most the refusal is repeated.
        const TBytes again = negotiator.Receive(event.Verb, event.Option);
        if (!again.empty() && (again != answer || (again[1] != WONT && again[1] != DONT)))
            __builtin_trap();
    }
    // The data escaped again reads back unchanged.
    TBytes escaped;
    AppendEscaped(escaped, whole.Data);
    const TRead again = Decode(escaped, escaped.size() + 1);
    if (again.Data != whole.Data || !again.Events.empty())
        __builtin_trap();
    return 0;
}
