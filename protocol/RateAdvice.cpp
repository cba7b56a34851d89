/*
 * Turns a peripheral clock into the bit rates it can serve and words them for the user; the boot
 * program's own test decides the speed list's rates, the error limit the faster ones.
 */
#include "protocol/RateAdvice.h"

#include "catalogue/SerialRates.h"
#include "protocol/EngineView.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

QString RateErrorText(double errorPct, bool unit)
{
    // Rounding comes before the sign, so -0.04 becomes negative zero, which is not below 0 and
    // reads +0.0.
    const double rounded = std::round(errorPct * 10.0) / 10.0;
    const QString magnitude = QString::number(std::abs(rounded), 'f', 1);
    return (rounded < 0 ? QStringLiteral("\u2212") : QStringLiteral("+")) + magnitude + (unit ? QStringLiteral(" %") : QString());
}

QString ClockMhzText(double peripheralHz)
{
    return QString::number(peripheralHz / 1e6, 'g', 6);
}

std::vector<std::uint32_t> RatesBoardTakes(double peripheralHz)
{
    std::vector<std::uint32_t> rates;
    for (const QString& item : SpeedListItems()) {
        const auto rate = static_cast<std::uint32_t>(item.toUInt());
        if (BootProgramTakesRate(peripheralHz, rate))
            rates.push_back(rate);
    }
    std::sort(rates.begin(), rates.end());
    const std::uint32_t fastest = rates.empty() ? 0 : rates.back();
    // The search starts one above the fastest rate found, so nothing appears twice and the order
    // holds without a second sort.
    for (const TReachableRate& r : ReachableRates(peripheralHz, kExactRatePct, fastest + 1, kFastestListedRate))
        rates.push_back(r.Rate);
    return rates;
}

std::uint32_t FastestExactRate(double peripheralHz, std::uint32_t limit)
{
    const std::vector<TReachableRate> rates = ReachableRates(peripheralHz, kExactRatePct, 9600, limit);
    return rates.empty() ? 0 : rates.back().Rate;
}

QString RatesBoardTakesText(double peripheralHz)
{
    QStringList parts;
    for (const std::uint32_t rate : RatesBoardTakes(peripheralHz)) {
        const auto setting = NearestSerialSetting(peripheralHz, rate);
        // An error below 0.05 would print as 0.0, so the rate stands alone; 0.16 adds +0.2 % in
        // brackets.
        const bool exact = setting && std::abs(setting->ErrorPct) < 0.05;
        parts << (exact ? QString::number(rate)
                        : QStringLiteral("%1 (%2)").arg(rate).arg(RateErrorText(setting ? setting->ErrorPct : 0.0)));
    }
    return parts.join(QStringLiteral(", "));
}
