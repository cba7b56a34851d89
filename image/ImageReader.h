#pragma once
// Program files into the flash image: one reader per format behind one small interface, and
// the detector that picks the reader from the file's content.

#include "protocol/TWriteState.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QFile;
class TFlashImageBuilder;

// A file that cannot be opened or read. what() is UTF-8.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TLogSink = std::function<void(const QString&)>;

enum class TFileFormat { Unknown, SRecord, IntelHex, Elf, Binary };

// What a load does with a file's bytes outside the flash. A program with a part missing is no
// program, so by default such a file is refused; Skip is the user's word that the part outside
// (a debug section, a copy for another device) may be left out.
enum class TOutsidePolicy { Refuse, Skip };

// Bytes of a file at [Address, Address + Length); addresses as the file gives them.
struct TAddressSpan {
    std::int64_t Address = 0;
    std::int64_t Length = 0;
    bool operator==(const TAddressSpan&) const = default;
};

// What a load found, beyond the image and the map: for the plan of a write and the map.
struct TLoadSummary {
    TFileFormat Format = TFileFormat::Unknown;
    // The data area [DataStart, DataEnd) of the Data Area line; crossed when nothing loaded.
    std::int64_t DataStart = 0;
    std::int64_t DataEnd = 0;
    std::uint64_t DataBytes = 0;  // bytes stored in the image
    // The file's bytes outside the flash range, adjacent spans merged, the first few only;
    // OutsideBytes counts them all.
    std::vector<TAddressSpan> Outside;
    std::uint64_t OutsideBytes = 0;
    // The parts of the image the file's bytes filled, ascending, touching spans joined.
    std::vector<TAddressSpan> Stored;
    // The lines that refused the file, as logged; empty when it loaded.
    QStringList Refusal;
};

// Fills FlashImage from RomStart to RomEnd and the page-presence map in WorkBuffer from a
// program file of any format DetectFileFormat knows, logging through `log`. Returns the number
// of present pages (0 for a file with nothing inside the flash), or -1 after a refused file:
// nothing loaded, and the lines logged last say why. Bytes outside the flash get range-error
// lines, at most TFlashImageBuilder::kMaxRangeErrorLines of them and then one line with the
// count of the rest; then, with Refuse, one line per range outside ("フラッシュの範囲外にデータ
// があります(...)") refuses the file, and with Skip the load goes on without them. Throws
// EFileError when the file cannot be read. `summary`, when given, gets what the load found.
std::int32_t LoadFlashImage(TWriteState& state, const QString& fileName, const TLogSink& log,
                            TLoadSummary* summary = nullptr, TOutsidePolicy outside = TOutsidePolicy::Refuse);

// The format of a file from its first bytes (`head`, 1 KiB is enough) and its name: the ELF
// magic, a leading "S" record, a leading ":" record; anything else is a binary only when the
// name ends in ".bin". For a ".bin" file a leading record must be a whole line of hexadecimal
// digits, so that raw code starting with the bytes of "S" or ":" stays a binary.
TFileFormat DetectFileFormat(QByteArrayView head, const QString& fileName);
// The same for a file on disk; Unknown when it cannot be read.
TFileFormat DetectFileFormat(const QString& fileName);

// The format's name as the log line after loading uses it: "<name>ファイル読み込み完了(...)".
QString FileFormatName(TFileFormat format);
// Its name in records and JSON, the same in every language: "srecord", "intelhex", "elf",
// "binary" ("unknown").
QString FileFormatId(TFileFormat format);

class TImageReader {
public:
    virtual ~TImageReader() = default;
    // Reads `file` from its start into `image`. False for a bad file (a damaged or cut-off file,
    // one for another CPU), after logging the one line that says why. Throws EFileError when
    // reading fails.
    virtual bool Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log) = 0;
};

// The reader of `format` (not Unknown); binaries are placed at `binaryBase`.
std::unique_ptr<TImageReader> MakeImageReader(TFileFormat format, std::uint32_t binaryBase);
