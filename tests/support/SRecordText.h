#pragma once
// Builds S-record lines with correct checksums for test fixtures.

#include <QByteArray>
#include <QTemporaryDir>
#include <QFile>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline std::string SRecordLine(int type, std::uint32_t address, const std::vector<std::uint8_t>& data)
{
    const int addressLength = type == 1 ? 2 : type == 2 ? 3 : 4;
    std::vector<std::uint8_t> bytes;
    bytes.push_back(static_cast<std::uint8_t>(addressLength + data.size() + 1));
    for (int i = addressLength - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto b : bytes)
        sum += b;
    bytes.push_back(static_cast<std::uint8_t>(~sum));
    // Appended rather than "S" + to_string(...), which GCC 12 at -O3 flags with a false -Wrestrict.
    std::string line(1, 'S');
    line += std::to_string(type);
    static const char* const kHex = "0123456789ABCDEF";
    for (auto b : bytes) {
        line.push_back(kHex[b >> 4]);
        line.push_back(kHex[b & 15]);
    }
    return line;
}

// An S-record text for an image (address to byte), 32 bytes a record, with its header and
// termination records.
inline std::string SRecordText(const std::map<std::uint32_t, std::uint8_t>& image)
{
    std::string text = "S00600004844521B\r\n";
    auto it = image.begin();
    while (it != image.end()) {
        const std::uint32_t start = it->first;
        std::vector<std::uint8_t> data;
        while (it != image.end() && it->first == start + data.size() && data.size() < 32)
            data.push_back((it++)->second);
        text += SRecordLine(3, start, data) + "\r\n";
    }
    return text + "S70500000000FA\r\n";
}

// Writes `text` to `name` inside `dir` and returns the full path.
inline QString WriteFixture(const QTemporaryDir& dir, const QString& name, const std::string& text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text.data(), static_cast<qint64>(text.size()));
    return path;
}
