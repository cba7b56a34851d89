#pragma once
// What a gang asks of the system for its child processes: the user's stop request handed to the
// event loop, children that end with their parent however it ends, and how a child that left no
// result ended. One implementation per system (posix/, windows/).

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Catches the stop requests (Ctrl+C, the terminal or console closing, a termination request)
// from construction to destruction and hands each to the event loop, so that the children are
// ended from ordinary code and the run still prints what it has. Catchers nest: the newest one
// gets the requests until it ends, then the one it stood in for again.
class TStopSignals {
public:
    TStopSignals();
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // Called from the event loop for each request, with the exit status that stands for it
    // (128 plus the signal's number: 130 for Ctrl+C, 143 for a termination request); a
    // request that came before it was set is handed over at once.
    void OnRequest(std::function<void(int)> handler)
    {
        handler_ = std::move(handler);
        if (pending_ != 0 && handler_) {
            const int status = pending_;
            pending_ = 0;
            handler_(status);
        }
    }

private:
    void Deliver(int status)
    {
        if (handler_)
            handler_(status);
        else
            pending_ = status;
    }

    struct TSystem;
    std::unique_ptr<TSystem> system_;
    std::function<void(int)> handler_;
    int pending_ = 0;
};

// The children of one run. Each is started so that it ends when this process ends, also when
// this process is killed: on Windows all are in a job object that is closed with the parent; on
// POSIX each child asks for that itself (EndWithParent).
class TChildProcesses {
public:
    TChildProcesses();
    ~TChildProcesses();
    TChildProcesses(const TChildProcesses&) = delete;
    TChildProcesses& operator=(const TChildProcesses&) = delete;

    void Start(QProcess& process, const QString& program, const QStringList& args);

    // Ends a child at once, for a stop request.
    static void Stop(QProcess& process);

private:
    struct TSystem;
    std::unique_ptr<TSystem> system_;
};

// In a child started by TChildProcesses: whatever ends the parent ends this process too.
void EndWithParent();

// How a child that left no result ended, for the parent's line about it: by a signal (its
// number) or with an exit code, written as the system writes it ("3", "0xC000013A").
struct TChildEnd {
    bool Signal = false;
    QString Code;
};
TChildEnd ChildEnd(int exitCode, QProcess::ExitStatus status);
