// Any bytes as the data of each inquiry answer, and the device texts they yield as the log
// shows them; the same bytes as the answer to each check of the programming/erasing state.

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
    if (UserMatAreasOf(answer).size() > 255)
        __builtin_trap();

    const std::span<const std::uint8_t> bytes(data, size);
    for (const std::uint8_t command : {UserMatSumCheck, UserMatBlankCheck, BootStatusInquiry, MemoryRead}) {
        // The answer as the exchange collects it: never past what the length rule asks for.
        const std::size_t length = CheckAnswerLength(command, bytes, 64);
        const auto whole = bytes.first(std::min(length, size));
        const TCheckAnswer check = InterpretCheckAnswer(command, whole, 16);
        if (check.Error == TCheckError::None && command == MemoryRead && check.Data.size() != 16)
            __builtin_trap();
        // A read stays within what was asked for; the other answers within their size byte.
        if (length > (command == MemoryRead ? 5u + 64u + 1u : 2u + 255u + 1u))
            __builtin_trap();
    }
    return 0;
}
