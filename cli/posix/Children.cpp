#include "cli/Children.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kParentPidVariable[] = "PELWIN_GANG_PARENT";
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The handler may only write to a descriptor; the event loop reads the other end.
volatile sig_atomic_t writeEnd = -1;

void Handler(int signal)
{
    const unsigned char number = static_cast<unsigned char>(signal);
    if (writeEnd >= 0)
        [[maybe_unused]] const auto written = ::write(writeEnd, &number, 1);
}

} // namespace

struct TStopSignals::TSystem {
    int Pair[2] = {-1, -1};
    struct sigaction Previous[std::size(kSignals)] {};
    std::unique_ptr<QSocketNotifier> Notifier;
    // The catcher this one stands in for until it ends (a write inside a station's loop).
    sig_atomic_t OuterWriteEnd = -1;
};

TStopSignals::TStopSignals() : system_(std::make_unique<TSystem>())
{
    int* const pair = system_->Pair;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        pair[0] = pair[1] = -1;
        return;
    }
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
    system_->OuterWriteEnd = writeEnd;
    writeEnd = pair[0];
    struct sigaction action {};
    action.sa_handler = &Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &system_->Previous[i]);
    system_->Notifier = std::make_unique<QSocketNotifier>(pair[1], QSocketNotifier::Read);
    QObject::connect(system_->Notifier.get(), &QSocketNotifier::activated, [this, readEnd = pair[1]] {
        unsigned char number = 0;
        if (::read(readEnd, &number, 1) == 1 && number != 0)
            Deliver(128 + number);
    });
}

TStopSignals::~TStopSignals()
{
    system_->Notifier.reset();
    if (system_->Pair[0] < 0)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &system_->Previous[i], nullptr);
    writeEnd = system_->OuterWriteEnd;
    ::close(system_->Pair[0]);
    ::close(system_->Pair[1]);
}

struct TChildProcesses::TSystem {};

TChildProcesses::TChildProcesses() = default;
TChildProcesses::~TChildProcesses() = default;

void TChildProcesses::Start(QProcess& process, const QString& program, const QStringList& args)
{
    // The child compares this with its parent when it has asked to end with it: a parent that
    // was gone before that moment is noticed too.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kParentPidVariable), QString::number(::getpid()));
    process.setProcessEnvironment(environment);
    process.start(program, args);
}

void TChildProcesses::Stop(QProcess& process) { process.terminate(); }

void EndWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const QByteArray parent = qgetenv(kParentPidVariable);
    if (!parent.isEmpty() && parent.toLongLong() != ::getppid())
        std::_Exit(EXIT_FAILURE);
}

TChildEnd ChildEnd(int exitCode, QProcess::ExitStatus status)
{
    // After a crash, QProcess gives the signal as the exit code.
    return {status == QProcess::CrashExit, QString::number(exitCode)};
}
