#pragma once
// What the settings dialogs share below their fields: the line that says why OK is refused, and
// OK with Cancel.

#include <QString>

class QBoxLayout;
class QDialog;
class QDialogButtonBox;
class QLabel;

// A hidden line at the end of `column`, in the map's warning colour, which colour-blind readers
// tell from the text. A palette rather than a style sheet: the Windows build leaves style sheets
// out.
QLabel* AddRefusalLine(QDialog* dialog, QBoxLayout* column);
// OK and Cancel (named `cancelText`) at the end of `column`, accepting and rejecting `dialog`.
QDialogButtonBox* AddOkCancel(QDialog* dialog, QBoxLayout* column, const QString& cancelText);
