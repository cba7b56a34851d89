/*
 * Shows a board's serial output in a bounded text view and sends typed lines back over the same
 * port. Received lines go from the monitor's OnLine through AddLine into Pending, and a
 * single-shot timer moves them to the view in batches through ShowPending. A port comes in through
 * Watch, either from ConnectClick or handed over by the window, and goes through GiveUpPort or a
 * stop; Ended then writes the closing line. ShowConnection derives the buttons and inputs from
 * whether the monitor runs, so it has to follow every change of that state.
 */
#include "app/Terminal.h"

#include "app/Unit1.h"
#include "common/common.h"
#include "serial/CommX.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// The engine's own lines for the same events, so that the log reads alike whoever watched.
QString EngineText(const char* text)
{
    // The lookup uses the engine's translation context, not this class's, so the texts passed in
    // must match the engine's literals exactly. QT_TRANSLATE_NOOP at the callers marks them for
    // extraction without translating them there.
    return QCoreApplication::translate("TFlashWriter", text);
}

} // namespace

TTerminal::TTerminal(QWidget* parent) : QWidget(parent), ShowTimer(new QTimer(this))
{
    auto* column = new QVBoxLayout(this);
    // The tab is a few lines high in the window's fixed size: every pixel goes to the text.
    column->setContentsMargins(0, 0, 0, 1);
    column->setSpacing(1);

    View = new QPlainTextEdit(this);
    View->setReadOnly(true);
    // An appended line is one block, so the view drops its oldest lines by itself once the limit
    // is reached.
    View->setMaximumBlockCount(kMaxLines);
    View->setLineWrapMode(QPlainTextEdit::NoWrap);
    View->setUndoRedoEnabled(false);
    View->document()->setDocumentMargin(1);
    // Columns a board lines up stay lined up; a Japanese font would also draw "\x" as a yen sign.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(11);
    View->setFont(fixed);
    column->addWidget(View, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(3);
    Input = new QLineEdit(this);
    Input->setEnabled(false);
    RateBox = new QComboBox(this);
    RateBox->setEditable(true);
    RateBox->setInsertPolicy(QComboBox::NoInsert);
    for (const int rate : {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600})
        RateBox->addItem(QString::number(rate));
    // The validator lets unfinished texts such as an empty box stand while typing, which is why
    // Rate and RateEdited check the range again.
    RateBox->setValidator(new QIntValidator(1, kMaxRate, RateBox));
    RateBox->setCurrentText(QString::number(kDefaultRate));
    RateBox->setFixedWidth(76);
    ConnectButton = new QPushButton(this);
    // Wide enough for both of its captions, so that the row does not jump when it turns.
    int connectWidth = 0;
    for (const QString& caption : {tr("接続"), tr("切断")}) {
        ConnectButton->setText(caption);
        connectWidth = std::max(connectWidth, ConnectButton->sizeHint().width());
    }
    ConnectButton->setMinimumWidth(connectWidth);
    ClearButton = new QPushButton(tr("クリア"), this);
    SaveButton = new QPushButton(tr("保存…"), this);
    row->addWidget(Input, 1);
    row->addWidget(RateBox);
    row->addWidget(ConnectButton);
    row->addWidget(ClearButton);
    row->addWidget(SaveButton);
    column->addLayout(row);

    SaveDialog = new QFileDialog(this);
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    SaveDialog->setNameFilters({QStringLiteral("Text File(*.txt *.log)"), QStringLiteral("All File(*)")});
    SaveDialog->setDefaultSuffix(QStringLiteral("txt"));

    // Single shot, started by the first line after a pause: an idle terminal runs no timer.
    ShowTimer->setSingleShot(true);
    ShowTimer->setInterval(kShowMs);
    connect(ShowTimer, &QTimer::timeout, this, [this] { ShowPending(); });
    connect(ConnectButton, &QPushButton::clicked, this, [this] { ConnectClick(); });
    connect(ClearButton, &QPushButton::clicked, this, [this] { Clear(); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveClick(); });
    connect(Input, &QLineEdit::returnPressed, this, [this] { SendInput(); });
    connect(RateBox, &QComboBox::currentTextChanged, this, [this] { RateEdited(); });
    connect(RateBox->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        // A box left empty shows the rate it stands for.
        if (RateBox->currentText().toInt() <= 0)
            RateBox->setCurrentText(QString::number(LastRate));
    });

    Monitor.OnLine = [this](const QString& text, const QDateTime& time) {
        AddLine(time.toString(QStringLiteral("[HH:mm:ss] ")) + text);
    };
    Monitor.OnEnded = [this](const TMonitorResult& result) { Ended(result); };
    // The width loop left 切断 on the button; this sets the caption and the enabled states for a
    // terminal that is not connected yet.
    ShowConnection();
}

TTerminal::~TTerminal()
{
    // The watch closes its port as it goes; nothing of this widget is told.
    Monitor.OnEnded = nullptr;
    Monitor.OnLine = nullptr;
}

int TTerminal::Rate() const
{
    bool ok = false;
    const int rate = RateBox->currentText().toInt(&ok);
    return ok && rate > 0 && rate <= kMaxRate ? rate : LastRate;
}

void TTerminal::SetRate(int rate)
{
    // The changed text reaches RateEdited through currentTextChanged, so LastRate follows without
    // being set here.
    if (rate > 0 && rate <= kMaxRate)
        RateBox->setCurrentText(QString::number(rate));
}

void TTerminal::RateEdited()
{
    bool ok = false;
    const int rate = RateBox->currentText().toInt(&ok);
    // Typing 9600 passes through 9, 96 and 960, and LastRate follows each of them. An empty or too
    // large text leaves it as it was.
    if (ok && rate > 0 && rate <= kMaxRate)
        LastRate = rate;
}

bool TTerminal::Watch(std::unique_ptr<TCustomCommX> port, const QString& portName)
{
    if (!port)
        return false;
    ShowPending();
    TMonitorSettings settings;
    // Read once, so that the rate started with and the rate named in the opening line are the
    // same.
    settings.Rate = Rate();
    PortName = portName;
    // The end of this watch must be reported even if an earlier one was given up for a write.
    GivingUp = false;
    try {
        Monitor.Start(std::move(port), settings);
    } catch (const ECommError& e) {
        Note(e.Message());
        ShowConnection();
        return false;
    }
    // At the default rate the line reads モニタ開始(38400bps).
    Note(EngineText(QT_TRANSLATE_NOOP("TFlashWriter", "モニタ開始(%1bps)")).arg(settings.Rate));
    ShowConnection();
    Input->setFocus();
    return true;
}

bool TTerminal::GiveUpPort()
{
    if (!Monitor.Running())
        return true;
    // The caller asks again until the port is free; the flag keeps the line to one for all those
    // calls and tells Ended to add no second one.
    if (!GivingUp) {
        GivingUp = true;
        Note(tr("書き込みのため端末を切断しました"));
    }
    Monitor.Stop();
    // Stop may return while a read is still under way, so the state is asked for again instead of
    // being taken as stopped.
    return !Monitor.Running();
}

void TTerminal::ConnectClick()
{
    if (Monitor.Running()) {
        Monitor.Stop();
        return;
    }
    QString error;
    std::unique_ptr<TCustomCommX> port = OpenChosenPort ? OpenChosenPort(&error) : nullptr;
    if (!port) {
        Note(error);
        return;
    }
    // The result needs no check: Watch has already noted a refused rate in the tab and the log.
    Watch(std::move(port), ChosenPortName ? ChosenPortName() : QString());
}

void TTerminal::Ended(const TMonitorResult& result)
{
    switch (result.End) {
    case TMonitorResult::TEnd::PortLost:
        Note(EngineText(QT_TRANSLATE_NOOP("TFlashWriter", "通信ポートが切断されました(%1)")).arg(PortName));
        break;
    case TMonitorResult::TEnd::Stopped:
        // A port given up for a write has said so already.
        if (!GivingUp)
            Note(EngineText(QT_TRANSLATE_NOOP("TFlashWriter", "モニタ終了")));
        break;
    default:
        Note(EngineText(QT_TRANSLATE_NOOP("TFlashWriter", "モニタ終了")));
        break;
    }
    // Cleared after the switch, because the Stopped case still reads it.
    GivingUp = false;
    ShowConnection();
}

void TTerminal::SendInput()
{
    if (!Monitor.Running())
        return;
    // The line goes out as UTF-8 with CR LF, and an empty box sends just the line end. The text is
    // cleared only once it was sent, so a failed line can be tried again.
    if (Monitor.Send(Input->text().toUtf8() + "\r\n"))
        Input->clear();
    else
        Note(tr("送信できませんでした"));
}

void TTerminal::AddLine(const QString& text)
{
    Pending << text;
    // Only the newest lines can be shown: a burst longer than the view keeps no more.
    if (Pending.size() > kMaxLines)
        Pending.remove(0, Pending.size() - kMaxLines);
    // A running timer is left alone. Restarting it for every line would put the display off for as
    // long as lines arrive faster than kShowMs.
    if (!ShowTimer->isActive())
        ShowTimer->start();
}

void TTerminal::ShowPending()
{
    // Note, Watch and SaveTo come here ahead of the timer; stopping it lets the next line start a
    // full interval again.
    ShowTimer->stop();
    if (Pending.isEmpty())
        return;
    // One append for the whole batch is laid out once, while the line breaks still make a block of
    // each line for the view's limit.
    View->appendPlainText(Pending.join(QLatin1Char('\n')));
    Pending.clear();
}

void TTerminal::Note(const QString& text)
{
    // Taking the same queue as received lines keeps the order: what arrived before the note is
    // shown before it.
    AddLine(TimeStamp() + QStringLiteral("--- ") + text + QStringLiteral(" ---"));
    ShowPending();
    if (Log)
        Log(text);
}

void TTerminal::Clear()
{
    // Lines still waiting must go too, or the next batch would bring back text from before the
    // clearing.
    Pending.clear();
    ShowTimer->stop();
    View->clear();
}

bool TTerminal::SaveTo(const QString& fileName, QString* error)
{
    ShowPending();
    QFile file(fileName);
    QByteArray bytes = View->toPlainText().toUtf8();
    // toPlainText puts no line end after the last line, so one is added; an empty view gives an
    // empty file.
    if (!bytes.isEmpty())
        bytes += '\n';
    // The flush belongs to the test, since a buffered write may learn of a full disk only there.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        *error = fileName + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

void TTerminal::SaveClick()
{
    if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty())
        return;
    const QString fileName = SaveDialog->selectedFiles().constFirst();
    QString error;
    if (!SaveTo(fileName, &error))
        QMessageBox::critical(this, ApplicationTitle(), tr("端末の内容を保存できませんでした\n%1").arg(error));
}

void TTerminal::SetConnectEnabled(bool enabled)
{
    // Kept as a flag instead of applied to the button directly, because a running watch leaves the
    // button usable whatever the flag says.
    ConnectEnabled = enabled;
    ShowConnection();
}

void TTerminal::ShowConnection()
{
    const bool running = Monitor.Running();
    ConnectButton->setText(running ? tr("切断") : tr("接続"));
    // 切断 stays usable during a write's watch hand-over; 接続 waits for the write to end.
    ConnectButton->setEnabled(running || ConnectEnabled);
    // The rate is read when a watch starts, so a change during one would have no effect.
    RateBox->setEnabled(!running);
    Input->setEnabled(running);
    if (ConnectionChanged)
        ConnectionChanged();
}
