#include "cli/Station.h"

#include "cli/BoardPort.h"
#include "cli/Children.h"
#include "cli/Console.h"
#include "cli/InputLines.h"
#include "common/SettingsFile.h"
#include "platform/ComPortMap.h"
#include "writer/BoardProbe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// How often a waiting station looks whether its port's device is there.
constexpr int kPresencePollMs = 200;
// The pause between two tries of the probe, so that a line nobody answers costs little.
constexpr int kProbePauseMs = 500;
// Probes this long unanswered are the gap between two boards: the board just written is gone,
// and the next one to answer is new. A board still on the line answers every probe at once, a
// boot program even its first, so a few unanswered ones are enough. Counted across tries (a
// board answers only when probed, so the pauses between them do not matter), and far shorter
// than a try, so that a gap is seen wherever the tries happen to fall in it.
constexpr int kGapMs = 500;
// A device node that has just come back is given this long before the write opens it: the
// system sets its permissions, the board's boot program starts.
constexpr int kSettleMs = 500;

// One port of a station with --repeat auto: says once when a new board is on it. A board is new
// when the port's device has gone and come back (an adapter on each board), or, on a line that
// stays (a fixture), when a board answers the matching after the line has been silent since the
// last one: the board just written may still answer (a failed write left it matched, the
// after-sequence started its boot program again) or print, and is no new board.
class TPortWatch {
public:
    TPortWatch(QString port, std::function<void()> onNewBoard, std::function<void(const QString&)> say)
        : port_(std::move(port)), onNewBoard_(std::move(onNewBoard)), say_(std::move(say))
    {
        network_ = IsNetworkPortUrl(port_);
        poll_.setInterval(kPresencePollMs);
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        probe_.OnDone = [this](TProbeOutcome outcome) { ProbeDone(outcome); };
    }

    void Start()
    {
        poll_.start();
        Poll();
    }

private:
    bool Present() const
    {
        if (network_)
            return true;  // "gone" has no meaning for a server; the probe alone decides
        if (const int number = ComPortNumber(port_); number > 0)
            return ComPortPresent(number);
        return QFileInfo::exists(port_);
    }

    void Poll()
    {
        if (done_)
            return;
        if (!Present()) {
            if (!gone_)
                probe_.Cancel();
            gone_ = true;
            backSince_.reset();
            return;
        }
        if (gone_) {
            if (!backSince_)
                backSince_ = QDeadlineTimer(kSettleMs);
            else if (backSince_->hasExpired())
                NewBoard();
            return;
        }
        if (!probe_.Running() && nextTry_.hasExpired())
            StartProbe();
    }

    void StartProbe()
    {
        if (name_.ComName().isEmpty()) {
            QString error;
            if (!name_.Name(port_, &error)) {
                nextTry_ = QDeadlineTimer(kProbePauseMs);
                return;
            }
        }
        probe_.Start(ComPortNumber(name_.ComName()));
    }

    void ProbeDone(TProbeOutcome outcome)
    {
        nextTry_ = QDeadlineTimer(kProbePauseMs);
        // The gap before the next board, even where that board then answered within this try.
        const int quiet = quietCarry_ + probe_.QuietMs();
        if (quiet >= kGapMs)
            armed_ = true;
        quietCarry_ = probe_.Heard() ? probe_.TrailingQuietMs() : quiet;
        switch (outcome) {
        case TProbeOutcome::Silent:
            armed_ = true;
            break;
        case TProbeOutcome::Matched:
        case TProbeOutcome::AlreadyMatched:
            if (armed_)
                NewBoard();
            break;
        case TProbeOutcome::Older:
            // Matched now, it waits for its write-control program, which a write would start
            // with a matching of its own: only a reset lets it match again.
            if (armed_)
                say_(QCoreApplication::translate(
                    "Station", "旧世代のボードは検出したあとリセットが必要なため、自動では書き込めません(--repeat を auto なしで使ってください)"));
            armed_ = false;
            break;
        case TProbeOutcome::Noise:
        case TProbeOutcome::Unavailable:
            break;
        }
    }

    void NewBoard()
    {
        done_ = true;
        poll_.stop();
        probe_.Cancel();
        onNewBoard_();
    }

    const QString port_;
    const std::function<void()> onNewBoard_;
    const std::function<void(const QString&)> say_;
    bool network_ = false;
    bool gone_ = false;
    bool armed_ = false;
    bool done_ = false;
    int quietCarry_ = 0;  // milliseconds of unanswered probes at the end of the tries before
    std::optional<QDeadlineTimer> backSince_;
    QDeadlineTimer nextTry_{0};
    QTimer poll_;
    TBoardPort name_;  // the port's COM name for the probe, where the user named a device or URL
    TBoardProbe probe_;
};

class TStation {
public:
    explicit TStation(const TWriteRequest& request)
        : request_(request), stream_(request.Output == TCliOutput::Json ? stderr : stdout)
    {
    }

    int Run(const TWriteBoards& writeBoards)
    {
        stop_.OnRequest([this](int status) {
            stopStatus_ = status;
            End(TNext::Stopped);
        });
        // Enter and q come from a person at a terminal; a station without one waits for its
        // boards alone.
        if (InputIsTerminal()) {
            input_ = std::make_unique<TInputLines>([this](const QByteArray& line) { Typed(line); },
                                                   [this] { Typed(QByteArrayLiteral("q")); });
        }
        for (;;) {
            const TStationPass pass = writeBoards(request_);
            if (pass.Status == kExitUsage)
                return kExitUsage;
            passed_ += pass.Passed;
            failed_ += pass.Failed;
            Say(QCoreApplication::translate("Station", "合格 %1 / 不合格 %2").arg(passed_).arg(failed_));
            // A stop request during the write stopped that write, and the station with it.
            if (pass.Status > 128)
                return Totals(pass.Status);
            switch (request_.Repeat == TRepeat::Auto ? WaitForBoards() : WaitForEnter()) {
            case TNext::Board:
                continue;
            case TNext::Quit:
                return Totals(failed_ > 0 ? kExitFailed : kExitDone);
            case TNext::Stopped:
                return Totals(stopStatus_);
            }
        }
    }

private:
    enum class TNext { Board, Quit, Stopped };

    void Say(const QString& text)
    {
        WriteText(stream_, (text + QLatin1Char('\n')).toUtf8());
        std::fflush(stream_);
    }

    int Totals(int status)
    {
        Say(QCoreApplication::translate("Station", "合計 合格 %1 / 不合格 %2").arg(passed_).arg(failed_));
        if (request_.Output == TCliOutput::Json) {
            const QJsonObject totals{{QStringLiteral("passed"), passed_}, {QStringLiteral("failed"), failed_}};
            WriteText(stdout, QJsonDocument(totals).toJson(QJsonDocument::Compact) + '\n');
            std::fflush(stdout);
        }
        return status;
    }

    // A line typed at any time: q (or the input's end) quits, now or at the next wait; Enter
    // starts the next board while the station waits. An Enter typed during a write is dropped:
    // it came before the board it would start was put in.
    void Typed(const QByteArray& line)
    {
        if (line.trimmed().toLower() == "q") {
            quit_ = true;
            End(TNext::Quit);
        } else {
            End(TNext::Board);
        }
    }

    void End(TNext next)
    {
        if (loop_ == nullptr)
            return;
        next_ = next;
        loop_->quit();
    }

    TNext Wait()
    {
        if (stopStatus_ != 0)
            return TNext::Stopped;
        if (quit_)
            return TNext::Quit;
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
        return next_;
    }

    TNext WaitForEnter()
    {
        if (stopStatus_ == 0 && !quit_)
            Say(QCoreApplication::translate("Station", "次のボードを接続して Enter を押してください(q で終了)"));
        return Wait();
    }

    TNext WaitForBoards()
    {
        if (stopStatus_ != 0 || quit_)
            return Wait();
        Say(input_ ? QCoreApplication::translate("Station", "次のボードを待っています(Enter ですぐに書き込み、q で終了)")
                   : QCoreApplication::translate("Station", "次のボードを待っています"));
        QStringList ports = request_.Ports;
        if (ports.isEmpty()) {
            TSettingsValues saved;
            ReadSavedSettings(saved);
            ports << saved.ComPortName;
        }
        // Every board of a gang is new before the next pass writes them all.
        int waiting = static_cast<int>(ports.size());
        std::vector<std::unique_ptr<TPortWatch>> watches;
        for (const QString& port : ports) {
            watches.push_back(std::make_unique<TPortWatch>(
                port,
                [this, &waiting] {
                    if (--waiting == 0)
                        End(TNext::Board);
                },
                [this](const QString& text) { Say(text); }));
        }
        for (const auto& watch : watches)
            watch->Start();
        return Wait();
    }

    const TWriteRequest& request_;
    std::FILE* const stream_;
    TStopSignals stop_;
    std::unique_ptr<TInputLines> input_;
    QEventLoop* loop_ = nullptr;
    TNext next_ = TNext::Board;
    bool quit_ = false;
    int stopStatus_ = 0;
    int passed_ = 0;
    int failed_ = 0;
};

} // namespace

QString StationInputError(const TWriteRequest& request)
{
    if (request.Repeat != TRepeat::OnEnter || InputIsTerminal())
        return {};
    return QStringLiteral("--repeat waits for Enter on a terminal, and standard input is none; "
                          "--repeat auto notices each board by itself");
}

int RunStation(const TWriteRequest& request, const TWriteBoards& writeBoards)
{
    TStation station(request);
    return station.Run(writeBoards);
}
