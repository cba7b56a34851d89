/*
 * Moves raw bytes over the standard streams, asks the terminal for its width, and turns command
 * line words and the account into text. Output goes through stdio, but ReadInput takes bytes
 * straight from the descriptor and misses whatever stdio has already buffered from stdin. The
 * functions share no state; what outlives a call is the temporary directory CommandLineWords keeps
 * for its links.
 */
#include "cli/Console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <cerrno>

#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

// A terminal here takes UTF-8 and the escapes as it is.
void SetUpConsole() {}

void WriteText(std::FILE* stream, const QByteArray& utf8)
{
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool InputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

int ReadInput(char* buffer, int size)
{
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, static_cast<std::size_t>(size));
        if (got >= 0)
            return static_cast<int>(got);
        // An interrupted read is tried again. Another error gives 0, the same answer as end of
        // input.
        if (errno != EINTR)
            return 0;
    }
}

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

QStringList CommandLineWords(int argc, char** argv)
{
    // Static, so the links still resolve after the return; a normal exit removes the directory.
    static std::unique_ptr<QTemporaryDir> links;
    QStringList words;
    for (int i = 1; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        const QString word = QFile::decodeName(raw);
        // Bytes that survive the round trip need no link. In a UTF-8 locale 0xFF decodes to
        // U+FFFD, which encodes as EF BF BD and so differs.
        if (QFile::encodeName(word) == raw) {
            words << word;
            continue;
        }
        // The word's bytes survive only in the link's target; the link's own name is the
        // readable form, with the undecodable bytes shown as replacement characters.
        if (!links)
            links = std::make_unique<QTemporaryDir>();
        // The argument's index is a directory of its own, so two words with the same readable file
        // name don't collide.
        const QString link = QDir(links->path()).filePath(QString::number(i) + QLatin1Char('/') +
                                                          QFileInfo(word).fileName());
        QByteArray target = raw;
        // A relative target would be resolved from the link's directory, not from the current one.
        if (!target.startsWith('/'))
            target = QFile::encodeName(QDir::currentPath()) + '/' + raw;
        if (links->isValid() && QDir().mkpath(QFileInfo(link).path()) &&
            ::symlink(target.constData(), QFile::encodeName(link).constData()) == 0)
            words << link;
        else
            words << word;
    }
    return words;
}

QString LoginName()
{
    // The account the process runs under, not what the environment claims (sudo, su).
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("LOGNAME", qEnvironmentVariable("USER"));
}
