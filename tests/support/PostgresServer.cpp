/*
 * Runs a throwaway PostgreSQL cluster in a temporary folder, so that a test can have a real server
 * without touching an installed one. Start leads the way: the first call makes the cluster through
 * Init, looks for a port, sets up the watcher and creates the password role, while a later call
 * after Stop only starts the same data again on the same port. The class calls PostgreSQL's
 * programs through Run, which cleans their environment and moves the server's own tools off root
 * when needed; only the watcher carries its own stop command. Init must have succeeded before
 * StartOnce, and Sql, CreateDatabase and Url need the port that Start chose. Failures come back as
 * false or an empty result, with the reason in the error text.
 */
#include "tests/support/PostgresServer.h"

#include "tests/support/FreePort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>
#include <QVersionNumber>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The account the server's programs run under: runuser takes the name, chown takes the ids.
struct TServerUser {
    QString Name;  // empty: this process's own user, nobody to switch to
    uid_t Uid = 0;
    gid_t Gid = 0;
};

// initdb and postgres refuse to run as root, and CI runs the suites as root. There they run as
// "postgres", the user Debian's server package makes for its own clusters, or, on a machine
// without it, as "nobody": a test server needs no files of its own beyond its temporary folder,
// which is handed to that user. Anyone else runs the server as themselves.
std::optional<TServerUser> ServerUser(QString* error)
{
    // The effective ids are returned as they are, so handing the folder over later changes nothing
    // for an ordinary user.
    if (::geteuid() != 0)
        return TServerUser{QString(), ::geteuid(), ::getegid()};
    // The order is the preference. getpwnam returns storage that its next call may overwrite, so
    // the fields are copied out at once.
    for (const char* name : {"postgres", "nobody"}) {
        if (const passwd* entry = ::getpwnam(name))
            return TServerUser{QString::fromLocal8Bit(name), entry->pw_uid, entry->pw_gid};
    }
    if (error != nullptr)
        *error = QStringLiteral("running as root, and neither the user postgres nor nobody exists to run the server as");
    return std::nullopt;
}

// Doubles embedded quotes, so a"b becomes "a""b". The quoted form also serves pg_hba.conf, where
// it keeps a role named like a keyword, such as all, from being read as that keyword.
QString QuoteIdentifier(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Doubles embedded apostrophes, so it's becomes 'it''s'. Used for SQL text and for a value in
// postgresql.conf, which accept the same doubling.
QString QuoteLiteral(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// The mode decides what happens to the old content: Truncate replaces it, Append adds after it. A
// short write counts as a failure, and error must not be null.
bool Append(const QString& path, const QByteArray& text, QIODevice::OpenMode mode, QString* error)
{
    // Opening an existing file keeps its owner, the server's user.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | mode) && file.write(text) == text.size())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

} // namespace

// As root, {initdb, -D, x} becomes {runuser, -u, postgres, --, initdb, -D, x}; for anyone else the
// command comes back unchanged. An empty list means failure, which callers must check before
// starting anything.
QStringList UnprivilegedCommand(const QStringList& command, QString* error)
{
    const std::optional<TServerUser> user = ServerUser(error);
    if (!user)
        return {};
    if (user->Name.isEmpty())
        return command;
    // With folders given, findExecutable looks only there and not in PATH, which may lack the sbin
    // folders.
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                                        QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (runuser.isEmpty()) {
        *error = QStringLiteral("running as root, and runuser (util-linux) is missing to run the server as %1").arg(user->Name);
        return {};
    }
    // The "--" ends runuser's own options, so that a following -D or -m reaches the wrapped
    // program.
    return QStringList{runuser, QStringLiteral("-u"), user->Name, QStringLiteral("--")} + command;
}

// Asks the same ServerUser as UnprivilegedCommand, so the folder's owner and the server's process
// agree. On failure uid and gid stay untouched.
bool UnprivilegedIds(uid_t* uid, gid_t* gid, QString* error)
{
    const std::optional<TServerUser> user = ServerUser(error);
    if (!user)
        return false;
    *uid = user->Uid;
    *gid = user->Gid;
    return true;
}

QString TPostgresServer::BinFolder()
{
    // All four programs must sit in one folder: a client-only installation has psql but no initdb.
    const auto complete = [](const QString& bin) {
        static constexpr const char* kPrograms[] = {"initdb", "pg_ctl", "postgres", "psql"};
        return std::all_of(std::begin(kPrograms), std::end(kPrograms),
                           [&](const char* name) { return QFileInfo(bin + QLatin1Char('/') + QLatin1String(name)).isExecutable(); });
    };
    // Debian keeps each major version's programs apart and off PATH; the newest serves.
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, newest first: as plain text "9.6" would come before "16".
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) {
        return QVersionNumber::fromString(a) > QVersionNumber::fromString(b);
    });
    for (const QString& version : versions) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        if (complete(bin))
            return bin;
    }
    // Other systems put them on PATH.
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    if (!initdb.isEmpty() && complete(QFileInfo(initdb).absolutePath()))
        return QFileInfo(initdb).absolutePath();
    return {};
}

// An empty text means the server can run; otherwise it is the reason to skip, which Init also
// reports as its error.
QString TPostgresServer::Missing()
{
    if (BinFolder().isEmpty())
        return QStringLiteral("PostgreSQL's server programs are not installed (no /usr/lib/postgresql/*/bin/initdb; "
                              "scripts/install-deps installs the package postgresql): the PostgreSQL cases are skipped");
    return {};
}

// No server program runs yet. Init checks whether the temporary folder could be made.
TPostgresServer::TPostgresServer(TPostgresOptions options)
    : options_(std::move(options)), bin_(BinFolder()), folder_(QDir::tempPath() + QStringLiteral("/pelwin-pg-XXXXXX"))
{
}

// The body runs before the members are destroyed, so the server is down before its folder goes.
// The watcher is ended too, since it would otherwise act once this process exits.
TPostgresServer::~TPostgresServer()
{
    if (running_) {
        QString ignored;
        Stop(&ignored);
    }
    if (watcher_ > 0)
        ::kill(static_cast<pid_t>(watcher_), SIGTERM);
}

// Blocks until the program ends or a wait runs out. Only a normal exit with code 0 is success;
// output, if wanted, is filled on failure too once the program was launched.
bool TPostgresServer::Run(const QStringList& command, bool unprivileged, QString* output, QString* error) const
{
    const QStringList line = unprivileged ? UnprivilegedCommand(command, error) : command;
    if (line.isEmpty())
        return false;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A test's PGPASSWORD or PGHOST is no business of the server's tools; their messages in
    // English, as the reports that quote them.
    for (const QString& name : environment.keys()) {
        // keys() returned a separate list, so removing while looping is fine. The prefix also
        // takes PGPORT, PGDATA and PGUSER.
        if (name.startsWith(QStringLiteral("PG")))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    // The server's user may not be able to enter the caller's current folder; this one was handed
    // to that user in Init.
    process.setWorkingDirectory(folder_.path());
    // Errors land in the same text as results, which puts them in the failure message, but a
    // warning from psql also becomes part of what Sql returns.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(line.first(), line.mid(1));
    // Generous: initdb and a crash recovery on a loaded machine.
    const bool finished = process.waitForStarted(30000) && process.waitForFinished(300000);
    const QString said = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (output != nullptr)
        *output = said;
    // The exit code means something only after a normal exit, so the status is checked first.
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    *error = QStringLiteral("%1 failed (%2): %3")
                 .arg(line.join(QLatin1Char(' ')), finished ? QStringLiteral("exit %1").arg(process.exitCode()) : process.errorString(), said);
    return false;
}

// The order matters: the folder changes owner before initdb writes in it as that user, and the
// configuration is edited after initdb has created it.
bool TPostgresServer::Init(QString* error)
{
    if (bin_.isEmpty()) {
        *error = Missing();
        return false;
    }
    if (!folder_.isValid()) {
        *error = QStringLiteral("cannot make a temporary folder: %1").arg(folder_.errorString());
        return false;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    if (!UnprivilegedIds(&uid, &gid, error))
        return false;
    if (::chown(QFile::encodeName(folder_.path()).constData(), uid, gid) != 0) {
        *error = QStringLiteral("cannot hand %1 to the server's user: %2").arg(folder_.path(), QString::fromLocal8Bit(::strerror(errno)));
        return false;
    }
    // The C locale from --no-locale makes text sort the same on every machine, and --no-sync saves
    // disk flushes that a throwaway cluster doesn't need.
    if (!Run({Program(QStringLiteral("initdb")), QStringLiteral("-D"), DataFolder(), QStringLiteral("-U"), Superuser(),
              QStringLiteral("--auth=trust"), QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--no-locale")},
             true, nullptr, error))
        return false;
    // The first line that fits decides: the password role gets no trust, everyone else does.
    QByteArray hba = "local all all trust\n";
    if (!options_.PasswordRole.isEmpty())
        hba += "host all " + QuoteIdentifier(options_.PasswordRole).toUtf8() + " 127.0.0.1/32 scram-sha-256\n";
    hba += "host all all 127.0.0.1/32 trust\n";
    // PostgreSQL takes the last value of a repeated setting, so appended lines win over initdb's.
    // The socket goes into the temporary folder, where the server's user can write.
    QByteArray config = "\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = " + QuoteLiteral(folder_.path()).toUtf8() + "\n";
    // Without fsync a crash of the server alone loses nothing already handed to the system; a
    // crash of the machine can.
    if (!options_.Durable)
        config += "fsync = off\n";
    if (!Append(DataFolder() + QStringLiteral("/pg_hba.conf"), hba, QIODevice::Truncate, error) ||
        !Append(DataFolder() + QStringLiteral("/postgresql.conf"), config, QIODevice::Append, error))
        return false;
    // Set last, so Start takes the restart path only with both files written.
    made_ = true;
    return true;
}

// Needs a made cluster and port_ set. With -w, success means the server already accepts
// connections; -l sends its output to the log rather than into the pipe Run reads.
bool TPostgresServer::StartOnce(QString* error)
{
    if (Run({Program(QStringLiteral("pg_ctl")), QStringLiteral("start"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("300"),
             QStringLiteral("-D"), DataFolder(), QStringLiteral("-l"), folder_.filePath(QStringLiteral("server.log")), QStringLiteral("-o"),
             QStringLiteral("-p %1").arg(port_)},
            true, nullptr, error)) {
        running_ = true;
        return true;
    }
    *error += QStringLiteral("\nThe server's log:\n") + Log();
    return false;
}

// Judge the result by the return value: after a retried port, error can still hold the text of the
// failed attempt.
bool TPostgresServer::Start(QString* error)
{
    if (running_)
        return true;
    // port_ is kept, so URLs handed out before a Stop stay valid; the role is in the cluster's
    // data already.
    if (made_)
        return StartOnce(error);
    if (!Init(error))
        return false;
    // A free port can be taken by someone else before the server binds it: another one then.
    for (int attempt = 0;; ++attempt) {
        port_ = LoopbackFreePort();
        if (StartOnce(error))
            break;
        // Attempts 0 to 3 make four tries at most, and a failure other than a taken port ends them
        // at once.
        if (attempt == 3 || !Log().contains(QStringLiteral("could not bind")))
            return false;
    }
    // Before the role is created, so the server is already watched if that step fails.
    Watch();
    if (!options_.PasswordRole.isEmpty() &&
        !Sql(QStringLiteral("postgres"),
             QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD %2").arg(QuoteIdentifier(options_.PasswordRole), QuoteLiteral(options_.Password)),
             error))
        return false;
    return true;
}

// An immediate stop skips the shutdown checkpoint, so the next Start goes through crash recovery,
// as after a real crash. The data stays, and running_ is cleared only when pg_ctl succeeded.
bool TPostgresServer::Stop(QString* error)
{
    if (!running_)
        return true;
    if (!Run({Program(QStringLiteral("pg_ctl")), QStringLiteral("stop"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("300"),
              QStringLiteral("-D"), DataFolder(), QStringLiteral("-m"), QStringLiteral("immediate")},
             true, nullptr, error))
        return false;
    running_ = false;
    return true;
}

// The stop command is worked out now, while this process can still do it. watcher_ receives the
// pid that the destructor signals.
void TPostgresServer::Watch()
{
    // Should this process die without its destructor (a crash, ctest's time-out), a watcher in
    // a session of its own stops the server and removes its folder a second later.
    const QStringList stop = UnprivilegedCommand({Program(QStringLiteral("pg_ctl")), QStringLiteral("stop"), QStringLiteral("-D"), DataFolder(),
                                                  QStringLiteral("-m"), QStringLiteral("immediate")},
                                                 nullptr);
    QProcess watcher;
    watcher.setProgram(QStringLiteral("/bin/sh"));
    // After the script come $0, the name shown in process lists, then $1, the parent's pid, and
    // $2, the folder; shift 2 leaves the stop command in "$@". Passed as arguments, paths with
    // spaces need no shell quoting. kill -0 sends no signal and only tells whether the process
    // exists.
    watcher.setArguments(QStringList{QStringLiteral("-c"),
                                     QStringLiteral("parent=$1; folder=$2; shift 2\n"
                                                    "while kill -0 \"$parent\" 2>/dev/null; do sleep 1; done\n"
                                                    "\"$@\" >/dev/null 2>&1\n"
                                                    "rm -rf \"$folder\""),
                                     QStringLiteral("pelwin-pg-watch"), QString::number(::getpid()), folder_.path()} +
                         stop);
    // Inherited output pipes would stay open in the watcher and could keep a test runner waiting
    // for their end.
    watcher.setStandardInputFile(QProcess::nullDevice());
    watcher.setStandardOutputFile(QProcess::nullDevice());
    watcher.setStandardErrorFile(QProcess::nullDevice());
    watcher.setWorkingDirectory(QStringLiteral("/"));
    watcher.startDetached(&watcher_);
}

// Each part is percent-encoded, so a password p@ss becomes p%40ss and its @ can't be taken for the
// end of the credentials. An empty password leaves out the colon as well.
QString TPostgresServer::Url(const QString& database, const QString& user, const QString& password) const
{
    QString text = QStringLiteral("postgresql://") + QString::fromUtf8(QUrl::toPercentEncoding(user));
    if (!password.isEmpty())
        text += QLatin1Char(':') + QString::fromUtf8(QUrl::toPercentEncoding(password));
    return text + QStringLiteral("@%1:%2/").arg(Host()).arg(port_) + QString::fromUtf8(QUrl::toPercentEncoding(database));
}

// The owner must exist already. Success is judged by has_value, as the statement normally prints
// nothing.
bool TPostgresServer::CreateDatabase(const QString& name, const QString& owner, QString* error)
{
    return Sql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(QuoteIdentifier(name), QuoteIdentifier(owner)),
               error)
        .has_value();
}

// Returns bare rows, with columns split by | and no header: SELECT 1 gives "1". An empty string is
// a success without rows, nullopt a failure. -X keeps a personal psqlrc out, and psql runs as this
// process's own user because it only connects over TCP.
std::optional<QString> TPostgresServer::Sql(const QString& database, const QString& sql, QString* error)
{
    QString output;
    if (!Run({Program(QStringLiteral("psql")), QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
              QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), Host(), QStringLiteral("-p"),
              QString::number(port_), QStringLiteral("-U"), Superuser(), QStringLiteral("-d"), database, QStringLiteral("-c"), sql},
             false, &output, error))
        return std::nullopt;
    return output;
}

// Gives a placeholder rather than an error when the file can't be opened, as when the server
// failed before writing a log.
QString TPostgresServer::Log() const
{
    QFile file(folder_.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QStringLiteral("(no log)");
}
