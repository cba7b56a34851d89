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
    if (line.size() < 2 || line[0] != 'S' || (line[1] != '1' && line[1] != '2' && line[1] != '3'))
        return result;
    const std::size_t addressLength = static_cast<std::size_t>(line[1] - '0') + 1;

    const std::int32_t count = Pair(line, 3);
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < count; ++i)
        sum += static_cast<std::uint32_t>(Pair(line, 3 + 2 * static_cast<std::size_t>(i)));
    // A negative count (junk in the count field) sums nothing, like a zero count.
    const std::size_t checksumPosition = 2 * static_cast<std::size_t>(std::max(count, 0)) + 3;
    if (static_cast<std::int32_t>(~sum & 0xFFu) != Pair(line, checksumPosition)) {
        result.kind = TSRecordLine::Kind::ChecksumError;
        return result;
    }

    result.kind = TSRecordLine::Kind::Data;
    result.Address = HexToInt(line.size() > 4 ? line.substr(4, 2 * addressLength) : std::string_view());
    const std::int32_t n = count - static_cast<std::int32_t>(addressLength) - 1;
    for (std::int32_t i = 0; i < n; ++i)
        result.Data.push_back(static_cast<std::uint8_t>(
            Pair(line, 5 + 2 * addressLength + 2 * static_cast<std::size_t>(i))));
    return result;
}

bool TSRecordReader::Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log)
{
    TLineReader reader(file);
    std::string line;
    while (reader.Next(line)) {
        const TSRecordLine record = DecodeSRecord(line);
        if (record.kind == TSRecordLine::Kind::NotData)
            continue;
        if (record.kind == TSRecordLine::Kind::ChecksumError) {
            log(QCoreApplication::translate("ProgramFile", "  チェックサムエラー"));
            return false;
        }
        const std::int64_t a = record.Address;
        const auto n = static_cast<std::int64_t>(record.Data.size());
        if (!image.Accepts(a, n)) {
            const QString message = QCoreApplication::translate("ProgramFile", "    アドレス範囲エラー:%1")
                                        .arg(IntToHex(static_cast<std::uint32_t>(a), 8));
            for (std::int64_t i = 0; i < n; ++i)
                log(message);
            image.NoteOutside(a, n);
            continue;
        }
        image.Store(a, record.Data);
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
            if (record.kind == TSRecordLine::Kind::NotData)
                continue;
            if (record.kind == TSRecordLine::Kind::ChecksumError)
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
