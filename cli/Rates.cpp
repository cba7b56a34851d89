/*
 * Works out how closely a board model's serial clock can meet a bit rate, and tells it as a table
 * of rates, one line of a plan or a JSON object. BootProgramTakesRate decides whether a rate is
 * taken at all; kExactRatePct then parts the exact rates from the marginal ones. The model row
 * must be valid, since at() throws on any other, a negative one included.
 */
#include "cli/Rates.h"

#include "catalogue/H8Ctrl.h"
#include "catalogue/SerialRates.h"
#include "protocol/RateAdvice.h"

#include <cmath>

namespace {

constexpr std::uint32_t kLowest = 9600;
constexpr std::uint32_t kHighest = 1000000;

} // namespace

QString RatesText(int modelRow)
{
    const TBoardModel& model = BoardModels().at(static_cast<std::size_t>(modelRow));
    const double clock = BoardPeripheralClock(model);
    QString text = QStringLiteral("%1: serial clock %2 MHz (%3 MHz x%4); the rates its boot program takes "
                                  "(error below %5 %):\n")
                       .arg(QString::fromUtf16(model.DisplayText))
                       .arg(clock / 1e6, 0, 'f', 3)
                       .arg(model.InputFreq / 1e6, 0, 'f', 3)
                       .arg(model.SubMul)
                       .arg(kBootRateLimitPct);
    text += QStringLiteral("    bit/s   error     n    N\n");
    bool marginal = false;
    // Below 4 % the board switches; whether the line then works also takes the adapter's own
    // error, so the rates with little room for it are told apart.
    for (const TReachableRate& r : ReachableRates(clock, kBootRateLimitPct, kLowest, kHighest)) {
        // Being within the error limit is not enough: a rate is listed only if the boot program's
        // own test accepts it too.
        if (!BootProgramTakesRate(clock, r.Rate))
            continue;
        // Errors that would round to 0.00 become zero, so the table shows no "-0.00" and no
        // "+0.00".
        const double error = std::abs(r.Setting.ErrorPct) < 0.005 ? 0.0 : r.Setting.ErrorPct;
        const bool exact = std::abs(error) < kExactRatePct;
        // Remembered over the whole table, so the note on marginal rates appears only if a row
        // uses the word.
        marginal = marginal || !exact;
        text += QStringLiteral("%1  %2 %  %3  %4  %5\n")
                    .arg(r.Rate, 9)
                    .arg((error > 0 ? QStringLiteral("+") : QString()) + QString::number(error, 'f', 2), 6)
                    .arg(r.Setting.ClockSelect, 2)
                    .arg(r.Setting.Divider, 4)
                    .arg(exact ? QStringLiteral("exact") : QStringLiteral("marginal"));
    }
    text += QStringLiteral("exact: within %1 %, which leaves the adapter room for its own error.\n").arg(kExactRatePct, 0, 'f', 0);
    if (marginal)
        text += QStringLiteral("marginal: the board takes it, but an adapter that is itself a few percent off may "
                               "miss it; prefer an exact rate.\n");
    return text;
}

namespace {

struct TRateFit {
    double Clock = 0.0;
    double ErrorPct = 0.0;
    bool Taken = false;
    bool Exact = false;
};

// Gathers the verdict once, so the plan's line and its JSON cannot disagree.
TRateFit FitOf(int modelRow, std::uint32_t rate)
{
    TRateFit fit;
    fit.Clock = BoardPeripheralClock(BoardModels().at(static_cast<std::size_t>(modelRow)));
    if (const auto setting = NearestSerialSetting(fit.Clock, rate))
        fit.ErrorPct = std::abs(setting->ErrorPct) < 0.005 ? 0.0 : setting->ErrorPct;
    fit.Taken = BootProgramTakesRate(fit.Clock, rate);
    // Taken is asked first: without a setting ErrorPct stays 0, and a zero error alone must not
    // count as exact.
    fit.Exact = fit.Taken && std::abs(fit.ErrorPct) < kExactRatePct;
    return fit;
}

} // namespace

QString RatePlanLine(int modelRow, std::uint32_t rate)
{
    const TRateFit fit = FitOf(modelRow, rate);
    const QString clock = ClockMhzText(fit.Clock);
    QString text = QStringLiteral("Rate:      %1 bit/s, ").arg(rate);
    // The cases run from best to worst: no error, within the exact limit, taken but marginal,
    // refused. Only the last lists the rates the board does take.
    if (fit.Exact && fit.ErrorPct == 0.0)
        return text + QStringLiteral("exact at %1 MHz\n").arg(clock);
    text += QStringLiteral("%1 at %2 MHz").arg(RateErrorText(fit.ErrorPct), clock);
    if (fit.Exact)
        return text + QLatin1Char('\n');
    if (fit.Taken)
        return text + QStringLiteral(": the board takes it, a marginal adapter may not\n");
    return text + QStringLiteral(": the board refuses it; it takes %1\n").arg(RatesBoardTakesText(fit.Clock));
}

QJsonObject RatePlanJson(int modelRow, std::uint32_t rate)
{
    const TRateFit fit = FitOf(modelRow, rate);
    // The error is rounded to two decimals, as in the table: 0.1603 becomes 0.16. The exact flag
    // was set from the unrounded value.
    return {{QStringLiteral("bitrate"), static_cast<qint64>(rate)},
            {QStringLiteral("errorPct"), std::round(fit.ErrorPct * 100.0) / 100.0},
            {QStringLiteral("taken"), fit.Taken},
            {QStringLiteral("exact"), fit.Exact}};
}
