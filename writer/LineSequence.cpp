/*
 * Turns text such as "rts=1,wait=20" into a list of steps, writes steps back as text, and plays
 * them in order on a port's DTR and RTS lines. The wiring presets are kept as the same text and go
 * through the same parser each time they are asked for. Nothing is held between calls.
 */
#include "writer/LineSequence.h"

#include "serial/CommX.h"

namespace {

// A wait longer than this is a typing error rather than a board's reset time.
constexpr int kLongestWaitMs = 60000;

// DTR holds reset, RTS selects boot mode: the lines as the most common fixtures wire them.
// Reset is pulsed with the mode already set, as the chip reads its mode pins when the reset is
// released; the boot program then needs a moment before it listens.
constexpr char kDtrResetBefore[] = "rts=1,dtr=1,wait=20,dtr=0,wait=100";
// The mode line drops before the reset pulse, so the chip finds it off when reset is released.
constexpr char kDtrResetAfter[] = "rts=0,dtr=1,wait=20,dtr=0";
// The same steps with the lines' roles swapped: RTS holds reset here and DTR selects the mode.
constexpr char kRtsResetBefore[] = "dtr=1,rts=1,wait=20,rts=0,wait=100";
constexpr char kRtsResetAfter[] = "dtr=0,rts=1,wait=20,rts=0";

// The parse result is dropped, so a preset text must stay valid: one that fails to parse gives an
// empty sequence without any message.
TLineSequence Parsed(const char* text)
{
    TLineSequence sequence;
    ParseLineSequence(QString::fromLatin1(text), sequence, nullptr);
    return sequence;
}

} // namespace

bool ParseLineSequence(const QString& text, TLineSequence& sequence, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Steps gather here and move out only once the whole text has parsed, so a failure leaves the
    // caller's sequence untouched.
    TLineSequence steps;
    // Empty items are kept by the split, so an empty text or a trailing comma is refused.
    for (const QString& item : text.split(QLatin1Char(','))) {
        const QString step = item.trimmed().toLower();
        const qsizetype eq = step.indexOf(QLatin1Char('='));
        // Without '=', eq is -1 and left() returns the whole item: "dtr" alone is still
        // recognised, then refused because its empty value is no number.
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

QString LineSequenceText(const TLineSequence& sequence)
{
    QStringList steps;
    for (const TLineStep& step : sequence) {
        const char* name = step.Kind == TLineStep::TKind::Dtr ? "dtr" : step.Kind == TLineStep::TKind::Rts ? "rts" : "wait";
        steps << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(step.Value);
    }
    return steps.join(QLatin1Char(','));
}

bool RunLineSequence(TCustomCommX& port, const TLineSequence& sequence)
{
    // A refused switch ends the run at once; lines already switched stay as they are.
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

TWiringSequences WiringSequences(TWiring wiring)
{
    switch (wiring) {
    case TWiring::DtrReset:
        return {Parsed(kDtrResetBefore), Parsed(kDtrResetAfter)};
    case TWiring::RtsReset:
        return {Parsed(kRtsResetBefore), Parsed(kRtsResetAfter)};
    case TWiring::None:
    case TWiring::Custom:
        break;
    }
    return {};
}

std::optional<TWiring> WiringFromName(const QString& name)
{
    // Comparing with WiringName keeps both directions in step, but a new wiring must be added to
    // this list too. Case matters.
    for (TWiring wiring : {TWiring::None, TWiring::DtrReset, TWiring::RtsReset, TWiring::Custom}) {
        if (name == WiringName(wiring))
            return wiring;
    }
    return std::nullopt;
}

QString WiringName(TWiring wiring)
{
    switch (wiring) {
    case TWiring::None: return QStringLiteral("none");
    case TWiring::DtrReset: return QStringLiteral("dtr-reset");
    case TWiring::RtsReset: return QStringLiteral("rts-reset");
    case TWiring::Custom: return QStringLiteral("custom");
    }
    return QStringLiteral("none");
}

QStringList WiringPresetNames()
{
    // "custom" is left out here, though WiringFromName accepts it.
    return {WiringName(TWiring::DtrReset), WiringName(TWiring::RtsReset), WiringName(TWiring::None)};
}
