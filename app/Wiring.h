#pragma once
// The window's wiring of the board's reset and boot-mode pins: the choice as main.ini keeps it,
// the sequences it gives the engine, and the dialog for sequences of the user's own.

#include "writer/LineSequence.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

// An empty (or blank) text is an empty sequence; anything else reads as ParseLineSequence reads
// it. False with the reason in *error.
bool ParseOptionalSequence(const QString& text, TLineSequence& sequence, QString* error);

// A wiring with the custom pair, which is kept while a preset is chosen so that "任意..." offers
// it again. The texts are always valid, in the form LineSequenceText writes.
struct TWiringChoice {
    TWiring Wiring = TWiring::None;
    QString CustomBefore;
    QString CustomAfter;

    TWiringSequences Sequences() const;
    // A retry starts from a reset into the boot program, which takes a before-sequence.
    bool CanReset() const { return !Sequences().Before.empty(); }
};

// The choice main.ini's values give. An unknown wiring reads as none; a custom pair of which
// either text is malformed, or both are empty, is dropped, and custom then reads as none.
TWiringChoice WiringChoiceFromSettings(const QString& wiring, const QString& before, const QString& after);

// "任意...": the sequences before and after a write. OK takes them only when both read as
// sequences and at least one is not empty; otherwise the reason shows and the dialog stays.
class TWiringDialog : public QDialog {
    Q_OBJECT
public:
    TWiringDialog(const QString& before, const QString& after, QWidget* parent);

    // The accepted sequences, as LineSequenceText writes them.
    const QString& BeforeText() const { return FBefore; }
    const QString& AfterText() const { return FAfter; }

    void accept() override;

    QLineEdit* BeforeEdit;
    QLineEdit* AfterEdit;
    // Why the last OK was refused; hidden until then.
    QLabel* ErrorLabel;
    QDialogButtonBox* Buttons;

private:
    QString FBefore;
    QString FAfter;
};
