#pragma once
// An event object (manual or auto reset) that threads can wait on, and that a system wait can
// watch beside its own objects (poll() on POSIX, WaitForMultipleObjects on Windows).

#include <cstdint>

class TEvent {
public:
    explicit TEvent(bool manualReset);
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Set();
    void Reset();
    // Waits until the event is set or ms have passed (negative: no limit); an auto-reset event
    // is reset by a successful wait. True when the event was set.
    bool Wait(int ms);
    // True when set; an auto-reset event is reset by this.
    bool TryConsume();
    bool ManualReset() const { return FManual; }
#ifdef _WIN32
    // The Win32 event object (a HANDLE), signalled while the event is set.
    void* NativeHandle() const { return FHandle; }
#else
    // Readable (POLLIN) while the event is set.
    int Fd() const { return FFd; }
#endif

    // Waits until one of the events is set (none is consumed) or ms have passed (negative: no
    // limit); a null event is left out. True when one was set.
    static bool WaitAny(const TEvent* first, const TEvent* second, int ms);

private:
#ifdef _WIN32
    void* FHandle = nullptr;
#else
    int FFd = -1;
#endif
    bool FManual = false;
};
