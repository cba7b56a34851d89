#pragma once
// Everything a board must hold goes in one write, because entering the programming state erases
// the whole user flash: the boot loader, the application and their data, built as separate
// files, merged here into one image.

#include "image/ImageReader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// One program file of a write; a raw binary starts at Base (FILE@ADDR), else at the write's
// binary base.
struct TProgramFile {
    QString Path;
    std::optional<std::uint32_t> Base;
    bool operator==(const TProgramFile&) const = default;
};
using TProgramFiles = std::vector<TProgramFile>;

// "FILE" or "FILE@ADDR" (ADDR hexadecimal, a leading 0x allowed). A word whose part after its
// last '@' is not a hexadecimal number is a file name as it stands. None, with the reason in
// *error, for an "@" with an address that does not fit 32 bits or an empty file name.
std::optional<TProgramFile> ParseProgramFile(const QString& word, QString* error);
// The word that ParseProgramFile reads back as `file`.
QString ProgramFileWord(const TProgramFile& file);

// What one file put into the merged image.
struct TFileLoad {
    TProgramFile File;
    TLoadSummary Summary;
};

// What loading several files found.
struct TProgramLoad {
    std::vector<TFileLoad> Files;
    // For each page of the page-presence map (by page number from 0), the indexes into Files
    // of the files with bytes in it, ascending; empty where none has.
    std::vector<std::vector<int>> PageFiles;
};

// Loads every file of `files` into one image in the flash of `state` (FlashImage and the
// page-presence map), each checked on its own as a single load checks it, logging each file's
// lines in turn. Where two files hold data (bytes other than H'FF, the erased state) at one
// address, nothing is loaded and the last line says which files and which range:
// "プログラムファイルが重なっています(%1 と %2: 0x%3 - 0x%4)". A single file loads exactly as
// LoadFlashImage loads it, bytes outside the flash refusing the file or skipped as `outside`
// says. Returns the present pages, or -1 when a file was refused or files overlap. Throws
// EFileError when a file cannot be read. `load`, when given, gets what each file put where.
std::int32_t LoadProgramFiles(TWriteState& state, const TProgramFiles& files, const TLogSink& log,
                              TProgramLoad* load = nullptr, TOutsidePolicy outside = TOutsidePolicy::Refuse);

// The SHA-256 of a file's bytes, lower-case hexadecimal; empty when it cannot be read.
QString FileSha256(const QString& path);
// The SHA-256 of the flash as a write leaves it: every byte from RomStart to RomEnd of the
// image, in address order, H'FF where nothing was loaded.
QString ImageSha256(const TWriteState& state);
