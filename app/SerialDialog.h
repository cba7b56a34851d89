#pragma once
// The window's serial number: the choice as main.ini keeps it, the settings it gives the
// engine, and the "シリアル番号" dialog.

#include "production/SerialNumber.h"

#include <QDialog>

#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// A serial number with its counter file. While it is off, the counter file and the start stay
// so that turning it on again offers them.
struct TSerialChoice {
    bool On = false;
    TSerialPlacement Placement;
    QString CounterFile;
    std::optional<std::uint64_t> Start;

    // What the engine puts into each board; none while off.
    std::optional<TSerialSettings> Settings() const;
    // main.ini's "setSerial" ("0x00FFF0:dec:8"; empty while off), "setSerialFile" and
    // "setSerialStart" (decimal; empty without one).
    QString PlacementText() const;
    QString StartText() const;
};

// The choice main.ini's texts give. A placement that does not read, an on without a counter
// file, or a start that is not a decimal number the format holds, reads as off.
TSerialChoice SerialChoiceFromSettings(const QString& placement, const QString& counterFile, const QString& start);

// "シリアル番号": on or off, the address and format, the counter file, and the first number of a
// counter file that does not exist yet; shows the next number of an existing one. OK takes only
// a choice that reads; otherwise the reason shows and the dialog stays.
class TSerialDialog : public QDialog {
    Q_OBJECT
public:
    TSerialDialog(const TSerialChoice& choice, QWidget* parent);

    // The accepted choice.
    const TSerialChoice& Choice() const { return FChoice; }

    void accept() override;

    QCheckBox* OnBox;
    QLineEdit* AddressEdit;
    // Editable: u16le, u16be, u32le, u32be, dec:N or hex:N.
    QComboBox* FormatBox;
    QLineEdit* CounterEdit;
    QPushButton* BrowseButton;
    QLineEdit* StartEdit;
    // The next number of the counter file, or what takes its place.
    QLabel* NextLabel;
    // Why the last OK was refused; hidden until then.
    QLabel* ErrorLabel;
    QDialogButtonBox* Buttons;

private:
    // The choice the boxes give, or none with the reason in *error.
    std::optional<TSerialChoice> Read(QString* error, QWidget** culprit) const;
    void ShowNext();
    void ShowEnabled();
    void Browse();

    TSerialChoice FChoice;
};
