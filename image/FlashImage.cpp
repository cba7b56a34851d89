/*
 * Builds the flash image and the page presence map of a TWriteState from the blocks a reader
 * delivers, and keeps account of what fell outside the flash. Construction erases both; blocks
 * then come in through StoreRecord, where later data overwrites earlier, or StoreChecked, which
 * refuses a conflicting byte. Both report the outside part through RefuseOutside and hand only the
 * clipped part to Store, which copies it in and marks its pages. A failed load stays partly stored
 * until Discard erases it.
 */
#include "image/FlashImage.h"

#include "common/common.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

QString AddressText(std::uint64_t address, int digits = 8)
{
    // The digits are a minimum: 0x20000 at six digits gives 020000, while a longer address is
    // shown whole.
    return QString::number(address, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// Summary spans are signed; no file reaches that far, but a made-up ELF header may say so.
std::int64_t Clamped(std::uint64_t value)
{
    // A plain cast of a value above INT64_MAX would turn negative.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX));
}

} // namespace

// The range is half-open: RomEnd 0x1FFFF gives rangeEnd_ 0x20000, widened to 64 bits before the 1
// is added. rangeEnd_ is computed from shift_, so shift_ must stay declared before it in the
// class. lowest_ and highest_ start at opposite ends, so that the first stored block pulls both
// into place.
TFlashImageBuilder::TFlashImageBuilder(TWriteState& state, TLogSink log)
    : state_(state),
      log_(std::move(log)),
      // The write sequence only produces shifts of 4 to 10; other values are clamped so the
      // shifts below stay defined.
      shift_(std::clamp<int>(state.PageShift, 0, 30)),
      // Whatever the device parameters say, no byte may land outside the image or map a page
      // outside the presence map: bytes beyond either are refused like out-of-range bytes.
      rangeStart_(static_cast<std::uint64_t>(std::max<std::int64_t>(state.RomStart, 0))),
      rangeEnd_(static_cast<std::uint64_t>(std::max<std::int64_t>(
          std::min({std::int64_t{state.RomEnd} + 1, static_cast<std::int64_t>(FlashImageSize),
                    static_cast<std::int64_t>(WorkBufferSize) << shift_}),
          0))),
      lowest_(state.RomEnd),
      highest_(state.RomStart)
{
    Erase();
}

void TFlashImageBuilder::Erase()
{
    // memset rather than a byte loop: a load erases up to 1 MiB, and instrumented builds
    // (sanitizers, fuzzing) would otherwise spend most of a load here.
    const std::int64_t romEnd = state_.RomEnd;
    const auto firstErased = static_cast<std::int64_t>(rangeStart_);
    const auto lastErased = std::min<std::int64_t>(romEnd, FlashImageSize - 1);
    if (firstErased <= lastErased)
        std::memset(state_.FlashImage.data() + firstErased, 0xFF, static_cast<std::size_t>(lastErased + 1 - firstErased));
    // A negative end would make a negative page count, which the cast to size_t turns into a huge
    // one.
    if (romEnd >= 0) {
        // Pages are counted from address 0, not from RomStart: RomEnd 0x1FFFF with shift 7 clears
        // pages 0 to 0x3FF.
        const auto lastPage = std::min<std::int64_t>(romEnd >> shift_, WorkBufferSize - 1);
        std::memset(state_.WorkBuffer.data(), 0, static_cast<std::size_t>(lastPage + 1));
    }
}

// Clips a block to the flash range. With a range of 0 to 0x20000, 4 bytes at 0x1FFFE give 0x1FFFE
// to 0x20000. No overlap gives From equal to To, and From is never below the address, so callers
// can subtract the two.
TFlashImageBuilder::TInside TFlashImageBuilder::Inside(std::uint64_t address, std::uint64_t length) const
{
    const std::uint64_t end = address + std::min(length, UINT64_MAX - address);
    const std::uint64_t from = std::max(address, rangeStart_);
    const std::uint64_t to = std::min(end, rangeEnd_);
    return from < to ? TInside{from, to} : TInside{address, address};
}

// Expects a block already clipped to the range, as nothing is checked here before the copy.
void TFlashImageBuilder::Store(std::uint64_t address, std::span<const std::uint8_t> bytes)
{
    const auto at = static_cast<std::int64_t>(address);
    const auto n = static_cast<std::int64_t>(bytes.size());
    storedBytes_ += bytes.size();
    // Done before the empty check, so an empty record still widens the data area; highest_ is one
    // past the last byte.
    lowest_ = std::min(lowest_, at);
    highest_ = std::max(highest_, at + n);
    if (bytes.empty())
        return;
    // Consecutive blocks grow one span, which keeps the list short for a file in address order;
    // Summarise sorts out the rest.
    if (!stored_.empty() && stored_.back().Address + stored_.back().Length == at)
        stored_.back().Length += n;
    else
        stored_.push_back({at, n});
    std::memcpy(state_.FlashImage.data() + address, bytes.data(), bytes.size());
    const std::size_t firstPage = static_cast<std::size_t>(address) >> shift_;
    // The last byte decides the last page: with shift 7, 4 bytes at 0x17E end at 0x181 and mark
    // pages 2 and 3.
    const std::size_t lastPage = (static_cast<std::size_t>(address) + bytes.size() - 1) >> shift_;
    for (std::size_t page = firstPage; page <= lastPage; ++page) {
        std::uint8_t& present = state_.WorkBuffer[page];
        // Counting only the change from 0 to 1 keeps presentPages_ equal to the number of marked
        // pages.
        if (present == 0) {
            present = 1;
            ++presentPages_;
        }
    }
}

void TFlashImageBuilder::StoreRecord(std::uint64_t address, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) {
        // The end itself is accepted, since an empty record there writes nothing and highest_ may
        // equal rangeEnd_.
        if (rangeStart_ < rangeEnd_ && address >= rangeStart_ && address <= rangeEnd_)
            Store(address, bytes);
        return;
    }
    RefuseOutside(address, bytes.size(), true);
    const TInside inside = Inside(address, bytes.size());
    if (inside.From < inside.To)
        Store(inside.From, bytes.subspan(static_cast<std::size_t>(inside.From - address), static_cast<std::size_t>(inside.To - inside.From)));
}

// Returns false only for a byte already loaded here with another value; equal repeats and bytes
// outside the range let the load go on. The block is compared in full before Store, so a refused
// one leaves the image untouched, though earlier blocks remain.
bool TFlashImageBuilder::StoreChecked(std::uint64_t address, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return true;
    RefuseOutside(address, bytes.size(), false);
    const TInside inside = Inside(address, bytes.size());
    if (inside.From == inside.To)
        return true;
    const auto data = bytes.subspan(static_cast<std::size_t>(inside.From - address), static_cast<std::size_t>(inside.To - inside.From));
    // One bit per image byte, allocated on first use. The image alone cannot tell a loaded 0xFF
    // from an erased one, and the presence map knows only pages. Address 0x85 is bit 5 of word 2.
    if (loaded_.empty())
        loaded_.assign(FlashImageSize / 64, 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(inside.From) + i;
        std::uint64_t& word = loaded_[at / 64];
        const std::uint64_t bit = std::uint64_t{1} << (at % 64);
        if ((word & bit) != 0 && state_.FlashImage[at] != data[i]) {
            // The held-back count goes out first, so the log keeps the order in which the errors
            // arose.
            LogHiddenRangeErrors();
            log_(QCoreApplication::translate("ProgramFile", "  データ重複エラー:%1").arg(AddressText(at)));
            return false;
        }
        word |= bit;
    }
    Store(inside.From, data);
    return true;
}

// With a range of 0 to 0x20000, 4 bytes at 0x1FFFE have 2 bytes above. Per byte that logs two
// lines, both naming the block's start 0x1FFFE; otherwise one line names 0x20000, the first byte
// outside.
void TFlashImageBuilder::RefuseOutside(std::uint64_t address, std::uint64_t length, bool perByte)
{
    if (length == 0)
        return;
    // The length is cut so that the sum cannot wrap past the top of 64 bits.
    const std::uint64_t end = address + std::min(length, UINT64_MAX - address);
    const bool anyRange = rangeStart_ < rangeEnd_;
    // Below the range and above it; with no range at all, everything.
    const std::uint64_t lowEnd = anyRange ? std::min(end, rangeStart_) : end;
    const std::uint64_t highStart = anyRange ? std::max(address, rangeEnd_) : end;
    const std::uint64_t low = lowEnd > address ? lowEnd - address : 0;
    const std::uint64_t high = end > highStart ? end - highStart : 0;
    if (low + high == 0)
        return;
    if (low > 0)
        NoteOutside(address, low);
    if (high > 0)
        NoteOutside(highStart, high);

    // Both modes share this allowance; what exceeds it is only counted, for LogHiddenRangeErrors.
    const int room = kMaxRangeErrorLines - rangeErrorLines_;
    if (perByte) {
        const auto lines = static_cast<int>(std::min<std::uint64_t>(low + high, static_cast<std::uint64_t>(room)));
        if (lines > 0) {
            const QString message = QCoreApplication::translate("ProgramFile", "    アドレス範囲エラー:%1").arg(AddressText(address));
            for (int i = 0; i < lines; ++i)
                log_(message);
        }
        rangeErrorLines_ += lines;
        hiddenOutsideBytes_ += low + high - static_cast<std::uint64_t>(lines);
    } else if (room > 0) {
        log_(QCoreApplication::translate("ProgramFile", "    アドレス範囲エラー:%1").arg(AddressText(low > 0 ? address : highStart)));
        ++rangeErrorLines_;
    } else {
        hiddenOutsideBytes_ += low + high;
    }
}

// Keeps outside_ as a map from start to exclusive end whose ranges neither overlap nor touch. With
// 0x20000-0x20010 and 0x20020-0x20030 present, adding 0x10 bytes at 0x20010 leaves the single
// range 0x20000-0x20030.
void TFlashImageBuilder::NoteOutside(std::uint64_t address, std::uint64_t length)
{
    if (length == 0)
        return;
    // Counts bytes as delivered, so an address that comes twice counts twice here but once in the
    // ranges.
    outsideBytes_ += length;
    std::uint64_t from = address;
    std::uint64_t to = address + std::min(length, UINT64_MAX - address);
    // A range starting exactly at from counts as the previous one, so only one range before next
    // can reach the new one.
    auto next = outside_.upper_bound(from);
    const bool joinsPrevious = next != outside_.begin() && std::prev(next)->second >= from;
    const bool joinsNext = next != outside_.end() && next->first <= to;
    // A file far outside the flash may give a range per record; past the cap the lines only
    // need their count.
    if (!joinsPrevious && !joinsNext && outside_.size() >= kMaxOutsideRanges) {
        unlistedOutsideBytes_ += length;
        return;
    }
    if (joinsPrevious) {
        const auto previous = std::prev(next);
        from = previous->first;
        to = std::max(to, previous->second);
        outside_.erase(previous);
    }
    // The new range may bridge several later ones, and to grows as they are absorbed.
    while (next != outside_.end() && next->first <= to) {
        to = std::max(to, next->second);
        next = outside_.erase(next);
    }
    outside_.emplace(from, to);
}

QStringList TFlashImageBuilder::OutsideLines(const QString& fileName) const
{
    QStringList lines;
    // Ranges beyond the line limit join the bytes that never got a range, so the closing line
    // covers both.
    std::uint64_t rest = unlistedOutsideBytes_;
    for (const auto& [from, to] : outside_) {
        if (lines.size() < kMaxOutsideLines)
            lines << QCoreApplication::translate("ProgramFile", "フラッシュの範囲外にデータがあります(%1: 0x%2 - 0x%3)")
                         .arg(fileName, AddressText(from, 6), AddressText(to - 1, 6));
        else
            rest += to - from;
    }
    if (rest > 0)
        lines << QCoreApplication::translate("ProgramFile", "フラッシュの範囲外にデータがあります(%1: ほか %2 バイト)")
                     .arg(fileName, QString::number(static_cast<qulonglong>(rest)));
    return lines;
}

void TFlashImageBuilder::LogHiddenRangeErrors()
{
    if (hiddenOutsideBytes_ == 0)
        return;
    log_(QCoreApplication::translate("ProgramFile", "    アドレス範囲エラー: ほか %1 バイト").arg(static_cast<qulonglong>(hiddenOutsideBytes_)));
    // Reset so that a second call does not report the same bytes again.
    hiddenOutsideBytes_ = 0;
}

// The outside ranges and their count stay, so a refused file can still be explained.
void TFlashImageBuilder::Discard()
{
    // Only a stored byte changes the image or the map after the first erase.
    if (presentPages_ > 0)
        Erase();
    presentPages_ = 0;
    storedBytes_ = 0;
    stored_.clear();
}

void TFlashImageBuilder::Summarise(TLoadSummary& summary) const
{
    summary.DataStart = lowest_;
    summary.DataEnd = highest_;
    summary.DataBytes = storedBytes_;
    // The picture needs only the first few ranges.
    constexpr std::size_t kMaxSummarySpans = 64;
    summary.Outside.clear();
    for (const auto& [from, to] : outside_) {
        if (summary.Outside.size() == kMaxSummarySpans)
            break;
        const std::int64_t at = Clamped(from);
        // The length is limited so that start plus length still fits a signed 64-bit value.
        summary.Outside.push_back({at, std::min(Clamped(to - from), INT64_MAX - at)});
    }
    summary.OutsideBytes = outsideBytes_;
    // Spans are in load order; a sorted copy lets one pass merge those that touch or overlap.
    std::vector<TAddressSpan> spans = stored_;
    std::sort(spans.begin(), spans.end(), [](const TAddressSpan& a, const TAddressSpan& b) { return a.Address < b.Address; });
    summary.Stored.clear();
    for (const TAddressSpan& span : spans) {
        if (!summary.Stored.empty() && summary.Stored.back().Address + summary.Stored.back().Length >= span.Address) {
            TAddressSpan& last = summary.Stored.back();
            // The maximum keeps a span that encloses the next one from shrinking: 0x100 length
            // 0x20 and 0x110 length 0x40 become 0x100 length 0x50.
            last.Length = std::max(last.Length, span.Address + span.Length - last.Address);
        } else {
            summary.Stored.push_back(span);
        }
    }
}

void TFlashImageBuilder::LogDataArea() const
{
    // The second address is exclusive: data in 0x0 to 0xFF shows an end of 0x100.
    log_(QStringLiteral("    Data Area: 0x") + IntToHex(static_cast<std::uint32_t>(lowest_), 6) + QStringLiteral(" - 0x") +
         IntToHex(static_cast<std::uint32_t>(highest_), 6));
}
