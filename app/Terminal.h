#pragma once
// The "端末" tab: what the board's program sends, line by line with the log's time stamps, and a
// line of input sent back to it. It watches a port of its own (接続) or the one a write hands over
// ("書き込み後にモニタ"), and gives it up when a write needs it. The view is bounded and drawn in
// batches, so that a board that never pauses costs the window neither its speed nor its memory.

#include "writer/SerialMonitor.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QFileDialog;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TCustomCommX;

class TTerminal : public QWidget {
    Q_OBJECT
public:
    // The view keeps this many lines, the newest.
    static constexpr int kMaxLines = 10000;
    // Received lines are shown together at most this often.
    static constexpr int kShowMs = 40;
    static constexpr int kDefaultRate = 38400;

    explicit TTerminal(QWidget* parent = nullptr);
    ~TTerminal() override;

    // How 接続 opens the port chosen in the window; null with the reason in *error.
    std::function<std::unique_ptr<TCustomCommX>(QString* error)> OpenChosenPort;
    // The chosen port's name, as the line of a lost port gives it.
    std::function<QString()> ChosenPortName;
    // A line for the window's log: how a watch began and ended.
    std::function<void(const QString& line)> Log;
    // After the terminal was connected or disconnected.
    std::function<void()> ConnectionChanged;

    // Watches the open `port` at the box's rate. False (the port closed, the port's own
    // message in the tab and the log) when it refused the rate.
    bool Watch(std::unique_ptr<TCustomCommX> port, const QString& portName);
    // Disconnects so that a write can have the port, with a line that says so. False while a
    // read under way still holds it: ask again once the event loop has run.
    bool GiveUpPort();
    bool Connected() const { return Monitor.Running(); }

    // The box's bit rate: the last valid one while its text is not a rate.
    int Rate() const;
    // A rate outside 1 to kMaxRate keeps the one the box has.
    void SetRate(int rate);
    static constexpr int kMaxRate = 16000000;

    // 接続 can open a port; locked while a write runs.
    void SetConnectEnabled(bool enabled);
    // Shows the lines received so far at once, rather than at the next batch.
    void ShowPending();
    // The view's text as 保存… writes it (UTF-8); false with "<file>: <reason>" in *error.
    bool SaveTo(const QString& fileName, QString* error);

    QPlainTextEdit* View;
    QLineEdit* Input;
    QComboBox* RateBox;
    QPushButton* ConnectButton;
    QPushButton* ClearButton;
    QPushButton* SaveButton;
    QFileDialog* SaveDialog;

private:
    void ConnectClick();
    void SendInput();
    void SaveClick();
    void Clear();
    void AddLine(const QString& text);
    // A line of the terminal's own, in the tab and in the log.
    void Note(const QString& text);
    void Ended(const TMonitorResult& result);
    void ShowConnection();
    void RateEdited();

    TSerialMonitor Monitor;
    QStringList Pending;
    QTimer* ShowTimer;
    QString PortName;
    int LastRate = kDefaultRate;
    bool GivingUp = false;
    bool ConnectEnabled = true;
};
