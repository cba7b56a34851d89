#pragma once
// A PostgreSQL server of a test's own: Debian's server programs run on a data folder in a
// temporary folder, listening on a free loopback port, with trust for the superuser and a
// password for one role. It can be stopped as a crash stops it and started again on the same
// port and data, and it is stopped and removed with its owner (or, should the owner die, by a
// watcher it leaves behind). POSIX only.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <sys/types.h>

// A command as the user that servers run as: this user itself, or, for root, an unprivileged
// one through runuser (initdb and postgres refuse to run as root). Empty with the reason in
// *error when none can be found.
QStringList UnprivilegedCommand(const QStringList& command, QString* error);
// The uid and gid the command above runs as.
bool UnprivilegedIds(uid_t* uid, gid_t* gid, QString* error);

struct TPostgresOptions {
    // A role that logs in with a password only (scram-sha-256 in pg_hba.conf); none when empty.
    QString PasswordRole;
    QString Password;
    // fsync off, for speed: a server killed or stopped "immediate" loses no committed
    // transaction without it (the data has reached the kernel); only a crash of the machine
    // would. A benchmark keeps it on.
    bool Durable = false;
};

class TPostgresServer {
public:

    // The folder of the newest installed server's programs (/usr/lib/postgresql/N/bin); empty
    // when none is installed.
    static QString BinFolder();
    // Why the server cannot be had here, for GTEST_SKIP(); empty when it can.
    static QString Missing();

    static QString Superuser() { return QStringLiteral("postgres"); }
    static QString Host() { return QStringLiteral("127.0.0.1"); }

    explicit TPostgresServer(TPostgresOptions options = {});
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    // The first start makes the data folder (initdb), takes a free port and makes the password
    // role; a later one starts the server again on the same port and data, recovering from a
    // Stop. False with the reason (and the server's log) in *error.
    bool Start(QString* error);
    // Ends the server at once, as a crash does (every connection dropped, no checkpoint); the
    // next Start recovers. False with the reason in *error.
    bool Stop(QString* error);
    bool Running() const { return running_; }

    int Port() const { return port_; }
    // postgresql://USER[:PASSWORD]@127.0.0.1:PORT/DATABASE
    QString Url(const QString& database, const QString& user = Superuser(), const QString& password = {}) const;

    // A new database owned by `owner`.
    bool CreateDatabase(const QString& name, const QString& owner, QString* error);
    // Runs SQL through psql as the superuser; the rows, one a line, fields separated by '|'.
    std::optional<QString> Sql(const QString& database, const QString& sql, QString* error);

    // What the server wrote to its log so far.
    QString Log() const;

private:
    bool Init(QString* error);
    bool StartOnce(QString* error);
    void Watch();
    bool Run(const QStringList& command, bool unprivileged, QString* output, QString* error) const;
    QString Program(const QString& name) const { return bin_ + QLatin1Char('/') + name; }
    QString DataFolder() const { return folder_.filePath(QStringLiteral("data")); }

    TPostgresOptions options_;
    QString bin_;
    QTemporaryDir folder_;
    int port_ = 0;
    bool made_ = false;
    bool running_ = false;
    qint64 watcher_ = 0;
};
