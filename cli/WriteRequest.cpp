/*
 * Turns a parsed command line into a TWriteRequest, or into one English usage error. Options pass
 * one by one through a table of small functions that check a value alone and store it; only when
 * all are in do SettleMonitor and CrossCheck judge them together, because the options are applied
 * in the option table's order and not as typed. Along the way the options that a gang's child
 * processes need are collected in Given, from which ChildArguments later builds each child's
 * command line.
 */
#include "cli/WriteRequest.h"

#include "catalogue/H8Ctrl.h"
#include "catalogue/ModelMatch.h"
#include "catalogue/SerialRates.h"
#include "cli/LineControl.h"
#include "protocol/RateAdvice.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <map>

namespace {

// A number of decimal digits only, as the counter file holds them.
std::optional<std::uint64_t> DecimalNumber(const QString& text)
{
    // The digits are checked first because toULongLong by itself also accepts a sign or blanks
    // around the number. The empty text needs its own test, as all_of is true for it.
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // Digits alone can still overflow: 18446744073709551615 is taken, 18446744073709551616 gives
    // no value.
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
}


// What an option given with `value` does to the request; the usage error, empty when none.
using TApply = std::function<QString(TWriteRequest& request, const QString& value)>;

QString ApplyModel(TWriteRequest& request, const QString& value)
{
    // "auto" only where a board answers; plan and rates have their own --model.
    const int row = value == QLatin1String("auto") ? AutoModelRow : BoardModelRow(value);
    // BoardModelRow's -1 is the unknown name, so AutoModelRow has to be a different number, or
    // "auto" would be refused here.
    if (row == -1)
        return QStringLiteral("unknown model '%1'; see 'pelwin-cli models'").arg(value);
    request.Model = row;
    return {};
}

// Appends to the ports already there, so "--port COM3,COM4" and two separate --port options give
// the same list. Blanks around a name are dropped.
QString ApplyPorts(TWriteRequest& request, const QString& value)
{
    for (const QString& one : value.split(QLatin1Char(','))) {
        // split keeps empty parts, which is how "COM3,,COM4" and a trailing comma are noticed
        // instead of silently giving one board fewer.
        if (one.trimmed().isEmpty())
            return QStringLiteral("--port '%1' names no port between its commas").arg(value);
        request.Ports << one.trimmed();
    }
    return {};
}

// Hands an option of the serial line to ParseLineOption, which reads it from an argument list and
// writes to request.Line. The option's name is a parameter because a TApply is given only the
// value.
QString ApplyLineOption(const QString& name, TWriteRequest& request, const QString& value)
{
    // The monitor's --speed is the rate of the board's program, not of a write.
    if (request.Command == TCliCommandKind::Monitor && name == QLatin1String("--speed"))
        return {};
    // Put together again as one "--name=value" argument, so the list has a single entry and index
    // 0 is the one to read.
    const QStringList given{name + QLatin1Char('=') + value};
    int index = 0;
    QString error;
    return ParseLineOption(given, index, request.Line, &error) == TLineOptionResult::Taken ? QString() : error;
}

// The watch the options build up in whatever order they come; SettleMonitor decides whether
// there is one.
TMonitorSettings& WatchOf(TWriteRequest& request)
{
    // Created on first use and shared afterwards: with --expect applied before --monitor, the rate
    // joins the expression already stored instead of replacing it.
    return request.Monitor ? *request.Monitor : request.Monitor.emplace();
}

// Serves both --monitor and the monitor command's --speed; `option` is only there so that the
// error names the one the user typed.
QString ApplyMonitorRate(TWriteRequest& request, const QString& option, const QString& value)
{
    bool ok = false;
    const int rate = value.toInt(&ok);
    // The port decides which rates its adapter makes; this only keeps out what is no rate.
    if (!ok || rate < 50 || rate > 20000000)
        return QStringLiteral("%1 needs a bit rate in bit/s, such as 38400, not '%2'").arg(option, value);
    WatchOf(request).Rate = rate;
    return {};
}

QString ApplyExpect(TWriteRequest& request, const QString& value)
{
    const QRegularExpression expect(value);
    // An empty pattern is a valid expression that matches at once, so isValid would let it
    // through.
    if (value.isEmpty())
        return QStringLiteral("--expect needs an expression");
    if (!expect.isValid())
        return QStringLiteral("--expect '%1': %2 at offset %3").arg(value, expect.errorString()).arg(expect.patternErrorOffset());
    WatchOf(request).Expect = expect;
    return {};
}

// Every option of the commands on boards but the simulator's, with what it does. A new option
// is a row here and a row in the option table (cli/CommandLine.cpp).
const std::map<QString, TApply>& Appliers()
{
    // Built once, on the first call, and never changed after it. The short lambdas around
    // ApplyLineOption supply the option's name; the others check the value and return an empty
    // string for success, the reason for failure.
    static const std::map<QString, TApply> appliers{
        {QStringLiteral("--model"), ApplyModel},
        {QStringLiteral("--port"), ApplyPorts},
        {QStringLiteral("--speed"), [](TWriteRequest& r, const QString& v) { return ApplyLineOption(QStringLiteral("--speed"), r, v); }},
        {QStringLiteral("--max-speed"), [](TWriteRequest& r, const QString& v) { return ApplyLineOption(QStringLiteral("--max-speed"), r, v); }},
        {QStringLiteral("--before"), [](TWriteRequest& r, const QString& v) { return ApplyLineOption(QStringLiteral("--before"), r, v); }},
        {QStringLiteral("--after"), [](TWriteRequest& r, const QString& v) { return ApplyLineOption(QStringLiteral("--after"), r, v); }},
        {QStringLiteral("--wiring"), [](TWriteRequest& r, const QString& v) { return ApplyLineOption(QStringLiteral("--wiring"), r, v); }},
        {QStringLiteral("--retries"), [](TWriteRequest& r, const QString& v) { return ApplyLineOption(QStringLiteral("--retries"), r, v); }},
        {QStringLiteral("--verify"),
         [](TWriteRequest& r, const QString& v) {
             const auto mode = VerifyModeFromName(v);
             if (!mode)
                 return QStringLiteral("--verify must be none, sum or read");
             r.Verify = *mode;
             return QString();
         }},
        {QStringLiteral("--base"),
         [](TWriteRequest& r, const QString& v) {
             bool ok = false;
             // With 0x in front the rest is read as hex, otherwise the text is decimal even with
             // leading zeros: "0x400" and "1024" are the same address, "0400" is 400.
             const qulonglong value = v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? v.mid(2).toULongLong(&ok, 16)
                                                                                              : v.toULongLong(&ok, 10);
             // The limit is tested on the 64-bit value, before the cast below would cut it:
             // 0x100000000 would otherwise become address 0.
             if (!ok || value > 0xFFFFFFFFu)
                 return QStringLiteral("--base needs an address such as 0x400 or 1024");
             r.BinaryBase = static_cast<std::uint32_t>(value);
             return QString();
         }},
        {QStringLiteral("--outside"),
         [](TWriteRequest& r, const QString& v) {
             if (v != QLatin1String("skip"))
                 return QStringLiteral("--outside takes skip, not '%1'").arg(v);
             r.Outside = TOutsidePolicy::Skip;
             return QString();
         }},
        {QStringLiteral("--simulate"),
         [](TWriteRequest& r, const QString& v) {
             // Without a value the option only switches the simulator on and leaves
             // SimulatedBoards as it was; with one it also sets how many boards there are.
             r.Simulate = true;
             if (v.isEmpty())
                 return QString();
             bool ok = false;
             r.SimulatedBoards = v.toInt(&ok);
             if (!ok || r.SimulatedBoards < 1 || r.SimulatedBoards > 64)
                 return QStringLiteral("--simulate takes 1 to 64 boards, not '%1'").arg(v);
             return QString();
         }},
        {QStringLiteral("--fault-board"),
         [](TWriteRequest& r, const QString& v) {
             bool ok = false;
             r.FaultBoard = v.toInt(&ok);
             // Only the lower bound can be judged here, since --simulate may not have been applied
             // yet; CrossCheck compares the number with the count of boards.
             return ok && r.FaultBoard >= 1 ? QString() : QStringLiteral("--fault-board needs a board number from 1");
         }},
        {QStringLiteral("--log-dir"),
         [](TWriteRequest& r, const QString& v) {
             r.LogDir = v;
             return v.isEmpty() ? QStringLiteral("--log-dir needs a folder") : QString();
         }},
        {QStringLiteral("--dump"),
         [](TWriteRequest& r, const QString& v) {
             r.DumpFile = v;
             return v.isEmpty() ? QStringLiteral("--dump needs a file name") : QString();
         }},
        {QStringLiteral("--serial"),
         [](TWriteRequest& r, const QString& v) {
             // The parser's own reasons are the window's, in its language; usage errors are English.
             r.SerialPlacement = ParseSerialPlacement(v, nullptr);
             // An empty SerialPlacement is the failure, so the optional serves as both result and
             // error flag.
             return r.SerialPlacement ? QString()
                                      : QStringLiteral("--serial needs ADDR:FORMAT, ADDR in hex, FORMAT u16le, u16be, u32le, u32be, "
                                                       "dec:N (N 1 to 19) or hex:N (N 1 to 16); not '%1'")
                                            .arg(v);
         }},
        {QStringLiteral("--serial-file"),
         [](TWriteRequest& r, const QString& v) {
             r.SerialFile = v;
             return v.isEmpty() ? QStringLiteral("--serial-file needs the counter file's name") : QString();
         }},
        {QStringLiteral("--serial-value"),
         [](TWriteRequest& r, const QString& v) {
             // DecimalNumber keeps a sign, a hex prefix or an overflow out, and the empty optional
             // it then returns is what reports the error.
             r.SerialValue = DecimalNumber(v);
             return r.SerialValue ? QString() : QStringLiteral("--serial-value needs a decimal number, not '%1'").arg(v);
         }},
        {QStringLiteral("--serial-start"),
         [](TWriteRequest& r, const QString& v) {
             r.SerialStart = DecimalNumber(v);
             return r.SerialStart ? QString() : QStringLiteral("--serial-start needs a decimal number, not '%1'").arg(v);
         }},
        {QStringLiteral("--serial-series"),
         [](TWriteRequest& r, const QString& v) {
             // Trimmed before the test, so a name of blanks alone counts as none.
             r.SerialSeries = v.trimmed();
             return r.SerialSeries.isEmpty() ? QStringLiteral("--serial-series needs the series' name") : QString();
         }},
        {QStringLiteral("--db"),
         [](TWriteRequest& r, const QString& v) {
             QString why;
             r.Database = ParseDatabaseUrl(v, &why);
             // The reason itself is the result: the option counts as accepted exactly when
             // ParseDatabaseUrl left `why` empty.
             return why;
         }},
        {QStringLiteral("--operator"),
         [](TWriteRequest& r, const QString& v) {
             r.Operator = v.trimmed();
             return r.Operator.isEmpty() ? QStringLiteral("--operator needs a name") : QString();
         }},
        {QStringLiteral("--record"),
         [](TWriteRequest& r, const QString& v) {
             r.RecordFile = v;
             return v.isEmpty() ? QStringLiteral("--record needs a file name") : QString();
         }},
        {QStringLiteral("--lang"),
         [](TWriteRequest& r, const QString& v) {
             r.Language = LanguageFromName(v);
             return r.Language ? QString() : QStringLiteral("--lang must be ja or en");
         }},
        {QStringLiteral("--monitor"), [](TWriteRequest& r, const QString& v) { return ApplyMonitorRate(r, QStringLiteral("--monitor"), v); }},
        {QStringLiteral("--expect"), ApplyExpect},
        {QStringLiteral("--monitor-time"),
         [](TWriteRequest& r, const QString& v) {
             bool ok = false;
             const double seconds = v.toDouble(&ok);
             if (!ok || !(seconds > 0) || seconds > 1e6)
                 return QStringLiteral("--monitor-time needs seconds, such as 10 or 2.5, not '%1'").arg(v);
             WatchOf(r).Seconds = seconds;
             return QString();
         }},
        {QStringLiteral("--eol"),
         [](TWriteRequest& r, const QString& v) {
             static const std::map<QString, QByteArray> ends{
                 {QStringLiteral("crlf"), "\r\n"}, {QStringLiteral("cr"), "\r"}, {QStringLiteral("lf"), "\n"}};
             const auto end = ends.find(v);
             // The names are matched exactly, so "CRLF" in capitals is refused.
             if (end == ends.end())
                 return QStringLiteral("--eol must be cr, lf or crlf");
             r.Eol = end->second;
             return QString();
         }},
        {QStringLiteral("--repeat"),
         [](TWriteRequest& r, const QString& v) {
             // An empty value is the bare --repeat, which waits for Enter.
             if (!v.isEmpty() && v != QLatin1String("auto"))
                 return QStringLiteral("--repeat takes auto or nothing, not '%1'").arg(v);
             r.Repeat = v.isEmpty() ? TRepeat::OnEnter : TRepeat::Auto;
             return QString();
         }},
        {QString::fromLatin1(kGangBoardOption),
         [](TWriteRequest& r, const QString& v) {
             r.GangBoard = v;
             return QString();
         }},
        // The output is settled from the order of the two flags below.
        {QStringLiteral("--quiet"), [](TWriteRequest&, const QString&) { return QString(); }},
        {QStringLiteral("--json"), [](TWriteRequest&, const QString&) { return QString(); }},
    };
    return appliers;
}

// The options whose every use counts; of the others the last one does.
bool Accumulates(const TCliOption& option)
{
    return option.Simulator || option.Name == QLatin1String("--port");
}

// The options that are the parent's business in a gang: which boards, what it prints and logs,
// the language it settled. A child is told its own.
bool ParentOnly(const TCliOption& option)
{
    // An option missing from this list is passed on to each child through Given. A new option that
    // opens a shared output or chooses the boards therefore belongs here as well as in Appliers.
    static const QStringList names{QStringLiteral("--port"),    QStringLiteral("--simulate"), QStringLiteral("--fault-board"),
                                   QStringLiteral("--dump"),    QStringLiteral("--log-dir"),  QStringLiteral("--quiet"),
                                   QStringLiteral("--json"),    QStringLiteral("--lang"),     QStringLiteral("--record"),
                                   QString::fromLatin1(kGangBoardOption), QStringLiteral("--repeat")};
    return option.Simulator || names.contains(option.Name);
}

// The watch as the options left it: --expect and --monitor-time alone make none.
QString SettleMonitor(const TParsedCommandLine& command, TWriteRequest& request)
{
    const bool monitorOnly = request.Command == TCliCommandKind::Monitor;
    if (monitorOnly) {
        if (!command.Has(QStringLiteral("--speed")))
            return QStringLiteral("monitor needs --speed RATE, the bit rate of the board's program");
        // ApplyLineOption let the monitor's --speed pass unread, so this is where its value is
        // checked and the watch is created.
        if (const QString error = ApplyMonitorRate(request, QStringLiteral("--speed"), command.Last(QStringLiteral("--speed")));
            !error.isEmpty())
            return error;
    } else if (!command.Has(QStringLiteral("--monitor"))) {
        if (command.Has(QStringLiteral("--expect")) || command.Has(QStringLiteral("--monitor-time")))
            return QStringLiteral("--expect and --monitor-time need --monitor RATE");
        request.Monitor.reset();
        return {};
    }
    // Waiting for an expression has to end at some time, so --expect without --monitor-time gets
    // the default. A watch with neither keeps Seconds empty.
    if (!request.Monitor->Seconds && request.Monitor->Expect)
        request.Monitor->Seconds = kDefaultExpectSeconds;
    return {};
}

// The wirings that can reset a board, for the errors that need one.
QString ResettingWirings()
{
    return QStringList{WiringName(TWiring::DtrReset), WiringName(TWiring::RtsReset)}.join(QLatin1Char('|'));
}

// The errors that only the options taken together show.
QString CrossCheck(const TParsedCommandLine& command, const TWriteRequest& request)
{
    // The first rule broken is the one reported, so the order matters: later checks may rely on
    // earlier ones having passed, as the serial ones do on there being a placement.
    const QString name = request.CommandName();
    if (!request.TakesFile() && !command.Positionals.isEmpty())
        return QStringLiteral("%1 takes no FILE, '%2' is extra").arg(name, command.Positionals.first());
    if (request.Command == TCliCommandKind::Reset && AfterSequence(request.Line).empty())
        return QStringLiteral("reset needs a way to start the board's program: --wiring %1 or --after SEQ").arg(ResettingWirings());
    // File is the path of the first FILE, so it is empty when none was given.
    if (request.TakesFile() && request.File.isEmpty())
        return QStringLiteral("no FILE to write");
    if (request.Files.size() > 1 && request.BinaryBase)
        return QStringLiteral("--base is for a single FILE; give each raw binary its start as FILE@ADDR");
    // Counts how many of the three sources were named; exactly one must go with --serial. For
    // example --serial-file together with --serial-value makes 2 and is refused below, while
    // --serial alone makes 0.
    const int serialSources = (!request.SerialFile.isEmpty() ? 1 : 0) + (request.SerialValue ? 1 : 0) + (!request.SerialSeries.isEmpty() ? 1 : 0);
    if (!request.SerialPlacement && (serialSources > 0 || request.SerialStart))
        return QStringLiteral("--serial-file, --serial-series, --serial-value and --serial-start need --serial ADDR:FORMAT");
    if (request.SerialPlacement && serialSources == 0)
        return QStringLiteral("--serial needs where the numbers come from: --serial-file PATH, --serial-series NAME or --serial-value N");
    if (serialSources > 1)
        return QStringLiteral("--serial-file, --serial-series and --serial-value exclude each other");
    if (!request.SerialSeries.isEmpty() && !request.Database)
        return QStringLiteral("--serial-series takes its numbers from --db, which is not given");
    // A start number only means something for a counter that is kept, in a file or a series;
    // beside --serial-value it has nothing to create.
    if (request.SerialStart && request.SerialFile.isEmpty() && request.SerialSeries.isEmpty())
        return QStringLiteral("--serial-start creates a missing --serial-file or --serial-series, which is not given");
    // The same number would otherwise go into every board of the gang.
    if (request.SerialValue && request.Boards() > 1)
        return QStringLiteral("--serial-value is one board's number; give several boards --serial-file");
    if (request.Line.Retries > 0 && BeforeSequence(request.Line).empty())
        return QStringLiteral("--retries needs a way to reset the board: --wiring %1 or --before SEQ").arg(ResettingWirings());
    if (request.Line.MaxSpeed > 0 && !request.Line.Fastest)
        return QStringLiteral("--max-speed is the ceiling of --speed fastest, which is not given");
    if (request.Line.Fastest) {
        // The models the board may turn out to be: the one given, or with auto any of them.
        const auto limit = static_cast<std::uint32_t>(request.Line.MaxSpeed > 0 ? request.Line.MaxSpeed : kFastestListedRate);
        const bool known = request.Model && *request.Model != AutoModelRow;
        bool any = false;
        for (std::size_t row = 0; row < BoardModels().size(); ++row) {
            // The order of the || matters: *request.Model is read only when `known` is true, as
            // the optional may be empty. A result of 0 from FastestExactRate means that this model
            // has no exact rate up to the limit; one model that has one is enough.
            if ((!known || static_cast<int>(row) == *request.Model) && FastestExactRate(BoardPeripheralClock(BoardModels()[row]), limit) > 0)
                any = true;
        }
        if (!any)
            return QStringLiteral("--max-speed %1 leaves no exact rate for %2; 'pelwin-cli rates' lists them")
                .arg(limit)
                .arg(known ? QStringLiteral("the model") : QStringLiteral("any model"));
    }
    if (!request.Simulate && (request.SimOptionGiven || !request.DumpFile.isEmpty()))
        return QStringLiteral("simulator options and --dump need --simulate");
    if (request.Simulate && !request.Ports.isEmpty())
        return QStringLiteral("--port and --simulate exclude each other");
    if (request.FaultBoard > 0 && request.SimulatedBoards == 0)
        return QStringLiteral("--fault-board needs --simulate N");
    // For example board 5 of --simulate 4. A missing count was already answered by the check
    // before, with a message that fits it better.
    if (request.FaultBoard > request.SimulatedBoards)
        return QStringLiteral("--fault-board %1: there are only %2 simulated boards").arg(request.FaultBoard).arg(request.SimulatedBoards);
    // A simulated board is new at every pass at once: nothing would ever be waited for.
    if (request.Repeat == TRepeat::Auto && request.Simulate)
        return QStringLiteral("--repeat auto waits for the next board to be put in, which a simulated board never is; "
                              "use --repeat");
    if (request.Boards() > 1 && !request.DumpFile.isEmpty())
        return QStringLiteral("--dump takes one simulated board");
    // Only the commands that take a FILE can run as a gang; erase, reset and monitor work on a
    // single board.
    if (request.Boards() > 1 && !request.TakesFile())
        return QStringLiteral("%1 takes one board; give one --port").arg(name);
    return {};
}

// For a --speed the frame cannot carry: the rates next to it that the board takes, for the
// model given (row 0 when none is, every model's clock being the same with auto).
QString NearestRatesHint(const TParsedCommandLine& command, const QString& value)
{
    bool number = false;
    const double asked = value.toDouble(&number);
    // Words such as "fastest" have no neighbours, so the error stays without a hint.
    if (!number)
        return {};
    int row = 0;
    if (command.Has(QStringLiteral("--model"))) {
        // A name that is unknown gives a negative row and falls back to row 0, which keeps the
        // index below in range; the hint then names that model.
        const int given = BoardModelRow(command.Last(QStringLiteral("--model")));
        row = given >= 0 ? given : 0;
    }
    const double clock = BoardPeripheralClock(BoardModels().at(static_cast<std::size_t>(row)));
    std::uint32_t below = 0;
    std::uint32_t above = 0;
    // The rates must come in ascending order: `below` is overwritten until the last one not above
    // `asked`, `above` keeps the first one beyond it. Were 9600, 19200 and 38400 taken, 30000
    // would give 19200 and 38400.
    for (const TReachableRate& r : ReachableRates(clock, kBootRateLimitPct, 9600, kFastestListedRate)) {
        if (!BootProgramTakesRate(clock, r.Rate))
            continue;
        if (r.Rate <= asked)
            below = r.Rate;
        else if (above == 0)
            above = r.Rate;
    }
    QStringList nearest;
    for (const std::uint32_t rate : {below, above}) {
        // 0 stands for no neighbour on that side, as when `asked` lies under the lowest rate; then
        // only the other one is named.
        if (rate > 0)
            nearest << QString::number(rate);
    }
    return nearest.isEmpty() ? QString()
                             : QStringLiteral("; the nearest that %1 takes: %2")
                                   .arg(QString::fromUtf16(BoardModels().at(static_cast<std::size_t>(row)).DisplayText),
                                        nearest.join(QStringLiteral(", ")));
}

} // namespace

QString TWriteRequest::CommandName() const
{
    // The word appears in error messages and is also the command on a child's command line, so it
    // has to be one that the command line's parser knows.
    switch (Command) {
    case TCliCommandKind::Erase: return QStringLiteral("erase");
    case TCliCommandKind::Reset: return QStringLiteral("reset");
    case TCliCommandKind::Monitor: return QStringLiteral("monitor");
    default: return QStringLiteral("write");
    }
}

// Fills `request` from scratch and returns true, or stops at the first error with its text in
// `error`. After a failure `request` holds whatever had been applied by then and must not be run.
bool ParseWriteRequest(const TParsedCommandLine& command, TWriteRequest& request, QString& error)
{
    request = TWriteRequest{};
    request.Command = command.Command;
    const unsigned bit = CommandBit(command.Command);
    const auto fail = [&error](const QString& why) {
        error = why;
        return false;
    };
    for (const TCliOption& option : CliOptions()) {
        // Goes through the option table rather than the typed words, so options are applied in the
        // table's order, and those that do not belong to this command are passed over.
        if ((option.Commands & bit) == 0 || !command.Has(option.Name))
            continue;
        // Of a repeated option that does not accumulate only the last value is looked at; an
        // earlier, wrong one raises no error.
        const QStringList values = Accumulates(option) ? command.All(option.Name) : QStringList{command.Last(option.Name)};
        for (const QString& value : values) {
            QString why;
            if (option.Simulator) {
                // Simulator options have a parser of their own, which wants the argument as typed:
                // the bare name for a flag, "--name=value" otherwise.
                const QStringList given{option.Value.isEmpty() ? option.Name : option.Name + QLatin1Char('=') + value};
                int index = 0;
                // A refusal without a reason would look like success further down, where only
                // `why` is tested, so it is given a text here.
                if (ParseSimOption(given, index, request.Sim, &why) != TSimOptionResult::Taken && why.isEmpty())
                    why = QStringLiteral("unknown option '%1'").arg(option.Name);
                else
                    request.SimOptionGiven = true;
            } else {
                why = ApplyWriteOption(option.Name, request, value);
                if (!why.isEmpty() && option.Name == QLatin1String("--speed") && request.Command != TCliCommandKind::Monitor)
                    why += NearestRatesHint(command, value);
            }
            if (!why.isEmpty())
                return fail(why);
            // A database's password stays off the children's command lines, where any user of the
            // machine could read it; they find it in PGPASSWORD.
            const QString given = option.Name == QLatin1String("--db") && request.Database ? request.Database->WithoutPassword() : value;
            // Always in the one-word form with "=", so that a value starting with a dash cannot be
            // read as another option by the child.
            if (!ParentOnly(option))
                request.Given << (option.Value.isEmpty() ? option.Name : option.Name + QLatin1Char('=') + given);
        }
    }
    // Of --quiet and --json the later one counts.
    const auto lastUse = [&command](const char* name) {
        const auto found = command.LastUse.find(QString::fromLatin1(name));
        // 0 stands for never used, so real uses have to be numbered from 1. With --json at 2 and
        // --quiet at 5 the output is Quiet; with neither, both comparisons fail and the default
        // stays.
        return found == command.LastUse.end() ? 0 : found->second;
    };
    if (lastUse("--quiet") > lastUse("--json"))
        request.Output = TCliOutput::Quiet;
    else if (lastUse("--json") > 0)
        request.Output = TCliOutput::Json;
    // For the other commands the words are left alone here; CrossCheck reports them as extra.
    if (request.TakesFile()) {
        for (const QString& word : command.Positionals) {
            QString why;
            const std::optional<TProgramFile> file = ParseProgramFile(word, &why);
            if (!file)
                return fail(why);
            request.Files.push_back(*file);
        }
        if (!request.Files.empty())
            request.File = request.Files.front().Path;
    }
    // Both checks need the finished request, so they come after the options and files.
    if (const QString why = SettleMonitor(command, request); !why.isEmpty())
        return fail(why);
    if (const QString why = CrossCheck(command, request); !why.isEmpty())
        return fail(why);
    return true;
}

// Looks the option up in Appliers and runs its function. A name without a row there changes
// nothing and returns no error, just like a success.
QString ApplyWriteOption(const QString& name, TWriteRequest& request, const QString& value)
{
    const auto apply = Appliers().find(name);
    return apply == Appliers().end() ? QString() : apply->second(request, value);
}

// Gathers the serial options for the code that writes the numbers; without --serial there are
// none. CounterFile, Value and Series are copied as they are, and after a successful
// ParseWriteRequest exactly one of them is set.
std::optional<TSerialSettings> TWriteRequest::Serial() const
{
    if (!SerialPlacement)
        return std::nullopt;
    TSerialSettings serial;
    serial.Placement = *SerialPlacement;
    serial.CounterFile = SerialFile;
    serial.Value = SerialValue;
    serial.Series = SerialSeries;
    serial.Start = SerialStart;
    return serial;
}

// Builds one child's command line: the command, the child's own `board` options, --json, then the
// options shared by the gang. ParentOnly kept the choice of board out of Given, so `board` has to
// bring it.
QStringList ChildArguments(const TWriteRequest& request, const QStringList& board, const QStringList& files)
{
    QStringList args{request.CommandName()};
    args << board << QStringLiteral("--json") << request.Given;
    // Passed separately because ParentOnly holds --lang back from Given: the child gets the
    // language stored in the request.
    if (request.Language)
        args << QStringLiteral("--lang=") + LanguageName(*request.Language);
    // The "--" ends the options, so a file name that starts with a dash is still taken as a file.
    if (request.TakesFile())
        args << QStringLiteral("--") << files;
    return args;
}
