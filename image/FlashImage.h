#pragma once
// The flash image and page-presence map under load: what every reader writes into, with the
// range rule, the page marking and the summary lines they share.

#include "image/ImageReader.h"

#include <cstdint>
#include <span>
#include <vector>

class TFlashImageBuilder {
public:
    // Erases FlashImage from RomStart to RomEnd and clears the map, as every load begins.
    TFlashImageBuilder(TWriteState& state, TLogSink log);

    // The range rule: address ≥ RomStart and address + length ≤ RomEnd, and inside both
    // buffers whatever the device parameters say.
    bool Accepts(std::int64_t address, std::int64_t length) const;

    // Stores bytes that Accepts allowed and marks their pages present. The data area grows to
    // cover [address, address + size) even for no bytes, as the S-record loader always had it.
    void Store(std::int64_t address, std::span<const std::uint8_t> bytes);

    // For the readers that refuse a bad file as a whole. CheckRange logs the range-error line
    // with the first address outside and is false when any byte of the span is outside.
    bool CheckRange(std::uint64_t address, std::uint64_t length);
    // CheckRange, then a byte already loaded with another value is refused with a line naming
    // its address; otherwise the bytes are stored.
    bool StoreChecked(std::uint64_t address, std::span<const std::uint8_t> bytes);

    // Erases again after a refused file, so that a bad file loads nothing.
    void Discard();

    // Records file bytes that the range rule refused, for the summary.
    void NoteOutside(std::int64_t address, std::int64_t length);
    // The data area, the stored bytes and the refused ones into `summary`.
    void Summarise(TLoadSummary& summary) const;

    std::int32_t PresentPages() const { return presentPages_; }
    // "    Data Area: 0x<lowest> - 0x<end>"; crossed (RomEnd - RomStart) when nothing was loaded.
    void LogDataArea() const;

private:
    void Erase();

    TWriteState& state_;
    TLogSink log_;
    int shift_;
    std::int64_t acceptFrom_;
    std::int64_t acceptEnd_;
    std::int64_t lowest_;
    std::int64_t highest_;
    std::int32_t presentPages_ = 0;
    std::uint64_t storedBytes_ = 0;
    std::vector<TAddressSpan> outside_;
    std::uint64_t outsideBytes_ = 0;
    // One bit per image byte, set once it holds file data; made on the first checked store.
    std::vector<std::uint64_t> loaded_;
};
