#pragma once
// What a write expects the board to hold after programming, as pure functions of the write
// state, and the record of how a run ended.

#include "protocol/TWriteState.h"
#include "writer/MonitorResult.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// How the last write or erase of an engine ended.
struct TRunResult {
    enum class TKind { None, Write, Erase, Reset, Monitor };
    enum class TVerify { NotRun, Skipped, Passed, Failed };

    TKind Kind = TKind::None;
    // The run reached its success line: the end frame acknowledged and the chosen check
    // passed, or the erased user MAT found blank.
    bool Completed = false;
    // The check that ran (a read where the line had errors), and the one the user asked for.
    TVerifyMode VerifyMode = TVerifyMode::Sum;
    TVerifyMode VerifyAsked = TVerifyMode::Sum;
    TVerify Verify = TVerify::NotRun;
    // The erase blocks that the check erased and programmed again, by their number in the
    // board's block list, ascending.
    std::vector<int> Repaired;
    // The image's pages the board acknowledged, each once however often it was sent, and
    // their bytes (pages times the programming unit).
    int PagesWritten = 0;
    std::uint64_t BytesWritten = 0;
    // With data outside the flash left out at the user's word: how many bytes were.
    std::optional<std::uint64_t> OutsideSkipped;
    // The model row the run wrote or erased with: the chosen one, or the one the board's
    // answers decided for a run on AutoModelRow; -1 while none is known.
    std::int32_t ModelRow = -1;
    // After a failed device check: the model rows whose device the board reported.
    std::vector<int> FittingModels;
    // How many times the board was written (1 without a retry).
    int Tries = 0;
    // Stopped by an interruption request before it ended.
    bool Interrupted = false;
    // What the board's program sent once it ran; none where nobody watched.
    std::optional<TMonitorResult> Monitor;
    // What the board was given: the serial number it took, the SHA-256 of its flash as
    // written (lower-case hexadecimal; empty where the image was never loaded), and each
    // file with its format's name and SHA-256.
    std::optional<std::uint64_t> Serial;
    QString ImageSha256;
    struct TFile {
        QString Path;
        QString Format;
        QString Sha256;
    };
    std::vector<TFile> Files;
    // When the run began and ended.
    QDateTime Started;
    QDateTime Ended;
    // The write (or the reset) reached its success line, and a watch that expected a line
    // saw it.
    bool Succeeded() const { return Completed && (!Monitor || Monitor->Succeeded()); }
};

// "none", "sum", "read".
QString VerifyModeName(TVerifyMode mode);
std::optional<TVerifyMode> VerifyModeFromName(const QString& name);
// main.ini's setVerify: 0, 1 or 2; anything else is the default, sum.
TVerifyMode VerifyModeFromSetting(std::int32_t value);

// The pages the page loop visits: the device's range, bounded by the presence map and the image.
struct TPageRange {
    std::uint32_t First = 0;
    std::uint32_t Last = 0;  // inclusive; Last < First when there is none
};
TPageRange ProgrammedPageRange(const TWriteState& state);
// The start addresses of the present pages in that range, ascending: the pages the loop sends.
std::vector<std::uint32_t> PresentPageAddresses(const TWriteState& state);

// The board's H'4B total after the write: over every user MAT area, the image's bytes in the
// pages the loop programmed, H'FF everywhere else.
std::uint32_t ExpectedUserMatSum(const TWriteState& state);

// The memory reads that cover every programmed page inside the user MAT areas: contiguous
// pages go in one read of at most maxBlock bytes, and no read crosses an area's end.
struct TReadBlock {
    std::uint32_t Address = 0;
    std::uint32_t Count = 0;

    bool operator==(const TReadBlock&) const = default;
};
std::vector<TReadBlock> PlanVerifyReads(const TWriteState& state, std::uint32_t maxBlock);
// The parts of `reads` inside `ranges` (ends inclusive), in the order of `reads`.
std::vector<TReadBlock> ReadsWithin(const std::vector<TReadBlock>& reads, const std::vector<TUserMatArea>& ranges);

// The numbers of the erase blocks holding any of `addresses`, ascending, each once; false when
// an address lies in none of them.
bool BlocksHolding(const std::vector<TEraseBlock>& blocks, const std::vector<std::uint32_t>& addresses,
                   std::vector<int>& numbers);
