// What a port name or a network port's URL means, and the names this process registered for
// itself, the same on every system.

#include "platform/ComPortMap.h"

#include "platform/InProcessPorts.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// The names RegisterProcessPort made: number to device or URL.
struct TProcessPorts {
    // Guards Ports. It is not recursive, so code that holds it must not call another function here
    // that takes it, such as ResolveComPort or IsProcessPort.
    std::mutex Mutex;
    std::map<int, QString> Ports;
};

TProcessPorts& ProcessPorts()
{
    // Built on the first call, which C++ makes safe between threads, so the map exists however
    // early a caller comes.
    static TProcessPorts ports;
    return ports;
}

QString Name(int number)
{
    return QStringLiteral("COM") + QString::number(number);
}

} // namespace

bool IsNetworkPortUrl(const QString& text)
{
    return text.startsWith(QStringLiteral("rfc2217://"), Qt::CaseInsensitive);
}

std::optional<TNetworkPort> ParseNetworkPortUrl(const QString& text)
{
    if (!IsNetworkPortUrl(text))
        return std::nullopt;
    const QString rest = text.mid(10);
    QString host;
    QString port;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QStringLiteral("]:"));
        // For "[::1]:4000" the text after the scheme has "]:" at 4, giving host "::1" and port
        // "4000". Below 2 means that the pair is absent (-1) or the brackets are empty (1).
        if (close < 2)
            return std::nullopt;
        host = rest.mid(1, close - 1);
        port = rest.mid(close + 2);
        if (!host.contains(QLatin1Char(':')))
            return std::nullopt;
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        // -1 is no colon, so no port; 0 is an empty host.
        if (colon < 1)
            return std::nullopt;
        host = rest.left(colon);
        port = rest.mid(colon + 1);
        if (host.contains(QLatin1Char(':')))
            return std::nullopt;  // an IPv6 address needs its brackets
    }
    for (const QChar c : host) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-') &&
            c != QLatin1Char(':') && c != QLatin1Char('_') && c != QLatin1Char('%'))
            return std::nullopt;
    }
    bool ok = false;
    const uint number = port.toUInt(&ok, 10);
    // toUInt takes a leading '+' and leading zeros, so both are refused here: "04000" is no port
    // although it reads as 4000.
    if (!ok || number < 1 || number > 65535 || port.startsWith(QLatin1Char('+')) || port.startsWith(QLatin1Char('0')))
        return std::nullopt;
    return TNetworkPort{host, static_cast<quint16>(number)};
}

QString NetworkPortUrl(const TNetworkPort& port)
{
    const QString host = port.Host.toLower();
    // Host is kept without brackets, so a colon in it is what marks an IPv6 address.
    return QStringLiteral("rfc2217://") + (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + QString::number(port.Port);
}

int ComPortNumber(const QString& name)
{
    // Four or five characters leave room for one or two digits, enough for MaxComPortNumber.
    if (name.size() < 4 || name.size() > 5 || !name.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive))
        return 0;
    bool ok = false;
    const int number = name.mid(3).toInt(&ok);
    if (!ok || number < 1 || number > MaxComPortNumber || name.at(3) == QLatin1Char('0'))
        return 0;
    // toInt also accepts a sign, so "COM+5" gets this far as 5 and is refused here.
    for (qsizetype i = 3; i < name.size(); ++i) {
        if (!name.at(i).isDigit())
            return 0;
    }
    return number;
}

std::vector<TComPortEntry> ListComPorts()
{
    std::vector<TComPortEntry> entries = comport_system::List();
    {
        TProcessPorts& own = ProcessPorts();
        const std::lock_guard lock(own.Mutex);
        for (const auto& [number, device] : own.Ports) {
            // The search relies on List() being ordered by number, and inserting at the place
            // found keeps it so: 5 goes between 3 and 8.
            const auto at = std::lower_bound(entries.begin(), entries.end(), number,
                                             [](const TComPortEntry& e, int n) { return e.Number < n; });
            if (at != entries.end() && at->Number == number)
                at->Device = device;  // what this process opens under the name
            else
                entries.insert(at, TComPortEntry{number, Name(number), device});
        }
    }
    comm::AddInProcessPorts(entries);
    return entries;
}

QString ResolveComPort(int number)
{
    {
        // The block ends the lock before the system's map is asked, which happens only for a
        // number this process has not registered.
        TProcessPorts& own = ProcessPorts();
        const std::lock_guard lock(own.Mutex);
        if (const auto it = own.Ports.find(number); it != own.Ports.end())
            return it->second;
    }
    return comport_system::Resolve(number);
}

bool ComPortPresent(int number)
{
    const QString target = ResolveComPort(number);
    if (target.isEmpty())
        return false;
    return IsNetworkPortUrl(target) || comport_system::DevicePresent(target);
}

QString RegisterProcessPort(const QString& device, QString* error)
{
    const QString target = comport_system::RegistrationTarget(device, error);
    if (target.isEmpty())
        return {};
    // Gathered before the lock is taken, so that other threads' lookups do not wait for the
    // system's answer.
    const std::set<int> taken = comport_system::TakenNumbers();
    TProcessPorts& own = ProcessPorts();
    const std::lock_guard lock(own.Mutex);
    for (int number = 1; number <= MaxComPortNumber; ++number) {
        // The search and the emplace share one lock, so two threads cannot be given the same
        // number. InProcessPort runs under it and must not call back into the functions here that
        // lock.
        if (taken.count(number) || own.Ports.count(number) || comm::InProcessPort(number))
            continue;
        own.Ports.emplace(number, target);
        return Name(number);
    }
    if (error)
        *error = QStringLiteral("every COM name from COM1 to COM%1 is taken").arg(MaxComPortNumber);
    return {};
}

bool UnregisterProcessPort(const QString& name)
{
    TProcessPorts& own = ProcessPorts();
    const std::lock_guard lock(own.Mutex);
    // ComPortNumber gives 0 for a text that is no COM name; registered numbers start at 1, so
    // nothing is erased and the result is false.
    return own.Ports.erase(ComPortNumber(name)) > 0;
}

bool IsProcessPort(int number)
{
    TProcessPorts& own = ProcessPorts();
    const std::lock_guard lock(own.Mutex);
    return own.Ports.count(number) > 0;
}
