#pragma once
// The bit rates a board's serial unit can make. In asynchronous mode it divides its peripheral
// clock P by 32 x 4^n x (N + 1), with the clock select n = 0..3 and the 8-bit divider N; a rate
// works when some setting comes within about 1 % of it. Shared by the command line's rates list
// and the simulated board, which refuses what its unit cannot make.

#include "catalogue/H8Ctrl.h"

#include <cstdint>
#include <optional>
#include <vector>

struct TSerialSetting {
    int ClockSelect = 0;  // n
    int Divider = 0;      // N
    double Rate = 0.0;    // what the unit makes, bit/s
    double ErrorPct = 0.0;  // (made - asked) / asked, in percent
};

// The setting nearest to `rate` at the peripheral clock; nothing for a rate of 0 or a clock
// of 0 or less.
std::optional<TSerialSetting> NearestSerialSetting(double peripheralHz, std::uint32_t rate);

// The peripheral clock of a board model: its input clock times its peripheral ratio.
double BoardPeripheralClock(const TBoardModel& model);

// The boot program's check of a new bit rate (H'3F): it refuses (H'BF H'24) a rate that the
// serial unit makes kBootRateLimitPct percent off or more, and keeps the old one.
inline constexpr int kBootRateLimitPct = 4;
bool BootProgramTakesRate(double peripheralHz, std::uint32_t rate, double limitPct = kBootRateLimitPct);

struct TReachableRate {
    std::uint32_t Rate = 0;
    TSerialSetting Setting;
};

// The rates from `lowest` to `highest` worth asking for that the unit makes within
// tolerancePct: the usual serial rates and every multiple of 100 that a setting makes exactly,
// in rising order.
std::vector<TReachableRate> ReachableRates(double peripheralHz, double tolerancePct, std::uint32_t lowest,
                                           std::uint32_t highest);
