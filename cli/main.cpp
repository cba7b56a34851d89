// pelwin-cli: the write of the window, from a terminal or a script.

#include "catalogue/H8Ctrl.h"
#include "cli/CliWriter.h"
#include "cli/LineControl.h"
#include "cli/Rates.h"
#include "common/SettingsFile.h"
#include "platform/ComPortMap.h"
#include "sim/SimBoard.h"
#include "sim/SimDump.h"
#include "sim/SimOptions.h"

#include <QCoreApplication>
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
               "  pelwin-cli write [--model 0|1|2|<display text>] [--port COM<n>|<device path>]\n"
               "                   [--speed <bit/s>] [--before SEQ] [--after SEQ] [--quiet|--json] FILE\n"
               "  pelwin-cli write --simulate [--dump FILE] [simulator options] [--model ...] [--speed ...] FILE\n"
               "  pelwin-cli ports        the COM port list: name and device\n"
               "  pelwin-cli models       the board models with their devices\n"
               "  pelwin-cli rates [--model M]  the bit rates the board's serial unit reaches\n"
               "  pelwin-cli --help | --version\n"
               "\n"
               "Writes the Motorola S-record FILE into the flash of the board's microcontroller.\n"
               "Options left out take the port and speed saved by the window (main.ini); the model\n"
               "defaults to row 0. Log lines go to standard output; on a terminal a progress bar\n"
               "goes to standard error.\n"
               "\n"
               "  --model M      board model row (0, 1, 2) or its display text\n"
               "  --port P       COM<n> from 'pelwin-cli ports', or a device path such as /dev/ttyUSB0\n"
               "  --speed B      bit rate of the write: %1,\n"
               "                 or any multiple of 100 from 9600 to 6553500 that the board reaches\n"
               "  --before SEQ   after the port opens, before bit-rate matching: drive the reset and\n"
               "                 mode lines, SEQ being dtr=0|1, rts=0|1 and wait=MS, comma-separated\n"
               "  --after SEQ    the same after a complete write, before the port closes (closing\n"
               "                 drops DTR and RTS)\n"
               "  --quiet        print the last log line only\n"
               "  --json         print each log line as a JSON object {\"time\", \"text\"}\n"
               "  --simulate     write to a simulated board of the chosen model, in this process\n"
               "  --dump FILE    with --simulate: write the simulated flash to FILE at the end\n"
               "                 (S-record for .mot/.s/.srec, else binary)\n"
               "\n"
               "Exit status: 0 when the write completed, 1 when it failed (the last line says why),\n"
               "2 for a usage error or a missing file.\n"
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

// A port named by its device: the name of an existing link to it, or a new link removed at exit.
class TPortRegistration {
public:
    ~TPortRegistration()
    {
        if (!name_.isEmpty())
            UnregisterComPort(name_, device_);
    }
    QString Register(const QString& device, QString* error)
    {
        const auto ports = ListComPorts();
        const bool existed = std::any_of(ports.begin(), ports.end(),
                                         [&](const TComPortEntry& e) { return e.Device == QFileInfo(device).absoluteFilePath(); });
        const QString name = RegisterComPort(device, error);
        if (!existed && !name.isEmpty()) {
            name_ = name;
            device_ = device;
        }
        return name;
    }

private:
    QString name_;
    QString device_;
};

int Write(const QStringList& args)
{
    std::optional<int> model;
    std::optional<QString> port;
    TLineOptions line;
    TCliOutput output = TCliOutput::Lines;
    bool simulate = false;
    QString dumpFile;
    QString file;
    TSimOptions simOptions;
    bool simOptionSeen = false;

    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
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
            port = v;
        } else if (QString lineError; ParseLineOption(args, i, line, &lineError) != TLineOptionResult::NotLineOption) {
            if (!lineError.isEmpty())
                return UsageError(lineError);
        } else if (arg == QLatin1String("--quiet")) {
            output = TCliOutput::Quiet;
        } else if (arg == QLatin1String("--json")) {
            output = TCliOutput::Json;
        } else if (arg == QLatin1String("--simulate")) {
            simulate = true;
        } else if (name == QLatin1String("--dump")) {
            if (!value(v) || v.isEmpty())
                return UsageError(QStringLiteral("--dump needs a file name"));
            dumpFile = v;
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
        } else if (file.isEmpty()) {
            file = arg;
        } else {
            return UsageError(QStringLiteral("only one FILE can be written, '%1' is extra").arg(arg));
        }
    }

    if (file.isEmpty())
        return UsageError(QStringLiteral("no FILE to write"));
    if (!QFileInfo(file).isFile()) {
        Out(stderr, QStringLiteral("pelwin-cli: %1: no such file\n").arg(file));
        return kExitUsage;
    }
    if (!simulate && (simOptionSeen || !dumpFile.isEmpty()))
        return UsageError(QStringLiteral("simulator options and --dump need --simulate"));
    if (simulate && port)
        return UsageError(QStringLiteral("--port and --simulate exclude each other"));

    auto state = std::make_unique<TWriteState>();
    state->CpuDb = std::make_unique<TCpuDb>();
    TSettingsValues saved;
    ReadSavedSettings(saved);
    state->ComPortName = saved.ComPortName;
    state->ComSpeedIndex = saved.ComSpeedIndex;
    ApplyLineSpeed(line, *state);
    state->TargetFileName = QFileInfo(file).absoluteFilePath();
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
            if (!QFileInfo::exists(*port)) {
                Out(stderr, QStringLiteral("pelwin-cli: %1: no such device\n").arg(*port));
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

    TCliWriter writer(*state, output);
    writer.Before = line.Before;
    writer.After = line.After;
    bool raised = false;
    try {
        writer.WriteRequest(row);
    } catch (const std::exception& e) {
        writer.LogAdd(QString::fromUtf8(e.what()));
        raised = true;
    }
    writer.Finish();

    if (board) {
        board->Stop();
        if (!dumpFile.isEmpty()) {
            QString error;
            const std::vector<std::uint8_t> flash = board->Flash();
            if (!WriteSimDump(dumpFile, flash, 0, &error))
                Out(stderr, QStringLiteral("pelwin-cli: %1\n").arg(error));
        }
    }
    const bool done = !raised && writer.LastLine().startsWith(QStringLiteral("書き込み完了("));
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
    return UsageError(QStringLiteral("unknown command '%1'").arg(command));
}
