#include "platform/LowLatency.h"

#include <linux/serial.h>

int SerialLowLatencyFlag()
{
    return ASYNC_LOW_LATENCY;
}

std::optional<int> EnableLowLatency(const TSerialFlagsAccess& driver)
{
    int flags = 0;
    if (!driver.Get(flags) || (flags & ASYNC_LOW_LATENCY) != 0)
        return std::nullopt;
    if (!driver.Set(flags | ASYNC_LOW_LATENCY))
        return std::nullopt;
    return flags;
}
