// Any bytes as the data of each inquiry answer, and the device texts they yield as the log
// shows them.

#include "common/common.h"
#include "protocol/BootFrames.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TInquiryData answer;
    answer.Size = static_cast<int>(std::min<std::size_t>(size, answer.Bytes.size()));
    std::memcpy(answer.Bytes.data(), data, static_cast<std::size_t>(answer.Size));

    std::string code = "init", name;
    (void)InterpretSupportedDevices(answer, "HD64F3069", code, name);
    if (code.size() > 4 || name.size() > 256)
        __builtin_trap();
    (void)Cp932ToUtf16(code);
    (void)Cp932ToUtf16(name);
    if (ClockModeLines(answer).size() > MaxClockModeLines || ScaleLines(answer).size() > MaxScaleLines ||
        FreqLines(answer).size() > MaxFreqLines || UserMatLines(answer).size() > MaxUserMatLines)
        __builtin_trap();
    (void)UnitSizeOf(answer);
    return 0;
}
