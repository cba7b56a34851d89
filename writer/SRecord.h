#pragma once
// Motorola S-record files (S1, S2 and S3 data records) into the flash image or a buffer.

#include "writer/TWriteState.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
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

// A file that cannot be opened or read. what() is UTF-8.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TLogSink = std::function<void(const QString&)>;

// Fills FlashImage from RomStart to RomEnd and the page-presence map in WorkBuffer from the
// file, logging through `log`. Returns the number of present pages, or -1 after a checksum
// error. Throws EFileError when the file cannot be read.
std::int32_t LoadFlashImage(TWriteState& state, const QString& fileName, const TLogSink& log);

// Loads the file into `buffer` at offsets relative to `baseAddress`. Returns the highest
// offset written plus 1 (1 for a file without data), or -1 for a missing or unreadable file,
// a checksum error, or a byte whose offset lies below 0 or above `maxSize`.
std::int32_t LoadSRecordToBuffer(const QString& fileName, std::span<std::uint8_t> buffer,
                                 std::int32_t maxSize, std::int32_t baseAddress);
