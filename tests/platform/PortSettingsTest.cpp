// What the port maps and serial backends of every system share, checked on each: port names and
// URLs, the [NetworkPorts] section of main.ini (Windows) and our DCB against one with bit fields.

#include "platform/ComPortMap.h"
#include "platform/DcbFields.h"
#include "platform/NetworkPortsSection.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

TEST(ComPortNames, AreCom1ToCom99)
{
    const std::pair<const char*, int> table[] = {
        {"COM1", 1}, {"com7", 7}, {"COM99", 99}, {"COM0", 0}, {"COM01", 0}, {"COM100", 0},
        {"COM", 0}, {"COM1a", 0}, {"COM-1", 0}, {"LPT1", 0}, {"", 0}};
    for (const auto& [name, number] : table)
        EXPECT_EQ(ComPortNumber(QString::fromLatin1(name)), number) << name;
}

TEST(NetworkPortUrl, Forms)
{
    const std::pair<const char*, const char*> table[] = {
        {"rfc2217://127.0.0.1:4001", "rfc2217://127.0.0.1:4001"},
        {"RFC2217://Station-7.Line.example:65535", "rfc2217://station-7.line.example:65535"},
        {"rfc2217://[::1]:2217", "rfc2217://[::1]:2217"},
        {"rfc2217://[FE80::1%eth0]:1", "rfc2217://[fe80::1%eth0]:1"},
        {"rfc2217://host:0", ""},
        {"rfc2217://host:65536", ""},
        {"rfc2217://host:01", ""},
        {"rfc2217://host:+5", ""},
        {"rfc2217://host", ""},
        {"rfc2217://:4001", ""},
        {"rfc2217://::1:4001", ""},
        {"rfc2217://a b:4001", ""},
        {"rfc2217://host:4001/x", ""},
        {"tcp://host:4001", ""},
    };
    for (const auto& [text, normal] : table) {
        const auto port = ParseNetworkPortUrl(QString::fromLatin1(text));
        EXPECT_EQ(port ? NetworkPortUrl(*port) : QString(), QString::fromLatin1(normal)) << text;
    }
}

QString Crlf(const char* text)
{
    return QString::fromUtf8(text).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

TEST(NetworkPortsSection, Reading)
{
    const struct {
        const char* text;
        std::map<int, QString> ports;
    } table[] = {
        {"", {}},
        {"[Main]\nsetCOMPortName=COM3\n", {}},
        {"[NetworkPorts]\nCOM20=rfc2217://Station:4001\ncom3 = RFC2217://[::1]:2217\n",
         {{3, "rfc2217://[::1]:2217"}, {20, "rfc2217://station:4001"}}},
        // Names without regard to case; of duplicate keys and sections the last counts.
        {"[networkports]\nCOM5=rfc2217://a:1\nCOM5=rfc2217://b:2\n[Main]\nx=1\n[NETWORKPORTS]\nCOM6=rfc2217://c:3\n",
         {{6, "rfc2217://c:3"}}},
        {"[NetworkPorts]\nCOM5=rfc2217://a:1\nCOM5=\n", {}},
        // Not ports: comments, other names, other schemes; a malformed URL is kept as written.
        {"[NetworkPorts]\n;COM1=rfc2217://a:1\nCOM100=rfc2217://a:1\nLPT1=rfc2217://a:1\nCOM2=tcp://a:1\n"
         "COM4=rfc2217://a\n  \tCOM7\t=\trfc2217://h:7  \n",
         {{4, "rfc2217://a"}, {7, "rfc2217://h:7"}}},
        // Entries before any section belong to none.
        {"COM1=rfc2217://a:1\n[NetworkPorts]\n", {}},
    };
    for (const auto& row : table) {
        EXPECT_EQ(ReadNetworkPorts(QString::fromUtf8(row.text)), row.ports) << row.text;
        EXPECT_EQ(ReadNetworkPorts(Crlf(row.text)), row.ports) << row.text;
    }
}

TEST(NetworkPortsSection, ChangingLeavesEverythingElseAsItWas)
{
    const struct {
        const char* before;
        int number;
        const char* url;
        const char* after;
    } table[] = {
        {"", 5, "rfc2217://a:1", "[NetworkPorts]\r\nCOM5=rfc2217://a:1\r\n"},
        // Appended after a blank line, in the file's own line ends, after a last line without one.
        {"[Main]\r\nsetCOMPortName=COM3\r\n\r\n", 5, "rfc2217://a:1",
         "[Main]\r\nsetCOMPortName=COM3\r\n\r\n[NetworkPorts]\r\nCOM5=rfc2217://a:1\r\n"},
        {"[Main]\nsetTargetS=C:\\書き込み\\a.mot", 5, "rfc2217://a:1",
         "[Main]\nsetTargetS=C:\\書き込み\\a.mot\n\n[NetworkPorts]\nCOM5=rfc2217://a:1\n"},
        // A new entry goes after the section's last one, before the blank line and the next section.
        {"[NetworkPorts]\r\nCOM2=rfc2217://b:2\r\n\r\n[Main]\r\nx=1\r\n", 5, "rfc2217://a:1",
         "[NetworkPorts]\r\nCOM2=rfc2217://b:2\r\nCOM5=rfc2217://a:1\r\n\r\n[Main]\r\nx=1\r\n"},
        {"[NetworkPorts]", 5, "rfc2217://a:1", "[NetworkPorts]\r\nCOM5=rfc2217://a:1\r\n"},
        // Replaced in place, written the user's way or not; a duplicate for the number goes.
        {"[NetworkPorts]\r\n com5 = rfc2217://old:1 \r\nCOM6=rfc2217://c:3\r\nCOM05=x\r\nCOM5=rfc2217://dup:1\r\n", 5,
         "rfc2217://a:1", "[NetworkPorts]\r\nCOM5=rfc2217://a:1\r\nCOM6=rfc2217://c:3\r\nCOM05=x\r\n"},
        // Removing: only that number's lines; nothing to remove changes nothing.
        {"[NetworkPorts]\r\nCOM5=rfc2217://a:1\r\nCOM6=rfc2217://c:3\r\n", 5, "",
         "[NetworkPorts]\r\nCOM6=rfc2217://c:3\r\n"},
        {"[Main]\r\nx=1\r\n", 5, "", "[Main]\r\nx=1\r\n"},
        // Only the section that counts (the last) is changed.
        {"[NetworkPorts]\nCOM5=rfc2217://early:1\n[NetworkPorts]\nCOM6=rfc2217://c:3\n", 5, "rfc2217://a:1",
         "[NetworkPorts]\nCOM5=rfc2217://early:1\n[NetworkPorts]\nCOM6=rfc2217://c:3\nCOM5=rfc2217://a:1\n"},
    };
    for (const auto& row : table) {
        const QString after = WithNetworkPort(QString::fromUtf8(row.before), row.number, QString::fromUtf8(row.url));
        EXPECT_EQ(after, QString::fromUtf8(row.after)) << row.before;
        std::map<int, QString> expected = ReadNetworkPorts(QString::fromUtf8(row.before));
        if (*row.url)
            expected[row.number] = QString::fromUtf8(row.url);
        else
            expected.erase(row.number);
        EXPECT_EQ(ReadNetworkPorts(after), expected) << row.before;
    }
}

// The Win32 record's declaration: flags as bit fields, in order from the lowest bit.
struct TBitFieldDcb {
    comm::DWORD DCBlength;
    comm::DWORD BaudRate;
    comm::DWORD fBinary : 1;
    comm::DWORD fParity : 1;
    comm::DWORD fOutxCtsFlow : 1;
    comm::DWORD fOutxDsrFlow : 1;
    comm::DWORD fDtrControl : 2;
    comm::DWORD fDsrSensitivity : 1;
    comm::DWORD fTXContinueOnXoff : 1;
    comm::DWORD fOutX : 1;
    comm::DWORD fInX : 1;
    comm::DWORD fErrorChar : 1;
    comm::DWORD fNull : 1;
    comm::DWORD fRtsControl : 2;
    comm::DWORD fAbortOnError : 1;
    comm::DWORD fDummy2 : 17;
    comm::WORD wReserved;
    comm::WORD XonLim;
    comm::WORD XoffLim;
    comm::BYTE ByteSize;
    comm::BYTE Parity;
    comm::BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    comm::WORD wReserved1;
};

TEST(DcbFields, EveryFlagReachesItsBitFieldAndBack)
{
    using namespace comm;
    const DWORD table[] = {
        0,
        dcbflag::fBinary,
        dcbflag::fBinary | dcbflag::fParity | (DTR_CONTROL_ENABLE << dcbflag::DtrControlShift) |
            (RTS_CONTROL_ENABLE << dcbflag::RtsControlShift),
        dcbflag::fOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << dcbflag::RtsControlShift),
        dcbflag::fOutX | dcbflag::fInX | dcbflag::fTXContinueOnXoff,
        dcbflag::fOutxDsrFlow | dcbflag::fDsrSensitivity | (DTR_CONTROL_HANDSHAKE << dcbflag::DtrControlShift),
        dcbflag::fErrorChar | dcbflag::fNull | dcbflag::fAbortOnError | (RTS_CONTROL_TOGGLE << dcbflag::RtsControlShift),
        0x7FFFu,  // every bit there is
    };
    for (const DWORD flags : table) {
        DCB ours;
        ours.BaudRate = 76800;
        ours.Flags = flags;
        ours.XonLim = 1024;
        ours.XoffLim = 1024;
        ours.ByteSize = 8;
        ours.Parity = EVENPARITY;
        ours.StopBits = TWOSTOPBITS;
        ours.XonChar = 0x11;
        ours.XoffChar = 0x13;
        ours.ErrorChar = '?';
        ours.EofChar = 0x1A;
        ours.EvtChar = '\n';
        TBitFieldDcb native{};
        ToNativeDcb(ours, native);
        EXPECT_EQ(native.DCBlength, sizeof(TBitFieldDcb));
        // The same layout: the bit fields are the word, bit for bit.
        DWORD word = 0;
        static_assert(sizeof(TBitFieldDcb) == sizeof(DCB));
        std::memcpy(&word, reinterpret_cast<const unsigned char*>(&native) + offsetof(DCB, Flags), sizeof word);
        EXPECT_EQ(word, flags) << std::hex << flags;
        ours.DCBlength = sizeof(DCB);
        EXPECT_EQ(FromNativeDcb(native), ours) << std::hex << flags;
    }
}

} // namespace
