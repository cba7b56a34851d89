#pragma once
// COM names served inside this process. A backend registered for COM<n> answers the opens of
// "\\.\COM<n>" before the port map is asked, so that a line with no device behind it (a
// simulated board where the system has no pseudo-terminals) is opened like any other port.
// Such a name lives only in this process, and this process's port list shows it (a window
// hosting a simulated board offers its name like any port's).
//
// A backend must stay alive as long as a handle it gave out is open: the system interface
// passes every call on that handle to it.

#include "platform/CommApi.h"

#include <memory>
#include <vector>

struct TComPortEntry;

namespace comm {

// Serves COM<number> by backend from now on; false when this process serves it already or
// the number is out of range.
bool RegisterInProcessPort(int number, std::shared_ptr<ICommApi> backend);

// Stops serving COM<number>, if backend still serves it; handles already open stay with it.
void UnregisterInProcessPort(int number, const ICommApi* backend);

// The backend serving COM<number> in this process, or none.
std::shared_ptr<ICommApi> InProcessPort(int number);

// Adds the names this process serves to a port list ordered by number, where the system has no
// port of that number.
void AddInProcessPorts(std::vector<TComPortEntry>& entries);

} // namespace comm
