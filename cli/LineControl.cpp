/*
 * Turns line options from the command line into a TLineOptions, and that into what a write uses:
 * the rate fields of a TWriteState and the sequences around the work. ParseLineOption takes one
 * option per call; a later option of the same name replaces an earlier one. The listed, custom and
 * fastest speeds exclude one another, so storing one clears the other two.
 */
#include "cli/LineControl.h"

#include "protocol/EngineView.h"
#include "protocol/RateAdvice.h"
#include "protocol/TWriteState.h"

TLineOptionResult ParseLineOption(const QStringList& args, int& index, TLineOptions& options, QString* error)
{
    const QString& arg = args[index];
    const qsizetype eq = arg.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? arg : arg.left(eq);
    if (name != QLatin1String("--speed") && name != QLatin1String("--max-speed") && name != QLatin1String("--before") &&
        name != QLatin1String("--after") && name != QLatin1String("--wiring") && name != QLatin1String("--retries"))
        return TLineOptionResult::NotLineOption;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return TLineOptionResult::Invalid;
    };
    QString value;
    // The caller's index moves only on success: "--retries=3" leaves it where it is, "--retries 3"
    // moves it on by one.
    int last = index;
    if (eq >= 0)
        value = arg.mid(eq + 1);
    else if (index + 1 < args.size())
        value = args[++last];
    else
        return fail(QStringLiteral("%1 needs a value").arg(name));

    // Tested ahead of the general --speed branch, which would look the word up in the list and
    // then try it as a number.
    if (name == QLatin1String("--speed") && value == QLatin1String("fastest")) {
        options.SpeedIndex.reset();
        options.CustomRate = 0;
        options.Fastest = true;
    } else if (name == QLatin1String("--max-speed")) {
        bool ok = false;
        const int rate = value.toInt(&ok, 10);
        if (!ok || rate < MinCustomBitRate || rate > MaxFrameBitRate)
            return fail(QStringLiteral("--max-speed takes a bit rate from %1 to %2, not '%3'").arg(MinCustomBitRate).arg(MaxFrameBitRate).arg(value));
        options.MaxSpeed = rate;
    } else if (name == QLatin1String("--speed")) {
        options.Fastest = false;
        const int listed = static_cast<int>(SpeedListItems().indexOf(value));
        bool ok = false;
        const int rate = value.toInt(&ok, 10);
        // The list wins over the number: a listed rate is kept by its index, any other as a custom
        // rate. The multiple of 100 is needed because the frame carries rate / 100, so 250000
        // passes and 250050 is refused.
        if (listed >= 0) {
            options.SpeedIndex = listed;
            options.CustomRate = 0;
        } else if (ok && rate >= MinCustomBitRate && rate <= MaxFrameBitRate && rate % 100 == 0) {
            options.SpeedIndex.reset();
            options.CustomRate = rate;
        } else {
            return fail(QStringLiteral("--speed must be fastest or a multiple of 100 from %1 to %2 (bit/s), not '%3'; "
                                       "'pelwin-cli rates' lists what the board takes")
                            .arg(MinCustomBitRate)
                            .arg(MaxFrameBitRate)
                            .arg(value));
        }
    } else if (name == QLatin1String("--wiring")) {
        const std::optional<TWiring> wiring = WiringFromName(value.trimmed().toLower());
        if (!wiring || *wiring == TWiring::Custom)
            return fail(QStringLiteral("--wiring must be %1, not '%2'").arg(WiringPresetNames().join(QStringLiteral(", ")), value));
        options.Wiring = *wiring;
    } else if (name == QLatin1String("--retries")) {
        bool ok = false;
        const int retries = value.toInt(&ok, 10);
        if (!ok || retries < 0 || retries > MaxRetries)
            return fail(QStringLiteral("--retries takes a number from 0 to %1, not '%2'").arg(MaxRetries).arg(value));
        options.Retries = retries;
    } else {
        QString why;
        const bool before = name == QLatin1String("--before");
        TLineSequence& sequence = before ? options.Before : options.After;
        // The flag is set only after the sequence parses, and it, not the sequence's content,
        // tells BeforeSequence and AfterSequence that the option was given.
        if (!ParseLineSequence(value, sequence, &why))
            return fail(QStringLiteral("%1: %2").arg(name, why));
        (before ? options.HasBefore : options.HasAfter) = true;
    }
    index = last;
    return TLineOptionResult::Taken;
}

// Without a speed choice no branch runs and the state keeps its rate. MaxSpeed counts only
// together with Fastest. The custom rate is zeroed for a listed or fastest choice, so one left in
// the state does not linger.
void ApplyLineSpeed(const TLineOptions& options, TWriteState& state)
{
    if (options.Fastest) {
        state.CustomBitRate = 0;
        state.FastestBitRateLimit = options.MaxSpeed > 0 ? options.MaxSpeed : static_cast<int>(kFastestListedRate);
    } else if (options.SpeedIndex) {
        state.ComSpeedIndex = *options.SpeedIndex;
        state.CustomBitRate = 0;
    } else if (options.CustomRate > 0) {
        state.CustomBitRate = options.CustomRate;
    }
}

// Before and After are chosen apart: --wiring with --before replaces the preset's first sequence
// and keeps its second.
TLineSequence BeforeSequence(const TLineOptions& options)
{
    return options.HasBefore ? options.Before : WiringSequences(options.Wiring).Before;
}

TLineSequence AfterSequence(const TLineOptions& options)
{
    return options.HasAfter ? options.After : WiringSequences(options.Wiring).After;
}
