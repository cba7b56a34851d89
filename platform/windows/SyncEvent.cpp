/*
 * Wraps a Win32 event that starts unsignalled. In auto-reset mode a successful TryConsume or Wait
 * uses up the signal, while WaitAny puts it back for a later call to take. A negative wait time
 * means no limit.
 */
#include "platform/SyncEvent.h"

#include <windows.h>

#include <stdexcept>

TEvent::TEvent(bool manualReset)
    : FHandle(::CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)), FManual(manualReset)
{
    if (!FHandle)
        throw std::runtime_error("CreateEventW failed");
}

TEvent::~TEvent()
{
    ::CloseHandle(FHandle);
}

void TEvent::Set()
{
    ::SetEvent(FHandle);
}

void TEvent::Reset()
{
    ::ResetEvent(FHandle);
}

bool TEvent::TryConsume()
{
    // A successful wait resets an auto-reset event itself.
    return ::WaitForSingleObject(FHandle, 0) == WAIT_OBJECT_0;
}

bool TEvent::Wait(int ms)
{
    return ::WaitForSingleObject(FHandle, ms < 0 ? INFINITE : static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

bool TEvent::WaitAny(const TEvent* first, const TEvent* second, int ms)
{
    const TEvent* events[2]{};
    HANDLE handles[2]{};
    DWORD count = 0;
    for (const TEvent* e : {first, second}) {
        if (e) {
            events[count] = e;
            handles[count++] = e->FHandle;
        }
    }
    // WaitForMultipleObjects refuses an empty set, so with both events null this only sleeps out
    // the time.
    if (count == 0) {
        if (ms != 0)
            ::Sleep(ms < 0 ? INFINITE : static_cast<DWORD>(ms));
        return false;
    }
    const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    // A timeout or a failed wait gives a value past the last index: with two events, only 0 and 1
    // get through.
    if (r >= WAIT_OBJECT_0 + count)
        return false;
    // The wait took the signal of an auto-reset event; this wait consumes none, so it goes back.
    const TEvent* const woke = events[r - WAIT_OBJECT_0];
    if (!woke->FManual)
        ::SetEvent(woke->FHandle);
    return true;
}
