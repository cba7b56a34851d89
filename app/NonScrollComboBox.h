#pragma once
// A combo box whose selection the mouse wheel can't change while its list is closed, so a
// wheel turned to scroll the window never changes the choice by accident.

#include <QComboBox>

class TNonScrollComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TNonScrollComboBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
