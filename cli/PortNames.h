#pragma once
// What --port accepts: a COM name, a device path, or a serial line on the network
// (rfc2217://HOST:PORT).

#include <QString>

// Why a --port value names no port ("no such device": a path that is not there, a COM name that
// stands for no device present; a malformed URL); empty when it does.
QString PortNameError(const QString& port);

// What a port stands for, to find one board named twice under two names.
QString PortKey(const QString& port);
