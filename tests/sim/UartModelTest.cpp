#include "sim/UartModel.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(UartModel, SameOrCloseRatesPassEveryByte)
{
    const Bytes bytes{0x00, 0x55, 0x06, 0xFF, 0x80, 0x01, 0xA5};
    EXPECT_EQ(ResampleUart(bytes, 115200, 115200), bytes);
    EXPECT_EQ(ResampleUart(bytes, 115200, 117500), bytes);  // 2 % off: within a UART's tolerance
    EXPECT_EQ(ResampleUart(bytes, 9600, 9400), bytes);
}

TEST(UartModel, MismatchedRatesGarbleOrLoseBytes)
{
    // A confirmation sent at 9600 bit/s to a UART at 115200: the long low start bit is a
    // framing error, and so is the next low stretch; nothing is received.
    EXPECT_TRUE(ResampleUart(Bytes{0x06}, 9600, 115200).empty());
    // The other way round, the slow receiver sees a few wrong bytes at most.
    const Bytes fast(10, 0x06);
    const Bytes seen = ResampleUart(fast, 115200, 9600);
    EXPECT_LT(seen.size(), fast.size());
    EXPECT_NE(seen, Bytes(seen.size(), 0x06));
    // Twice the rate: every byte arrives, but not as sent.
    const Bytes doubled = ResampleUart(Bytes{0x55, 0x06}, 9600, 19200);
    EXPECT_NE(doubled, (Bytes{0x55, 0x06}));
}

} // namespace
