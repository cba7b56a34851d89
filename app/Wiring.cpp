/*
 * Turns the texts of a custom wiring into line sequences and back, for the settings, the engine
 * and the dialog. Each text is read by ParseOptionalSequence, and what is kept is rewritten by
 * LineSequenceText, so stored texts share one form. Sequences relies on that and drops parse
 * errors, while the dialog shows them and stays open.
 */
#include "app/Wiring.h"

#include "app/DialogParts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPalette>
#include <QColor>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

bool ParseOptionalSequence(const QString& text, TLineSequence& sequence, QString* error)
{
    // Clearing matters when the caller reuses a variable: a blank text must not leave earlier
    // steps in it. The error text is not touched here.
    if (text.trimmed().isEmpty()) {
        sequence.clear();
        return true;
    }
    return ParseLineSequence(text, sequence, error);
}

TWiringSequences TWiringChoice::Sequences() const
{
    if (Wiring != TWiring::Custom)
        return WiringSequences(Wiring);
    // No error is asked for, since the stored texts are expected to parse. With only CustomAfter
    // set, Before stays empty and CanReset is false.
    TWiringSequences sequences;
    ParseOptionalSequence(CustomBefore, sequences.Before, nullptr);
    ParseOptionalSequence(CustomAfter, sequences.After, nullptr);
    return sequences;
}

TWiringChoice WiringChoiceFromSettings(const QString& wiring, const QString& before, const QString& after)
{
    TWiringChoice choice;
    choice.Wiring = WiringFromName(wiring.trimmed().toLower()).value_or(TWiring::None);
    TLineSequence first;
    TLineSequence second;
    // Both texts must parse before either is stored: a good first text with a malformed second
    // leaves both empty, and a custom choice then becomes none below.
    if (ParseOptionalSequence(before, first, nullptr) && ParseOptionalSequence(after, second, nullptr)) {
        choice.CustomBefore = LineSequenceText(first);
        choice.CustomAfter = LineSequenceText(second);
    }
    // A custom wiring that drives no line is none, whatever its file said.
    if (choice.Wiring == TWiring::Custom && choice.CustomBefore.isEmpty() && choice.CustomAfter.isEmpty())
        choice.Wiring = TWiring::None;
    return choice;
}

TWiringDialog::TWiringDialog(const QString& before, const QString& after, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(tr("任意の配線"));
    if (parent)
        setFont(parent->font());

    auto* column = new QVBoxLayout(this);
    auto* hint = new QLabel(tr("dtr=0|1、rts=0|1、wait=ミリ秒 をカンマで区切って並べます。空欄は何もしません"), this);
    column->addWidget(hint);

    // An example in the same form as the texts: the wiring most fixtures use.
    const TWiringSequences example = WiringSequences(TWiring::DtrReset);
    auto* form = new QFormLayout;
    BeforeEdit = new QLineEdit(before, this);
    BeforeEdit->setPlaceholderText(tr("例: %1").arg(LineSequenceText(example.Before)));
    BeforeEdit->setMinimumWidth(280);
    AfterEdit = new QLineEdit(after, this);
    AfterEdit->setPlaceholderText(tr("例: %1").arg(LineSequenceText(example.After)));
    form->addRow(tr("書き込み前"), BeforeEdit);
    form->addRow(tr("書き込み後"), AfterEdit);
    column->addLayout(form);

    ErrorLabel = AddRefusalLine(this, column);
    Buttons = AddOkCancel(this, column, tr("キャンセル"));
    // The dialog follows its size hint, so it grows when the hidden error line appears.
    column->setSizeConstraint(QLayout::SetFixedSize);
}

void TWiringDialog::accept()
{
    const auto refuse = [this](const QString& why) {
        ErrorLabel->setText(why);
        ErrorLabel->show();
    };
    TLineSequence before;
    TLineSequence after;
    QString error;
    if (!ParseOptionalSequence(BeforeEdit->text(), before, &error)) {
        BeforeEdit->setFocus();
        return refuse(tr("書き込み前") + QStringLiteral(": ") + error);
    }
    if (!ParseOptionalSequence(AfterEdit->text(), after, &error)) {
        AfterEdit->setFocus();
        return refuse(tr("書き込み後") + QStringLiteral(": ") + error);
    }
    // Two blank boxes pass both parses above, so this case needs its own refusal.
    if (before.empty() && after.empty()) {
        BeforeEdit->setFocus();
        return refuse(tr("書き込み前か書き込み後の少なくとも一方を入力してください"));
    }
    // Written only after the last check, so a refused OK leaves the earlier results unchanged.
    FBefore = LineSequenceText(before);
    FAfter = LineSequenceText(after);
    QDialog::accept();
}
