#include "cli/LineControl.h"

#include "protocol/EngineView.h"
#include "protocol/TWriteState.h"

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
