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

} // namespace

TSRecordLine DecodeSRecord(std::string_view line)
{
    TSRecordLine result;
    if (line.size() < 2 || line[0] != 'S')
        return result;
    const bool data = line[1] >= '1' && line[1] <= '3';
    const bool end = line[1] >= '7' && line[1] <= '9';
    if (!data && !end)
        return result;

    const std::int32_t count = line.size() < 4 ? 0 : Pair(line, 3);
    // A negative count (junk in the count field) announces nothing, like a zero count.
    const auto announced = static_cast<std::size_t>(std::max(count, 0));
    if (line.size() < 4 || line.size() < 4 + 2 * announced) {
        result.kind = TSRecordLine::Kind::Short;
        return result;
    }
    if (end) {
        result.kind = TSRecordLine::Kind::End;
        return result;
    }
    const std::size_t addressLength = static_cast<std::size_t>(line[1] - '0') + 1;

    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < announced; ++i)
        sum += static_cast<std::uint32_t>(Pair(line, 3 + 2 * i));
    if (static_cast<std::int32_t>(~sum & 0xFFu) != Pair(line, 2 * announced + 3)) {
        result.kind = TSRecordLine::Kind::ChecksumError;
        return result;
    }

    result.kind = TSRecordLine::Kind::Data;
    result.Address = HexToInt(line.substr(4, std::min(2 * addressLength, line.size() - 4)));
    const std::int32_t n = count - static_cast<std::int32_t>(addressLength) - 1;
    if (n > 0)
        result.Data.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        result.Data.push_back(static_cast<std::uint8_t>(
            Pair(line, 5 + 2 * addressLength + 2 * static_cast<std::size_t>(i))));
    return result;
}

bool TSRecordReader::Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log)
{
    TLineReader reader(file);
    std::string line;
    // Every tool ends its records with S7, S8 or S9; a file without one was cut off before it.
    bool ended = false;
    while (reader.Next(line)) {
        const TSRecordLine record = DecodeSRecord(line);
        switch (record.kind) {
        case TSRecordLine::Kind::NotData:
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
        case TSRecordLine::Kind::ChecksumError:
            log(QCoreApplication::translate("ProgramFile", "  チェックサムエラー"));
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
            const TSRecordLine record = DecodeSRecord(line);
            if (record.kind == TSRecordLine::Kind::NotData || record.kind == TSRecordLine::Kind::End)
                continue;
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
