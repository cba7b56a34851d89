#pragma once
// What a watch of a board's program is asked for and what it came to, for the run's record.

#include <QRegularExpression>

#include <optional>

struct TMonitorSettings {
    int Rate = 0;  // bit/s of the board's program; 0: no monitoring
    // The line that ends the watch successfully; none: every line is only shown.
    std::optional<QRegularExpression> Expect;
    // How long the watch lasts; none: until stopped.
    std::optional<double> Seconds;
};

// The time a watch for an expected line lasts when none is given.
constexpr double kDefaultExpectSeconds = 10.0;

struct TMonitorResult {
    enum class TEnd {
        Running,
        Matched,     // the expected line came
        NotMatched,  // the time ran out before the expected line came
        TimeUp,      // the time ran out, nothing was expected
        Stopped,     // stopped by the user or the program
        PortLost,    // the device went away
        Refused,     // the port could not be set to the rate
        ExpressionLimit  // matching the expected line gave up on a line (its match limit)
    };
    TEnd End = TEnd::Running;
    int Rate = 0;
    qint64 Lines = 0;
    bool Expecting = false;
    bool Matched = false;

    // The expected line came, or nothing was expected and the watch ended as asked.
    bool Succeeded() const
    {
        return Matched || (!Expecting && (End == TEnd::TimeUp || End == TEnd::Stopped));
    }
};
