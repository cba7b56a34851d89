// pelwin-cli: the write of the window, from a terminal or a script.

#include "catalogue/H8Ctrl.h"
#include "cli/BoardLog.h"
#include "cli/BoardResult.h"
#include "cli/CliLanguage.h"
#include "cli/CliWriter.h"
#include "cli/Gang.h"
#include "cli/PortNames.h"
#include "cli/PortRegistration.h"
#include "cli/LineControl.h"
#include "cli/Rates.h"
#include "common/SettingsFile.h"
#include "platform/ComPortMap.h"
#include "sim/SimBoard.h"
#include "sim/SimDump.h"
#include "sim/SimOptions.h"
#include "writer/ImageReader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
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
enum class TCliCommand { Write, Erase };

void Out(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

int UsageError(const QString& message)
{
    Out(stderr, QStringLiteral("pelwin-cli: %1\nTry 'pelwin-cli --help'.\n").arg(message));
    return kExitUsage;
}

QString Usage()
{
    return QStringLiteral(
               "Usage:\n"
               "  pelwin-cli write [--model 0|1|2|<display text>] [--port COM<n>|<device path>|<URL>]...\n"
               "                   [--speed <bit/s>] [--base ADDR] [--verify none|sum|read]\n"
               "                   [--before SEQ] [--after SEQ] [--quiet|--json] [--log-dir DIR]\n"
               "                   [--lang ja|en] FILE\n"
               "  pelwin-cli write --simulate [N] [--fault-board K] [--dump FILE] [simulator options]\n"
               "                   [--model ...] [--speed ...] FILE\n"
               "  pelwin-cli erase [--model ...] [--port ...] [--speed ...] [--before SEQ] [--after SEQ]\n"
               "                   [--quiet|--json] [--log-dir DIR] [--lang ja|en]\n"
               "  pelwin-cli ports        the COM port list: name and device (or URL)\n"
               "  pelwin-cli models       the board models with their devices\n"
               "  pelwin-cli rates [--model M]  the bit rates the board's serial unit reaches\n"
               "  pelwin-cli --help | --version\n"
               "\n"
               "Writes FILE into the flash of the board's microcontroller: Motorola S-records,\n"
               "Intel HEX or ELF, told apart by their content, or a raw binary named *.bin.\n"
               "Options left out take the port and speed saved by the window (main.ini); the model\n"
               "defaults to row 0. Log lines go to standard output; on a terminal a progress bar\n"
               "goes to standard error.\n"
               "\n"
               "  --model M      board model row (0, 1, 2) or its display text\n"
               "  --port P       COM<n> from 'pelwin-cli ports', a device path such as /dev/ttyUSB0, or a\n"
               "                 network port rfc2217://HOST:PORT (RFC 2217, as ser2net serves it);\n"
               "                 repeat it or give P1,P2,... to write several boards at once\n"
               "  --speed B      bit rate of the write: %1,\n"
               "                 or any multiple of 100 from 9600 to 6553500 that the board reaches\n"
               "  --base ADDR    where a raw binary FILE starts (0x... or decimal; default 0)\n"
               "  --verify V     after the write, check the board: none, sum (the default: the\n"
               "                 board's total of its user flash) or read (read back and compare)\n"
               "  --before SEQ   after the port opens, before bit-rate matching: drive the reset and\n"
               "                 mode lines, SEQ being dtr=0|1, rts=0|1 and wait=MS, comma-separated\n"
               "  --after SEQ    the same after a complete write, before the port closes (closing\n"
               "                 drops DTR and RTS)\n"
               "  --quiet        print the last log line only\n"
               "  --json         print each log line as a JSON object {\"port\", \"time\", \"text\"}, then\n"
               "                 one result object per board (below)\n"
               "  --log-dir DIR  write each board's whole log to DIR/<port>-<yyyyMMdd-HHmmss>.log\n"
               "  --lang L       the language of the log lines: ja (Japanese) or en (English); without\n"
               "                 it PELWIN_LANG=ja|en decides, else the locale (LANGUAGE, LC_ALL,\n"
               "                 LC_MESSAGES, LANG): Japanese for ja, C, POSIX or none, else English\n"
               "  --simulate [N] write to N (default 1) simulated boards of the chosen model, in this\n"
               "                 process; the simulator options apply to every board\n"
               "  --fault-board K  with --simulate N: the simulator's faults apply to board K only\n"
               "  --dump FILE    with --simulate: write the simulated flash to FILE at the end\n"
               "                 (S-record for .mot/.s/.srec, else binary)\n"
               "\n"
               "Several boards: each is written by a child process of its own, in parallel. On a\n"
               "terminal standard error shows one progress line per board; otherwise every log line\n"
               "is prefixed with its port (\"COM3: [hh:mm:ss] text\"). A summary table ends the run\n"
               "(on standard error with --json). Simulated boards are named sim1, sim2, ...\n"
               "The file is read and checked once before any port opens.\n"
               "\n"
               "Result object, one per board at the end of a --json run (also for one board):\n"
               "  {\"port\", \"result\": \"complete\"|\"failed\", \"last\": last log line, \"file\",\n"
               "   \"bytes\" and \"pages\" programmed, \"seconds\", \"bitrate\"}, plus\n"
               "  \"verify\": {\"mode\": \"sum\"|\"read\", \"result\": \"passed\"|\"failed\"|\"skipped\"}\n"
               "  where the check after the write ran or was skipped\n"
               "\n"
               "'erase' erases the user flash through the boot program and checks it blank.\n"
               "\n"
               "Exit status: 0 when the write (and its check) or the erase completed (every board's,\n"
               "with several), 1 when it failed (the last line says why), 2 for a usage error or a\n"
               "missing file.\n"
               "\n"
               "Simulator options:\n")
               .arg(SpeedListItems().join(QStringLiteral(", "))) +
           SimOptionsHelp();
}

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

int ListPorts()
{
    for (const TComPortEntry& entry : ListComPorts())
        Out(stdout, entry.Name + QLatin1Char(' ') + entry.Device + QLatin1Char('\n'));
    return kExitDone;
}

int ListRates(const QStringList& args)
{
    int row = 0;
    for (int i = 0; i < args.size(); ++i) {
        const QString name = args[i].section(QLatin1Char('='), 0, 0);
        if (name != QLatin1String("--model"))
            return UsageError(QStringLiteral("unknown option '%1'").arg(args[i]));
        const QString value = args[i].contains(QLatin1Char('=')) ? args[i].section(QLatin1Char('='), 1)
                              : i + 1 < args.size()              ? args[++i]
                                                                 : QString();
        row = ModelRow(value);
        if (row < 0)
            return UsageError(QStringLiteral("unknown model '%1'; see 'pelwin-cli models'").arg(value));
    }
    Out(stdout, RatesText(row));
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

int Write(const QStringList& args, TCliCommand command = TCliCommand::Write)
{
    const bool erase = command == TCliCommand::Erase;
    TVerifyMode verify = TVerifyMode::Sum;
    std::optional<int> model;
    TLineOptions line;
    QStringList lineArgs;  // as given, for the child processes of several boards
    TCliOutput output = TCliOutput::Lines;
    bool simulate = false;
    QString dumpFile;
    std::optional<std::uint32_t> binaryBase;
    QString file;
    TSimOptions simOptions;
    bool simOptionSeen = false;
    QStringList ports;
    int simulatedBoards = 0;
    int faultBoard = 0;
    QString logDir;
    QString gangBoard;
    std::optional<TLanguage> language;

    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const int lineStart = i;
        const auto value = [&](QString& out) {
            const int eq = static_cast<int>(arg.indexOf(QLatin1Char('=')));
            if (eq > 0) {
                out = arg.mid(eq + 1);
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        const QString name = arg.section(QLatin1Char('='), 0, 0);
        QString v;
        if (name == QLatin1String("--model")) {
            if (!value(v))
                return UsageError(QStringLiteral("--model needs a value"));
            const int row = ModelRow(v);
            if (row < 0)
                return UsageError(QStringLiteral("unknown model '%1'; see 'pelwin-cli models'").arg(v));
            model = row;
        } else if (name == QLatin1String("--port")) {
            if (!value(v) || v.isEmpty())
                return UsageError(QStringLiteral("--port needs a value"));
            for (const QString& one : v.split(QLatin1Char(','))) {
                if (one.trimmed().isEmpty())
                    return UsageError(QStringLiteral("--port '%1' names no port between its commas").arg(v));
                ports << one.trimmed();
            }
        } else if (name == QLatin1String("--verify") && !erase) {
            const auto mode = value(v) ? VerifyModeFromName(v) : std::nullopt;
            if (!mode)
                return UsageError(QStringLiteral("--verify must be none, sum or read"));
            verify = *mode;
        } else if (QString lineError; ParseLineOption(args, i, line, &lineError) != TLineOptionResult::NotLineOption) {
            if (!lineError.isEmpty())
                return UsageError(lineError);
            lineArgs << args.mid(lineStart, i - lineStart + 1);
        } else if (arg == QLatin1String("--quiet")) {
            output = TCliOutput::Quiet;
        } else if (arg == QLatin1String("--json")) {
            output = TCliOutput::Json;
        } else if (name == QLatin1String("--simulate")) {
            simulate = true;
            // An optional board count: "--simulate 4" or "--simulate=4".
            const bool counted = arg.contains(QLatin1Char('=')) ||
                                 (i + 1 < args.size() && !args[i + 1].isEmpty() &&
                                  std::all_of(args[i + 1].begin(), args[i + 1].end(), [](QChar c) { return c.isDigit(); }));
            if (counted) {
                value(v);
                bool ok = false;
                simulatedBoards = v.toInt(&ok);
                if (!ok || simulatedBoards < 1 || simulatedBoards > 64)
                    return UsageError(QStringLiteral("--simulate takes 1 to 64 boards, not '%1'").arg(v));
            }
        } else if (name == QLatin1String("--fault-board")) {
            bool ok = false;
            if (!value(v) || (faultBoard = v.toInt(&ok), !ok) || faultBoard < 1)
                return UsageError(QStringLiteral("--fault-board needs a board number from 1"));
        } else if (name == QLatin1String("--log-dir")) {
            if (!value(v) || v.isEmpty())
                return UsageError(QStringLiteral("--log-dir needs a folder"));
            logDir = v;
        } else if (name == QLatin1String(kGangBoardOption)) {
            if (!value(v))
                return UsageError(QStringLiteral("%1 needs a value").arg(QLatin1String(kGangBoardOption)));
            gangBoard = v;
        } else if (name == QLatin1String("--lang")) {
            if (!value(v) || !(language = LanguageFromName(v)))
                return UsageError(QStringLiteral("--lang must be ja or en"));
        } else if (name == QLatin1String("--dump")) {
            if (!value(v) || v.isEmpty())
                return UsageError(QStringLiteral("--dump needs a file name"));
            dumpFile = v;
        } else if (name == QLatin1String("--base") && !erase) {
            bool ok = false;
            const qulonglong base = value(v) ? (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? v.mid(2).toULongLong(&ok, 16)
                                                                                                       : v.toULongLong(&ok, 10))
                                             : 0;
            if (!ok || base > 0xFFFFFFFFu)
                return UsageError(QStringLiteral("--base needs an address such as 0x400 or 1024"));
            binaryBase = static_cast<std::uint32_t>(base);
        } else if (arg.startsWith(QLatin1String("--"))) {
            QString error;
            switch (ParseSimOption(args, i, simOptions, &error)) {
            case TSimOptionResult::Taken:
                simOptionSeen = true;
                break;
            case TSimOptionResult::Invalid:
                return UsageError(error);
            case TSimOptionResult::NotSimOption:
                return UsageError(QStringLiteral("unknown option '%1'").arg(arg));
            }
        } else if (erase) {
            return UsageError(QStringLiteral("erase takes no FILE, '%1' is extra").arg(arg));
        } else if (file.isEmpty()) {
            file = arg;
        } else {
            return UsageError(QStringLiteral("only one FILE can be written, '%1' is extra").arg(arg));
        }
    }

    if (file.isEmpty() && !erase)
        return UsageError(QStringLiteral("no FILE to write"));
    if (!erase && !QFileInfo(file).isFile()) {
        Out(stderr, QStringLiteral("pelwin-cli: %1: no such file\n").arg(file));
        return kExitUsage;
    }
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
        return UsageError(QStringLiteral("erase takes one board; give one --port"));
    // Settled before the first log line; a gang's children are told it.
    QStringList languageWarnings;
    const TLanguage spoken = SetUpCliLanguage(*QCoreApplication::instance(), language, languageWarnings);
    for (const QString& warning : languageWarnings)
        Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(warning));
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
            simOptions.ModelRow = row;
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
    writer.Before = line.Before;
    writer.After = line.After;
    bool raised = false;
    try {
        if (erase)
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
    return done ? kExitDone : kExitFailed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pelwin-cli"));
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return UsageError(QStringLiteral("no command"));
    const QString& command = args.first();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        Out(stdout, Usage());
        return kExitDone;
    }
    if (command == QLatin1String("--version")) {
        Out(stdout, QStringLiteral("pelwin-cli %1\n").arg(QStringLiteral(PELWIN_VERSION)));
        return kExitDone;
    }
    if (command == QLatin1String("ports") && args.size() == 1)
        return ListPorts();
    if (command == QLatin1String("models") && args.size() == 1)
        return ListModels();
    if (command == QLatin1String("rates"))
        return ListRates(args.mid(1));
    if (command == QLatin1String("write"))
        return Write(args.mid(1));
    if (command == QLatin1String("erase"))
        return Write(args.mid(1), TCliCommand::Erase);
    return UsageError(QStringLiteral("unknown command '%1'").arg(command));
}
