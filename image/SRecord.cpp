#include "image/SRecord.h"

#include "common/common.h"
#include "image/FlashImage.h"
#include "image/LineReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// The two characters at 1-based `position`, or as many as the line still has there.
std::int32_t Pair(std::string_view line, std::size_t position)
{
    const std::size_t start = position - 1;
    if (start >= line.size())
        return 0;
    return HexToInt(line.substr(start, 2));
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The bytes of the address field of record type `type` ('0' to '9'); 0 for S4, which no tool
// writes and this reader does not know.
std::size_t AddressLength(char type)
{
    switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
    }
}

QString LocationLine(const QFile& file, std::int64_t lineNo)
{
    return QCoreApplication::translate("ProgramFile", "    (%1: %2 行目)").arg(QFileInfo(file.fileName()).fileName(), QString::number(lineNo));
}

} // namespace

TSRecordLine DecodeSRecord(std::string_view line)
{
    TSRecordLine result;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.empty())
        return result;
    result.kind = TSRecordLine::Kind::Malformed;
    if (line[0] != 'S')
        return result;
    // "S" alone may be the start of a record that a cut-off file stops in.
    const std::size_t addressLength = line.size() < 2 ? 2 : AddressLength(line[1]);
    if (addressLength == 0 || !std::all_of(line.begin() + std::min<std::size_t>(line.size(), 2), line.end(), IsHexDigit))
        return result;
    if (line.size() < 4) {
        result.kind = TSRecordLine::Kind::Short;
        return result;
    }
    const auto count = static_cast<std::size_t>(Pair(line, 3));
    const std::size_t digits = line.size() - 4;
    if (digits < 2 * count) {
        result.kind = TSRecordLine::Kind::Short;
        return result;
    }
    // Digits left over, or a count too small for the address and the checksum, are no record.
    if (digits > 2 * count || count < addressLength + 1)
        return result;
    const char type = line[1];
    if (type >= '7') {
        result.kind = TSRecordLine::Kind::End;
        return result;
    }
    if (type == '0' || type == '5' || type == '6') {
        result.kind = TSRecordLine::Kind::Skipped;
        return result;
    }

    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<std::uint32_t>(Pair(line, 3 + 2 * i));
    if (static_cast<std::int32_t>(~sum & 0xFFu) != Pair(line, 2 * count + 3)) {
        result.kind = TSRecordLine::Kind::ChecksumError;
        return result;
    }

    result.kind = TSRecordLine::Kind::Data;
    result.Address = HexToInt(line.substr(4, 2 * addressLength));
    const std::size_t n = count - addressLength - 1;
    result.Data.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        result.Data.push_back(static_cast<std::uint8_t>(Pair(line, 5 + 2 * addressLength + 2 * i)));
    return result;
}

bool TSRecordReader::Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log)
{
    TLineReader reader(file);
    std::string line;
    std::int64_t lineNo = 0;
    // Every tool ends its records with S7, S8 or S9; a file without one was cut off before it.
    bool ended = false;
    while (reader.Next(line)) {
        ++lineNo;
        // A line longer than any record is no record, whatever its kept part looks like.
        const TSRecordLine record = reader.Cut() ? TSRecordLine{TSRecordLine::Kind::Malformed, 0, {}} : DecodeSRecord(line);
        switch (record.kind) {
        case TSRecordLine::Kind::Blank:
        case TSRecordLine::Kind::Skipped:
            break;
        case TSRecordLine::Kind::End:
            ended = true;
            break;
        case TSRecordLine::Kind::Short:
            // Cut short with nothing after it, the file stopped there (a copy or a download);
            // with more lines after it, the record is damaged.
            if (reader.OnlyBlankLinesLeft()) {
                log(FileEndsEarlyLine(file));
                return false;
            }
            [[fallthrough]];
        case TSRecordLine::Kind::Malformed:
            log(RecordFormatErrorLine(file, lineNo));
            return false;
        case TSRecordLine::Kind::ChecksumError:
            // The line of old stays as it was, for those who look for it; the next says where.
            log(QCoreApplication::translate("ProgramFile", "  チェックサムエラー"));
            log(LocationLine(file, lineNo));
            return false;
        case TSRecordLine::Kind::Data:
            // The address field is 32 bits at most: S3 addresses of 0x80000000 and more are
            // high addresses, not negative ones.
            image.StoreRecord(static_cast<std::uint32_t>(record.Address), record.Data);
            break;
        }
    }
    if (!ended) {
        log(FileEndsEarlyLine(file));
        return false;
    }
    return true;
}

std::int32_t LoadSRecordToBuffer(const QString& fileName, std::span<std::uint8_t> buffer,
                                 std::int32_t maxSize, std::int32_t baseAddress)
{
    if (!QFileInfo(fileName).isFile())
        return -1;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // A byte outside the buffer would leave the program incomplete on the target, so such a
    // file fails as a whole rather than being loaded with holes.
    const std::int64_t limit = std::min<std::int64_t>(maxSize, static_cast<std::int64_t>(buffer.size()) - 1);
    std::int64_t highestOffset = 0;
    try {
        TLineReader reader(file);
        std::string line;
        while (reader.Next(line)) {
            if (reader.Cut())
                return -1;
            const TSRecordLine record = DecodeSRecord(line);
            if (record.kind == TSRecordLine::Kind::Blank || record.kind == TSRecordLine::Kind::Skipped ||
                record.kind == TSRecordLine::Kind::End)
                continue;
            // A damaged line would leave the program with a hole, just as a damaged record would.
            if (record.kind != TSRecordLine::Kind::Data)
                return -1;
            for (std::size_t i = 0; i < record.Data.size(); ++i) {
                const std::int64_t offset = std::int64_t{record.Address} - baseAddress + static_cast<std::int64_t>(i);
                if (offset < 0 || offset > limit)
                    return -1;
                buffer[static_cast<std::size_t>(offset)] = record.Data[i];
                highestOffset = std::max(highestOffset, offset);
            }
        }
    } catch (const EFileError&) {
        return -1;
    }
    return static_cast<std::int32_t>(highestOffset + 1);
}
