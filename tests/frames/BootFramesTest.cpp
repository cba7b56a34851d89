/*
 * Checks the bytes sent to the boot program and the reading of its answers, on byte arrays alone
 * with no port. Command tests compare built frames with worked bytes, checksum included. Inquiry
 * tests fill a TInquiryData through the helpers and pass it to the functions that pick a device,
 * list entries or format lines. Check tests first ask how long an answer is, then interpret the
 * complete answer, the order in which a receiver needs them.
 */
#include "protocol/BootFrames.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Size serves as the write position, so a new TInquiryData has to start with Size 0. Append and
// AppendEntry continue from where this stops.
TInquiryData Data(std::initializer_list<int> bytes)
{
    TInquiryData data;
    for (int b : bytes)
        data.Bytes[static_cast<std::size_t>(data.Size++)] = static_cast<std::uint8_t>(b);
    return data;
}

void Append(TInquiryData& data, std::string_view text)
{
    for (char c : text)
        data.Bytes[static_cast<std::size_t>(data.Size++)] = static_cast<std::uint8_t>(c);
}

} // namespace

TEST(BootFrames, WorkedFrames)
{
    // The checksum brings the sum of the whole frame to a multiple of 256: 0x11 + 0x01 + 0x01 =
    // 0x13, and 0x13 + 0xED = 0x100.
    EXPECT_EQ(BuildClockModeSelect(0x01), (TBytes{0x11, 0x01, 0x01, 0xED}));
    // The bit rate goes out in hundreds and the frequency in units of 10 kHz, high byte first:
    // 115200 / 100 = 0x0480 and 24000000 / 10000 = 0x0960. Then come the number of ratios and the
    // two ratios.
    EXPECT_EQ(BuildNewBitRate(115200, 24000000, 2, 1, 1), (TBytes{0x3F, 0x07, 0x04, 0x80, 0x09, 0x60, 0x02, 0x01, 0x01, 0xC9}));
    EXPECT_EQ(BuildNewBitRate(115200, 12000000, 2, 4, 2), (TBytes{0x3F, 0x07, 0x04, 0x80, 0x04, 0xB0, 0x02, 0x04, 0x02, 0x7A}));
    EXPECT_EQ(BuildNewBitRate(9600, 24000000, 2, 1, 1), (TBytes{0x3F, 0x07, 0x00, 0x60, 0x09, 0x60, 0x02, 0x01, 0x01, 0xED}));
    EXPECT_EQ(BuildNewBitRate(230400, 24000000, 2, 0x104, 1)[7], 0x04);  // ratios go out as their low byte
    // The device code field is four bytes wide whatever the text: a longer code is cut, a shorter
    // one padded with zeros as in the next case.
    EXPECT_EQ(BuildDeviceSelect("F3069"), (TBytes{0x10, 0x04, 'F', '3', '0', '6', 0x0D}));
    EXPECT_EQ(BuildDeviceSelect("AB"), (TBytes{0x10, 0x04, 'A', 'B', 0x00, 0x00, 0x69}));
    EXPECT_EQ(EndProgrammingFrame[5], FrameChecksum(std::span(EndProgrammingFrame.data(), 5)));
}

TEST(BootFrames, PageFrame)
{
    TPageFrame frame{};
    std::vector<std::uint8_t> page(128, 0xFF);
    page[0] = 0x12;
    const std::size_t length = BuildPageFrame(frame, 0x000100, page);
    // One command byte, four address bytes, 128 data bytes and the checksum make 134. The frame
    // buffer can be larger, so only the returned length may be sent or summed.
    EXPECT_EQ(length, 134u);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 6), (std::vector<std::uint8_t>{0x50, 0x00, 0x00, 0x01, 0x00, 0x12}));
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum += frame[i];
    EXPECT_EQ(sum % 256, 0u);
}

TEST(BootFrames, PageSizeRules)
{
    // The shift is the smallest whose power of two reaches the size, up to 10: 100 gives 7 because
    // 64 is too small, and 2048 stays at 10. A shift therefore does not prove that a size is
    // usable; IsSupportedPageSize has to be asked as well.
    const struct {
        std::int32_t size;
        std::int32_t shift;
        bool supported;
    } cases[] = {{256, 8, true}, {128, 7, true}, {1024, 10, true}, {16, 4, true}, {2048, 10, false},
                 {8, 3, false}, {100, 7, false}, {0, 0, false}, {-1, 0, false}, {1, 0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(PageShiftFor(c.size), c.shift) << c.size;
        EXPECT_EQ(IsSupportedPageSize(c.size), c.supported) << c.size;
    }
}

void AppendEntry(TInquiryData& data, std::string_view code, std::string_view name)
{
    // The length byte covers code and name together. The entry count in the first byte of the data
    // is not touched, so the caller sets it to match.
    data.Bytes[static_cast<std::size_t>(data.Size++)] = static_cast<std::uint8_t>(code.size() + name.size());
    Append(data, code);
    Append(data, name);
}

TEST(SupportedDevices, PicksTheFirstNameThatBeginsWithThePattern)
{
    TInquiryData data = Data({2});
    AppendEntry(data, "AAAA", "OTHER9999");
    AppendEntry(data, "F306", "HD64F3069FA");
    std::string code = "old", name;
    // The first entry is passed over and the second taken. Its own code replaces the old one, and
    // the full reported name comes back, including the FA that the pattern lacks.
    EXPECT_EQ(InterpretSupportedDevices(data, "HD64F3069", code, name), 0);
    EXPECT_EQ(code, "F306");
    EXPECT_EQ(name, "HD64F3069FA");

    // The pattern inside the name but not at its start: no match, the name is kept.
    TInquiryData inside = Data({1});
    AppendEntry(inside, "CODE", "XHD64F3069");
    code = "old";
    // The name is overwritten by each entry looked at, the code only by a match. After a failure
    // the name can thus tell which device answered.
    EXPECT_EQ(InterpretSupportedDevices(inside, "HD64F3069", code, name), -1);
    EXPECT_EQ(code, "old");
    EXPECT_EQ(name, "XHD64F3069");
}

TEST(SupportedDevices, ShortAndBrokenLists)
{
    std::string code = "old", name = "before";
    // No entries: the name stays.
    EXPECT_EQ(InterpretSupportedDevices(Data({0}), "HD", code, name), -1);
    EXPECT_EQ(name, "before");

    // L = 4: empty name, matches no pattern.
    TInquiryData empty = Data({1, 4});
    Append(empty, "ABCD");
    EXPECT_EQ(InterpretSupportedDevices(empty, "HD", code, name), -1);
    EXPECT_EQ(name, "");

    // A zero byte ends the text: the name after it comes out empty, the code shortened.
    TInquiryData zero = Data({1, 9, 'A', 'B', 0, 'D', 'H', 'D', '6', '4', 'F'});
    EXPECT_EQ(InterpretSupportedDevices(zero, "HD", code, name), -1);
    EXPECT_EQ(name, "");

    // More entries announced than arrived, and lengths past the data: cut at the data's end.
    TInquiryData runs = Data({5, 200});
    Append(runs, "WXYZHD64F");
    // The entry announces 200 bytes and 9 are there: four go to the code, the other five to the
    // name. That still matches, and the four missing entries do no harm.
    EXPECT_EQ(InterpretSupportedDevices(runs, "HD64F", code, name), 0);
    EXPECT_EQ(code, "WXYZ");
    EXPECT_EQ(name, "HD64F");
}

TEST(SupportedDevices, EveryEntryIsCutAsTheCheckCutsIt)
{
    TInquiryData data = Data({3});
    AppendEntry(data, "F377", "HD64F2377");
    AppendEntry(data, "F378", "HD64F2378");
    // Of the 40 bytes announced 8 are present, which split into the code 1654 and the name R5F6.
    data.Bytes[static_cast<std::size_t>(data.Size++)] = 40;  // runs past the data
    Append(data, "1654R5F6");
    EXPECT_EQ(SupportedDevicesOf(data), (std::vector<TReportedDevice>{
                                            {"F377", "HD64F2377"}, {"F378", "HD64F2378"}, {"1654", "R5F6"}}));
    // A zero byte ends the text for every entry after it, as for the check.
    EXPECT_EQ(SupportedDevicesOf(Data({2, 5, 'A', 'B', 'C', 'D', 'E', 4, 0, 'X', 'Y', 'Z'})),
              (std::vector<TReportedDevice>{{"ABCD", "E"}, {"", ""}}));
    EXPECT_TRUE(SupportedDevicesOf(Data({0})).empty());
}

TEST(InquiryLines, FormatsAndBounds)
{
    EXPECT_EQ(ClockModeLines(Data({0x01, 0x02})), (QStringList{QStringLiteral("  #0 H01"), QStringLiteral("  #1 H02")}));
    EXPECT_EQ(ClockModeLines(Data({1, 2, 3, 4, 5, 6, 7, 8})).size(), 6);
    // Each list starts with its own number of ratios, so the data reads: two lists, one ratio 4,
    // one ratio 2. A list without ratios still gets its numbered line, as the next case shows.
    EXPECT_EQ(ScaleLines(Data({0x02, 0x01, 0x04, 0x01, 0x02})), (QStringList{QStringLiteral("  #0 H04"), QStringLiteral("  #1 H02")}));
    EXPECT_EQ(ScaleLines(Data({0x01, 0x00})), QStringList{QStringLiteral("  #0")});
    // Nine lists are announced and seven are present, but the output stops at six lines.
    EXPECT_EQ(ScaleLines(Data({0x09, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7})).size(), 6);
    EXPECT_EQ(ScaleLines(Data({0x02, 0x03, 0x01})), QStringList{QStringLiteral("  #0 H01")});  // ratios cut at the data's end
    // Each limit is two bytes, high byte first, printed in decimal: 0x0320 is 800 and 0x09C4 is
    // 2500.
    EXPECT_EQ(FreqLines(Data({0x01, 0x03, 0x20, 0x09, 0xC4})), QStringList{QStringLiteral("  #0 800-2500")});
    EXPECT_EQ(FreqLines(Data({0x00})), QStringList{});
    EXPECT_EQ(FreqLines(Data({0x03, 0x03, 0x20, 0x09, 0xC4, 0x00})).size(), 1);  // the second entry is incomplete
    // Addresses are printed in hexadecimal with at least four digits, and longer ones are not cut.
    EXPECT_EQ(UserMatLines(Data({0x01, 0, 0, 0, 0, 0, 0x07, 0xFF, 0xFF})), QStringList{QStringLiteral("  #0 0000-7FFFF")});
    EXPECT_EQ(UserMatLines(Data({0x01, 0, 0, 0, 0x80, 0, 0x10, 0, 0})), QStringList{QStringLiteral("  #0 0080-100000")});
    TInquiryData many = Data({6});
    // Six whole areas of eight bytes follow the count, so it is the limit of four lines that cuts
    // the output, not a lack of data.
    many.Size = 1 + 6 * 8;
    EXPECT_EQ(UserMatLines(many).size(), 4);
    // The unit size has no count in front: both bytes are the value, high byte first.
    EXPECT_EQ(UnitSizeOf(Data({0x00, 0x80})), 128);
    EXPECT_EQ(UnitSizeOf(Data({0x01, 0x00})), 256);
}

TEST(InquiryLines, AnyBytesStayInBounds)
{
    std::mt19937 random(5);
    for (int round = 0; round < 2000; ++round) {
        TInquiryData data;
        data.Size = static_cast<int>(random() % 257);
        // About two thirds of the bytes are below 8, so they often pass as believable counts and
        // lengths and lead deep into the parsers; the rest can be anything. The fixed seed makes a
        // failure repeatable.
        for (int i = 0; i < data.Size; ++i)
            data.Bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(random() % 3 ? random() % 8 : random());
        std::string code, name;
        (void)InterpretSupportedDevices(data, "H", code, name);
        EXPECT_LE(code.size(), 4u);
        EXPECT_LE(ClockModeLines(data).size(), 6);
        EXPECT_LE(ScaleLines(data).size(), 6);
        EXPECT_LE(FreqLines(data).size(), 6);
        EXPECT_LE(UserMatLines(data).size(), 4);
    }
}

TEST(CheckFrames, MemoryReadAndUserMatAreas)
{
    // The size byte 0x09 covers the MAT selector, the four address bytes and the four count bytes,
    // but not the checksum.
    EXPECT_EQ(BuildMemoryRead(MemoryReadUserMat, 0x00012300, 0x1000),
              (TBytes{0x52, 0x09, 0x01, 0x00, 0x01, 0x23, 0x00, 0x00, 0x00, 0x10, 0x00, 0x70}));
    EXPECT_EQ(UserMatAreasOf(Data({0x02, 0, 0, 0, 0, 0, 0x07, 0xFF, 0xFF, 0, 0x10, 0, 0, 0, 0x1F, 0xFF, 0xFF})),
              (std::vector<TUserMatArea>{{0, 0x7FFFF}, {0x100000, 0x1FFFFF}}));
    // Areas announced but not all there: only the whole ones count; none at all is empty.
    EXPECT_EQ(UserMatAreasOf(Data({0x03, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x01})), (std::vector<TUserMatArea>{{0, 0xFF}}));
    EXPECT_TRUE(UserMatAreasOf(Data({0x00})).empty());
}

// One answer to a check: how long it says it is, and what it means.
struct TCheckCase {
    const char* name;
    std::uint8_t command;
    TBytes answer;
    // Data bytes the read asked for; 0 for commands that read no memory.
    std::uint32_t expectedCount;
    TCheckError error;
    // The byte that explains the error: the second byte of a refusal, or the first byte of an
    // answer that does not fit the command. It is 0 on success and on a wrong checksum.
    std::uint8_t code;
    std::uint32_t value;
};

TBytes Checksummed(TBytes bytes)
{
    // The checksum is computed before the vector grows, so it covers just the bytes passed in.
    bytes.push_back(FrameChecksum(bytes));
    return bytes;
}

TEST(CheckFrames, AnswersAreDelimitedAndInterpreted)
{
    const TCheckCase cases[] = {
        {"Sum", 0x4B, Checksummed({0x5B, 0x04, 0x07, 0xEA, 0x22, 0xD0}), 0, TCheckError::None, 0, 0x07EA22D0},
        {"BootMatSum", 0x4A, Checksummed({0x5A, 0x04, 0x00, 0x1F, 0xE0, 0x00}), 0, TCheckError::None, 0, 0x1FE000},
        {"SumBadChecksum", 0x4B, {0x5B, 0x04, 0x07, 0xEA, 0x22, 0xD0, 0x00}, 0, TCheckError::Checksum, 0, 0},
        {"SumWrongSize", 0x4B, Checksummed({0x5B, 0x02, 0x07, 0xEA}), 0, TCheckError::Response, 0x5B, 0},
        {"SumCommandError", 0x4B, {0x80, 0x4B}, 0, TCheckError::Command, 0x4B, 0},
        {"SumOtherAnswer", 0x4B, {0x06}, 0, TCheckError::Response, 0x06, 0},
        {"Blank", 0x4D, {0x06}, 0, TCheckError::None, 0, 0},
        {"NotBlank", 0x4D, {0xCD, 0x52}, 0, TCheckError::Blank, 0x52, 0},
        {"BootMatNotBlank", 0x4C, {0xCC, 0x52}, 0, TCheckError::Blank, 0x52, 0},
        {"BlankOtherAnswer", 0x4D, {0xCC}, 0, TCheckError::Response, 0xCC, 0},
        {"Status", 0x4F, Checksummed({0x5F, 0x02, 0x3F, 0x2A}), 0, TCheckError::None, 0, 0x3F2A},
        {"Read", 0x52, Checksummed({0x52, 0, 0, 0, 2, 0xAB, 0xCD}), 2, TCheckError::None, 0, 0},
        {"ReadError", 0x52, {0xD2, 0x2B}, 2, TCheckError::Read, 0x2B, 0},
        {"ReadBadChecksum", 0x52, {0x52, 0, 0, 0, 2, 0xAB, 0xCD, 0x00}, 2, TCheckError::Checksum, 0, 0},
        {"ReadOtherCount", 0x52, Checksummed({0x52, 0, 0, 0, 1, 0xAB}), 2, TCheckError::Response, 0x52, 0},
        // Announcing more than was asked: complete after the count, refused.
        {"ReadTooLong", 0x52, {0x52, 0xFF, 0xFF, 0xFF, 0xFF}, 2, TCheckError::Response, 0x52, 0},
        {"EraseSelect", 0x48, {0x06}, 0, TCheckError::None, 0, 0},
        {"EraseSelectRefused", 0x48, {0xC8, 0x51}, 0, TCheckError::Erase, 0x51, 0},
        {"BlockErased", 0x58, {0x06}, 0, TCheckError::None, 0, 0},
        {"NoSuchBlock", 0x58, {0xD8, 0x29}, 0, TCheckError::Erase, 0x29, 0},
        {"BlockEraseOtherAnswer", 0x58, {0xC8}, 0, TCheckError::Response, 0xC8, 0},
        // The block list's size takes two bytes: here 0x0011 for two blocks.
        {"Blocks", 0x26, Checksummed({0x36, 0x00, 0x11, 0x02, 0, 0, 0, 0, 0, 0, 0x0F, 0xFF, 0, 0, 0x10, 0, 0, 0, 0x1F, 0xFF}),
         0, TCheckError::None, 0, 0},
        {"BlocksBadChecksum", 0x26, {0x36, 0x00, 0x01, 0x00, 0x00}, 0, TCheckError::Checksum, 0, 0},
        {"BlocksUnknown", 0x26, {0x80, 0x26}, 0, TCheckError::Command, 0x26, 0},
    };
    for (const TCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every proper prefix asks for more; the whole answer is exactly what the length says.
        for (std::size_t n = 0; n < c.answer.size(); ++n)
            EXPECT_GT(CheckAnswerLength(c.command, std::span(c.answer.data(), n), 16), n);
        // The limit of 16 bounds the data of a memory read, not the block list, whose 17 bytes are
        // accepted in full: 1 + 2 + 17 + 1 = 21. A refusal starts with the command plus 0x80 and
        // has two bytes. That is why 0xCC is complete alone as an answer to 0x4D, but needs a
        // second byte after 0x4C.
        EXPECT_EQ(CheckAnswerLength(c.command, c.answer, 16), c.answer.size());
        const TCheckAnswer answer = InterpretCheckAnswer(c.command, c.answer, c.expectedCount);
        EXPECT_EQ(answer.Error, c.error);
        EXPECT_EQ(answer.Code, c.code);
        EXPECT_EQ(answer.Value, c.value);
    }
    const TBytes read = Checksummed({0x52, 0, 0, 0, 2, 0xAB, 0xCD});
    // The table does not compare Data. Here it must hold the bytes between the four-byte count and
    // the checksum, without either.
    const TCheckAnswer answer = InterpretCheckAnswer(MemoryRead, read, 2);
    EXPECT_EQ(TBytes(answer.Data.begin(), answer.Data.end()), (TBytes{0xAB, 0xCD}));
}

TEST(CheckFrames, EraseBlocks)
{
    EXPECT_EQ(BuildBlockErase(3), (TBytes{0x58, 0x01, 0x03, 0xA4}));
    // The end of erasing uses the same frame with 0xFF in place of a block number, so 0xFF cannot
    // name a block.
    EXPECT_EQ(BuildBlockErase(EndBlockErase), (TBytes{0x58, 0x01, 0xFF, 0xA8}));
    const TBytes answer =
        Checksummed({0x36, 0x00, 0x11, 0x02, 0, 0, 0, 0, 0, 0, 0x0F, 0xFF, 0, 0, 0x10, 0, 0, 0x07, 0xFF, 0xFF});
    const TCheckAnswer blocks = InterpretCheckAnswer(EraseBlockInquiry, answer);
    EXPECT_EQ(EraseBlocksOf(blocks.Data), (std::vector<TEraseBlock>{{0, 0xFFF}, {0x1000, 0x7FFFF}}));
    // A count that the pairs do not match is no list.
    const TBytes countOff = {0x03, 0, 0, 0, 0, 0, 0, 0x0F, 0xFF};
    // Three blocks would need 24 bytes and 8 are there. Unlike UserMatAreasOf, which keeps the
    // whole areas of a cut list, this gives no list at all.
    EXPECT_FALSE(EraseBlocksOf(countOff));
    EXPECT_FALSE(EraseBlocksOf(TBytes{}));
    // A count of zero is a valid list without blocks, which callers must tell apart from the
    // missing list above.
    EXPECT_EQ(EraseBlocksOf(TBytes{0x00}), std::vector<TEraseBlock>{});
}
