#include "platform/ComPortMap.h"

#include "platform/InProcessPorts.h"

#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct FixedRange {
    const char* prefix;
    int first;
    int count;
};

constexpr FixedRange kFixedRanges[] = {
    {"ttyS", 1, 32},
    {"ttyUSB", 33, 32},
    {"ttyACM", 65, 32},
};

bool DevicePresent(const QString& node, bool builtinUart)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/") + node))
        return false;
    if (!builtinUart)
        return true;
    // The kernel creates ttyS nodes for UARTs that are not fitted; their type reads 0.
    QFile type(QStringLiteral("/sys/class/tty/") + node + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return false;
    return type.readAll().trimmed() != "0";
}

std::map<int, QString> FixedPorts()
{
    std::map<int, QString> ports;
    for (const auto& range : kFixedRanges) {
        const bool builtinUart = std::strcmp(range.prefix, "ttyS") == 0;
        for (int i = 0; i < range.count; ++i) {
            const QString node = QString::fromLatin1(range.prefix) + QString::number(i);
            if (DevicePresent(node, builtinUart))
                ports[range.first + i] = QStringLiteral("/dev/") + node;
        }
    }
    return ports;
}

QString OwnerFile(const QString& link)
{
    return link + QStringLiteral(".owner");
}

// The owner files this process holds locked, by link path. The lock goes with the descriptor,
// so a program that is killed lets go of its names.
std::mutex gOwnedMutex;
std::map<QString, int> gOwned;

void HoldLink(const QString& link)
{
    // The owner file appears already locked (made under a name of its own, then renamed), so
    // that no one listing the ports meanwhile takes it for one whose program has ended.
    const QByteArray owner = QFile::encodeName(OwnerFile(link));
    const QByteArray draft = owner + '.' + QByteArray::number(::getpid());
    const int fd = ::open(draft.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;  // without an owner file the link counts as the user's and stays
    if (::flock(fd, LOCK_EX) != 0 || ::rename(draft.constData(), owner.constData()) != 0) {
        ::unlink(draft.constData());
        ::close(fd);
        return;
    }
    const std::lock_guard lock(gOwnedMutex);
    gOwned[link] = fd;
}

void ReleaseLink(const QString& link)
{
    const std::lock_guard lock(gOwnedMutex);
    const auto it = gOwned.find(link);
    if (it == gOwned.end())
        return;
    QFile::remove(OwnerFile(link));
    ::close(it->second);
    gOwned.erase(it);
}

// True when the link's owner file exists and nobody holds it: its program has ended without
// removing the link.
bool OwnerGone(const QString& link)
{
    const int fd = ::open(QFile::encodeName(OwnerFile(link)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool gone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return gone;
}

// Every link, removing those that a killed program left behind; includeAbsent keeps links
// whose device is not there.
// The URL a plain file in the ports folder holds (its first line), or an empty text.
QString UrlInFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString line = QString::fromUtf8(file.readLine(1024)).trimmed();
    if (!IsNetworkPortUrl(line))
        return {};
    const auto port = ParseNetworkPortUrl(line);
    return port ? NetworkPortUrl(*port) : line;  // a malformed one is listed as written, to be seen
}

// Every link, removing those that a killed program left behind; includeAbsent keeps links
// whose device is not there. A port on the network is always listed: whether its server
// answers shows when it is opened.
std::map<int, QString> LinkedPorts(bool includeAbsent = false)
{
    std::map<int, QString> ports;
    const QDir dir(ComPortsFolder());
    // Links to folders too: such a name is the user's mistake, and opening it says so.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot)) {
        const int number = ComPortNumber(info.fileName());
        if (number == 0 || (info.isDir() && !info.isSymLink()))
            continue;
        const QString url = info.isSymLink() ? QString() : UrlInFile(info.filePath());
        if (!info.isSymLink() && url.isEmpty())
            continue;
        if (OwnerGone(info.filePath())) {
            QFile::remove(info.filePath());
            QFile::remove(OwnerFile(info.filePath()));
            continue;
        }
        if (!url.isEmpty())
            ports[number] = url;
        else if (includeAbsent || info.exists())
            ports[number] = info.symLinkTarget();
    }
    return ports;
}

// Makes the entry: a link to a device, or a file holding a URL. Either appears whole or not at
// all, and never over an existing name (errno EEXIST).
bool CreateEntry(const QString& target, const QByteArray& entry)
{
    if (!IsNetworkPortUrl(target))
        return ::symlink(QFile::encodeName(target).constData(), entry.constData()) == 0;
    const QByteArray draft = entry + ".draft." + QByteArray::number(::getpid());
    const QByteArray text = target.toUtf8() + '\n';
    const int fd = ::open(draft.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    const bool linked = written && ::link(draft.constData(), entry.constData()) == 0;
    const int e = errno;
    ::unlink(draft.constData());
    errno = e;
    return linked;
}

QString EntryTarget(const QString& devicePath)
{
    if (IsNetworkPortUrl(devicePath)) {
        const auto port = ParseNetworkPortUrl(devicePath);
        return port ? NetworkPortUrl(*port) : QString();
    }
    return QFileInfo(devicePath).absoluteFilePath();
}

std::map<int, QString> AllPorts()
{
    std::map<int, QString> ports = FixedPorts();
    for (const auto& [number, device] : LinkedPorts())
        ports[number] = device;
    return ports;
}

} // namespace

QString ComPortsFolder()
{
    return PelwinConfigFolder() + QStringLiteral("/ports");
}

std::vector<TComPortEntry> comport_system::List()
{
    std::vector<TComPortEntry> entries;
    for (const auto& [number, device] : AllPorts())
        entries.push_back({number, QStringLiteral("COM") + QString::number(number), device});
    return entries;
}

QString comport_system::Resolve(int number)
{
    const auto ports = AllPorts();
    const auto it = ports.find(number);
    return it == ports.end() ? QString() : it->second;
}

std::set<int> comport_system::TakenNumbers()
{
    std::set<int> taken;
    for (const auto& [number, device] : FixedPorts())
        taken.insert(number);
    // Any COM<n> in the folder, port or not, as RegisterComPort would find it there; read only, so
    // that a name taken in this process changes nothing on disk.
    const QDir dir(ComPortsFolder());
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (const int number = ComPortNumber(name); number > 0)
            taken.insert(number);
    }
    return taken;
}

bool comport_system::DevicePresent(const QString& device)
{
    // Through a link too: a name in /dev/serial/by-id goes with its adapter.
    return QFileInfo::exists(device);
}

QString comport_system::RegistrationTarget(const QString& device, QString* error)
{
    const QString target = EntryTarget(device);
    if (target.isEmpty() && error)
        *error = QStringLiteral("'%1' is not rfc2217://HOST:PORT").arg(device);
    return target;
}

QString RegisterComPort(const QString& devicePath, QString* error)
{
    const QString device = EntryTarget(devicePath);
    if (device.isEmpty()) {
        if (error)
            *error = QStringLiteral("'%1' is not rfc2217://HOST:PORT").arg(devicePath);
        return {};
    }
    for (const auto& [number, target] : LinkedPorts(true)) {
        if (target == device)
            return QStringLiteral("COM") + QString::number(number);
    }
    if (!QDir().mkpath(ComPortsFolder())) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(ComPortsFolder());
        return {};
    }
    const auto fixed = FixedPorts();
    for (int number = 1; number <= MaxComPortNumber; ++number) {
        // A name this process has (or a line it serves) would hide the new entry from this very process.
        if (fixed.count(number) || IsProcessPort(number) || comm::InProcessPort(number))
            continue;
        const QString name = QStringLiteral("COM") + QString::number(number);
        const QByteArray link = QFile::encodeName(ComPortsFolder() + QLatin1Char('/') + name);
        // An existing name is refused, so two programs registering at once never share one.
        if (CreateEntry(device, link)) {
            HoldLink(QFile::decodeName(link));
            return name;
        }
        if (errno != EEXIST) {
            if (error)
                *error = QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(link), QString::fromLocal8Bit(std::strerror(errno)));
            return {};
        }
    }
    if (error)
        *error = QStringLiteral("every COM name from COM1 to COM%1 is taken").arg(MaxComPortNumber);
    return {};
}

bool UnregisterComPort(const QString& name, const QString& devicePath)
{
    const int number = ComPortNumber(name);
    if (number == 0)
        return false;
    const QString link = ComPortsFolder() + QStringLiteral("/COM") + QString::number(number);
    const QFileInfo info(link);
    const QString target = EntryTarget(devicePath);
    if (info.isSymLink() ? info.symLinkTarget() != target : target.isEmpty() || UrlInFile(link) != target)
        return false;
    const bool removed = QFile::remove(link);
    ReleaseLink(link);
    return removed;
}
