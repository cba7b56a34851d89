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
    return static_cast<std::uint8_t>(0u - sum);
}

TBytes BuildFramedCommand(std::uint8_t command, std::span<const std::uint8_t> data)
{
    TBytes frame;
    frame.reserve(data.size() + 3);
    frame.push_back(command);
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

int InterpretSupportedDevices(const TInquiryData& data, std::string_view pattern, std::string& devCode,
                              std::string& devName)
{
    // Codes and names are cut from the data read as text up to its first zero byte. The text
    // also ends with the bytes that arrived: an entry that runs past them is cut there.
    const auto* begin = reinterpret_cast<const char*>(data.Bytes.data());
    const std::string_view all(begin, static_cast<std::size_t>(std::clamp(data.Size, 0, 256)));
    const std::string_view text = all.substr(0, std::min(all.find('\0'), all.size()));
    const auto cut = [&text](int from, int length) {
        if (from < 0 || length <= 0 || static_cast<std::size_t>(from) >= text.size())
            return std::string();
        return std::string(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length)));
    };

    const int count = data.At(0);
    int p = 1;
    for (int entry = 0; entry < count; ++entry) {
        // Entries that would begin past the received data are not there to examine.
        if (p >= data.Size)
            break;
        const int length = data.At(p);
        devName = cut(p + 5, length - 4);
        // An empty pattern names no device, so it matches nothing.
        if (!pattern.empty() && devName.starts_with(pattern)) {
            devCode = cut(p + 1, 4);
            return 0;
        }
        p += length + 1;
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
    return size >= 16 && size <= MaxPageSize && (size & (size - 1)) == 0;
}

std::int32_t PageShiftFor(std::int32_t pageSize)
{
    std::int32_t shift = 0;
    for (int k = 0; k <= 9; ++k) {
        if ((1 << k) >= pageSize)
            break;
        ++shift;
    }
    return shift;
}
