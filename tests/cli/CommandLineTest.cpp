// pelwin-cli's words into commands, options and FILE: every spelling the manual documents.

#include "cli/CommandLine.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, SpellingsOfOptionsAndValues)
{
    const auto parse = [](const char* words) { return ParseCommandLine(QString::fromUtf8(words).split(' ', Qt::SkipEmptyParts)); };
    const struct {
        const char* words;
        const char* option;
        QStringList values;
        QStringList positionals;
    } cases[] = {
        {"write --model 2 f.mot", "--model", {"2"}, {"f.mot"}},
        {"write --model=2 f.mot", "--model", {"2"}, {"f.mot"}},
        {"write f.mot --model 1 --model 2", "--model", {"1", "2"}, {"f.mot"}},
        {"write --port COM1 --port=COM2,COM3 f.mot", "--port", {"COM1", "COM2,COM3"}, {"f.mot"}},
        // A value is never taken for an option or for FILE, whatever it starts with.
        {"write --log-dir --json f.mot", "--log-dir", {"--json"}, {"f.mot"}},
        {"write --fault-wrong-rate -20 f.mot", "--fault-wrong-rate", {"-20"}, {"f.mot"}},
        {"write --after dtr=1,wait=5 f.mot", "--after", {"dtr=1,wait=5"}, {"f.mot"}},
        // The board count joins --simulate only when it is a number.
        {"write --simulate f.mot", "--simulate", {""}, {"f.mot"}},
        {"write --simulate 4 f.mot", "--simulate", {"4"}, {"f.mot"}},
        {"write --simulate=4 f.mot", "--simulate", {"4"}, {"f.mot"}},
        {"write --pace --simulate f.mot", "--pace", {""}, {"f.mot"}},
        {"plan --json --base 0x400 f.bin", "--base", {"0x400"}, {"f.bin"}},
        {"plan --outside skip f.mot", "--outside", {"skip"}, {"f.mot"}},
        {"rates --model 1", "--model", {"1"}, {}},
        {"write --json -- --odd-name.mot", "--json", {""}, {"--odd-name.mot"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const TParsedCommandLine parsed = parse(c.words);
        EXPECT_EQ(parsed.Error, QString());
        EXPECT_EQ(parsed.All(QString::fromUtf8(c.option)), c.values);
        EXPECT_EQ(parsed.Positionals, c.positionals);
    }

    const auto error = [&parse](const char* words) { return parse(words).Error; };
    EXPECT_EQ(error(""), "no command");
    EXPECT_EQ(error("flash"), "unknown command 'flash'");
    EXPECT_EQ(error("write --model"), "--model needs a value");
    EXPECT_EQ(error("write --port= f.mot"), "--port needs a value");
    EXPECT_EQ(error("write --quiet=1 f.mot"), "--quiet takes no value");
    EXPECT_EQ(error("erase --verify sum"), "unknown option '--verify'");
    EXPECT_EQ(error("plan --port COM1 f.mot"), "unknown option '--port'");
    EXPECT_EQ(parse("write f.mot --help").Command, TCliCommandKind::Help);
    EXPECT_EQ(parse("plan f.mot").Command, TCliCommandKind::Plan);

    // Of two exclusive flags the later one counts.
    const TParsedCommandLine both = parse("write --json --quiet f.mot");
    EXPECT_GT(both.LastUse.at("--quiet"), both.LastUse.at("--json"));
}

TEST(CommandLine, HelpListsEveryOptionOfTheTable)
{
    const QString help = UsageText();
    for (const TCliOption& option : CliOptions()) {
        if (option.Help.isEmpty())
            EXPECT_FALSE(help.contains(option.Name)) << option.Name.toStdString();
        else
            EXPECT_TRUE(help.contains(QStringLiteral("  ") + option.Name)) << option.Name.toStdString();
    }
    EXPECT_TRUE(help.contains("pelwin-cli plan [--model M] [--speed B] [--base ADDR] [--outside skip] [--serial\n      ADDR:FORMAT] [--json] [--lang L] FILE..."));
    // The simulator's options come after their heading, which the package check relies on.
    EXPECT_GT(help.indexOf("  --fault-silent"), help.indexOf("Simulator options:"));
}

} // namespace
