// The simulated board's line as a pseudo-terminal, served from its own thread: the slave side
// is the port the tool opens, from any process.

#include "sim/SimBoardLine.h"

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
// Bytes taken off the link that the pseudo-terminal has not accepted yet, at most: beyond it
// they wait in the link, where the written program's output is bounded.
constexpr std::size_t kPendingLimit = 4096;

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

class TPseudoTerminalLine final : public ISimBoardLine {
public:
    TPseudoTerminalLine(const TBootDevice& device, const TSimOptions& options) : Options(options), Device(device) {}
    ~TPseudoTerminalLine() override { Stop(); }

    bool Start(QString* error) override;
    QString DevicePath() const override { return Path; }
    QString ComName() const override { return Com; }
    void Stop() override;
    void HangUp() override;
    bool HungUp() const override { return IsHungUp; }
    bool WaitFinished(int timeoutMs) override;
    bool WaitDrained(int timeoutMs) override;
    bool WaitQuiet(int quietMs, int timeoutMs) override;
    bool Heard() const override { return HeardTool; }
    bool TakeBoardOff() override { return AskBoardChange(false); }
    bool PutFreshBoardOn() override { return AskBoardChange(true); }
    void Inspect(const std::function<void(const TBoardLink&)>& f) const override
    {
        const std::lock_guard lock(Mutex);
        if (Link)
            f(*Link);
    }

private:
    void Run();
    void HangUpNow();
    // The change is made by the line's thread, between two of its rounds.
    bool AskBoardChange(bool fresh)
    {
        if (!Worker.joinable() || IsHungUp)
            return false;
        (fresh ? FreshBoardAsked : BoardOffAsked) = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(WakeEvent.Get(), &one, sizeof one);
        return true;
    }
    // Makes the changes asked for; true while no board is on the line.
    bool ChangeBoards(std::vector<std::uint8_t>& pending);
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

    const TSimOptions Options;
    const TBootDevice Device;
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
    std::atomic<bool> BoardOffAsked{false};
    std::atomic<bool> FreshBoardAsked{false};
    bool BoardOff = false;  // the line's thread's own
};

bool TPseudoTerminalLine::Start(QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        Stop();
        return false;
    };
    Link.emplace(Device, Options);

    Master = TUniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!Master.Valid())
        return fail(ErrnoText("posix_openpt"));
    if (::grantpt(Master.Get()) != 0 || ::unlockpt(Master.Get()) != 0)
        return fail(ErrnoText("unlockpt"));
    char name[128] = {};
    if (::ptsname_r(Master.Get(), name, sizeof name) != 0)
        return fail(ErrnoText("ptsname"));
    Path = QString::fromLocal8Bit(name);
    Slave = TUniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!Slave.Valid())
        return fail(ErrnoText("open pseudo-terminal slave"));
    termios raw{};
    if (::tcgetattr(Slave.Get(), &raw) != 0)
        return fail(ErrnoText("tcgetattr"));
    ::cfmakeraw(&raw);
    ::cfsetispeed(&raw, B9600);
    ::cfsetospeed(&raw, B9600);
    if (::tcsetattr(Slave.Get(), TCSANOW, &raw) != 0)
        return fail(ErrnoText("tcsetattr"));
    StopEvent = TUniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    WakeEvent = TUniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!StopEvent.Valid() || !WakeEvent.Valid())
        return fail(ErrnoText("eventfd"));

    if (Options.RegisterComName) {
        QString problem;
        Com = RegisterComPort(Path, &problem);
        if (Com.isEmpty())
            return fail(QStringLiteral("cannot register a COM name for %1: %2").arg(Path, problem));
    }
    Worker = std::thread([this] { Run(); });
    return true;
}

void TPseudoTerminalLine::Stop()
{
    if (Worker.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(StopEvent.Get(), &one, sizeof one);
        Worker.join();
    }
    ReleaseCom();
    Com.clear();
    Slave.Reset();
    Master.Reset();
    StopEvent.Reset();
    WakeEvent.Reset();
}

void TPseudoTerminalLine::HangUp()
{
    if (!Worker.joinable())
        return;
    HangUpAsked = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(WakeEvent.Get(), &one, sizeof one);
}

void TPseudoTerminalLine::HangUpNow()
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

bool TPseudoTerminalLine::WaitFinished(int timeoutMs)
{
    std::unique_lock lock(Mutex);
    if (!Link)
        return false;
    return FinishedChanged.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                    [this] { return Link->Target.Finished(); });
}

bool TPseudoTerminalLine::WaitQuiet(int quietMs, int timeoutMs)
{
    const TimePoint end = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        const TimePoint last{Clock::duration(LastTraffic.load())};
        if (TxIdle && Clock::now() - last >= std::chrono::milliseconds(quietMs))
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TPseudoTerminalLine::WaitDrained(int timeoutMs)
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
            const std::lock_guard lock(Mutex);
            if (!Slave.Valid() || ::ioctl(Slave.Get(), FIONREAD, &waiting) != 0)
                return false;
        }
        const TimePoint now = Clock::now();
        if (TxIdle && waiting == 0) {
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

bool TPseudoTerminalLine::ChangeBoards(std::vector<std::uint8_t>& pending)
{
    if (!BoardOffAsked && !FreshBoardAsked)
        return BoardOff;
    if (BoardOffAsked.exchange(false)) {
        // What the board had on its way goes with it.
        BoardOff = true;
        pending.clear();
    }
    if (FreshBoardAsked.exchange(false)) {
        const std::lock_guard lock(Mutex);
        Link.emplace(Device, Options);
        BoardOff = false;
        pending.clear();
    }
    return BoardOff;
}

void TPseudoTerminalLine::Run()
{
    // Paced bytes are due every few tens of microseconds; the default 50 us timer slack would
    // make every wake-up late.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);

    std::vector<std::uint8_t> pending;  // due bytes the pseudo-terminal did not take yet
    for (;;) {
        if (ChangeBoards(pending)) {
            // No board: what the tool sends is lost, and nothing comes back.
            pollfd fds[3] = {{StopEvent.Get(), POLLIN, 0}, {Master.Get(), POLLIN, 0}, {WakeEvent.Get(), POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents != 0)
                return;
            if (fds[2].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t taken = ::read(WakeEvent.Get(), &count, sizeof count);
            }
            if (HangUpAsked) {
                HangUpNow();
                return;
            }
            std::uint8_t lost[4096];
            if ((fds[1].revents & POLLIN) != 0 && ::read(Master.Get(), lost, sizeof lost) > 0)
                LastTraffic = Clock::now().time_since_epoch().count();
            continue;
        }
        // Only this thread feeds the link, so its queue for the tool is read here without the
        // lock; a fresh board brings a queue of its own.
        std::deque<TBoardLink::TTimedByte>& tx = Link->ToTool;
        TimePoint now = Clock::now();
        if (const std::optional<TimePoint> event = Link->NextProgramEvent(); event && *event <= now) {
            const std::lock_guard lock(Mutex);
            Link->Advance(now, ToolRate(Link->Target.BitRate()));
        }
        while (!tx.empty() && tx.front().Due <= now && pending.size() < kPendingLimit) {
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
        // board wakes a little before the next byte is due and waits out the rest. A full
        // pseudo-terminal (nobody reads it) wakes the board when it has room again.
        const bool canTake = pending.size() < kPendingLimit;
        if (canTake && !tx.empty() && Clock::now() + kEarlyWake >= tx.front().Due) {
            while (Clock::now() < tx.front().Due)
                std::this_thread::yield();
            continue;
        }
        std::optional<TimePoint> wake;
        auto earliest = [&](TimePoint t) { wake = wake ? std::min(*wake, t) : t; };
        if (canTake && !tx.empty())
            earliest(tx.front().Due - kEarlyWake);
        if (const std::optional<TimePoint> event = Link->NextProgramEvent())
            earliest(*event);
        if (!pending.empty())
            earliest(now + std::chrono::milliseconds(50));  // in case room comes without POLLOUT

        const short masterEvents = static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT));
        pollfd fds[3] = {{StopEvent.Get(), POLLIN, 0}, {Master.Get(), masterEvents, 0}, {WakeEvent.Get(), POLLIN, 0}};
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
        if (fds[2].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t taken = ::read(WakeEvent.Get(), &count, sizeof count);
            continue;
        }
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

} // namespace

std::unique_ptr<ISimBoardLine> MakePseudoTerminalBoardLine(const TBootDevice& device, const TSimOptions& options)
{
    return std::make_unique<TPseudoTerminalLine>(device, options);
}
