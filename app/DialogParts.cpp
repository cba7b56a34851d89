/*
 * Appends ready-made parts to a dialog's column; the dialog owns them, and the returned pointers
 * let the caller change them later.
 */
#include "app/DialogParts.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

QLabel* AddRefusalLine(QDialog* dialog, QBoxLayout* column)
{
    auto* label = new QLabel(dialog);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xd5, 0x5e, 0x00));
    label->setPalette(palette);
    // A hidden widget takes no room in the layout, so the line costs no height until the caller
    // gives it a text and shows it.
    label->hide();
    column->addWidget(label);
    return label;
}

QDialogButtonBox* AddOkCancel(QDialog* dialog, QBoxLayout* column, const QString& cancelText)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Cancel)->setText(cancelText);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}
