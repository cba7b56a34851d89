#include "protocol/RateAdvice.h"

#include <gtest/gtest.h>

namespace {

// What a user reads after a refusal, at the clocks boards run their serial units from: the
// list's rates the boot program takes (below 4 %) in rising order, each with its error unless
// exact, then the exact faster ones up to 750000.
TEST(RateAdvice, ListsTheRatesABoardTakes)
{
    const struct {
        double Hz;
        const char* Clock;
        const char* Rates;
    } cases[] = {
        {24e6, "24", "9600 (+0.2 %), 19200 (+0.2 %), 38400 (\u22122.3 %), 57600 (+0.2 %), 76800 (\u22122.3 %), 125000, 250000, 750000"},
        {12.288e6, "12.288", "9600, 19200, 38400, 76800, 125000 (+2.4 %), 128000, 192000, 384000"},
        {20e6, "20", "9600 (+0.2 %), 19200 (\u22121.4 %), 38400 (+1.7 %), 57600 (\u22121.4 %), 76800 (+1.7 %), 125000, 312500, 625000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClockMhzText(c.Hz), QString::fromUtf8(c.Clock));
        EXPECT_EQ(RatesBoardTakesText(c.Hz), QString::fromUtf8(c.Rates)) << c.Clock;
    }
    EXPECT_EQ(RateErrorText(-6.99), QStringLiteral("\u22127.0 %"));
    EXPECT_EQ(RateErrorText(0.04), QStringLiteral("+0.0 %"));
}

} // namespace
