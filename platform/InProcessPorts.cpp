/*
 * Keeps one process-wide table from COM number to backend, guarded by a single mutex that the
 * functions here hold while they use it. Registration stores a shared pointer and a lookup hands
 * out another, so a backend found just before its removal stays alive with the caller. The listing
 * merges the table into a port list.
 */
#include "platform/InProcessPorts.h"

#include "platform/ComPortMap.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace comm {
namespace {

struct TRegistry {
    std::mutex Mutex;
    std::map<int, std::shared_ptr<ICommApi>> Ports;
};

TRegistry& Registry()
{
    static TRegistry registry;
    return registry;
}

} // namespace

bool RegisterInProcessPort(int number, std::shared_ptr<ICommApi> backend)
{
    if (number < 1 || number > MaxComPortNumber || !backend)
        return false;
    TRegistry& r = Registry();
    const std::lock_guard lock(r.Mutex);
    // emplace leaves an existing entry alone and gives false, so the first backend keeps its
    // number until it is unregistered.
    return r.Ports.emplace(number, std::move(backend)).second;
}

void UnregisterInProcessPort(int number, const ICommApi* backend)
{
    TRegistry& r = Registry();
    const std::lock_guard lock(r.Mutex);
    if (const auto it = r.Ports.find(number); it != r.Ports.end() && it->second.get() == backend)
        r.Ports.erase(it);
}

std::shared_ptr<ICommApi> InProcessPort(int number)
{
    TRegistry& r = Registry();
    const std::lock_guard lock(r.Mutex);
    const auto it = r.Ports.find(number);
    return it == r.Ports.end() ? nullptr : it->second;
}

void AddInProcessPorts(std::vector<TComPortEntry>& entries)
{
    TRegistry& r = Registry();
    const std::lock_guard lock(r.Mutex);
    for (const auto& [number, backend] : r.Ports) {
        // Searched anew for each number, since an insert may move the vector's storage. In a list
        // of 1, 3, 7, number 5 stops at 7 and goes in before it, which keeps the order the next
        // search needs.
        const auto at = std::lower_bound(entries.begin(), entries.end(), number,
                                         [](const TComPortEntry& e, int n) { return e.Number < n; });
        if (at != entries.end() && at->Number == number)
            continue;
        const QString name = QStringLiteral("COM%1").arg(number);
        entries.insert(at, TComPortEntry{number, name, QStringLiteral("\\\\.\\") + name});
    }
}

} // namespace comm
