#include "writer/SRecord.h"

#include "common/common.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>

namespace {

// A data record spans at most 2 * 255 + 4 characters, so the decoder never looks further
// into a line; keeping only this much of each line bounds memory for files of any shape.
constexpr std::size_t kKeptLineChars = 1024;

// Reads a file line by line (CR LF, LF or CR) without holding more than one chunk and one
// truncated line in memory.
class TLineReader {
public:
    explicit TLineReader(QFile& file) : file_(file) {}

    // False at the end of the file. Throws EFileError when reading fails.
    bool Next(std::string& line)
    {
        line.clear();
        bool any = false;
        for (;;) {
            if (pos_ == len_) {
                if (eof_)
                    return any;
                Fill();
                continue;
            }
            const char c = chunk_[pos_++];
            if (skipLf_) {
                skipLf_ = false;
                if (c == '\n')
                    continue;
            }
            if (c == '\r' || c == '\n') {
                skipLf_ = (c == '\r');
                return true;
            }
            any = true;
            if (line.size() < kKeptLineChars)
                line.push_back(c);
        }
    }

private:
    void Fill()
    {
        const qint64 n = file_.read(chunk_.data(), static_cast<qint64>(chunk_.size()));
        if (n < 0)
            throw EFileError(QStringLiteral("ファイル \"%1\" を読み込めません: %2")
                                 .arg(file_.fileName(), file_.errorString()).toStdString());
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        eof_ = (n == 0);
    }

    QFile& file_;
    std::array<char, 65536> chunk_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool skipLf_ = false;
};

// The two characters at 1-based `position`, or as many as the line still has there.
std::int32_t Pair(std::string_view line, std::size_t position)
{
    const std::size_t start = position - 1;
    if (start >= line.size())
        return 0;
    return HexToInt(line.substr(start, 2));
}

void OpenForReading(QFile& file)
{
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("ファイル \"%1\" を開けません: %2")
                             .arg(file.fileName(), file.errorString()).toStdString());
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

std::int32_t LoadFlashImage(TWriteState& state, const QString& fileName, const TLogSink& log)
{
    QFile file(fileName);
    OpenForReading(file);
    TLineReader reader(file);

    // The write sequence only produces shifts of 4 to 10; other values are clamped so the
    // shifts below stay defined.
    const int shift = std::clamp<int>(state.PageShift, 0, 30);
    const std::int64_t romStart = state.RomStart;
    const std::int64_t romEnd = state.RomEnd;
    // Whatever the device parameters say, no byte may land outside the image or map a page
    // outside the presence map: bytes beyond either are refused like out-of-range bytes.
    const std::int64_t acceptFrom = std::max<std::int64_t>(romStart, 0);
    const std::int64_t acceptEnd = std::min({romEnd, static_cast<std::int64_t>(FlashImageSize),
                                             static_cast<std::int64_t>(WorkBufferSize) << shift});

    std::int64_t lowest = romEnd;
    std::int64_t highest = romStart;

    const auto lastErased = std::min<std::int64_t>(romEnd, FlashImageSize - 1);
    if (acceptFrom <= lastErased)
        std::fill(state.FlashImage.begin() + acceptFrom, state.FlashImage.begin() + lastErased + 1, 0xFF);
    if (romEnd >= 0) {
        const auto lastPage = std::min<std::int64_t>(romEnd >> shift, WorkBufferSize - 1);
        std::fill(state.WorkBuffer.begin(), state.WorkBuffer.begin() + lastPage + 1, 0);
    }
    std::int32_t presentPages = 0;

    std::string line;
    while (reader.Next(line)) {
        const TSRecordLine record = DecodeSRecord(line);
        if (record.kind == TSRecordLine::Kind::NotData)
            continue;
        if (record.kind == TSRecordLine::Kind::ChecksumError) {
            log(QStringLiteral("  チェックサムエラー"));
            return -1;
        }
        const std::int64_t a = record.Address;
        const auto n = static_cast<std::int64_t>(record.Data.size());
        if (a < romStart || a + n > romEnd || a < acceptFrom || a + n > acceptEnd) {
            const QString message = QStringLiteral("    アドレス範囲エラー:") + IntToHex(static_cast<std::uint32_t>(a), 8);
            for (std::int64_t i = 0; i < n; ++i)
                log(message);
            continue;
        }
        lowest = std::min(lowest, a);
        highest = std::max(highest, a + n);
        for (std::int64_t i = 0; i < n; ++i) {
            const auto address = static_cast<std::size_t>(a + i);
            state.FlashImage[address] = record.Data[static_cast<std::size_t>(i)];
            std::uint8_t& present = state.WorkBuffer[address >> shift];
            if (present == 0) {
                present = 1;
                ++presentPages;
            }
        }
    }

    log(QStringLiteral("モトローラSファイル読み込み完了(") + QFileInfo(fileName).fileName() + QStringLiteral(")"));
    log(QStringLiteral("    Data Area: 0x") + IntToHex(static_cast<std::uint32_t>(lowest), 6) +
        QStringLiteral(" - 0x") + IntToHex(static_cast<std::uint32_t>(highest), 6));
    return presentPages;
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
