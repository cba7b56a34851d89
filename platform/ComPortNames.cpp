// What a port name or a network port's URL means, the same on every system.

#include "platform/ComPortMap.h"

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
        if (close < 2)
            return std::nullopt;
        host = rest.mid(1, close - 1);
        port = rest.mid(close + 2);
        if (!host.contains(QLatin1Char(':')))
            return std::nullopt;
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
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
    if (!ok || number < 1 || number > 65535 || port.startsWith(QLatin1Char('+')) || port.startsWith(QLatin1Char('0')))
        return std::nullopt;
    return TNetworkPort{host, static_cast<quint16>(number)};
}

QString NetworkPortUrl(const TNetworkPort& port)
{
    const QString host = port.Host.toLower();
    return QStringLiteral("rfc2217://") + (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + QString::number(port.Port);
}

int ComPortNumber(const QString& name)
{
    if (name.size() < 4 || name.size() > 5 || !name.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive))
        return 0;
    bool ok = false;
    const int number = name.mid(3).toInt(&ok);
    if (!ok || number < 1 || number > MaxComPortNumber || name.at(3) == QLatin1Char('0'))
        return 0;
    for (qsizetype i = 3; i < name.size(); ++i) {
        if (!name.at(i).isDigit())
            return 0;
    }
    return number;
}
