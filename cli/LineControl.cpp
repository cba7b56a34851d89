#include "cli/LineControl.h"

#include "protocol/EngineView.h"
#include "protocol/TWriteState.h"
#include "serial/CommX.h"

namespace {

// A wait longer than this is a typing error rather than a board's reset time.
constexpr int kLongestWaitMs = 60000;

} // namespace

bool ParseLineSequence(const QString& text, TLineSequence& sequence, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    TLineSequence steps;
    for (const QString& item : text.split(QLatin1Char(','))) {
        const QString step = item.trimmed().toLower();
        const qsizetype eq = step.indexOf(QLatin1Char('='));
        const QString name = step.left(eq);
        const QString value = eq < 0 ? QString() : step.mid(eq + 1);
        bool ok = false;
        const int number = value.toInt(&ok, 10);
        if (name == QLatin1String("dtr") || name == QLatin1String("rts")) {
            if (!ok || (number != 0 && number != 1))
                return fail(QStringLiteral("'%1': %2 takes 0 or 1").arg(item.trimmed(), name));
            steps.push_back({name == QLatin1String("dtr") ? TLineStep::TKind::Dtr : TLineStep::TKind::Rts, number});
        } else if (name == QLatin1String("wait")) {
            if (!ok || number < 0 || number > kLongestWaitMs)
                return fail(QStringLiteral("'%1': wait takes milliseconds from 0 to %2").arg(item.trimmed()).arg(kLongestWaitMs));
            steps.push_back({TLineStep::TKind::Wait, number});
        } else {
            return fail(QStringLiteral("'%1' is not dtr=0|1, rts=0|1 or wait=MS").arg(item.trimmed()));
        }
    }
    sequence = std::move(steps);
    return true;
}

bool RunLineSequence(TCustomCommX& port, const TLineSequence& sequence)
{
    for (const TLineStep& step : sequence) {
        switch (step.Kind) {
        case TLineStep::TKind::Dtr:
            if (!port.ModemControl(step.Value ? comm::SETDTR : comm::CLRDTR))
                return false;
            break;
        case TLineStep::TKind::Rts:
            if (!port.ModemControl(step.Value ? comm::SETRTS : comm::CLRRTS))
                return false;
            break;
        case TLineStep::TKind::Wait:
            port.Delay(step.Value);
            break;
        }
    }
    return true;
}

TLineOptionResult ParseLineOption(const QStringList& args, int& index, TLineOptions& options, QString* error)
{
    const QString& arg = args[index];
    const qsizetype eq = arg.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? arg : arg.left(eq);
    if (name != QLatin1String("--speed") && name != QLatin1String("--before") && name != QLatin1String("--after"))
        return TLineOptionResult::NotLineOption;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return TLineOptionResult::Invalid;
    };
    QString value;
    int last = index;
    if (eq >= 0)
        value = arg.mid(eq + 1);
    else if (index + 1 < args.size())
        value = args[++last];
    else
        return fail(QStringLiteral("%1 needs a value").arg(name));

    if (name == QLatin1String("--speed")) {
        const int listed = static_cast<int>(SpeedListItems().indexOf(value));
        bool ok = false;
        const int rate = value.toInt(&ok, 10);
        if (listed >= 0) {
            options.SpeedIndex = listed;
            options.CustomRate = 0;
        } else if (ok && rate >= MinCustomBitRate && rate <= MaxFrameBitRate && rate % 100 == 0) {
            options.SpeedIndex.reset();
            options.CustomRate = rate;
        } else {
            return fail(QStringLiteral("--speed must be a multiple of 100 from %1 to %2 (bit/s), not '%3'; "
                                       "'pelwin-cli rates' lists what the board reaches")
                            .arg(MinCustomBitRate)
                            .arg(MaxFrameBitRate)
                            .arg(value));
        }
    } else {
        QString why;
        TLineSequence& sequence = name == QLatin1String("--before") ? options.Before : options.After;
        if (!ParseLineSequence(value, sequence, &why))
            return fail(QStringLiteral("%1: %2").arg(name, why));
    }
    index = last;
    return TLineOptionResult::Taken;
}

void ApplyLineSpeed(const TLineOptions& options, TWriteState& state)
{
    if (options.SpeedIndex) {
        state.ComSpeedIndex = *options.SpeedIndex;
        state.CustomBitRate = 0;
    } else if (options.CustomRate > 0) {
        state.CustomBitRate = options.CustomRate;
    }
}
