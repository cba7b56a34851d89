#pragma once
// What a board's program sends once it runs: the open port switched in place to the program's
// bit rate, the bytes cut into lines that are safe to show, an expected line watched for, and
// text typed by the user sent back. The window's terminal and the command line both watch a
// board through it, on the owner's event loop.

#include "writer/MonitorResult.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class TCustomCommX;

// Received bytes as one line a terminal can show: valid UTF-8 text stays text; every byte of a
// control character, of a character that does not print, or of a sequence that is not UTF-8
// becomes \xNN, so nothing the board sends can move the cursor, switch the character set or
// reorder the text around it. A backslash the board sent shows as \\, so that the four
// characters \x1C it prints are not taken for the byte 0x1C.
QString MonitorDisplayText(QByteArrayView bytes);

// Cuts a byte stream into lines. CR, LF and CR LF each end one line; a line that grows past
// kMaxLine bytes without an end is cut there, so a board that never ends a line is still shown
// and holds no more memory than that.
class TMonitorLines {
public:
    static constexpr int kMaxLine = 4096;

    // The lines that `bytes` completed, without their ends.
    QList<QByteArray> Add(QByteArrayView bytes);
    bool HasPartial() const { return !partial_.isEmpty(); }
    // The line begun and not ended, handed over as it stands (a prompt that waits for input).
    QByteArray TakePartial();

private:
    QByteArray partial_;
    bool afterCr_ = false;
};

class TSerialMonitor {
public:
    // How often the port is looked at: a line is shown at most this long after its end came.
    static constexpr int kPollMs = 10;
    // A line begun and not ended is shown after this long without a byte.
    static constexpr int kPartialLineMs = 100;

    TSerialMonitor();
    ~TSerialMonitor();  // stops a running watch; the port closes with it
    TSerialMonitor(const TSerialMonitor&) = delete;
    TSerialMonitor& operator=(const TSerialMonitor&) = delete;

    // Each line as it is shown, with the time its end came. The expected line is looked for in
    // the line as received (UTF-8), not as shown.
    std::function<void(const QString& text, const QDateTime& time)> OnLine;
    // Once, when a started watch ends; the port is closed by then.
    std::function<void(const TMonitorResult& result)> OnEnded;
    // Asked at every look at the port: true ends the watch as Stopped (a stop request made
    // where no event can be posted, such as a signal handler).
    std::function<bool()> StopWanted;

    // Takes over `port`, which must be open, switches it to settings.Rate in place (8 data
    // bits, no parity, 1 stop bit; the modem lines as they are; anything received at the old
    // rate dropped) and starts watching. The port's own error (ECommError) passes on when it
    // refuses the rate; the port is closed then.
    void Start(std::unique_ptr<TCustomCommX> port, const TMonitorSettings& settings);
    bool Running() const { return port_ != nullptr; }
    // Sends bytes to the board; false when not running or the port refused them.
    bool Send(const QByteArray& bytes);
    // Ends a running watch as Stopped.
    void Stop();
    // Runs the caller's event loop until the watch has ended; the result.
    TMonitorResult Wait();
    const TMonitorResult& Result() const { return result_; }
    // The port while running, for its name and rate; null otherwise.
    TCustomCommX* Port() const { return port_.get(); }

private:
    void Poll();
    void Emit(const QByteArray& line);
    void Finish(TMonitorResult::TEnd end);

    std::unique_ptr<TCustomCommX> port_;
    TMonitorSettings settings_;
    TMonitorResult result_;
    TMonitorLines lines_;
    QTimer poll_;
    QElapsedTimer running_;
    QElapsedTimer quiet_;
    bool portLost_ = false;
    bool polling_ = false;
    bool stopRequested_ = false;
    QEventLoop* waitLoop_ = nullptr;
    QByteArray buffer_;
};
