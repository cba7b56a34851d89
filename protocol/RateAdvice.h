#pragma once
// Which bit rates a board's boot program takes, in words: after a refusal, before a write that
// will be refused, and in the command line's lists.

#include <QString>

#include <cstdint>
#include <vector>

// Rates whose error is below this are called exact: the host's adapter has room for its own.
inline constexpr double kExactRatePct = 1.0;
// The fastest rate the lists name, and the default ceiling of --speed fastest.
inline constexpr std::uint32_t kFastestListedRate = 750000;

// "+0.2 %", "−2.3 %" (with a minus sign), one decimal; without the unit when `unit` is false.
QString RateErrorText(double errorPct, bool unit = true);

// The clock in MHz as people write it: "24", "12.288".
QString ClockMhzText(double peripheralHz);

// The rates a board with this peripheral clock takes: the speed list's items it takes, then
// the exact ones faster than those up to kFastestListedRate, in rising order.
std::vector<std::uint32_t> RatesBoardTakes(double peripheralHz);

// The fastest rate up to `limit` that the clock makes exact (within kExactRatePct), among the
// usual rates and the multiples of 100 it makes exactly; 0 when there is none from 9600 up.
std::uint32_t FastestExactRate(double peripheralHz, std::uint32_t limit);

// The same as one comma-separated list, each rate with its error where it is not exact:
// "9600 (+0.2 %), …, 76800 (−2.3 %), 125000, 250000, 750000".
QString RatesBoardTakesText(double peripheralHz);
