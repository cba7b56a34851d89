#pragma once
// The COM port list: it is read again each time it opens, so that an adapter plugged in after
// the start can be chosen and one pulled out is no longer offered.

#include <QComboBox>

#include <functional>

class TPortComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TPortComboBox(QWidget* parent = nullptr);

    // Runs just before the list opens.
    std::function<void()> OnListOpening;

    void showPopup() override;
};
