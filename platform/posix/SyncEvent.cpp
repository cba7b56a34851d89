/*
 * Implements an event on an eventfd, so that poll can wait for it beside other descriptors; a
 * counter above zero means set. TryConsume and Wait clear an event that is not manual when they
 * see it, while WaitAny leaves both as they are.
 */
#include "platform/SyncEvent.h"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

TEvent::TEvent(bool manualReset)
    : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), FManual(manualReset)
{
    if (FFd < 0)
        throw std::runtime_error("eventfd failed");
}

TEvent::~TEvent()
{
    ::close(FFd);
}

void TEvent::Set()
{
    const std::uint64_t one = 1;
    // A full counter (never reached in practice) already means "set".
    [[maybe_unused]] const auto n = ::write(FFd, &one, sizeof one);
}

void TEvent::Reset()
{
    // One read takes the whole counter, so several Set calls are cleared together. On an unset
    // event it returns at once.
    std::uint64_t value = 0;
    [[maybe_unused]] const auto n = ::read(FFd, &value, sizeof value);
}

bool TEvent::TryConsume()
{
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if (!FManual)
        Reset();
    return true;
}

bool TEvent::Wait(int ms)
{
    pollfd p{FFd, POLLIN, 0};
    int r = 0;
    do {
        r = ::poll(&p, 1, ms < 0 ? -1 : ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return false;
    if (!FManual)
        Reset();
    return true;
}

bool TEvent::WaitAny(const TEvent* first, const TEvent* second, int ms)
{
    pollfd p[2]{};
    nfds_t count = 0;
    for (const TEvent* e : {first, second}) {
        if (e)
            p[count++] = {e->FFd, POLLIN, 0};
    }
    // A null event is skipped; a negative ms waits without limit.
    const int r = ::poll(p, count, ms < 0 ? -1 : ms);
    return r > 0;
}
