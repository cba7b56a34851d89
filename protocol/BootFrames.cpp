/*
 * Builds the command frames sent to a device and interprets the bytes it answers, without doing
 * any input or output itself. Most commands pass through BuildFramedCommand, which adds the size
 * and checksum; page data has its own layout in BuildPageFrame. Inquiry data is read by the
 * functions that take TInquiryData, into devices, areas or lines for display. For the check, read
 * and erase commands, CheckAnswerLength says how many bytes to collect, InterpretCheckAnswer
 * judges the collected answer, and EraseBlocksOf unpacks a block list from it. Numbers of several
 * bytes travel high byte first throughout.
 */
#include "protocol/BootFrames.h"

#include "common/common.h"

#include <algorithm>

namespace {

std::uint32_t Be16(const TInquiryData& data, int at) { return std::uint32_t{data.At(at)} << 8 | data.At(at + 1); }

std::uint32_t Be32(const TInquiryData& data, int at) { return Be16(data, at) << 16 | Be16(data, at + 2); }

} // namespace

std::uint8_t FrameChecksum(std::span<const std::uint8_t> bytes)
{
    unsigned sum = 0;
    for (auto b : bytes)
        sum += b;
    // The two's complement of the sum, so that a frame with its checksum adds up to zero in its
    // low eight bits: 11 01 02 sums to H'14 and gets H'EC. SumsToZero tests answers by the same
    // rule.
    return static_cast<std::uint8_t>(0u - sum);
}

TBytes BuildFramedCommand(std::uint8_t command, std::span<const std::uint8_t> data)
{
    TBytes frame;
    frame.reserve(data.size() + 3);
    frame.push_back(command);
    // One byte carries the size, so `data` must not exceed 255 bytes. The checksum below is taken
    // over the command and this byte as well as the data.
    frame.push_back(static_cast<std::uint8_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(FrameChecksum(frame));
    return frame;
}

TBytes BuildDeviceSelect(std::string_view devCode)
{
    std::array<std::uint8_t, 4> code{};
    for (std::size_t i = 0; i < code.size() && i < devCode.size(); ++i)
        code[i] = static_cast<std::uint8_t>(devCode[i]);
    return BuildFramedCommand(0x10, code);
}

TBytes BuildClockModeSelect(std::uint8_t mode)
{
    const std::array<std::uint8_t, 1> data{mode};
    return BuildFramedCommand(0x11, data);
}

TBytes BuildNewBitRate(std::int32_t rate, std::int32_t freq, std::int32_t mulCount, std::int32_t mainMul,
                       std::int32_t subMul)
{
    // The rate travels in hundreds and the frequency in ten-thousands, remainders dropped: 115200
    // becomes 1152, sent as 04 80, and 20000000 becomes 2000, sent as 07 D0. The ratios keep their
    // low byte, so a negative one goes out in two's complement (-2 as H'FE).
    const auto rateField = static_cast<std::uint32_t>(rate / 100);
    const auto freqField = static_cast<std::uint32_t>(freq / 10000);
    const std::array<std::uint8_t, 7> data{
        static_cast<std::uint8_t>(rateField / 256), static_cast<std::uint8_t>(rateField % 256),
        static_cast<std::uint8_t>(freqField / 256), static_cast<std::uint8_t>(freqField % 256),
        static_cast<std::uint8_t>(mulCount),        static_cast<std::uint8_t>(mainMul),
        static_cast<std::uint8_t>(subMul),
    };
    return BuildFramedCommand(0x3F, data);
}

std::size_t BuildPageFrame(TPageFrame& frame, std::uint32_t address, std::span<const std::uint8_t> data)
{
    // Data beyond MaxPageSize is cut. The frame has no size byte, and what lies behind the
    // checksum is left as it was, so the sender must go by the returned length: command, four
    // address bytes, n data bytes and checksum, 6 + n in all.
    const std::size_t n = std::min<std::size_t>(data.size(), MaxPageSize);
    frame[0] = 0x50;
    frame[1] = static_cast<std::uint8_t>(address >> 24);
    frame[2] = static_cast<std::uint8_t>(address >> 16);
    frame[3] = static_cast<std::uint8_t>(address >> 8);
    frame[4] = static_cast<std::uint8_t>(address);
    std::copy_n(data.begin(), n, frame.begin() + 5);
    frame[5 + n] = FrameChecksum(std::span<const std::uint8_t>(frame.data(), 5 + n));
    return 6 + n;
}

std::vector<TReportedDevice> SupportedDevicesOf(const TInquiryData& data)
{
    // Codes and names are cut from the data read as text up to its first zero byte. The text
    // also ends with the bytes that arrived: an entry that runs past them is cut there.
    const auto* begin = reinterpret_cast<const char*>(data.Bytes.data());
    const std::string_view all(begin, static_cast<std::size_t>(std::clamp(data.Size, 0, 256)));
    const std::string_view text = all.substr(0, std::min(all.find('\0'), all.size()));
    const auto cut = [&text](int from, int length) {
        // Both guards protect substr: a start past the end would throw, and an entry shorter than
        // its four-byte code gives a negative name length, which as an unsigned number would take
        // all the remaining text.
        if (from < 0 || length <= 0 || static_cast<std::size_t>(from) >= text.size())
            return std::string();
        return std::string(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length)));
    };

    std::vector<TReportedDevice> devices;
    const int count = data.At(0);
    int p = 1;
    for (int entry = 0; entry < count; ++entry) {
        // Entries that would begin past the received data are not there to examine.
        if (p >= data.Size)
            break;
        const int length = data.At(p);
        // An entry is its length, a four-byte code and the name. With length 10 at p, the code
        // starts at p + 1, the six-byte name at p + 5 and the next entry at p + 11.
        devices.push_back({cut(p + 1, 4), cut(p + 5, length - 4)});
        p += length + 1;
    }
    return devices;
}

int InterpretSupportedDevices(const TInquiryData& data, std::string_view pattern, std::string& devCode,
                              std::string& devName)
{
    return PickSupportedDevice(SupportedDevicesOf(data), pattern, devCode, devName);
}

int PickSupportedDevice(std::span<const TReportedDevice> devices, std::string_view pattern, std::string& devCode,
                        std::string& devName)
{
    // The first name that begins with the pattern wins. Without a match devCode is untouched, but
    // devName is left holding the last name examined.
    for (const TReportedDevice& device : devices) {
        devName = device.Name;
        // An empty pattern names no device, so it matches nothing.
        if (!pattern.empty() && devName.starts_with(pattern)) {
            devCode = device.Code;
            return 0;
        }
    }
    return -1;
}

QStringList ClockModeLines(const TInquiryData& data)
{
    QStringList lines;
    for (int i = 0; i < data.Size && i < MaxClockModeLines; ++i)
        lines << QStringLiteral("  #%1 H%2").arg(i).arg(IntToHex(data.At(i), 2));
    return lines;
}

QStringList ScaleLines(const TInquiryData& data)
{
    QStringList lines;
    const int types = data.At(0);
    int p = 1;
    // Each type is a count followed by that many bytes: 02 03 01 02 04 01 01 gives a line with 01
    // 02 04 and one with 01. If the data ends within a type, the line holds what arrived and the
    // advance of p ends the loop.
    for (int j = 0; j < types && j < MaxScaleLines && p < data.Size; ++j) {
        const int m = data.At(p);
        ++p;
        QString line = QStringLiteral("  #%1").arg(j);
        for (int k = 0; k < m && p + k < data.Size; ++k)
            line += QStringLiteral(" H") + IntToHex(data.At(p + k), 2);
        p += m;
        lines << line;
    }
    return lines;
}

QStringList FreqLines(const TInquiryData& data)
{
    QStringList lines;
    const int count = data.At(0);
    // A pair is shown when all four of its bytes arrived: with a count of 2 but 7 bytes received,
    // the second would need 9 and is left out.
    for (int i = 0; i < count && i < MaxFreqLines && 1 + 4 * i + 4 <= data.Size; ++i)
        lines << QStringLiteral("  #%1 %2-%3").arg(i).arg(Be16(data, 1 + 4 * i)).arg(Be16(data, 3 + 4 * i));
    return lines;
}

QStringList UserMatLines(const TInquiryData& data)
{
    QStringList lines;
    const int count = data.At(0);
    for (int i = 0; i < count && i < MaxUserMatLines && 1 + 8 * i + 8 <= data.Size; ++i)
        lines << QStringLiteral("  #%1 %2-%3").arg(i).arg(IntToHex(Be32(data, 1 + 8 * i), 4), IntToHex(Be32(data, 5 + 8 * i), 4));
    return lines;
}

std::int32_t UnitSizeOf(const TInquiryData& data)
{
    return static_cast<std::int32_t>(data.At(0)) * 256 + data.At(1);
}

bool IsSupportedPageSize(std::int32_t size)
{
    // A power of two shares no bit with the number below it: 256 & 255 is 0, while 192 & 191 is
    // 128 and is refused.
    return size >= 16 && size <= MaxPageSize && (size & (size - 1)) == 0;
}

std::int32_t PageShiftFor(std::int32_t pageSize)
{
    // Finds the smallest shift whose power of two reaches the page size: 128 gives 7 and 200 gives
    // 8. The loop stops counting at 10, so sizes above 1024 also give 10.
    std::int32_t shift = 0;
    for (int k = 0; k <= 9; ++k) {
        if ((1 << k) >= pageSize)
            break;
        ++shift;
    }
    return shift;
}

std::vector<TUserMatArea> UserMatAreasOf(const TInquiryData& data)
{
    std::vector<TUserMatArea> areas;
    const int count = data.At(0);
    // Unlike UserMatLines this has no line limit; an area whose eight bytes did not all arrive is
    // dropped.
    for (int i = 0; i < count && 1 + 8 * i + 8 <= data.Size; ++i)
        areas.push_back({Be32(data, 1 + 8 * i), Be32(data, 5 + 8 * i)});
    return areas;
}

TBytes BuildMemoryRead(std::uint8_t area, std::uint32_t address, std::uint32_t count)
{
    const std::array<std::uint8_t, 9> data{
        area,
        static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
        static_cast<std::uint8_t>(address >> 8),  static_cast<std::uint8_t>(address),
        static_cast<std::uint8_t>(count >> 24),   static_cast<std::uint8_t>(count >> 16),
        static_cast<std::uint8_t>(count >> 8),    static_cast<std::uint8_t>(count),
    };
    return BuildFramedCommand(MemoryRead, data);
}

TBytes BuildBlockErase(std::uint8_t block)
{
    const std::array<std::uint8_t, 1> data{block};
    return BuildFramedCommand(BlockErase, data);
}

namespace {

bool IsSumCheck(std::uint8_t command) { return command == UserMatSumCheck || command == UserBootMatSumCheck; }
bool IsBlankCheck(std::uint8_t command) { return command == UserMatBlankCheck || command == UserBootMatBlankCheck; }

std::uint32_t Be32At(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bool SumsToZero(std::span<const std::uint8_t> bytes)
{
    unsigned sum = 0;
    for (auto b : bytes)
        sum += b;
    return (sum & 0xFF) == 0;
}

std::uint16_t Be16At(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// The answer byte of an erase command's refusal: H'C8 to the selection, H'D8 to a block.
bool IsEraseError(std::uint8_t command, std::uint8_t first)
{
    return (command == EraseSelect || command == BlockErase) && first == static_cast<std::uint8_t>(command + 0x80);
}

} // namespace

std::optional<std::vector<TEraseBlock>> EraseBlocksOf(std::span<const std::uint8_t> data)
{
    // The size must match the count exactly: two blocks need 17 bytes. A list of zero blocks is
    // valid and gives an empty vector, which differs from none.
    if (data.empty() || data.size() != 1u + std::size_t{data[0]} * 8u)
        return std::nullopt;
    std::vector<TEraseBlock> blocks;
    for (std::size_t at = 1; at + 8 <= data.size(); at += 8)
        blocks.push_back({Be32At(data, at), Be32At(data, at + 4)});
    return blocks;
}

std::size_t CheckAnswerLength(std::uint8_t command, std::span<const std::uint8_t> received, std::size_t maxData)
{
    // Meant to be asked again as bytes arrive, since the length becomes known in stages: a memory
    // read goes from 1 to 5 once its first byte is seen, then to 5 + count + 1 when the count is
    // in.
    if (received.empty())
        return 1;
    const std::uint8_t first = received[0];
    // Error answers: the error byte and one code.
    if (first == 0x80 || (command == MemoryRead && first == 0xD2) ||
        (IsBlankCheck(command) && first == static_cast<std::uint8_t>(command + 0x80)) || IsEraseError(command, first))
        return 2;
    // The block list is the one answer whose size takes two bytes.
    if (command == EraseBlockInquiry && first == EraseBlockInquiry + 0x10)
        return received.size() < 3 ? 3 : 3u + Be16At(received, 1) + 1u;
    if ((IsSumCheck(command) || command == BootStatusInquiry) && first == command + 0x10)
        return received.size() < 2 ? 2 : 2u + received[1] + 1u;
    if (command == MemoryRead && first == MemoryRead) {
        if (received.size() < 5)
            return 5;
        const std::uint32_t count = Be32At(received, 1);
        // A count beyond maxData ends the answer at its header, so that nobody waits for bytes on
        // the word of a damaged count. InterpretCheckAnswer then refuses those five bytes as too
        // short.
        return count > maxData ? 5u : 5u + count + 1u;
    }
    return 1;
}

TCheckAnswer InterpretCheckAnswer(std::uint8_t command, std::span<const std::uint8_t> answer, std::uint32_t expectedCount)
{
    TCheckAnswer result;
    if (answer.empty()) {
        result.Error = TCheckError::Response;
        return result;
    }
    const std::uint8_t first = answer[0];
    const auto fail = [&](TCheckError error, std::uint8_t code) {
        result.Error = error;
        result.Code = code;
        return result;
    };
    if (answer.size() == 2 && first == 0x80)
        return fail(TCheckError::Command, answer[1]);
    if (IsBlankCheck(command)) {
        if (answer.size() == 1 && first == 0x06)
            return result;
        if (answer.size() == 2 && first == static_cast<std::uint8_t>(command + 0x80))
            return fail(TCheckError::Blank, answer[1]);
        return fail(TCheckError::Response, first);
    }
    if (IsSumCheck(command) || command == BootStatusInquiry) {
        const std::size_t size = command == BootStatusInquiry ? 2 : 4;
        if (first != command + 0x10 || answer.size() < 2 || answer.size() != 2u + answer[1] + 1u)
            return fail(TCheckError::Response, first);
        // The length is checked before the checksum, so a cut answer is a Response error rather
        // than a Checksum one. An intact frame whose size does not suit the command is refused
        // after both.
        if (!SumsToZero(answer))
            return fail(TCheckError::Checksum, 0);
        if (answer[1] != size)
            return fail(TCheckError::Response, first);
        result.Value = size == 4 ? Be32At(answer, 2) : std::uint32_t{answer[2]} << 8 | answer[3];
        return result;
    }
    if (command == EraseSelect || command == BlockErase) {
        if (answer.size() == 1 && first == 0x06)
            return result;
        if (answer.size() == 2 && IsEraseError(command, first))
            return fail(TCheckError::Erase, answer[1]);
        return fail(TCheckError::Response, first);
    }
    if (command == EraseBlockInquiry) {
        if (first != EraseBlockInquiry + 0x10 || answer.size() < 4 || answer.size() != 3u + Be16At(answer, 1) + 1u)
            return fail(TCheckError::Response, first);
        if (!SumsToZero(answer))
            return fail(TCheckError::Checksum, 0);
        // Drops the answer byte, the two size bytes and the checksum: 21 bytes leave 17, starting
        // with the block count as EraseBlocksOf expects.
        result.Data = answer.subspan(3, answer.size() - 4);
        return result;
    }
    if (command == MemoryRead) {
        if (answer.size() == 2 && first == 0xD2)
            return fail(TCheckError::Read, answer[1]);
        // The size test comes first because Be32At checks no bounds. The device must repeat the
        // count that was asked for, and the answer must be exactly that long.
        if (first != MemoryRead || answer.size() < 6 || Be32At(answer, 1) != expectedCount ||
            answer.size() != 6u + expectedCount)
            return fail(TCheckError::Response, first);
        if (!SumsToZero(answer))
            return fail(TCheckError::Checksum, 0);
        result.Data = answer.subspan(5, expectedCount);
        return result;
    }
    return fail(TCheckError::Response, first);
}
