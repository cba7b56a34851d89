#pragma once
// The flash image and page-presence map under load: what every reader writes into, with the
// range rule, the page marking and the summary lines they share.

#include "image/ImageReader.h"

#include <QStringList>

#include <cstdint>
#include <map>
#include <span>
#include <vector>

class TFlashImageBuilder {
public:
    // Erases FlashImage from RomStart to RomEnd and clears the map, as every load begins.
    TFlashImageBuilder(TWriteState& state, TLogSink log);

    // After this many range-error lines for one file, the bytes outside are only counted, and
    // LogHiddenRangeErrors says how many there were.
    static constexpr int kMaxRangeErrorLines = 1000;

    // The range rule: the flash from RomStart to RomEnd inclusive, as far as both buffers reach
    // whatever the device parameters say. [RangeStart(), RangeEnd()); empty when the end is not
    // above the start.
    std::uint64_t RangeStart() const { return rangeStart_; }
    std::uint64_t RangeEnd() const { return rangeEnd_; }

    // S-records: stores the record's bytes that lie in the range (a later record overwrites an
    // earlier one) and marks their pages; every byte outside gets a range-error line naming
    // `address`. The data area grows to cover the bytes stored, and a record without data
    // inside the range still reaches it, as the S-record loader always had it.
    void StoreRecord(std::uint64_t address, std::span<const std::uint8_t> bytes);

    // The other formats: the bytes outside the range get one range-error line naming the first
    // of them; of the bytes inside, one already loaded with another value is refused (false)
    // with a line naming its address, and otherwise they are stored.
    bool StoreChecked(std::uint64_t address, std::span<const std::uint8_t> bytes);

    // The bytes of [address, address + length) outside the range, for the summary, with their
    // range-error lines: one per byte naming `address` when `perByte`, else one naming the
    // first byte outside. Nothing when all lie inside.
    void RefuseOutside(std::uint64_t address, std::uint64_t length, bool perByte);
    // Records file bytes outside the range for the summary and the outside lines only.
    void NoteOutside(std::uint64_t address, std::uint64_t length);
    // The one line for the range errors past kMaxRangeErrorLines, if there were any; then
    // counting starts again. Comes before any line that refuses the file, so that stays last.
    void LogHiddenRangeErrors();

    // The file's bytes outside the range, all of them.
    std::uint64_t OutsideBytes() const { return outsideBytes_; }
    // The lines that refuse a file for its bytes outside, in address order, adjacent bytes
    // joined: "フラッシュの範囲外にデータがあります(<fileName>: 0x<first> - 0x<last>)", at most
    // kMaxOutsideLines of them and then one with the count of the bytes in the rest.
    static constexpr int kMaxOutsideLines = 16;
    QStringList OutsideLines(const QString& fileName) const;

    // Erases again after a refused file, so that a bad file loads nothing.
    void Discard();

    // The data area, the stored bytes and the refused ones into `summary`.
    void Summarise(TLoadSummary& summary) const;

    std::int32_t PresentPages() const { return presentPages_; }
    // "    Data Area: 0x<lowest> - 0x<end>"; crossed (RomEnd - RomStart) when nothing was loaded.
    void LogDataArea() const;

private:
    void Erase();
    // Stores bytes inside the range and marks their pages present.
    void Store(std::uint64_t address, std::span<const std::uint8_t> bytes);
    // The part of [address, address + length) inside the range, as [from, to); empty (from ==
    // to) when none of it is.
    struct TInside {
        std::uint64_t From;
        std::uint64_t To;
    };
    TInside Inside(std::uint64_t address, std::uint64_t length) const;

    TWriteState& state_;
    TLogSink log_;
    int shift_;
    std::uint64_t rangeStart_;
    std::uint64_t rangeEnd_;
    std::int64_t lowest_;
    std::int64_t highest_;
    std::int32_t presentPages_ = 0;
    std::uint64_t storedBytes_ = 0;
    // The bytes outside as ranges [first, end), joined where they touch or overlap; past
    // kMaxOutsideRanges ranges a new one is only counted in unlistedOutsideBytes_.
    static constexpr std::size_t kMaxOutsideRanges = 4096;
    std::map<std::uint64_t, std::uint64_t> outside_;
    std::uint64_t unlistedOutsideBytes_ = 0;
    // In the order the file gave them; sorted and joined for the summary.
    std::vector<TAddressSpan> stored_;
    std::uint64_t outsideBytes_ = 0;
    int rangeErrorLines_ = 0;
    std::uint64_t hiddenOutsideBytes_ = 0;
    // One bit per image byte, set once it holds file data; made on the first checked store.
    std::vector<std::uint64_t> loaded_;
};
