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
    // Blank: nothing but blanks. Skipped: a header or count record (S0, S5, S6). Short: a
    // record whose line holds fewer digits than its count announces (cut off, or damaged).
    // Malformed: any other line that is not one whole record of a known type.
    enum class Kind { Blank, Skipped, Malformed, ChecksumError, Short, Data, End };
    Kind kind = Kind::Blank;
    std::int32_t Address = 0;
    std::vector<std::uint8_t> Data;
};

// Decodes one line (trailing blanks allowed). Every record must be "S", its type digit and
// pairs of hexadecimal digits, exactly as many as its count announces. A data record (S1 to
// S3) is checked against its checksum too; an end record (S7 to S9) and the records without
// data (S0, S5, S6) are not, as files in use carry them with wrong sums.
TSRecordLine DecodeSRecord(std::string_view line);

// The S-record reader of LoadFlashImage. Every line counts: a line that is not blank, not a
// whole record of a known type or whose data record fails its checksum refuses the file with a
// line naming the file and the line; so does a file without an end record or whose last line
// is cut short. The bytes of a record that lie outside the flash range get one range-error
// line per byte.
class TSRecordReader : public TImageReader {
public:
    bool Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log) override;
};

// Loads the file into `buffer` at offsets relative to `baseAddress`. Returns the highest
// offset written plus 1 (1 for a file without data), or -1 for a missing or unreadable file,
// a line that the image reader would refuse, or a byte whose offset lies below 0 or above
// `maxSize`.
std::int32_t LoadSRecordToBuffer(const QString& fileName, std::span<std::uint8_t> buffer,
                                 std::int32_t maxSize, std::int32_t baseAddress);
