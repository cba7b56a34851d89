/*
 * Models a serial unit's clock divider to tell which bit rates a board can make and how far off
 * each one is. NearestSerialSetting does the search; the boot program's check and the list of
 * reachable rates both judge a rate by the error it returns, so they agree on what the unit makes.
 */
#include "catalogue/SerialRates.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kClockSelects = 4;
constexpr int kDividers = 256;

double Prescale(int clockSelect)
{
    // Gives 32, 128, 512 and 2048 for clock selects 0 to 3.
    return 32.0 * std::pow(4.0, clockSelect);
}

// What users of serial lines commonly ask for (the frame carries multiples of 100 only); the
// exact rates of the clock come on top.
constexpr std::uint32_t kUsualRates[] = {9600,   14400,  19200,  28800,  38400,  57600,
                                         76800,  115200, 128000, 153600, 230400, 250000, 256000,
                                         460800, 500000, 576000, 921600, 1000000};

} // namespace

std::optional<TSerialSetting> NearestSerialSetting(double peripheralHz, std::uint32_t rate)
{
    if (rate == 0 || peripheralHz <= 0.0)
        return std::nullopt;
    std::optional<TSerialSetting> best;
    for (int n = 0; n < kClockSelects; ++n) {
        // For 230400 at 24 MHz and n = 0 this is 3.26, so dividers 2, 3 and 4 are tried; 3 makes
        // 250000, 8.5 % too fast, and no other setting comes closer. Rounding alone can pick
        // worse: at 1.45 it gives 1, which is 45 % fast, where 2 is 27.5 % slow.
        const double ideal = peripheralHz / (Prescale(n) * rate);  // N + 1 without rounding
        const auto nearest = static_cast<long>(std::lround(ideal));
        // The error is not symmetric in N, so the neighbours of the rounded divider compete too.
        for (long divisor = nearest - 1; divisor <= nearest + 1; ++divisor) {
            if (divisor < 1 || divisor > kDividers)
                continue;
            const double made = peripheralHz / (Prescale(n) * static_cast<double>(divisor));
            const double error = (made - rate) * 100.0 / rate;
            // Strictly smaller, so a tie keeps the lower clock select: 187500 at 24 MHz comes out
            // as n = 0, N = 3 rather than n = 1, N = 0.
            if (!best || std::abs(error) < std::abs(best->ErrorPct))
                best = TSerialSetting{n, static_cast<int>(divisor - 1), made, error};
        }
    }
    // At 24 MHz the slowest rate is about 45.8 bit/s, so asking for 40 lands here and reports an
    // error of about 14.4 %.
    if (!best) {
        // Beyond the dividers' reach: the nearest end of the range.
        const bool tooFast = rate > peripheralHz / Prescale(0);
        const int n = tooFast ? 0 : kClockSelects - 1;
        const int divisor = tooFast ? 1 : kDividers;
        const double made = peripheralHz / (Prescale(n) * divisor);
        best = TSerialSetting{n, divisor - 1, made, (made - rate) * 100.0 / rate};
    }
    return best;
}

bool BootProgramTakesRate(double peripheralHz, std::uint32_t rate, double limitPct)
{
    const auto setting = NearestSerialSetting(peripheralHz, rate);
    // An error of exactly limitPct is refused, and so is a rate that has no setting.
    return setting && std::abs(setting->ErrorPct) < limitPct;
}

double BoardPeripheralClock(const TBoardModel& model)
{
    // Converted before multiplying, so the product cannot overflow 32 bits.
    return static_cast<double>(model.InputFreq) * model.SubMul;
}

std::vector<TReachableRate> ReachableRates(double peripheralHz, double tolerancePct, std::uint32_t lowest,
                                           std::uint32_t highest)
{
    std::vector<std::uint32_t> candidates(std::begin(kUsualRates), std::end(kUsualRates));
    for (int n = 0; n < kClockSelects; ++n) {
        for (int divisor = 1; divisor <= kDividers; ++divisor) {
            const double made = peripheralHz / (Prescale(n) * divisor);
            const double rounded = std::round(made);
            // At 24 MHz, divider 3 makes exactly 250000 and is kept, while 7 makes 107142.86 and
            // is dropped. The upper bound keeps the conversion to 32 bits defined.
            if (std::abs(made - rounded) < 1e-6 && std::fmod(rounded, 100.0) == 0.0 && rounded <= 4294967295.0)
                candidates.push_back(static_cast<std::uint32_t>(rounded));
        }
    }
    // unique() drops only adjacent duplicates, so the sort must come first; 250000, for one, is
    // both a usual rate and an exact one at 24 MHz.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<TReachableRate> reachable;
    for (const std::uint32_t rate : candidates) {
        if (rate < lowest || rate > highest)
            continue;
        const auto setting = NearestSerialSetting(peripheralHz, rate);
        // Unlike the boot program's check, an error equal to the tolerance still passes.
        if (setting && std::abs(setting->ErrorPct) <= tolerancePct)
            reachable.push_back({rate, *setting});
    }
    return reachable;
}
