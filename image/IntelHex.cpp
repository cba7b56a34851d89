#include "image/IntelHex.h"

#include "common/common.h"
#include "image/FlashImage.h"
#include "image/LineReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of a record line (":" and pairs of digits, trailing blanks allowed); none when the
// line is not in that shape.
std::optional<std::vector<std::uint8_t>> RecordBytes(std::string_view line)
{
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.empty() || line.front() != ':' || line.size() % 2 == 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(line.size() / 2);
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const int high = HexDigit(line[i]);
        const int low = HexDigit(line[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Whether the line is the start of a record that stops before the length it announces: ":"
// and hexadecimal digits only, fewer of them than the record needs.
bool CutShort(std::string_view line)
{
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.empty() || line.front() != ':')
        return false;
    const std::string_view digits = line.substr(1);
    if (std::any_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) < 0; }))
        return false;
    if (digits.size() < 2)
        return true;
    const std::size_t length = static_cast<std::size_t>(HexDigit(digits[0]) * 16 + HexDigit(digits[1]));
    return digits.size() < 2 * (length + 5);
}

QString FileName(const QFile& file) { return QFileInfo(file.fileName()).fileName(); }

} // namespace

bool TIntelHexReader::Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log)
{
    enum : std::uint8_t { kData = 0, kEnd = 1, kSegment = 2, kStartSegment = 3, kLinear = 4, kStartLinear = 5 };
    TLineReader reader(file);
    std::string line;
    std::int64_t lineNo = 0;
    // 02 records give a segment base, and the offset then wraps within its 64 KiB; 04 records
    // give the upper 16 bits of a linear address.
    std::uint64_t base = 0;
    bool segmented = false;
    const auto formatError = [&] {
        log(RecordFormatErrorLine(file, lineNo));
        return false;
    };

    while (reader.Next(line)) {
        ++lineNo;
        if (line.find_first_not_of(" \t") == std::string::npos && !reader.Cut())
            continue;
        const auto bytes = reader.Cut() ? std::nullopt : RecordBytes(line);
        // Length, address, type and checksum at least, and as many data bytes as announced.
        if (!bytes || bytes->size() < 5 || bytes->size() != std::size_t{(*bytes)[0]} + 5) {
            // Cut short with nothing after it, the file stopped there (a copy or a download).
            if (!reader.Cut() && CutShort(line) && reader.OnlyBlankLinesLeft()) {
                log(FileEndsEarlyLine(file));
                return false;
            }
            return formatError();
        }
        std::uint8_t sum = 0;
        for (std::uint8_t b : *bytes)
            sum = static_cast<std::uint8_t>(sum + b);
        if (sum != 0) {
            log(QCoreApplication::translate("ProgramFile", "  チェックサムエラー(%1: %2 行目)").arg(FileName(file), QString::number(lineNo)));
            return false;
        }
        const std::uint8_t type = (*bytes)[3];
        const std::uint32_t offset = (std::uint32_t{(*bytes)[1]} << 8) | (*bytes)[2];
        const std::span<const std::uint8_t> data = std::span(*bytes).subspan(4, (*bytes)[0]);
        switch (type) {
        case kData:
            if (segmented && offset + data.size() > 0x10000) {
                const std::size_t head = 0x10000 - offset;
                if (!image.StoreChecked(base + offset, data.first(head)) || !image.StoreChecked(base, data.subspan(head)))
                    return false;
            } else if (!image.StoreChecked(base + offset, data)) {
                return false;
            }
            break;
        case kEnd:
            return true;
        case kSegment:
        case kLinear:
            if (data.size() != 2)
                return formatError();
            segmented = (type == kSegment);
            base = ((std::uint64_t{data[0]} << 8) | data[1]) << (segmented ? 4 : 16);
            break;
        case kStartSegment:
        case kStartLinear:
            if (data.size() != 4)
                return formatError();
            break;
        default:
            log(QCoreApplication::translate("ProgramFile", "  レコードタイプエラー(%1: %2 行目: %3)")
                    .arg(FileName(file), QString::number(lineNo), IntToHex(type, 2)));
            return false;
        }
    }
    // Without its end record the file was cut off somewhere before it.
    log(FileEndsEarlyLine(file));
    return false;
}
