#include "image/FlashImage.h"

#include "common/common.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

QString AddressText(std::uint64_t address)
{
    return QString::number(address, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

} // namespace

TFlashImageBuilder::TFlashImageBuilder(TWriteState& state, TLogSink log)
    : state_(state),
      log_(std::move(log)),
      // The write sequence only produces shifts of 4 to 10; other values are clamped so the
      // shifts below stay defined.
      shift_(std::clamp<int>(state.PageShift, 0, 30)),
      // Whatever the device parameters say, no byte may land outside the image or map a page
      // outside the presence map: bytes beyond either are refused like out-of-range bytes.
      acceptFrom_(std::max<std::int64_t>(state.RomStart, 0)),
      acceptEnd_(std::min({std::int64_t{state.RomEnd}, static_cast<std::int64_t>(FlashImageSize),
                           static_cast<std::int64_t>(WorkBufferSize) << shift_})),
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
    const auto lastErased = std::min<std::int64_t>(romEnd, FlashImageSize - 1);
    if (acceptFrom_ <= lastErased)
        std::memset(state_.FlashImage.data() + acceptFrom_, 0xFF, static_cast<std::size_t>(lastErased + 1 - acceptFrom_));
    if (romEnd >= 0) {
        const auto lastPage = std::min<std::int64_t>(romEnd >> shift_, WorkBufferSize - 1);
        std::memset(state_.WorkBuffer.data(), 0, static_cast<std::size_t>(lastPage + 1));
    }
}

bool TFlashImageBuilder::Accepts(std::int64_t address, std::int64_t length) const
{
    // acceptFrom_ is at least RomStart and acceptEnd_ at most RomEnd, so this is the range
    // rule of the device and of the buffers at once.
    return address >= acceptFrom_ && address + length <= acceptEnd_;
}

void TFlashImageBuilder::Store(std::int64_t address, std::span<const std::uint8_t> bytes)
{
    const auto n = static_cast<std::int64_t>(bytes.size());
    storedBytes_ += bytes.size();
    lowest_ = std::min(lowest_, address);
    highest_ = std::max(highest_, address + n);
    for (std::int64_t i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(address + i);
        state_.FlashImage[at] = bytes[static_cast<std::size_t>(i)];
        std::uint8_t& present = state_.WorkBuffer[at >> shift_];
        if (present == 0) {
            present = 1;
            ++presentPages_;
        }
    }
}

bool TFlashImageBuilder::CheckRange(std::uint64_t address, std::uint64_t length)
{
    const bool anyRange = acceptEnd_ > acceptFrom_;
    const auto from = static_cast<std::uint64_t>(acceptFrom_);
    const auto end = static_cast<std::uint64_t>(std::max<std::int64_t>(acceptEnd_, 0));
    if (anyRange && address >= from && address <= end && length <= end - address)
        return true;
    // Name the first byte that falls outside: where the span starts, or where the flash ends.
    const std::uint64_t first = (!anyRange || address < from || address > end) ? address : end;
    // The bytes below the range and those above it; the ones inside are refused with them
    // but lie in the flash.
    const std::uint64_t last = address + std::min<std::uint64_t>(length, UINT64_MAX - address);
    const std::uint64_t lowEnd = anyRange ? std::min(last, from) : last;
    if (lowEnd > address)
        NoteOutside(static_cast<std::int64_t>(std::min<std::uint64_t>(address, INT64_MAX)), static_cast<std::int64_t>(std::min<std::uint64_t>(lowEnd - address, INT64_MAX)));
    const std::uint64_t highStart = std::max(address, end);
    if (anyRange && last > highStart)
        NoteOutside(static_cast<std::int64_t>(std::min<std::uint64_t>(highStart, INT64_MAX)), static_cast<std::int64_t>(std::min<std::uint64_t>(last - highStart, INT64_MAX)));
    log_(QCoreApplication::translate("ProgramFile", "    アドレス範囲エラー:%1").arg(AddressText(first)));
    return false;
}

bool TFlashImageBuilder::StoreChecked(std::uint64_t address, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return true;
    if (!CheckRange(address, bytes.size()))
        return false;
    if (loaded_.empty())
        loaded_.assign(FlashImageSize / 64, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(address) + i;
        std::uint64_t& word = loaded_[at / 64];
        const std::uint64_t bit = std::uint64_t{1} << (at % 64);
        if ((word & bit) != 0 && state_.FlashImage[at] != bytes[i]) {
            log_(QCoreApplication::translate("ProgramFile", "  データ重複エラー:%1").arg(AddressText(at)));
            return false;
        }
        word |= bit;
    }
    Store(static_cast<std::int64_t>(address), bytes);
    return true;
}

void TFlashImageBuilder::Discard()
{
    // Only a stored byte changes the image or the map after the first erase.
    if (presentPages_ > 0)
        Erase();
    presentPages_ = 0;
    storedBytes_ = 0;
}

void TFlashImageBuilder::NoteOutside(std::int64_t address, std::int64_t length)
{
    // A file far outside the flash refuses a span per record; the picture needs only the
    // first few, merged where they touch.
    constexpr std::size_t kMaxSpans = 64;
    if (length <= 0)
        return;
    outsideBytes_ += static_cast<std::uint64_t>(length);
    if (!outside_.empty() && outside_.back().Address + outside_.back().Length == address)
        outside_.back().Length += length;
    else if (outside_.size() < kMaxSpans)
        outside_.push_back({address, length});
}

void TFlashImageBuilder::Summarise(TLoadSummary& summary) const
{
    summary.DataStart = lowest_;
    summary.DataEnd = highest_;
    summary.DataBytes = storedBytes_;
    summary.Outside = outside_;
    summary.OutsideBytes = outsideBytes_;
}

void TFlashImageBuilder::LogDataArea() const
{
    log_(QStringLiteral("    Data Area: 0x") + IntToHex(static_cast<std::uint32_t>(lowest_), 6) + QStringLiteral(" - 0x") +
         IntToHex(static_cast<std::uint32_t>(highest_), 6));
}
