#include "cli/Children.h"

#include <QWinEventNotifier>

#include <windows.h>

namespace {

// Set by the console's handler thread, read by the event loop.
HANDLE requested = nullptr;
// Set when the run has taken its children down, for a console that is closing.
HANDLE finished = nullptr;
// The exit status of the last request, as a POSIX shell reports the signals that stand for it.
volatile LONG requestStatus = 130;

BOOL WINAPI ConsoleHandler(DWORD type)
{
    ::InterlockedExchange(&requestStatus, type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? 130 : 143);
    ::SetEvent(requested);
    // A closing console ends the process as soon as this returns: give the run the time to end
    // its children and remove what it made, within the few seconds the system waits.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(finished, 4000);
    return TRUE;
}

} // namespace

struct TStopSignals::TSystem {
    std::unique_ptr<QWinEventNotifier> Notifier;
    // The catcher this one stands in for until it ends (a write inside a station's loop).
    HANDLE OuterRequested = nullptr;
    HANDLE OuterFinished = nullptr;
};

TStopSignals::TStopSignals() : system_(std::make_unique<TSystem>())
{
    system_->OuterRequested = requested;
    system_->OuterFinished = finished;
    requested = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (requested == nullptr || finished == nullptr || !::SetConsoleCtrlHandler(&ConsoleHandler, TRUE))
        return;
    system_->Notifier = std::make_unique<QWinEventNotifier>(requested);
    QObject::connect(system_->Notifier.get(), &QWinEventNotifier::activated, [this] { Deliver(static_cast<int>(requestStatus)); });
}

TStopSignals::~TStopSignals()
{
    system_->Notifier.reset();
    ::SetConsoleCtrlHandler(&ConsoleHandler, FALSE);
    if (finished != nullptr)
        ::SetEvent(finished);
    requested = system_->OuterRequested;
    finished = system_->OuterFinished;
    // The handler thread of a closing console may still wait on `finished`; the process ends
    // with it, so the two events are left to the system.
}

struct TChildProcesses::TSystem {
    HANDLE Job = nullptr;
};

TChildProcesses::TChildProcesses() : system_(std::make_unique<TSystem>())
{
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(job);
        return;
    }
    system_->Job = job;
}

TChildProcesses::~TChildProcesses()
{
    // The job's only handle: closing it ends any child still running. A parent that is killed
    // has it closed by the system, with the same effect.
    if (system_->Job != nullptr)
        ::CloseHandle(system_->Job);
}

void TChildProcesses::Start(QProcess& process, const QString& program, const QStringList& args)
{
    // The child is created suspended and runs only once it is in the job: a parent that ends at
    // any moment leaves no child behind.
    PROCESS_INFORMATION* created = nullptr;
    process.setCreateProcessArgumentsModifier([&created](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= CREATE_SUSPENDED;
        created = arguments->processInformation;
    });
    process.start(program, args);
    process.setCreateProcessArgumentsModifier({});
    if (created == nullptr || process.state() == QProcess::NotRunning)
        return;
    if (system_->Job != nullptr)
        ::AssignProcessToJobObject(system_->Job, created->hProcess);
    ::ResumeThread(created->hThread);
}

// Windows has no polite request for a console program without a window: terminate() would only
// post WM_CLOSE to windows it does not have.
void TChildProcesses::Stop(QProcess& process) { process.kill(); }

// The parent's job ends this process with it; nothing is left to do here.
void EndWithParent() {}

TChildEnd ChildEnd(int exitCode, QProcess::ExitStatus status)
{
    // A crash is an NTSTATUS such as 0xC000013A (Ctrl+C) or 0xC0000005, which reads in hex.
    if (status == QProcess::CrashExit)
        return {false, QStringLiteral("0x") + QString::number(static_cast<quint32>(exitCode), 16).toUpper().rightJustified(8, QLatin1Char('0'))};
    return {false, QString::number(exitCode)};
}
