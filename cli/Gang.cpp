#include "cli/Gang.h"

#include "catalogue/ModelMatch.h"
#include "cli/BoardLog.h"
#include "cli/BoardResult.h"
#include "cli/Children.h"
#include "cli/Console.h"
#include "writer/WritePlan.h"
#include "cli/PortNames.h"
#include "cli/PortRegistration.h"
#include "common/SettingsFile.h"
#include "common/common.h"
#include "platform/ComPortMap.h"
#include "protocol/EngineView.h"
#include "sim/SimBoard.h"
#include "writer/Verify.h"

#include <QCoreApplication>
#include <QDateTime>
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

// Columns a text takes on a terminal: the wide forms (Japanese among them) take two.
int Columns(QChar c) { return c.unicode() >= 0x1100 && !(c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F) ? 2 : 1; }

QString FitColumns(const QString& text, int columns)
{
    int used = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        used += Columns(text[i]);
        if (used > columns)
            return text.left(i);
    }
    return text;
}

int DisplayWidth(const QString& text)
{
    int used = 0;
    for (const QChar c : text)
        used += Columns(c);
    return used;
}

QString PadRight(const QString& text, int columns) { return text + QString(std::max(0, columns - DisplayWidth(text)), QLatin1Char(' ')); }

struct TBoard {
    QString Port;     // label
    QString ComName;  // what the child opens
    QStringList Simulate;  // without a COM name: the options of the child's own simulated board
    std::unique_ptr<QProcess> Process;
    QElapsedTimer Clock;
    TBoardLog Log;
    QString LastText;
    int Progress = 0;  // per mille
    qint64 Bytes = 0;
    qint64 Total = 0;
    qint64 Left = -1;
    int Pages = 0;
    std::optional<TBoardResult> Result;
    bool Done = false;
};

class TGang {
public:
    TGang(const TGangRequest& request, int bitRate) : request_(request), bitRate_(bitRate)
    {
        const bool text = request.Output == TCliOutput::Lines;
        block_ = text && IsTerminal(stderr);
        // On a terminal the block of progress lines stands for the log; redirected output
        // keeps every line, prefixed with its board.
        lines_ = text && !(block_ && IsTerminal(stdout));
    }

    std::vector<TBoard> Boards;

    void AddLine(TBoard& board, const QString& time, const QString& text)
    {
        board.LastText = text;
        const QString stamped = QLatin1Char('[') + time + QStringLiteral("] ") + text;
        board.Log.Add(stamped);
        if (lines_) {
            EraseBlock();
            Put(stdout, (board.Port + QStringLiteral(": ") + stamped + QLatin1Char('\n')).toUtf8());
        }
        dirty_ = true;
    }

    void EmitJsonLine(const QByteArray& line)
    {
        if (request_.Output == TCliOutput::Json)
            Put(stdout, line.endsWith('\n') ? line : line + '\n');
    }

    // The board's own end when its child left no result: a line of the parent's, so the log
    // and the result say the same.
    void EndWithoutResult(TBoard& board, const QString& text)
    {
        const QString time = TimeStamp().mid(1, 8);
        QJsonObject line;
        line[QStringLiteral("port")] = board.Port;
        line[QStringLiteral("time")] = time;
        line[QStringLiteral("text")] = text;
        EmitJsonLine(JsonLine(line));
        AddLine(board, time, text);
        TBoardResult result;
        result.Port = board.Port;
        result.Last = text;
        result.Bytes = board.Bytes;
        result.Pages = board.Pages;
        result.Seconds = board.Clock.isValid() ? board.Clock.nsecsElapsed() / 1e9 : 0.0;
        result.BitRate = bitRate_;
        board.Result = result;
    }

    void Take(TBoard& board, const QByteArray& raw)
    {
        const QJsonObject object = QJsonDocument::fromJson(raw).object();
        if (object.contains(QStringLiteral("text"))) {
            EmitJsonLine(raw);
            AddLine(board, object.value(QStringLiteral("time")).toString(), object.value(QStringLiteral("text")).toString());
        } else if (object.contains(QStringLiteral("received"))) {
            // What the board's program sent: shown and logged as its own lines are, and never
            // taken for the board's last line.
            EmitJsonLine(raw);
            const QString last = board.LastText;
            AddLine(board, object.value(QStringLiteral("time")).toString(), object.value(QStringLiteral("received")).toString());
            board.LastText = last;
        } else if (object.contains(QStringLiteral("progress"))) {
            board.Progress = object.value(QStringLiteral("progress")).toInt();
            board.Bytes = object.value(QStringLiteral("bytes")).toInteger();
            board.Total = object.value(QStringLiteral("total")).toInteger();
            board.Left = object.value(QStringLiteral("left")).toInteger(-1);
            board.Pages = object.value(QStringLiteral("pages")).toInt();
            dirty_ = true;
        } else if (TBoardResult result; ResultFromJson(object, result)) {
            board.Result = result;
        }
    }

    void ReadOutput(TBoard& board)
    {
        while (board.Process->canReadLine())
            Take(board, board.Process->readLine());
    }

    void ReadErrors(TBoard& board)
    {
        const QByteArray text = board.Process->readAllStandardError();
        if (text.isEmpty())
            return;
        EraseBlock();
        for (const QByteArray& line : text.split('\n')) {
            if (!line.isEmpty())
                Put(stderr, board.Port.toUtf8() + ": " + line + '\n');
        }
        dirty_ = true;
    }

    void Finished(TBoard& board, int exitCode, QProcess::ExitStatus status)
    {
        ReadOutput(board);
        if (const QByteArray rest = board.Process->readAll(); !rest.isEmpty())
            Take(board, rest);
        ReadErrors(board);
        if (!board.Result) {
            const TChildEnd end = ChildEnd(exitCode, status);
            const QString why = end.Signal ? QCoreApplication::translate("Gang", "書き込み失敗 - プロセス終了(シグナル%1)").arg(end.Code)
                                           : QCoreApplication::translate("Gang", "書き込み失敗 - プロセス終了(終了コード%1)").arg(end.Code);
            EndWithoutResult(board, why);
        }
        Close(board);
    }

    void Close(TBoard& board)
    {
        board.Done = true;
        dirty_ = true;
        if (++done_ == static_cast<int>(Boards.size()))
            loop_.quit();
    }

    void Start(const QString& fileCopy)
    {
        const QString program = QCoreApplication::applicationFilePath();
        for (TBoard& board : Boards) {
            QStringList args{QStringLiteral("write"), QString::fromLatin1(kGangBoardOption), board.Port};
            if (board.ComName.isEmpty())
                args << QStringLiteral("--simulate") << board.Simulate;
            else
                args << QStringLiteral("--port") << board.ComName;
            args << QStringLiteral("--json");
            if (request_.Model)
                args << QStringLiteral("--model")
                     << (*request_.Model == AutoModelRow ? QStringLiteral("auto") : QString::number(*request_.Model));
            args << request_.LineArgs << request_.MonitorArgs;
            args << QStringLiteral("--verify") << VerifyModeName(request_.Verify);
            if (request_.BinaryBase)
                args << QStringLiteral("--base") << QString::number(*request_.BinaryBase);
            if (request_.Language)
                args << QStringLiteral("--lang") << LanguageName(*request_.Language);
            args << fileCopy;
            board.Process = std::make_unique<QProcess>();
            QProcess* process = board.Process.get();
            QObject::connect(process, &QProcess::readyReadStandardOutput, [this, &board] { ReadOutput(board); });
            QObject::connect(process, &QProcess::readyReadStandardError, [this, &board] { ReadErrors(board); });
            QObject::connect(process, &QProcess::finished,
                             [this, &board](int code, QProcess::ExitStatus status) { Finished(board, code, status); });
            QObject::connect(process, &QProcess::errorOccurred, [this, &board](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart && !board.Done) {
                    EndWithoutResult(board, QCoreApplication::translate("Gang", "書き込み失敗 - プロセス起動失敗(%1)").arg(board.Process->errorString()));
                    Close(board);
                }
            });
            board.Clock.start();
            children_.Start(*process, program, args);
            process->closeWriteChannel();
        }
    }

    void Run(TStopSignals& stop)
    {
        QTimer redraw;
        QObject::connect(&redraw, &QTimer::timeout, [this] {
            if (dirty_)
                DrawBlock();
        });
        redraw.start(100);
        stop.OnRequest([this](int status) {
            StopStatus = status;
            Interrupt();
        });
        if (done_ < static_cast<int>(Boards.size()))
            loop_.exec();
        DrawBlock();
        block_ = false;
    }

    // The exit status of the stop request that ended the run (130, 143), 0 without one.
    int StopStatus = 0;

    void Interrupt()
    {
        for (TBoard& board : Boards) {
            if (!board.Done && board.Process)
                TChildProcesses::Stop(*board.Process);
        }
    }

    // One line per board, redrawn in place on standard error.
    void DrawBlock()
    {
        dirty_ = false;
        if (!block_)
            return;
        const int width = TerminalColumns(stderr);
        int portWidth = 4;
        for (const TBoard& board : Boards)
            portWidth = std::max(portWidth, DisplayWidth(board.Port));
        QString out;
        if (drawn_ > 0)
            out += QStringLiteral("\x1b[%1A").arg(drawn_);
        for (const TBoard& board : Boards) {
            QString line = PadRight(board.Port, portWidth) + QLatin1Char(' ') + ProgressBarText(board.Progress, 1000, 20) +
                           QLatin1Char(' ');
            if (board.Result) {
                line += board.Result->Complete ? QStringLiteral("complete ") : QStringLiteral("failed   ");
            } else {
                line += QStringLiteral("%1%  ").arg(board.Progress / 10, 3);
                if (board.Total > 0)
                    line += QStringLiteral("%1/%2 bytes  ").arg(board.Bytes).arg(board.Total);
                if (board.Left >= 0)
                    line += TimeLeftText(board.Left) + QStringLiteral("  ");
            }
            line += board.LastText;
            out += QLatin1Char('\r') + FitColumns(line, width - 1) + QStringLiteral("\x1b[K\n");
        }
        drawn_ = static_cast<int>(Boards.size());
        Put(stderr, out.toUtf8());
    }

    void EraseBlock()
    {
        if (!block_ || drawn_ == 0)
            return;
        Put(stderr, QStringLiteral("\x1b[%1A\r\x1b[J").arg(drawn_).toUtf8());
        drawn_ = 0;
        dirty_ = true;
    }

private:
    const TGangRequest& request_;
    int bitRate_;
    bool block_ = false;
    bool lines_ = false;
    bool dirty_ = false;
    int drawn_ = 0;
    int done_ = 0;
    QEventLoop loop_;
    TChildProcesses children_;
};

void PrintSummary(const std::vector<TBoard>& boards, FILE* stream)
{
    int portWidth = 4;
    // With --expect, whether each board's program sent the expected line.
    bool expecting = false;
    for (const TBoard& board : boards) {
        portWidth = std::max(portWidth, DisplayWidth(board.Port));
        expecting = expecting || (board.Result->Monitor && board.Result->Monitor->Matched.has_value());
    }
    QString out = PadRight(QStringLiteral("port"), portWidth) + QStringLiteral("  result    seconds  ") +
                  (expecting ? QStringLiteral("expected  ") : QString()) + QStringLiteral("last\n");
    int complete = 0;
    for (const TBoard& board : boards) {
        const TBoardResult& r = *board.Result;
        complete += r.Complete ? 1 : 0;
        QString expected;
        if (expecting) {
            const std::optional<bool> matched = r.Monitor ? r.Monitor->Matched : std::nullopt;
            expected = QStringLiteral("%1  ").arg(!matched ? QStringLiteral("-") : *matched ? QStringLiteral("came") : QStringLiteral("missed"), -8);
        }
        out += PadRight(board.Port, portWidth) + QStringLiteral("  %1 %2  %3%4\n")
                                                     .arg(r.Complete ? QStringLiteral("complete") : QStringLiteral("failed"), -8)
                                                     .arg(r.Seconds, 8, 'f', 2)
                                                     .arg(expected, r.Last);
    }
    out += QStringLiteral("%1 of %2 boards complete\n").arg(complete).arg(boards.size());
    Put(stream, out.toUtf8());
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

void BecomeGangChild()
{
    // The parent's end, however it comes, ends the write: no board is left to a process that
    // nobody watches.
    EndWithParent();
}

int RunGang(const TGangRequest& request)
{
    const QString file = QFileInfo(request.File).absoluteFilePath();
    int bitRate = 0;
    {
        TSettingsValues saved;
        ReadSavedSettings(saved);
        bitRate = request.Line.CustomRate > 0
                      ? request.Line.CustomRate
                      : SpeedListItems().value(request.Line.SpeedIndex.value_or(saved.ComSpeedIndex)).toInt();
    }

    // Every port must be a device or a well-formed URL before any is touched.
    for (const QString& port : request.Ports) {
        if (const QString error = PortNameError(port); !error.isEmpty()) {
            Put(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error).toUtf8());
            return kExitUsage;
        }
    }

    TGang gang(request, bitRate);
    // Made once and never resized: the children's handlers hold references to their boards.
    gang.Boards = std::vector<TBoard>(request.SimulatedBoards > 0 ? static_cast<std::size_t>(request.SimulatedBoards)
                                                                  : static_cast<std::size_t>(request.Ports.size()));
    for (std::size_t i = 0; i < gang.Boards.size(); ++i)
        gang.Boards[i].Port = request.SimulatedBoards > 0 ? QStringLiteral("sim%1").arg(i + 1) : request.Ports[static_cast<qsizetype>(i)];

    const QDateTime started = QDateTime::currentDateTime();
    if (!request.LogDir.isEmpty()) {
        for (TBoard& board : gang.Boards) {
            QString error;
            if (!board.Log.Open(request.LogDir, board.Port, started, &error)) {
                Put(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error).toUtf8());
                return kExitUsage;
            }
        }
    }

    const auto finish = [&gang, &request] {
        if (request.Output == TCliOutput::Json) {
            for (const TBoard& board : gang.Boards)
                Put(stdout, JsonLine(ResultToJson(*board.Result)));
        }
        PrintSummary(gang.Boards, request.Output == TCliOutput::Json ? stderr : stdout);
        // Stopped, the run ends as a single write does.
        if (gang.StopStatus != 0)
            return gang.StopStatus;
        for (const TBoard& board : gang.Boards) {
            if (!board.Result->Complete)
                return kExitFailed;
        }
        return kExitDone;
    };

    // The file is read once, before any port opens: a bad file fails every board at once.
    QStringList checkLines;
    if (!CheckImageFile(file, request.Model.value_or(0), request.BinaryBase.value_or(0), checkLines)) {
        const QString time = TimeStamp().mid(1, 8);
        for (TBoard& board : gang.Boards) {
            for (const QString& text : checkLines) {
                QJsonObject line;
                line[QStringLiteral("port")] = board.Port;
                line[QStringLiteral("time")] = time;
                line[QStringLiteral("text")] = text;
                gang.EmitJsonLine(JsonLine(line));
                gang.AddLine(board, time, text);
            }
            TBoardResult result;
            result.Port = board.Port;
            result.Last = checkLines.value(checkLines.size() - 1);
            result.File = file;
            result.BitRate = bitRate;
            board.Result = result;
        }
        return finish();
    }
    // The children write a copy under the same name: what was checked is what every board gets,
    // even if the file changes during the run.
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QFileInfo(file).fileName());
    if (!copyDir.isValid() || !QFile::copy(file, copy)) {
        Put(stderr, QStringLiteral("pelwin-cli: cannot copy %1 for the boards\n").arg(file).toUtf8());
        return kExitFailed;
    }

    // From here on a stop request is answered by the event loop, so the boards and COM names set
    // up below are always taken down again.
    TStopSignals stop;
    std::vector<std::unique_ptr<TSimBoard>> simulated;
    std::vector<std::unique_ptr<TPortRegistration>> registrations;
    for (std::size_t i = 0; i < gang.Boards.size(); ++i) {
        TBoard& board = gang.Boards[i];
        if (request.SimulatedBoards > 0) {
            const bool faulty = request.FaultBoard == 0 || request.FaultBoard == static_cast<int>(i) + 1;
            TSimOptions options = faulty ? request.Sim : WithoutFaults(request.Sim);
            if (options.Device.isEmpty())
                options.ModelRow = request.Model && *request.Model != AutoModelRow ? *request.Model : 0;
            if (!TSimBoard::SharedAcrossProcesses(options)) {
                // The child cannot open a line served here; it simulates this board itself.
                board.Simulate = SimOptionArgs(options);
                continue;
            }
            options.RegisterComName = true;
            auto sim = std::make_unique<TSimBoard>(options);
            QString error;
            if (!sim->Start(&error)) {
                Put(stderr, QStringLiteral("pelwin-cli: the simulated board %1 did not start: %2\n").arg(board.Port, error).toUtf8());
                return kExitFailed;
            }
            board.ComName = sim->ComName();
            simulated.push_back(std::move(sim));
        } else if (ComPortNumber(board.Port) > 0) {
            board.ComName = board.Port.toUpper();
        } else {
            // The parent names the devices, so a child that is killed leaves no link behind.
            auto registration = std::make_unique<TPortRegistration>();
            QString error;
            board.ComName = registration->Register(board.Port, &error);
            if (board.ComName.isEmpty()) {
                Put(stderr, QStringLiteral("pelwin-cli: cannot give %1 a COM name: %2\n").arg(board.Port, error).toUtf8());
                return kExitFailed;
            }
            registrations.push_back(std::move(registration));
        }
    }

    gang.Start(copy);
    gang.Run(stop);
    for (TBoard& board : gang.Boards)
        board.Result->File = file;
    return finish();
}
