#include "cli/PortNames.h"

#include "platform/ComPortMap.h"

#include <QFileInfo>

QString PortNameError(const QString& port)
{
    // A COM name is a device as much as a path is: one that stands for nothing, or for an
    // adapter pulled out, is the same mistake.
    if (const int number = ComPortNumber(port); number > 0) {
#ifdef _WIN32
        // The system's lists do not hold every COM name that opens (Wine's dosdevices links
        // made after its server started are missing from them): the open itself says whether
        // a device is there, with its own line.
        (void)number;
        return {};
#else
        return ComPortPresent(number) ? QString() : QStringLiteral("%1: no such device").arg(port);
#endif
    }
    if (IsNetworkPortUrl(port)) {
        return ParseNetworkPortUrl(port) ? QString()
                                         : QStringLiteral("%1: not rfc2217://HOST:PORT (HOST a name or an address, "
                                                          "an IPv6 one in brackets; PORT 1 to 65535)").arg(port);
    }
    return QFileInfo::exists(port) ? QString() : QStringLiteral("%1: no such device").arg(port);
}

namespace {

QString TargetKey(const QString& target)
{
    if (IsNetworkPortUrl(target)) {
        const auto where = ParseNetworkPortUrl(target);
        return where ? NetworkPortUrl(*where) : target;
    }
    const QString canonical = QFileInfo(target).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(target).absoluteFilePath() : canonical;
}

} // namespace

QString PortKey(const QString& port)
{
    if (const int number = ComPortNumber(port); number > 0) {
        const QString target = ResolveComPort(number);
        return target.isEmpty() ? port.toUpper() : TargetKey(target);
    }
    return TargetKey(port);
}
