/*
 * Works out from the write state which pages a write programs and what the board should then hold,
 * for a check by sum or by reading back. ProgrammedPageRange bounds the pages and
 * ForEachProgrammedPart clips the present ones to a user MAT area; ExpectedUserMatSum and
 * PlanVerifyReads both build on that, so the two checks agree on which bytes were programmed. For
 * wrong bytes, BlocksHolding turns addresses into erase blocks, and ReadsWithin narrows a read
 * plan to given ranges.
 */
#include "writer/Verify.h"

#include <algorithm>

namespace {

// Calls visit(start, end) for the part of each programmed page that lies inside `area`.
template <typename F>
void ForEachProgrammedPart(const TWriteState& state, const TUserMatArea& area, F visit)
{
    const TPageRange range = ProgrammedPageRange(state);
    if (area.End < area.Start || range.Last < range.First)
        return;
    const auto shift = static_cast<std::uint32_t>(state.PageShift);
    const std::uint32_t first = std::max(range.First, area.Start >> shift);
    const std::uint32_t last = std::min(range.Last, area.End >> shift);
    for (std::uint32_t page = first; page <= last; ++page) {
        if (state.WorkBuffer[page] == 0)
            continue;
        // Computed in 64 bits so that the end of a page at the top of the address space cannot
        // wrap. With 256-byte pages, an area starting at 0x180 begins in page 1 (0x100 - 0x1FF),
        // and the part visited is 0x180 - 0x1FF.
        const std::uint64_t pageStart = std::uint64_t{page} << shift;
        const std::uint64_t pageEnd = pageStart + static_cast<std::uint64_t>(state.PageSize) - 1;
        const std::uint64_t start = std::max<std::uint64_t>(pageStart, area.Start);
        const std::uint64_t end = std::min<std::uint64_t>(pageEnd, area.End);
        if (start <= end)
            visit(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
    }
}

} // namespace

QString VerifyModeName(TVerifyMode mode)
{
    switch (mode) {
    case TVerifyMode::None:
        return QStringLiteral("none");
    case TVerifyMode::Read:
        return QStringLiteral("read");
    case TVerifyMode::Sum:
        break;
    }
    return QStringLiteral("sum");
}

std::optional<TVerifyMode> VerifyModeFromName(const QString& name)
{
    // Comparing against VerifyModeName keeps the spellings in one place; the match is exact,
    // including case.
    for (const TVerifyMode mode : {TVerifyMode::None, TVerifyMode::Sum, TVerifyMode::Read}) {
        if (name == VerifyModeName(mode))
            return mode;
    }
    return std::nullopt;
}

TVerifyMode VerifyModeFromSetting(std::int32_t value)
{
    return value == 0 ? TVerifyMode::None : value == 2 ? TVerifyMode::Read : TVerifyMode::Sum;
}

TPageRange ProgrammedPageRange(const TWriteState& state)
{
    const std::int32_t shift = state.PageShift;
    TPageRange range;
    range.First = static_cast<std::uint32_t>(state.RomStart) >> shift;
    // Pages past the presence map or the image cannot hold file data.
    range.Last = std::min({static_cast<std::uint32_t>(state.RomEnd) >> shift,
                           static_cast<std::uint32_t>(WorkBufferSize - 1),
                           static_cast<std::uint32_t>((FlashImageSize >> shift) - 1)});
    return range;
}

std::vector<std::uint32_t> PresentPageAddresses(const TWriteState& state)
{
    std::vector<std::uint32_t> pages;
    const TPageRange range = ProgrammedPageRange(state);
    for (std::uint32_t page = range.First; page <= range.Last; ++page) {
        if (state.WorkBuffer[page] != 0)
            pages.push_back(page << state.PageShift);
    }
    return pages;
}

std::uint32_t ExpectedUserMatSum(const TWriteState& state)
{
    std::uint32_t sum = 0;
    for (const TUserMatArea& area : state.UserMatAreas) {
        if (area.End < area.Start)
            continue;
        // Every byte erased, then each programmed byte's difference from H'FF; the total wraps
        // at 32 bits as the board's does.
        sum += static_cast<std::uint32_t>((std::uint64_t{area.End} - area.Start + 1) * 0xFFu);
        // The unsigned difference wraps and so acts as a subtraction: for a byte 0x12 it takes
        // 0xED off the 0xFF already counted, leaving 0x12.
        ForEachProgrammedPart(state, area, [&](std::uint32_t start, std::uint32_t end) {
            for (std::uint32_t a = start; a <= end; ++a)
                sum += std::uint32_t{state.FlashImage[a]} - 0xFFu;
        });
    }
    return sum;
}

std::vector<TReadBlock> PlanVerifyReads(const TWriteState& state, std::uint32_t maxBlock)
{
    std::vector<TReadBlock> blocks;
    // With a zero limit each take would be 0 and the address would never advance, so the loop
    // below would not end.
    if (maxBlock == 0)
        return blocks;
    for (const TUserMatArea& area : state.UserMatAreas) {
        bool joinable = false;  // a read never runs from one area into the next
        ForEachProgrammedPart(state, area, [&](std::uint32_t start, std::uint32_t end) {
            std::uint64_t address = start;
            while (address <= end) {
                TReadBlock* last = blocks.empty() ? nullptr : &blocks.back();
                // Extends the last read while it touches this part and has room. With maxBlock
                // 4096, sixteen adjacent 256-byte pages fill one read and the seventeenth starts
                // another.
                if (joinable && last != nullptr && std::uint64_t{last->Address} + last->Count == address &&
                    last->Count < maxBlock) {
                    const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(maxBlock - last->Count, end - address + 1));
                    last->Count += take;
                    address += take;
                } else {
                    const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(maxBlock, end - address + 1));
                    blocks.push_back({static_cast<std::uint32_t>(address), take});
                    address += take;
                    joinable = true;
                }
            }
        });
    }
    return blocks;
}


std::vector<TReadBlock> ReadsWithin(const std::vector<TReadBlock>& reads, const std::vector<TUserMatArea>& ranges)
{
    std::vector<TReadBlock> inside;
    for (const TReadBlock& read : reads) {
        const std::uint64_t readEnd = std::uint64_t{read.Address} + read.Count;  // exclusive
        for (const TUserMatArea& range : ranges) {
            const std::uint64_t from = std::max<std::uint64_t>(read.Address, range.Start);
            // The inclusive range end becomes exclusive, in 64 bits so that 0xFFFFFFFF + 1 does
            // not wrap. A read of 0x1000 bytes at 0x1000 against the range 0x1800 - 0x27FF gives
            // 0x800 bytes at 0x1800.
            const std::uint64_t to = std::min<std::uint64_t>(readEnd, std::uint64_t{range.End} + 1);
            if (from < to)
                inside.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from)});
        }
    }
    return inside;
}

bool BlocksHolding(const std::vector<TEraseBlock>& blocks, const std::vector<std::uint32_t>& addresses,
                   std::vector<int>& numbers)
{
    numbers.clear();
    for (const std::uint32_t address : addresses) {
        const auto holding = std::find_if(blocks.begin(), blocks.end(), [address](const TEraseBlock& block) {
            return block.Start <= address && address <= block.End;
        });
        // The numbers gathered so far stay in the output, so it is complete only when the result
        // is true.
        if (holding == blocks.end())
            return false;
        // A block's number is its position in the list, so the list must keep the board's order.
        numbers.push_back(static_cast<int>(holding - blocks.begin()));
    }
    // Sorting comes first because std::unique drops only neighbouring duplicates.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return true;
}
