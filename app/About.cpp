/*
 * Builds a small modal box of fixed size and takes its texts and place from the main window at the
 * moment it appears. showEvent fills the labels and then centres the box before the base class
 * handles the event, and a later window activation centres it again. The main window is the box's
 * parent and is read through a kept pointer, so it must not be null.
 */
#include "app/About.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QPushButton>

QFont AboutBoxFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    // Pixels rather than points: the labels and the button sit at fixed pixel positions, and a
    // size in points would change with the screen's resolution.
    font.setPixelSize(12);
    return font;
}

TAboutBox::TAboutBox(QWidget* mainWindow, const TVersion& version)
    : QDialog(mainWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                              Qt::MSWindowsFixedSizeDialogHint),
      OKButton(new QPushButton(QStringLiteral("OK"), this)),
      ProductName(new QLabel(this)),
      Version(new QLabel(this)),
      Notice(new QLabel(QStringLiteral("Copyright (C) Quarn. All rights reserved."), this)),
      MainWindow(mainWindow),
      AppVersion(version)
{
    setObjectName(QStringLiteral("AboutBox"));
    setFont(AboutBoxFont());
    setFixedSize(242, 121);
    setModal(true);

    ProductName->move(24, 16);
    Version->move(48, 36);
    Notice->move(24, 60);
    Notice->adjustSize();
    OKButton->setGeometry(158, 88, 69, 23);
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
}

void TAboutBox::FormShow()
{
    Version->setText(QStringLiteral("Ver ") + AppVersion.StringVersion);
    // No layout manages the labels, so each is resized after its text is set; with its old size it
    // would cut off a longer text.
    Version->adjustSize();
    ProductName->setText(MainWindow->windowTitle());
    ProductName->adjustSize();
    setWindowTitle(tr("%1について").arg(MainWindow->windowTitle()));
}

void TAboutBox::FormActivate()
{
    const QRect main = MainWindow->frameGeometry();
    // Before the first display the box has no frame yet; the main window's frame is the best
    // measure of the one it will get.
    QSize outer = frameGeometry().size();
    // With a main window 500 wide in a frame of 516, the box of 242 counts as 258 and starts 129
    // to the right of the frame's left edge.
    if (!isVisible())
        outer = size() + (main.size() - MainWindow->size());
    move(main.left() + (main.width() - outer.width()) / 2, main.top() + (main.height() - outer.height()) / 2);
}

void TAboutBox::OKButtonClick()
{
    accept();
}

void TAboutBox::showEvent(QShowEvent* event)
{
    FormShow();
    FormActivate();
    QDialog::showEvent(event);
}

bool TAboutBox::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QDialog::event(event);
}
