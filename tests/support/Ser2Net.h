#pragma once
// A real ser2net (Debian's, 4.x) serving local devices on the loopback, started in the
// foreground with a configuration written for the test: the network serial server the tests
// and the benchmark write through.

#include "tests/support/FreePort.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TSer2Net {
public:
    struct TLine {
        QString Device;  // the pseudo-terminal (or device) served
        QString Accepter = QStringLiteral("telnet(rfc2217),tcp");
        quint16 Port = 0;  // 0: a free one is taken
    };

    // What a line that waits for one acknowledgement per page wants: each byte from the line
    // forwarded at once instead of after ser2net's default wait of 1 ms or two characters for
    // more (chardelay: false), and sent without Nagle's delay (tcp(nodelay)).
    bool Tuned = false;

    ~TSer2Net() { Stop(); }

    static QString Program() { return QStandardPaths::findExecutable(QStringLiteral("ser2net"), {"/usr/sbin", "/usr/bin"}); }

    // A TCP port on the loopback that nobody listens on now.
    static quint16 FreePort() { return LoopbackFreePort(); }

    static QString Url(quint16 port) { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port); }

    // Serves the lines; false with the reason when ser2net is missing or does not listen within
    // 10 s. Ports left 0 are filled in.
    bool Start(std::vector<TLine>& lines, QString* error)
    {
        const QString program = Program();
        if (program.isEmpty()) {
            *error = QStringLiteral("ser2net is not installed (scripts/install-deps)");
            return false;
        }
        QString yaml;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].Port == 0)
                lines[i].Port = FreePort();
            yaml += QStringLiteral("connection: &board%1\n  accepter: %2,127.0.0.1,%3\n  connector: serialdev,%4,9600n81,local\n")
                        .arg(i)
                        .arg(Tuned ? QString(lines[i].Accepter).replace(QStringLiteral(",tcp"), QStringLiteral(",tcp(nodelay)")) : lines[i].Accepter)
                        .arg(lines[i].Port)
                        .arg(lines[i].Device);
            if (Tuned)
                yaml += QStringLiteral("  options:\n    chardelay: false\n");
        }
        const QString config = FDir.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || file.write(yaml.toUtf8()) != yaml.toUtf8().size()) {
            *error = QStringLiteral("cannot write %1").arg(config);
            return false;
        }
        file.close();
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start(program, {QStringLiteral("-n"), QStringLiteral("-c"), config, QStringLiteral("-P"),
                                 FDir.filePath(QStringLiteral("ser2net.pid"))});
        if (!FProcess.waitForStarted(5000)) {
            *error = QStringLiteral("ser2net did not start: %1").arg(FProcess.errorString());
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (const TLine& line : lines) {
            while (!Listening(line.Port)) {
                if (std::chrono::steady_clock::now() > end || FProcess.state() != QProcess::Running) {
                    *error = QStringLiteral("ser2net does not listen on port %1").arg(line.Port);
                    return false;
                }
                QThread::msleep(20);
            }
        }
        return true;
    }

    // As a crash or a power cut ends it: no goodbye on any connection but the kernel's.
    void Kill()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    void Stop()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(5000))
                Kill();
        }
    }

private:
    // Whether a socket listens on the loopback port, from the kernel's table (connecting to
    // find out would open the served device).
    static bool Listening(quint16 port)
    {
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile f(QString::fromLatin1(table));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString needle = QStringLiteral(":%1 ").arg(port, 4, 16, QLatin1Char('0')).toUpper();
            for (const QByteArray& row : f.readAll().split('\n')) {
                const QList<QByteArray> fields = row.simplified().split(' ');
                if (fields.size() > 3 && QString::fromLatin1(fields[1] + ' ').toUpper().endsWith(needle) && fields[3] == "0A")
                    return true;
            }
        }
        return false;
    }

    QTemporaryDir FDir;
    QProcess FProcess;
};
