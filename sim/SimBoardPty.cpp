// The simulated board on a pseudo-terminal, served from its own thread.

#include "sim/SimBoard.h"

#include "platform/ComPortMap.h"
#include "sim/BoardLink.h"
#include "sim/LineSpeed.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

constexpr auto kEarlyWake = std::chrono::microseconds(100);

class TUniqueFd {
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int fd) : _Fd(fd) {}
    ~TUniqueFd() { Reset(); }
    TUniqueFd(TUniqueFd&& other) noexcept : _Fd(std::exchange(other._Fd, -1)) {}
    TUniqueFd& operator=(TUniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            _Fd = std::exchange(other._Fd, -1);
        }
        return *this;
    }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;
    int Get() const { return _Fd; }
    bool Valid() const { return _Fd >= 0; }
    void Reset()
    {
        if (_Fd >= 0)
            ::close(_Fd);
        _Fd = -1;
    }

private:
    int _Fd = -1;
};

QString ErrnoText(const char* what)
{
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

struct TSimBoard::TImpl {
    TSimOptions Options;
    TBootDevice Device;
    std::optional<TBoardLink> Link;  // guarded by Mutex once the thread runs
    mutable std::mutex Mutex;
    std::condition_variable FinishedChanged;
    TUniqueFd Master;
    TUniqueFd Slave;  // the board's own descriptor on the slave: line settings, no hang-up
    TUniqueFd StopEvent;
    TUniqueFd WakeEvent;  // a hang-up asked for from outside
    QString Path;
    QString Com;
    std::thread Worker;
    std::atomic<bool> TxIdle{true};
    std::atomic<Clock::rep> LastTraffic{Clock::now().time_since_epoch().count()};
    std::atomic<bool> HeardTool{false};
    std::atomic<bool> HangUpAsked{false};
    std::atomic<bool> IsHungUp{false};
    std::atomic<bool> ComReleased{false};

    void Run();
    void HangUpNow();
    void ReleaseCom()
    {
        if (!Com.isEmpty() && !ComReleased.exchange(true))
            UnregisterComPort(Com, Path);
    }
    std::uint32_t ToolRate(std::uint32_t fallback) const
    {
        const std::uint32_t rate = ReadLineSpeed(Slave.Get());
        return rate != 0 ? rate : fallback;
    }
};

TSimBoard::TSimBoard(TSimOptions options) : _Impl(std::make_unique<TImpl>())
{
    _Impl->Options = std::move(options);
}

TSimBoard::~TSimBoard()
{
    Stop();
}

bool TSimBoard::SharedAcrossProcesses()
{
    return true;
}

bool TSimBoard::Start(QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        Stop();
        return false;
    };
    TImpl& d = *_Impl;
    if (d.Worker.joinable() || d.Master.Valid())
        return fail(QStringLiteral("the simulated board is already running"));
    QString problem;
    if (!MakeBootDevice(d.Options, d.Device, &problem))
        return fail(problem);
    // No modem lines reach a board on a pseudo-terminal: wired or not, it starts in boot mode.
    TSimOptions unwired = d.Options;
    unwired.Wiring = TBoardWiring::None;
    d.Link.emplace(d.Device, unwired);

    d.Master = TUniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!d.Master.Valid())
        return fail(ErrnoText("posix_openpt"));
    if (::grantpt(d.Master.Get()) != 0 || ::unlockpt(d.Master.Get()) != 0)
        return fail(ErrnoText("unlockpt"));
    char name[128] = {};
    if (::ptsname_r(d.Master.Get(), name, sizeof name) != 0)
        return fail(ErrnoText("ptsname"));
    d.Path = QString::fromLocal8Bit(name);
    d.Slave = TUniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!d.Slave.Valid())
        return fail(ErrnoText("open pseudo-terminal slave"));
    termios raw{};
    if (::tcgetattr(d.Slave.Get(), &raw) != 0)
        return fail(ErrnoText("tcgetattr"));
    ::cfmakeraw(&raw);
    ::cfsetispeed(&raw, B9600);
    ::cfsetospeed(&raw, B9600);
    if (::tcsetattr(d.Slave.Get(), TCSANOW, &raw) != 0)
        return fail(ErrnoText("tcsetattr"));
    d.StopEvent = TUniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    d.WakeEvent = TUniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!d.StopEvent.Valid() || !d.WakeEvent.Valid())
        return fail(ErrnoText("eventfd"));

    if (d.Options.RegisterComName) {
        d.Com = RegisterComPort(d.Path, &problem);
        if (d.Com.isEmpty())
            return fail(QStringLiteral("cannot register a COM name for %1: %2").arg(d.Path, problem));
    }
    d.Worker = std::thread([&d] { d.Run(); });
    return true;
}

QString TSimBoard::DevicePath() const
{
    return _Impl->Path;
}

QString TSimBoard::ComName() const
{
    return _Impl->Com;
}

void TSimBoard::Stop()
{
    TImpl& d = *_Impl;
    if (d.Worker.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(d.StopEvent.Get(), &one, sizeof one);
        d.Worker.join();
    }
    d.ReleaseCom();
    d.Com.clear();
    d.Slave.Reset();
    d.Master.Reset();
    d.StopEvent.Reset();
    d.WakeEvent.Reset();
}

void TSimBoard::HangUp()
{
    TImpl& d = *_Impl;
    if (!d.Worker.joinable())
        return;
    d.HangUpAsked = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(d.WakeEvent.Get(), &one, sizeof one);
}

bool TSimBoard::HungUp() const
{
    return _Impl->IsHungUp;
}

void TSimBoard::TImpl::HangUpNow()
{
    {
        const std::lock_guard lock(Mutex);
        Master.Reset();
        Slave.Reset();
        IsHungUp = true;
    }
    ReleaseCom();
    FinishedChanged.notify_all();
}

bool TSimBoard::WaitFinished(int timeoutMs)
{
    std::unique_lock lock(_Impl->Mutex);
    if (!_Impl->Link)
        return false;
    return _Impl->FinishedChanged.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                           [this] { return _Impl->Link->Target.Finished(); });
}

bool TSimBoard::Finished() const
{
    const std::lock_guard lock(_Impl->Mutex);
    return _Impl->Link && _Impl->Link->Target.Finished();
}

bool TSimBoard::WriteCompleted() const
{
    const std::lock_guard lock(_Impl->Mutex);
    return _Impl->Link && _Impl->Link->Target.Completed();
}

bool TSimBoard::WaitQuiet(int quietMs, int timeoutMs)
{
    const TimePoint end = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        const TimePoint last{Clock::duration(_Impl->LastTraffic.load())};
        if (_Impl->TxIdle && Clock::now() - last >= std::chrono::milliseconds(quietMs))
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TSimBoard::Heard() const
{
    return _Impl->HeardTool;
}

bool TSimBoard::WaitDrained(int timeoutMs)
{
    // What the board writes reaches the tool's side of the pseudo-terminal through a kernel
    // work queue, which a loaded machine runs late; until then the tool's side reads as empty
    // although the last answer is still on its way. So the line has to stay empty a while, or
    // closing it would throw that answer away.
    constexpr auto kSettle = std::chrono::milliseconds(200);
    const TimePoint end = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    std::optional<TimePoint> emptySince;
    for (;;) {
        int waiting = 0;
        {
            const std::lock_guard lock(_Impl->Mutex);
            if (!_Impl->Slave.Valid() || ::ioctl(_Impl->Slave.Get(), FIONREAD, &waiting) != 0)
                return false;
        }
        const TimePoint now = Clock::now();
        if (_Impl->TxIdle && waiting == 0) {
            if (!emptySince)
                emptySince = now;
            if (now - *emptySince >= kSettle)
                return true;
        } else {
            emptySince.reset();
        }
        if (now >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

const TBootDevice& TSimBoard::Device() const
{
    return _Impl->Device;
}

std::uint32_t TSimBoard::BitRate() const
{
    const std::lock_guard lock(_Impl->Mutex);
    return _Impl->Link ? _Impl->Link->Target.BitRate() : 0;
}

std::vector<std::uint8_t> TSimBoard::Flash() const
{
    const std::lock_guard lock(_Impl->Mutex);
    return _Impl->Link ? _Impl->Link->Target.Flash() : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> TSimBoard::ReceivedProgram() const
{
    const std::lock_guard lock(_Impl->Mutex);
    return _Impl->Link ? _Impl->Link->Target.ReceivedProgram() : std::vector<std::uint8_t>{};
}

std::vector<TBootEvent> TSimBoard::Events() const
{
    const std::lock_guard lock(_Impl->Mutex);
    return _Impl->Link ? _Impl->Link->Target.Events() : std::vector<TBootEvent>{};
}

bool TSimBoard::InReset() const
{
    const std::lock_guard lock(_Impl->Mutex);
    return _Impl->Link && _Impl->Link->Run() == TChipRun::Reset;
}

int TSimBoard::BootStarts() const
{
    const std::lock_guard lock(_Impl->Mutex);
    return _Impl->Link ? _Impl->Link->BootStarts() : 0;
}

int TSimBoard::ProgramStarts() const
{
    const std::lock_guard lock(_Impl->Mutex);
    return _Impl->Link ? _Impl->Link->ProgramStarts() : 0;
}

void TSimBoard::TImpl::Run()
{
    // Paced bytes are due every few tens of microseconds; the default 50 us timer slack would
    // make every wake-up late.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);

    // Only this thread feeds the link, so its queue for the tool is read here without the lock.
    std::deque<TBoardLink::TTimedByte>& tx = Link->ToTool;
    std::vector<std::uint8_t> pending;  // due bytes the pseudo-terminal did not take yet
    for (;;) {
        TimePoint now = Clock::now();
        while (!tx.empty() && tx.front().Due <= now) {
            pending.push_back(tx.front().Byte);
            tx.pop_front();
        }
        if (!pending.empty()) {
            const ssize_t n = ::write(Master.Get(), pending.data(), pending.size());
            if (n > 0) {
                pending.erase(pending.begin(), pending.begin() + n);
                LastTraffic = Clock::now().time_since_epoch().count();
            }
        }

        TxIdle = tx.empty() && pending.empty();

        if (HangUpAsked || (Link->PagesDone() && TxIdle)) {
            // The last acknowledgement has left; now the line goes, and the board waits for
            // its stop.
            HangUpNow();
            pollfd stop{StopEvent.Get(), POLLIN, 0};
            while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
            }
            return;
        }

        // A timer wake-up comes tens of microseconds late, which a board's answer does not: the
        // board wakes a little before the next byte is due and waits out the rest.
        if (!tx.empty() && Clock::now() + kEarlyWake >= tx.front().Due) {
            while (Clock::now() < tx.front().Due)
                std::this_thread::yield();
            continue;
        }
        std::optional<TimePoint> wake;
        auto earliest = [&](TimePoint t) { wake = wake ? std::min(*wake, t) : t; };
        if (!tx.empty())
            earliest(tx.front().Due - kEarlyWake);
        if (!pending.empty())
            earliest(now + std::chrono::milliseconds(1));

        pollfd fds[3] = {{StopEvent.Get(), POLLIN, 0}, {Master.Get(), POLLIN, 0}, {WakeEvent.Get(), POLLIN, 0}};
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (wake) {
            const auto left = std::max(std::chrono::nanoseconds(0), *wake - Clock::now());
            timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
            timeoutPtr = &timeout;
        }
        if (::ppoll(fds, 3, timeoutPtr, nullptr) < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return;
        if (fds[2].revents != 0)
            continue;
        if ((fds[1].revents & POLLIN) == 0)
            continue;

        std::uint8_t chunk[4096];
        const ssize_t got = ::read(Master.Get(), chunk, sizeof chunk);
        if (got <= 0)
            continue;
        now = Clock::now();
        LastTraffic = now.time_since_epoch().count();
        HeardTool = true;
        TxIdle = false;  // before Finished can show, so that WaitDrained waits for the answer
        bool finished = false;
        {
            const std::lock_guard lock(Mutex);
            finished = Link->FromTool(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(got)), now,
                                      ToolRate(Link->Target.BitRate()));
        }
        if (finished)
            FinishedChanged.notify_all();
    }
}
