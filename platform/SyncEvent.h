#pragma once
// An event object (manual or auto reset) that threads can wait on and that poll() can watch.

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
    // Readable (POLLIN) while the event is set.
    int Fd() const { return FFd; }

    // Waits until one of the events is set (none is consumed) or ms have passed (negative: no
    // limit); a null event is left out. True when one was set.
    static bool WaitAny(const TEvent* first, const TEvent* second, int ms);

private:
    int FFd = -1;
    bool FManual = false;
};
