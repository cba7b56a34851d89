/*
 * Writes one board's log to its own file and prepares the folder for such files. Open does not
 * create the folder, so PrepareLogDir has to succeed first where it may be missing. Until Open
 * succeeds, both adding methods silently do nothing, so callers can log without checking.
 */
#include "cli/BoardLog.h"

#include <QDir>
#include <QJsonDocument>
#include <QFileInfo>

bool TBoardLog::Open(const QString& dir, const QString& port, const QDateTime& started, QString* error)
{
    // The time resolves to seconds: two runs on one port within the same second share a name, and
    // append mode then keeps both records.
    file_.setFileName(QDir(dir).filePath(FilePart(port) + QLatin1Char('-') +
                                         started.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".log")));
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(file_.fileName(), file_.errorString());
    return false;
}

void TBoardLog::Add(const QString& stampedLine)
{
    if (!file_.isOpen())
        return;
    file_.write(stampedLine.toUtf8() + '\n');
    // Flushed line by line: a board that hangs or a run that is killed still leaves its record.
    file_.flush();
}

void TBoardLog::AddRecord(const QJsonObject& record)
{
    if (!file_.isOpen())
        return;
    // Compact form has no line breaks, which keeps the record on one line.
    file_.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
    file_.flush();
}

QString TBoardLog::FilePart(const QString& port)
{
    // Only what every file system takes; a run of others (the "://" of a URL) becomes one '_'.
    QString part;
    for (const QChar c : port) {
        // isLetterOrNumber also accepts letters beyond ASCII, hence the limit of 128.
        const bool kept = (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('.') || c == QLatin1Char('-');
        if (kept)
            part += c;
        else if (!part.endsWith(QLatin1Char('_')))
            part += QLatin1Char('_');
    }
    // Only leading underscores go: "COM3:" stays "COM3_". A name with no usable character ends up
    // empty and becomes "port".
    while (part.startsWith(QLatin1Char('_')))
        part.remove(0, 1);
    return part.isEmpty() ? QStringLiteral("port") : part;
}

bool PrepareLogDir(const QString& dir, QString* error)
{
    // mkpath also succeeds for a folder that already exists. Unlike in Open, error must not be
    // null here.
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir()) {
        *error = QStringLiteral("--log-dir: cannot create the folder '%1'").arg(dir);
        return false;
    }
    if (!QFileInfo(dir).isWritable()) {
        *error = QStringLiteral("--log-dir: the folder '%1' is not writable").arg(dir);
        return false;
    }
    return true;
}
