// pelwin-cli: the write of the window, from a terminal or a script.

#include "catalogue/H8Ctrl.h"
#include "catalogue/ModelMatch.h"
#include "cli/BoardLog.h"
#include "cli/BoardResult.h"
#include "cli/CliLanguage.h"
#include "cli/CliWriter.h"
#include "cli/Children.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/Gang.h"
#include "cli/InputLines.h"
#include "cli/PortNames.h"
#include "cli/PortRegistration.h"
#include "cli/LineControl.h"
#include "cli/PlanReport.h"
#include "cli/Rates.h"
#include "common/SettingsFile.h"
#include "platform/ComPortMap.h"
#include "sim/SimBoard.h"
#include "sim/SimDump.h"
#include "sim/SimOptions.h"
#include "image/ImageReader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The commands that share the write's options.
enum class TCliCommand { Write, Erase, Reset, Monitor };

void Out(FILE* stream, const QString& text)
{
    WriteText(stream, text.toUtf8());
}

int UsageError(const QString& message)
{
    Out(stderr, QStringLiteral("pelwin-cli: %1\nTry 'pelwin-cli --help'.\n").arg(message));
    return kExitUsage;
}

// The one place that says which --model values name a board model: its row or its display
// text. -1 for anything else.
int ModelRow(const QString& value)
{
    bool numeric = false;
    const int row = value.toInt(&numeric);
    const auto& models = BoardModels();
    if (numeric)
        return row >= 0 && row < static_cast<int>(models.size()) ? row : -1;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const QString text = QString::fromUtf16(models[i].DisplayText);
        // The display texts separate board names with ideographic spaces; plain blanks match too.
        if (value == text || value == QString(text).replace(QChar(0x3000), QLatin1Char(' ')))
            return static_cast<int>(i);
    }
    return -1;
}

// The --wiring values that can reset a board, for the usage errors that need one.
QString ResettingWirings()
{
    return QStringList{WiringName(TWiring::DtrReset), WiringName(TWiring::RtsReset)}.join(QLatin1Char('|'));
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

// --model of a command: row 0 when it is left out; false after a usage error. "auto" only
// where a board answers.
bool ChosenModel(const TParsedCommandLine& command, std::optional<int>& model, bool autoAllowed = false)
{
    if (!command.Has(QStringLiteral("--model")))
        return true;
    const QString value = command.Last(QStringLiteral("--model"));
    const int row = autoAllowed && value == QLatin1String("auto") ? AutoModelRow : ModelRow(value);
    if (row == -1) {
        UsageError(QStringLiteral("unknown model '%1'; see 'pelwin-cli models'").arg(value));
        return false;
    }
    model = row;
    return true;
}

// --base: an address such as 0x400 or 1024.
bool ChosenBase(const TParsedCommandLine& command, std::optional<std::uint32_t>& base)
{
    if (!command.Has(QStringLiteral("--base")))
        return true;
    const QString v = command.Last(QStringLiteral("--base"));
    bool ok = false;
    const qulonglong value = v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? v.mid(2).toULongLong(&ok, 16)
                                                                                     : v.toULongLong(&ok, 10);
    if (!ok || value > 0xFFFFFFFFu) {
        UsageError(QStringLiteral("--base needs an address such as 0x400 or 1024"));
        return false;
    }
    base = static_cast<std::uint32_t>(value);
    return true;
}

bool ChosenLanguage(const TParsedCommandLine& command, std::optional<TLanguage>& language)
{
    if (!command.Has(QStringLiteral("--lang")))
        return true;
    language = LanguageFromName(command.Last(QStringLiteral("--lang")));
    if (!language)
        UsageError(QStringLiteral("--lang must be ja or en"));
    return language.has_value();
}

// The watch of the board's program: from --monitor RATE of a write or --speed RATE of the
// monitor command, with --expect and --monitor-time; none for a write without --monitor. The
// options as given go into `args`, for a gang's children. False after a usage error, which
// comes before any port opens.
bool ChosenMonitor(const TParsedCommandLine& command, bool monitorOnly, std::optional<TMonitorSettings>& monitor,
                   QStringList& args)
{
    const QString rateOption = monitorOnly ? QStringLiteral("--speed") : QStringLiteral("--monitor");
    if (!command.Has(rateOption)) {
        if (monitorOnly) {
            UsageError(QStringLiteral("monitor needs --speed RATE, the bit rate of the board's program"));
            return false;
        }
        if (command.Has(QStringLiteral("--expect")) || command.Has(QStringLiteral("--monitor-time"))) {
            UsageError(QStringLiteral("--expect and --monitor-time need --monitor RATE"));
            return false;
        }
        return true;
    }
    TMonitorSettings settings;
    const QString rate = command.Last(rateOption);
    bool ok = false;
    settings.Rate = rate.toInt(&ok);
    // The port decides which rates its adapter makes; this only keeps out what is no rate.
    if (!ok || settings.Rate < 50 || settings.Rate > 20000000) {
        UsageError(QStringLiteral("%1 needs a bit rate in bit/s, such as 38400, not '%2'").arg(rateOption, rate));
        return false;
    }
    if (command.Has(QStringLiteral("--expect"))) {
        const QString pattern = command.Last(QStringLiteral("--expect"));
        QRegularExpression expect(pattern);
        if (pattern.isEmpty() || !expect.isValid()) {
            UsageError(pattern.isEmpty() ? QStringLiteral("--expect needs an expression")
                                         : QStringLiteral("--expect '%1': %2 at offset %3")
                                               .arg(pattern, expect.errorString())
                                               .arg(expect.patternErrorOffset()));
            return false;
        }
        settings.Expect = expect;
        args << QStringLiteral("--expect=") + pattern;
    }
    if (command.Has(QStringLiteral("--monitor-time"))) {
        const QString value = command.Last(QStringLiteral("--monitor-time"));
        const double seconds = value.toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > 1e6) {
            UsageError(QStringLiteral("--monitor-time needs seconds, such as 10 or 2.5, not '%1'").arg(value));
            return false;
        }
        settings.Seconds = seconds;
        args << QStringLiteral("--monitor-time=") + value;
    } else if (settings.Expect) {
        settings.Seconds = kDefaultExpectSeconds;
    }
    if (!monitorOnly)
        args.prepend(QStringLiteral("--monitor=") + rate);
    monitor = settings;
    return true;
}

// --eol of the monitor command: what ends each line typed on standard input.
bool ChosenLineEnd(const TParsedCommandLine& command, QByteArray& eol)
{
    const QString value = command.Last(QStringLiteral("--eol"), QStringLiteral("crlf"));
    if (value == QLatin1String("crlf"))
        eol = "\r\n";
    else if (value == QLatin1String("cr"))
        eol = "\r";
    else if (value == QLatin1String("lf"))
        eol = "\n";
    else
        UsageError(QStringLiteral("--eol must be cr, lf or crlf"));
    return !eol.isEmpty();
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
    std::optional<int> model;
    if (!ChosenModel(command, model))
        return kExitUsage;
    if (!command.Positionals.isEmpty())
        return ExtraWords(command, QStringLiteral("rates"));
    Out(stdout, RatesText(model.value_or(0)));
    return kExitDone;
}

int Plan(const TParsedCommandLine& command)
{
    std::optional<int> model;
    std::optional<std::uint32_t> base;
    std::optional<TLanguage> language;
    if (!ChosenModel(command, model) || !ChosenBase(command, base) || !ChosenLanguage(command, language))
        return kExitUsage;
    if (command.Positionals.isEmpty())
        return UsageError(QStringLiteral("no FILE to plan"));
    if (command.Positionals.size() > 1)
        return UsageError(QStringLiteral("only one FILE can be planned, '%1' is extra").arg(command.Positionals[1]));
    const QString file = command.Positionals.first();
    if (const QString error = ProgramFileError(file); !error.isEmpty()) {
        Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
        return kExitUsage;
    }
    if (base && DetectFileFormat(file) != TFileFormat::Binary)
        return UsageError(QStringLiteral("--base is for a raw binary FILE (named *.bin), and %1 is not one")
                              .arg(QFileInfo(file).fileName()));
    SettleLanguage(language);
    const int row = model.value_or(0);
    TWritePlan plan;
    try {
        plan = PlanWrite(file, row, base.value_or(0));
    } catch (const std::exception& e) {
        Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(QString::fromUtf8(e.what())));
        return kExitFailed;
    }
    if (command.Has(QStringLiteral("--json")))
        Out(stdout, QString::fromUtf8(JsonLine(PlanJson(plan, QFileInfo(file).absoluteFilePath(), row))));
    else
        Out(stdout, PlanText(plan, file, row));
    return plan.Programs() ? kExitDone : kExitFailed;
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

int Write(const TParsedCommandLine& cl, TCliCommand command = TCliCommand::Write)
{
    const bool reset = command == TCliCommand::Reset;
    const bool monitorOnly = command == TCliCommand::Monitor;
    // A reset or a watch alone opens the port as an erase does, and like it takes no FILE.
    const bool erase = command == TCliCommand::Erase || reset || monitorOnly;
    const QString commandName = reset         ? QStringLiteral("reset")
                                : monitorOnly ? QStringLiteral("monitor")
                                              : QStringLiteral("erase");
    std::optional<TMonitorSettings> monitor;
    QStringList monitorArgs;  // as given, for the child processes of several boards
    QByteArray eol;
    TVerifyMode verify = TVerifyMode::Sum;
    std::optional<int> model;
    TLineOptions line;
    QStringList lineArgs;  // as given, for the child processes of several boards
    TCliOutput output = TCliOutput::Lines;
    const bool simulate = cl.Has(QStringLiteral("--simulate"));
    const QString dumpFile = cl.Last(QStringLiteral("--dump"));
    std::optional<std::uint32_t> binaryBase;
    QString file;
    TSimOptions simOptions;
    bool simOptionSeen = false;
    QStringList ports;
    int simulatedBoards = 0;
    int faultBoard = 0;
    const QString logDir = cl.Last(QStringLiteral("--log-dir"));
    const QString gangBoard = cl.Last(QLatin1String(kGangBoardOption));
    std::optional<TLanguage> language;

    if (!ChosenModel(cl, model, true))
        return kExitUsage;
    for (const QString& v : cl.All(QStringLiteral("--port"))) {
        for (const QString& one : v.split(QLatin1Char(','))) {
            if (one.trimmed().isEmpty())
                return UsageError(QStringLiteral("--port '%1' names no port between its commas").arg(v));
            ports << one.trimmed();
        }
    }
    if (cl.Has(QStringLiteral("--verify"))) {
        const auto mode = VerifyModeFromName(cl.Last(QStringLiteral("--verify")));
        if (!mode)
            return UsageError(QStringLiteral("--verify must be none, sum or read"));
        verify = *mode;
    }
    for (const QString& name : {QStringLiteral("--speed"), QStringLiteral("--before"), QStringLiteral("--after"),
                                QStringLiteral("--wiring"), QStringLiteral("--retries")}) {
        // The monitor's --speed is the rate of the board's program, not of a write.
        if (!cl.Has(name) || (monitorOnly && name == QLatin1String("--speed")))
            continue;
        const QStringList given{name + QLatin1Char('=') + cl.Last(name)};
        int index = 0;
        QString lineError;
        if (ParseLineOption(given, index, line, &lineError) != TLineOptionResult::Taken)
            return UsageError(lineError);
        lineArgs << given;
    }
    // Of --quiet and --json the later one counts.
    const auto lastUse = [&cl](const QString& name) {
        const auto found = cl.LastUse.find(name);
        return found == cl.LastUse.end() ? 0 : found->second;
    };
    if (lastUse(QStringLiteral("--quiet")) > lastUse(QStringLiteral("--json")))
        output = TCliOutput::Quiet;
    else if (lastUse(QStringLiteral("--json")) > 0)
        output = TCliOutput::Json;
    if (const QString v = cl.Last(QStringLiteral("--simulate")); simulate && !v.isNull()) {
        bool ok = false;
        simulatedBoards = v.toInt(&ok);
        if (!ok || simulatedBoards < 1 || simulatedBoards > 64)
            return UsageError(QStringLiteral("--simulate takes 1 to 64 boards, not '%1'").arg(v));
    }
    if (cl.Has(QStringLiteral("--fault-board"))) {
        bool ok = false;
        faultBoard = cl.Last(QStringLiteral("--fault-board")).toInt(&ok);
        if (!ok || faultBoard < 1)
            return UsageError(QStringLiteral("--fault-board needs a board number from 1"));
    }
    if (cl.Has(QStringLiteral("--log-dir")) && logDir.isEmpty())
        return UsageError(QStringLiteral("--log-dir needs a folder"));
    if (cl.Has(QStringLiteral("--dump")) && dumpFile.isEmpty())
        return UsageError(QStringLiteral("--dump needs a file name"));
    if (!ChosenLanguage(cl, language) || !ChosenBase(cl, binaryBase) || !ChosenMonitor(cl, monitorOnly, monitor, monitorArgs))
        return kExitUsage;
    if (monitorOnly && !ChosenLineEnd(cl, eol))
        return kExitUsage;
    for (const TCliOption& option : CliOptions()) {
        if (!option.Simulator)
            continue;
        for (const QString& value : cl.All(option.Name)) {
            const QStringList given{option.Value.isEmpty() ? option.Name : option.Name + QLatin1Char('=') + value};
            int index = 0;
            QString error;
            if (ParseSimOption(given, index, simOptions, &error) != TSimOptionResult::Taken)
                return UsageError(error.isEmpty() ? QStringLiteral("unknown option '%1'").arg(option.Name) : error);
            simOptionSeen = true;
        }
    }
    if (erase && !cl.Positionals.isEmpty())
        return UsageError(QStringLiteral("%1 takes no FILE, '%2' is extra").arg(commandName, cl.Positionals.first()));
    if (reset && AfterSequence(line).empty())
        return UsageError(QStringLiteral("reset needs a way to start the board's program: --wiring %1 or --after SEQ")
                              .arg(ResettingWirings()));
    if (cl.Positionals.size() > 1)
        return UsageError(QStringLiteral("only one FILE can be written, '%1' is extra").arg(cl.Positionals[1]));
    if (!erase && !cl.Positionals.isEmpty())
        file = cl.Positionals.first();

    if (file.isEmpty() && !erase)
        return UsageError(QStringLiteral("no FILE to write"));
    if (!erase) {
        if (const QString error = ProgramFileError(file); !error.isEmpty()) {
            Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
            return kExitUsage;
        }
    }
    if (line.Retries > 0 && BeforeSequence(line).empty())
        return UsageError(QStringLiteral("--retries needs a way to reset the board: --wiring %1 or --before SEQ")
                              .arg(ResettingWirings()));
    if (!simulate && (simOptionSeen || !dumpFile.isEmpty()))
        return UsageError(QStringLiteral("simulator options and --dump need --simulate"));
    if (simulate && !ports.isEmpty())
        return UsageError(QStringLiteral("--port and --simulate exclude each other"));
    // Other formats carry their own addresses; a base for them would be silently ignored.
    if (binaryBase && DetectFileFormat(file) != TFileFormat::Binary)
        return UsageError(QStringLiteral("--base is for a raw binary FILE (named *.bin), and %1 is not one")
                              .arg(QFileInfo(file).fileName()));
    if (const QString error = DuplicatePortError(ports); !error.isEmpty())
        return UsageError(error);
    if (faultBoard > 0 && simulatedBoards == 0)
        return UsageError(QStringLiteral("--fault-board needs --simulate N"));
    if (faultBoard > simulatedBoards)
        return UsageError(QStringLiteral("--fault-board %1: there are only %2 simulated boards").arg(faultBoard).arg(simulatedBoards));
    const int boards = simulate ? std::max(simulatedBoards, 1) : static_cast<int>(ports.size());
    if (boards > 1 && !dumpFile.isEmpty())
        return UsageError(QStringLiteral("--dump takes one simulated board"));
    if (!logDir.isEmpty()) {
        QString error;
        if (!PrepareLogDir(logDir, &error))
            return UsageError(error);
    }
    if (boards > 1 && erase)
        return UsageError(QStringLiteral("%1 takes one board; give one --port").arg(commandName));
    // Settled before the first log line; a gang's children are told it.
    TLanguage spoken = TLanguage::Japanese;
    SettleLanguage(language, &spoken);
    if (boards > 1) {
        TGangRequest gang;
        gang.Ports = ports;
        gang.SimulatedBoards = simulate ? simulatedBoards : 0;
        gang.Sim = simOptions;
        gang.FaultBoard = faultBoard;
        gang.Model = model;
        gang.Line = line;
        gang.LineArgs = lineArgs;
        gang.File = file;
        gang.Output = output;
        gang.LogDir = logDir;
        gang.Verify = verify;
        gang.BinaryBase = binaryBase;
        gang.Language = spoken;
        gang.MonitorArgs = monitorArgs;
        return RunGang(gang);
    }
    if (!gangBoard.isEmpty())
        BecomeGangChild();
    std::optional<QString> port;
    if (!ports.isEmpty())
        port = ports.first();

    auto state = std::make_unique<TWriteState>();
    state->CpuDb = std::make_unique<TCpuDb>();
    TSettingsValues saved;
    ReadSavedSettings(saved);
    state->ComPortName = saved.ComPortName;
    state->ComSpeedIndex = saved.ComSpeedIndex;
    ApplyLineSpeed(line, *state);
    state->TargetFileName = erase ? QString() : QFileInfo(file).absoluteFilePath();
    state->VerifyMode = verify;
    state->BinaryBaseAddress = binaryBase.value_or(0);
    const int row = model.value_or(0);

    std::unique_ptr<TSimBoard> board;
    TPortRegistration registration;
    if (simulate) {
        if (simOptions.Device.isEmpty())
            simOptions.ModelRow = row == AutoModelRow ? 0 : row;
        simOptions.RegisterComName = true;
        board = std::make_unique<TSimBoard>(simOptions);
        QString error;
        if (!board->Start(&error)) {
            Out(stderr, QStringLiteral("pelwin-cli: the simulated board did not start: %1\n").arg(error));
            return kExitFailed;
        }
        state->ComPortName = board->ComName();
    } else if (port) {
        if (ComPortNumber(*port) > 0) {
            state->ComPortName = port->toUpper();
        } else {
            if (const QString error = PortNameError(*port); !error.isEmpty()) {
                Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
                return kExitUsage;
            }
            QString error;
            const QString name = registration.Register(*port, &error);
            if (name.isEmpty()) {
                Out(stderr, QStringLiteral("pelwin-cli: cannot give %1 a COM name: %2\n").arg(*port, error));
                return kExitFailed;
            }
            state->ComPortName = name;
        }
    }

    // The board's name in JSON objects and log files: as the user gave it, as the parent of a
    // gang named it, or the saved port.
    const QString label = !gangBoard.isEmpty() ? gangBoard : simulate ? QStringLiteral("sim1") : port.value_or(saved.ComPortName);
    TBoardLog boardLog;
    if (!logDir.isEmpty()) {
        QString error;
        if (!boardLog.Open(logDir, label, QDateTime::currentDateTime(), &error)) {
            Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
            return kExitUsage;
        }
    }
    TCliWriter writer(*state, output, label);
    writer.SetBoardLog(&boardLog);
    writer.SetProgressObjects(!gangBoard.isEmpty());
    QElapsedTimer clock;
    clock.start();
    writer.Before = BeforeSequence(line);
    writer.After = AfterSequence(line);
    writer.Retries = line.Retries;
    if (monitor)
        writer.Monitor = *monitor;
    if (port && ComPortNumber(*port) == 0)
        writer.PortDisplayName = *port;
    // A stop request ends the write at its next wait, with its last line and its result; a
    // second one ends the process at once.
    int stopStatus = 0;
    TStopSignals stop;
    stop.OnRequest([&](int status) {
        if (stopStatus != 0) {
            writer.Finish();
            registration.Remove();
            std::_Exit(status);
        }
        stopStatus = status;
        writer.RequestInterrupt();
    });
    // What the user types goes to the board's program, a line at a time.
    std::unique_ptr<TInputLines> input;
    if (monitorOnly) {
        input = std::make_unique<TInputLines>([&writer, eol](const QByteArray& typed) { writer.SendToBoard(typed + eol); });
    }
    bool raised = false;
    try {
        if (monitorOnly)
            writer.MonitorRequest();
        else if (reset)
            writer.ResetRequest();
        else if (erase)
            writer.EraseRequest(row);
        else
            writer.WriteRequest(row);
    } catch (const std::exception& e) {
        writer.LogAdd(QString::fromUtf8(e.what()));
        raised = true;
    }
    writer.Finish();
    const TBoardResult result = writer.Result(raised, clock.nsecsElapsed() / 1e9);
    const bool done = result.Complete;
    if (output == TCliOutput::Json) {
        Out(stdout, QString::fromUtf8(JsonLine(ResultToJson(result))));
        std::fflush(stdout);
    }

    if (board) {
        board->Stop();
        if (!dumpFile.isEmpty()) {
            QString error;
            const std::vector<std::uint8_t> flash = board->Flash();
            if (!WriteSimDump(dumpFile, flash, 0, &error))
                Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
        }
    }
    if (result.Interrupted && stopStatus != 0)
        return stopStatus;
    return done ? kExitDone : kExitFailed;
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
    case TCliCommandKind::Write:
        return Write(command);
    case TCliCommandKind::Erase:
        return Write(command, TCliCommand::Erase);
    case TCliCommandKind::Reset:
        return Write(command, TCliCommand::Reset);
    case TCliCommandKind::Monitor:
        return Write(command, TCliCommand::Monitor);
    case TCliCommandKind::None:
        break;
    }
    return UsageError(QStringLiteral("no command"));
}
