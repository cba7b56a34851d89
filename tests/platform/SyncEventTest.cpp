// The event object on this system's own wait (eventfd and poll, or a Win32 event).

#include "platform/SyncEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(SyncEvent, ManualStaysSetAutoGoesWithTheWaitThatTakesIt)
{
    TEvent manual(true);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    // On a manual event TryConsume only reports the state, so the wait after it still succeeds and
    // it takes Reset to clear it.
    EXPECT_TRUE(manual.TryConsume());
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.TryConsume());

    TEvent automatic(false);
    automatic.Set();
    automatic.Set();  // set twice is set once
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
    automatic.Set();
    EXPECT_TRUE(automatic.TryConsume());
    EXPECT_FALSE(automatic.TryConsume());
}

TEST(SyncEvent, WaitAnyConsumesNone)
{
    TEvent manual(true);
    TEvent automatic(false);
    automatic.Set();
    EXPECT_TRUE(TEvent::WaitAny(&manual, &automatic, 0));
    // A null pointer stands for no event, and the wait goes by the other one alone.
    EXPECT_TRUE(TEvent::WaitAny(nullptr, &automatic, 0));
    EXPECT_TRUE(automatic.TryConsume()) << "still set after being watched";
    EXPECT_FALSE(TEvent::WaitAny(&manual, &automatic, 0));
}

TEST(SyncEvent, AnotherThreadWakesAWaitAndTimeRunsOut)
{
    TEvent woken(false);
    TEvent other(true);
    const auto start = Clock::now();
    // Nothing sets either event here, so the two 50 ms waits run out one after the other; the
    // bound of 95 ms leaves 5 ms for timer rounding.
    EXPECT_FALSE(TEvent::WaitAny(&woken, &other, 50));
    EXPECT_FALSE(woken.Wait(50));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        woken.Set();
    });
    // A time-out of -1 waits without limit, so only the setter thread ends this call. WaitAny
    // leaves the event set, the next Wait takes it, and TryConsume then finds nothing.
    EXPECT_TRUE(TEvent::WaitAny(&other, &woken, -1));
    EXPECT_TRUE(woken.Wait(-1));
    EXPECT_FALSE(woken.TryConsume());
    setter.join();
}

} // namespace
