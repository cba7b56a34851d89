// The Telnet and Com Port Control framing, fed in every split a TCP stream can make.

#include "platform/network/TelnetCodec.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace telnet;

namespace {

struct TDecoded {
    TBytes Data;
    std::vector<TOptionEvent> Events;
};

// The stream cut into pieces after each offset in cuts.
TDecoded Decode(const TBytes& stream, const std::vector<std::size_t>& cuts = {})
{
    // One decoder takes all the pieces, so whatever it has half read at a cut must carry over to
    // the next Feed. The cuts must ascend and stay within the stream, or the unsigned length end -
    // at wraps around.
    TDecoder decoder;
    TDecoded out;
    std::size_t at = 0;
    std::vector<std::size_t> ends = cuts;
    // The stream's end closes the last piece; with no cuts the whole stream goes in as one Feed.
    ends.push_back(stream.size());
    for (const std::size_t end : ends) {
        decoder.Feed(std::span(stream).subspan(at, end - at), out.Data, out.Events);
        at = end;
    }
    return out;
}

TBytes Join(std::initializer_list<TBytes> parts)
{
    TBytes out;
    for (const TBytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TelnetCodec, DataDenseWithIacSurvivesEveryCut)
{
    TBytes data(300);
    // Every third byte is 0xFF, 100 of the 300; with the three appended below, 103 of 303 bytes
    // need doubling, so the escaped stream has 406.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = i % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(i);
    data.insert(data.end(), {0xFF, 0xFF, 0xFF});  // runs of erased bytes, at the end too
    TBytes stream;
    AppendEscaped(stream, data);
    EXPECT_EQ(stream.size(), data.size() + static_cast<std::size_t>(std::count(data.begin(), data.end(), 0xFF)));
    for (std::size_t cut = 0; cut <= stream.size(); ++cut)
        ASSERT_EQ(Decode(stream, {cut}).Data, data) << "cut after " << cut;
    // The offsets run from 0 to size - 1 and Decode adds the end itself: an empty first piece,
    // then one byte at a time.
    std::vector<std::size_t> everyByte(stream.size());
    std::iota(everyByte.begin(), everyByte.end(), 0);
    EXPECT_EQ(Decode(stream, everyByte).Data, data);
}

TEST(TelnetCodec, CommandsAndAnswersSplitAnywhere)
{
    // 6553500 is 0x0063FF9C, chosen because one of its bytes equals IAC and has to travel doubled
    // inside the subnegotiation.
    const TBytes rateReply = {IAC, SB, OptComPort, 101, 0x00, 0x63, 0xFF, 0xFF, 0x9C, IAC, SE};  // 6553500, IAC doubled
    const TBytes stream = Join({{0x01, IAC, IAC}, Negotiation(DO, OptComPort), {0x02}, rateReply, {0x03}});
    // Two cuts with a <= b give three pieces, empty ones included, so each command is also split
    // in two places at once.
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        for (std::size_t b = a; b <= stream.size(); ++b) {
            const TDecoded d = Decode(stream, {a, b});
            ASSERT_EQ(d.Data, (TBytes{0x01, 0xFF, 0x02, 0x03})) << a << " " << b;
            ASSERT_EQ(d.Events.size(), 2u);
            EXPECT_EQ(d.Events[0], (TOptionEvent{DO, OptComPort, {}}));
            // The payload starts after the option byte and holds the doubled 0xFF once.
            EXPECT_EQ(d.Events[1], (TOptionEvent{SB, OptComPort, {101, 0x00, 0x63, 0xFF, 0x9C}}));
        }
    }
}

TEST(TelnetCodec, MalformedAndOversizedSubnegotiations)
{
    struct TCase {
        const char* What;
        TBytes Stream;
        TBytes Data;
        std::size_t Events;
    };
    TBytes longSb = {IAC, SB, OptComPort};
    // One byte more than the decoder keeps. The 0x07 after the end shows that it finds its way
    // back to plain data once it has dropped the block.
    longSb.insert(longSb.end(), TDecoder::MaxPayload + 1, 0x41);
    longSb.insert(longSb.end(), {IAC, SE, 0x07});
    const TCase table[] = {
        {"two-byte commands are no data", {0x10, IAC, 241 /*NOP*/, IAC, 249 /*GA*/, 0x11}, {0x10, 0x11}, 0},
        {"stray SE", {IAC, SE, 0x05}, {0x05}, 0},
        {"framing broken inside SB: dropped, the command read", {IAC, SB, OptComPort, 101, IAC, DO, 1, 0x06}, {0x06}, 1},
        {"oversized SB dropped whole", longSb, {0x07}, 0},
        {"SB without end: nothing yet", {IAC, SB, OptComPort, 101, 0, 0}, {}, 0},
    };
    for (const TCase& c : table) {
        const TDecoded d = Decode(c.Stream);
        EXPECT_EQ(d.Data, c.Data) << c.What;
        EXPECT_EQ(d.Events.size(), c.Events) << c.What;
    }
}

TEST(TelnetCodec, CommandsEscapeTheirValues)
{
    // The rate goes out as four bytes, highest first: 230400 is 0x00038400 and needs no doubling,
    // while 6553500 below does.
    EXPECT_EQ(SetBaudRateCommand(230400), (TBytes{IAC, SB, OptComPort, SetBaudRate, 0x00, 0x03, 0x84, 0x00, IAC, SE}));
    EXPECT_EQ(SetBaudRateCommand(6553500), (TBytes{IAC, SB, OptComPort, SetBaudRate, 0x00, 0x63, 0xFF, 0xFF, 0x9C, IAC, SE}));
    EXPECT_EQ(ComPortCommand(PurgeData, PurgeBoth), (TBytes{IAC, SB, OptComPort, PurgeData, 3, IAC, SE}));
}

TEST(TelnetNegotiator, AcceptsWhatItNeedsAndRefusesTheRestOnce)
{
    TNegotiator n;
    EXPECT_EQ(n.Start(), Join({Negotiation(WILL, OptComPort), Negotiation(WILL, OptBinary), Negotiation(DO, OptBinary)}));
    struct TStep {
        std::uint8_t Verb, Option;
        TBytes Answer;
    };
    // What ser2net sends first, then a few options nobody asked for.
    const TStep steps[] = {
        {WILL, OptSuppressGoAhead, Negotiation(DO, OptSuppressGoAhead)},
        {DO, OptSuppressGoAhead, Negotiation(WILL, OptSuppressGoAhead)},
        {WILL, 1 /*ECHO*/, Negotiation(DONT, 1)},  // the server must not echo the line's bytes
        {DONT, 1, {}},
        {DO, OptBinary, {}},   // the answers to the client's own requests owe nothing
        {WILL, OptBinary, {}},
        {DO, OptComPort, {}},
        {DO, 24 /*TERMINAL-TYPE*/, Negotiation(WONT, 24)},
        {WONT, 24, {}},
        {WILL, OptComPort, Negotiation(DONT, OptComPort)},  // the server's side of the option means nothing
        {DO, OptComPort, {}},  // repeated: already on, no loop
        {WILL, OptBinary, {}},
    };
    // The steps share one negotiator, so their order matters: an answer depends on what was
    // requested or settled before. An empty answer means nothing is sent, which is what keeps two
    // ends from answering each other forever.
    for (const TStep& s : steps)
        EXPECT_EQ(n.Receive(s.Verb, s.Option), s.Answer) << int(s.Verb) << " " << int(s.Option);
    // Complete takes the port option accepted by the server and binary mode in both directions.
    // The server's own WILL for the port option, refused above, does not count as a refusal of the
    // client's.
    EXPECT_TRUE(n.Complete());
    EXPECT_FALSE(n.ComPortRefused());
}

TEST(TelnetNegotiator, ServerWithoutComPortOption)
{
    TNegotiator plain;
    plain.Start();
    // DONT answers the WILL that Start sent, so nothing is owed in return; the refusal is only
    // recorded.
    EXPECT_EQ(plain.Receive(DONT, OptComPort), TBytes{});
    EXPECT_TRUE(plain.ComPortRefused());
    EXPECT_FALSE(plain.Complete());

    TNegotiator noBinary;
    noBinary.Start();
    noBinary.Receive(DO, OptComPort);
    // One direction of binary mode refused is enough to rule out completion, even with the port
    // option accepted.
    noBinary.Receive(WONT, OptBinary);
    EXPECT_TRUE(noBinary.BinaryRefused());
    EXPECT_FALSE(noBinary.Complete());
}

} // namespace

TEST(TelnetNegotiator, TheServersGreetingBeforeTheClientsRequests)
{
    // ser2net greets as soon as it accepts; what it switched on is not asked for again.
    TNegotiator n;
    EXPECT_EQ(n.Receive(DO, OptBinary), Negotiation(WILL, OptBinary));
    EXPECT_EQ(n.Receive(WILL, OptBinary), Negotiation(DO, OptBinary));
    // Both directions of binary mode were agreed before Start, so only the port option is left to
    // request.
    EXPECT_EQ(n.Start(), Negotiation(WILL, OptComPort));
    EXPECT_EQ(n.Receive(DO, OptComPort), TBytes{});
    EXPECT_TRUE(n.Complete());
}
