/*
 * Calls the hook before the base class shows the list.
 */
#include "app/PortComboBox.h"

TPortComboBox::TPortComboBox(QWidget* parent) : QComboBox(parent) {}

void TPortComboBox::showPopup()
{
    if (OnListOpening)
        OnListOpening();
    QComboBox::showPopup();
}
