// Any bytes as an S-record file: the line decoder, the image loader and the buffer loader.
// The first byte also picks the page shift (4 to 10, every shift the write sequence can
// produce), the flash range of a catalogue device and whether bytes outside it are refused or
// skipped; the second the buffer's base address.
// One load per input keeps the run fast enough to explore; the shifts are covered over the
// inputs.

#include "fuzz/MemoryFile.h"
#include "image/SRecord.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace {

struct TFixture {
    TMemoryFile File;
    std::unique_ptr<TWriteState> State = std::make_unique<TWriteState>();
    std::vector<std::uint8_t> Buffer = std::vector<std::uint8_t>(WorkBufferSize);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static TFixture fixture;
    if (!fixture.File.Valid() || !fixture.File.Assign(data, size))
        __builtin_trap();

    (void)DecodeSRecord(std::string_view(reinterpret_cast<const char*>(data), size));

    const std::uint8_t control = size > 0 ? data[0] : 0;
    constexpr std::array<std::int32_t, 3> kRomEnds{0x1FFFF, 0x7FFFF, 0xFFFFF};
    TWriteState& state = *fixture.State;
    state.RomStart = 0;
    state.RomEnd = kRomEnds[(control >> 3) % 3];
    state.PageShift = 4 + control % 7;
    const TOutsidePolicy outside = (control & 0x80) != 0 ? TOutsidePolicy::Skip : TOutsidePolicy::Refuse;
    TLoadSummary summary;
    const std::int32_t pages = LoadFlashImage(state, fixture.File.Path(), [](const QString&) {}, &summary, outside);
    // A refused file says why; a file loaded without the word to skip had nothing outside.
    if ((pages < 0) == summary.Refusal.isEmpty())
        __builtin_trap();
    if (pages >= 0 && outside == TOutsidePolicy::Refuse && summary.OutsideBytes != 0)
        __builtin_trap();
    if (pages >= 0) {
        // The count returned is the presence map's.
        const auto lastPage = static_cast<std::size_t>(state.RomEnd >> state.PageShift);
        const auto marked = std::count_if(state.WorkBuffer.begin(), state.WorkBuffer.begin() + lastPage + 1,
                                          [](std::uint8_t present) { return present != 0; });
        if (marked != pages)
            __builtin_trap();
    }

    const std::int32_t base = size > 1 ? static_cast<std::int32_t>(data[1]) << 16 : 0;
    constexpr std::int32_t kMaxSize = 0xFFFF;
    const std::int32_t loaded = LoadSRecordToBuffer(fixture.File.Path(), fixture.Buffer, kMaxSize, base);
    if (loaded < -1 || loaded == 0 || loaded > kMaxSize + 1)
        __builtin_trap();
    return 0;
}
