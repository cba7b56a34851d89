// pelwin-cli: the write of the window, from a terminal or a script.

#include "catalogue/H8Ctrl.h"
#include "catalogue/ModelMatch.h"
#include "catalogue/SerialRates.h"
#include "cli/BoardLog.h"
#include "cli/BoardPort.h"
#include "cli/BoardResult.h"
#include "cli/CliLanguage.h"
#include "cli/CliWriter.h"
#include "cli/Children.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/Gang.h"
#include "cli/InputLines.h"
#include "cli/PortNames.h"
#include "cli/LineControl.h"
#include "cli/PlanReport.h"
#include "cli/Rates.h"
#include "cli/WriteRequest.h"
#include "cli/DatabaseRecord.h"
#include "cli/RecordsTable.h"
#include "production/CounterFile.h"
#include "production/RecordFile.h"
#include "writer/SerialPatch.h"
#include "cli/Station.h"
#include "common/SettingsFile.h"
#include "platform/ComPortMap.h"
#include "sim/SimBoard.h"
#include "sim/SimDump.h"
#include "sim/SimOptions.h"
#include "image/ImageReader.h"
#include "protocol/EngineView.h"
#include "protocol/RateAdvice.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Out(FILE* stream, const QString& text)
{
    WriteText(stream, text.toUtf8());
}

int UsageError(const QString& message)
{
    Out(stderr, QStringLiteral("pelwin-cli: %1\nTry 'pelwin-cli --help'.\n").arg(message));
    return kExitUsage;
}

// Why FILE cannot be a program file to read, or empty: it is missing, a folder, or unreadable.
QString ProgramFileError(const QString& file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return QStringLiteral("%1: no such file").arg(file);
    if (info.isDir())
        return QStringLiteral("%1: is a folder, not a program file").arg(file);
    if (!info.isFile())
        return QStringLiteral("%1: is not a regular file").arg(file);
    return QString();
}

int ListPorts()
{
    for (const TComPortEntry& entry : ListComPorts())
        Out(stdout, entry.Name + QLatin1Char(' ') + entry.Device + QLatin1Char('\n'));
    return kExitDone;
}

// The options of plan and rates that the commands on boards have too (--model, --base, --lang),
// read by the same rules into `request`; false after a usage error. "auto" is no model here:
// no board answers.
bool ChosenOptions(const TParsedCommandLine& command, TWriteRequest& request)
{
    for (const QString& name : {QStringLiteral("--model"), QStringLiteral("--base"), QStringLiteral("--lang"), QStringLiteral("--serial"),
                                QStringLiteral("--outside"), QStringLiteral("--speed")}) {
        if (!command.Has(name))
            continue;
        const QString value = command.Last(name);
        if (name == QLatin1String("--speed")) {
            const QStringList words{name, value};
            int index = 0;
            if (QString error; ParseLineOption(words, index, request.Line, &error) != TLineOptionResult::Taken) {
                UsageError(error);
                return false;
            }
            continue;
        }
        QString error = name == QLatin1String("--model") && value == QLatin1String("auto")
                            ? QStringLiteral("unknown model 'auto'; see 'pelwin-cli models'")
                            : ApplyWriteOption(name, request, value);
        if (!error.isEmpty()) {
            UsageError(error);
            return false;
        }
    }
    return true;
}

// The words that are neither options nor their values: an error for commands without FILE.
int ExtraWords(const TParsedCommandLine& command, const QString& name)
{
    return UsageError(QStringLiteral("%1 takes no arguments, '%2' is extra").arg(name, command.Positionals.first()));
}

void SettleLanguage(std::optional<TLanguage> language, TLanguage* spoken = nullptr)
{
    QStringList warnings;
    const TLanguage chosen = SetUpCliLanguage(*QCoreApplication::instance(), language, warnings);
    for (const QString& warning : warnings)
        Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(warning));
    if (spoken != nullptr)
        *spoken = chosen;
}

int ListRates(const TParsedCommandLine& command)
{
    TWriteRequest request;
    if (!ChosenOptions(command, request))
        return kExitUsage;
    if (!command.Positionals.isEmpty())
        return ExtraWords(command, QStringLiteral("rates"));
    Out(stdout, RatesText(request.Model.value_or(0)));
    return kExitDone;
}

// Why the files cannot be written as given: 0, or the exit status after the message. A raw
// binary needs its start: its FILE@ADDR, --base for a single file, or 0 alone; other formats
// carry their own addresses, and a base for them would be silently ignored.
int CheckProgramFiles(const TProgramFiles& files, const std::optional<std::uint32_t>& base)
{
    for (const TProgramFile& file : files) {
        if (const QString error = ProgramFileError(file.Path); !error.isEmpty()) {
            Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
            return kExitUsage;
        }
        const bool binary = DetectFileFormat(file.Path) == TFileFormat::Binary;
        const QString name = QFileInfo(file.Path).fileName();
        if (!binary && (file.Base || base))
            return UsageError(QStringLiteral("%1 is for a raw binary FILE (named *.bin), and %2 is not one")
                                  .arg(file.Base ? QStringLiteral("@ADDR") : QStringLiteral("--base"), name));
        if (binary && !file.Base && files.size() > 1)
            return UsageError(QStringLiteral("%1 is a raw binary among several files: give its start as %1@ADDR").arg(name));
    }
    return kExitDone;
}

// The files as the engine takes them: absolute paths, a single binary at --base.
TProgramFiles AbsoluteFiles(TProgramFiles files, const std::optional<std::uint32_t>& base)
{
    for (TProgramFile& file : files)
        file.Path = QFileInfo(file.Path).absoluteFilePath();
    if (files.size() == 1 && !files.front().Base && base)
        files.front().Base = base;
    return files;
}

std::unique_ptr<TWriteState> MakeWriteState(const TWriteRequest& request, const TSettingsValues& saved);

// The rate a write of this state asks the board for: the custom one, else the list's item.
std::uint32_t AskedBitRate(const TWriteState& state)
{
    return state.CustomBitRate > 0 ? static_cast<std::uint32_t>(state.CustomBitRate)
                                   : SpeedListItems().value(state.ComSpeedIndex).toUInt();
}

int Plan(const TParsedCommandLine& command)
{
    TWriteRequest request;
    if (!ChosenOptions(command, request))
        return kExitUsage;
    const std::optional<int> model = request.Model;
    const std::optional<std::uint32_t> base = request.BinaryBase;
    const std::optional<TLanguage> language = request.Language;
    if (command.Positionals.isEmpty())
        return UsageError(QStringLiteral("no FILE to plan"));
    TProgramFiles files;
    for (const QString& word : command.Positionals) {
        QString error;
        const std::optional<TProgramFile> file = ParseProgramFile(word, &error);
        if (!file)
            return UsageError(error);
        files.push_back(*file);
    }
    if (files.size() > 1 && base)
        return UsageError(QStringLiteral("--base is for a single FILE; give each raw binary its start as FILE@ADDR"));
    if (const int status = CheckProgramFiles(files, base); status != kExitDone)
        return status;
    files = AbsoluteFiles(files, base);
    SettleLanguage(language);
    const int row = model.value_or(0);
    TWritePlan plan;
    try {
        plan = PlanWrite(files, row, base.value_or(0), request.SerialPlacement ? &*request.SerialPlacement : nullptr, request.Outside);
    } catch (const std::exception& e) {
        Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(QString::fromUtf8(e.what())));
        return kExitFailed;
    }
    const QString first = files.front().Path;
    // The rate a write would ask for: --speed, or the saved one as a write takes it.
    TSettingsValues saved;
    ReadSavedSettings(saved);
    const std::unique_ptr<TWriteState> state = MakeWriteState(request, saved);
    const std::uint32_t rate = AskedBitRate(*state);
    if (command.Has(QStringLiteral("--json"))) {
        QJsonObject object = PlanJson(plan, first, row);
        if (rate > 0)
            object[QStringLiteral("rate")] = RatePlanJson(row, rate);
        Out(stdout, QString::fromUtf8(JsonLine(object)));
    } else {
        Out(stdout, PlanText(plan, first, row) + (rate > 0 ? RatePlanLine(row, rate) : QString()));
    }
    return plan.Programs() ? kExitDone : kExitFailed;
}

// records: what the line's database holds, oldest first; outcomes the spool kept for it are
// sent first, so that the listing is whole.
int ListRecords(const TParsedCommandLine& command)
{
    if (!command.Positionals.isEmpty())
        return ExtraWords(command, QStringLiteral("records"));
    TWriteRequest request;
    for (const QString& name : {QStringLiteral("--db"), QStringLiteral("--lang")}) {
        if (!command.Has(name))
            continue;
        if (const QString error = ApplyWriteOption(name, request, command.Last(name)); !error.isEmpty())
            return UsageError(error);
    }
    if (!request.Database)
        return UsageError(QStringLiteral("records needs --db URL"));
    TRecordFilter filter;
    if (command.Has(QStringLiteral("--serial"))) {
        bool ok = false;
        const QString text = command.Last(QStringLiteral("--serial"));
        filter.Serial = text.toULongLong(&ok);
        if (!ok || text.startsWith(QLatin1Char('+')))
            return UsageError(QStringLiteral("--serial needs a decimal serial number, not '%1'").arg(text));
    }
    if (command.Has(QStringLiteral("--since"))) {
        const QString text = command.Last(QStringLiteral("--since"));
        filter.Since = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!filter.Since.isValid()) {
            const QDate day = QDate::fromString(text, Qt::ISODate);
            if (day.isValid())
                filter.Since = day.startOfDay();
        }
        if (!filter.Since.isValid())
            return UsageError(QStringLiteral("--since needs an ISO 8601 date or time (2026-12-17, 2026-12-17T08:00), not '%1'").arg(text));
    }
    filter.FailedOnly = command.Has(QStringLiteral("--failed"));
    SettleLanguage(request.Language);
    TProductionDb db;
    QString error;
    const auto note = [](const QString& line) { Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(line)); };
    if (const QString warning = PasswordWarning(*request.Database); !warning.isEmpty())
        note(warning);
    std::optional<std::vector<QJsonObject>> records;
    if (OpenForRun(db, *request.Database, note, &error, TDbUse::List))
        records = db.Records(filter, &error);
    if (!records) {
        note(error);
        return kExitFailed;
    }
    if (command.Has(QStringLiteral("--json"))) {
        for (const QJsonObject& record : *records)
            Out(stdout, QString::fromUtf8(JsonLine(record)));
    } else {
        Out(stdout, RecordsTable(*records));
    }
    return kExitDone;
}

int ListModels()
{
    const TCpuDb db;
    const auto& models = BoardModels();
    for (std::size_t i = 0; i < models.size(); ++i) {
        const int index = db.IndexOfManage(QString::fromLatin1(models[i].ManageName));
        const TCpuInfo& cpu = db.GetItem(index);
        Out(stdout, QStringLiteral("%1  %2  %3 (%4), %5 MHz x%6 x%7\n")
                        .arg(i)
                        .arg(QString::fromUtf16(models[i].DisplayText))
                        .arg(QString::fromStdString(cpu.DispName), QString::fromStdString(cpu.DeviceName))
                        .arg(models[i].InputFreq / 1000000)
                        .arg(models[i].MainMul)
                        .arg(models[i].SubMul));
    }
    return kExitDone;
}

// Whether lines can be appended to `path` (creating it): false with the reason.
bool CanAppendTo(const QString& path, QString* error)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::Append)) {
        *error = QStringLiteral("--record %1: cannot append to it (%2)").arg(path, QFileInfo(path).isDir() ? QStringLiteral("a folder") : file.errorString());
        return false;
    }
    return true;
}

// Whether the simulated board's flash can be written to `path` once the run is over: false with
// the reason. An existing file is left as it is until then, and one made to find out goes again.
bool CanWriteDumpTo(const QString& path, QString* error)
{
    QFile file(path);
    const bool existed = file.exists();
    if (QFileInfo(path).isDir() || !file.open(QIODevice::Append)) {
        *error = QStringLiteral("--dump %1: cannot write to it (%2)").arg(path, QFileInfo(path).isDir() ? QStringLiteral("a folder") : file.errorString());
        return false;
    }
    file.close();
    if (!existed)
        file.remove();
    return true;
}

int CheckSerialSource(const TWriteRequest& request);

// Why the request has no port to work on, or empty: a board needs --port, the simulator or the
// port the window saved. A port that is named but missing is found where the port is prepared.
QString PortError(const TWriteRequest& request)
{
    if (request.Simulate || !request.Ports.isEmpty())
        return {};
    TSettingsValues saved;
    ReadSavedSettings(saved);
    if (!saved.ComPortName.isEmpty())
        return {};
    return QStringLiteral("%1 needs --port PORT (none is saved); 'pelwin-cli ports' lists them").arg(request.CommandName());
}

// What only the files and ports can tell of a request, before anything is opened: 0, or the exit
// status after the message that says why the run ends here.
int CheckRequestAgainstFiles(const TWriteRequest& request)
{
    if (request.TakesFile()) {
        if (const int status = CheckProgramFiles(request.Files, request.BinaryBase); status != kExitDone)
            return status;
    }
    if (const QString error = DuplicatePortError(request.Ports); !error.isEmpty())
        return UsageError(error);
    if (QString error; !request.LogDir.isEmpty() && !PrepareLogDir(request.LogDir, &error))
        return UsageError(error);
    if (QString error; !request.RecordFile.isEmpty() && !CanAppendTo(request.RecordFile, &error))
        return UsageError(error);
    if (QString error; !request.DumpFile.isEmpty() && !CanWriteDumpTo(request.DumpFile, &error))
        return UsageError(error);
    if (const QString error = PortError(request); !error.isEmpty())
        return UsageError(error);
    return CheckSerialSource(request);
}

// A serial number source that cannot give a number, or not one that fits, ends the run before
// any board is touched: 0, or the exit status after the line that says why. The engine checks
// again as it takes each number.
int CheckSerialSource(const TWriteRequest& request)
{
    const std::optional<TSerialSettings> serial = request.Serial();
    TProductionDb db;
    QString error;
    // The database is reached once before any board: a run that cannot keep its records
    // ends here.
    if (request.Database) {
        const auto note = [](const QString& line) { Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(line)); };
        if (!OpenForRun(db, *request.Database, note, &error)) {
            note(error);
            return kExitFailed;
        }
    }
    if (!serial)
        return kExitDone;
    std::optional<std::uint64_t> next = serial->Value;
    if (!serial->Series.isEmpty())
        next = db.PeekSerial(TSeriesChoice{serial->Series, serial->Placement.Format, serial->Start}, &error);
    else if (!next)
        next = PeekSerialNumber(serial->CounterFile, serial->Start, &error);
    if (next)
        error = SerialValueError(serial->Placement.Format, *next);
    if (error.isEmpty())
        return kExitDone;
    Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
    return kExitFailed;
}

// The write state of one board: the saved port and rate, then what the request says.
std::unique_ptr<TWriteState> MakeWriteState(const TWriteRequest& request, const TSettingsValues& saved)
{
    auto state = std::make_unique<TWriteState>();
    state->CpuDb = std::make_unique<TCpuDb>();
    state->ComPortName = saved.ComPortName;
    state->ComSpeedIndex = saved.ComSpeedIndex;
    ApplyLineSpeed(request.Line, *state);
    state->TargetFileName = request.TakesFile() ? QFileInfo(request.File).absoluteFilePath() : QString();
    state->VerifyMode = request.Verify;
    state->BinaryBaseAddress = request.BinaryBase.value_or(0);
    return state;
}

// The one board's port made ready: the simulated board started, or the named port given its COM
// name. 0, or the exit status after the message.
int PreparePort(const TWriteRequest& request, TBoardPort& port, TWriteState& state)
{
    QString error;
    if (request.Simulate) {
        TSimOptions options = request.Sim;
        const int row = request.Model.value_or(0);
        if (options.Device.isEmpty())
            options.ModelRow = row == AutoModelRow ? 0 : row;
        if (!port.Simulate(options, &error)) {
            Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
            return kExitFailed;
        }
    } else if (!request.Ports.isEmpty()) {
        if (const QString why = PortNameError(request.Ports.first()); !why.isEmpty()) {
            Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(why));
            return kExitUsage;
        }
        if (!port.Name(request.Ports.first(), &error)) {
            Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
            return kExitFailed;
        }
    } else {
        // The saved port, missing as a named one can be.
        if (const QString why = PortNameError(state.ComPortName); !why.isEmpty()) {
            Out(stderr, QStringLiteral("pelwin-cli: %1 (the saved port)\n").arg(why));
            return kExitUsage;
        }
        return kExitDone;
    }
    state.ComPortName = port.ComName();
    return kExitDone;
}

// The engine set up as the request asks.
void ConfigureWriter(TCliWriter& writer, const TWriteRequest& request)
{
    writer.Before = BeforeSequence(request.Line);
    writer.After = AfterSequence(request.Line);
    writer.Retries = request.Line.Retries;
    if (request.Monitor)
        writer.Monitor = *request.Monitor;
    // One file keeps the single-file path; several are merged.
    if (request.Files.size() > 1 || (request.Files.size() == 1 && request.Files.front().Base))
        writer.Files = AbsoluteFiles(request.Files, request.BinaryBase);
    writer.Outside = request.Outside;
    writer.Serial = request.Serial();
    if (writer.Serial && !writer.Serial->CounterFile.isEmpty())
        writer.Serial->CounterFile = QFileInfo(writer.Serial->CounterFile).absoluteFilePath();
    if (!request.Ports.isEmpty() && ComPortNumber(request.Ports.first()) == 0)
        writer.PortDisplayName = request.Ports.first();
}

// Runs the command on the board: a stop request ends it at its next wait, with its last line and
// its result; a second one ends the process at once. What the user types goes to the board's
// program while the monitor command watches it. False when the sequence ended with an exception.
bool RunCommand(const TWriteRequest& request, TCliWriter& writer, TBoardPort& port, int& stopStatus)
{
    TStopSignals stop;
    stop.OnRequest([&](int status) {
        if (stopStatus != 0) {
            writer.Finish();
            port.Release();
            std::_Exit(status);
        }
        stopStatus = status;
        writer.RequestInterrupt();
    });
    std::unique_ptr<TInputLines> input;
    if (request.Command == TCliCommandKind::Monitor) {
        input = std::make_unique<TInputLines>([&writer, eol = request.Eol](const QByteArray& typed) { writer.SendToBoard(typed + eol); });
    }
    const int row = request.Model.value_or(0);
    try {
        switch (request.Command) {
        case TCliCommandKind::Monitor: writer.MonitorRequest(); break;
        case TCliCommandKind::Reset: writer.ResetRequest(); break;
        case TCliCommandKind::Erase: writer.EraseRequest(row); break;
        default: writer.WriteRequest(row); break;
        }
    } catch (const std::exception& e) {
        writer.LogAdd(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

// One board: its port, its log file, the run, its result.
int WriteOneBoard(const TWriteRequest& request)
{
    if (!request.GangBoard.isEmpty())
        BecomeGangChild();
    TSettingsValues saved;
    ReadSavedSettings(saved);
    const std::unique_ptr<TWriteState> state = MakeWriteState(request, saved);
    TBoardPort port;
    if (const int status = PreparePort(request, port, *state); status != kExitDone)
        return status;

    // The board's name in JSON objects and log files: as the user gave it, as the parent of a
    // gang named it, or the saved port.
    const QString label = !request.GangBoard.isEmpty() ? request.GangBoard
                          : request.Simulate           ? QStringLiteral("sim1")
                                                       : request.Ports.value(0, saved.ComPortName);
    TBoardLog boardLog;
    if (QString error; !request.LogDir.isEmpty() && !boardLog.Open(request.LogDir, label, QDateTime::currentDateTime(), &error)) {
        Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
        return kExitUsage;
    }
    TCliWriter writer(*state, request.Output, label);
    writer.SetBoardLog(&boardLog);
    writer.SetProgressObjects(!request.GangBoard.isEmpty());
    ConfigureWriter(writer, request);
    // A gang's board is named as the user named it to the gang, not by the port it was given.
    if (!request.GangBoard.isEmpty())
        writer.PortDisplayName = request.GangBoard;
    std::unique_ptr<TDatabaseRecord> ledger;
    if (request.Database && request.TakesFile()) {
        ledger = std::make_unique<TDatabaseRecord>(*request.Database, writer, request.Operator);
        writer.Ledger = ledger.get();
    }
    QElapsedTimer clock;
    clock.start();
    int stopStatus = 0;
    const bool raised = !RunCommand(request, writer, port, stopStatus);
    // A rate that Pelwin picked and the adapter could not make, with no reset to try a lower one.
    if (request.Line.Fastest && !writer.LastRun().Completed &&
        writer.LastLine() == QCoreApplication::translate("TBootProtocol", "新ビットレート応答NG"))
        writer.LogAdd(QCoreApplication::translate("RateAdvice", "    %1bps は --speed fastest が選んだ速度です。アダプタがこの速度を出せない場合は --speed で指定してください")
                          .arg(state->BitRate));
    writer.Finish();
    TBoardResult result = writer.Result(raised, clock.nsecsElapsed() / 1e9);
    StampRecord(result, request.Operator);
    if (ledger)
        result.RecordId = ledger->Id();
    const QJsonObject record = ResultToJson(result);
    if (request.Output == TCliOutput::Json) {
        Out(stdout, QString::fromUtf8(JsonLine(record)));
        std::fflush(stdout);
    }
    bool recorded = true;
    // A gang's parent finishes its boards' records, naming the files the user gave.
    int finishStop = 0;
    if (QString error; ledger && request.GangBoard.isEmpty() && !ledger->Finish(record, &error, &finishStop)) {
        Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
        recorded = false;
    }
    boardLog.AddRecord(record);
    if (QString error; !request.RecordFile.isEmpty() && !AppendRecord(request.RecordFile, record, &error)) {
        Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
        recorded = false;
    }
    if (TSimBoard* board = port.Board()) {
        board->Stop();
        if (QString error; !request.DumpFile.isEmpty() && !WriteSimDump(request.DumpFile, board->Flash(), 0, &error))
            Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
    }
    if (result.Interrupted && stopStatus != 0)
        return stopStatus;
    if (finishStop != 0)
        return finishStop;
    // A board without its record is not a board the line can ship.
    return result.Complete && recorded ? kExitDone : kExitFailed;
}

// One write of the request, one board or a gang, with its boards counted: a station's pass.
TStationPass WriteBoards(const TWriteRequest& request)
{
    if (request.Boards() > 1) {
        int completed = 0;
        const int status = RunGang(request, &completed);
        return {status, completed, request.Boards() - completed};
    }
    const int status = WriteOneBoard(request);
    return {status, status == kExitDone ? 1 : 0, status == kExitDone ? 0 : 1};
}

// With a known model, a rate that its boot program will refuse is told before any port opens,
// with the rates it takes. The board decides: the write goes on, so a board that takes the rate
// after all costs the user nothing.
void WarnOfARefusedRate(const TWriteRequest& request)
{
    const bool switches = request.Command == TCliCommandKind::Write || request.Command == TCliCommandKind::Erase;
    if (!switches || !request.GangBoard.isEmpty() || !request.Model || *request.Model == AutoModelRow)
        return;
    // A simulated board with its check turned off takes every rate.
    if (request.Simulate && request.Sim.BitRateTolerancePct == 0)
        return;
    if (*request.Model < 0 || *request.Model >= static_cast<int>(BoardModels().size()))
        return;
    TSettingsValues saved;
    ReadSavedSettings(saved);
    const std::unique_ptr<TWriteState> state = MakeWriteState(request, saved);
    const std::uint32_t rate = AskedBitRate(*state);
    const double clock = BoardPeripheralClock(BoardModels().at(static_cast<std::size_t>(*request.Model)));
    const auto setting = NearestSerialSetting(clock, rate);
    if (rate == 0 || !setting || BootProgramTakesRate(clock, rate))
        return;
    Out(stderr, QCoreApplication::translate("RateAdvice", "警告: %1 bit/s はこのボード(%2 MHz)では誤差 %3 % のため受け付けられません")
                        .arg(rate)
                        .arg(ClockMhzText(clock), RateErrorText(setting->ErrorPct, false)) +
                    QLatin1Char('\n'));
    Out(stderr, QCoreApplication::translate("TBootProtocol", "    このボードで使える速度(%1 MHz): %2")
                        .arg(ClockMhzText(clock), RatesBoardTakesText(clock)) +
                    QLatin1Char('\n'));
}

// write, erase, reset and monitor: the language settled, the request read and checked, then one
// board, or a gang of them, once or board after board.
int Write(const TParsedCommandLine& command)
{
    // The language comes first: reading the request and checking its files already make lines
    // the user reads (a serial number's placement, the counter's), and a text is translated
    // when it is made. A --lang that names no language is left to the request's usage error.
    TLanguage spoken = TLanguage::Japanese;
    SettleLanguage(command.Has(QStringLiteral("--lang")) ? LanguageFromName(command.Last(QStringLiteral("--lang"))) : std::nullopt, &spoken);
    TWriteRequest request;
    if (QString error; !ParseWriteRequest(command, request, error))
        return UsageError(error);
    if (const QString error = StationInputError(request); !error.isEmpty())
        return UsageError(error);
    // Said once a run, before the database is reached; a gang's children have no password on
    // their command lines to warn of.
    if (request.Database && !request.Database->Password.isEmpty()) {
        SettleLanguage(request.Language);
        Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(PasswordWarning(*request.Database)));
    }
    if (const int status = CheckRequestAgainstFiles(request); status != kExitDone)
        return status;
    WarnOfARefusedRate(request);
    // A gang's children are told the language settled here.
    request.Language = spoken;
    // And the database's password, which their command lines leave out.
    if (request.Database && !request.Database->Password.isEmpty())
        qputenv("PGPASSWORD", request.Database->Password.toUtf8());
    if (request.Repeat != TRepeat::Off)
        return RunStation(request, WriteBoards);
    return request.Boards() > 1 ? RunGang(request) : WriteOneBoard(request);
}

} // namespace

int main(int argc, char** argv)
{
    SetUpConsole();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pelwin-cli"));
    const TParsedCommandLine command = ParseCommandLine(CommandLineWords(argc, argv));
    if (!command.Error.isEmpty())
        return UsageError(command.Error);
    switch (command.Command) {
    case TCliCommandKind::Help:
        Out(stdout, UsageText());
        return kExitDone;
    case TCliCommandKind::Version:
        Out(stdout, QStringLiteral("pelwin-cli %1\n").arg(QStringLiteral(PELWIN_VERSION)));
        return kExitDone;
    case TCliCommandKind::Ports:
        return command.Positionals.isEmpty() ? ListPorts() : ExtraWords(command, QStringLiteral("ports"));
    case TCliCommandKind::Models:
        return command.Positionals.isEmpty() ? ListModels() : ExtraWords(command, QStringLiteral("models"));
    case TCliCommandKind::Rates:
        return ListRates(command);
    case TCliCommandKind::Plan:
        return Plan(command);
    case TCliCommandKind::Records:
        return ListRecords(command);
    case TCliCommandKind::Write:
    case TCliCommandKind::Erase:
    case TCliCommandKind::Reset:
    case TCliCommandKind::Monitor:
        return Write(command);
    case TCliCommandKind::None:
        break;
    }
    return UsageError(QStringLiteral("no command"));
}
