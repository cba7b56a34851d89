#include "cli/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

// A terminal here takes UTF-8 and the escapes as it is.
void SetUpConsole() {}

void WriteText(std::FILE* stream, const QByteArray& utf8)
{
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream)
{
    winsize size{};
    return ::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

QString PortOptionHelp()
{
    return QStringLiteral("COM<n> from 'pelwin-cli ports', a device path such as /dev/ttyUSB0, or a\n"
                          "network port rfc2217://HOST:PORT (RFC 2217, as ser2net serves it);\n"
                          "repeat it or give P1,P2,... to write several boards at once");
}
