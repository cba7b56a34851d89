#pragma once
// Motorola S-record files (S1, S2 and S3 data records, S7, S8 and S9 end records) into the
// flash image or a buffer.

#include "image/ImageReader.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct TSRecordLine {
    // Short: a data or end record whose line holds fewer characters than its count announces.
    enum class Kind { NotData, ChecksumError, Short, Data, End };
    Kind kind = Kind::NotData;
    std::int32_t Address = 0;
    std::vector<std::uint8_t> Data;
};

// Decodes one line. A data record (S1 to S3) is checked against its count and its checksum;
// an end record (S7 to S9) only against its count, as files in use carry end records with
// wrong sums; every other line is NotData.
TSRecordLine DecodeSRecord(std::string_view line);

// The S-record reader of LoadFlashImage. A checksum error refuses the file, and so does a file
// without an end record or whose last line is cut short. The bytes of a record that lie
// outside the flash range are skipped with one range-error line per byte, and the load goes on.
class TSRecordReader : public TImageReader {
public:
    bool Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log) override;
};

// Loads the file into `buffer` at offsets relative to `baseAddress`. Returns the highest
// offset written plus 1 (1 for a file without data), or -1 for a missing or unreadable file,
// a checksum error, a line cut short, or a byte whose offset lies below 0 or above `maxSize`.
std::int32_t LoadSRecordToBuffer(const QString& fileName, std::span<std::uint8_t> buffer,
                                 std::int32_t maxSize, std::int32_t baseAddress);
