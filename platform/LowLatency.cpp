#include "platform/LowLatency.h"

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

#ifdef __linux__
constexpr int kLowLatency = ASYNC_LOW_LATENCY;
#else
// Only Linux drivers have the flag; elsewhere the backends never switch it, and the recording
// backend keeps modelling the Linux driver with the same bit.
constexpr int kLowLatency = 1 << 13;
#endif

} // namespace

int SerialLowLatencyFlag()
{
    return kLowLatency;
}

std::optional<int> EnableLowLatency(const TSerialFlagsAccess& driver)
{
    int flags = 0;
    if (!driver.Get(flags) || (flags & kLowLatency) != 0)
        return std::nullopt;
    if (!driver.Set(flags | kLowLatency))
        return std::nullopt;
    return flags;
}
