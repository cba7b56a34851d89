#pragma once
// Low-latency mode of a serial driver. Many USB serial adapters hold received bytes for up to
// 16 ms before passing them on, which makes every acknowledgement of the page loop late; in
// low-latency mode the driver passes them on at once. Both communications backends go through
// this, so the real driver and the recording one take the same steps.

#include <functional>
#include <optional>

// The driver's serial flags (TIOCGSERIAL / TIOCSSERIAL). Get and Set give false where the driver
// has no such flags or refuses the change (a pseudo-terminal among them).
struct TSerialFlagsAccess {
    std::function<bool(int& flags)> Get;
    std::function<bool(int flags)> Set;
};

// The low-latency bit of the serial flags.
int SerialLowLatencyFlag();

// Switches the driver to low latency. Returns the flags to put back when the port closes, or
// nothing when there is nothing to put back: the mode was on already, or the driver has no such
// flags or refused them, in which case the line is left as it is.
std::optional<int> EnableLowLatency(const TSerialFlagsAccess& driver);
