#pragma once
// What a write of a file would program, worked out before any port opens: the file loaded
// exactly as the write loads it, against the board model's flash from the catalogue.

#include "image/ProgramFiles.h"
#include "production/SerialNumber.h"
#include "protocol/BootFrames.h"

#include <QStringList>

#include <cstdint>
#include <vector>

// The catalogue does not know a device's programming unit; the board tells it during the
// write. Plans count in the smallest unit of the inquiry devices, which the larger units are
// multiples of; write-control devices always program 256 bytes.
inline constexpr std::uint32_t kPlanPageSize = 128;

// The bytes an area holds (its ends inclusive), and all of them together.
std::uint64_t AreaBytes(const TUserMatArea& area);
std::uint64_t AreaBytes(const std::vector<TUserMatArea>& areas);

struct TWritePlan {
    // The loader read the file (a checksum error or a refused file makes this false).
    bool Loaded = false;
    TLoadSummary Load;
    // Each file's part, for plans of several files (PlanWrite of TProgramFiles).
    TProgramLoad Program;
    QStringList Lines;  // the loader's log lines, as a write would log them
    // When the files do not load, the lines of Lines that say why (a reason may take two, or
    // one per range outside the flash).
    QStringList Refusal;
    std::uint32_t PageSize = kPlanPageSize;
    std::vector<std::uint32_t> Pages;  // start addresses of the pages to program, ascending
    // The flash of the model: the catalogue's range, ends inclusive.
    std::vector<TUserMatArea> Areas;

    // A write of the file would go on to program pages.
    bool Programs() const { return Loaded && !Pages.empty(); }
    std::uint64_t PageBytes() const { return std::uint64_t{PageSize} * Pages.size(); }
    std::uint64_t FlashBytes() const { return AreaBytes(Areas); }
    // The pages that start inside `area`.
    std::size_t PagesIn(const TUserMatArea& area) const;
};

// The flash and the page size of board model `modelRow`, with no file.
TWritePlan ModelPlan(int modelRow);

// Loads `file` for board model `modelRow` (a raw binary at `binaryBase`). Throws EFileError
// when the file cannot be read.
TWritePlan PlanWrite(const QString& file, int modelRow, std::uint32_t binaryBase,
                     TOutsidePolicy outside = TOutsidePolicy::Refuse);

// The plan of several files merged as a write merges them; a raw binary without its own base
// goes at `binaryBase`.
TWritePlan PlanWrite(const TProgramFiles& files, int modelRow, std::uint32_t binaryBase,
                     const TSerialPlacement* serial = nullptr, TOutsidePolicy outside = TOutsidePolicy::Refuse);

// Loads `files` as the write will for board model `modelRow` (AutoModelRow: the widest flash
// of the models), a raw binary without its own base at `binaryBase`, before any port opens, so
// that a bad file never costs a board its program. With `serial`, the number must fit there
// too (inside the flash, on no file data). Bytes outside the flash refuse the files unless
// `outside` skips them. True when it has data to program; `lines` gets the loader's log lines,
// ending with the reason when it fails.
bool CheckImageFiles(const TProgramFiles& files, int modelRow, std::uint32_t binaryBase, const TSerialPlacement* serial,
                     QStringList& lines, TOutsidePolicy outside = TOutsidePolicy::Refuse);
// The same for the device whose flash `device` holds.
bool CheckImageFiles(const TProgramFiles& files, const TWriteState& device, const TSerialPlacement* serial, QStringList& lines,
                     TOutsidePolicy outside = TOutsidePolicy::Refuse);
// One file, no serial number.
bool CheckImageFile(const QString& file, int modelRow, std::uint32_t binaryBase, QStringList& lines,
                    TOutsidePolicy outside = TOutsidePolicy::Refuse);
