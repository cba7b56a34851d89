#pragma once
// Motorola S-record files (S1, S2 and S3 data records) into the flash image or a buffer.

#include "image/ImageReader.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct TSRecordLine {
    enum class Kind { NotData, ChecksumError, Data };
    Kind kind = Kind::NotData;
    std::int32_t Address = 0;
    std::vector<std::uint8_t> Data;
};

// Decodes one line. Fields that run past the end of the line read as the characters that
// are there, so short lines decode (and usually fail their checksum) instead of failing
// to parse.
TSRecordLine DecodeSRecord(std::string_view line);

// The S-record reader of LoadFlashImage. A checksum error refuses the file; a record outside
// the flash range is skipped with one range-error line per data byte, and the load goes on.
class TSRecordReader : public TImageReader {
public:
    bool Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log) override;
};

// Loads the file into `buffer` at offsets relative to `baseAddress`. Returns the highest
// offset written plus 1 (1 for a file without data), or -1 for a missing or unreadable file,
// a checksum error, or a byte whose offset lies below 0 or above `maxSize`.
std::int32_t LoadSRecordToBuffer(const QString& fileName, std::span<std::uint8_t> buffer,
                                 std::int32_t maxSize, std::int32_t baseAddress);
