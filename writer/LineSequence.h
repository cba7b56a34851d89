#pragma once
// The DTR/RTS sequences that drive a board's reset and boot-mode pins around a write, and the
// wirings that boards and fixtures commonly use, as ready-made pairs of sequences.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TCustomCommX;

struct TLineStep {
    enum class TKind { Dtr, Rts, Wait };
    TKind Kind = TKind::Wait;
    int Value = 0;  // 0 or 1 for a line, milliseconds for a wait
    friend bool operator==(const TLineStep&, const TLineStep&) = default;
};
using TLineSequence = std::vector<TLineStep>;

// "dtr=0|1", "rts=0|1" and "wait=MS", separated by commas. False with the reason in *error.
bool ParseLineSequence(const QString& text, TLineSequence& sequence, QString* error);
// The text ParseLineSequence reads back; empty for an empty sequence.
QString LineSequenceText(const TLineSequence& sequence);

// Runs the sequence on the open port: each switch through the driver, each wait through the
// port's backend. Stops with false at the first switch the driver refuses.
bool RunLineSequence(TCustomCommX& port, const TLineSequence& sequence);

// How a board's reset and boot-mode pins hang on the adapter's lines. Custom stands for
// sequences of the user's own.
enum class TWiring { None, DtrReset, RtsReset, Custom };

struct TWiringSequences {
    TLineSequence Before;  // into the boot program: mode on, reset pulsed and released
    TLineSequence After;   // into the written program: mode off, reset pulsed and released
};

// The sequences of a preset; empty for None and Custom.
TWiringSequences WiringSequences(TWiring wiring);
// "none", "dtr-reset", "rts-reset" (and "custom" for Custom); nothing for another word.
std::optional<TWiring> WiringFromName(const QString& name);
QString WiringName(TWiring wiring);
// The names a user may give for a preset, for usage errors and help.
QStringList WiringPresetNames();
