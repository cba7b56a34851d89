#pragma once
// Program files into the flash image: one reader per format behind one small interface, and
// the detector that picks the reader from the file's content.

#include "protocol/TWriteState.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class QFile;
class TFlashImageBuilder;

// A file that cannot be opened or read. what() is UTF-8.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TLogSink = std::function<void(const QString&)>;

// Fills FlashImage from RomStart to RomEnd and the page-presence map in WorkBuffer from a
// program file of any format DetectFileFormat knows, logging through `log`. Returns the number
// of present pages, or -1 after a bad file (its one line logged, nothing loaded). Throws
// EFileError when the file cannot be read.
std::int32_t LoadFlashImage(TWriteState& state, const QString& fileName, const TLogSink& log);

enum class TFileFormat { Unknown, SRecord, IntelHex, Elf, Binary };

// The format of a file from its first bytes (`head`, 1 KiB is enough) and its name: the ELF
// magic, a leading "S" record, a leading ":" record; anything else is a binary only when the
// name ends in ".bin". For a ".bin" file a leading record must be a whole line of hexadecimal
// digits, so that raw code starting with the bytes of "S" or ":" stays a binary.
TFileFormat DetectFileFormat(QByteArrayView head, const QString& fileName);
// The same for a file on disk; Unknown when it cannot be read.
TFileFormat DetectFileFormat(const QString& fileName);

// The format's name as the log line after loading uses it: "<name>ファイル読み込み完了(...)".
QString FileFormatName(TFileFormat format);

class TImageReader {
public:
    virtual ~TImageReader() = default;
    // Reads `file` from its start into `image`. False for a bad file, after logging the one
    // line that says why. Throws EFileError when reading fails.
    virtual bool Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log) = 0;
};

// The reader of `format` (not Unknown); binaries are placed at `binaryBase`.
std::unique_ptr<TImageReader> MakeImageReader(TFileFormat format, std::uint32_t binaryBase);
