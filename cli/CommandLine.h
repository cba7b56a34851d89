#pragma once
// pelwin-cli's commands and options, in one table that the parser (CLI11) and --help are both
// made from. Parsing only splits the words; what a value means is for the command to check.

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

enum class TCliCommandKind { None, Write, Erase, Reset, Monitor, Plan, Ports, Models, Rates, Records, Help, Version };

struct TCliOption {
    unsigned Commands = 0;  // a mask of CommandBit() values
    QString Name;
    QString Value;  // empty for a flag; "[N]" for a value that may be left out
    QString Help;   // empty: not shown (the gang's own options)
    bool Simulator = false;  // one of the simulated board's options, listed after the others
};

constexpr unsigned CommandBit(TCliCommandKind command) { return 1u << static_cast<unsigned>(command); }

// Every option of every command, the simulator's included, in --help order.
const std::vector<TCliOption>& CliOptions();

struct TParsedCommandLine {
    TCliCommandKind Command = TCliCommandKind::None;
    // The values of each option given, in command-line order; a flag has one empty value per use.
    std::map<QString, QStringList> Values;
    // The position of each option's last use, so that of two exclusive flags the later wins.
    std::map<QString, int> LastUse;
    QStringList Positionals;  // FILE, and anything extra after it
    QString Error;            // a usage error; empty when the words parsed

    bool Has(const QString& name) const { return Values.count(name) > 0; }
    // The last value given, or `fallback`.
    QString Last(const QString& name, const QString& fallback = QString()) const;
    QStringList All(const QString& name) const;
};

// Parses the words after the program's name.
TParsedCommandLine ParseCommandLine(const QStringList& args);

// The usage text, made from the table, with the prose that explains the results.
QString UsageText();
