#include "cli/Rates.h"

#include "catalogue/H8Ctrl.h"
#include "catalogue/SerialRates.h"

#include <cmath>

namespace {

constexpr std::uint32_t kLowest = 9600;
constexpr std::uint32_t kHighest = 1000000;
constexpr double kTolerancePct = 1.0;

} // namespace

QString RatesText(int modelRow)
{
    const TBoardModel& model = BoardModels().at(static_cast<std::size_t>(modelRow));
    const double clock = BoardPeripheralClock(model);
    QString text = QStringLiteral("%1: serial clock %2 MHz (%3 MHz x%4); rates within %5 %:\n")
                       .arg(QString::fromUtf16(model.DisplayText))
                       .arg(clock / 1e6, 0, 'f', 3)
                       .arg(model.InputFreq / 1e6, 0, 'f', 3)
                       .arg(model.SubMul)
                       .arg(kTolerancePct, 0, 'f', 0);
    text += QStringLiteral("    bit/s   error     n    N\n");
    for (const TReachableRate& r : ReachableRates(clock, kTolerancePct, kLowest, kHighest)) {
        const double error = std::abs(r.Setting.ErrorPct) < 0.005 ? 0.0 : r.Setting.ErrorPct;
        text += QStringLiteral("%1  %2 %  %3  %4\n")
                    .arg(r.Rate, 9)
                    .arg((error > 0 ? QStringLiteral("+") : QString()) + QString::number(error, 'f', 2),
                         6)
                    .arg(r.Setting.ClockSelect, 2)
                    .arg(r.Setting.Divider, 4);
    }
    return text;
}
