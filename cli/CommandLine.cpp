/*
 * Turns the program's arguments into a TParsedCommandLine and builds the usage text, both from the
 * same two tables: the commands, and the options with a bit mask of the commands that take them. A
 * parse picks the command from the first word, joins option values to their options, lets CLI11
 * split the line, and then sorts the outcome into values, order of use and positional words.
 * Problems come back as text in Error; nothing is printed here. The simulator's options are read
 * out of its own help text and appended when the option table is first used.
 */
#include "cli/CommandLine.h"

#include "cli/Console.h"
#include "protocol/EngineView.h"
#include "protocol/RateAdvice.h"
#include "sim/SimOptions.h"

#include <CLI/CLI.hpp>

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <memory>

namespace {

// Each command has its bit, so a row can name several commands with | and a lookup tests (Commands
// & bit) != 0. Two rows may share a name as long as their masks do not overlap: --serial means one
// thing to write and plan and another to records.
constexpr unsigned kWrite = CommandBit(TCliCommandKind::Write);
constexpr unsigned kErase = CommandBit(TCliCommandKind::Erase);
constexpr unsigned kPlan = CommandBit(TCliCommandKind::Plan);
constexpr unsigned kRates = CommandBit(TCliCommandKind::Rates);
constexpr unsigned kReset = CommandBit(TCliCommandKind::Reset);
constexpr unsigned kMonitor = CommandBit(TCliCommandKind::Monitor);
constexpr unsigned kRecords = CommandBit(TCliCommandKind::Records);
constexpr unsigned kBoard = kWrite | kErase;
// The options of every command that opens a board's port.
constexpr unsigned kPort = kBoard | kReset;
// Those of the commands that open a port the user names, the monitor's included.
constexpr unsigned kOpen = kPort | kMonitor;
// The commands that watch the board's program.
constexpr unsigned kWatch = kWrite | kMonitor;

// A value in brackets may be left out: "[N]" a number, "[word]" that one word.
bool ValueOptional(const QString& value) { return value.startsWith(QLatin1Char('[')); }

// The strings are literals and live as long as the program. A File of nullptr means that no
// positional is registered with the parser and that the synopsis ends after the options.
struct TCommandRow {
    TCliCommandKind Kind;
    const char* Name;
    const char* File;  // the positional word, or nullptr
    const char* Help;
};

// Kept in the order the usage text prints them. The array size has to follow the rows: one row too
// many does not compile, while one too few compiles and leaves a last row with null strings. A
// line break inside a Help text carries its own eight blanks, because UsageText indents only the
// first line.
const std::array<TCommandRow, 9>& Commands()
{
    static const std::array<TCommandRow, 9> commands{{
        {TCliCommandKind::Write, "write", "FILE...", "write FILE (several merged into one image) into the board's flash, then check it"},
        {TCliCommandKind::Erase, "erase", nullptr, "erase the user flash through the boot program and check it blank"},
        {TCliCommandKind::Reset, "reset", nullptr,
         "start the program in the board's flash: run the after-sequence (--wiring or --after) only"},
        {TCliCommandKind::Monitor, "monitor", nullptr,
         "show what the board's program sends at --speed, after the after-sequence if one is given;\n"
         "        lines typed on standard input are sent to the board"},
        {TCliCommandKind::Plan, "plan", "FILE...",
         "load FILE as a write does and show where it lands in the model's flash; no port is opened"},
        {TCliCommandKind::Ports, "ports", nullptr, "the COM port list: name and device (or URL)"},
        {TCliCommandKind::Models, "models", nullptr, "the board models with their devices"},
        {TCliCommandKind::Rates, "rates", nullptr, "the bit rates the board's serial unit reaches"},
        {TCliCommandKind::Records, "records", nullptr,
         "list the boards' records in --db, oldest first: a table, or one result object per record\n"
         "        with --json"},
    }};
    return commands;
}

// The simulator's options, as its own help lists them: "  --name VALUE   help", the value a
// word in capitals (N, ADDR:CODE) where the option takes one.
std::vector<TCliOption> SimulatorOptions()
{
    // The captures are the option, its value word and its help. "  --name ADDR:CODE   text" fills
    // all three; "  --name   TEXT" has no value, since a value follows after exactly one blank and
    // consists of capitals and colons. An empty value makes the option a flag for the parser.
    static const QRegularExpression line(QStringLiteral("^\\s*(--[a-z0-9-]+)(?: ([A-Z][A-Z:]*))?\\s+(.*)$"));
    std::vector<TCliOption> options;
    for (const QString& text : SimOptionsHelp().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        TCliOption option;
        option.Commands = kPort;
        option.Name = match.captured(1);
        option.Value = match.captured(2);
        option.Help = match.captured(3).trimmed();
        option.Simulator = true;
        // The command's own --model stands for the simulator's too.
        if (option.Name.startsWith(QLatin1String("--")) && option.Name != QLatin1String("--model"))
            options.push_back(option);
    }
    return options;
}

// One table feeds JoinValues, the CLI11 set-up and the usage text, so a new option is one new row
// here. Its value column decides how it parses: nullptr is a flag, a plain word a required value,
// a word in brackets a value that may be missing. Row order is the order of the printed list, and
// a row without help is parsed but not printed.
std::vector<TCliOption> MakeOptions()
{
    const auto row = [](unsigned commands, const char* name, const char* value, const QString& help) {
        return TCliOption{commands, QString::fromLatin1(name), QString::fromLatin1(value), help, false};
    };
    std::vector<TCliOption> options{
        row(kPort | kPlan | kRates, "--model", "M",
            QStringLiteral("board model row (0, 1, 2) or its display text; default row 0;\n"
                           "write, erase: auto lets the board's answers choose it, each board's\n"
                           "own with several (a simulated board is row 0 unless --device names\n"
                           "another)")),
        row(kOpen, "--port", "P", PortOptionHelp()),
        row(kBoard | kMonitor | kPlan, "--speed", "B",
            QStringLiteral("bit rate of the write: %1,\nor any multiple of 100 from 9600 to 6553500 that the board takes,\n"
                           "or fastest: the fastest rate the model's clock makes exactly, up to\n--max-speed;\n"
                           "plan: the rate whose error at the model's clock it shows;\n"
                           "monitor: the bit rate of the board's program (8N1), which it needs")
                .arg(SpeedListItems().join(QStringLiteral(", ")))),
        row(kBoard, "--max-speed", "B",
            QStringLiteral("the highest rate --speed fastest may pick (default %1)").arg(kFastestListedRate)),
        row(kWrite | kPlan, "--base", "ADDR",
            QStringLiteral("where a raw binary FILE starts (0x... or decimal; default 0); with\n"
                           "several files each binary gives its own as FILE@ADDR (hex)")),
        row(kWrite | kPlan, "--outside", "skip",
            QStringLiteral("write what lies inside the model's flash and leave out the files' bytes\n"
                           "outside it; without it a file with bytes outside is refused before\n"
                           "any port opens")),
        row(kWrite | kPlan, "--serial", "ADDR:FORMAT",
            QStringLiteral("put a serial number into each board at ADDR (hex) as FORMAT: u16le,\n"
                           "u16be, u32le, u32be, dec:N (N ASCII digits, zero-padded) or hex:N (N\n"
                           "upper-case hex digits); the files must leave those bytes H'FF")),
        row(kWrite, "--serial-file", "PATH",
            QStringLiteral("where the numbers come from: a file holding the next one as decimal\n"
                           "text, taken under a lock, so that no two boards or processes ever get\n"
                           "the same number; a number taken is never given again")),
        row(kWrite, "--serial-series", "NAME",
            QStringLiteral("or take the numbers from the series NAME of --db, in one transaction\n"
                           "with the board's record, so that stations sharing the database never\n"
                           "get the same number")),
        row(kWrite, "--serial-start", "N", QStringLiteral("create a missing --serial-file or --serial-series, starting at N")),
        row(kWrite, "--serial-value", "N", QStringLiteral("the serial number of a single board, instead of --serial-file")),
        row(kWrite, "--operator", "NAME", QStringLiteral("who writes, for the record (default: the login name)")),
        row(kWrite, "--record", "FILE",
            QStringLiteral("append each board's result object (below) to FILE as one JSON line,\n"
                           "under a lock, so that several processes can share one file")),
        row(kWrite | kRecords, "--db", "URL",
            QStringLiteral("the line's database: sqlite:PATH (a file on this machine, made on\n"
                           "first use) or postgresql://[user[:password]@]host[:port]/dbname (the\n"
                           "password may come from PGPASSWORD or ~/.pgpass instead); write: each\n"
                           "board's record goes there, started before the board is touched and\n"
                           "finished with its result; an outcome that cannot reach it is kept in\n"
                           "a spool file and sent by the next run")),
        row(kRecords, "--serial", "N", QStringLiteral("only the records of serial number N")),
        row(kRecords, "--since", "TIME",
            QStringLiteral("only boards started at or after TIME (ISO 8601: 2026-12-17 or\n"
                           "2026-12-17T08:00, local time unless it gives its offset)")),
        row(kRecords, "--failed", nullptr, QStringLiteral("only boards that did not complete (or whose outcome never came)")),
        row(kWrite, "--verify", "V",
            QStringLiteral("after the write, check the board: none, sum (the default: the\n"
                           "board's total of its user flash) or read (read back and compare)")),
        row(kBoard, "--before", "SEQ",
            QStringLiteral("after the port opens, before bit-rate matching: drive the reset and\n"
                           "mode lines, SEQ being dtr=0|1, rts=0|1 and wait=MS, comma-separated")),
        row(kOpen, "--after", "SEQ",
            QStringLiteral("the same after a complete write, before the port closes (closing\ndrops DTR and RTS)")),
        row(kOpen, "--wiring", "W",
            QStringLiteral("how the board's reset and boot-mode pins hang on the lines: dtr-reset\n"
                           "(DTR holds reset, RTS selects boot mode), rts-reset (the other way\n"
                           "round) or none (the default); gives --before and --after, either of\n"
                           "which, given too, replaces its half")),
        row(kBoard, "--retries", "N",
            QStringLiteral("write a board that failed in a way a fresh start can cure (no answer,\n"
                           "a garbled one, a page still damaged after 3 resends) again, after a\n"
                           "reset through the wiring, up to N more times (default 0); after the\n"
                           "switch to the new rate each retry runs a rate lower")),
        row(kWrite, "--monitor", "RATE",
            QStringLiteral("after a complete write, its check and the after-sequence, keep the port,\n"
                           "switch it to RATE (8N1, the lines untouched) and show what the board's\n"
                           "program sends, each line with its time; bytes that are not text show\n"
                           "as \\xNN, a backslash as \\\\")),
        row(kWatch, "--expect", "REGEX",
            QStringLiteral("end the watch as soon as a received line matches REGEX (exit 0); when\n"
                           "the time runs out first, the run fails (exit 1); the line is matched as\n"
                           "received, before \\xNN and \\\\ escape it")),
        row(kWatch, "--monitor-time", "S",
            QStringLiteral("watch for S seconds (default 10 with --expect; without either, until\nCtrl+C)")),
        row(kMonitor, "--eol", "E", QStringLiteral("the end sent after each line typed on standard input: cr, lf or\ncrlf (the default)")),
        row(kOpen, "--quiet", nullptr, QStringLiteral("print the last log line only")),
        row(kOpen | kPlan | kRecords, "--json", nullptr,
            QStringLiteral("write, erase: print each log line as a JSON object {\"port\", \"time\", \"text\"},\n"
                           "each line the board's program sends as {\"port\", \"time\", \"received\"},\n"
                           "then one result object per board (below); plan: print the plan as one\n"
                           "JSON object (below); records: one result object per record, with its\n"
                           "\"id\" and \"result\" \"started\" for a board whose outcome never came")),
        row(kOpen, "--log-dir", "DIR", QStringLiteral("write each board's whole log to DIR/<port>-<yyyyMMdd-HHmmss>.log")),
        row(kOpen | kPlan | kRecords, "--lang", "L",
            QStringLiteral("the language of the log lines: ja (Japanese) or en (English); without\n"
                           "it PELWIN_LANG=ja|en decides, else the locale (LANGUAGE, LC_ALL,\n"
                           "LC_MESSAGES, LANG): Japanese for ja, C, POSIX or none, else English")),
        row(kPort, "--simulate", "[N]",
            QStringLiteral("write to N (default 1) simulated boards of the chosen model, in this\n"
                           "process; the simulator options apply to every board")),
        row(kWrite, "--repeat", "[auto]",
            QStringLiteral("the station loop: write a board (or all boards of a gang), print its\n"
                           "result and the counts, then wait for the next one: Enter on the\n"
                           "terminal writes it, q or the end of input quits; with auto, the\n"
                           "next board is noticed by itself (the port gone and back, or a\n"
                           "board in boot mode answering on a line that stays); Ctrl+C prints\n"
                           "the totals")),
        row(kBoard, "--fault-board", "K", QStringLiteral("with --simulate N: the simulator's faults apply to board K only")),
        row(kBoard, "--dump", "FILE",
            QStringLiteral("with --simulate: write the simulated flash to FILE at the end\n"
                           "(S-record for .mot/.s/.srec, else binary)")),
        // How a gang's parent names each child's board; not for users.
        row(kBoard, "--gang-board", "PORT", QString()),
    };
    // The returned vector is a temporary that lives until the loop ends, so its rows can be moved
    // out.
    for (TCliOption& option : SimulatorOptions())
        options.push_back(std::move(option));
    return options;
}

// Matches the whole name with its dashes, and only among the options of the given command. The
// first match wins, which is why rows with the same name need separate masks. The pointer goes
// into the table that CliOptions keeps for the life of the program, so callers may hold on to it.
const TCliOption* FindOption(unsigned command, const QString& name)
{
    for (const TCliOption& option : CliOptions()) {
        if ((option.Commands & command) != 0 && option.Name == name)
            return &option;
    }
    return nullptr;
}

bool AllDigits(const QString& word)
{
    // An empty word is refused explicitly, because all_of is true for an empty range. "-3" and
    // "3x" fail as well and stay words of their own.
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
}

// Whether `next` is the value of an option whose value may be left out: a number for "[N]",
// the word itself for "[word]". Anything else is left for the next option or FILE.
bool TakesOptionalWord(const QString& value, const QString& next)
{
    // For "[auto]" the size is 6, so mid(1, 4) yields "auto". After --simulate the word 3 is taken
    // as the count, while app.mot is left to be FILE.
    return value == QLatin1String("[N]") ? AllDigits(next) : next == value.mid(1, value.size() - 2);
}

// Every value goes to the parser joined to its option ("--speed=230400"), as the user may
// write it anyway: then no value can be mistaken for an option or for FILE, whatever it
// starts with. A value that may be left out joins only when it is one (a board count for
// --simulate, the word auto for --repeat).
bool JoinValues(unsigned command, const QStringList& words, std::vector<std::string>& joined, QString& error)
{
    for (int i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word == QLatin1String("--")) {
            // Words from "--" on are copied as they stand, the "--" included, so a FILE named
            // --speed placed after it is not joined with its neighbour.
            for (; i < words.size(); ++i)
                joined.push_back(words[i].toStdString());
            break;
        }
        // Only the first '=' separates: "--before=dtr=1" has the name "--before" and the value
        // "dtr=1".
        const qsizetype eq = word.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? word : word.left(eq);
        // A name that the command does not have gives nullptr and goes through unchanged, so that
        // ParseCommandLine can report it as unknown.
        const TCliOption* option = word.startsWith(QLatin1String("--")) ? FindOption(command, name) : nullptr;
        if (option != nullptr && !option->Value.isEmpty()) {
            const bool optional = ValueOptional(option->Value);
            // "--speed=" ends in its '=' and is refused here, while "--simulate=" is let through
            // because its number may be missing.
            if (eq >= 0 && eq == word.size() - 1 && !optional) {
                error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            // A required value takes the next word whatever it looks like: "--base --json" becomes
            // "--base=--json". An optional one takes it only if TakesOptionalWord agrees. When no
            // word follows, the bare option goes on to the parser, whose ArgumentMismatch then
            // leads to the same "needs a value" message.
            if (eq < 0 && i + 1 < words.size() && (!optional || TakesOptionalWord(option->Value, words[i + 1]))) {
                joined.push_back((word + QLatin1Char('=') + words[++i]).toStdString());
                continue;
            }
        }
        joined.push_back(word.toStdString());
    }
    return true;
}

} // namespace

// Built on the first call and unchanged afterwards. UsageText and the callers of FindOption hold
// pointers into this vector, so it must not grow or be rebuilt later.
const std::vector<TCliOption>& CliOptions()
{
    static const std::vector<TCliOption> options = MakeOptions();
    return options;
}

// When an option is repeated its last value counts: "--speed 9600 --speed 19200" gives 19200. The
// fallback stands in only for an option that was not given; one given without its optional value
// is present as an empty string, and that empty string is returned.
QString TParsedCommandLine::Last(const QString& name, const QString& fallback) const
{
    const auto found = Values.find(name);
    return found == Values.end() || found->second.isEmpty() ? fallback : found->second.last();
}

QStringList TParsedCommandLine::All(const QString& name) const
{
    const auto found = Values.find(name);
    return found == Values.end() ? QStringList() : found->second;
}

// The caller has to look at Error first: on a failure the result comes back early, with whatever
// had been filled in by then. Command is set before the options are read, so an option error still
// comes with the command it belongs to.
TParsedCommandLine ParseCommandLine(const QStringList& args)
{
    TParsedCommandLine parsed;
    if (args.isEmpty()) {
        parsed.Error = QStringLiteral("no command");
        return parsed;
    }
    const QString& first = args.first();
    // The plain word "help" counts only in first place; after a command it is an ordinary word,
    // and just --help and -h are looked for.
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
        parsed.Command = TCliCommandKind::Help;
        return parsed;
    }
    if (first == QLatin1String("--version")) {
        parsed.Command = TCliCommandKind::Version;
        return parsed;
    }
    const auto command = std::find_if(Commands().begin(), Commands().end(),
                                      [&](const TCommandRow& row) { return first == QLatin1String(row.Name); });
    if (command == Commands().end()) {
        parsed.Error = QStringLiteral("unknown command '%1'").arg(first);
        return parsed;
    }
    const QStringList words = args.mid(1);
    // Help is searched for only before "--", so a file that is really named --help can still be
    // given after it. Among the options it wins even over a mistake elsewhere on the line, because
    // it is checked before they are parsed.
    const qsizetype endOfOptions = words.indexOf(QStringLiteral("--"));
    const QStringList optionWords = endOfOptions < 0 ? words : words.mid(0, endOfOptions);
    if (optionWords.contains(QStringLiteral("--help")) || optionWords.contains(QStringLiteral("-h"))) {
        parsed.Command = TCliCommandKind::Help;
        return parsed;
    }
    parsed.Command = command->Kind;
    // Selects this command's rows of the table; an option of another command is not registered and
    // comes back among the extra words.
    const unsigned bit = CommandBit(command->Kind);

    std::vector<std::string> joined;
    if (!JoinValues(bit, words, joined, parsed.Error))
        return parsed;

    CLI::App app{command->Help, command->Name};
    // Called without a name, this takes away CLI11's built-in help option; help has been dealt
    // with above.
    app.set_help_flag();
    // Unknown options and extra words come back to be named in the command's own terms.
    app.allow_extras();
    // CLI11 hands back option pointers, and this map leads from them to the table's names. The
    // options belong to app, so the map is good only while app exists.
    std::map<const CLI::Option*, QString> names;
    for (const TCliOption& option : CliOptions()) {
        if ((option.Commands & bit) == 0)
            continue;
        CLI::Option* added = nullptr;
        // An option whose value may be missing is registered as a flag, because a CLI11 flag
        // accepts a joined "--simulate=3" but does not reach for the next word. The others keep
        // each occurrence through TakeAll and take one value at a time, so a following FILE is not
        // swallowed as a second value.
        if (option.Value.isEmpty() || ValueOptional(option.Value))
            added = app.add_flag(option.Name.toStdString());
        else
            added = app.add_option(option.Name.toStdString())
                        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                        ->allow_extra_args(false);
        names[added] = option.Name;
    }
    // The positional takes a single word even where several files are allowed; further ones arrive
    // among the extras and are appended behind it below.
    std::string file;
    if (command->File != nullptr)
        app.add_option(command->File, file);

    try {
        std::reverse(joined.begin(), joined.end());  // CLI11 takes the words from the back
        app.parse(joined);
    } catch (const CLI::ArgumentMismatch& e) {
        // "--model: 1 required TEXT missing": the option's name is before the colon.
        parsed.Error = QStringLiteral("%1 needs a value").arg(QString::fromStdString(e.what()).section(QLatin1Char(':'), 0, 0));
        return parsed;
    } catch (const CLI::ParseError& e) {
        parsed.Error = QString::fromStdString(e.what());
        return parsed;
    }

    // Counts from 1 through the options in the order they were written, and a repeated option
    // overwrites its earlier place. "--after A --quiet --after B" leaves --quiet at 2 and --after
    // at 3, so a caller can tell which of two options came later. The FILE positional is not in
    // names and takes no place.
    int position = 0;
    for (const CLI::Option* used : app.parse_order()) {
        const auto name = names.find(used);
        if (name != names.end())
            parsed.LastUse[name->second] = ++position;
    }
    for (const auto& [option, name] : names) {
        if (option->count() == 0)
            continue;
        // Not null here: names holds only rows that matched the same command bit above.
        const TCliOption* row = FindOption(bit, name);
        QStringList& values = parsed.Values[name];
        for (const std::string& result : option->results()) {
            const QString value = QString::fromStdString(result);
            // A flag's result is "true" when it stands alone.
            const bool bare = row->Value.isEmpty() || ValueOptional(row->Value) ? value == QLatin1String("true") : false;
            // A plain flag cannot carry a value: "--json=1" yields the result "1" and is refused.
            if (row->Value.isEmpty() && !bare) {
                parsed.Error = QStringLiteral("%1 takes no value").arg(name);
                return parsed;
            }
            // A bare --simulate is stored as an empty string, so a caller can tell "given without
            // a number" from "not given", and the list's size is the number of times it was
            // written.
            values << (bare ? QString() : value);
        }
    }
    // The first file goes in ahead of the extras, which keeps "write a.mot b.mot" in the order
    // typed.
    if (!file.empty())
        parsed.Positionals << QString::fromStdString(file);
    for (const std::string& extra : app.remaining()) {
        const QString word = QString::fromStdString(extra);
        if (word == QLatin1String("--"))
            continue;
        // On a line without "--" a word with a leading dash is an option the command does not
        // have; a lone "-" passes as an ordinary word. With "--" present the dash no longer
        // decides, so files with such names reach the positionals.
        if (word.startsWith(QLatin1Char('-')) && word.size() > 1 && endOfOptions < 0) {
            parsed.Error = QStringLiteral("unknown option '%1'").arg(word);
            return parsed;
        }
        // Extra words land here for commands without a FILE too; they are not refused in this
        // function, so the caller finds them in the list.
        parsed.Positionals << word;
    }
    return parsed;
}

namespace {

// Lines of at most `width` characters, breaking at blanks.
QStringList Wrap(const QString& text, int width)
{
    // The width counts the joining blank: at width 10, "aaaa bbbbb cc" becomes "aaaa bbbbb" (4 + 1
    // + 5 = 10) and "cc". A word longer than the width is not cut but gets a line to itself. Runs
    // of blanks shrink to one, and a break may fall between an option and its value.
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The loop puts out a line only when the next word does not fit, so the last one is added
    // here; a blank text gives an empty list.
    if (!line.isEmpty())
        lines << line;
    return lines;
}

QString OptionLines(const std::vector<const TCliOption*>& options, int column)
{
    QString text;
    for (const TCliOption* option : options) {
        QString left = QStringLiteral("  ") + option->Name;
        if (!option->Value.isEmpty())
            left += QLatin1Char(' ') + option->Value;
        const QStringList help = option->Help.split(QLatin1Char('\n'));
        // At least one blank has to remain between the columns. At column 17 "  --max-speed B" is
        // 15 characters long and stays beside its help; "  --serial-file PATH" has 20 and gets a
        // line of its own, with the help starting on the next.
        if (left.size() + 1 > column) {
            text += left + QLatin1Char('\n');
            left.clear();
        }
        for (const QString& line : help) {
            text += left.leftJustified(column) + line + QLatin1Char('\n');
            // Emptied after the first line, so that leftJustified pads the following ones with
            // blanks alone.
            left.clear();
        }
    }
    return text;
}

} // namespace

// Assembled anew at each call. Synopses and option lists follow the tables by themselves; the
// prose between them is written by hand and has to be kept in step with the behaviour it
// describes.
QString UsageText()
{
    QString text = QStringLiteral("Usage:\n");
    // Each command's synopsis from the table: its own options, then its FILE.
    for (const TCommandRow& command : Commands()) {
        const unsigned bit = CommandBit(command.Kind);
        QString synopsis = QStringLiteral("pelwin-cli %1").arg(QLatin1String(command.Name));
        bool simulator = false;
        for (const TCliOption& option : CliOptions()) {
            // A row with no help text, such as --gang-board, is hidden here and in the lists
            // below, though the parser accepts it.
            if ((option.Commands & bit) == 0 || option.Help.isEmpty())
                continue;
            // Summed up as one "[simulator options]" entry, since their full list closes the usage
            // text.
            if (option.Simulator) {
                simulator = true;
                continue;
            }
            synopsis += option.Value.isEmpty() ? QStringLiteral(" [%1]").arg(option.Name)
                                               : QStringLiteral(" [%1 %2]").arg(option.Name, option.Value);
        }
        if (simulator)
            synopsis += QStringLiteral(" [simulator options]");
        if (command.File != nullptr)
            synopsis += QLatin1Char(' ') + QLatin1String(command.File);
        // The width leaves out the indent added below, two blanks for the first line and six for
        // the rest, so a printed line reaches at most 94 characters unless a single word is
        // longer.
        const QStringList lines = Wrap(synopsis, 88);
        for (int i = 0; i < lines.size(); ++i)
            text += (i == 0 ? QStringLiteral("  ") : QStringLiteral("      ")) + lines[i] + QLatin1Char('\n');
        text += QStringLiteral("        %1\n").arg(QLatin1String(command.Help));
    }
    // The result object shown here must agree with what ResultToJson writes. The text holds a few
    // Japanese characters, so the source has to be compiled as UTF-8 for them to come out right.
    text += QStringLiteral(
        "  pelwin-cli --help | --version\n"
        "\n"
        "Writes FILE into the flash of the board's microcontroller: Motorola S-records,\n"
        "Intel HEX or ELF, told apart by their content, or a raw binary named *.bin.\n"
        "Several files (a boot loader, the application, data) are merged into one image and\n"
        "written at once, since entering the programming state erases the whole user flash;\n"
        "a raw binary among them is given its start as FILE@ADDR (hex). Files whose data\n"
        "(bytes other than H'FF) overlap end the run before any port opens.\n"
        "Options left out take the port and speed saved by the window (main.ini); the model\n"
        "defaults to row 0. Log lines go to standard output; on a terminal a progress bar\n"
        "goes to standard error. Each option's value may follow it or be joined with '='.\n"
        "\n");
    std::vector<const TCliOption*> own;
    std::vector<const TCliOption*> simulator;
    for (const TCliOption& option : CliOptions()) {
        // The conditional picks the list that push_back then adds to; both keep the order of the
        // table.
        if (!option.Help.isEmpty())
            (option.Simulator ? simulator : own).push_back(&option);
    }
    text += OptionLines(own, 17);
    text += QStringLiteral(
        "\n"
        "Several boards: each is written by a child process of its own, in parallel. On a\n"
        "terminal standard error shows one progress line per board; otherwise every log line\n"
        "is prefixed with its port (\"COM3: [hh:mm:ss] text\"). A summary table ends the run\n"
        "(on standard error with --json). Simulated boards are named sim1, sim2, ...\n"
        "The file is read and checked once before any port opens.\n"
        "\n"
        "Station loop (write --repeat): each pass is a complete fresh write, followed by the\n"
        "counts \"合格 n / 不合格 m\" (passed, failed); a gang's boards count one by one. The\n"
        "prompt and the counts go to standard output, to standard error with --json, which\n"
        "ends with {\"passed\", \"failed\"}. Without auto, standard input must be a terminal.\n"
        "With auto a board is new when its port's device has gone and come back, or when a\n"
        "board answers the bit-rate matching (9600 bit/s, H'00 then H'55) on a line that was\n"
        "silent since the last board; a network port is only probed. auto takes no --simulate.\n"
        "The loop ends with 0 when every board passed and 1 when any failed; Ctrl+C prints the\n"
        "totals and ends it with 130 (during a write, that write is stopped and counts failed).\n"
        "\n"
        "Result object, one per board at the end of a --json run (also for one board):\n"
        "  {\"port\", \"result\": \"complete\"|\"failed\", \"last\": last log line, \"file\",\n"
        "   \"bytes\" and \"pages\" programmed, \"seconds\", \"bitrate\", \"model\": the display\n"
        "   text of the model written with (null when auto found none)}, plus\n"
        "  \"verify\": {\"mode\": \"sum\"|\"read\", \"result\": \"passed\"|\"failed\"|\"skipped\"}\n"
        "  where the check after the write ran or was skipped, and \"monitor\": {\"rate\",\n"
        "  \"lines\": lines received, \"matched\": whether the --expect line came, null\n"
        "  without --expect} where the board's program was watched; and the record of what\n"
        "  the board holds: \"imageSha256\" (the user flash as written, H'FF where no data,\n"
        "  the serial number in; null where the image was never loaded), \"files\": [{\"path\",\n"
        "  \"format\", \"sha256\"}], \"serial\" (null without --serial), \"toolVersion\",\n"
        "  \"operator\", \"station\" (the host name), \"started\", \"ended\" (ISO 8601)\n"
        "  --record appends the same object to a file, one line per board; --log-dir ends\n"
        "  each board's log with it; --db keeps it in the line's database, and adds its\n"
        "  \"recordId\" there.\n"
        "\n"
        "The line's database (--db): the tables are made on first use; a schema newer than\n"
        "this version knows is refused. It is reached before any port opens: one that cannot\n"
        "be, a missing series (without --serial-start) or a file that is no database ends the\n"
        "run there (exit 1). Each board's record is inserted as \"started\" before its port\n"
        "opens, in one transaction with its --serial-series number, and updated with its\n"
        "result; an outcome that cannot reach the database then is kept in a spool file\n"
        "(db-spool.jsonl in the settings folder) and sent by the next run on it.\n"
        "\n"
        "'erase' erases the user flash through the boot program and checks it blank.\n"
        "\n"
        "'plan' reads FILE exactly as a write would for the model and prints the format, the\n"
        "data area, the pages to write and each flash area with a bar of its use; no port is\n"
        "opened. Pages are counted in 128 bytes (256 for write-control devices); the board may\n"
        "program them in larger units. With --json, one object:\n"
        "  {\"file\", \"format\", \"model\", \"device\", \"loaded\", \"programs\", \"lines\": the\n"
        "   loader's lines, \"dataArea\": {\"start\", \"end\"}, \"pageSize\", \"pages\", \"bytes\"\n"
        "   (pages times page size), \"dataBytes\", \"pageRanges\": [{\"start\", \"end\", \"pages\"}],\n"
        "   \"areas\": [{\"start\", \"end\", \"bytes\", \"pages\", \"used\"}],\n"
        "   \"outside\": {\"bytes\", \"ranges\": [{\"start\", \"end\"}]},\n"
        "   \"files\": [{\"file\", \"format\", \"base\" (null but for a binary), \"sha256\",\n"
        "   \"bytes\", \"ranges\": [{\"start\", \"end\"}]}]}\n"
        "  Every \"end\" is one past the last byte; \"used\" is the share of the area's bytes.\n"
        "\n"
        "Exit status: 0 when the write (and its check) or the erase completed (every board's,\n"
        "with several) and the --expect line came, or when the planned write would program; 1\n"
        "when it failed (the last line says why), the expected line did not come in time, or\n"
        "the plan's file does not load or has nothing to program; 2 for a usage error, a\n"
        "missing file or a missing device (a path or a COM name); 130 or 143 when stopped\n"
        "by Ctrl+C or a termination request (a watch without --expect ends with 0 that\n"
        "way).\n"
        "\n"
        "Simulator options:\n");
    // Simulator options get a wider left column, 32 against 17: up to 31 characters of indent,
    // name and value stay on the line of their help.
    text += OptionLines(simulator, 32);
    return text;
}
