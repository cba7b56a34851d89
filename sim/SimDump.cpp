/*
 * Builds the complete output in memory and then writes it in one go, with the file name's suffix
 * choosing the format. For S-records, one helper frames each line with its length, address and
 * checksum. The lines run from a header through the data to a terminator whose address width
 * matches the data lines.
 */
#include "sim/SimDump.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

QByteArray Record(char type, std::uint32_t address, int addressBytes, std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> body;
    // Counts address, data and checksum, and must fit one byte: 32 data bytes with a 4-byte
    // address give 37, written as 25.
    body.push_back(static_cast<std::uint8_t>(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t b : body)
        sum += b;
    // Ones' complement of the sum's low byte: an S8 line sums to 4, so it ends in FB.
    body.push_back(static_cast<std::uint8_t>(~sum));
    QByteArray line = QByteArray("S") + type;
    for (const std::uint8_t b : body)
        line += QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    return line + "\n";
}

} // namespace

bool WriteSimDump(const QString& fileName, std::span<const std::uint8_t> data, std::uint32_t baseAddress,
                  QString* error)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    const bool srecord = suffix == QLatin1String("mot") || suffix == QLatin1String("s") || suffix == QLatin1String("srec");
    QByteArray out;
    if (!srecord) {
        out = QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    } else {
        // Added in 64 bits so that a range reaching the top of the address space cannot wrap to a
        // small end.
        const std::uint64_t end = std::uint64_t{baseAddress} + data.size();
        // The end is exclusive, so data stopping exactly at 0x1000000 still fits 3-byte addresses.
        const bool wide = end > 0x1000000;
        const char* header = "pelwin-sim";
        out += Record('0', 0, 2, std::span(reinterpret_cast<const std::uint8_t*>(header), 10));
        constexpr std::size_t line = 32;
        for (std::size_t offset = 0; offset < data.size(); offset += line) {
            const auto chunk = data.subspan(offset, std::min(line, data.size() - offset));
            if (std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 0xFF; }))
                continue;
            out += Record(wide ? '3' : '2', baseAddress + static_cast<std::uint32_t>(offset), wide ? 4 : 3, chunk);
        }
        out += Record(wide ? '7' : '8', 0, wide ? 4 : 3, {});
    }
    QFile file(fileName);
    // QFile buffers writes, so some failures show only at the flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size() || !file.flush()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}
