#include "app/NonScrollComboBox.h"

#include <QAbstractItemView>
#include <QWheelEvent>

TNonScrollComboBox::TNonScrollComboBox(QWidget* parent) : QComboBox(parent) {}

void TNonScrollComboBox::wheelEvent(QWheelEvent* event)
{
    // An open list receives the wheel itself; only the closed box needs guarding.
    if (view() != nullptr && view()->isVisible()) {
        QComboBox::wheelEvent(event);
        return;
    }
    event->accept();
}
