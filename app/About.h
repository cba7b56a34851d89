#pragma once
// The About box: the program's name and version, centred over the main window whenever it
// is shown.

#include "app/version.h"

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    // mainWindow gives the caption and the place; version is the program's version record.
    TAboutBox(QWidget* mainWindow, const TVersion& version);

    QPushButton* OKButton;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Notice;

    // Fills the captions from the main window and the version record.
    void FormShow();
    // Centres the box over the main window's outer frame.
    void FormActivate();
    void OKButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* MainWindow;
    TVersion AppVersion;
};

// The font of the About box, with Japanese fallbacks for systems that lack the first choice.
QFont AboutBoxFont();
