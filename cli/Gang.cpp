#include "cli/Gang.h"

#include "cli/DatabaseRecord.h"

#include "catalogue/ModelMatch.h"
#include "cli/BoardPort.h"
#include "cli/BoardResult.h"
#include "cli/Children.h"
#include "cli/Console.h"
#include "cli/GangDisplay.h"
#include "cli/PortNames.h"
#include "common/SettingsFile.h"
#include "common/common.h"
#include "platform/ComPortMap.h"
#include "production/RecordFile.h"
#include "protocol/EngineView.h"
#include "writer/WritePlan.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Put(FILE* stream, const QByteArray& bytes)
{
    WriteText(stream, bytes);
    std::fflush(stream);
}

// The child process of one board, with what it reports taken to the display.
struct TChild {
    std::unique_ptr<QProcess> Process;
    QElapsedTimer Clock;
    bool Done = false;
    QByteArray Errors;  // the end of what it wrote to its standard error
};


class TGang {
public:
    TGang(TGangDisplay& display, int bitRate) : display_(display), bitRate_(bitRate), children_(display.Boards.size()) {}

    // Starts a child per board: `boards[i]` says which board, `file` is what it writes.
    void Start(const TWriteRequest& request, const std::vector<QStringList>& boards, const QStringList& files)
    {
        const QString program = QCoreApplication::applicationFilePath();
        for (std::size_t i = 0; i < children_.size(); ++i) {
            children_[i].Process = std::make_unique<QProcess>();
            QProcess* process = children_[i].Process.get();
            QObject::connect(process, &QProcess::readyReadStandardOutput, [this, i] { ReadOutput(i); });
            QObject::connect(process, &QProcess::readyReadStandardError, [this, i] { ReadErrors(i); });
            QObject::connect(process, &QProcess::finished,
                             [this, i](int code, QProcess::ExitStatus status) { Finished(i, code, status); });
            QObject::connect(process, &QProcess::errorOccurred, [this, i](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart && !children_[i].Done) {
                    EndWithoutResult(i, QCoreApplication::translate("Gang", "書き込み失敗 - プロセス起動失敗(%1)")
                                            .arg(children_[i].Process->errorString()));
                    Close(i);
                }
            });
            children_[i].Clock.start();
            processes_.Start(*process, program, ChildArguments(request, boards[i], files));
            process->closeWriteChannel();
        }
    }

    // Serves the children until every one has ended; a stop request ends them all.
    void Run(TStopSignals& stop)
    {
        QTimer redraw;
        QObject::connect(&redraw, &QTimer::timeout, [this] { display_.Refresh(); });
        redraw.start(100);
        stop.OnRequest([this](int status) {
            StopStatus = status;
            for (TChild& child : children_) {
                if (!child.Done && child.Process)
                    TChildProcesses::Stop(*child.Process);
            }
        });
        if (done_ < static_cast<int>(children_.size()))
            loop_.exec();
        display_.Close();
    }

    // The exit status of the stop request that ended the run (130, 143), 0 without one.
    int StopStatus = 0;

private:
    // The board's own end when its child left no result: a line of the parent's, so the log
    // and the result say the same.
    void EndWithoutResult(std::size_t i, const QString& text)
    {
        TGangBoard& board = display_.Boards[i];
        display_.Say(board, text);
        TBoardResult result;
        result.Port = board.Port;
        result.Last = text;
        result.Bytes = board.Bytes;
        result.Pages = board.Pages;
        result.Seconds = children_[i].Clock.isValid() ? children_[i].Clock.nsecsElapsed() / 1e9 : 0.0;
        result.BitRate = bitRate_;
        board.Result = result;
    }

    void Take(std::size_t i, const QByteArray& raw)
    {
        TGangBoard& board = display_.Boards[i];
        const QJsonObject object = QJsonDocument::fromJson(raw).object();
        const QString time = object.value(QStringLiteral("time")).toString();
        if (object.contains(QStringLiteral("text"))) {
            display_.EmitJsonLine(raw);
            display_.AddLine(board, time, object.value(QStringLiteral("text")).toString());
        } else if (object.contains(QStringLiteral("received"))) {
            display_.EmitJsonLine(raw);
            display_.AddReceived(board, time, object.value(QStringLiteral("received")).toString());
        } else if (object.contains(QStringLiteral("progress"))) {
            board.Progress = object.value(QStringLiteral("progress")).toInt();
            board.Bytes = object.value(QStringLiteral("bytes")).toInteger();
            board.Total = object.value(QStringLiteral("total")).toInteger();
            board.Left = object.value(QStringLiteral("left")).toInteger(-1);
            board.Pages = object.value(QStringLiteral("pages")).toInt();
            display_.Changed();
        } else if (TBoardResult result; ResultFromJson(object, result)) {
            board.Result = result;
        }
    }

    void ReadOutput(std::size_t i)
    {
        QProcess& process = *children_[i].Process;
        while (process.canReadLine())
            Take(i, process.readLine());
    }

    void ReadErrors(std::size_t i)
    {
        const QByteArray text = children_[i].Process->readAllStandardError();
        display_.AddErrors(display_.Boards[i], text);
        // Only its last lines can be its reason; a chatty child keeps no more than this.
        constexpr qsizetype kKept = 4096;
        QByteArray& errors = children_[i].Errors;
        errors += text;
        if (errors.size() > kKept)
            errors = errors.right(kKept);
    }

    void Finished(std::size_t i, int exitCode, QProcess::ExitStatus status)
    {
        ReadOutput(i);
        if (const QByteArray rest = children_[i].Process->readAll(); !rest.isEmpty())
            Take(i, rest);
        ReadErrors(i);
        if (!display_.Boards[i].Result) {
            EndWithoutResult(i, ChildEndText(ChildEnd(exitCode, status), children_[i].Errors));
        }
        Close(i);
    }

    void Close(std::size_t i)
    {
        children_[i].Done = true;
        display_.Changed();
        if (++done_ == static_cast<int>(children_.size()))
            loop_.quit();
    }

    TGangDisplay& display_;
    int bitRate_;
    std::vector<TChild> children_;
    int done_ = 0;
    QEventLoop loop_;
    TChildProcesses processes_;
};

// The rate the boards are written at, for the results of boards whose child said nothing.
int RequestedBitRate(const TWriteRequest& request)
{
    if (request.Line.CustomRate > 0)
        return request.Line.CustomRate;
    TSettingsValues saved;
    ReadSavedSettings(saved);
    return SpeedListItems().value(request.Line.SpeedIndex.value_or(saved.ComSpeedIndex)).toInt();
}

// The file is read once, before any port opens: a bad file fails every board at once with the
// loader's lines. False when it did.
bool FileLoads(const TWriteRequest& request, const TProgramFiles& files, int bitRate, TGangDisplay& display)
{
    QStringList lines;
    const std::optional<TSerialSettings> serial = request.Serial();
    if (CheckImageFiles(files, request.Model.value_or(0), request.BinaryBase.value_or(0), serial ? &serial->Placement : nullptr, lines,
                        request.Outside))
        return true;
    const QString file = files.front().Path;
    for (TGangBoard& board : display.Boards) {
        for (const QString& text : lines)
            display.Say(board, text);
        TBoardResult result;
        result.Port = board.Port;
        result.Last = lines.value(lines.size() - 1);
        result.File = file;
        result.BitRate = bitRate;
        board.Result = result;
    }
    return false;
}

// What each child is told of its board: its label, and its port as the user named it (the child
// gives a device or URL its own COM name) or the simulated board. Boards simulated here are
// kept in `held` for the run; a board the child must simulate itself is given its options.
bool PrepareBoards(const TWriteRequest& request, const TGangDisplay& display, std::vector<std::unique_ptr<TBoardPort>>& held,
                   std::vector<QStringList>& boards)
{
    for (std::size_t i = 0; i < display.Boards.size(); ++i) {
        QStringList& args = boards.emplace_back(QStringList{QString::fromLatin1(kGangBoardOption), display.Boards[i].Port});
        if (!request.Simulate) {
            args << QStringLiteral("--port") << display.Boards[i].Port;
            continue;
        }
        const bool faulty = request.FaultBoard == 0 || request.FaultBoard == static_cast<int>(i) + 1;
        TSimOptions options = faulty ? request.Sim : WithoutFaults(request.Sim);
        if (options.Device.isEmpty())
            options.ModelRow = request.Model && *request.Model != AutoModelRow ? *request.Model : 0;
        if (!TSimBoard::SharedAcrossProcesses(options)) {
            // The child cannot open a line served here; it simulates this board itself.
            args << QStringLiteral("--simulate") << SimOptionArgs(options);
            continue;
        }
        QString error;
        if (!held.emplace_back(std::make_unique<TBoardPort>())->Simulate(options, &error)) {
            Put(stderr, QStringLiteral("pelwin-cli: %1: %2\n").arg(display.Boards[i].Port, error).toUtf8());
            return false;
        }
        args << QStringLiteral("--port") << held.back()->ComName();
    }
    return true;
}

// Every port must be a device or a well-formed URL before any is touched; false after the
// message that says which is not.
bool PortsNameDevices(const QStringList& ports)
{
    for (const QString& port : ports) {
        if (const QString error = PortNameError(port); !error.isEmpty()) {
            Put(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error).toUtf8());
            return false;
        }
    }
    return true;
}

// The display's boards, named as the user named their ports (sim<k> for simulated ones), each
// with its log file where the request keeps logs; false after the message when one cannot be.
bool NameBoards(const TWriteRequest& request, TGangDisplay& display)
{
    display.Boards = std::vector<TGangBoard>(static_cast<std::size_t>(request.Boards()));
    const QDateTime started = QDateTime::currentDateTime();
    for (std::size_t i = 0; i < display.Boards.size(); ++i) {
        TGangBoard& board = display.Boards[i];
        board.Port = request.Simulate ? QStringLiteral("sim%1").arg(i + 1) : request.Ports[static_cast<qsizetype>(i)];
        QString error;
        if (!request.LogDir.isEmpty() && !board.Log.Open(request.LogDir, board.Port, started, &error)) {
            Put(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error).toUtf8());
            return false;
        }
    }
    return true;
}

// The results (with JSON), each board's record, and the summary; the exit status. `completed`,
// when given, gets how many boards completed.
int Finish(TGangDisplay& display, const TWriteRequest& request, int stopStatus, int* completed)
{
    bool recorded = true;
    int passed = 0;  // complete, with the record that proves it
    // The boards' records in the database were begun by the children; their outcomes go
    // through one connection of the parent's. A stop request while it waits for the database
    // ends the wait; the outcomes not sent go to the spool.
    std::optional<TProductionDb> db;
    QString unreachable;
    TStopSignals stop;
    int stoppedWaiting = 0;
    stop.OnRequest([&stoppedWaiting](int status) { stoppedWaiting = status; });
    const auto note = [](const QString& line) { Put(stderr, QStringLiteral("pelwin-cli: %1\n").arg(line).toUtf8()); };
    for (TGangBoard& board : display.Boards) {
        // A board whose child never reported is stamped here.
        if (board.Result->ToolVersion.isEmpty())
            StampRecord(*board.Result, request.Operator);
        const QJsonObject record = ResultToJson(*board.Result);
        bool kept = true;
        if (request.Database && board.Result->RecordId) {
            if (!db) {
                db.emplace();
                if (!OpenForRun(*db, *request.Database, note, &unreachable, TDbUse::Write, [&stoppedWaiting] { return stoppedWaiting != 0; }))
                    db->Close();
            }
            if (QString error; !SendOutcome(unreachable.isEmpty() ? &*db : nullptr, unreachable, *request.Database, *board.Result->RecordId, record,
                                            [&board, &note](const QString& line) {
                                                board.Log.Add(QDateTime::currentDateTime().toString(QStringLiteral("[HH:mm:ss] ")) + line);
                                                note(line);
                                            }, &error)) {
                note(error);
                kept = false;
            }
        }
        board.Log.AddRecord(record);
        if (QString error; !request.RecordFile.isEmpty() && !AppendRecord(request.RecordFile, record, &error)) {
            Put(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error).toUtf8());
            kept = false;
        }
        recorded = recorded && kept;
        passed += board.Result->Complete && kept ? 1 : 0;
    }
    display.Finish();
    if (completed != nullptr)
        *completed = passed;
    // A request that came while nothing waited is not lost with the catcher.
    QCoreApplication::processEvents();
    if (stopStatus == 0)
        stopStatus = stoppedWaiting;
    if (!recorded && stopStatus == 0)
        return kExitFailed;
    // Stopped, the run ends as a single write does.
    if (stopStatus != 0)
        return stopStatus;
    for (const TGangBoard& board : display.Boards) {
        if (!board.Result->Complete)
            return kExitFailed;
    }
    return kExitDone;
}

} // namespace

QString DuplicatePortError(const QStringList& ports)
{
    QHash<QString, QString> seen;
    for (const QString& port : ports) {
        const QString key = PortKey(port);
        if (const auto it = seen.constFind(key); it != seen.constEnd()) {
            return it.value().compare(port, Qt::CaseInsensitive) == 0 ? QStringLiteral("--port %1 is given twice").arg(port)
                                      : QStringLiteral("--port %1 and %2 are one port").arg(it.value(), port);
        }
        seen.insert(key, port);
    }
    return {};
}

QString ChildEndText(const TChildEnd& end, const QByteArray& errors)
{
    if (end.Signal)
        return QCoreApplication::translate("Gang", "書き込み失敗 - プロセス終了(シグナル%1)").arg(end.Code);
    // A child that ended before its write (its number refused, its database out of reach) said
    // why on its last line of its own, as a single write says it: that is the board's reason.
    const QByteArray prefix = "pelwin-cli: ";
    const QList<QByteArray> lines = errors.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->startsWith(prefix)) {
            if (const QString own = QString::fromUtf8(it->mid(prefix.size())).trimmed(); !own.isEmpty())
                return own;
        }
    }
    return QCoreApplication::translate("Gang", "書き込み失敗 - プロセス終了(終了コード%1)").arg(end.Code);
}

void BecomeGangChild()
{
    // The parent's end, however it comes, ends the write: no board is left to a process that
    // nobody watches.
    EndWithParent();
}

int RunGang(const TWriteRequest& request, int* completed)
{
    if (!PortsNameDevices(request.Ports))
        return kExitUsage;
    TGangDisplay display(request.Output);
    if (!NameBoards(request, display))
        return kExitUsage;
    TProgramFiles files = request.Files;
    for (TProgramFile& file : files)
        file.Path = QFileInfo(file.Path).absoluteFilePath();
    const QString file = files.front().Path;
    const int bitRate = RequestedBitRate(request);
    if (!FileLoads(request, files, bitRate, display))
        return Finish(display, request, 0, completed);
    // The children write copies under the same names: what was checked is what every board
    // gets, even if a file changes during the run. Each file has a folder of its own, since two
    // files of one write may share a name.
    QTemporaryDir copyDir;
    QStringList copies;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QString folder = copyDir.filePath(QString::number(i));
        const QString copy = folder + QLatin1Char('/') + QFileInfo(files[i].Path).fileName();
        if (!copyDir.isValid() || !QDir().mkpath(folder) || !QFile::copy(files[i].Path, copy)) {
            Put(stderr, QStringLiteral("pelwin-cli: cannot copy %1 for the boards\n").arg(files[i].Path).toUtf8());
            return kExitFailed;
        }
        copies << ProgramFileWord({copy, files[i].Base});
    }
    // From here on a stop request is answered by the event loop, so the boards set up below are
    // always taken down again.
    TStopSignals stop;
    std::vector<std::unique_ptr<TBoardPort>> held;
    std::vector<QStringList> boards;
    if (!PrepareBoards(request, display, held, boards))
        return kExitFailed;
    TGang gang(display, bitRate);
    gang.Start(request, boards, copies);
    gang.Run(stop);
    for (TGangBoard& board : display.Boards) {
        // The boards wrote the copies; the record names the files the user gave.
        board.Result->File = file;
        for (std::size_t i = 0; i < board.Result->Files.size() && i < files.size(); ++i)
            board.Result->Files[i].Path = files[i].Path;
    }
    return Finish(display, request, gang.StopStatus, completed);
}
